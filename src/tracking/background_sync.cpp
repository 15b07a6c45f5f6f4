#include "tracking/background_sync.hpp"

#include <algorithm>

#include "server/app_usage_upload.hpp"
#include "spool/queue.hpp"
#include "tracking/unsaved.hpp"
#include "tracking/upload_pass.hpp"
#include "util/catching.hpp"
#include "util/log.hpp"
#include "util/overflow.hpp"

namespace fw::tracking {

BackgroundSync::BackgroundSync(Tracker& tracker, BackgroundSyncSources sources)
    : tracker_(tracker), sources_(std::move(sources)) {}

void BackgroundSync::run(const ShutdownSignal& stop) {
  Nanos wait = BACKGROUND_FIRST_WAIT;
  while (!tracker_.clock.wait_for(wait, stop)) {
    if (!run_catching(log::tracker(), "background sync wake", [&] { wait = wake(); }))
      wait = BACKGROUND_PERIOD;
  }
}

bool BackgroundSync::session_running() { return tracker_.status().running; }

Result<spool::SpoolCounts> BackgroundSync::count(const std::string& workspace_id) {
  return tracker_.with_spool(
      [&](spool::LocalDb& spool) { return spool::count_spool(spool.conn(), workspace_id); });
}

Nanos BackgroundSync::wake() {
  if (session_running()) {
    failure_count_ = 0;
    offline_since_.reset();
    return BACKGROUND_PERIOD;
  }
  // Between sessions no capture tick comes to write what the spool refused.
  tracker_.with_state([](Tracker::LockedState& locked) {
    if (!locked.state.status.running) (void)save_unsaved(locked);
  });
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

  // The one count before the cycle: it shows what waits, decides whether
  // there is anything to do, and which queues the cycle drains.
  auto counts = count(workspace);
  if (counts.ok()) {
    tracker_.with_state([&](Tracker::LockedState& locked) {
      if (!locked.state.status.running) locked.state.status.spool = *counts;
    });
  }
  if (!counts.ok() || !rows_to_send(*counts)) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }

  auto token = sources_.token ? sources_.token() : Error::msg("no token source");
  if (!token.ok() || !token->has_value()) return BACKGROUND_PERIOD;

  const server::SyncContext context =
      server::sync_context_for({.api_base_url = settings->api_base_url,
                                .workspace_id = workspace,
                                .default_project_id = settings->default_project_id},
                               std::move(**token));
  return cycle(context, *counts);
}

Nanos BackgroundSync::cycle(const server::SyncContext& context, const spool::SpoolCounts& queued) {
  if (session_running()) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }
  const PassOutcome outcome = background_pass(
      tracker_, context, queued,
      // The switches are asked for afresh and kept nowhere; a failed request
      // fails the cycle.
      [&context]() -> Result<bool, PassFailure> {
        auto switches = server::fetch_app_usage_settings(context);
        if (!switches.ok()) return PassFailure{switches.error().kind, switches.error().http_status};
        return switches->enabled;
      },
      // A session that starts meanwhile owns the uploads: its sync loop waits
      // for this pass to end.
      [this] { return !tracker_.tracking_active.load(); });

  if (!outcome.failure) {
    failure_count_ = 0;
    return BACKGROUND_PERIOD;
  }
  failure_count_ = saturating_add(failure_count_, 1u);
  if (*outcome.failure == SyncState::Offline) {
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
