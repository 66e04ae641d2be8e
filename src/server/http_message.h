// Transport-free HTTP request and response values. The Beast layer turns
// bytes into an HttpRequest and an HttpResponse back into bytes; everything
// that decides what to answer works on these alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorda {

struct HttpRequest {
  std::string method;  // "GET", "POST", or a non-standard name as received
  std::string target;  // path plus optional query, exactly as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string peer_address;  // the client's IP address as text
  bool peer_is_loopback = true;

  // Case-insensitive header lookup; the first occurrence wins.
  std::optional<std::string_view> header(std::string_view name) const;
  // The target up to the first '?'.
  std::string_view path() const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bytes that live as long as the program (the embedded assets), sent in
  // place of `body` without being copied for every request.
  std::optional<std::string_view> static_body;

  std::string_view payload() const {
    return static_body ? *static_body : std::string_view(body);
  }
};

}  // namespace vorda
