#pragma once

namespace fw {

/// The process entry: runs start-up and then the application until it exits.
/// Returns the process's exit code.
int agent_main(int argc, char** argv);

}  // namespace fw
