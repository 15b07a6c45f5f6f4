#pragma once
// The background sync: empties the spool while no tracking session runs
// (what was queued before the agent started, and what a session left behind).
// It wakes first 20 s after it starts and then every 60 s, does nothing while
// a session runs (the session's sync loop owns the uploads then), and
// otherwise uploads segments, screenshots and app usage and shows the outcome
// in the tracker's status. After a failed cycle it waits longer, 120, 240,
// 480 and then 900 s; after an offline failure it asks on every wake whether
// the internet is back, and tries anyway 900 s after the failure.
//
// Each wake while no session runs also writes what the spool refused earlier
// and waits in memory (tracking/unsaved.hpp), before anything is counted.
//
// The settings and the token are read afresh at every wake that gets that
// far, through the sources it is given (the core layer hands it the settings
// file and the credential store), so changes reach it within a minute.
//
// A cycle is the upload pass of tracking/upload_pass with the background's
// options; it sends nothing more once a session has started. Locks: the
// upload lock for the cycle's pass; the status lock and the spool lock one
// at a time, never both, and never across a request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tracking/tracker.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

/// The wait before the first wake.
inline constexpr std::chrono::seconds BACKGROUND_FIRST_WAIT{20};
/// The wait between wakes without a failure (and while offline).
inline constexpr std::chrono::seconds BACKGROUND_PERIOD{60};
/// The longest wait after failures, and the longest offline wait.
inline constexpr std::chrono::seconds BACKGROUND_MAX_WAIT{900};

/// What the background sync reads of the settings.
struct BackgroundSyncSettings {
  std::string api_base_url;
  std::optional<std::string> workspace_id;
  std::optional<std::string> default_project_id;
};

/// Where the settings and the token come from; both are called afresh at
/// every wake that gets that far, from the background sync's thread.
struct BackgroundSyncSources {
  std::function<Result<BackgroundSyncSettings>()> settings;
  /// The stored token, or nullopt when none is stored.
  std::function<Result<std::optional<std::string>>()> token;
};

class BackgroundSync {
 public:
  /// The tracker must outlive the background sync.
  BackgroundSync(Tracker& tracker, BackgroundSyncSources sources);

  /// Waits BACKGROUND_FIRST_WAIT, then wakes and waits as wake() says, until
  /// the signal is triggered. Nothing escapes: a failing wake is logged and
  /// the next one comes a period later.
  void run(const ShutdownSignal& stop);

  /// One wake (one cycle when there is something to do); gives the wait
  /// before the next one.
  Nanos wake();

  /// For tests: consecutive failed cycles, and when the last one was shown
  /// offline.
  uint32_t TEST_failure_count() const { return failure_count_; }
  std::optional<MonoTime> TEST_offline_since() const { return offline_since_; }

 private:
  bool session_running();
  Result<spool::SpoolCounts> count(const std::string& workspace_id);
  /// The upload pass with the background's options: only the queues that
  /// `queued` says hold rows, the outcome shown at the end and only while no
  /// session runs; then the back-off.
  Nanos cycle(const server::SyncContext& context, const spool::SpoolCounts& queued);

  Tracker& tracker_;
  const BackgroundSyncSources sources_;
  uint32_t failure_count_ = 0;
  std::optional<MonoTime> offline_since_;
};

/// Runs the background sync on the calling thread until `stop` is triggered
/// (see BackgroundSync::run).
void background_sync_loop(Tracker& tracker, BackgroundSyncSources sources,
                          const ShutdownSignal& stop);

}  // namespace fw::tracking
