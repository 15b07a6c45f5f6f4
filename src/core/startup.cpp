#include "core/startup.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/app_dirs.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "core/panic_hook.hpp"
#include "core/setup.hpp"
#include "core/startup_log.hpp"
#include "core/tracking_control.hpp"
#include "platform/instance_lock.hpp"
#include "platform/single_instance.hpp"
#include "shell/app.hpp"
#include "spool/open_spool.hpp"
#include "tracking/session.hpp"
#include "tracking/tracker.hpp"
#include "util/http.hpp"
#include "util/log.hpp"
#include "util/panic.hpp"
#include "util/private_files.hpp"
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

}  // namespace

OpenedLocalDb open_agent_spool() {
  const auto dirs = require_app_dirs();
  if (!dirs.ok()) return without_folders();
  if (create_private_folders(dirs->data_folder)) return without_folders();
  const auto spool_path = dirs->data_folder / "agent.db";

  const platform::InstanceLock lock =
      platform::acquire_instance_lock(dirs->data_folder / "agent.lock");
  // Deleting the file must not let a later launch take a lock of its own.
  if (lock == platform::InstanceLock::Acquired) platform::keep_instance_lock();
  const bool secondary = lock == platform::InstanceLock::HeldElsewhere;
  const std::string backup_stamp = time::local_stamp(time::now());
  return spool::open_spool(spool_path, secondary, backup_stamp);
}

namespace {

// SIGINT and SIGTERM end the agent as the tray's quit does (the session
// stopped, its last segment written, exit code 0): their handler writes to a
// pipe that a watcher thread reads. Handlers (unlike a blocked signal mask)
// are not passed on to programs the agent starts.
int g_stop_pipe[2] = {-1, -1};
constexpr char SIGNAL_BYTE = 's';
constexpr char FINISH_BYTE = 'q';

void on_stop_signal(int /*sig*/) {
  const int saved = errno;
  [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &SIGNAL_BYTE, 1);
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

// Runs `on_stop` for every stop signal, from the moment it starts (a signal
// that came earlier waits in the pipe) until finish().
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void()> on_stop) {
    if (g_stop_pipe[0] < 0) return;
    thread_ = std::thread([on_stop = std::move(on_stop)] {
      for (;;) {
        char byte = 0;
        const ssize_t n = ::read(g_stop_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == FINISH_BYTE) return;
        try {
          on_stop();
        } catch (const std::exception& e) {
          log::root().error("stop signal not handled: {}", e.what());
        } catch (...) {
          log::root().error("stop signal not handled");
        }
      }
    });
  }
  ~StopSignalWatcher() { finish(); }
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  /// Ends the watcher; a signal after this is only written to the pipe.
  void finish() {
    if (!thread_.joinable()) return;
    [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &FINISH_BYTE, 1);
    thread_.join();
  }

 private:
  std::thread thread_;
};

struct ConfigBuild {
  const std::function<ui::AgentAppConfig()>* builder = nullptr;
  std::optional<ui::AgentAppConfig> config;
  std::optional<std::string> failure;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigBuild*>(arg);
  try {
    job->config.emplace((*job->builder)());
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "<non-string panic payload>";
  }
  return nullptr;
}

// The hooks of the agent's application, steps of start-up in this order:
// the single-instance guard's callback, the setup callback, the window-event
// handler and the command handler.
shell::AppHooks agent_hooks(const SetupEnv& env) {
  shell::AppHooks hooks;
  hooks.on_second_instance = [](shell::App& app, std::vector<std::string> args, std::string cwd) {
    on_second_instance(app, args, cwd);
  };
  if (const auto dirs = app_dirs()) hooks.single_instance_fallback_folder = dirs->data_folder;
  hooks.setup = [env](shell::App& app) { setup_app(app, env); };
  hooks.on_window_event = &on_window_event;
  hooks.invoke_handler = make_invoke_handler({env.credentials, env.autostart});
  return hooks;
}

// Builds and runs the application until its event loop ends; gives the exit
// code. Nothing that uses the application outlives it: the stop watcher,
// the background sync and a session still running end first.
int run_application(const std::shared_ptr<tracking::Tracker>& tracker, int argc, char** argv,
                    const ApplicationBuilder& build) {
  SetupEnv env;
  env.args.assign(argv, argv + argc);
  env.autostart = default_autostart_env();
  env.credentials = platform::system_credential_store();
  env.background_stop = std::make_shared<ShutdownSignal>();

  auto state = std::make_shared<shell::ManagedState>();
  state->manage(std::make_shared<AppState>(tracker));
  shell::AppHooks hooks = agent_hooks(env);

  const ui::AgentAppConfig config = build_app_config_on_large_stack(
      [] { return ui::run_app_context_builder(ui::embedded_asset_table()); });
  auto built = build(config.shell_context(), std::move(hooks), state);
  if (!built.ok()) fatal_run_error(built.error().display());
  std::unique_ptr<shell::Application> application = std::move(built).value();

  shell::App& app = application->app();
  StopSignalWatcher watcher([&app, tracker] {
    log::root().info("stop signal received: quitting");
    app.spawn([&app, tracker] { quit_agent(*tracker, app); });
  });
  const int code = application->run(argc, argv);
  watcher.finish();
  env.background_stop->trigger();
  (void)tracking::stop_session(*tracker);
  application.reset();  // waits for the tasks still running
  // A start that was already running as a task when the loop ended.
  (void)tracking::stop_session(*tracker);
  return code;
}

// What a launch hands to the running agent: its arguments and working folder.
platform::InstanceMessage launch_message(int argc, char** argv) {
  platform::InstanceMessage message;
  message.args.assign(argv, argv + argc);
  std::error_code ec;
  message.cwd = std::filesystem::current_path(ec).string();
  return message;
}

