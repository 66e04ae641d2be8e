#include "search/search_db.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "state.h"
#include "timestamp.h"

namespace vorda {

namespace fs = std::filesystem;

namespace {

// Raised whenever the tables change shape; an index of another version is
// dropped and built again.
constexpr int kSchemaVersion = 1;

// `texts` holds one row per searchable text of a record: the text, the
// turn of the main conversation it belongs to (null for a sub-agent's
// file, whose place is its agent's Task call), the role, the record's time
// and the sub-agent it comes from. Row ids grow with every insert, so the
// newest rows have the highest ids. `spans` remembers which row ids each
// file's passes took, so a rewritten file's rows can be deleted by range.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS files(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  uuid TEXT NOT NULL,
  agent TEXT NOT NULL DEFAULT '',
  device INTEGER NOT NULL DEFAULT 0,
  inode INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  indexed INTEGER NOT NULL DEFAULT 0,
  tail BLOB NOT NULL DEFAULT x'');
CREATE TABLE IF NOT EXISTS spans(
  file INTEGER NOT NULL,
  lo INTEGER NOT NULL,
  hi INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS spans_by_file ON spans(file);
CREATE TABLE IF NOT EXISTS agent_turns(
  uuid TEXT NOT NULL,
  agent TEXT NOT NULL,
  turn INTEGER NOT NULL,
  PRIMARY KEY(uuid, agent)) WITHOUT ROWID;
CREATE VIRTUAL TABLE IF NOT EXISTS texts USING fts5(
  body, file UNINDEXED, turn UNINDEXED, role UNINDEXED, at UNINDEXED,
  agent UNINDEXED, tokenize = 'unicode61 remove_diacritics 2');
)sql";

std::string compact_utc_now() {
  std::string text = Timestamp::now().to_rfc3339();
  std::string out;
  for (char c : text) {
    if (c == '.') break;
    if (c != '-' && c != ':') out += c;
  }
  if (!out.empty() && out.back() != 'Z') out += 'Z';
  return out;
}

Result<SqliteDb> open_raw(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteDb db(raw);
  if (code != SQLITE_OK) {
    Error e = sqlite_error(db.get(), code, fmt::format("open {}", path));
    return e;
  }
  sqlite3_extended_result_codes(db.get(), 1);
  // A query meeting a pass's commit waits for it instead of failing.
  sqlite3_busy_timeout(db.get(), 10000);
  return db;
}

// The result code of the first failing step of preparing the file as an
// index, or SQLITE_OK with the tables in place.
struct Prepared {
  int code = SQLITE_OK;
  Status status;
};

int code_of(sqlite3* db) { return sqlite3_extended_errcode(db); }

Prepared prepare_tables(sqlite3* db, bool check) {
  // WAL lets queries read while a pass writes; a cache needs no fsync.
  for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=OFF"}) {
    if (Status s = sqlite_exec(db, pragma); !s) return {code_of(db), s};
  }
  if (check) {
    auto stmt = Statement::prepare(db, "PRAGMA quick_check");
    if (!stmt) return {code_of(db), stmt.error()};
    auto row = stmt->step();
    if (!row) return {code_of(db), row.error()};
    if (*row && stmt->column_text(0) != "ok") {
      return {SQLITE_CORRUPT, Error(std::string(stmt->column_text(0)))};
    }
  }
  int version = 0;
  {
    auto stmt = Statement::prepare(db, "PRAGMA user_version");
    if (!stmt) return {code_of(db), stmt.error()};
    auto row = stmt->step();
    if (!row) return {code_of(db), row.error()};
    if (*row) version = static_cast<int>(stmt->column_int(0));
  }
  if (version != kSchemaVersion) {
    for (const char* drop : {"DROP TABLE IF EXISTS texts", "DROP TABLE IF EXISTS files",
                             "DROP TABLE IF EXISTS spans", "DROP TABLE IF EXISTS agent_turns"}) {
      if (Status s = sqlite_exec(db, drop); !s) return {code_of(db), s};
    }
  }
  if (Status s = sqlite_exec(db, kSchema); !s) return {code_of(db), s};
  if (version != kSchemaVersion) {
    const std::string set = fmt::format("PRAGMA user_version={}", kSchemaVersion);
    if (Status s = sqlite_exec(db, set.c_str()); !s) return {code_of(db), s};
  }
  // FTS5's own check of its structure record, cheap: a shadow table
  // damaged in place shows here rather than in the middle of a pass.
  auto probe = Statement::prepare(db, "SELECT count(*) FROM texts_data");
  if (!probe) return {code_of(db), probe.error()};
  if (auto row = probe->step(); !row) return {code_of(db), row.error()};
  return {};
}

}  // namespace

Result<std::string> search_db_path() {
  auto dir = state_dir();
  if (!dir) return dir.error();
  return (fs::path(*dir) / "search.db").string();
}

Result<std::string> move_corrupt_index(const std::string& path, const std::string& why) {
  const std::string aside = fmt::format("{}.corrupt-{}", path, compact_utc_now());
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return Error(fmt::format("move damaged index {} aside: {}", path, ec.message()));
  // The WAL and shared memory belong to the damaged file; a new database
  // must not replay them.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path extra = path + suffix;
    if (fs::exists(extra, ec)) fs::rename(extra, aside + suffix, ec);
  }
  fmt::print(stderr, "[search] index {} unreadable ({}); moved to {} and rebuilding\n",
             path, why, aside);
  std::fflush(stderr);
  return aside;
}

Result<SqliteDb> open_search_db(const std::string& path, bool check) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto db = open_raw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return db.error();
    Prepared prepared = prepare_tables(db->get(), check);
    if (prepared.status) return std::move(*db);
    if (!is_corruption(prepared.code) || attempt > 0) {
      return Error::wrap(fmt::format("open search index {}", path), prepared.status.error());
    }
    db->reset();
    auto moved = move_corrupt_index(path, prepared.status.error().causes.empty()
                                              ? prepared.status.error().message
                                              : prepared.status.error().causes.back());
    if (!moved) return moved.error();
  }
  return Error(fmt::format("open search index {}", path));
}

Result<SqliteDb> open_search_db_for_query(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return SqliteDb();
  auto db = open_raw(path, SQLITE_OPEN_READWRITE);
  if (!db) return db.error();
  auto probe = Statement::prepare(db->get(), "SELECT 1 FROM texts LIMIT 0");
  if (!probe) {
    const int code = code_of(db->get());
    if (is_corruption(code)) {
      return Error::wrap(ErrorKind::busy, "the search index is being rebuilt", probe.error());
    }
    // An index whose tables are not made yet holds nothing.
    return SqliteDb();
  }
  return std::move(*db);
}

}  // namespace vorda
