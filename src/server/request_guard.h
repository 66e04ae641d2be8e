// Refuses requests that did not come from the user's own pages, CLI or
// scripts. The API types arbitrary text into an assistant that runs without
// permission checks, so a web page the user happens to visit (a cross-site
// form post, a DNS-rebinding page) or, with --lan, any host on the network
// must not be able to drive it. Runs before routing; knows no sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/daemon_settings.h"
#include "server/http_message.h"

namespace vorda {

struct GuardSettings {
  bool lan = false;
  // host[:port] of VSCODE_PROXY_URI (lower case), the editor's port proxy,
  // which passes the browser's Host and Origin through unchanged.
  std::optional<std::string> proxy_authority;
  std::optional<std::string> proxy_host;
  // With --lan: the machine's interface addresses and host name.
  std::vector<std::string> lan_hosts;
};

// Reads VSCODE_PROXY_URI and, with --lan, the interfaces and host name.
GuardSettings guard_settings_from_environment(const DaemonSettings& daemon);

struct Refusal {
  int status;           // 403 or 415
  std::string message;  // the "error" of the JSON answer
};
// Why the request must be refused, or nothing when it may proceed.
std::optional<Refusal> guard_request(const HttpRequest& request,
                                     const GuardSettings& settings);

struct HostPort {
  std::string host;  // lower case; IPv6 without brackets
  std::optional<std::uint16_t> port;
};
// Parses a Host header value or URL authority exactly: a name or IPv4
// address or bracketed IPv6 address, then an optional ":port".
std::optional<HostPort> parse_host_port(std::string_view text);
// "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_host(std::string_view host);
// What a client connecting from another machine may ask for under --lan:
// the attach view and nothing else.
bool lan_peer_may_use(std::string_view method, std::string_view path);
// "application/json", any case, with or without parameters.
bool is_json_content_type(std::string_view value);

}  // namespace vorda