Result<std::filesystem::path> socket_folder() {
  const auto dirs = app_dirs();
  return platform::instance_socket_folder(dirs ? dirs->data_folder : std::filesystem::path());
}

// The end of a launch that handed itself over, or tried to: its exit code.
int after_hand_over(const Status& handed) {
  if (handed.ok()) {
    log::root().info("handed the launch over to the running instance");
    return 0;
  }
  const std::string why = handed.error().display();
  append_startup_log(fmt::format("instance.handover.failed: {}", why));
  std::fprintf(stderr,
               "another Fennowick agent holds the spool, but this launch could not be handed "
               "over to it: %s\n",
               why.c_str());
  return 1;
}

// A launch while another agent holds the instance lock: its arguments and
// working folder go to that agent, which may still be starting (its guard
// is claimed only once its spool is open), so the launch waits for it, up
// to HAND_OVER_LIMIT. It never claims the guard itself: only the holder of
// the lock runs. Gives the exit code.
int hand_over_launch(int argc, char** argv) {
  // A stop signal ends this launch at once; there is nothing to stop cleanly.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  auto folder = socket_folder();
  return after_hand_over(folder.ok()
                             ? platform::hand_over_to_running_instance(
                                   *folder, std::string(ui::APP_IDENTIFIER),
                                   launch_message(argc, argv), system_clock(), HAND_OVER_LIMIT)
                             : Status(folder.error()));
}

// A launch while the agent runs and listens hands itself over before it
// touches the lock or the spool: the lock file may have been deleted (a
// clean-up of the data folder), and a launch that took a new one would run
// start-up's housekeeping on the running agent's spool, its open segment's
// checkpoint taken for an interrupted session's. It is a secondary instance
// and writes that marker. None when no agent listens (or it could not be
// asked): start-up goes on, and the lock decides.
std::optional<int> hand_over_to_listening_agent(int argc, char** argv) {
  auto folder = socket_folder();
  if (!folder.ok()) return std::nullopt;
  auto handed = platform::hand_over_if_listening(*folder, std::string(ui::APP_IDENTIFIER),
                                                 launch_message(argc, argv));
  if (!handed.ok() || !*handed) return std::nullopt;
  append_startup_log(db_marker(spool::LocalDbState::Healthy, std::nullopt, {}, true));
  append_startup_log("app.build");
  return after_hand_over({});
}

}  // namespace

std::string db_marker(spool::LocalDbState state, std::optional<DbProblem> problem,
                      const std::array<uint32_t, 4>& salvaged, bool secondary) {
  if (state != spool::LocalDbState::Healthy && problem) {
    if (state == spool::LocalDbState::Recovered) {
      return fmt::format("db.recovered problem={} salvaged={}", spool::problem_name(*problem),
                         spool::salvaged_total(salvaged));
    }
    return fmt::format("db.memory problem={}", spool::problem_name(*problem));
  }
  return secondary ? "db.ready role=secondary" : "db.ready";
}

ui::AgentAppConfig build_app_config_on_large_stack(
    const std::function<ui::AgentAppConfig()>& builder) {
  ConfigBuild job;
  job.builder = &builder;
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) FW_PANIC("unable to create thread with 8MiB stack");
  pthread_t thread;
  int rc = ::pthread_attr_setstacksize(&attr, CONFIG_BUILDER_STACK);
  if (rc == 0) rc = ::pthread_create(&thread, &attr, &build_config, &job);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) FW_PANIC("unable to create thread with 8MiB stack");
  ::pthread_join(thread, nullptr);
  if (job.failure || !job.config) {
    const std::string what = job.failure.value_or("no configuration");
    append_startup_log(panic_line("<unknown location>", what));
    std::fprintf(stderr, "the generated application context panicked during creation: %s\n",
                 what.c_str());
    std::exit(101);
  }
  return std::move(*job.config);
}

namespace {

int run_with(int argc, char** argv, const ApplicationBuilder& build) {
  install_panic_hook();
  install_stop_handlers();
  // Before the first line goes to startup.log and before the spool opens.
  if (const auto dirs = app_dirs()) restrict_agent_files(*dirs);
  append_startup_log("----------------------------------------");
  append_startup_log(fmt::format("startup.begin version={}", FW_VERSION));
  log::init_from_env();
  append_startup_log("logger.ready");
  // Before any other thread starts (see http::init_global). A failure comes
  // back to every client built, whose requests then fail with its text.
  if (const Status http = http::init_global(); !http.ok())
    log::root().error("{}", http.error().display());
  append_startup_log("token_store.persistent");

  if (const auto handed = hand_over_to_listening_agent(argc, argv)) return *handed;

  // The tracker reports how the spool was opened and cleans it up; the
  // marker says what it found.
  const tracking::Tracker::Created created = tracking::Tracker::create(open_agent_spool());
  const tracking::SpoolOpenFacts& facts = created.facts;
  append_startup_log(db_marker(facts.state, facts.problem, facts.salvaged, facts.secondary));

  append_startup_log("app.build");
  // Only the holder of the instance lock becomes the running agent.
  if (facts.secondary) return hand_over_launch(argc, argv);

  const std::shared_ptr<tracking::Tracker> tracker = created.tracker;
  return run_application(tracker, argc, argv, build);
}

}  // namespace

int run(int argc, char** argv) { return run_with(argc, argv, &shell::build_application); }

int TEST_run(int argc, char** argv, const ApplicationBuilder& build) {
  return run_with(argc, argv, build);
}

int agent_main(int argc, char** argv) { return run(argc, argv); }

}  // namespace fw
