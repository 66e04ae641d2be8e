// Picks the handler for a request by method and path, serves the embedded
// pages and assets itself and answers everything else with "not found".
#pragma once

#include <string_view>

#include "server/daemon_settings.h"
#include "server/http_message.h"

namespace vorda {

// What a route hands its handler: the request itself, the full URL with its
// query, the path alone, or nothing.
enum class RouteInput { kNone, kRequest, kUrl, kPath };

struct Route {
  std::string_view method;
  std::string_view path;
  bool prefix;
  std::string_view name;  // the handler's name, for tests and diagnostics
  RouteInput input;
  HttpResponse (*handle)(const HttpRequest& request,
                         const DaemonSettings& settings);
};

// The route for a method and a path (no query), or nullptr.
const Route* find_route(std::string_view method, std::string_view path);

// Routes that may hold their thread for seconds: they sleep while an
// assistant starts, poll for a transcript to bind, or wait for an outside
// program. The daemon runs them on a pool of their own, so a burst of them
// never delays the session list or a page.
bool is_slow_route(std::string_view method, std::string_view path);

// Logs the request line, dispatches, and answers unlisted routes with 404.
HttpResponse route_request(const HttpRequest& request,
                           const DaemonSettings& settings);

}  // namespace vorda
