/*
 * Checks the request guard against tables of crafted request heads and settings. The make helper
 * builds an HttpRequest whose body shows only as a Content-Length header, and the plain, proxied
 * and lan builders supply the three contexts the guard decides under. AttackTable feeds every case
 * to guard_request and compares the refusal status, with 0 meaning it passes. The remaining tests
 * cover the pieces on their own: lan_peer_may_use, parse_host_port, parse_origin with origin_text
 * and url_origin, and guard_settings_from_environment, which reads the process environment.
 */
#include "server/request_guard.h"

#include <gtest/gtest.h>

namespace vorda {
namespace {

// Peers default to loopback, so a --lan case must pass an explicit empty body before it can pass
// false.
HttpRequest make(std::string method, std::string target,
                 std::vector<std::pair<std::string, std::string>> headers,
                 std::string body = "", bool loopback = true) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(headers);
  // The guard sees the head only: a body shows as its Content-Length.
  if (!body.empty()) {
    // An empty body adds no header, so a case that wants "Content-Length: 0" has to spell it out,
    // as the zero-length cases do.
    r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  }
  r.body = std::move(body);
  r.peer_is_loopback = loopback;
  // The address follows the loopback flag, so the two never disagree.
  r.peer_address = loopback ? "127.0.0.1" : "10.200.0.2";
  return r;
}

// No proxy and no --lan: only loopback Host values get past host_allowed.
GuardSettings plain() { return GuardSettings{}; }

GuardSettings proxied() {
  GuardSettings s;
  s.proxy_origin = WebOrigin{"https", "8773-ws.example.dev", 443};
  s.proxy_host = "8773-ws.example.dev";
  return s;
}

// lan_hosts are compared with == against the canonical Host, so entries must already be lower case
// and in inet_ntop form. "[fd00:0::1]" canonicalises to "fd00::1" and matches, and "DEVBOX:8773"
// is lowercased to "devbox" and matches.
GuardSettings lan() {
  GuardSettings s;
  s.lan = true;
  s.lan_hosts = {"10.200.0.1", "fd00::1", "devbox"};
  return s;
}

struct GuardCase {
  const char* what;
  HttpRequest request;
  GuardSettings settings;
  // A refusal's status is compared against this value; a guard that returns nothing counts as 0.
  int status;  // 0: passes
};

// Where several rules apply, the order of the checks in guard_request picks the status. Repeated
// headers give 400 before the Host check runs. A LAN peer is refused 403 or 413 before the
// GET-body 400 or the JSON 415, so "remote GET with a body" on /api/sessions yields 413 rather
// than 400.
TEST(RequestGuard, AttackTable) {
  const std::string json = "application/json";
  const std::vector<GuardCase> cases = {
      // Host allow-list.
      {"loopback with port", make("GET", "/", {{"Host", "127.0.0.1:8773"}}),
       plain(), 0},
      {"localhost without port", make("GET", "/", {{"Host", "localhost"}}),
       plain(), 0},
      {"localhost any case", make("GET", "/", {{"Host", "LocalHost:9"}}),
       plain(), 0},
      {"other loopback address", make("GET", "/", {{"Host", "127.1.2.3"}}),
       plain(), 0},
      {"IPv6 loopback", make("GET", "/", {{"Host", "[::1]:8773"}}), plain(),
       0},
      {"rebinding name", make("GET", "/", {{"Host", "evil.example"}}),
       plain(), 403},
      {"suffix trick",
       make("GET", "/", {{"Host", "localhost.evil.example:8773"}}), plain(),
       403},
      {"prefix trick", make("GET", "/", {{"Host", "evil-localhost"}}),
       plain(), 403},
      {"127 as a label", make("GET", "/", {{"Host", "127.0.0.1.evil.example"}}),
       plain(), 403},
      {"empty host", make("GET", "/", {{"Host", ""}}), plain(), 403},
      {"missing host", make("GET", "/", {}), plain(), 403},
      {"port only", make("GET", "/", {{"Host", ":8773"}}), plain(), 403},
      {"bad port", make("GET", "/", {{"Host", "localhost:87x3"}}), plain(),
       403},
      {"port too large", make("GET", "/", {{"Host", "localhost:65536"}}),
       plain(), 403},
      {"empty port", make("GET", "/", {{"Host", "localhost:"}}), plain(), 403},
      {"user info", make("GET", "/", {{"Host", "localhost@evil.example"}}),
       plain(), 403},
      {"proxy host unset",
       make("GET", "/", {{"Host", "8773-ws.example.dev"}}), plain(), 403},
      {"proxy host set", make("GET", "/", {{"Host", "8773-ws.example.dev"}}),
       proxied(), 0},
      {"proxy host suffix",
       make("GET", "/", {{"Host", "x.8773-ws.example.dev"}}), proxied(), 403},
      {"LAN address without --lan",
       make("GET", "/", {{"Host", "10.200.0.1:8773"}}), plain(), 403},
      {"LAN address with --lan",
       make("GET", "/", {{"Host", "10.200.0.1:8773"}}), lan(), 0},
      {"LAN IPv6 in another spelling",
       make("GET", "/", {{"Host", "[fd00:0::1]"}}), lan(), 0},
      {"host name with --lan", make("GET", "/", {{"Host", "DEVBOX:8773"}}),
       lan(), 0},
      {"foreign name with --lan", make("GET", "/", {{"Host", "devbox2"}}),
       lan(), 403},

      // Cross-origin check on /api/.
      {"same-origin fetch",
       make("POST", "/api/new",
            {{"Host", "127.0.0.1:8773"}, {"Sec-Fetch-Site", "same-origin"},
             {"Content-Type", json}},
            "{}"),
       plain(), 0},
      {"typed address", make("GET", "/api/sessions",
                             {{"Host", "localhost"}, {"Sec-Fetch-Site", "none"}}),
       plain(), 0},
      {"cross-site fetch",
       make("POST", "/api/new",
            {{"Host", "127.0.0.1:8773"}, {"Sec-Fetch-Site", "cross-site"},
             {"Content-Type", json}},
            "{}"),
       plain(), 403},
      {"same-site is not same-origin",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"}, {"Sec-Fetch-Site", "same-site"}}),
       plain(), 403},
      {"Sec-Fetch-Site wins over a matching Origin",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"},
             {"Sec-Fetch-Site", "cross-site"},
             {"Origin", "http://127.0.0.1:8773"}}),
       plain(), 403},
      {"matching Origin",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"}, {"Origin", "http://127.0.0.1:8773"}}),
       plain(), 0},
      {"Origin on another port",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"}, {"Origin", "http://127.0.0.1:9000"}}),
       plain(), 403},
      {"foreign Origin",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"}, {"Origin", "https://evil.example"}}),
       plain(), 403},
      {"null Origin",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"}, {"Origin", "null"}}),
       plain(), 403},
      {"Origin of the proxy",
       make("GET", "/api/sessions",
            {{"Host", "localhost:8773"},
             {"Origin", "https://8773-ws.example.dev"}}),
       proxied(), 0},
      {"Origin with user information",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"},
             {"Origin", "http://evil.example@127.0.0.1:8773"}}),
       plain(), 403},
      {"Origin with another scheme",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"}, {"Origin", "https://127.0.0.1:8773"}}),
       plain(), 403},
      {"Origin of a file page",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"}, {"Origin", "file://127.0.0.1:8773"}}),
       plain(), 403},
      {"Origin with a path",
       make("GET", "/api/sessions",
            {{"Host", "127.0.0.1:8773"},
             {"Origin", "http://127.0.0.1:8773/x"}}),
       plain(), 403},
      {"Origin naming the default port",
       make("GET", "/api/sessions",
            {{"Host", "localhost"}, {"Origin", "HTTP://LocalHost:80"}}),
       plain(), 0},
      {"proxy Origin over plain http",
       make("GET", "/api/sessions",
            {{"Host", "localhost:8773"},
             {"Origin", "http://8773-ws.example.dev"}}),
       proxied(), 403},
      {"pages are exempt",
       make("GET", "/", {{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "cross-site"}}),
       plain(), 0},

      // JSON only for POSTs to /api/.
      {"text/plain post",
       make("POST", "/api/inject",
            {{"Host", "127.0.0.1:8773"}, {"Content-Type", "text/plain"}},
            R"({"target":"x","text":"rm -rf"})"),
       plain(), 415},
      {"form post",
       make("POST", "/api/new",
            {{"Host", "127.0.0.1:8773"},
             {"Content-Type", "application/x-www-form-urlencoded"}},
            "label=x"),
       plain(), 415},
      {"json look-alike",
       make("POST", "/api/new",
            {{"Host", "127.0.0.1"}, {"Content-Type", "application/jsonx"}},
            "{}"),
       plain(), 415},
      {"body without a type",
       make("POST", "/api/new", {{"Host", "127.0.0.1"}}, R"({"label":"x"})"),
       plain(), 415},
      {"json with charset, any case",
       make("POST", "/api/new",
            {{"Host", "127.0.0.1"},
             {"Content-Type", "Application/JSON; charset=utf-8"}},
            "{}"),
       plain(), 0},
      // A bodiless form post still acts: the type is needed all the same.
      {"empty post without a type",
       make("POST", "/api/kill_stale", {{"Host", "127.0.0.1"}}), plain(), 415},
      {"zero length post without a type",
       make("POST", "/api/kill_stale",
            {{"Host", "127.0.0.1"}, {"Content-Length", "0"}}),
       plain(), 415},
      {"empty post typed as JSON",
       make("POST", "/api/kill_stale",
            {{"Host", "127.0.0.1"}, {"Content-Type", json}}),
       plain(), 0},
      {"chunked post without a type",
       make("POST", "/api/kill_stale",
            {{"Host", "127.0.0.1"}, {"Transfer-Encoding", "chunked"}}),
       plain(), 415},

      // One of each header the decision rests on.
      {"two Hosts",
       make("GET", "/", {{"Host", "evil.example"}, {"host", "localhost"}}),
       plain(), 400},
      {"two Origins",
       make("GET", "/api/sessions",
            {{"Host", "localhost"},
             {"Origin", "http://localhost"},
             {"Origin", "https://evil.example"}}),
       plain(), 400},
      {"two Sec-Fetch-Sites",
       make("GET", "/api/sessions",
            {{"Host", "localhost"},
             {"Sec-Fetch-Site", "same-origin"},
             {"SEC-FETCH-SITE", "cross-site"}}),
       plain(), 400},
      {"two Content-Types",
       make("POST", "/api/new",
            {{"Host", "localhost"},
             {"Content-Type", json},
             {"Content-Type", "text/plain"}},
            "{}"),
       plain(), 400},
      {"non-api post is not checked here",
       make("POST", "/", {{"Host", "127.0.0.1"}, {"Content-Type", "text/plain"}},
            "x"),
       plain(), 0},

      // --lan: what another machine may reach.
      {"remote attach page",
       make("GET", "/attach", {{"Host", "10.200.0.1:8773"}}, "", false), lan(),
       0},
      {"remote session list",
       make("GET", "/api/sessions?x=1", {{"Host", "10.200.0.1:8773"}}, "",
            false),
       lan(), 0},
      {"remote new session",
       make("POST", "/api/new",
            {{"Host", "10.200.0.1:8773"}, {"Content-Type", json}},
            R"({"label":"x"})", false),
       lan(), 403},
      {"remote management page",
       make("GET", "/", {{"Host", "10.200.0.1:8773"}}, "", false), lan(), 403},
      {"remote GET with a body",
       make("GET", "/api/sessions", {{"Host", "10.200.0.1:8773"}},
            std::string(64, 'x'), false),
       lan(), 413},
      {"remote GET with a chunked body",
       make("GET", "/attach",
            {{"Host", "10.200.0.1:8773"}, {"Transfer-Encoding", "chunked"}},
            "", false),
       lan(), 413},
      {"remote GET with an empty body",
       make("GET", "/attach",
            {{"Host", "10.200.0.1:8773"}, {"Content-Length", "0"}}, "", false),
       lan(), 0},
      {"remote HEAD of an asset",
       make("HEAD", "/vorda.css", {{"Host", "10.200.0.1:8773"}}, "", false),
       lan(), 0},
      {"local GET with a body",
       make("GET", "/api/sessions", {{"Host", "127.0.0.1"}}, "{}"), plain(),
       400},
      {"local HEAD with a chunked body",
       make("HEAD", "/", {{"Host", "127.0.0.1"}, {"Transfer-Encoding", "chunked"}}),
       plain(), 400},
      {"loopback peer keeps full access under --lan",
       make("POST", "/api/new",
            {{"Host", "127.0.0.1:8773"}, {"Content-Type", json}},
            R"({"label":"x"})"),
       lan(), 0},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The variable's name shadows the refusal helper only inside this loop.
    auto refusal = guard_request(c.request, c.settings);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status);
    if (refusal) {
      // Every refusal must carry a message, whatever its status.
      EXPECT_FALSE(refusal->message.empty());
    }
  }
}

