#include "tracking/sync_loop.hpp"

#include <algorithm>

#include "server/app_usage_upload.hpp"
#include "util/catching.hpp"
#include "util/log.hpp"
#include "util/overflow.hpp"

namespace fw::tracking {
namespace {

spdlog::logger& logger() { return log::tracker(); }

const char* flag_text(bool b) { return b ? "true" : "false"; }

}  // namespace

Nanos sync_interval(uint64_t setting_seconds) {
  return saturating_seconds(std::max(setting_seconds, MIN_SYNC_INTERVAL_SECONDS));
}

SyncLoop::SyncLoop(Tracker& tracker, SyncSession session)
    : tracker_(tracker), session_(std::move(session)) {}

void SyncLoop::run() {
  run_catching(log::tracker(), "sync loop", [&] {
    IntervalTimer timer(tracker_.clock, session_.period);
    if (!timer.wait_tick(*session_.shutdown)) return;
    while (timer.wait_tick(*session_.shutdown))
      run_catching(log::tracker(), "sync tick", [&] { tick(); });
  });
  logger().debug("sync loop exited");
}

void SyncLoop::tick() {
  if (skip_ticks_ == 0) return pass();
  if (session_.token && session_.token->generation() != token_generation_) {
    // A new token (the user paired again after a refusal): try it now.
    reset_back_off();
    return pass();
  }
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

server::SyncContext SyncLoop::current_context() const {
  return session_.token ? session_.token->apply(session_.context) : session_.context;
}

void SyncLoop::pass() {
  if (session_.token) token_generation_ = session_.token->generation();
  const server::SyncContext context = current_context();
  const PassOutcome outcome = sync_loop_pass(
      tracker_, context,
      [this, &context]() -> Result<bool, PassFailure> {
        refresh_app_usage_policy(context);
        return session_.app_usage->get().enabled;
      },
      // A stop waits for this pass: it ends after the request in flight.
      [this] { return !session_.shutdown->triggered(); });
  if (outcome.spool_failure)
    count_failure();  // the spool failed, not the network: nothing to classify
  else if (outcome.failure)
    back_off(*outcome.failure);
  else
    reset_back_off();
}

void SyncLoop::refresh_app_usage_policy(const server::SyncContext& context) {
  if (++config_counter_ < APP_USAGE_CONFIG_PERIOD) return;
  config_counter_ = 0;
  auto fetched = server::fetch_app_usage_settings(context);
  if (!fetched.ok()) {
    logger().warn("app_usage.config error: {}", fetched.error().error.display());
    return;
  }
  const AppUsagePolicy next{.enabled = fetched->enabled,
                            .collect_domains = fetched->collect_domains,
                            .collect_window_titles = fetched->collect_window_titles,
                            .collect_input_activity = fetched->collect_input_activity};
  if (session_.app_usage->exchange(next) != next)
    logger().info("app_usage.config ok enabled={} domains={} titles={}", flag_text(next.enabled),
                  flag_text(next.collect_domains), flag_text(next.collect_window_titles));
}

void sync_loop(Tracker& tracker, SyncSession session) {
  SyncLoop(tracker, std::move(session)).run();
}

}  // namespace fw::tracking
