#include "tracking/tracker.hpp"

#include <memory>
#include <system_error>
#include <utility>

#include "spool/housekeeping.hpp"
#include "spool/open_spool.hpp"
#include "spool/queue.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace fw::tracking {

namespace {

// The one warning about how the spool was opened, when it was not healthy.
void report_open(const SpoolOpenFacts& facts) {
  if (!facts.problem || facts.state == spool::LocalDbState::Healthy) return;
  const std::string_view problem = spool::problem_name(*facts.problem);
  auto& log = log::tracker();
  if (facts.state == spool::LocalDbState::Recovered) {
    log.warn(
        "local database was damaged ({}); moved aside as {} and replaced by a new one; {} "
        "pending item(s) recovered from it",
        problem, facts.moved_aside.value_or("?"), facts.salvaged_total());
  } else if (facts.moved_aside) {
    log.warn(
        "local database was damaged ({}) and moved aside as {}, but a new one could not be "
        "created; running in memory this session",
        problem, *facts.moved_aside);
  } else {
    log.warn(
        "local database could not be used ({}); left in place; running in memory this "
        "session",
        problem);
  }
}

}  // namespace

bool NotifierSlot::set(ScreenshotNotifier notifier) {
  std::lock_guard lock(set_mutex_);
  if (ready_.load(std::memory_order_acquire)) return false;
  value_ = std::move(notifier);
  ready_.store(true, std::memory_order_release);
  return true;
}

const ScreenshotNotifier* NotifierSlot::get() const {
  return ready_.load(std::memory_order_acquire) ? &value_ : nullptr;
}

TrackerEnvironment desktop_environment() {
  TrackerEnvironment env;
  env.desktop = platform::open_desktop();
  env.connectivity_probe = platform::call_connectivity_probe();
  return env;
}

uint32_t SpoolOpenFacts::salvaged_total() const { return spool::salvaged_total(salvaged); }

Tracker::Created Tracker::create(spool::OpenedLocalDb opened, TrackerEnvironment environment) {
  SpoolOpenFacts facts;
  facts.moved_aside = std::move(opened.moved_aside);
  facts.salvaged = opened.salvaged;
  facts.file_backed = opened.file_backed;
  facts.secondary = opened.secondary;
  facts.state = opened.state;
  facts.problem = opened.problem;
  report_open(facts);

  // Nothing else can reach the spool yet, so the housekeeping runs on it
  // before it goes behind the tracker's lock.
  std::optional<int64_t> recovered;
  if (facts.file_backed && !facts.secondary)
    recovered = spool::run_startup_housekeeping(opened.db, environment.clock->now());

  auto tracker = std::make_shared<Tracker>(std::move(opened.db), std::move(environment));
  tracker->secondary_ = facts.secondary;
  tracker->with_state([&](Tracker::LockedState& locked) {
    StatusSnapshot& status = locked.state.status;
    if (recovered) {
      status.recovered_segments = 1;
      status.recovered_seconds = static_cast<uint64_t>(*recovered);
    }
    locked.state.spool_state = facts.state;
    publish_spool_state(locked.state);
    status.local_db_salvaged = facts.salvaged_total();
  });
  return Created{std::move(tracker), std::move(facts)};
}

Tracker::Tracker(spool::LocalDb database, TrackerEnvironment environment)
    : connectivity_probe(std::move(environment.connectivity_probe)),
      clock(*environment.clock),
      desktop(std::move(environment.desktop)),
      sampler(desktop.foreground, desktop.idle, desktop.address_bar, clock),
      spool_(std::move(database)) {
  spool_on_disk_ = spool_.file().has_value();
}

