// Request URLs through the query splitter and the percent decoder, and
// arbitrary text through the page URLs' percent encoder and back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "workspace/page_urls.h"
#include "server/routes/query_string.h"
#include "text_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using vorda::fuzz::require;
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  const std::string_view query = vorda::query_of(url);
  require(query.find('?') == std::string_view::npos,
          "the query stops at the next '?'");

  // Every key present in the query, plus the ones the endpoints ask for.
  std::string_view rest = query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      auto value = vorda::query_param(url, piece.substr(0, eq));
      require(value.has_value(), "a key with '=' is found");
      require(vorda::is_valid_utf8(*value), "decoded values are UTF-8");
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  for (std::string_view key : {"session", "since", "limit", "url"}) {
    (void)vorda::query_param(url, key);
  }

  const std::string decoded = vorda::decode_query_value(url);
  require(decoded.size() <= url.size(), "decoding never grows the text");
  require(vorda::is_valid_utf8(decoded), "decoded text is UTF-8");

  // Whatever the page URLs encode decodes back to the same text.
  if (vorda::is_valid_utf8(url)) {
    const std::string encoded = vorda::percent_encode_query_value(url);
    require(vorda::decode_query_value(encoded) == url,
            "percent encoding round-trips");
    require(vorda::query_param("/?k=" + encoded, "k") == std::string(url),
            "an encoded value reads back as a parameter");
  }
  return 0;
}
