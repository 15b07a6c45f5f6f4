#include "testing/desktop/private_x_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "testing/eventually.hpp"

namespace fw::testing {

Result<std::unique_ptr<PrivateXServer>> PrivateXServer::start(
    const std::string& screen, const std::vector<std::string>& extra_args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno(errno).context("starting Xvfb");
  // Everything the child needs is made before fork: after it only
  // async-signal-safe calls are allowed.
  const std::string fd_text = std::to_string(fds[1]);
  std::vector<const char*> argv = {"Xvfb",         "-displayfd", fd_text.c_str(), "-screen", "0",
                                   screen.c_str(), "-nolisten",  "tcp",           "-noreset"};
  for (const auto& a : extra_args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return Error::from_errno(errno).context("starting Xvfb");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::fcntl(fds[1], F_SETFD, 0);  // the display number is written here
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execvp("Xvfb", const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::unique_ptr<PrivateXServer> server(new PrivateXServer());
  server->pid_ = pid;

  std::string number;
  // Xvfb closes the pipe if it ends; until then a busy machine may take long.
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n')
    return Error::msg("Xvfb did not report a display (is the xvfb package installed?)");
  number.pop_back();
  server->display_ = ":" + number;
  return server;
}

PrivateXServer::~PrivateXServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace fw::testing
