#pragma once
// How an upload drain reaches the spool. The spool is shared (the capture
// loop writes segments into it while a drain runs), so a drain takes it only
// for a few statements at a time: it reads its batch, lets go of the spool
// for each request, and takes it again to settle that row by its id. A row
// that changed or went away meanwhile is settled as it now is: an update or a
// delete of a row that is gone changes nothing.

#include <functional>

#include "spool/local_db.hpp"
#include "util/result.hpp"

namespace fw::server {

class SpoolAccess {
 public:
  virtual ~SpoolAccess() = default;
  /// Runs `work` with the spool to itself and gives what it gave.
  virtual Status with(const std::function<Status(spool::LocalDb&)>& work) = 0;
  /// False once the drain should send nothing more (whoever runs it is
  /// ending); asked before each request.
  virtual bool keep_sending() const { return true; }
};

/// For tests and benches: a spool that nothing else uses while the drain
/// runs.
class TEST_OwnSpool final : public SpoolAccess {
 public:
  explicit TEST_OwnSpool(spool::LocalDb& spool) : spool_(spool) {}
  Status with(const std::function<Status(spool::LocalDb&)>& work) override { return work(spool_); }

 private:
  spool::LocalDb& spool_;
};

}  // namespace fw::server
