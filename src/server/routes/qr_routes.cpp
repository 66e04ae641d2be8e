#include "server/json_body.h"
#include "server/router.h"
#include "server/routes/handlers.h"
#include "server/routes/qr_svg.h"
#include "server/routes/query_string.h"

namespace vorda {

HttpResponse handle_attach_page(const DaemonSettings& settings) {
  if (!settings.lan) return json_error(403, "lan disabled; start with --lan");
  // The same answer as the management page itself; the page switches to
  // its attach layout from its own address.
  // The strings are moved in: copying short literals into them makes GCC 12
  // at -O3 report a false -Wrestrict overlap.
  HttpRequest root;
  root.method = std::string("GET");
  root.target = std::string("/");
  const Route* route = find_route("GET", "/");
  if (route == nullptr) return json_error(500, "management page missing");
  return route->handle(root, settings);
}

HttpResponse handle_qr(const std::string& url) {
  std::string data = query_param(url, "data").value_or("");
  if (data.empty()) return json_error(400, "missing ?data=<url>");
  auto svg = qr_svg(data);
  if (!svg) return json_error(500, svg.error().message);
  HttpResponse response;
  response.headers = {{"Content-Type", "image/svg+xml"},
                      {"Cache-Control", "no-cache"}};
  response.body = std::move(*svg);
  return response;
}

}  // namespace vorda
