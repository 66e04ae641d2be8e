// The status line and header block of an answer, written straight into one
// string: the hot path of a static asset is one allocation and one gather
// write instead of a field container and a serializer.
#pragma once

#include <string>

#include "server/http_message.h"

namespace vorda {

struct ResponseHead {
  std::string text;  // ends with the blank line
  // False for statuses that never carry a body (1xx, 204, 304).
  bool has_body = true;
};

// `version` is 10 or 11; `keep_alive` adds "Connection: keep-alive" to an
// HTTP/1.0 answer, and its absence "Connection: close" to an HTTP/1.1 one.
ResponseHead format_response_head(const HttpResponse& response,
                                  unsigned version, bool keep_alive);

}  // namespace vorda
