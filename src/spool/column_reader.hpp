#pragma once
// Reads the columns of one result row, in order or by position, keeping the
// first failure, so that a reader of a whole row states each column once and
// checks once.

#include <optional>
#include <string>
#include <utility>

#include "spool/sqlite.hpp"
#include "util/clock.hpp"
#include "util/time.hpp"

namespace fw::spool {

/// Why a row could not be read: the name of the first column that failed, as
/// the selection gives it, and that failure.
struct RowReadError {
  std::string column;
  Error error;
};

class ColumnReader {
 public:
  /// Reads `row` from column 0 on. `now` stands in for stored times that lie
  /// outside the range of times.
  explicit ColumnReader(const sqlite::Statement& row, WallTime now = {}) : row_(row), now_(now) {}

  /// The next column, as the type named (see sqlite::Statement); a failed
  /// read gives an empty value and is remembered.
  std::string text() { return text(next_++); }
  std::optional<std::string> opt_text() { return opt_text(next_++); }
  int64_t int64() { return int64(next_++); }
  std::optional<int64_t> opt_int64() { return opt_int64(next_++); }
  /// An integer column read as a flag: true when not 0.
  bool flag() { return int64() != 0; }
  /// An integer column of Unix seconds as a time.
  WallTime time() { return time::from_unix_seconds(int64()).value_or(now_); }

  /// Column `c` (0-based) as the type named, for readers that take the
  /// columns out of order; the position of the reads above does not move.
  std::string text(int c) { return take(c, row_.text(c), std::string()); }
  std::optional<std::string> opt_text(int c) { return take(c, row_.optional_text(c), {}); }
  int64_t int64(int c) { return take(c, row_.int64(c), int64_t{0}); }
  std::optional<int64_t> opt_int64(int c) { return take(c, row_.optional_int64(c), {}); }

  /// True while every read so far succeeded.
  bool ok() const { return !error_; }

  /// The record when every column could be read, else the first failure
  /// with the name of its column.
  template <typename T>
  Result<T, RowReadError> finish(T record) {
    if (error_) return RowReadError{row_.column_name(failed_column_), error_->to_error()};
    return record;
  }

 private:
  template <typename T>
  T take(int column, sqlite::SqlResult<T> r, T fallback) {
    if (r.ok()) return std::move(r).value();
    if (!error_) {
      error_ = std::move(r).error();
      failed_column_ = column;
    }
    return fallback;
  }

  const sqlite::Statement& row_;
  WallTime now_;
  int next_ = 0;
  std::optional<sqlite::SqlError> error_;
  int failed_column_ = -1;
};

}  // namespace fw::spool
