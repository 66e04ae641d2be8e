// The session cards' glance at a transcript: the newest prompt or reply,
// read from the file's tail without reading the rest, and the token usage,
// counted on from where the last look stopped. The watchdog brings these
// up to date; the session list only looks them up, so a daemon that has
// just started shows previews before anyone opens a conversation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "transcripts/usage.h"

namespace vorda {

inline constexpr std::size_t kCardPreviewChars = 300;
// How much of a transcript's end is read for its preview, and how far the
// look goes back at most when that much holds no prompt or reply (one huge
// record at the end).
inline constexpr std::uint64_t kTailBytes = 64 * 1024;
inline constexpr std::uint64_t kMaxTailBytes = 4 * 1024 * 1024;

struct CardPreview {
  std::string role;  // "assistant" or "user"
  // Plain text on one line, at most kCardPreviewChars: a reply with its
  // Markdown stripped; a prompt as it was typed (it is no Markdown).
  std::string text;
  std::optional<std::string> at;  // the record's RFC 3339 timestamp
};
// {"at":…|null,"role":…,"text":…}
nlohmann::json card_preview_to_json(const CardPreview& preview);

struct TailPreview {
  // The newest of the two below.
  std::optional<CardPreview> preview;
  // As the turn cache's latest_assistant and latest_user: preview_line of
  // the newest reply (140) and prompt (100) the tail holds.
  std::optional<std::string> latest_assistant;
  std::optional<std::string> latest_user;
};

// The newest prompt and reply among the last kTailBytes of the file at
// `path` (of `size` bytes), looking further back (up to kMaxTailBytes) when
// those hold neither. Nothing when the file cannot be read.
TailPreview read_tail_preview(const std::string& path, std::uint64_t size);

struct TranscriptGlance {
  TailPreview tail;
  // The main file's and the sub-agent files'.
  ThreadUsage usage;
};

// Brings the glance at transcript `uuid` (a safe uuid) up to date when the
// file changed (size, modification time or identity) since the last call:
// its tail is read again, and its usage counted on from where the last
// call stopped (from the start when the file was replaced or shrank).
// Sub-agent files are looked at every call; each is read again only when
// it changed.
void refresh_transcript_glance(const std::string& uuid);
// The glance the last refresh left; null when there was none.
std::shared_ptr<const TranscriptGlance> transcript_glance(const std::string& uuid);
// Drops the glances of transcripts not in `uuids`.
void forget_transcript_glances_except(const std::set<std::string>& uuids);

// Tail reads so far, and a reset: for tests.
std::uint64_t transcript_glance_tail_reads();
void transcript_glances_clear_for_tests();

}  // namespace vorda
