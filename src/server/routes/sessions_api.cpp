#include "server/json_body.h"
#include "server/routes/handlers.h"

namespace vorda {

HttpResponse handle_new(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_kill(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_kill_stale(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_label(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_keepalive(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_attach(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

}  // namespace vorda
