// Refuses requests that did not come from the user's own pages, CLI or
// scripts. The API types arbitrary text into an assistant that runs without
// permission checks, so a web page the user happens to visit (a cross-site
// form post, a DNS-rebinding page) or, with --lan, any host on the network
// must not be able to drive it. It decides from a request's head alone, so
// the server runs it as soon as the header is read: a refused request never
// gets a body byte read or a "100 Continue". Knows no sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/daemon_settings.h"
#include "server/http_message.h"

namespace vorda {

// A web origin taken apart: scheme and host in lower case (IPv6 without
// brackets), and the port with the scheme's default filled in.
struct WebOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const WebOrigin&, const WebOrigin&) = default;
};

struct GuardSettings {
  bool lan = false;
  // The origin and host of VSCODE_PROXY_URI, the editor's port proxy, which
  // passes the browser's Host and Origin through unchanged.
  std::optional<WebOrigin> proxy_origin;
  std::optional<std::string> proxy_host;
  // With --lan: the machine's interface addresses and host name.
  std::vector<std::string> lan_hosts;
};

// Reads VSCODE_PROXY_URI and, with --lan, the interfaces and host name.
GuardSettings guard_settings_from_environment(const DaemonSettings& daemon);

// Why the request must be refused (400, 403 or 415), or nothing when it may
// proceed. Reads the method, target, headers and peer, never the body.
std::optional<Refusal> guard_request(const HttpRequest& request,
                                     const GuardSettings& settings);

struct HostPort {
  std::string host;  // lower case; IPv6 without brackets
  std::optional<std::uint16_t> port;
};
// Parses a Host header value or URL authority exactly: a name or IPv4
// address or bracketed IPv6 address, then an optional ":port".
std::optional<HostPort> parse_host_port(std::string_view text);
// A serialised origin as browsers send it: "http" or "https", "://", then
// host[:port] and nothing else (no user information, path or query).
std::optional<WebOrigin> parse_origin(std::string_view text);
// The origin of an absolute URL ("scheme://authority/..."), its user
// information dropped.
std::optional<WebOrigin> url_origin(std::string_view url);
// The serialised form: "scheme://host", IPv6 in brackets, and ":port"
// unless it is the scheme's default.
std::string origin_text(const WebOrigin& origin);
// "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);
// What a client connecting from another machine may ask for under --lan:
// the attach view and nothing else.
bool lan_peer_may_use(std::string_view method, std::string_view path);
// "application/json", any case, with or without parameters.
bool is_json_content_type(std::string_view value);

}  // namespace vorda
