// Queries of the search index: the words a person types turned into an
// FTS5 query, the matching texts newest first, and their snippets as HTML
// in which only <mark> and </mark> are markup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error.h"
#include "search/sqlite_db.h"

namespace vorda {

inline constexpr int kDefaultSearchLimit = 20;
inline constexpr int kMaxSearchLimit = 200;

// FTS5's query language as typed: words (all must match), "phrases",
// prefixes (word*), OR, NOT, NEAR and parentheses; and "-word" (or
// -"phrase", -prefix*) for a text that must not match, written as FTS5's
// NOT after the rest. A word with characters FTS5 reads as syntax (a path,
// "std::string", "foo-bar") is taken as a phrase of its parts. Fails with
// `bad_input` on an unclosed quote, a query of nothing, or one of
// exclusions only.
Result<std::string> fts_query_of(std::string_view words);

struct SearchHit {
  std::string uuid;
  // The turn of the main conversation: for a sub-agent's text, the turn of
  // the call that started the agent; nullopt when that is not known.
  std::optional<std::int64_t> turn;
  std::string role;
  std::string snippet;  // HTML
  std::string at;       // the record's time as the transcript wrote it
  std::string agent;    // the sub-agent, for its texts
};

// The texts matching `fts_query`, newest first, at most `limit`. A query
// FTS5 cannot read fails with `bad_input` and FTS5's reason.
Result<std::vector<SearchHit>> query_search_index(sqlite3* db, const std::string& fts_query,
                                                  int limit);

// A snippet as FTS5 gives it, its matches between the bytes 0x01 and 0x02,
// as HTML: everything escaped, the matches in <mark>.
std::string snippet_html(std::string_view marked);

// The answer of GET /api/search and `search --json`: {"hits":[…],"query":…},
// each hit with "at", "role", "snippet", "turn", "uuid", and "tmux_name"
// (from `bound`: transcript uuid -> tmux name) or "agent" when they apply.
nlohmann::json search_answer_json(std::string_view query, const std::vector<SearchHit>& hits,
                                  const std::vector<std::pair<std::string, std::string>>& bound);

}  // namespace vorda
