// Searching every transcript: the query the command line and the API run
// over the index, and the background thread that keeps the index current.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.h"
#include "search/search_query.h"

namespace vorda {

struct SearchResult {
  std::string fts_query;
  std::vector<SearchHit> hits;
  // Transcript uuid -> tmux name of the recorded sessions bound to the
  // transcripts of the hits.
  std::vector<std::pair<std::string, std::string>> bound;

  nlohmann::json to_json(std::string_view query) const;
};

// Runs `words` (search_query.h) over the index as it is, never reading a
// transcript: what a request may do. No index yet: no hits. `limit` is
// clamped to 1..kMaxSearchLimit.
Result<SearchResult> run_search(std::string_view words, int limit);

// Brings the index up to date with the transcripts first (the command
// line, which has no daemon to count on), then runs the search.
Result<SearchResult> update_and_search(std::string_view words, int limit);

// The daemon's indexing thread: a pass at start and then one per watchdog
// interval (VORDA_RC_WATCHDOG_INTERVAL_SECS, 15 s by default), at idle
// priority, until `shutdown` is set.
void search_index_loop(const std::atomic<bool>& shutdown);

}  // namespace vorda
