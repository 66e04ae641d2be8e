#include "server/router.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "assets.h"
#include "server/json_body.h"
#include "server/routes/handlers.h"
#include "server/static_responses.h"

namespace vorda {

namespace {

// Pages and assets as the I/O thread serves them (static_responses.cpp);
// this path is taken only where no prepared answer exists (unit tests).
HttpResponse asset(std::string_view path, const DaemonSettings& settings) {
  const StaticAsset* found = find_static_asset(path, /*lan=*/true);
  if (found == nullptr) return json_error(500, "embedded asset missing");
  return static_response(*found, settings.frames);
}

// The chat page at /chat/<tmux name>: one level below the other pages, so
// its <base> points one level up. The pieces are the embedded page itself
// around a constant, nothing copied; its tag differs from the page's own.
HttpResponse chat_page_below(const DaemonSettings& settings) {
  static constexpr std::string_view kBase = "<base href=\"./\">";
  static constexpr std::string_view kParentBase = "<base href=\"../\">";
  HttpResponse response = asset("/chat", settings);
  const std::string_view page = embedded_asset("chat.html");
  const std::size_t at = page.find(kBase);
  if (at == std::string_view::npos) return response;
  response.borrowed = {page.substr(0, at), kParentBase,
                       page.substr(at + kBase.size())};
  for (auto& [name, value] : response.headers) {
    if (name == "ETag" && value.size() > 1) value.insert(value.size() - 1, "-below");
  }
  return response;
}

using R = const HttpRequest&;
using S = const DaemonSettings&;
std::string url_of(R r) { return r.target; }

// "/api/conversation/<uuid>/tool_result/<id>" shares the conversation's
// prefix, and the table matches prefixes only; the two part here. A uuid
// never holds '/', so the marker cannot be part of one.
HttpResponse conversation_get(R r) {
  if (r.path().find("/tool_result/") != std::string_view::npos) {
    return handle_conversation_tool_result(url_of(r));
  }
  return handle_conversation(r);
}

constexpr auto kNone = RouteInput::kNone;
constexpr auto kRequest = RouteInput::kRequest;
constexpr auto kUrl = RouteInput::kUrl;

// Matching walks this table in order; among the GET prefix rules the order
// is the poll-input prefix, the exact thread list, then the conversation
// prefix, so "/api/conversation/threads" itself never reaches the latter.
const std::array<Route, 41> kRoutes = {{
    {"GET", "/", false, "management page", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/index.html", false, "management page", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/chat", false, "chat page", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/chat.html", false, "chat page", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/chat/", true, "chat page by name", kNone,
     [](R, S s) { return chat_page_below(s); }},
    {"GET", "/vorda.css", false, "stylesheet", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/icon.svg", false, "icon", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/turns.js", false, "turn renderer", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/kit.js", false, "page kit", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/manage.js", false, "management page script", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/chat.js", false, "chat page script", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/turns.css", false, "turn stylesheet", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/highlight.min.js", false, "highlighting library", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/marked.min.js", false, "markdown library", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/purify.min.js", false, "sanitizer library", kNone,
     [](R r, S s) { return asset(r.path(), s); }},
    {"GET", "/attach", false, "attach page", kNone,
     [](R, S s) { return handle_attach_page(s); }},
    {"GET", "/api/qr", false, "qr", kUrl,
     [](R r, S) { return handle_qr(url_of(r)); }},
    {"GET", "/api/sessions", false, "sessions", kRequest,
     [](R r, S s) {
       // Another machine sees the attach view's fields and nothing else.
       if (s.lan && !r.peer_is_loopback) return handle_lan_sessions(r);
       return handle_sessions(r);
     }},
    {"GET", "/api/pane", false, "pane", kRequest,
     [](R r, S) { return handle_pane(r); }},
    {"GET", "/api/changes", false, "changes", kRequest,
     [](R r, S) { return handle_changes(r); }},
    {"GET", "/api/test/poll_input", true, "poll_input", kUrl,
     [](R r, S) { return handle_poll_input(url_of(r)); }},
    {"GET", "/api/conversation/threads", false, "conversation_threads", kRequest,
     [](R r, S) { return handle_conversation_threads(r); }},
    {"GET", "/api/conversation/", true, "conversation", kRequest,
     [](R r, S) { return conversation_get(r); }},
    {"GET", "/api/search", false, "search", kUrl,
     [](R r, S) { return handle_search(url_of(r)); }},
    {"POST", "/api/new", false, "new", kRequest,
     [](R r, S) { return handle_new(r); }},
    {"POST", "/api/kill", false, "kill", kRequest,
     [](R r, S) { return handle_kill(r); }},
    {"POST", "/api/kill_stale", false, "kill_stale", kRequest,
     [](R r, S) { return handle_kill_stale(r); }},
    {"POST", "/api/label", false, "label", kRequest,
     [](R r, S) { return handle_label(r); }},
    {"POST", "/api/keepalive", false, "keepalive", kRequest,
     [](R r, S) { return handle_keepalive(r); }},
    {"POST", "/api/attach", false, "attach", kRequest,
     [](R r, S) { return handle_attach(r); }},
    {"POST", "/api/inject", false, "inject", kRequest,
     [](R r, S) { return handle_inject(r); }},
    {"POST", "/api/keys", false, "keys", kRequest,
     [](R r, S) { return handle_keys(r); }},
    {"POST", "/api/resume", false, "resume", kRequest,
     [](R r, S) { return handle_resume(r); }},
    {"POST", "/api/upload", false, "upload", kRequest,
     [](R r, S) { return handle_upload(r); }},
    {"POST", "/api/test/queue_input", false, "queue_input", kRequest,
     [](R r, S) { return handle_queue_input(r); }},
    {"POST", "/api/test/log", false, "tab_log", kRequest,
     [](R r, S) { return handle_tab_log(r); }},
    {"POST", "/api/popout", false, "popout", kRequest,
     [](R r, S s) { return handle_popout(r, s); }},
    {"POST", "/api/chat/open", false, "chat_open", kRequest,
     [](R r, S) { return handle_chat_open(r); }},
    {"POST", "/api/desktop/open_url", false, "desktop_open_url", kRequest,
     [](R r, S) { return handle_desktop_open_url(r); }},
    {"POST", "/api/new_thread", false, "new_thread", kRequest,
     [](R r, S) { return handle_new_thread(r); }},
    {"POST", "/api/handoff", false, "handoff", kRequest,
     [](R r, S) { return handle_handoff(r); }},
}};

void log_line(const std::string& line) {
  // One write per line so lines from different workers do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

const Route* find_route(std::string_view method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (route.method != method) continue;
    if (route.prefix ? path.starts_with(route.path) : path == route.path) {
      return &route;
    }
  }
  return nullptr;
}

bool is_slow_route(std::string_view method, std::string_view path) {
  // search: a query waits for the indexer's commit, up to a few seconds;
  // changes: git, up to its 10 s time limit on a large or slow tree.
  if (method == "GET") return path == "/api/search" || path == "/api/changes";
  if (method != "POST") return false;
  // new: 5 s for the URL; new_thread: ~10 s start-up plus up to 8 s of
  // binding; handoff: ~7 s; inject: up to 8 s of transcript binding;
  // popout, chat/open, desktop/open_url: the workspace tool or the desktop
  // bridge, up to 30 s.
  static constexpr std::array<std::string_view, 7> kSlow = {
      "/api/new",   "/api/new_thread", "/api/handoff",        "/api/inject",
      "/api/popout", "/api/chat/open", "/api/desktop/open_url"};
  return std::find(kSlow.begin(), kSlow.end(), path) != kSlow.end();
}

HttpResponse route_request(const HttpRequest& request,
                           const DaemonSettings& settings) {
  const std::string_view path = request.path();
  if (request.method != "GET" || path.starts_with("/api/")) {
    log_line(fmt::format("[req] {} {}\n", request.method, path));
  }
  if (const Route* route = find_route(request.method, path)) {
    return route->handle(request, settings);
  }
  return json_response(404, nlohmann::json{{"error", "not found"},
                                           {"path", std::string(path)}});
}

}  // namespace vorda
