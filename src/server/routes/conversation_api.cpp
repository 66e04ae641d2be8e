#include "server/json_body.h"
#include "server/routes/handlers.h"

namespace vorda {

HttpResponse handle_sessions() {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_conversation_threads(const std::string&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_conversation(const std::string&) {
  return json_error(501, "not available in this build yet");
}

}  // namespace vorda
