#include "testing/fake_service_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fw::testing {

FakeServiceProcess::FakeServiceProcess(const std::string& program,
                                       const std::vector<std::string>& args) {
  const std::string exe = program;
  std::vector<std::string> argv_store{exe};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return;
  pid_ = fork();
  if (pid_ < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return;
  }
  if (pid_ == 0) {
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  out_ = fdopen(pipe_fds[0], "r");
  if (!out_) return;
  char line[8192];
  while (std::fgets(line, sizeof line, out_)) {
    if (line[0] == '{') {
      connection_code_ = line;
      while (!connection_code_.empty() && connection_code_.back() == '\n')
        connection_code_.pop_back();
      break;
    }
    output_ += line;
  }
}

int FakeServiceProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  if (out_) {
    fclose(out_);
    out_ = nullptr;
  }
  return status_;
}

FakeServiceProcess::~FakeServiceProcess() { stop(); }

}  // namespace fw::testing
