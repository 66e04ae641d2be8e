/*
 * Builds the pieces of a conditional GET: a strong tag from the first 32 hex digits of a key's
 * SHA-256, the If-None-Match test against it, and the 304 or tagged answer, both of which get the
 * same ETag and Cache-Control lines from add_entity_tag.
 */
#include "server/entity_tag.h"

#include "digest.h"
#include "text_util.h"

namespace vorda {

bool if_none_match_hits(std::optional<std::string_view> if_none_match,
                        std::string_view etag) {
  if (!if_none_match) return false;
  std::string_view rest = *if_none_match;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view tag = trim(rest.substr(0, comma));
    // Once no comma is left, rest becomes empty, so each list item is tried once; for example
    // "\"a\", W/\"b\"" tests "\"a\"", then "\"b\"" after the W/ is removed.
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (tag == "*") return true;
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == etag) return true;
  }
  return false;
}

std::optional<std::string> content_entity_tag(std::string_view key) {
  const std::string hex = sha256_hex(key);
  if (hex.empty()) return std::nullopt;
  std::string tag;
  tag.reserve(34);
  tag += '"';
  tag.append(hex, 0, 32);
  tag += '"';
  return tag;
}

HttpResponse not_modified(const std::string& etag) {
  HttpResponse response;
  response.status = 304;
  add_entity_tag(response, etag);
  return response;
}

void add_entity_tag(HttpResponse& response, const std::string& etag) {
  response.headers.emplace_back("ETag", etag);
  response.headers.emplace_back("Cache-Control", "no-cache");
}

}  // namespace vorda
