#pragma once
// The rows of the send queues that an upload pass could not read, as this
// process has met them: each is logged once, and a row of a queue that has
// no column to hold a row back is passed over by every later pass.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>

namespace fw::spool {

enum class SendQueue : uint8_t { Segments, Screenshots, AppUsage };

class SetAsideRows {
 public:
  /// Notes the row at `rowid` of the queue; true when it was not noted before.
  bool note(SendQueue queue, int64_t rowid) { return rows_[index(queue)].insert(rowid).second; }
  /// How many rows of the queue are noted.
  int64_t count(SendQueue queue) const { return static_cast<int64_t>(rows_[index(queue)].size()); }

 private:
  static size_t index(SendQueue queue) { return static_cast<size_t>(queue); }

  std::array<std::set<int64_t>, 3> rows_;
};

}  // namespace fw::spool
