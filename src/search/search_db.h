// The search index's database file, ~/.vorda-rc/search.db: where it is,
// its tables, and what happens to a file that is not a readable index.
// The index is a cache of the transcripts: a missing file is created empty
// and filled again; a damaged one is moved aside and replaced.
#pragma once

#include <string>

#include "error.h"
#include "search/sqlite_db.h"

namespace vorda {

// <state dir>/search.db.
Result<std::string> search_db_path();

// Opens (creating when absent) the index at `path` for reading and
// writing, with its tables. `check` also runs SQLite's quick check over the
// whole file, for the one opening at the start of a long-lived indexer.
// A file that is no database, or fails the check, is renamed to
// "<path>.corrupt-<UTC time>" (one line on standard error says so) and a
// new one is made in its place.
Result<SqliteDb> open_search_db(const std::string& path, bool check = false);

// Opens an existing index for queries only; nullptr when there is none
// yet. A damaged file is an error of kind `busy`: the indexer replaces it
// on its next pass.
Result<SqliteDb> open_search_db_for_query(const std::string& path);

// Renames a damaged index (and its WAL and shared-memory files) out of the
// way, logging one line; the returned path is where it went.
Result<std::string> move_corrupt_index(const std::string& path, const std::string& why);

}  // namespace vorda
