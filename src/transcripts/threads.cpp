/*
 * Finds and summarises the transcripts in the projects directory: remote-control threads, editor
 * chats, and a transcript that appeared after a snapshot. A thread listing runs in two steps:
 * candidates_where lists the files and stats each one, dropping sub-agent names, files the
 * predicate rejects and files older than the cutoff, without opening any of them; then
 * read_threads scans each candidate with read_thread, stats it again for the shown time and sorts
 * newest first. The session listings take one reference to the watchdog's owner map and use it as
 * the predicate. snapshot_transcripts and find_new_transcript work as a pair: take the set of
 * uuids before a spawn, then pick the newest file that is not in it.
 */
#include "transcripts/threads.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <nlohmann/json.hpp>

#include "timestamp.h"
#include "transcripts/agent_turns.h"
#include "transcripts/preview_text.h"
#include "transcripts/record_text.h"
#include "transcripts/subagent_files.h"
#include "transcripts/text_preview.h"
#include "transcripts/transcript_dir.h"
#include "transcripts/transcript_reader.h"

namespace vorda {
namespace {

// Returns false when the file cannot be stat'ed, for example because it vanished after listing;
// every caller then skips that file.
bool read_mtime(const std::string& path, struct timespec& mtime) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  mtime = info.st_mtim;
  return true;
}

// Keeps the first string value of `key` seen across the scan; a record where the key is absent or
// not a string leaves the slot empty for a later record.
void take_first(std::optional<std::string>& slot, simdjson::dom::element rec,
                std::string_view key) {
  if (slot) return;
  if (auto v = dom_string_field(rec, key)) slot = std::string(*v);
}

// An absent value becomes JSON null, so the key is still present in the answer.
nlohmann::json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json();
}

// The title text of a "summary" or "ai-title" record. Current assistant
// versions write an ai-title's text under "aiTitle", earlier ones "title".
std::optional<std::string_view> title_text(simdjson::dom::element rec,
                                           std::string_view type) {
  std::optional<std::string_view> text;
  if (type == "summary") {
    text = dom_string_field(rec, "summary");
  } else if (type == "ai-title") {
    text = dom_string_field(rec, "aiTitle");
    if (!text) text = dom_string_field(rec, "title");
  }
  // A blank title counts as none, so the caller keeps the title it had before instead of replacing
  // it with whitespace.
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

// One transcript's thread, or nothing when it is not one: not "sdk-cli",
// or unreadable.
std::optional<ThreadInfo> read_thread(const ThreadCandidate& candidate) {
  ThreadInfo t;
  std::optional<std::string> entrypoint;
  TurnSides sides;
  UsageCounter usage;
  Status scanned = scan_records(candidate.file.path, [&](simdjson::dom::element rec) {
    // Source and entrypoint are taken before the type check, so records without a "type" still
    // supply them, and the first one wins: a file whose first entrypoint is "sdk-cli" stays a
    // thread even if a later record says "cli".
    take_first(t.source, rec, "source");
    take_first(entrypoint, rec, "entrypoint");
    auto type = dom_string_field(rec, "type");
    if (!type) return;
    // Title records return early: they are not turns, and they are not passed to the side or usage
    // counting.
    if (auto title = title_text(rec, *type)) {
      t.title = std::string(*title);  // the newest one wins
      return;
    }
    sides.add(rec);
    count_usage(usage, rec);
    if (*type == "assistant") {
      ++t.turn_count;
      // A record without reply text (a tool use, thinking, an empty content list) yields nothing
      // and leaves the earlier reply, so this ends up holding the last record that had text.
      if (auto reply = reply_preview(rec, 140)) {
        t.latest_assistant = std::move(reply);
      }
    } else if (*type == "user") {
      ++t.turn_count;
      // Only the first prompt is kept; a user record that gives no preview leaves the slot open
      // for a later one.
      if (!t.preview) t.preview = prompt_preview(rec, 100);
    }
  });
  // The sub-agent check needs every record, so it runs only after the whole scan, as does the
  // entrypoint check below.
  if (!scanned || sides.subagent()) return std::nullopt;
  if (!entrypoint || *entrypoint != "sdk-cli") return std::nullopt;
  // The uuid comes from the file name, not from the records; modified_at is left empty here and
  // set by read_threads after a second stat.
  t.uuid = candidate.uuid;
  t.entrypoint = "sdk-cli";
  t.usage = usage.usage();
  // When the projects directory cannot be resolved, the thread's own usage is kept without its
  // sub-agent files.
  if (auto dir = projects_dir()) {
    t.usage = with_subagent_files(std::move(t.usage), list_subagent_files(*dir, t.uuid));
  }
  return t;
}

// The transcripts `wanted` keeps that were modified at or after the cutoff.
// Sub-agent files (subagent_files.h) are never threads and are left out by
// name, so that their appends do not count as changes to the list.
Result<std::vector<ThreadCandidate>> candidates_where(
    std::int64_t cutoff_unix_seconds,
    const std::function<bool(const std::string& uuid)>& wanted) {
  auto dir = projects_dir();
  if (!dir) return dir.error();
  bool missing = false;
  // The missing-directory flag is not consulted here; a missing directory produces an empty file
  // list rather than an error.
  auto files = list_transcript_files(*dir, missing);
  if (!files) return files.error();
  std::vector<ThreadCandidate> candidates;
  for (TranscriptFile& file : *files) {
    // The name check and the predicate run before the stat, so a file owned by another session is
    // never touched.
    if (has_agent_file_name(file.uuid) || !wanted(file.uuid)) continue;
    struct stat info {};
    if (::stat(file.path.c_str(), &info) != 0) continue;
    // A negative mtime counts as 0. Only whole seconds are compared: with cutoff 1000, a file at
    // 1000.999999999 is kept and one at 999 is dropped.
    std::int64_t secs = info.st_mtim.tv_sec < 0 ? 0 : info.st_mtim.tv_sec;
    if (secs < cutoff_unix_seconds) continue;
    // The stat result travels with the candidate, so it records the file as seen before the read.
    candidates.push_back({std::move(file.uuid), transcript_stat_of(std::move(file.path), info)});
  }
  return candidates;
}

Result<std::vector<ThreadInfo>> list_threads_where(
    std::int64_t cutoff_unix_seconds,
    const std::function<bool(const std::string& uuid)>& wanted) {
  auto candidates = candidates_where(cutoff_unix_seconds, wanted);
  if (!candidates) return candidates.error();
  return read_threads(*candidates);
}

}  // namespace

