// Finding one content element by id in a whole transcript: the tool-input
// and tool-output lookups both look for the one record that holds it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "error.h"
#include "transcripts/content_elements.h"

namespace vorda {

// Streams the transcript at `path` and calls `visit` with each content
// element of each record whose line mentions `id` in quotes (others are not
// parsed), until `visit` returns true. The element's views live only during
// the call. True when a visit returned true; fails only when the file
// cannot be opened or read.
Result<bool> scan_content_elements(
    const std::string& path, std::string_view id,
    const std::function<bool(const ContentElement&)>& visit);

}  // namespace vorda
