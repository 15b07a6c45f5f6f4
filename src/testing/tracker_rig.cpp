#include "testing/tracker_rig.hpp"

#include <gtest/gtest.h>

#include "testing/spool_fixtures.hpp"

namespace fw::testing {

TrackerRig::TrackerRig(const std::optional<std::filesystem::path>& folder)
    : folder_(folder.value_or(dir_.path())) {
  tracking::TrackerEnvironment env;
  env.clock = &clock;
  env.desktop.foreground = window;
  env.desktop.idle = idle;
  env.desktop.address_bar = address;
  env.desktop.screen = screen;
  env.desktop.input = input;
  env.connectivity_probe = [this] {
    ++connectivity_probes;
    return connectivity.load();
  };
  tracker = std::make_shared<tracking::Tracker>(open_test_spool(spool_path()), std::move(env));
}

tracking::TrackerEnvironment fake_desktop_on_real_clock(
    std::shared_ptr<platform::ForegroundSource> foreground) {
  tracking::TrackerEnvironment env;
  env.desktop.foreground = std::move(foreground);
  env.desktop.idle = std::make_shared<FakeIdleSource>();
  env.desktop.address_bar = std::make_shared<FakeAddressBar>();
  env.desktop.screen = std::make_shared<FakeScreen>();
  env.desktop.input = std::make_shared<FakeInputListener>();
  env.connectivity_probe = [] { return platform::Connectivity::Online; };
  return env;
}

// The analysis cannot follow a lock held from one call to another.
HeldState::HeldState(tracking::Tracker& tracker) NO_THREAD_SAFETY_ANALYSIS
    : tracker_(tracker),
      state_(tracker.TEST_lock_state()) {}
HeldState::~HeldState() NO_THREAD_SAFETY_ANALYSIS { tracker_.TEST_unlock_state(); }

HeldSpool::HeldSpool(tracking::Tracker& tracker) NO_THREAD_SAFETY_ANALYSIS
    : tracker_(tracker),
      spool_(tracker.TEST_lock_spool()) {}
HeldSpool::~HeldSpool() NO_THREAD_SAFETY_ANALYSIS { tracker_.TEST_unlock_spool(); }

void TrackerRig::exec(const std::string& sql) {
  auto done =
      tracker->with_spool([&](spool::LocalDb& spool) { return spool.conn().exec(sql.c_str()); });
  ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message();
}

int64_t TrackerRig::query(const std::string& sql) {
  return tracker->with_spool(
      [&](spool::LocalDb& spool) { return query_int(spool.conn(), sql.c_str()); });
}

tracking::CaptureSession TrackerRig::begin_session(const std::string& workspace,
                                                   tracking::AppUsagePolicy policy,
                                                   tracking::SessionAssignment assignment) {
  tracking::CaptureSession session;
  session.workspace_id = workspace;
  session.assignment = assignment;
  session.interval = std::chrono::seconds(10);
  session.idle_threshold_seconds = 300;
  session.shutdown = std::make_shared<ShutdownSignal>();
  session.app_usage = std::make_shared<tracking::AppUsagePolicyCell>(policy);

  tracker->with_state([&](tracking::Tracker::LockedState& locked) {
    auto& state = locked.state;
    session.counters =
        state.counters ? state.counters->counters : std::make_shared<platform::ActivityCounters>();
    state.status.running = true;
    state.status.started_at = clock.now();
    state.workspace_id = workspace;
    state.assignment = assignment;
    tracking::SessionParts& parts = state.session.emplace();
    parts.shutdown = session.shutdown;
    parts.app_usage = session.app_usage;
    locked.with_spool([&](spool::LocalDb& spool) {
      tracking::publish_pending_count(state.status, spool, workspace);
    });
  });
  return session;
}

void TrackerRig::end_session(const tracking::CaptureSession& session) {
  tracker->with_state([&](tracking::Tracker::LockedState& locked) {
    auto& state = locked.state;
    session.shutdown->trigger();
    state.status.running = false;
    state.status.started_at.reset();
    state.workspace_id.reset();
    state.open_segment.reset();
    state.session.reset();
  });
}

void TrackerRig::put_open_segment(std::chrono::seconds length,
                                  const std::function<void(tracking::OpenSegment&)>& adjust) {
  tracking::OpenSegment seg;
  seg.app_name = "Editor";
  seg.window_title = "notes.txt";
  seg.started_at = clock.now() - length;
  seg.last_seen_at = clock.now();
  if (adjust) adjust(seg);
  tracker->with_state(
      [&](tracking::Tracker::LockedState& locked) { locked.state.open_segment = seg; });
}

}  // namespace fw::testing
