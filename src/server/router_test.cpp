/*
 * Checks the router from outside: which route and input kind find_route picks for listed and
 * unlisted method/path pairs, which pages and assets route_request serves itself and with what
 * headers, which routes is_slow_route sends to the slow pool, the 404 answer with its request log
 * line, what a handler receives for a malformed body, and how the frame policy reaches the pages'
 * headers. Requests come from make, and stderr is captured around route_request to compare what it
 * logs.
 */
#include "server/router.h"
#include "server/static_responses.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assets.h"

namespace vorda {
namespace {

// Builds a request with the given method, target and body; every request carries the same fixed
// Host header, so cases differ only in what they pass.
HttpRequest make(std::string method, std::string target, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.body = std::move(body);
  r.headers = {{"Host", "127.0.0.1:8773"}};
  return r;
}

// Returns the first header whose key matches name exactly, or an empty string, so an absent header
// and an empty one compare the same.
std::string header_of(const HttpResponse& r, std::string_view name) {
  for (const auto& [key, value] : r.headers) {
    if (key == name) return value;
  }
  return "";
}

// Each row names the route it expects or nullptr for not found; rows without an input expect
// kNone, which is what every page and asset row relies on.
TEST(Router, RoutingTable) {
  struct Case {
    const char* method;
    const char* path;
    const char* route;  // nullptr: not found
    RouteInput input = RouteInput::kNone;
  };
  using I = RouteInput;
  // The rows mark where prefix routes reach: "/chat/" with nothing after the slash is still "chat
  // page by name", "/api/conversation/threadsX" falls to the conversation prefix while only the
  // exact "/api/conversation/threads" is conversation_threads, and "/api/test/poll_inputs" matches
  // poll_input whereas "/api/test/queue_inputs" is not found.
  const Case cases[] = {
      {"GET", "/", "management page"},
      {"GET", "/index.html", "management page"},
      {"GET", "/chat", "chat page"},
      {"GET", "/chat.html", "chat page"},
      {"GET", "/chat/rc-x", "chat page by name"},
      {"GET", "/chat/", "chat page by name"},
      {"GET", "/vorda.css", "stylesheet"},
      {"GET", "/icon.svg", "icon"},
      {"GET", "/turns.js", "turn renderer"},
      {"GET", "/kit.js", "page kit"},
      {"GET", "/manage.js", "management page script"},
      {"GET", "/chat.js", "chat page script"},
      {"GET", "/turns.css", "turn stylesheet"},
      {"GET", "/highlight.min.js", "highlighting library"},
      {"GET", "/marked.min.js", "markdown library"},
      {"GET", "/purify.min.js", "sanitizer library"},
      {"GET", "/attach", "attach page"},
      {"GET", "/api/qr", "qr", I::kUrl},
      {"GET", "/api/sessions", "sessions", I::kRequest},
      {"GET", "/api/test/poll_input", "poll_input", I::kUrl},
      {"GET", "/api/test/poll_inputs", "poll_input", I::kUrl},
      {"GET", "/api/conversation/threads", "conversation_threads", I::kRequest},
      {"GET", "/api/conversation/threads/", "conversation", I::kRequest},
      {"GET", "/api/conversation/threadsX", "conversation", I::kRequest},
      {"GET", "/api/conversation/abc", "conversation", I::kRequest},
      {"GET", "/api/conversation/", "conversation", I::kRequest},
      {"GET", "/api/conversation/abc/tool_result/toolu_1", "conversation", I::kRequest},
      {"POST", "/api/new", "new", I::kRequest},
      {"POST", "/api/kill", "kill", I::kRequest},
      {"POST", "/api/kill_stale", "kill_stale", I::kRequest},
      {"POST", "/api/label", "label", I::kRequest},
      {"POST", "/api/keepalive", "keepalive", I::kRequest},
      {"POST", "/api/attach", "attach", I::kRequest},
      {"POST", "/api/inject", "inject", I::kRequest},
      {"POST", "/api/keys", "keys", I::kRequest},
      {"POST", "/api/resume", "resume", I::kRequest},
      {"GET", "/api/pane", "pane", I::kRequest},
      {"POST", "/api/upload", "upload", I::kRequest},
      {"POST", "/api/test/queue_input", "queue_input", I::kRequest},
      {"POST", "/api/test/log", "tab_log", I::kRequest},
      {"POST", "/api/popout", "popout", I::kRequest},
      {"POST", "/api/chat/open", "chat_open", I::kRequest},
      {"POST", "/api/desktop/open_url", "desktop_open_url", I::kRequest},
      {"POST", "/api/new_thread", "new_thread", I::kRequest},
      {"POST", "/api/handoff", "handoff", I::kRequest},
      // Not found: no trailing-slash tolerance, case-sensitive, exact
      // methods, and prefix rules only where listed.
      {"GET", "/chatx", nullptr},
      {"GET", "/index.html/", nullptr},
      {"GET", "/API/sessions", nullptr},
      {"GET", "/api/conversation", nullptr},
      {"GET", "/api/test/poll_inpu", nullptr},
      {"GET", "/api/new", nullptr},
      {"GET", "/api/sessions/", nullptr},
      {"GET", "/api/qr/", nullptr},
      {"POST", "/api/sessions", nullptr},
      {"POST", "/api/newx", nullptr},
      {"POST", "/api/test/queue_inputs", nullptr},
      {"POST", "/api/conversation/abc", nullptr},
      {"POST", "/", nullptr},
      {"HEAD", "/", nullptr},
      {"get", "/", nullptr},
      {"PUT", "/api/new", nullptr},
      {"OPTIONS", "/api/new", nullptr},
      {"BREW", "/", nullptr},
      {"GET", "/nope", nullptr},
      {"GET", "//", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const Route* route = find_route(c.method, c.path);
    if (c.route == nullptr) {
      // Streams the name of the wrongly found route, so a failure shows which table entry matched.
      EXPECT_EQ(route, nullptr) << (route ? route->name : "");
      continue;
    }
    // ASSERT rather than EXPECT, because the next lines dereference route.
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->name, c.route);
    EXPECT_EQ(route->input, c.input);
  }
}

TEST(Router, AssetsWithTheirHeaders) {
  // The same default settings are passed to route_request below, so the ETag computed here equals
  // the one the response carries.
  const FramePolicy frames = DaemonSettings{}.frames;
  auto tag_of = [&](const char* path) {
    // Dereferences find_static_asset without a check, so every path given to tag_of must be a
    // known asset.
    return static_entity_tag(*find_static_asset(path, false), frames);
  };
  auto html_headers = [&](const char* path) {
    return std::vector<std::pair<std::string, std::string>>{
        {"Content-Type", "text/html; charset=utf-8"},
        {"Cache-Control", "no-cache"},
        {"ETag", tag_of(path)},
        {"Content-Security-Policy", "frame-ancestors 'self'"},
        {"X-Frame-Options", "SAMEORIGIN"},
    };
  };
  auto asset_headers = [&](const char* path, const char* type) {
    return std::vector<std::pair<std::string, std::string>>{
        {"Content-Type", type},
        {"Cache-Control", "no-cache"},
        {"ETag", tag_of(path)},
    };
  };
  const char* kScript = "text/javascript; charset=utf-8";
  struct Case {
    const char* target;
    const char* asset;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The query is ignored when routing and tagging: "/?tab=1" and "/index.html?x=1" expect the
  // headers of "/", and "/chat.html" the ETag of "/chat".
  const Case cases[] = {
      {"/", "index.html", html_headers("/")},
      {"/?tab=1", "index.html", html_headers("/")},
      {"/index.html?x=1", "index.html", html_headers("/")},
      {"/chat?session=a&_v=1", "chat.html", html_headers("/chat")},
      {"/chat.html", "chat.html", html_headers("/chat")},
      {"/vorda.css", "vorda.css",
       asset_headers("/vorda.css", "text/css; charset=utf-8")},
      {"/icon.svg", "icon.svg", asset_headers("/icon.svg", "image/svg+xml")},
      {"/turns.js", "turns.js", asset_headers("/turns.js", kScript)},
      {"/kit.js", "kit.js", asset_headers("/kit.js", kScript)},
      {"/manage.js", "manage.js", asset_headers("/manage.js", kScript)},
      {"/chat.js", "chat.js", asset_headers("/chat.js", kScript)},
      {"/turns.css", "turns.css",
       asset_headers("/turns.css", "text/css; charset=utf-8")},
      {"/highlight.min.js", "highlight.min.js",
       asset_headers("/highlight.min.js", kScript)},
      {"/marked.min.js", "marked.min.js",
       asset_headers("/marked.min.js", kScript)},
      {"/purify.min.js", "purify.min.js",
       asset_headers("/purify.min.js", kScript)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    testing::internal::CaptureStderr();
    HttpResponse r = route_request(make("GET", c.target), DaemonSettings{});
    // Pages and assets are served without a request log line, unlike the API and not-found cases
    // below.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // pages unlogged
    EXPECT_EQ(r.status, 200);
    // Headers are compared as an ordered vector, so both their order and their count must match
    // exactly.
    EXPECT_EQ(r.headers, c.headers);
    EXPECT_FALSE(r.payload().empty());
    EXPECT_EQ(r.payload(), embedded_asset(c.asset));
  }
}

TEST(Router, SlowRoutes) {
  for (const char* path : {"/api/new", "/api/new_thread", "/api/handoff",
                           "/api/inject", "/api/popout", "/api/chat/open",
                           "/api/desktop/open_url"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(is_slow_route("POST", path));
    EXPECT_NE(find_route("POST", path), nullptr);  // a real route
    // Slowness belongs to the method and path together: the same path under GET is not slow.
    EXPECT_FALSE(is_slow_route("GET", path));
  }
  for (const char* path : {"/api/kill", "/api/label", "/api/sessions",
                           "/api/upload", "/api/new/", "/api/newx", "/"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(is_slow_route("POST", path));
  }
  // A search may wait for the indexer's commit.
  EXPECT_TRUE(is_slow_route("GET", "/api/search"));
  EXPECT_NE(find_route("GET", "/api/search"), nullptr);
  // The one GET that runs an outside program (git).
  EXPECT_TRUE(is_slow_route("GET", "/api/changes"));
  EXPECT_NE(find_route("GET", "/api/changes"), nullptr);
  EXPECT_FALSE(is_slow_route("GET", "/api/sessions"));
  // Only the exact "/api/changes" is slow; a longer path under it is not.
  EXPECT_FALSE(is_slow_route("GET", "/api/changes/x"));
}

TEST(Router, NotFoundAndRequestLog) {
  struct Case {
    const char* method;
    const char* target;
    const char* path;
    const char* log;
  };
  // A line is logged for "/api/nope" and for non-GET methods on any path, but not for "GET /nope"
  // or the upper-case "/API/sessions"; every logged line and every body path leaves out the query.
  const Case cases[] = {
      {"GET", "/nope?q=1", "/nope", ""},
      {"GET", "/api/nope?q=1", "/api/nope", "[req] GET /api/nope\n"},
      {"HEAD", "/", "/", "[req] HEAD /\n"},
      {"POST", "/", "/", "[req] POST /\n"},
      {"BREW", "/coffee", "/coffee", "[req] BREW /coffee\n"},
      {"GET", "/API/sessions", "/API/sessions", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    testing::internal::CaptureStderr();
    HttpResponse r = route_request(make(c.method, c.target), DaemonSettings{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body,
              nlohmann::json({{"error", "not found"}, {"path", c.path}}).dump());
    // A not-found answer has exactly one header, its JSON content type.
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].second, "application/json; charset=utf-8");
  }
}

TEST(Router, MalformedBodiesReachTheHandlerAsEmptyObject) {
  // A body nested 100000 brackets deep must give the same answer as an empty one.
  const std::string deep(100000, '[');
  // Empty, blank, non-JSON and deeply nested bodies all reach the kill handler as an empty object,
  // so each yields the handler's own 400 about the missing `target` field rather than a parse
  // error.
  for (const std::string& body : {std::string(), std::string("   "),
                                  std::string("not json"), deep}) {
    SCOPED_TRACE(body.substr(0, 20));
    testing::internal::CaptureStderr();
    HttpResponse r =
        route_request(make("POST", "/api/kill", body), DaemonSettings{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[req] POST /api/kill\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"missing field `target`"})");
  }
}

TEST(Router, PagesNameWhoMayFrameThem) {
  std::string_view pages[] = {"/", "/index.html", "/chat", "/chat.html"};
  DaemonSettings own_only;
  DaemonSettings listed;
  // With one extra origin allowed, the policy lists it after 'self', and X-Frame-Options is
  // dropped entirely; header_of returns "" for it.
  listed.frames = make_frame_policy({"https://ws.example"});
  for (std::string_view page : pages) {
    SCOPED_TRACE(page);
    HttpResponse r = route_request(make("GET", std::string(page)), own_only);
    EXPECT_EQ(header_of(r, "Content-Security-Policy"),
              "frame-ancestors 'self'");
    EXPECT_EQ(header_of(r, "X-Frame-Options"), "SAMEORIGIN");
    r = route_request(make("GET", std::string(page)), listed);
    EXPECT_EQ(header_of(r, "Content-Security-Policy"),
              "frame-ancestors 'self' https://ws.example");
    EXPECT_EQ(header_of(r, "X-Frame-Options"), "");
  }
}

}  // namespace
}  // namespace vorda
