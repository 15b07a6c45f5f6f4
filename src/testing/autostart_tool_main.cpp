// autostart-tool: runs the bodies of the pages' autostart commands against the
// desktop's real autostart store, in a process of its own, for a given program
// path. The package test gives it the path of a running installed agent
// (/proc/PID/exe, the same link the agent reads for itself), so what it writes
// is the entry that agent writes when the user turns autostart on.
//
//   autostart-tool PROGRAM get          cmd_get_autostart
//   autostart-tool PROGRAM on|off       cmd_set_autostart
//
// Prints the answer ("on", "off", ...) on standard output. Exit codes: 0 done,
// 1 the command answered an error (its text on standard error), 2 usage.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/autostart.hpp"
#include "platform/autostart_store.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] != '/') {
    std::fprintf(stderr, "usage: autostart-tool /PROGRAM get|on|off\n");
    return 2;
  }
  std::string_view command = argv[2];
  if (command != "get" && command != "on" && command != "off") {
    std::fprintf(stderr, "usage: autostart-tool /PROGRAM get|on|off\n");
    return 2;
  }
  const std::unique_ptr<fw::platform::AutostartStore> store =
      fw::platform::open_autostart_store(std::string(fw::AUTOSTART_NAME));
  const std::filesystem::path program = argv[1];
  const fw::AutostartEnv env{store.get(),
                             [program]() -> fw::Result<std::filesystem::path> { return program; }};
  fw::Result<std::string> answer =
      command == "get" ? fw::cmd_get_autostart(env) : fw::cmd_set_autostart(env, command == "on");
  if (!answer.ok()) {
    std::fprintf(stderr, "%s\n", answer.error().display().c_str());
    return 1;
  }
  std::printf("%s\n", answer->c_str());
  return 0;
}