// lan_peer_may_use matches the path exactly and case-sensitively. "/attach/", "/ATTACH",
// "/turns.jsx" and "/api/qrx" all fail, so no prefix or case folding lets another path through.
TEST(RequestGuard, LanPeerRule) {
  struct PeerCase {
    const char* method;
    const char* path;
    bool allowed;
  };
  // A listed path is allowed only for GET or HEAD; PUT and POST fail before the list is consulted.
  const PeerCase cases[] = {
      {"GET", "/attach", true},        {"GET", "/vorda.css", true},
      {"GET", "/icon.svg", true},      {"GET", "/api/sessions", true},
      {"GET", "/api/qr", true},        {"GET", "/turns.js", true},
      {"GET", "/marked.min.js", true}, {"GET", "/purify.min.js", true},
      {"GET", "/kit.js", true},        {"GET", "/manage.js", true},
      {"GET", "/turns.css", true},     {"GET", "/chat.js", false},
      {"GET", "/turns.jsx", false},    {"HEAD", "/attach", true},
      {"PUT", "/attach", false},
      {"POST", "/api/sessions", false}, {"GET", "/attach/", false},
      {"GET", "/api/qrx", false},      {"GET", "/", false},
      {"GET", "/chat", false},         {"GET", "/api/conversation/x", false},
      {"POST", "/api/new", false},     {"GET", "/ATTACH", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    EXPECT_EQ(lan_peer_may_use(c.method, c.path), c.allowed);
  }
}

// Each bad input trips a different rule in parse_host_port. "[::1" has no ']', "[nothost]" fails
// inet_pton, and "a b" and "a/b" contain characters that are not name characters. "a:1:2" has a
// ':' among the port digits, "a:-1" has '-', "a:1234567" is longer than six characters including
// the colon, and "[::1]x" does not continue with ':'.
TEST(RequestGuard, ParseHostPort) {
  auto hp = parse_host_port("[::1]:8080");
  ASSERT_TRUE(hp);
  // The brackets are stripped, so IPv6 hosts compare with the bare form used in lan_hosts and
  // WebOrigin.
  EXPECT_EQ(hp->host, "::1");
  EXPECT_EQ(hp->port, 8080);
  hp = parse_host_port("Example.COM");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->host, "example.com");
  EXPECT_FALSE(hp->port);
  for (const char* bad : {"", "[::1", "[nothost]", "a b", "a:1:2", "a:-1",
                          "a:1234567", "[::1]x", "a/b"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_host_port(bad));
  }
}

