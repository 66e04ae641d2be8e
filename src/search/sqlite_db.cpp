/*
 * Wraps the SQLite C calls behind Result and Status, with one point, sqlite_error, where result
 * codes become error kinds: busy or locked gives busy, and FTS5's rejections of a query give
 * bad_input. Statement keeps the connection it was prepared on, so a failed step reports that
 * connection's own message.
 */
#include "search/sqlite_db.h"

#include <fmt/format.h>

namespace vorda {

bool is_corruption(int code) {
  // Extended result codes keep the primary code in their low 8 bits, so variants such as
  // SQLITE_CORRUPT_VTAB count as corruption too.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

Error sqlite_error(sqlite3* db, int code, std::string_view context) {
  // Without a connection only the generic text for the code is available.
  const char* detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  std::string message = detail != nullptr ? detail : sqlite3_errstr(code);
  ErrorKind kind = ErrorKind::internal;
  const int primary = code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) kind = ErrorKind::busy;
  // FTS5 reports a query it cannot read as a plain SQLITE_ERROR whose text
  // starts with "fts5:" (a syntax error, an unknown column, a lone NOT...).
  if (primary == SQLITE_ERROR && message.starts_with("fts5:")) kind = ErrorKind::bad_input;
  // FTS5 reports another kind of unreadable query with this text; it is bad input as well.
  if (primary == SQLITE_ERROR && message.starts_with("unknown special query")) {
    kind = ErrorKind::bad_input;
  }
  Error inner(kind, message);
  // The outer error carries the context, the inner one SQLite's text, both of the same kind.
  return Error::wrap(kind, std::string(context), inner);
}

Status sqlite_exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (code == SQLITE_OK) return {};
  // The message from sqlite3_exec is freed unread; sqlite_error takes the text from the connection
  // instead.
  sqlite3_free(message);
  return sqlite_error(db, code, fmt::format("sqlite: {}", sql));
}

Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  // Only the first statement in `sql` is compiled; the tail pointer is not asked for, so any text
  // after it is ignored.
  const int code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_finalize(raw);
    Error e = sqlite_error(db, code, "prepare statement");
    return e;
  }
  Statement s;
  s.stmt_.reset(raw);
  s.db_ = db;
  return s;
}

void Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

void Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
}

void Statement::bind_null(int index) { sqlite3_bind_null(stmt_.get(), index); }

Result<bool> Statement::step() {
  last_code_ = sqlite3_step(stmt_.get());
  if (last_code_ == SQLITE_ROW) return true;
  if (last_code_ == SQLITE_DONE) return false;
  Error e = sqlite_error(db_, last_code_, "run statement");
  return e;
}

Status Statement::run() {
  auto stepped = step();
  // Reset even on failure, so the statement can be run again with new bindings.
  reset();
  if (!stepped) return stepped.error();
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::int64_t Statement::column_int(int index) const {
  return sqlite3_column_int64(stmt_.get(), index);
}

std::string_view Statement::column_text(int index) const {
  const auto* text = sqlite3_column_text(stmt_.get(), index);
  if (text == nullptr) return {};
  // The view points into SQLite's buffer and is valid only until the next step, reset or finalize;
  // a NULL column gives an empty view.
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), index))};
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_.get(), index) == SQLITE_NULL;
}

}  // namespace vorda
