// Parsed requests with arbitrary Host, Origin, Sec-Fetch-Site and
// Content-Type headers through the request guard and the router's lookup.
//
// Input: one flag byte (bit 0: the peer is loopback, bit 1: --lan, bit 2:
// behind the editor's port proxy), then "METHOD TARGET", header lines
// "Name: value", an empty line and the body.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "server/request_guard.h"
#include "server/router.h"
#include "text_util.h"

namespace {

using vorda::fuzz::require;

// Builds a request from the input text. Lines end at '\n', and a trailing '\r' is dropped. The
// first line splits at its first space into method and target; with no space, the target stays
// empty. A header name runs up to the first colon, and a line with no colon becomes a name with an
// empty value. The first empty line after the request line starts the body. For example, "GET
// /x\r\nHost: a\r\n\r\nhi" gives method GET, target /x, Host "a" and body "hi".
vorda::HttpRequest request_from(std::string_view text) {
  vorda::HttpRequest request;
  bool first = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      std::size_t space = line.find(' ');
      request.method = std::string(line.substr(0, space));
      if (space != std::string_view::npos) {
        request.target = std::string(line.substr(space + 1));
      }
      continue;
    }
    if (line.empty()) {
      request.body = std::string(text);
      break;
    }
    std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos
                                 ? std::string_view()
                                 : line.substr(colon + 1);
    request.headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(vorda::trim(value)));
  }
  return request;
}

// host[:port] written back in Host header form.
std::string host_text(const vorda::HostPort& parsed) {
  // A host containing ':' is bracketed so its colons are not read as the port separator. For
  // example, host fe80::1 with port 80 gives "[fe80::1]:80".
  std::string text = parsed.host.find(':') != std::string::npos
                         ? "[" + parsed.host + "]"
                         : parsed.host;
  if (parsed.port) text += ":" + std::to_string(*parsed.port);
  return text;
}

// Anything the parser accepts must survive being written back and parsed again with the same host
// and port.
void check_host_port(std::string_view text) {
  auto parsed = vorda::parse_host_port(text);
  if (!parsed) return;
  require(!parsed->host.empty(), "a parsed host is never empty");
  auto again = vorda::parse_host_port(host_text(*parsed));
  require(again.has_value(), "a parsed host reads back");
  require(again->host == parsed->host && again->port == parsed->port,
          "a parsed host reads back unchanged");
  (void)vorda::is_loopback_host(parsed->host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // At least the flag byte is needed.
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  vorda::HttpRequest request = request_from(text);
  request.peer_is_loopback = (flags & 1) != 0;
  // The peer address is set to match the loopback flag.
  request.peer_address = request.peer_is_loopback ? "127.0.0.1" : "192.168.1.7";

  vorda::GuardSettings settings;
  settings.lan = (flags & 2) != 0;
  if (settings.lan) settings.lan_hosts = {"192.168.1.20", "fe80::1", "devbox"};
  if ((flags & 4) != 0) {
    settings.proxy_origin = vorda::parse_origin("https://proxy.example.com:8443");
    settings.proxy_host = "proxy.example.com";
  }

  // The guard's verdict drives the properties checked below.
  const std::optional<vorda::Refusal> refusal =
      vorda::guard_request(request, settings);
  // A missing Host header is checked as empty text.
  const std::string_view host =
      vorda::trim(request.header("Host").value_or(""));
  if (refusal) {
    require(refusal->status == 400 || refusal->status == 403 ||
                refusal->status == 415,
            "refusals are 400, 403 or 415");
    require(!refusal->message.empty(), "a refusal says why");
  } else {
    // Acceptance implies the trimmed Host parses.
    require(vorda::parse_host_port(host).has_value(),
            "an accepted request has a well-formed Host");
    const std::string_view path = request.path();
    // With --lan, a non-loopback peer must be limited to what lan_peer_may_use allows.
    if (settings.lan && !request.peer_is_loopback) {
      require(vorda::lan_peer_may_use(request.method, path),
              "other machines reach only the attach view");
    }
    if (path.starts_with("/api/")) {
      auto site = request.header("Sec-Fetch-Site");
      require(!site || site->empty() || *site == "same-origin" ||
                  *site == "none",
              "cross-site fetches never reach the API");
      if (request.method == "POST") {
        auto type = request.header("Content-Type");
        // Decided on the head alone: no JSON type means no body announced.
        const bool announces_body =
            request.header("Transfer-Encoding").has_value() ||
            request.header("Content-Length").value_or("0")
                    .find_first_not_of('0') != std::string_view::npos;
        require(type ? vorda::is_json_content_type(*type) : !announces_body,
                "API posts carry JSON or nothing");
      }
    }
  }

  // Host and Origin go through the round-trip check whether or not the request was refused.
  check_host_port(host);
  if (auto origin = request.header("Origin")) check_host_port(*origin);
  (void)vorda::find_route(request.method, request.path());
  return 0;
}
