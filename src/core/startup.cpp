#include "core/startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_dirs.hpp"
#include "core/panic_hook.hpp"
#include "core/startup_log.hpp"
#include "platform/instance_lock.hpp"
#include "spool/open_spool.hpp"
#include "tracking/tracker.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace fw {
namespace {

using spool::DbProblem;
using spool::LocalDb;
using spool::OpenedLocalDb;

// The in-memory spool of a process whose per-user folders are unusable.
OpenedLocalDb without_folders() {
  return LocalDb::open_in_memory(std::nullopt, false, DbProblem::Inaccessible);
}

// Folders, instance lock, local time, spool. The errors met on the way are
// not logged: the database marker is their only trace.
OpenedLocalDb open_local_db() {
  const auto dirs = require_app_dirs();
  if (!dirs.ok()) return without_folders();
  std::error_code ec;
  std::filesystem::create_directories(dirs->data_folder, ec);
  if (ec) return without_folders();
  const auto db_path = dirs->data_folder / "agent.db";

  const bool secondary = platform::acquire_instance_lock(dirs->data_folder / "agent.lock") ==
                         platform::InstanceLock::HeldElsewhere;
  const std::string backup_stamp = time::local_stamp(time::now());
  return spool::open_spool(db_path, secondary, backup_stamp);
}

// SIGINT and SIGTERM end the process normally: their handler writes to a
// pipe that the main thread waits on. Handlers (unlike a blocked signal mask)
// are not passed on to programs the agent starts.
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal(int /*sig*/) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &byte, 1);
  errno = saved;
}

void install_stop_handlers() {
  if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) return;  // the default action still ends the process
  struct sigaction action {};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

void wait_for_stop_signal() {
  if (g_stop_pipe[0] < 0) {
    for (;;) ::pause();
  }
  char byte;
  while (::read(g_stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string db_marker(spool::LocalDbState state, std::optional<DbProblem> problem,
                      const std::array<uint32_t, 4>& salvaged, bool secondary) {
  if (state != spool::LocalDbState::Healthy && problem) {
    if (state == spool::LocalDbState::Recovered) {
      uint32_t total = 0;  // a 32-bit sum, as the counts are
      for (uint32_t n : salvaged) total += n;
      return fmt::format("db.recovered problem={} salvaged={}", spool::problem_name(*problem),
                         total);
    }
    return fmt::format("db.memory problem={}", spool::problem_name(*problem));
  }
  return secondary ? "db.ready role=secondary" : "db.ready";
}

void run() {
  install_panic_hook();
  install_stop_handlers();
  append_startup_log("----------------------------------------");
  append_startup_log(fmt::format("startup.begin version={}", FW_VERSION));
  log::init_from_env();
  append_startup_log("logger.ready");
  append_startup_log("token_store.persistent");

  // The tracker reports how the spool was opened and cleans it up; the
  // marker says what it found.
  const tracking::Tracker::Created created = tracking::Tracker::create(open_local_db());
  const tracking::SpoolOpenFacts& facts = created.facts;
  append_startup_log(db_marker(facts.state, facts.problem, facts.salvaged, facts.secondary));

  wait_for_stop_signal();
}

int agent_main(int /*argc*/, char** /*argv*/) {
  run();
  return 0;
}

}  // namespace fw
