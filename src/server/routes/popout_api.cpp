#include "server/json_body.h"
#include "server/routes/handlers.h"

namespace vorda {

HttpResponse handle_popout(const HttpRequest&, const DaemonSettings&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_chat_open(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_desktop_open_url(const HttpRequest&) {
  return json_error(501, "not available in this build yet");
}

}  // namespace vorda
