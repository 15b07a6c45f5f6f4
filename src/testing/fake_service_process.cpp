#include "testing/fake_service_process.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "testing/fake_service_routes.hpp"

namespace fw::testing {

namespace {

constexpr std::string_view LISTENING = "fake-service listening on ";

}  // namespace

FakeServiceProcess::FakeServiceProcess(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const std::filesystem::path& log_file) {
  const std::string exe = program;
  std::vector<std::string> argv_store{exe};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec, so that programs started later do not hold the pipe open
  // (dup2 makes the child's standard output inheritable again).
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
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
  if (!log_file.empty()) log_ = std::fopen(log_file.c_str(), "we");
  char line[8192];
  while (std::fgets(line, sizeof line, out_)) {
    if (log_) std::fputs(line, log_);
    if (line[0] == '{') {
      connection_code_ = line;
      while (!connection_code_.empty() && connection_code_.back() == '\n')
        connection_code_.pop_back();
      break;
    }
    output_ += line;
    std::string_view text = line;
    if (text.rfind(LISTENING, 0) == 0) {
      text.remove_prefix(LISTENING.size());
      while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
      base_url_ = text;
    }
  }
  if (log_) std::fflush(log_);
  drain_ = std::thread([out = out_, log = log_] {
    char rest[8192];
    while (std::fgets(rest, sizeof rest, out)) {
      if (!log) continue;
      std::fputs(rest, log);
      std::fflush(log);
    }
  });
}

nlohmann::json FakeServiceProcess::received() const {
  const size_t api = base_url_.rfind("/api");
  if (!ok() || api == std::string::npos) return nlohmann::json::object();
  const auto code = nlohmann::json::parse(connection_code_, nullptr, false);
  if (!code.is_object() || !code.contains("token") || !code["token"].is_string())
    return nlohmann::json::object();
  httplib::Client client(base_url_.substr(0, api));
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto answer = client.Get(std::string(fake_api::RECEIVED_PATH),
                           {{"Authorization", "Bearer " + code["token"].get<std::string>()}});
  if (!answer || answer->status != 200) return nlohmann::json::object();
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  return body.is_object() ? body : nlohmann::json::object();
}

int FakeServiceProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
  }
  // The program has ended, so its output ends too.
  if (drain_.joinable()) drain_.join();
  if (out_) {
    fclose(out_);
    out_ = nullptr;
  }
  if (log_) {
    fclose(log_);
    log_ = nullptr;
  }
  return status_;
}

FakeServiceProcess::~FakeServiceProcess() { stop(); }

}  // namespace fw::testing
