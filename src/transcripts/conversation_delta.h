// Which turns of a cached conversation a reader must fetch again, given
// how many it holds and the reading they came from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "transcripts/turn_cache.h"

namespace vorda {

// "<lineage>-<revision>": what a reader hands back to ask for what changed
// since this reading.
std::string conversation_rev(const CachedConversation& conversation);

struct DeltaStart {
  std::size_t start = 0;  // the first turn to send
  bool reset = false;     // the reader's copy cannot be continued
};

// A reader holding turns [0, held) of the reading `rev` gets the turns from
// the first of those that changed since, or from `held` when none did. A
// copy that cannot be continued (no or a malformed rev with turns held, a
// reading of another line or from the future, more turns held than there
// are) is a reset: everything from 0.
DeltaStart delta_start(const CachedConversation& conversation, std::size_t held,
                       std::optional<std::string_view> rev);

}  // namespace vorda
