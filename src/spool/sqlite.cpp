#include "spool/sqlite.hpp"

#include <fmt/format.h>

#include <utility>

#include "util/text.hpp"

namespace fw::sqlite {

namespace {

SqlError error_of(sqlite3* handle, int rc) {
  // The connection's code and message describe its latest failure; they
  // belong to this one only when their primary code agrees with rc (some
  // calls, such as a bind on a busy statement, fail without recording it).
  if (handle && (sqlite3_errcode(handle) & 0xff) == (rc & 0xff))
    return SqlError::library(sqlite3_extended_errcode(handle), sqlite3_errmsg(handle));
  return SqlError::library(rc, sqlite3_errstr(rc));
}

}  // namespace

SqlError SqlError::library(int extended_code, std::string message) {
  SqlError e;
  e.library_ = true;
  e.code_ = extended_code;
  e.message_ = text::from_utf8_lossy(message);
  return e;
}

SqlError SqlError::usage(std::string message) {
  SqlError e;
  e.message_ = text::from_utf8_lossy(message);
  return e;
}

// ---- Connection ------------------------------------------------------------

SqlResult<Connection> Connection::open(const std::string& filename, int flags) {
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(filename.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError err = error_of(handle, rc);
    sqlite3_close_v2(handle);
    return err;
  }
  sqlite3_extended_result_codes(handle, 1);
  Connection conn(handle);
  // Enforced on every connection so that the schema's references hold.
  FW_TRY_STATUS(conn.exec("PRAGMA foreign_keys=ON"));
  return conn;
}

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(handle_); }

SqlStatus Connection::exec(const char* sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(handle_, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  std::string text = msg ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  return SqlError::library(sqlite3_extended_errcode(handle_), std::move(text));
}

SqlResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error_of(handle_, rc);
  }
  Statement st(handle_, stmt);
  const size_t used = tail ? static_cast<size_t>(tail - sql.data()) : sql.size();
  if (!text::is_blank(sql.substr(used)))
    return SqlError::usage("more than one statement in a single prepare");
  if (!stmt) return SqlError::usage("no statement to prepare");
  return st;
}

SqlStatus Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(handle_, milliseconds);
  if (rc != SQLITE_OK) return error_of(handle_, rc);
  return {};
}

bool Connection::is_read_only() const { return sqlite3_db_readonly(handle_, "main") == 1; }

int64_t Connection::changes() const { return sqlite3_changes64(handle_); }

// ---- Statement -------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : handle_(other.handle_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    handle_ = other.handle_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

SqlStatus Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return error_of(handle_, rc);
  return {};
}

SqlStatus Statement::bind(int index, std::string_view text) {
  return check_bind(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

SqlStatus Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, std::nullopt);
}

SqlStatus Statement::bind(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

SqlStatus Statement::bind(int index, std::optional<int64_t> value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

SqlStatus Statement::bind(int index, std::nullopt_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

SqlResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error_of(handle_, rc);
}

SqlStatus Statement::run() {
  FW_TRY(const bool row, step());
  if (row) return SqlError::usage("the statement returned rows where none were expected");
  return {};
}

void Statement::reset() {
  // sqlite3_reset only repeats the error of the last step, which the step
  // already reported; the statement is reset either way.
  sqlite3_reset(stmt_);
}

namespace {

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

}  // namespace

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int column) const {
  const char* name =
      column >= 0 && column < column_count() ? sqlite3_column_name(stmt_, column) : nullptr;
  return name ? name : "?";
}

SqlError Statement::column_error(int column, const char* wanted) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return SqlError::usage(fmt::format("column {} ({}): {} where {} is required", column,
                                     name ? name : "?",
                                     type_name(sqlite3_column_type(stmt_, column)), wanted));
}

SqlResult<std::optional<std::string>> Statement::optional_text(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_))
    return SqlError::usage(fmt::format("no column {} in the result", column));
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return column_error(column, "TEXT");
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (!bytes) return SqlError::library(SQLITE_NOMEM, "out of memory reading a text column");
  std::string value(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  // Every text the agent handles is UTF-8; ill-formed bytes in a stored
  // value are a damaged value, not a text.
  if (!text::is_valid_utf8(value))
    return SqlError::usage(
        fmt::format("column {} ({}): text is not valid UTF-8", column, column_name(column)));
  return std::optional<std::string>(std::move(value));
}

SqlResult<std::string> Statement::text(int column) const {
  FW_TRY(auto value, optional_text(column));
  if (!value) return column_error(column, "TEXT");
  return std::move(*value);
}

SqlResult<std::optional<int64_t>> Statement::optional_int64(int column) const {
  if (column < 0 || column >= sqlite3_column_count(stmt_))
    return SqlError::usage(fmt::format("no column {} in the result", column));
  const int type = sqlite3_column_type(stmt_, column);
  if (type == SQLITE_NULL) return std::optional<int64_t>();
  if (type != SQLITE_INTEGER) return column_error(column, "INTEGER");
  return std::optional<int64_t>(sqlite3_column_int64(stmt_, column));
}

SqlResult<int64_t> Statement::int64(int column) const {
  FW_TRY(auto value, optional_int64(column));
  if (!value) return column_error(column, "INTEGER");
  return *value;
}

}  // namespace fw::sqlite
