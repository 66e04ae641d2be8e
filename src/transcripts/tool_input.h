// How a tool call's input is shown: one line that leads with what the call
// is about (the file of a Write, Edit or Read, the command of a Bash call,
// the items of a TodoWrite; a compact JSON preview for the rest), and the
// whole input on demand, as a tool's whole output is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace vorda {

struct ToolInputView {
  std::string summary;
  // Characters of the whole input when the summary shows less of it (the
  // page then offers it whole); 0 when the summary is all there is.
  std::uint64_t full_length = 0;
};

// `raw` is the input's JSON text as the transcript holds it. nullopt when
// it is not well-formed JSON as far as it had to be read.
std::optional<ToolInputView> view_tool_input(std::string_view tool_name,
                                             std::string_view raw,
                                             std::size_t max_chars);

// The whole input as a reader wants it: one "key: value" per member,
// strings as written (a multi-line one under its key), other values as
// indented JSON, a TodoWrite's items one per line. nullopt when `raw` is
// not JSON.
std::optional<std::string> tool_input_text(std::string_view raw);

struct ToolInputText {
  std::string name;        // the tool
  std::string text;        // tool_input_text, cut on a character boundary
  bool truncated = false;  // it was longer than the bound
  // The input's JSON text as the transcript holds it, when it is within
  // the bound (empty otherwise): pages draw an edit's strings from it.
  std::string raw;
};

// The input of the tool_use `tool_use_id` in the transcript at `path`,
// cut to `max_bytes`; nullopt when there is none. Streams the file and
// parses only lines that mention the id. Fails only when the file cannot
// be opened or read.
Result<std::optional<ToolInputText>> find_tool_input(const std::string& path,
                                                     const std::string& tool_use_id,
                                                     std::size_t max_bytes);

}  // namespace vorda
