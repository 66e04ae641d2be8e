/*
 * Types a prompt into a recorded, live tmux session and then updates its record. inject checks the
 * text and name, reads the state once to require a record of that name, checks that tmux still has
 * the session and sends the keys. Only after typing does touch_session refresh last_activity in an
 * update_state pass. That pass also hands back the pre-spawn transcript snapshot of an interactive
 * thread that has no transcript_uuid yet. late_bind then awaits the new transcript and stores its
 * uuid in a second update_state pass.
 */
#include "sessions/inject.h"

#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "state.h"
#include "tmux/tmux.h"
#include "tmux/tmux_args.h"
#include "transcripts/transcript_binding.h"

namespace vorda {

namespace {

// Caps the logged text at 60 Unicode scalar values, counted by first_chars so a multi-byte
// character is never cut.
constexpr std::size_t kLoggedChars = 60;

// The first `count` Unicode scalar values of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Only continuation bytes have the top bits 10, so each other byte starts a scalar value. For
    // "éa" (C3 A9 61) with count 1: C3 makes seen 1, A9 is skipped, and at 61 seen equals count,
    // which gives substr(0, 2), "é".
    if ((byte & 0xC0) != 0x80) {
      if (seen == count) return text.substr(0, i);
      ++seen;
    }
  }
  // Text with at most `count` scalar values comes back whole; count 0 gives an empty view at the
  // first lead byte.
  return text;
}

// Returns the first match, as a pointer into state.sessions that is only valid while that vector
// is unchanged.
Session* session_by_tmux_name(State& state, const std::string& name) {
  for (Session& s : state.sessions) {
    if (s.tmux_name == name) return &s;
  }
  return nullptr;
}

// Refreshes last_activity and reports the snapshot to bind with, when the
// session is an interactive thread still waiting for its transcript.
std::optional<std::set<std::string>> touch_session(const std::string& name) {
  std::optional<std::set<std::string>> snapshot;
  // A failed save is not the prompt's failure: the text is already typed.
  (void)update_state([&](State& state) {
    // The record may have been removed since inject's load_state; returning false then reports no
    // change.
    Session* session = session_by_tmux_name(state, name);
    if (session == nullptr) return false;
    session->last_activity = Timestamp::now();
    // Copies the snapshot out of the state so late_bind can use it after the update_state callback
    // has returned.
    if (session->mode == "interactive" && !session->transcript_uuid &&
        session->pre_spawn_jsonls) {
      snapshot.emplace(session->pre_spawn_jsonls->begin(),
                       session->pre_spawn_jsonls->end());
    }
    return true;
  });
  return snapshot;
}

void late_bind(const std::string& name, std::set<std::string> snapshot) {
  std::optional<std::string> uuid = await_new_transcript(std::move(snapshot));
  if (!uuid) return;
  (void)update_state([&](State& state) {
    Session* session = session_by_tmux_name(state, name);
    // Checked again after the await: a record removed or already bound meanwhile is left
    // untouched, so an existing uuid is never overwritten.
    if (session == nullptr || session->transcript_uuid) return false;
    session->transcript_uuid = *uuid;
    session->pre_spawn_jsonls.reset();
    return true;
  });
}

Injected outcome(Injected::Outcome what, std::string refusal = {}) {
  Injected result;
  result.outcome = what;
  result.refusal = std::move(refusal);
  return result;
}

}  // namespace

// The empty check comes first, so an empty text always gets "text cannot be empty" whatever the
// name.
Status check_injectable(const std::string& tmux_name, const std::string& text) {
  if (text.empty()) return Error("text cannot be empty");
  if (Status valid = check_session_name(tmux_name); !valid) return valid;
  return check_typeable(text);
}

Result<Injected> inject(const std::string& tmux_name, const std::string& text) {
  if (Status injectable = check_injectable(tmux_name, text); !injectable) {
    return outcome(Injected::Outcome::kRefused, injectable.error().message);
  }
  fmt::print(stderr, "[inject] tmux={} text={}\n", tmux_name,
             first_chars(text, kLoggedChars));
  auto loaded = load_state();
  if (!loaded) return loaded.error();
  // Checked before tmux, so a live tmux session this program never recorded gets kNotRecorded, not
  // kTyped.
  if (session_by_tmux_name(*loaded, tmux_name) == nullptr) {
    fmt::print(stderr, "[inject] REJECTED: session not recorded\n");
    return outcome(Injected::Outcome::kNotRecorded);
  }
  if (!tmux_has_session(tmux_name)) {
    fmt::print(stderr, "[inject] REJECTED: tmux session not found\n");
    return outcome(Injected::Outcome::kNoTmuxSession);
  }
  if (auto sent = tmux_send_keys(tmux_name, text); !sent) {
    fmt::print(stderr, "[inject] send_keys ERROR: {}\n", sent.error().message);
    return sent.error();
  }
  // Reached only after send-keys succeeded, so a failed send never refreshes activity or starts a
  // binding.
  if (auto snapshot = touch_session(tmux_name)) {
    late_bind(tmux_name, std::move(*snapshot));
  }
  return outcome(Injected::Outcome::kTyped);
}

}  // namespace vorda