nlohmann::json thread_info_to_json(const ThreadInfo& t) {
  return {{"uuid", t.uuid},
          {"modified_at", t.modified_at},
          {"turn_count", t.turn_count},
          {"source", optional_json(t.source)},
          {"entrypoint", t.entrypoint},
          {"title", optional_json(t.title)},
          {"preview", optional_json(t.preview)},
          {"latest_assistant", optional_json(t.latest_assistant)},
          {"cse_id", optional_json(t.cse_id)},
          {"usage", usage_to_json(t.usage)}};
}

// A predicate that accepts every uuid gives the unfiltered list.
Result<std::vector<ThreadInfo>> list_threads(std::int64_t cutoff_unix_seconds) {
  return list_threads_where(cutoff_unix_seconds,
                            [](const std::string&) { return true; });
}

Result<std::vector<ThreadInfo>> list_threads(std::int64_t cutoff_unix_seconds,
                                             std::string_view tmux_name,
                                             const ThreadOwnerMap& owners) {
  // The lambda refers to `owners` and `tmux_name`, which it uses only during this call.
  return list_threads_where(cutoff_unix_seconds, [&](const std::string& uuid) {
    return thread_belongs_to(owners, uuid, tmux_name);
  });
}

Result<std::vector<ThreadInfo>> list_session_threads(
    std::int64_t cutoff_unix_seconds, std::string_view tmux_name) {
  auto candidates = session_thread_candidates(cutoff_unix_seconds, tmux_name);
  if (!candidates) return candidates.error();
  return read_threads(*candidates);
}

Result<std::vector<ThreadCandidate>> session_thread_candidates(
    std::int64_t cutoff_unix_seconds, std::string_view tmux_name) {
  // Holding this pointer keeps one map alive for the whole listing, so every file is judged
  // against the same owners even if the watchdog records new ones meanwhile.
  std::shared_ptr<const ThreadOwnerMap> owners = thread_owners();
  return candidates_where(cutoff_unix_seconds, [&](const std::string& uuid) {
    return thread_belongs_to(*owners, uuid, tmux_name);
  });
}

