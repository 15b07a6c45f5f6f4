#pragma once
// Starting another program as a process of its own, without waiting for it:
// how the agent hands over to an installer.

#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace fw::platform {

/// Starts the program file at `program` (its path as given, not looked up in
/// PATH) with these arguments after its own name, detached from the agent:
/// in a session of its own, with the agent's environment, standard input,
/// output and error on the null device, and no other descriptor of the agent
/// (neither its instance lock nor its sockets), so that it outlives the
/// agent and holds nothing of it. No handle to the process is kept. Fails,
/// with the system's text, when the program cannot be started (missing, not
/// executable, not a program).
Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace fw::platform
