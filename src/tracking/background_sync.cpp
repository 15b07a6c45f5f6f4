#include "tracking/background_sync.hpp"

#include <algorithm>

#include "server/app_usage_upload.hpp"
#include "server/screenshot_upload.hpp"
#include "server/segment_upload.hpp"
#include "spool/queue.hpp"
#include "tracking/sync_loop.hpp"
#include "util/guarded.hpp"
#include "util/log.hpp"

namespace fw::tracking {
namespace {

spdlog::logger& logger() { return log::tracker(); }

bool anything_queued(const spool::SpoolCounts& c) {
  // Blocked segments wait for the next start, not for an upload.
  return c.segments > 0 || c.screenshots > 0 || c.app_usage > 0;
}

// The first failure of a cycle decides how it is classified.
struct CycleFailure {
  bool failed = false;
  std::optional<server::FailureKind> kind;
  uint16_t http_status = 0;

  void note(const server::DrainReport& report) {
    if (!report.needs_classification) return;
    if (!failed) {
      kind = report.failure_kind;
      http_status = report.http_status;
    }
    failed = true;
  }
};

}  // namespace

BackgroundSync::BackgroundSync(Tracker& tracker, BackgroundSyncSources sources)
    : tracker_(tracker), sources_(std::move(sources)) {}

void BackgroundSync::run(const ShutdownSignal& stop) {
  Nanos wait = BACKGROUND_FIRST_WAIT;
  while (!tracker_.clock.wait_for(wait, stop)) {
    if (!run_guarded(log::tracker(), "background sync wake", [&] { wait = wake(); }))
      wait = BACKGROUND_PERIOD;
  }
}

bool BackgroundSync::session_running() {
  MutexLock lock(tracker_.status_mutex);
  return tracker_.state.status.running;
}

Result<spool::SpoolCounts> BackgroundSync::count(const std::string& workspace_id) {
  MutexLock lock(tracker_.db_mutex);
  return spool::count_spool(tracker_.db.conn(), workspace_id);
}

Nanos BackgroundSync::wake() {
  if (session_running()) {
    failure_count_ = 0;
    offline_since_.reset();
    return BACKGROUND_PERIOD;
  }
  if (offline_since_) {
    const bool back =
        ask_connectivity(tracker_.connectivity_probe) == platform::Connectivity::Online;
    if (!back && tracker_.clock.monotonic() - *offline_since_ < BACKGROUND_MAX_WAIT)
      return BACKGROUND_PERIOD;
    offline_since_.reset();
    failure_count_ = 0;
  }

  auto settings = sources_.settings ? sources_.settings() : Error::msg("no settings source");
  if (!settings.ok() || !settings->workspace_id) return BACKGROUND_PERIOD;
  const std::string workspace = *settings->workspace_id;

  auto counts = count(workspace);
  if (counts.ok()) {
    MutexLock lock(tracker_.status_mutex);
    if (!tracker_.state.status.running) tracker_.state.status.spool = *counts;
  }
  if (!counts.ok() || !anything_queued(*counts)) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }

  auto token = sources_.token ? sources_.token() : Error::msg("no token source");
  if (!token.ok() || !token->has_value()) return BACKGROUND_PERIOD;

  server::SyncContext context;
  context.api_base_url = settings->api_base_url;
  context.token = std::move(**token);
  context.workspace_id = workspace;
  context.default_project_id = settings->default_project_id;
  context.request_timeout = server::SYNC_REQUEST_TIMEOUT;
  context.batch_limit = server::SYNC_BATCH_LIMIT;
  return cycle(context);
}

Nanos BackgroundSync::cycle(const server::SyncContext& context) {
  if (session_running()) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }
  auto counted = count(context.workspace_id);
  if (!counted.ok()) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }
  spool::SpoolCounts counts = *counted;
  {
    MutexLock lock(tracker_.status_mutex);
    tracker_.state.status.spool = counts;
  }
  if (!anything_queued(counts)) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }

  CycleFailure failure;
  if (counts.segments > 0) {
    Result<server::DrainReport> drained =
        drain_locked(tracker_, &server::drain_time_entries, context);
    if (!drained.ok()) {
      logger().warn("background sync failed: {}", drained.error().outermost());
      failure.failed = true;
    } else {
      const server::DrainReport& r = *drained;
      failure.note(r);
      MutexLock lock(tracker_.status_mutex);
      StatusSnapshot& state = tracker_.state.status;
      if (r.uploaded > 0) {
        state.last_sync_at = tracker_.clock.now();
        state.last_sync_uploaded = r.uploaded;
        logger().info("background sync: {} segment(s) uploaded", r.uploaded);
      }
      if (r.newly_blocked > 0) {
        state.blocked_count = saturating_add(state.blocked_count, r.newly_blocked);
      }
    }
  }

  if (!failure.failed && counts.screenshots > 0) {
    Result<server::DrainReport> drained =
        drain_locked(tracker_, &server::drain_screenshots, context);
    if (!drained.ok())
      logger().warn("background screenshot sync failed: {}", drained.error().display());
    else
      failure.note(*drained);
  }

  if (!failure.failed && counts.app_usage > 0) {
    auto switches = server::fetch_app_usage_settings(context);
    if (!switches.ok()) {
      failure.failed = true;
      failure.kind = switches.error().kind;
    } else if (switches->enabled) {
      Result<server::DrainReport> drained =
          drain_locked(tracker_, &server::drain_app_usage, context);
      if (!drained.ok())
        logger().warn("background app usage sync failed: {}", drained.error().display());
      else
        failure.note(*drained);
    }
  }

  if (auto after = count(context.workspace_id); after.ok()) counts = *after;
  std::optional<SyncState> classified;
  if (failure.failed)
    classified =
        classify_sync_failure(tracker_.connectivity_probe, failure.kind, failure.http_status);
  {
    MutexLock lock(tracker_.status_mutex);
    StatusSnapshot& state = tracker_.state.status;
    if (!state.running) {
      state.spool = counts;
      state.pending_count = counts.segments;
      state.sync_state = classified                ? *classified
                         : anything_queued(counts) ? SyncState::Pending
                                                   : SyncState::Synced;
    }
  }

  if (!failure.failed) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }
  failure_count_ = saturating_increment(failure_count_);
  if (tracker_.status().sync_state == SyncState::Offline) {
    offline_since_ = tracker_.clock.monotonic();
    return BACKGROUND_PERIOD;
  }
  const uint32_t shift = std::min<uint32_t>(failure_count_, 10);
  return std::min<Nanos>(Nanos(BACKGROUND_PERIOD) * (int64_t{1} << shift), BACKGROUND_MAX_WAIT);
}

void background_sync_loop(Tracker& tracker, BackgroundSyncSources sources,
                          const ShutdownSignal& stop) {
  BackgroundSync(tracker, std::move(sources)).run(stop);
}

}  // namespace fw::tracking
