// Owning handles on an SQLite connection and its prepared statements, with
// errors as values. Every value goes in through a bound parameter: no SQL
// text is ever built from what a user or a transcript gave.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "error.h"

namespace vorda {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteDb = std::unique_ptr<sqlite3, SqliteCloser>;

// The error SQLite reports for result code `code` on `db`; kinds: a busy
// database is `busy`, an FTS5 query it could not parse `bad_input`.
Error sqlite_error(sqlite3* db, int code, std::string_view context);

// A damaged or foreign file where the database should be.
bool is_corruption(int code);

// Runs statements that take no parameters and return no rows.
Status sqlite_exec(sqlite3* db, const char* sql);

class Statement {
 public:
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement() = default;
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  // Parameters are numbered from 1, as in SQLite.
  void bind(int index, std::string_view text);
  void bind(int index, std::int64_t value);
  void bind_null(int index);

  // true: a row is ready; false: done. The statement is reset (and its
  // bindings cleared) by reset().
  Result<bool> step();
  // Steps a statement that returns no rows, then resets it.
  Status run();
  void reset();

  std::int64_t column_int(int index) const;
  std::string_view column_text(int index) const;
  bool column_is_null(int index) const;
  int last_code() const { return last_code_; }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
  sqlite3* db_ = nullptr;
  int last_code_ = SQLITE_OK;
};

}  // namespace vorda
