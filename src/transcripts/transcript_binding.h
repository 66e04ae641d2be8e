// Finding the transcript a freshly started chat thread writes. The assistant
// gives no handle on it, so the new file is found by comparing the
// transcript directory with a snapshot taken before the start.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "transcripts/threads.h"

namespace vorda {

inline constexpr int kBindAttempts = 40;
inline constexpr std::chrono::milliseconds BIND_INTERVAL{200};
// How long a claimed transcript stays claimed after the last binder that
// was waiting when it was claimed: longer than starting an assistant, so
// that a binder whose snapshot predates the file never takes it.
inline constexpr std::chrono::seconds kClaimKept{60};

// Up to kBindAttempts tries, BIND_INTERVAL apart, of find_new_transcript
// with `snapshot`; transcripts another request of this daemon already bound,
// and sub-agent files, are never returned. The uuid found is claimed for
// the caller.
std::optional<std::string> await_new_transcript(TranscriptSnapshot snapshot);

// The same for a thread whose seed message is known. Two threads started at
// once see each other's new files, so a new transcript holding this
// thread's seed as a user record is preferred. Only when none shows up in
// all attempts is the newest unclaimed new transcript taken that carries no
// thread seed at all (an assistant that recorded the seed differently);
// sub-agent files are never taken.
std::optional<std::string> await_thread_transcript(
    const TranscriptSnapshot& snapshot, const std::string& seed);

// How many transcripts are claimed now.
std::size_t transcript_claim_count();
// Drops the claims no binder can need any more at `now`: those older than
// kClaimKept that no binder waiting since before them could still meet.
// Claiming and every binder's end do this on their own; tests call it with
// a later time.
void drop_unneeded_claims(std::chrono::steady_clock::time_point now);

// True when one of the first user records of the transcript at `path` has
// exactly `text` as its text (surrounding white space ignored).
bool transcript_has_user_text(const std::string& path, const std::string& text);

}  // namespace vorda
