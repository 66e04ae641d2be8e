#include "server/json_body.h"
#include "server/routes/handlers.h"

namespace vorda {

HttpResponse handle_new_thread(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_handoff(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

}  // namespace vorda
