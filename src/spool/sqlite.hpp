#pragma once
// A small wrapper over the SQLite C interface: a connection and a prepared
// statement with RAII, positional binding, typed column reads and the
// library's error code and message. SQL is always literal text; values go in
// through the positional parameters (?1, ?2, ...), never into the SQL.
//
// A Connection is not safe to share between threads (the spool opens it with
// SQLITE_OPEN_NOMUTEX); its owner serialises every use.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace fw::sqlite {

/// Why an SQLite operation failed: either the library's own failure (its
/// extended result code and message) or a misuse that the wrapper caught
/// itself (a value of the wrong type, NULL where a value is required, a
/// missing row, rows where none were expected).
class SqlError {
 public:
  /// A failure reported by SQLite. Its message can quote what the database
  /// file holds (a damaged schema's names, say); like every message here it
  /// is made text, bytes that are not UTF-8 replaced by U+FFFD, since the
  /// status shows it (text::from_utf8_lossy's rule).
  static SqlError library(int extended_code, std::string message);
  /// A failure found by the wrapper, not by SQLite (its message can quote a
  /// column's name as the file declares it, so it is made text too).
  static SqlError usage(std::string message);

  /// True when SQLite itself reported the failure.
  bool is_library() const { return library_; }
  /// SQLite's extended result code; 0 for a usage error.
  int extended_code() const { return code_; }
  /// The primary result code (low byte of the extended code); 0 for a usage error.
  int primary_code() const { return code_ & 0xff; }
  /// Always valid UTF-8.
  const std::string& message() const { return message_; }
  /// The same failure as an fw::Error (the message is its cause).
  Error to_error() const { return Error::msg(message_); }

 private:
  bool library_ = false;
  int code_ = 0;
  std::string message_;
};

template <typename T>
using SqlResult = Result<T, SqlError>;
using SqlStatus = Result<void, SqlError>;

class Statement;

/// One open database connection; closed when destroyed.
class Connection {
 public:
  /// Opens a database with the given SQLITE_OPEN_* flags and switches foreign
  /// key enforcement on (the system library leaves it off by default).
  /// Extended result codes are reported from then on.
  static SqlResult<Connection> open(const std::string& filename, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// Runs a batch of statements; stops at, and returns, the first error.
  SqlStatus exec(const char* sql);
  /// Compiles one statement (text after it, other than white space, is refused).
  SqlResult<Statement> prepare(std::string_view sql);
  /// How long a statement waits for another connection's lock.
  SqlStatus set_busy_timeout(int milliseconds);
  /// True when SQLite opened the main database read-only (for example because
  /// the file cannot be written), whatever flags were asked for.
  bool is_read_only() const;
  /// Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;

  sqlite3* handle() const { return handle_; }

 private:
  explicit Connection(sqlite3* handle) : handle_(handle) {}
  sqlite3* handle_ = nullptr;
};

/// A compiled statement; finalised when destroyed. It must not outlive its
/// Connection.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  /// Bind parameter `index` (1-based, the N of ?N). Text is copied.
  SqlStatus bind(int index, std::string_view text);
  SqlStatus bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  SqlStatus bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  SqlStatus bind(int index, const std::optional<std::string>& text);
  SqlStatus bind(int index, int64_t value);
  SqlStatus bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  SqlStatus bind(int index, std::optional<int64_t> value);
  SqlStatus bind(int index, std::nullopt_t);
  /// Binds the values to ?1, ?2, ... in order.
  template <typename... Values>
  SqlStatus bind_all(const Values&... values) {
    int index = 0;
    SqlStatus status;
    ((status.ok() ? (status = bind(++index, values), 0) : 0), ...);
    return status;
  }

  /// Advances to the next row: true when a row is ready, false when done.
  SqlResult<bool> step();
  /// Runs a statement that returns no rows (a row is a usage error).
  SqlStatus run();
  /// Makes the statement ready to run again, also after a failed step
  /// (bindings are kept).
  void reset();

  /// Typed reads of the current row's column (0-based). A read fails when the
  /// stored value has another type: `text` wants TEXT in valid UTF-8,
  /// `int64` wants INTEGER; the plain forms refuse NULL, the optional forms
  /// give nullopt for it.
  SqlResult<std::string> text(int column) const;
  SqlResult<std::optional<std::string>> optional_text(int column) const;
  SqlResult<int64_t> int64(int column) const;
  SqlResult<std::optional<int64_t>> optional_int64(int column) const;

  /// The number of columns in the result, and the name of one (0-based) as
  /// the statement gives it ("?" for a column that does not exist).
  int column_count() const;
  std::string column_name(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* handle, sqlite3_stmt* stmt) : handle_(handle), stmt_(stmt) {}
  SqlStatus check_bind(int rc) const;
  SqlError column_error(int column, const char* wanted) const;

  sqlite3* handle_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

/// Runs one statement that returns no rows, with `values` bound to ?1, ?2,
/// ... in order; the first failure (compiling, binding or running) as an Error.
template <typename... Values>
Status run_sql(Connection& conn, std::string_view sql, const Values&... values) {
  auto stmt = conn.prepare(sql);
  if (!stmt.ok()) return stmt.error().to_error();
  if (auto bound = stmt->bind_all(values...); !bound.ok()) return bound.error().to_error();
  if (auto done = stmt->run(); !done.ok()) return done.error().to_error();
  return {};
}

/// Runs `body` (a callable returning SqlStatus) between "BEGIN DEFERRED" and
/// "COMMIT". When the body or the commit fails, the transaction is rolled
/// back, so none of its changes remain, and that failure is returned.
template <typename Body>
SqlStatus in_transaction(Connection& conn, Body&& body) {
  FW_TRY_STATUS(conn.exec("BEGIN DEFERRED"));
  SqlStatus done = body();
  if (done.ok()) done = conn.exec("COMMIT");
  if (!done.ok()) (void)conn.exec("ROLLBACK");
  return done;
}

}  // namespace fw::sqlite
