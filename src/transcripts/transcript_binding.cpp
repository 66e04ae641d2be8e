#include "transcripts/transcript_binding.h"

#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "text_util.h"
#include "transcripts/line_reader.h"
#include "transcripts/record_text.h"
#include "transcripts/subagent_files.h"
#include "transcripts/transcript_reader.h"

namespace vorda {

namespace {

// A seed is typed as the first prompt, so it sits near the top of the file.
constexpr int kUserRecordsChecked = 8;
constexpr int kLinesChecked = 200;
constexpr std::string_view kSeedPrefix = "Topic of this thread: ";

using Clock = std::chrono::steady_clock;

// A claim keeps a transcript from a second binder whose snapshot was taken
// before the file appeared. Such a binder is either waiting now (it began
// before the claim) or began within kClaimKept after it (its snapshot
// was taken, then the assistant started); a claim needed by neither is
// dropped, so the table holds only the transcripts of recent bindings.
std::mutex claims_mutex;
std::map<std::string, Clock::time_point> claimed;  // guarded by claims_mutex
std::multiset<Clock::time_point> binders;          // when each waiting binder began

void drop_unneeded_claims_locked(Clock::time_point now) {
  const std::optional<Clock::time_point> first_binder =
      binders.empty() ? std::nullopt : std::optional(*binders.begin());
  std::erase_if(claimed, [&](const auto& entry) {
    const Clock::time_point made = entry.second;
    const bool waited_for = first_binder && *first_binder <= made;
    return !waited_for && now - made > kClaimKept;
  });
}

bool claim(const std::string& uuid) {
  std::lock_guard lock(claims_mutex);
  const Clock::time_point now = Clock::now();
  drop_unneeded_claims_locked(now);
  return claimed.emplace(uuid, now).second;
}

bool is_claimed(const std::string& uuid) {
  std::lock_guard lock(claims_mutex);
  return claimed.contains(uuid);
}

// A binder waiting for its transcript, from construction to destruction.
class Binder {
 public:
  Binder() {
    std::lock_guard lock(claims_mutex);
    began_ = binders.insert(Clock::now());
  }
  Binder(const Binder&) = delete;
  Binder& operator=(const Binder&) = delete;
  ~Binder() {
    std::lock_guard lock(claims_mutex);
    binders.erase(began_);
    drop_unneeded_claims_locked(Clock::now());
  }

 private:
  std::multiset<Clock::time_point>::iterator began_;
};

struct Candidate {
  std::string uuid;
  std::string path;
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
};

// New, unclaimed transcripts, newest first. A sub-agent's file appears
// beside the thread's own as soon as the assistant starts one, and is
// never the thread's transcript.
std::vector<Candidate> new_candidates(const TranscriptSnapshot& snapshot) {
  std::vector<Candidate> found;
  for (const std::string& uuid : snapshot_transcripts()) {
    if (snapshot.contains(uuid) || is_claimed(uuid)) continue;
    auto stat = stat_transcript(uuid);
    if (!stat) continue;
    if (is_subagent_transcript(stat->path, uuid)) continue;
    found.push_back({uuid, stat->path, stat->mtime_secs, stat->mtime_nanos});
  }
  std::stable_sort(
      found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.secs, a.nanos) > std::tie(b.secs, b.nanos);
      });
  return found;
}

// The texts of the first user records of a transcript. A line that is not
// JSON (or not UTF-8) is passed over, not the end of the search.
std::vector<std::string> first_user_texts(const std::string& path) {
  std::vector<std::string> texts;
  auto reader = LineReader::open(path);
  if (!reader) return texts;
  simdjson::dom::parser parser;
  std::string_view line;
  for (int lines = 0; lines < kLinesChecked &&
                      static_cast<int>(texts.size()) < kUserRecordsChecked;
       ++lines) {
    auto more = (*reader)->next(line);
    if (!more || !*more) break;
    simdjson::dom::element record;
    // The reader leaves the padding simdjson needs after every line.
    if (parser.parse(line.data(), line.size(), false).get(record)) continue;
    auto type = dom_string_field(record, "type");
    if (!type || *type != "user") continue;
    if (auto text = record_text(record)) texts.emplace_back(trim(*text));
  }
  return texts;
}

bool carries_any_seed(const std::string& path) {
  for (const std::string& text : first_user_texts(path)) {
    if (text.starts_with(kSeedPrefix)) return true;
  }
  return false;
}

}  // namespace

bool transcript_has_user_text(const std::string& path,
                              const std::string& text) {
  std::string_view wanted = trim(text);
  for (const std::string& seen : first_user_texts(path)) {
    if (seen == wanted) return true;
  }
  return false;
}

std::optional<std::string> await_new_transcript(TranscriptSnapshot snapshot) {
  Binder waiting;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    std::this_thread::sleep_for(BIND_INTERVAL);
    {
      std::lock_guard lock(claims_mutex);
      for (const auto& entry : claimed) snapshot.insert(entry.first);
    }
    if (auto uuid = find_new_transcript(snapshot)) {
      if (claim(*uuid)) return uuid;
    }
  }
  return std::nullopt;
}

std::optional<std::string> await_thread_transcript(
    const TranscriptSnapshot& snapshot, const std::string& seed) {
  Binder waiting;
  for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
    std::this_thread::sleep_for(BIND_INTERVAL);
    for (const Candidate& c : new_candidates(snapshot)) {
      if (transcript_has_user_text(c.path, seed) && claim(c.uuid))
        return c.uuid;
    }
  }
  for (const Candidate& c : new_candidates(snapshot)) {
    if (!carries_any_seed(c.path) && claim(c.uuid)) return c.uuid;
  }
  return std::nullopt;
}

std::size_t transcript_claim_count() {
  std::lock_guard lock(claims_mutex);
  return claimed.size();
}

void drop_unneeded_claims(std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(claims_mutex);
  drop_unneeded_claims_locked(now);
}

}  // namespace vorda
