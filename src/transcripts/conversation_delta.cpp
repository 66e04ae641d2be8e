/*
 * Parses the "<lineage>-<revision>" token that conversation_rev hands out and compares it with a
 * cached conversation to choose the first turn a reader is sent. Holding nothing starts at 0
 * without a reset, an unusable token restarts at 0 with reset set, and otherwise the first held
 * turn newer than the token is resent.
 */
#include "transcripts/conversation_delta.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace vorda {
namespace {

struct Rev {
  std::uint64_t lineage = 0;
  std::uint64_t revision = 0;
};

// Rejects empty text, a sign, trailing characters ("12x") and overflow.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Rev> parse_rev(std::string_view text) {
  // "3-17" gives lineage 3 and revision 17; "3-" or "-17" fail as empty numbers.
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  Rev rev;
  if (!parse_number(text.substr(0, dash), rev.lineage) ||
      !parse_number(text.substr(dash + 1), rev.revision)) {
    return std::nullopt;
  }
  return rev;
}

}  // namespace

std::string conversation_rev(const CachedConversation& conversation) {
  return fmt::format("{}-{}", conversation.lineage, conversation.revision);
}

DeltaStart delta_start(const CachedConversation& conversation, std::size_t held,
                       std::optional<std::string_view> rev_text) {
  if (held == 0) return {0, false};
  const std::optional<Rev> rev = rev_text ? parse_rev(*rev_text) : std::nullopt;
  if (!rev || rev->lineage != conversation.lineage ||
      rev->revision > conversation.revision ||
      held > conversation.turns.size()) {
    return {0, true};
  }
  // With held 5, revision 10 and turn revisions {2,2,11,3,12}, the start is 2.
  for (std::size_t i = 0; i < held; ++i) {
    if (conversation.turn_revisions[i] > rev->revision) return {i, false};
  }
  return {held, false};
}

}  // namespace vorda
