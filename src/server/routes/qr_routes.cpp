#include "server/json_body.h"
#include "server/routes/handlers.h"

namespace vorda {

HttpResponse handle_attach_page(const DaemonSettings&) {
  return json_error(501, "not available in this build yet");
}

HttpResponse handle_qr(const std::string&) {
  return json_error(501, "not available in this build yet");
}

}  // namespace vorda