std::vector<ThreadInfo> read_threads(const std::vector<ThreadCandidate>& candidates) {
  std::vector<ThreadInfo> threads;
  for (const ThreadCandidate& candidate : candidates) {
    std::optional<ThreadInfo> t = read_thread(candidate);
    if (!t) continue;
    // Stat again after the read: the time shown is never older than the
    // content read.
    struct timespec mtime {};
    // A file that disappears between the read and this stat is dropped from the list.
    if (!read_mtime(candidate.file.path, mtime)) continue;
    t->modified_at =
        Timestamp::from_unix_seconds(static_cast<long long>(mtime.tv_sec))
            .to_rfc3339();
    threads.push_back(std::move(*t));
  }
  // modified_at strings share one fixed-width UTC format, so comparing them as text orders them by
  // time; threads with the same second keep directory order.
  std::stable_sort(threads.begin(), threads.end(),
                   [](const ThreadInfo& a, const ThreadInfo& b) {
                     return a.modified_at > b.modified_at;
                   });
  return threads;
}

// Every file is scanned, with no cutoff and no sub-agent filter. Unlike a thread, a file counts as
// an editor chat if any record names the "claude-vscode" entrypoint, not just the first.
Result<std::vector<VscodeTranscript>> list_vscode_transcripts() {
  auto dir = projects_dir();
  if (!dir) return dir.error();
  bool missing = false;
  auto files = list_transcript_files(*dir, missing);
  if (!files) return files.error();
  std::vector<VscodeTranscript> out;
  for (const TranscriptFile& file : *files) {
    struct timespec mtime {};
    if (!read_mtime(file.path, mtime)) continue;
    VscodeTranscript v;
    v.path = file.path;
    // Unlike ThreadInfo, this time keeps nanoseconds; the cast converts them to the clock's own
    // resolution.
    v.mtime = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(mtime.tv_sec) +
            std::chrono::nanoseconds(mtime.tv_nsec)));
    bool editor = false;
    Status scanned = scan_records(file.path, [&](simdjson::dom::element rec) {
      auto entrypoint = dom_string_field(rec, "entrypoint");
      if (entrypoint && *entrypoint == "claude-vscode") editor = true;
      take_first(v.session_id, rec, "sessionId");
      take_first(v.cwd, rec, "cwd");
      take_first(v.permission_mode, rec, "permissionMode");
      auto type = dom_string_field(rec, "type");
      // Counts user and assistant records only, so summary records are not turns.
      if (type && (*type == "user" || *type == "assistant")) ++v.turn_count;
      if (type && *type == "user" && !v.first_user) {
        // A user record with no text (an image only) leaves first_user empty for a later record.
        if (auto text = record_text(rec))
          v.first_user = preview_line(*text, 160);
      }
    });
    if (!scanned || !editor) continue;
    out.push_back(std::move(v));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const VscodeTranscript& a, const VscodeTranscript& b) {
                     return a.mtime > b.mtime;
                   });
  return out;
}

// Any failure, including an unset HOME, gives an empty set rather than an error.
TranscriptSnapshot snapshot_transcripts() {
  TranscriptSnapshot snapshot;
  auto dir = projects_dir();
  if (!dir) return snapshot;
  bool missing = false;
  auto files = list_transcript_files(*dir, missing);
  if (!files) return snapshot;
  for (const TranscriptFile& f : *files) snapshot.insert(f.uuid);
  return snapshot;
}

std::optional<std::string> find_new_transcript(
    const TranscriptSnapshot& snapshot) {
  auto dir = projects_dir();
  if (!dir) return std::nullopt;
  bool missing = false;
  auto files = list_transcript_files(*dir, missing);
  // Unlike the listings, a missing directory ends the search with nothing found.
  if (!files || missing) return std::nullopt;
  std::optional<std::string> best;
  struct timespec best_mtime {};
  for (const TranscriptFile& f : *files) {
    if (snapshot.count(f.uuid) > 0) continue;
    struct timespec mtime {};
    if (!read_mtime(f.path, mtime)) continue;
    // This check comes after the stat, so it is skipped for files that are already gone.
    if (is_subagent_transcript(f.path, f.uuid)) continue;
    // Seconds are compared first and nanoseconds break ties. For example, 1000.000000005 beats
    // 1000.000000000. On an exact tie, the file seen first in directory order stays.
    if (!best || mtime.tv_sec > best_mtime.tv_sec ||
        (mtime.tv_sec == best_mtime.tv_sec &&
         mtime.tv_nsec > best_mtime.tv_nsec)) {
      best = f.uuid;
      best_mtime = mtime;
    }
  }
  return best;
}

std::optional<std::string> find_new_transcript(
    const std::vector<std::string>& snapshot) {
  return find_new_transcript(
      TranscriptSnapshot(snapshot.begin(), snapshot.end()));
}

}  // namespace vorda
