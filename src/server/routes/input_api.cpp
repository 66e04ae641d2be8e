#include "server/json_body.h"
#include "server/routes/handlers.h"

namespace vorda {

HttpResponse handle_inject(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_upload(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_queue_input(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_poll_input(const std::string&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_tab_log(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

}  // namespace vorda
