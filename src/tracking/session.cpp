#include "tracking/session.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include "spool/housekeeping.hpp"
#include "spool/queue.hpp"
#include "tracking/app_usage.hpp"
#include "tracking/capture_loop.hpp"
#include "tracking/sync_loop.hpp"
#include "tracking/unsaved.hpp"
#include "tracking/upload_pass.hpp"
#include "util/catching.hpp"
#include "util/log.hpp"
#include "util/overflow.hpp"

namespace fw::tracking {
namespace {

spdlog::logger& logger() { return log::tracker(); }

void join(std::optional<std::thread>& task) {
  if (task && task->joinable()) task->join();
  task.reset();
}

// The start under the status lock.
Result<bool> start_locked(Tracker& t, Tracker::LockedState& locked, SessionPlan plan) {
  TrackerState& state = locked.state;
  if (state.status.running) return false;

  // What the spool refused earlier goes first: among it, maybe the segment
  // whose checkpoint an earlier stop had to leave, which its row then clears.
  const bool nothing_waits = !save_unsaved(locked);
  if (state.checkpoint_left && nothing_waits) {
    // The checkpoint is one row for the whole spool: left in place by the
    // stop of an earlier session that could not write its last segment, it
    // would be overwritten or deleted by this session's first segment.
    // Start-up's recovery turns it into the pending segment it stands for.
    // While that segment still waits in memory, the row is left alone: a
    // recovery now would queue the shorter checkpoint under the segment's
    // id, and the whole segment could no longer follow.
    locked.with_spool(
        [&](spool::LocalDb& spool) { (void)spool::recover_checkpoint(spool, t.clock.now()); });
    state.checkpoint_left = false;
  }

  state.workspace_id = plan.workspace_id;
  t.tracking_active.store(true);
  SessionParts& parts = state.session.emplace();
  parts.app_usage = std::make_shared<AppUsagePolicyCell>(AppUsagePolicy{});
  parts.idle_threshold_seconds = plan.idle_threshold_seconds;
  state.assignment = plan.assignment;

  CaptureSession capture;
  capture.workspace_id = plan.workspace_id;
  capture.assignment = plan.assignment;
  capture.interval = capture_interval(plan.capture_interval_seconds);
  capture.idle_threshold_seconds = plan.idle_threshold_seconds;
  capture.shutdown = parts.shutdown;
  capture.app_usage = parts.app_usage;
  // Once a listener counts for the process, every session shares its pair.
  capture.counters =
      state.counters ? state.counters->counters : std::make_shared<platform::ActivityCounters>();

  parts.sync_context = plan.sync_context;
  parts.token = std::make_shared<SessionToken>(plan.sync_context.token);
  SyncSession sync;
  sync.context = plan.sync_context;
  sync.period = sync_interval(plan.sync_interval_seconds);
  sync.shutdown = parts.shutdown;
  sync.app_usage = parts.app_usage;
  sync.token = parts.token;

  ScreenshotSession screenshots;
  screenshots.workspace_id = plan.workspace_id;
  screenshots.local_settings = plan.screenshots;
  screenshots.sync_context = plan.sync_context;
  // The loop's copy serves only its policy request, which reads no batch
  // limit: its captures go up in the sync loop's passes, SYNC_BATCH_LIMIT at
  // a time, so this 1 limits nothing the loop sends.
  screenshots.sync_context.batch_limit = 1;
  screenshots.shutdown = parts.shutdown;
  screenshots.token = parts.token;

  try {
    parts.capture_task.emplace([&t, capture] { capture_loop(t, capture); });
    parts.sync_task.emplace([&t, sync] { sync_loop(t, sync); });
    parts.screenshot_task.emplace([&t, screenshots] { screenshot_loop(t, screenshots); });
  } catch (const std::exception& e) {
    // The loops already running end at once on their signal.
    t.tracking_active.store(false);
    parts.shutdown->trigger();
    join(parts.capture_task);
    join(parts.sync_task);
    join(parts.screenshot_task);
    state.session.reset();
    state.workspace_id.reset();
    return Error::msg(e.what()).context("starting the tracking loops");
  }

  state.status.running = true;
  state.status.started_at = t.clock.now();
  // From now on the count follows the session's workspace; whoever changes
  // its queue publishes the new count.
  locked.with_spool([&](spool::LocalDb& spool) {
    publish_pending_count(state.status, spool, plan.workspace_id);
  });
  logger().info("tracker started for workspace {}", plan.workspace_id);
  return true;
}

}  // namespace

Result<bool> start_session(Tracker& t, SessionPlan plan) {
  return t.with_state(
      [&](Tracker::LockedState& locked) { return start_locked(t, locked, std::move(plan)); });
}

StopOutcome stop_session(Tracker& t) {
  std::optional<SessionParts> parts;
  const StopOutcome outcome = t.with_state([&](Tracker::LockedState& locked) {
    TrackerState& state = locked.state;
    if (!state.status.running) return StopOutcome::NothingRan;
    t.tracking_active.store(false);
    if (state.session) state.session->shutdown->trigger();
    state.status.running = false;

    bool keep_checkpoint = false;
    std::optional<ClosedSegment> last =
        close_open_segment(state.open_segment, t.clock.now(),
                           state.session ? state.session->idle_threshold_seconds : UINT64_MAX);
    if (last && state.workspace_id) {
      // Written after what waits in memory (the stop's one more try). When
      // it cannot be, the checkpoint that covers it stays for the recovery
      // of the next start (of a session, or of the agent); the segment
      // itself waits in memory meanwhile.
      std::optional<AppUsagePolicy> policy;
      if (state.session && state.session->app_usage) policy = state.session->app_usage->get();
      keep_checkpoint = !write_closed_segment(locked, *state.workspace_id, state.assignment, *last,
                                              policy, ClosedBy::Stop)
                             .segment_saved;
    } else {
      (void)save_unsaved(locked);  // the stop's one more try
    }
    // A segment that still waits in memory may have its checkpoint there.
    keep_checkpoint = keep_checkpoint || checkpoint_waits(locked);
    state.checkpoint_left = keep_checkpoint;
    parts = std::exchange(state.session, std::nullopt);
    // The policy cell goes with the session; its loops keep their own share
    // until they end.
    if (parts) parts->app_usage.reset();
    if (!keep_checkpoint) {
      auto cleared = locked.with_spool(
          [](spool::LocalDb& spool) { return spool::clear_checkpoint(spool.conn()); });
      if (!cleared.ok())
        logger().warn("could not clear the segment checkpoint on stop: {}",
                      cleared.error().outermost());
    }
    state.status.started_at.reset();
    state.workspace_id.reset();
    return StopOutcome::Stopped;
  });
  if (outcome == StopOutcome::NothingRan) return outcome;

  // A new session may start while these end: they only listen to their own
  // signal.
  if (parts) {
    join(parts->capture_task);
    join(parts->sync_task);
    join(parts->screenshot_task);
    if (parts->sync_context) {
      // One last pass over the session's segments, its outcome published in
      // the status as the sync loop publishes it. It runs after the stop has
      // returned, and begins no request after its window.
      const server::SyncContext context =
          parts->token ? parts->token->apply(*parts->sync_context) : *parts->sync_context;
      t.run_after_stop([&t, context] {
        run_catching(logger(), "final flush", [&] {
          const MonoTime until = saturating_add(t.clock.monotonic(), Nanos(FINAL_FLUSH_WINDOW));
          (void)final_flush_pass(t, context, [&t, until] { return t.clock.monotonic() < until; });
        });
        logger().info("tracker stopped");
      });
      return StopOutcome::Stopped;
    }
  }
  logger().info("tracker stopped");
  return StopOutcome::Stopped;
}

void wait_for_final_flush(Tracker& t) { t.wait_after_stop(); }

bool hand_over_token(Tracker& t, std::string_view api_base_url, std::string_view workspace_id,
                     std::string token) {
  return t.with_state([&](Tracker::LockedState& locked) {
    const std::optional<SessionParts>& session = locked.state.session;
    if (!locked.state.status.running || !session || !session->token || !session->sync_context)
      return false;
    const server::SyncContext& sends = *session->sync_context;
    if (sends.api_base_url != api_base_url || sends.workspace_id != workspace_id) return false;
    (void)session->token->replace(std::move(token));
    return true;
  });
}

}  // namespace fw::tracking