spool::LocalDb& Tracker::spool_in_place() {
  if (!spool_.file_replaced()) return spool_;
  const WallTime now = clock.now();
  auto reopened = spool::reopen_if_replaced(spool_, secondary_, time::local_stamp(now),
                                            time::unix_seconds(now));
  if (!reopened) return spool_;
  const spool::OpenedLocalDb& opened = reopened->opened;
  const std::string path = spool_.file()->string();
  const uint32_t carried = spool::salvaged_total(reopened->carried);
  if (opened.state == spool::LocalDbState::Unavailable) {
    log::tracker().error(
        "the local database {} was removed or replaced while the agent ran, and it could not be "
        "opened again ({}); running in memory this session, with the {} pending item(s) the "
        "old file held",
        path, spool::problem_name(opened.problem.value_or(spool::DbProblem::Other)), carried);
  } else if (opened.state == spool::LocalDbState::Recovered) {
    log::tracker().warn(
        "the local database {} was replaced while the agent ran by a damaged file ({}); moved "
        "aside as {} and replaced by a new one with {} item(s) recovered from it and the {} "
        "pending item(s) the old file held",
        path, spool::problem_name(opened.problem.value_or(spool::DbProblem::Other)),
        opened.moved_aside.value_or("?"), spool::salvaged_total(opened.salvaged), carried);
  } else {
    log::tracker().warn(
        "the local database {} was removed or replaced while the agent ran; opened it again and "
        "copied the {} pending item(s) the old file held into it",
        path, carried);
  }
  spool_on_disk_ = opened.file_backed;
  reopened_salvaged_ = spool::salvaged_total(opened.salvaged);
  reopened_state_ = opened.state;
  spool_reopenings_.fetch_add(1);
  spool_ = std::move(reopened->opened.db);
  return spool_;
}

void Tracker::publish_spool_reopenings() {
  const uint64_t reopenings = spool_reopenings_.load();
  if (reopenings == state_.spool_reopenings_published) return;
  state_.spool_reopenings_published = reopenings;
  state_.spool_state = reopened_state_.load();
  state_.status.local_db_salvaged = reopened_salvaged_.load();
  publish_spool_state(state_);
}

void Tracker::run_after_stop(std::function<void()> work) {
  MutexLock lock(after_stop_mutex_);
  std::optional<std::thread> before = std::exchange(after_stop_, std::nullopt);
  // The thread takes the one before it along and joins it first, so that
  // the work runs in the order given and one handle stands for all of it.
  auto run = [before = std::make_shared<std::optional<std::thread>>(std::move(before)),
              work = std::move(work)] {
    if (*before && (*before)->joinable()) (*before)->join();
    work();
  };
  try {
    after_stop_.emplace(run);
  } catch (const std::system_error&) {
    run();
  }
}

void Tracker::wait_after_stop() {
  std::optional<std::thread> latest;
  {
    MutexLock lock(after_stop_mutex_);
    latest = std::exchange(after_stop_, std::nullopt);
  }
  if (latest && latest->joinable()) latest->join();
}

Tracker::~Tracker() {
  wait_after_stop();
  // A session still running: its loops may hold or wait for either lock until
  // they see their signal, so its parts are taken out under the status lock
  // and the loops are joined after it is released.
  std::optional<SessionParts> parts;
  {
    MutexLock lock(status_mutex_);
    parts = std::exchange(state_.session, std::nullopt);
    if (!state_.unsaved.empty())
      log::tracker().error(
          "{} closed segment(s) that the spool refused are lost with the process; a checkpoint "
          "row may still stand for the last of them",
          state_.unsaved.size());
  }
  if (!parts) return;
  parts->shutdown->trigger();
  for (auto* task : {&parts->capture_task, &parts->sync_task, &parts->screenshot_task}) {
    if (*task && (*task)->joinable()) (*task)->join();
  }
}

StatusSnapshot Tracker::status() {
  MutexLock lock(status_mutex_);
  publish_spool_reopenings();
  return state_.status;
}

TrackerState& Tracker::TEST_lock_state() {
  status_mutex_.lock();
  return state_;
}

void Tracker::TEST_unlock_state() { status_mutex_.unlock(); }

spool::LocalDb& Tracker::TEST_lock_spool() {
  spool_mutex_.lock();
  return spool_;
}

void Tracker::TEST_unlock_spool() { spool_mutex_.unlock(); }

}  // namespace fw::tracking
