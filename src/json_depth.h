// A cheap look at JSON text before it is parsed into a document: how deeply
// its arrays and objects nest. nlohmann's parser copes with any depth, but
// copying, comparing and dumping the document recurse once per level, so a
// settings or state file of 200,000 '[' would overflow the stack later on.
#pragma once

#include <cstddef>
#include <string_view>

#include "error.h"

namespace vorda {

// Deeper than any file a person or this program writes.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Fails with "nesting deeper than {max} levels at line {l} column {c}" at
// the bracket that goes too deep. Brackets inside strings do not count;
// nothing else is checked (the parser does that).
Status check_json_depth(std::string_view text,
                        std::size_t max_depth = kMaxJsonDepth);

}  // namespace vorda
