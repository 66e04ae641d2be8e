/*
 * Writes an HTTP/1.x status line and header block into one string: the status line, the response's
 * own headers, the fixed Server and nosniff headers, a Connection header only where the wish
 * differs from the version's default, then Content-Length for statuses that may carry a body.
 */
#include "server/response_head.h"

#include <iterator>

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

namespace vorda {

ResponseHead format_response_head(const HttpResponse& response,
                                  unsigned version, bool keep_alive) {
  namespace http = boost::beast::http;
  const unsigned status = static_cast<unsigned>(response.status);
  ResponseHead head;
  // For example, 101 gives 1 for status / 100, and 204 and 304 match directly, so all three are
  // bodyless; 200 and 413 have a body.
  head.has_body = !(status / 100 == 1 || status == 204 || status == 304);

  std::string& out = head.text;
  // 128 bytes cover the status line and fixed headers; each header adds 4 for ": " and "\r\n", so
  // one Content-Type of "text/css; charset=utf-8" reserves 128+12+23+4 = 167.
  std::size_t size = 128;
  for (const auto& [name, value] : response.headers) {
    size += name.size() + value.size() + 4;
  }
  out.reserve(size);
  auto sink = std::back_inserter(out);
  // Any version other than 10 is written as 1.1; {:03} pads the code to three digits.
  fmt::format_to(sink, "HTTP/1.{} {:03} {}\r\n", version == 10 ? 0 : 1,
                 status, http::obsolete_reason(http::int_to_status(status)));
  for (const auto& [name, value] : response.headers) {
    fmt::format_to(sink, "{}: {}\r\n", name, value);
  }
  out += "Server: vorda-rc\r\n";
  // No answer is ever to be read as another type than it says (an upload
  // name or a transcript as HTML, say).
  out += "X-Content-Type-Options: nosniff\r\n";
  // HTTP/1.0 closes and HTTP/1.1 keeps alive by default, so the header appears only when
  // keep_alive goes against that default.
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  if (head.has_body) {
    // Written whenever a body is allowed, even for a payload of 0 bytes.
    fmt::format_to(sink, "Content-Length: {}\r\n", response.payload_size());
  }
  out += "\r\n";
  return head;
}

}  // namespace vorda
