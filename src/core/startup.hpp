#pragma once
// Process start-up: from the entry point to the running agent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "spool/local_db.hpp"

namespace fw {

/// The one database line start-up writes to startup.log:
/// "db.recovered problem={} salvaged={}" (the sum of the four counts) for a
/// rebuilt file, "db.memory problem={}" for any other state with a problem,
/// otherwise "db.ready role=secondary" or "db.ready".
std::string db_marker(spool::LocalDbState state, std::optional<spool::DbProblem> problem,
                      const std::array<uint32_t, 4>& salvaged, bool secondary);

/// Start-up: the panic hook, the start-up log's first lines, the logger, the
/// per-user folders, the instance lock and the spool, then the database
/// marker. Then runs until SIGINT or SIGTERM asks the process to end.
void run();

/// The process entry: runs start-up and then the application until it exits.
/// Returns the process's exit code.
int agent_main(int argc, char** argv);

}  // namespace fw
