#include "tracking/capture_loop.hpp"

#include "tracking/unsaved.hpp"
#include "util/catching.hpp"
#include "util/log.hpp"
#include "util/overflow.hpp"

namespace fw::tracking {

namespace {

spdlog::logger& logger() { return log::tracker(); }

// A new segment, with an id of its own, opened by this sample.
OpenSegment open_from(const ForegroundSample& sample, uint64_t keys, uint64_t mouse, bool active) {
  return OpenSegment{.app_name = sample.app_name,
                     .window_title = sample.window_title,
                     .domain = sample.domain,
                     .keystroke_count = keys,
                     .mouse_event_count = mouse,
                     .started_at = sample.sampled_at,
                     .last_seen_at = sample.sampled_at,
                     .samples = 1,
                     .active_samples = active ? 1u : 0u};
}

}  // namespace

Nanos capture_interval(uint64_t setting_seconds) {
  return saturating_seconds(std::max(setting_seconds, MIN_CAPTURE_INTERVAL_SECONDS));
}

CaptureLoop::CaptureLoop(Tracker& tracker, CaptureSession session)
    : tracker_(tracker),
      session_(std::move(session)),
      interval_seconds_(static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(session_.interval).count())),
      checkpoint_clock_(tracker.clock.monotonic()) {}

void CaptureLoop::run() {
  run_catching(log::tracker(), "capture loop", [&] {
    IntervalTimer timer(tracker_.clock, session_.interval);
    if (!timer.wait_tick(*session_.shutdown)) return;
    begin();
    while (timer.wait_tick(*session_.shutdown))
      run_catching(log::tracker(), "capture tick", [&] { tick(); });
  });
  logger().debug("capture loop exited");
}

void CaptureLoop::begin() {
  session_.counters->take();
  checkpoint_clock_ = tracker_.clock.monotonic();
}

void CaptureLoop::tick() {
  const AppUsagePolicy policy = session_.app_usage->get();
  // The sample's texts are valid UTF-8 as the desktop facilities give them
  // (platform/foreground.hpp), so they are published and stored as they are.
  const ForegroundSample sample =
      tracker_.sampler.sample_foreground(session_.idle_threshold_seconds, policy.wants_domains());

  tracker_.with_state([&](Tracker::LockedState& locked) { publish(locked, sample, policy); });
}

void CaptureLoop::publish(Tracker::LockedState& locked, const ForegroundSample& sample,
                          const AppUsagePolicy& policy) {
  TrackerState& state = locked.state;
  // A tick whose sample was taken before the stop runs after it: its session
  // is over, and `running` may already belong to the next session.
  if (session_.shutdown->triggered() || !state.status.running) return;

  if (policy.wants_input() && !state.counters) start_listener(state);

  const platform::ActivityCounters::Counts taken = session_.counters->take();
  const bool counting = state.counters && state.counters->listening && policy.wants_input();
  Counts counts;
  if (counting) counts = {taken.keystrokes, taken.mouse_events};
  const bool active = counting ? (counts.keystrokes > 0 || counts.mouse_events > 0)
                               : sample.idle_seconds <= interval_seconds_;

  state.status.current_app = sample.app_name;
  state.status.current_window = sample.window_title;
  state.status.idle_seconds = sample.idle_seconds;
  state.status.is_idle = sample.is_idle;

  // What the spool refused earlier goes first, once it takes writes again.
  (void)save_unsaved(locked);
  update_segment(locked, sample, counts, active, policy);
  checkpoint_if_due(locked);
}

void CaptureLoop::start_listener(TrackerState& state) {
  // Asked once per process: a listener that fails has logged why, and
  // counting stays off instead of being retried (and logged) on every tick.
  const Status started = tracker_.desktop.input->start(session_.counters);
  state.counters = InputCounting{session_.counters, started.ok()};
  if (started.ok()) {
    logger().info(
        "activity capture: OS keyboard/mouse hook started (workspace allows input activity; "
        "counts only, never content)");
  }
}

void CaptureLoop::update_segment(Tracker::LockedState& locked, const ForegroundSample& sample,
                                 const Counts& counts, bool active, const AppUsagePolicy& policy) {
  TrackerState& state = locked.state;
  const WallTime t = sample.sampled_at;
  // After a gap (a suspend, a stopped process, a clock set back) the segment
  // ends at the sample before it, and this sample starts afresh as after an
  // idle stretch.
  if (state.open_segment &&
      lies_across_gap(*state.open_segment, t, session_.idle_threshold_seconds))
    if (auto before = close_open_segment(state.open_segment, state.open_segment->last_seen_at))
      (void)write_closed_segment(locked, session_.workspace_id, session_.assignment, *before,
                                 policy, ClosedBy::CaptureTick);
  std::optional<ClosedSegment> closed;
  if (sample.is_idle) {
    closed = close_open_segment(state.open_segment, t);
  } else if (state.open_segment && state.open_segment->app_name == sample.app_name &&
             (state.open_segment->window_title == sample.window_title ||
              continues_under_new_title(*state.open_segment, t))) {
    OpenSegment& seg = *state.open_segment;
    seg.window_title = sample.window_title;
    seg.last_seen_at = t;
    seg.samples = saturating_add(seg.samples, 1u);
    if (active) seg.active_samples = saturating_add(seg.active_samples, 1u);
    seg.keystroke_count = saturating_add(seg.keystroke_count, counts.keystrokes);
    seg.mouse_event_count = saturating_add(seg.mouse_event_count, counts.mouse_events);
    if (!seg.domain) seg.domain = sample.domain;
  } else {
    if (state.open_segment) closed = close_open_segment(state.open_segment, t);
    state.open_segment = open_from(sample, counts.keystrokes, counts.mouse_events, active);
    if (logger().should_log(spdlog::level::debug))
      logger().debug("segment opened: {}", segment_label(*state.open_segment));
  }
  if (closed)
    (void)write_closed_segment(locked, session_.workspace_id, session_.assignment, *closed, policy,
                               ClosedBy::CaptureTick);
}

void CaptureLoop::checkpoint_if_due(Tracker::LockedState& locked) {
  const TrackerState& state = locked.state;
  if (tracker_.clock.monotonic() - checkpoint_clock_ < CHECKPOINT_INTERVAL) return;
  if (!state.open_segment || !state.status.running) return;
  if (open_duration_seconds(*state.open_segment) < MIN_SEGMENT_SECONDS) return;
  auto written = locked.with_spool([&](spool::LocalDb& spool) {
    return write_checkpoint(spool.conn(), session_.workspace_id, session_.assignment,
                            *state.open_segment, tracker_.clock.now());
  });
  if (written.ok()) {
    checkpoint_clock_ = tracker_.clock.monotonic();
  } else {
    logger().warn("checkpoint write failed: {}", written.error().outermost());
  }
}

void capture_loop(Tracker& tracker, CaptureSession session) {
  CaptureLoop(tracker, std::move(session)).run();
}

}  // namespace fw::tracking
