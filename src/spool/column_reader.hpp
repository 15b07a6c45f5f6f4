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

class ColumnReader {
 public:
  /// Reads `row` from column 0 on. `now` stands in for stored times that lie
  /// outside the range of times.
  explicit ColumnReader(const sqlite::Statement& row, WallTime now = {}) : row_(row), now_(now) {}

  /// The next column, as the type named (see sqlite::Statement); a failed
  /// read gives an empty value and is remembered.
  std::string text() { return take(row_.text(next_++), std::string()); }
  std::optional<std::string> opt_text() { return take(row_.optional_text(next_++), {}); }
  int64_t int64() { return take(row_.int64(next_++), int64_t{0}); }
  std::optional<int64_t> opt_int64() { return take(row_.optional_int64(next_++), {}); }
  /// An integer column read as a flag: true when not 0.
  bool flag() { return int64() != 0; }
  /// An integer column of Unix seconds as a time.
  WallTime time() { return time::from_unix_seconds(int64()).value_or(now_); }

  /// Column `c` (0-based) as the type named, for readers that take the
  /// columns out of order; the position of the reads above does not move.
  std::string text(int c) { return take(row_.text(c), std::string()); }
  std::optional<std::string> opt_text(int c) { return take(row_.optional_text(c), {}); }
  int64_t int64(int c) { return take(row_.int64(c), int64_t{0}); }
  std::optional<int64_t> opt_int64(int c) { return take(row_.optional_int64(c), {}); }

  /// True while every read so far succeeded.
  bool ok() const { return !error_; }

  /// The record when every column could be read, else the first failure.
  template <typename T>
  Result<T> finish(T record) {
    if (error_) return error_->to_error();
    return record;
  }

 private:
  template <typename T>
  T take(sqlite::SqlResult<T> r, T fallback) {
    if (r.ok()) return std::move(r).value();
    if (!error_) error_ = std::move(r).error();
    return fallback;
  }

  const sqlite::Statement& row_;
  WallTime now_;
  int next_ = 0;
  std::optional<sqlite::SqlError> error_;
};

}  // namespace fw::spool
