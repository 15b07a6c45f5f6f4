#pragma once
// Process start-up: from the entry point to the running agent.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app.hpp"
#include "spool/local_db.hpp"
#include "ui/app_config.hpp"

namespace fw {

/// The one database line start-up writes to startup.log:
/// "db.recovered problem={} salvaged={}" (the sum of the four counts) for a
/// rebuilt file, "db.memory problem={}" for any other state with a problem,
/// otherwise "db.ready role=secondary" or "db.ready".
std::string db_marker(spool::LocalDbState state, std::optional<spool::DbProblem> problem,
                      const std::array<uint32_t, 4>& salvaged, bool secondary);

/// How long a second launch waits for the running agent to take its
/// arguments. The running agent takes them only once its spool is open and
/// its window toolkit and web context are made, which on a busy machine (a
/// session's log-in, a build beside it) has taken well over 30 s; the
/// waiting launch shows nothing and costs next to nothing meanwhile.
inline constexpr std::chrono::seconds HAND_OVER_LIMIT{120};

/// The stack of the thread that builds the application's configuration.
inline constexpr size_t CONFIG_BUILDER_STACK = size_t{8} << 20;

/// The per-user folders, the instance lock and the spool, as start-up opens
/// them: the in-memory spool when the folders cannot be used, the file as a
/// second instance's (`secondary`) when another agent holds the lock. A lock
/// taken is kept for the process (platform::keep_instance_lock). The
/// errors met on the way are not logged: the database marker is their only
/// trace.
spool::OpenedLocalDb open_agent_spool();

/// Runs `builder` on a thread of its own with an 8 MiB stack and waits for it.
/// A thread that cannot be made is a fatal error ("unable to create thread
/// with 8MiB stack"). A builder that throws ends the process with exit code
/// 101, after a PANIC line in startup.log and "the generated application
/// context panicked during creation: {what}" on standard error.
ui::AgentAppConfig build_app_config_on_large_stack(
    const std::function<ui::AgentAppConfig()>& builder);

/// Start-up, then the application: the panic hook, the start-up log's first
/// lines, the logger, the per-user folders, the instance lock and the spool,
/// the database marker, then "app.build" and the web-view application (its
/// configuration built on a thread with a large stack), which runs until its
/// event loop ends: the tray's quit, SIGINT or SIGTERM (both quit as the tray
/// does). A launch that finds the running agent listening hands its arguments
/// over at once, before it takes the lock or opens the spool, writes
/// "db.ready role=secondary" and "app.build" and ends with 0. A second launch
/// (the instance lock is held by another agent) builds no application: after
/// its database marker and "app.build" it hands its arguments to the running
/// agent, waiting up to HAND_OVER_LIMIT for it, and ends (0, or 1 with
/// "instance.handover.failed: {}" when nobody took them). Returns the exit
/// code. A failure to build the application
/// is fatal ("FATAL run: {}" in startup.log).
int run(int argc, char** argv);

/// What builds the web-view application: shell::build_application in the
/// agent; a test host may put the same core behind another shell.
using ApplicationBuilder = std::function<Result<std::unique_ptr<shell::Application>>(
    shell::AppContext, shell::AppHooks, std::shared_ptr<shell::ManagedState>)>;

/// run() with the application made by `build` instead of the desktop's (the
/// page host of the tests).
int TEST_run(int argc, char** argv, const ApplicationBuilder& build);

/// The process entry: runs start-up and then the application until it exits.
/// Returns the process's exit code.
int agent_main(int argc, char** argv);

}  // namespace fw
