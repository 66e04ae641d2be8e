// The embedded pages and assets, answered on the I/O thread from bytes
// prepared once at start-up: the status line, the headers and the body of
// each answer sit in one buffer, so serving one is a single write with no
// allocation, no header formatting and no hop to a worker. Each asset is
// kept plain and, when that is smaller, gzip-compressed; both are tagged by
// their content so a browser revalidates with a bodiless 304.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/frame_policy.h"
#include "server/http_message.h"

namespace vorda {

// One embedded file as it is served.
struct StaticAsset {
  std::string_view path;   // the request path that names it
  std::string_view asset;  // its name under assets/
  std::string_view content_type;
  bool page;  // an HTML page: carries the frame policy
};

// The asset a path names ("/", "/chat", "/vorda.css", ...), or nullptr.
// "/attach" is one only on a daemon started with --lan.
const StaticAsset* find_static_asset(std::string_view path, bool lan);

// The plain answer to a GET of `asset`: its headers (type, cache policy,
// entity tag, the frame policy for pages) and its bytes, borrowed. The
// prepared answers below are built from this, so a worker and the I/O
// thread can never answer the same path differently.
HttpResponse static_response(const StaticAsset& asset,
                             const FramePolicy& frames);

// The strong entity tag of an asset's plain form; its gzip form carries
// the same tag with "-gz" before the closing quote.
std::string static_entity_tag(const StaticAsset& asset,
                              const FramePolicy& frames);

// Whether an Accept-Encoding value lets us send gzip ("gzip", "x-gzip" or
// "*" with a non-zero q; an explicit "gzip;q=0" wins over "*").
bool accepts_gzip(std::optional<std::string_view> accept_encoding);

// The gzip form of `bytes` (zlib, best compression), or nothing when zlib
// fails.
std::optional<std::string> gzip_compress(std::string_view bytes);

// A whole HTTP/1.1 answer: status line and header lines, the blank line,
// then the body.
struct PreparedAnswer {
  std::string bytes;
  std::size_t lines_size = 0;  // status line and header lines, each "\r\n"

  std::string_view lines() const {
    return std::string_view(bytes).substr(0, lines_size);
  }
  // Everything up to and including the blank line.
  std::string_view head() const {
    return std::string_view(bytes).substr(0, lines_size + 2);
  }
  std::string_view body() const {
    return std::string_view(bytes).substr(lines_size + 2);
  }
};

class StaticResponses {
 public:
  // Builds and compresses every answer a daemon with these settings serves.
  static std::shared_ptr<const StaticResponses> build(const FramePolicy& frames,
                                                      bool lan);

  // The prepared answer to a GET or HEAD of a static path, chosen by
  // Accept-Encoding and If-None-Match; nullptr for any other request (which
  // goes to the router). A HEAD answer is the head() of what is returned.
  const PreparedAnswer* find(const HttpRequest& request) const;

 private:
  struct Entry {
    PreparedAnswer plain;
    PreparedAnswer plain_not_modified;
    std::string plain_tag;
    bool has_gzip = false;
    PreparedAnswer gzip;
    PreparedAnswer gzip_not_modified;
    std::string gzip_tag;
  };
  struct Path {
    std::string_view path;
    std::size_t entry;
  };

  std::vector<Entry> entries_;
  std::vector<Path> paths_;
};

}  // namespace vorda
