#include "tracking/sync_loop.hpp"

#include <algorithm>

#include "server/app_usage_upload.hpp"
#include "server/screenshot_upload.hpp"
#include "server/segment_upload.hpp"
#include "spool/queue.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"

namespace fw::tracking {
namespace {

spdlog::logger& logger() { return log::tracker(); }

const char* flag_text(bool b) { return b ? "true" : "false"; }

}  // namespace

Nanos sync_interval(uint64_t setting_seconds) {
  return saturating_seconds(std::max(setting_seconds, MIN_SYNC_INTERVAL_SECONDS));
}

platform::Connectivity ask_connectivity(const platform::ConnectivityProbe& probe) {
  if (!probe) return platform::Connectivity::Unknown;
  try {
    return probe();
  } catch (...) {
    return platform::Connectivity::Unknown;
  }
}

Result<server::DrainReport> drain_locked(Tracker& tracker, DrainPass pass,
                                         const server::SyncContext& context) {
  MutexLock lock(tracker.db_mutex);
  return pass(tracker.db, context, tracker.clock);
}

SyncState classify_sync_failure(const platform::ConnectivityProbe& probe,
                                std::optional<server::FailureKind> kind, uint16_t http_status) {
  if (!kind) return SyncState::Retrying;
  switch (*kind) {
    case server::FailureKind::Http:
      if (http_status == 401) return SyncState::AuthIssue;
      if (http_status >= 500 && http_status <= 599) return SyncState::ServerUnavailable;
      return SyncState::Retrying;
    case server::FailureKind::Connect:
    case server::FailureKind::Timeout:
      return ask_connectivity(probe) == platform::Connectivity::Offline ? SyncState::Offline
                                                                        : SyncState::Retrying;
  }
  return SyncState::Retrying;
}

void show_segment_pass(StatusSnapshot& state, const server::DrainReport& report,
                       std::optional<SyncState> classified, WallTime now) {
  if (!classified && uint64_t{report.uploaded} + report.newly_blocked > 0) state.last_sync_at = now;
  state.last_sync_uploaded = report.uploaded;
  state.last_sync_failed = report.failed;
  state.pending_count = report.pending;
  state.sync_state = classified            ? *classified
                     : report.failed > 0   ? SyncState::Retrying
                     : report.pending == 0 ? SyncState::Synced
                                           : SyncState::Pending;
}

SyncLoop::SyncLoop(Tracker& tracker, SyncSession session)
    : tracker_(tracker), session_(std::move(session)) {}

void SyncLoop::run() {
  run_guarded(log::tracker(), "sync loop", [&] {
    IntervalTimer timer(tracker_.clock, session_.period);
    if (!timer.wait_tick(*session_.shutdown)) return;
    while (timer.wait_tick(*session_.shutdown))
      run_guarded(log::tracker(), "sync tick", [&] { tick(); });
  });
  logger().debug("sync loop exited");
}

void SyncLoop::tick() {
  if (skip_ticks_ == 0) return pass();
  if (!offline_) {
    --skip_ticks_;
    return;
  }
  if (ask_connectivity(tracker_.connectivity_probe) == platform::Connectivity::Online) {
    logger().info("sync: Internet is back, retrying now");
    skip_ticks_ = 0;
    offline_ = false;
    return pass();
  }
  --skip_ticks_;
}

void SyncLoop::count_failure() {
  failure_count_ = std::min(failure_count_ + 1, MAX_BACKOFF_EXPONENT);
  skip_ticks_ = (1u << failure_count_) - 1;
}

void SyncLoop::back_off(SyncState classified) {
  count_failure();
  offline_ = classified == SyncState::Offline;
  if (offline_) skip_ticks_ = OFFLINE_SKIP_TICKS;
}

void SyncLoop::reset_back_off() {
  failure_count_ = 0;
  skip_ticks_ = 0;
  offline_ = false;
}

SyncState SyncLoop::classify_and_show(const server::DrainReport& report) {
  const SyncState classified =
      classify_sync_failure(tracker_.connectivity_probe, report.failure_kind, report.http_status);
  back_off(classified);
  MutexLock lock(tracker_.status_mutex);
  tracker_.state.status.sync_state = classified;
  return classified;
}

void SyncLoop::pass() {
  if (!upload_segments()) return;
  if (!upload_screenshots()) return;
  refresh_app_usage_policy();
  if (!upload_app_usage()) reset_back_off();
  publish_counts();
}

bool SyncLoop::upload_segments() {
  Result<server::DrainReport> drained =
      drain_locked(tracker_, &server::drain_time_entries, session_.context);
  if (!drained.ok()) {
    const std::string message = drained.error().outermost();
    logger().error("sync drain failed: {}", message);
    // Not classified: the spool failed, not the network.
    count_failure();
    MutexLock lock(tracker_.status_mutex);
    tracker_.state.status.last_error = "sync: " + message;
    tracker_.state.status.sync_state = SyncState::Retrying;
    return false;
  }
  const server::DrainReport& r = *drained;
  std::optional<SyncState> classified;
  if (r.needs_classification) {
    classified = classify_sync_failure(tracker_.connectivity_probe, r.failure_kind, r.http_status);
    back_off(*classified);
  }
  {
    MutexLock lock(tracker_.status_mutex);
    StatusSnapshot& state = tracker_.state.status;
    show_segment_pass(state, r, classified, tracker_.clock.now());
    if (r.newly_blocked > 0) {
      state.blocked_count = saturating_add(state.blocked_count, r.newly_blocked);
      state.blocked_reason = std::string(BLOCKED_REASON);
    }
  }
  if (r.failed > 0)
    logger().warn("sync: {} uploaded, {} failed, {} pending", r.uploaded, r.failed, r.pending);
  else if (r.uploaded > 0)
    logger().info("sync: {} uploaded, {} pending", r.uploaded, r.pending);
  return !classified;
}

bool SyncLoop::upload_screenshots() {
  Result<server::DrainReport> drained =
      drain_locked(tracker_, &server::drain_screenshots, session_.context);
  if (!drained.ok()) {
    logger().warn("screenshot drain failed: {}", drained.error().display());
    return true;
  }
  const server::DrainReport& r = *drained;
  if (r.uploaded > 0 || r.failed > 0)
    logger().info("screenshot sync: {} uploaded, {} failed, {} pending", r.uploaded, r.failed,
                  r.pending);
  if (r.uploaded > 0 && tracker_.screenshot_notify.load()) {
    if (const ScreenshotNotifier* notify = tracker_.screenshot_notifier.get()) {
      try {
        (*notify)(r.uploaded);
      } catch (...) {
        logger().warn("screenshot notification failed");
      }
    }
  }
  if (!r.needs_classification) return true;
  classify_and_show(r);
  return false;
}

void SyncLoop::refresh_app_usage_policy() {
  if (++config_counter_ < APP_USAGE_CONFIG_PERIOD) return;
  config_counter_ = 0;
  auto fetched = server::fetch_app_usage_settings(session_.context);
  if (!fetched.ok()) {
    logger().warn("app_usage.config error: {}", fetched.error().error.display());
    return;
  }
  const AppUsagePolicy next{fetched->enabled, fetched->collect_domains,
                            fetched->collect_window_titles, fetched->collect_input_activity};
  if (session_.app_usage->exchange(next) != next)
    logger().info("app_usage.config ok enabled={} domains={} titles={}", flag_text(next.enabled),
                  flag_text(next.collect_domains), flag_text(next.collect_window_titles));
}

bool SyncLoop::upload_app_usage() {
  if (!session_.app_usage->get().enabled) return false;
  Result<server::DrainReport> drained =
      drain_locked(tracker_, &server::drain_app_usage, session_.context);
  if (!drained.ok()) {
    logger().warn("app usage drain failed: {}", drained.error().display());
    return false;
  }
  const server::DrainReport& r = *drained;
  if (r.uploaded > 0 || r.failed > 0)
    logger().info("app usage sync: {} uploaded, {} failed, {} pending", r.uploaded, r.failed,
                  r.pending);
  if (!r.needs_classification) return false;
  classify_and_show(r);
  return true;
}

void SyncLoop::publish_counts() {
  Result<spool::SpoolCounts> counts = [&] {
    MutexLock lock(tracker_.db_mutex);
    return spool::count_spool(tracker_.db.conn(), session_.context.workspace_id);
  }();
  if (!counts.ok()) return;
  MutexLock lock(tracker_.status_mutex);
  tracker_.state.status.spool = *counts;
}

void sync_loop(Tracker& tracker, SyncSession session) {
  SyncLoop(tracker, std::move(session)).run();
}

}  // namespace fw::tracking
