#include "search/search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "search/search_db.h"
#include "search/search_indexer.h"
#include "state.h"
#include "transcripts/thread_owners.h"
#include "transcripts/transcript_reader.h"
#include "watchdog/watchdog.h"

namespace vorda {

namespace {

// The sessions a hit can be opened in: those bound to its transcript in
// the state file, else the one the watchdog saw writing it.
std::vector<std::pair<std::string, std::string>> bound_sessions(
    const std::vector<SearchHit>& hits) {
  std::vector<std::pair<std::string, std::string>> bound;
  if (hits.empty()) return bound;
  auto state = load_state();
  if (!state) return bound;
  auto owners = thread_owners();
  for (const SearchHit& hit : hits) {
    const bool known = std::any_of(bound.begin(), bound.end(),
                                   [&](const auto& b) { return b.first == hit.uuid; });
    if (known) continue;
    const Session* found = nullptr;
    for (const Session& s : state->sessions) {
      if (s.transcript_uuid && *s.transcript_uuid == hit.uuid) found = &s;
    }
    if (found == nullptr && owners) {
      if (auto it = owners->find(hit.uuid); it != owners->end()) {
        for (const Session& s : state->sessions) {
          if (s.tmux_name == it->second) found = &s;
        }
      }
    }
    if (found != nullptr) bound.emplace_back(hit.uuid, found->tmux_name);
  }
  return bound;
}

void log_search_error(const Error& error) {
  std::string line = fmt::format("[search] {}", error.message);
  for (const std::string& cause : error.causes) line += fmt::format(": {}", cause);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// FTS5's verdict on a query, from an empty table in memory.
Status check_fts_query(const std::string& fts_query) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  SqliteDb db(raw);
  if (code != SQLITE_OK) return sqlite_error(db.get(), code, "open memory database");
  if (Status s = sqlite_exec(db.get(), "CREATE VIRTUAL TABLE texts USING fts5(body)"); !s) return s;
  auto stmt = Statement::prepare(db.get(), "SELECT rowid FROM texts WHERE texts MATCH ?1");
  if (!stmt) return stmt.error();
  stmt->bind(1, fts_query);
  auto row = stmt->step();
  if (!row) {
    const Error& e = row.error();
    if (e.kind == ErrorKind::bad_input && !e.causes.empty()) {
      return Error(ErrorKind::bad_input, e.causes.front());
    }
    return e;
  }
  return {};
}

// Indexing yields the processor to anything else the machine runs.
void lower_this_thread_priority() {
  sched_param param{};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) != 0) {
    // Linux applies a nice value to the calling thread alone.
    (void)setpriority(PRIO_PROCESS, 0, 19);
  }
}

}  // namespace

nlohmann::json SearchResult::to_json(std::string_view query) const {
  return search_answer_json(query, hits, bound);
}

Result<SearchResult> run_search(std::string_view words, int limit) {
  SearchResult result;
  auto fts = fts_query_of(words);
  if (!fts) return fts.error();
  result.fts_query = std::move(*fts);
  auto path = search_db_path();
  if (!path) return path.error();
  auto db = open_search_db_for_query(*path);
  if (!db) return db.error();
  if (!*db) {
    // No index yet: the query is still checked, so that bad syntax is
    // answered the same before the first pass as after it.
    if (Status s = check_fts_query(result.fts_query); !s) return s.error();
    return result;
  }
  auto hits = query_search_index(db->get(), result.fts_query,
                                 std::clamp(limit, 1, kMaxSearchLimit));
  if (!hits) return hits.error();
  result.hits = std::move(*hits);
  result.bound = bound_sessions(result.hits);
  return result;
}

Result<SearchResult> update_and_search(std::string_view words, int limit) {
  // A query that cannot be read fails before any indexing.
  if (auto fts = fts_query_of(words); !fts) return fts.error();
  auto path = search_db_path();
  if (!path) return path.error();
  auto projects = projects_dir();
  if (!projects) return projects.error();
  SearchIndexer indexer(*path, *projects);
  if (auto pass = indexer.update(); !pass) return pass.error();
  return run_search(words, limit);
}

void search_index_loop(const std::atomic<bool>& shutdown) {
  lower_this_thread_priority();
  const int pauses = watchdog_interval_secs();
  auto path = search_db_path();
  auto projects = projects_dir();
  if (!path || !projects) {
    log_search_error(!path ? path.error() : projects.error());
    return;
  }
  SearchIndexer indexer(*path, *projects);
  const auto stop = [&shutdown] { return shutdown.load(); };
  for (;;) {
    if (shutdown.load()) return;
    if (auto pass = indexer.update(stop); !pass) log_search_error(pass.error());
    for (int i = 0; i < pauses; ++i) {
      if (shutdown.load()) return;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
}

}  // namespace vorda
