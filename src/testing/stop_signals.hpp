#pragma once
// The stop signals of a test program that runs until it is told to end:
// SIGINT and SIGTERM, blocked from the start so that every thread started
// later inherits the mask, and taken by wait().

#include <signal.h>

namespace fw::testing {

class StopSignals {
 public:
  /// Blocks both signals in the calling thread; make it before any thread.
  StopSignals();

  /// Waits for one of them and gives it.
  int wait() const;

 private:
  sigset_t set_;
};

}  // namespace fw::testing
