// Conditional GET: an answer's entity tag and the If-None-Match test that
// turns an unchanged poll into a bodiless 304.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/http_message.h"

namespace vorda {

// True when the If-None-Match header lists `etag` (a quoted strong tag),
// or is "*". Weak tags ("W/…") compare by their opaque part, as the
// header's weak comparison asks.
bool if_none_match_hits(std::optional<std::string_view> if_none_match,
                        std::string_view etag);

// 304 Not Modified with no body, carrying the tag again.
HttpResponse not_modified(const std::string& etag);

// A strong tag standing for `key`, a text that holds everything an answer
// depends on (128 bits of its SHA-256). Nothing when the digest cannot be
// made: an answer then goes untagged rather than share a tag with others.
std::optional<std::string> content_entity_tag(std::string_view key);

// Adds the tag to an answer, with "no-cache" so that a browser keeps it but
// asks again (with If-None-Match) on every poll.
void add_entity_tag(HttpResponse& response, const std::string& etag);

}  // namespace vorda
