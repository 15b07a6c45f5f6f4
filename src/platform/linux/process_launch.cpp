#include "platform/process_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fw::platform {
namespace {

// The spawn's attributes and file actions, destroyed with the object.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false, actions_ok = false;

  SpawnSetup() {
    attr_ok = posix_spawnattr_init(&attr) == 0;
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int configure(SpawnSetup& s) {
  if (!s.attr_ok || !s.actions_ok) return ENOMEM;
  // A session of its own (so it stays when the agent's session or terminal
  // goes), every signal at its default action and none blocked: the agent's
  // own signal settings are no business of the new program.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int err = posix_spawnattr_setflags(
          &s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
      err != 0)
    return err;
  if (int err = posix_spawnattr_setsigmask(&s.attr, &none); err != 0) return err;
  if (int err = posix_spawnattr_setsigdefault(&s.attr, &all); err != 0) return err;
  // Standard streams on the null device, and every other descriptor closed,
  // whether or not it was opened close-on-exec: libraries open some without.
  for (int fd = 0; fd <= 2; ++fd) {
    if (int err = posix_spawn_file_actions_addopen(&s.actions, fd, "/dev/null",
                                                   fd == 0 ? O_RDONLY : O_WRONLY, 0);
        err != 0)
      return err;
  }
  return posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
}

}  // namespace

Status launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  if (int err = configure(setup); err != 0)
    return Error::from_errno(err).context("preparing to start {}", program.string());
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn (not posix_spawnp): the path is the program, never looked up.
  // glibc reports a failed exec here, so a file that cannot run is an error.
  if (int err =
          posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
      err != 0)
    return Error::from_errno(err).context("starting {}", program.string());
  return {};
}

}  // namespace fw::platform
