#pragma once
// The tracker's live record (TrackerState), kept behind the tracker's status
// lock: the StatusSnapshot the pages poll, a plain value written as a JSON
// object whose keys keep a fixed order, beside what a running session owns.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/input_listener.hpp"
#include "server/sync_context.hpp"
#include "spool/local_db.hpp"
#include "spool/queue.hpp"
#include "tracking/app_usage.hpp"
#include "tracking/segments.hpp"
#include "tracking/session_token.hpp"
#include "util/clock.hpp"

namespace fw::tracking {

/// The outcome of the latest upload pass, as the pages show it.
enum class SyncState : uint8_t {
  Idle = 0,               ///< no pass has finished since start-up
  Synced = 1,             ///< the last pass left nothing pending
  Pending = 2,            ///< the last pass left rows to send
  Offline = 3,            ///< the last failure came with no internet connection
  Retrying = 4,           ///< the last pass failed and will be retried
  ServerUnavailable = 5,  ///< the server answered with a 5xx status
  AuthIssue = 6,          ///< the server refused the bearer token
};

/// "idle", "synced", "pending", "offline", "retrying", "serverUnavailable",
/// "authIssue".
std::string_view sync_state_text(SyncState state);

/// "healthy", "recovered", and "unavailable" for every other value.
std::string_view local_db_state_text(spool::LocalDbState state);

/// The process's input counters, once a capture loop has asked for the
/// listener (at most once per process).
struct InputCounting {
  std::shared_ptr<platform::ActivityCounters> counters;
  /// True when the listener started and counts into `counters`. A listener
  /// that failed to start leaves this false for the rest of the process:
  /// counting is then off, and activity is judged from idle time, rather than
  /// every sample reading as inactive.
  bool listening = false;
};

/// The status as the pages see it: nineteen fields, in the order of the
/// reply's keys. Its texts are valid UTF-8: the application and window as
/// the foreground facility gave them (platform/foreground.hpp), the reasons
/// and errors the agent's own phrases around SQLite's texts (which
/// sqlite::SqlError makes UTF-8).
struct StatusSnapshot {
  bool running = false;
  std::optional<WallTime> started_at;
  std::optional<std::string> current_app;
  std::optional<std::string> current_window;
  uint64_t idle_seconds = 0;
  bool is_idle = false;
  uint32_t pending_count = 0;
  std::optional<WallTime> last_sync_at;
  uint32_t last_sync_uploaded = 0;
  uint32_t last_sync_failed = 0;
  uint32_t blocked_count = 0;
  std::optional<std::string> blocked_reason;
  std::optional<std::string> last_error;
  SyncState sync_state = SyncState::Idle;
  spool::SpoolCounts spool;
  uint32_t recovered_segments = 0;
  uint64_t recovered_seconds = 0;
  spool::LocalDbState local_db_state = spool::LocalDbState::Healthy;
  uint32_t local_db_salvaged = 0;

  bool operator==(const StatusSnapshot&) const = default;
};

/// What a running session owns: its three loops, the signal that ends them,
/// its upload context and current token for the stop's last pass,
/// and the app-usage policy cell that its sync loop writes and its capture
/// loop reads. The start makes them; the stop takes them out.
struct SessionParts {
  /// The session's shutdown signal, triggered by the stop. A loop tells
  /// whether its own session still runs by reading the signal it was given,
  /// under the status lock.
  std::shared_ptr<ShutdownSignal> shutdown = std::make_shared<ShutdownSignal>();
  std::optional<std::thread> capture_task;
  std::optional<std::thread> sync_task;
  std::optional<std::thread> screenshot_task;
  std::optional<server::SyncContext> sync_context;
  /// The session's current bearer token (what sync_context's token started
  /// as, until a new one is handed over); its loops and last pass read it.
  std::shared_ptr<SessionToken> token;
  std::shared_ptr<AppUsagePolicyCell> app_usage;
  /// The session's idle threshold: the stop does not book a gap longer than
  /// this since the last sample (see lies_across_gap).
  uint64_t idle_threshold_seconds = 300;
};

/// The most closed segments kept in memory while the spool refuses writes;
/// one more is lost (and logged).
inline constexpr size_t MAX_UNSAVED_RECORDS = 1000;

/// A closed segment, or its app-usage span, that the spool refused when it
/// was written (a full disk, a folder where no file can be made): kept in
/// memory, with what it is booked to, until the spool takes writes again.
struct UnsavedRecord {
  std::string workspace_id;
  SessionAssignment assignment;
  ClosedSegment segment;
  /// The segment's row is in the spool already; only its span waits.
  bool segment_saved = false;
  /// The span still to write, if any.
  std::optional<AppUsageObservation> span;
};

/// The live record of tracking, behind the tracker's status lock.
struct TrackerState {
  /// What the pages poll: cmd_status gives a copy of it.
  StatusSnapshot status;

  /// The running session's workspace (absent between sessions) and what its
  /// segments are booked to.
  std::optional<std::string> workspace_id;
  SessionAssignment assignment;
  std::optional<OpenSegment> open_segment;
  /// Set by a stop that could not write its last segment and so left the
  /// checkpoint in place; the next start in this process recovers it first.
  bool checkpoint_left = false;
  /// The process's input counters, once a capture loop asked for them.
  std::optional<InputCounting> counters;
  /// What the spool refused, oldest first (see UnsavedRecord); it outlives
  /// the session that closed it.
  std::deque<UnsavedRecord> unsaved;
  /// The spool's own state, as start-up or its latest reopening found it.
  /// The status shows it, except while something waits in memory only: then
  /// it shows Unavailable, as for the in-memory spool, since both are lost
  /// with the process (publish_spool_state).
  spool::LocalDbState spool_state = spool::LocalDbState::Healthy;
  /// How many reopenings of the spool the status has been told of.
  uint64_t spool_reopenings_published = 0;
  /// The parts of the running session; absent between sessions.
  std::optional<SessionParts> session;
};

/// The reply of cmd_status: the nineteen keys in their order, times in UTC
/// with "Z" and a fraction only when it is not zero, "spool" as an object of
/// "segments", "blocked", "screenshots", "app_usage". The texts are written
/// as they are: the snapshot's are UTF-8, so the object always serialises.
nlohmann::ordered_json status_json(const StatusSnapshot& snapshot);

/// Publishes the spool's state in the status: its own (spool_state), or
/// Unavailable while records wait in memory only.
void publish_spool_state(TrackerState& state);

/// Publishes in `status` how many of the workspace's segments wait to be
/// sent, counted in `spool`; a count that fails leaves the one published.
void publish_pending_count(StatusSnapshot& status, spool::LocalDb& spool,
                           std::string_view workspace_id);

}  // namespace fw::tracking
