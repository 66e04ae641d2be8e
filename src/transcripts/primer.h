// The context a handoff carries from an editor chat into a new session.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "transcripts/threads.h"

namespace vorda {

struct RoleText {
  std::string role;
  std::string text;
  friend bool operator==(const RoleText&, const RoleText&) = default;
};

// The last `n` (role, text) pairs of the transcript at `path` whose text is
// not blank, in file order.
Result<std::vector<RoleText>> recent_turns(const std::string& path,
                                           std::size_t n);

// The primer message typed into the new session.
std::string build_primer(const std::string& label,
                         const VscodeTranscript& transcript,
                         const std::vector<RoleText>& turns);

}  // namespace vorda