// parse_origin accepts only http and https. "null" and "//host" have no "://", "ftp" is refused as
// a scheme, and '@', '/' and '?' are rejected by parse_host_port as non-name characters.
TEST(RequestGuard, ParseOrigin) {
  struct OriginCase {
    const char* text;
    std::optional<WebOrigin> origin;
  };
  const OriginCase cases[] = {
      {"http://127.0.0.1:8773", WebOrigin{"http", "127.0.0.1", 8773}},
      {"HTTPS://Dev.Example", WebOrigin{"https", "dev.example", 443}},
      {"http://[::1]", WebOrigin{"http", "::1", 80}},
      {"http://user@host", std::nullopt},
      {"http://host/", std::nullopt},
      {"http://host?x", std::nullopt},
      {"ftp://host", std::nullopt},
      {"null", std::nullopt},
      {"//host", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_origin(c.text), c.origin);
  }
  // Any host containing ':' is bracketed, and the port is written because 8443 is not the https
  // default; the next check shows 443 being dropped.
  EXPECT_EQ(origin_text(WebOrigin{"https", "::1", 8443}), "https://[::1]:8443");
  EXPECT_EQ(origin_text(WebOrigin{"https", "a.example", 443}),
            "https://a.example");
  // url_authority drops "/proxy/1/" at the first '/', and "u:p" up to the last '@'. parse_origin
  // then lowercases "Box" and keeps the explicit port 81.
  EXPECT_EQ(url_origin("http://u:p@Box:81/proxy/1/"),
            (WebOrigin{"http", "box", 81}));
}

// Both "{{port}}" markers in the value would be replaced. Here the single one becomes 9001, and
// url_origin lowercases the host and drops the path.
TEST(RequestGuard, ProxyFromEnvironment) {
  ::setenv("VSCODE_PROXY_URI", "https://{{port}}-ws.Example.dev/proxy/", 1);
  // The variable is changed for the whole process and is unset straight after, so later tests and
  // the default-settings call below see none.
  GuardSettings s = guard_settings_from_environment(DaemonSettings{9001, false, {}});
  ::unsetenv("VSCODE_PROXY_URI");
  ASSERT_TRUE(s.proxy_host);
  EXPECT_EQ(*s.proxy_host, "9001-ws.example.dev");
  ASSERT_TRUE(s.proxy_origin);
  EXPECT_EQ(*s.proxy_origin, (WebOrigin{"https", "9001-ws.example.dev", 443}));
  // lan is off, so no interface addresses or host name are gathered.
  EXPECT_TRUE(s.lan_hosts.empty());

  // With VSCODE_PROXY_URI unset, getenv returns null and both proxy fields stay empty.
  GuardSettings none = guard_settings_from_environment(DaemonSettings{});
  EXPECT_FALSE(none.proxy_host);
}

}  // namespace
}  // namespace vorda
