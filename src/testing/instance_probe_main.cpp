// A second launch for the single-instance tests.
//   instance-probe claim FOLDER NAME ARGS...   claims the instance; exits 0 when
//                                              it handed ARGS over, 3 when it is
//                                              the first, 1 on an error
//   instance-probe raw SOCKET ARGS...          sends a frame without claiming;
//                                              exits 0 on an answer, 4 without one
//   instance-probe lock FILE                   takes the instance lock on FILE and
//                                              keeps it as the agent does, printing
//                                              "locked" and running until killed;
//                                              exits 3 when another process holds it
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/instance_lock.hpp"
#include "platform/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  fw::platform::InstanceMessage message;
  char cwd[4096];
  message.cwd = getcwd(cwd, sizeof cwd) ? cwd : "";
  if (mode == "claim" && argc >= 4) {
    message.args.emplace_back(argv[0]);
    for (int i = 4; i < argc; ++i) message.args.emplace_back(argv[i]);
    auto r = fw::platform::claim_single_instance(argv[2], argv[3], message);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().display().c_str());
      return 1;
    }
    return *r ? 3 : 0;
  }
  if (mode == "lock") {
    const auto taken = fw::platform::acquire_instance_lock(argv[2]);
    if (taken == fw::platform::InstanceLock::HeldElsewhere) return 3;
    if (taken != fw::platform::InstanceLock::Acquired) return 1;
    fw::platform::keep_instance_lock();
    std::printf("locked\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  if (mode == "raw") {
    for (int i = 3; i < argc; ++i) message.args.emplace_back(argv[i]);
    auto frame = fw::platform::encode_instance_message(message);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[2]);
    if (fd < 0 || !frame.ok() || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      return 1;
    if (send(fd, frame->data(), frame->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame->size()))
      return 4;
    char ack = 0;
    return recv(fd, &ack, 1, 0) == 1 ? 0 : 4;
  }
  return 2;
}
