// A process-wide cache of parsed transcripts in front of parse_transcript,
// with per-transcript coalescing so that many pages polling one transcript
// cause one parse, not one per worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "transcripts/transcript_reader.h"
#include "transcripts/turn_builder.h"

namespace vorda {

// Entries in all: a transcript read with sidechains is an entry of its own.
inline constexpr std::size_t kTurnCacheCapacity = 32;
// The entries' estimated bytes in all (CachedConversation::bytes): 256 MiB
// unless VORDA_RC_TURN_CACHE_MB (a whole number of MiB, at least 1) says
// otherwise. Count alone let 13 cold 30 MiB transcripts keep 318 MB.
inline constexpr std::size_t kDefaultTurnCacheMiB = 256;
std::size_t turn_cache_byte_limit();

// What reading on from the end of a transcript needs: the builder's state
// after the last whole line (its turns are the entry's own), where that
// line ends, and the bytes before that point, which must be unchanged.
struct TranscriptContinuation {
  TurnBuilder builder;
  std::uint64_t end = 0;
  std::string tail;
};

// The turns of one transcript as the cache holds them, with their JSON form
// serialised once so a cached poll does not rebuild a large answer.
struct CachedConversation {
  // The file as stat_transcript saw it before the parse these turns came
  // from: what an answer's entity tag is made of.
  TranscriptStat file;
  std::vector<Turn> turns;
  // turns_to_json(turns).dump() in the answers' compact form.
  std::string turns_json;
  // Where each turn's object begins in turns_json, so that an answer can
  // send the turns from any index on without serialising them again.
  std::vector<std::size_t> turn_offsets;
  // Readings of one transcript in this process are numbered from a counter
  // shared by all transcripts. `revision` is this reading's number and
  // `turn_revisions[i]` the reading at which turn i last changed: a reader
  // who holds the first n turns as of reading r needs again every turn
  // whose number is above r. `lineage` is the number of the first reading
  // of a line of readings of one file that has only grown; readings of
  // different lines cannot be compared.
  std::uint64_t lineage = 0;
  std::uint64_t revision = 0;
  std::vector<std::uint64_t> turn_revisions;
  // Null when the transcript's last line was taken in before its line feed
  // was written: the next reading is then a whole one.
  std::shared_ptr<const TranscriptContinuation> continuation;
  // preview_line(…, 140) of the last text block of the latest reply and
  // preview_line(…, 100) of the last text block of the latest prompt (typed
  // or queued), if any; tool results, commands and notes, and sub-agents'
  // turns, are neither.
  std::optional<std::string> latest_assistant;
  std::optional<std::string> latest_user;
  // The newest ai-title or summary record's text.
  std::optional<std::string> title;
  // The token usage of this file's records (sub-agents' files not
  // included: see agent_turns.h).
  ThreadUsage usage;
  // What this entry keeps on the heap, estimated from its strings and
  // arrays (estimated_bytes): what the cache's byte bound counts.
  std::size_t bytes = 0;
};

// The heap an entry holds: its turns' strings and arrays, the JSON text
// and the tables beside it. An estimate (allocator overhead and the
// continuation's builder are left out), close enough to bound the cache.
std::size_t estimated_bytes(const CachedConversation& conversation);

// The turns of transcript `uuid` (a copy the caller owns), parsed only when
// the file's modification time, size or identity changed since the cached
// parse. A file that only grew, with the bytes before its old end as they
// were, is read on from there; anything else (a rewrite in place of the
// same size, a shorter file, a replaced one) is read again in full.
// Errors are those of stat_transcript and parse_transcript. When the
// entries would exceed turn_cache_byte_limit(), those whose files changed
// longest ago go first; the entry just read is kept even when it alone is
// over the bound, as the caller is about to answer from it.
Result<std::vector<Turn>> load_conversation(
    const std::string& uuid, const TranscriptReadOptions& options = {});
// The same, sharing the cached entry (immutable) instead of copying the
// turns; what the conversation endpoint serves from.
Result<std::shared_ptr<const CachedConversation>> load_conversation_shared(
    const std::string& uuid, const TranscriptReadOptions& options = {});

// The cached entry of `uuid` read with the default options when the cache
// already holds it, whatever the file looks like now; never touches the
// file system or parses anything.
std::shared_ptr<const CachedConversation> peek_cached_conversation(
    const std::string& uuid);

// Counters and a reset, for tests and benchmarks.
std::uint64_t turn_cache_parse_count();
// Of those, the readings that only read what was appended.
std::uint64_t turn_cache_extend_count();
std::size_t turn_cache_size();
// The sum of the cached entries' estimated bytes.
std::size_t turn_cache_bytes();
bool turn_cache_contains(const std::string& uuid,
                         const TranscriptReadOptions& options = {});
// Per-transcript locks in the in-flight table: only those some reader holds
// or waits for; a lock nobody holds is dropped as its last reader leaves.
std::size_t inflight_lock_count();
void turn_cache_clear_for_tests();

}  // namespace vorda
