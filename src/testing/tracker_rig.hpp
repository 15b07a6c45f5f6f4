#pragma once
// A tracker for tests: a real spool file in a temporary folder, a fake clock
// and fake desktop facilities that the test drives, and helpers that mark a
// session as running the way the start of a session does (without spawning
// anything), so that loop ticks can be run one by one.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "testing/fake_clock.hpp"
#include "testing/fake_desktop.hpp"
#include "testing/fake_screen.hpp"
#include "testing/temp_dir.hpp"
#include "tracking/capture_loop.hpp"
#include "tracking/tracker.hpp"

namespace fw::testing {

/// Holds the tracker's status lock for the life of the object (a test's
/// block) and reaches the state under it.
class HeldState {
 public:
  explicit HeldState(tracking::Tracker& tracker);
  ~HeldState();
  HeldState(const HeldState&) = delete;
  HeldState& operator=(const HeldState&) = delete;
  tracking::TrackerState& operator*() const { return state_; }
  tracking::TrackerState* operator->() const { return &state_; }

 private:
  tracking::Tracker& tracker_;
  tracking::TrackerState& state_;
};

/// The same for the spool under the spool lock.
class HeldSpool {
 public:
  explicit HeldSpool(tracking::Tracker& tracker);
  ~HeldSpool();
  HeldSpool(const HeldSpool&) = delete;
  HeldSpool& operator=(const HeldSpool&) = delete;
  spool::LocalDb& operator*() const { return spool_; }
  spool::LocalDb* operator->() const { return &spool_; }

 private:
  tracking::Tracker& tracker_;
  spool::LocalDb& spool_;
};

/// What a tracker that runs on the real clock, as the agent's does, samples
/// for a benchmark: `foreground`, fresh fakes of the other desktop
/// facilities, and a connectivity probe that answers Online.
tracking::TrackerEnvironment fake_desktop_on_real_clock(
    std::shared_ptr<platform::ForegroundSource> foreground);

class TrackerRig {
 public:
  /// A healthy spool file "agent.db" in a fresh folder, or in `folder` when
  /// one is given; the window, idle time and input listener start out as the
  /// fakes do (no window, 0 ms idle, listener that starts).
  explicit TrackerRig(const std::optional<std::filesystem::path>& folder = std::nullopt);

  std::filesystem::path spool_path() const { return folder_ / "agent.db"; }
  std::filesystem::path screenshots_dir() const { return folder_ / "screenshots"; }

  /// Runs SQL on the tracker's database under its lock; a failure fails the test.
  void exec(const std::string& sql);
  /// The integer of the first column of the first row, under the spool lock.
  int64_t query(const std::string& sql);

  /// Marks a session of `workspace` as running in the tracker's state (a
  /// fresh shutdown signal and policy cell, the process's counters or a fresh
  /// pair, the workspace's pending count shown) and gives what a capture loop
  /// of that session is handed.
  tracking::CaptureSession begin_session(const std::string& workspace = "ws-1",
                                         tracking::AppUsagePolicy policy = {},
                                         tracking::SessionAssignment assignment = {});
  /// Marks the session as stopped: triggers its signal, clears running,
  /// started_at and the workspace and drops the open segment and the parts.
  void end_session(const tracking::CaptureSession& session);
  /// Puts an open segment into the running session as capture ticks would
  /// have: "Editor", "notes.txt", begun `length` ago and seen now; `adjust`
  /// may change it before it is set.
  void put_open_segment(std::chrono::seconds length,
                        const std::function<void(tracking::OpenSegment&)>& adjust = {});

  FakeClock clock;
  std::shared_ptr<FakeForegroundSource> window = std::make_shared<FakeForegroundSource>();
  std::shared_ptr<FakeIdleSource> idle = std::make_shared<FakeIdleSource>();
  std::shared_ptr<FakeAddressBar> address = std::make_shared<FakeAddressBar>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeInputListener> input = std::make_shared<FakeInputListener>();
  /// What the tracker's connectivity probe answers, and how often it was asked.
  std::atomic<platform::Connectivity> connectivity{platform::Connectivity::Unknown};
  std::atomic<int> connectivity_probes{0};

 private:
  TempDir dir_;
  std::filesystem::path folder_;

 public:
  std::shared_ptr<tracking::Tracker> tracker;
};

}  // namespace fw::testing
