// Transport-free HTTP request and response values. The Beast layer turns
// bytes into an HttpRequest and an HttpResponse back into bytes; everything
// that decides what to answer works on these alone.
#pragma once

#include <cstddef>
#include <memory>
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

// Why a request is refused before it reaches a handler: the status and the
// "error" text of the JSON answer.
struct Refusal {
  int status;
  std::string message;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body is `borrowed`, piece by piece, followed by `body`. Borrowed
  // pieces are sent without being copied for every request: they point at
  // data that lives as long as the program (the embedded assets) or that
  // `keep` holds (a cached conversation's serialised turns).
  std::vector<std::string_view> borrowed;
  std::shared_ptr<const void> keep;
  std::string body;

  std::size_t payload_size() const {
    std::size_t n = body.size();
    for (std::string_view piece : borrowed) n += piece.size();
    return n;
  }
  // The whole body in one string (a copy; for tests and small answers).
  std::string payload() const {
    std::string all;
    all.reserve(payload_size());
    for (std::string_view piece : borrowed) all += piece;
    all += body;
    return all;
  }
};

}  // namespace vorda
