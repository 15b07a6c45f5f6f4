#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "testing/eventually.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace fw::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Test folders come from mkdtemp: mode 0700, as the guard wants them.
using Folder = testing::TempDir;

// Collects what the running instance receives.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<InstanceMessage> got;
  void put(InstanceMessage msg) {
    std::lock_guard lock(m);
    got.push_back(std::move(msg));
    cv.notify_all();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, testing::PATIENCE, [&] { return got.size() >= n; });
  }
};

std::string probe_program() { return fmt::format("{}/src/instance-probe", FW_BINARY_DIR); }

// This process's environment for a probe that runs as another user from
// `folder`. A ThreadSanitizer build names its suppressions file in
// TSAN_OPTIONS, and a program that cannot read that file stops at once; the
// source tree may lie where the other user cannot reach it (under /root, say),
// so that user gets a copy inside the folder.
std::vector<std::string> environment_for_other_user(const fs::path& folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (auto& entry : env) {
    if (!entry.starts_with("TSAN_OPTIONS=")) continue;
    const size_t at = entry.find("suppressions=");
    if (at == std::string::npos) continue;
    const size_t from = at + std::string_view("suppressions=").size();
    const size_t to = std::min(entry.find(':', from), entry.size());
    const fs::path copy = folder / "tsan_suppressions.txt";
    fs::copy_file(entry.substr(from, to - from), copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms(0644));
    entry.replace(from, to - from, copy.string());
  }
  return env;
}

// Runs the probe program in `cwd` with the arguments; gives its exit code.
int run_probe(const std::vector<std::string>& args, const fs::path& cwd, uid_t as_user = 0,
              std::string exe = probe_program(), std::vector<std::string> env = {}) {
  std::vector<char*> argv;
  argv.push_back(exe.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (as_user != 0 && setuid(as_user) != 0) _exit(125);
    execve(exe.c_str(), argv.data(), env.empty() ? environ : envp.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SingleInstance, ASecondProcessHandsOverItsArgumentsAndEnds) {
  Folder folder;
  Inbox inbox;
  auto first = claim_single_instance(folder.path(), "agent", {{"/first"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_TRUE(*first);
  (*first)->start([&](InstanceMessage m) { inbox.put(std::move(m)); });
  struct stat st;
  ASSERT_EQ(lstat((folder.path() / "agent.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<std::string> odd = {
      "--minimised",           "", "a b", "quote\"s 'x'", "$HOME `id`", "line\nbreak", "\xff\xfe",
      std::string(100000, 'z')};
  fs::path cwd = folder.path() / "work dir";
  fs::create_directory(cwd);
  std::vector<std::string> args = {"claim", folder.path().string(), "agent"};
  args.insert(args.end(), odd.begin(), odd.end());
  EXPECT_EQ(run_probe(args, cwd), 0);
  ASSERT_TRUE(inbox.wait_for(1));
  {
    std::lock_guard lock(inbox.m);
    const InstanceMessage& m = inbox.got[0];
    ASSERT_EQ(m.args.size(), odd.size() + 1);
    EXPECT_TRUE(m.args[0].ends_with("instance-probe"));
    EXPECT_EQ(std::vector<std::string>(m.args.begin() + 1, m.args.end()), odd);
    EXPECT_EQ(m.cwd, cwd.string());
  }
  // Again, from within this process.
  auto second = claim_single_instance(folder.path(), "agent", {{"/again", "--minimised"}, "/x"});
  ASSERT_TRUE(second.ok()) << second.error().display();
  EXPECT_FALSE(*second);
  ASSERT_TRUE(inbox.wait_for(2));

  // Once the first has ended, the next launch is the first again.
  first->reset();
  EXPECT_FALSE(fs::exists(folder.path() / "agent.sock"));
  EXPECT_EQ(run_probe({"claim", folder.path().string(), "agent"}, folder.path()), 3);
}

// A launch that may only hand over: it waits for the running instance to
// listen, on the clock it is given, and never listens itself.
TEST(SingleInstance, HandOverWaitsForTheRunningInstanceAndNeverClaimsIt) {
  Folder folder;
  {
    // Nobody ever listens (a socket left behind by a crashed instance is
    // there): the hand-over fails after the limit, and leaves no socket of
    // its own.
    const fs::path stale = folder.path() / "agent.sock";
    {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, stale.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    }
    testing::FakeClock clock;
    auto handed = std::async(std::launch::async, [&] {
      return hand_over_to_running_instance(folder.path(), "agent", {{"/late"}, "/"}, clock, 30s);
    });
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(29900ms);
    ASSERT_TRUE(clock.await_waiters(1));
    EXPECT_EQ(handed.wait_for(0s), std::future_status::timeout);
    clock.advance(100ms);
    const Status result = handed.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), "no running instance took the launch within 30 s");
    struct stat st;
    ASSERT_EQ(::lstat(stale.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_FALSE(fs::exists(folder.path() / "agent.lock"));  // the guard's lock: never taken
    fs::remove(stale);
  }
  {
    // The running instance starts listening while the launch waits.
    testing::FakeClock clock;
    auto handed = std::async(std::launch::async, [&] {
      return hand_over_to_running_instance(folder.path(), "agent", {{"/late", "--minimised"}, "/w"},
                                           clock, 30s);
    });
    ASSERT_TRUE(clock.await_waiters(1));
    clock.advance(5s);
    ASSERT_TRUE(clock.await_waiters(1));
    Inbox inbox;
    auto first = claim_single_instance(folder.path(), "agent", {{"/first"}, "/"});
    ASSERT_TRUE(first.ok()) << first.error().display();
    ASSERT_TRUE(*first);
    (*first)->start([&](InstanceMessage m) { inbox.put(std::move(m)); });
    clock.advance(100ms);
    const Status result = handed.get();
    ASSERT_TRUE(result.ok()) << result.error().display();
    ASSERT_TRUE(inbox.wait_for(1));
    std::lock_guard lock(inbox.m);
    EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"/late", "--minimised"}));
    EXPECT_EQ(inbox.got[0].cwd, "/w");
  }
}

TEST(SingleInstance, AStaleSocketIsReplacedAndOtherFilesAreKept) {
  Folder folder;
  fs::path path = folder.path() / "agent.sock";
  {
    // A socket whose instance crashed: the file stays, nobody listens.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  auto claim = claim_single_instance(folder.path(), "agent", {{"/a"}, "/"});
  ASSERT_TRUE(claim.ok()) << claim.error().display();
  EXPECT_TRUE(*claim);
  claim->reset();

  std::ofstream(folder.path() / "other.sock") << "not a socket";
  auto refused = claim_single_instance(folder.path(), "other", {{"/a"}, "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("is not a socket"), std::string::npos)
      << refused.error().display();
  EXPECT_TRUE(fs::is_regular_file(folder.path() / "other.sock"));
}

TEST(SingleInstance, OnlyPeersOfTheSameUserAndWellFormedMessagesAreTaken) {
  Folder folder;
  Inbox inbox;
  auto first = claim_single_instance(folder.path(), "agent", {{"/first"}, "/"});
  ASSERT_TRUE(first.ok() && *first);
  (*first)->start([&](InstanceMessage m) { inbox.put(std::move(m)); });
  std::string sock = (folder.path() / "agent.sock").string();

  // Garbage is dropped; the instance keeps serving.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed without an answer
    close(fd);
  }
  EXPECT_EQ(run_probe({"raw", sock, "ok"}, folder.path()), 0);
  ASSERT_TRUE(inbox.wait_for(1));

  if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to start";
  // Open the way for another user, as a careless folder would.
  chmod(folder.path().c_str(), 0755);
  chmod(sock.c_str(), 0666);
  // The build tree may lie where the other user cannot reach it (under /root,
  // say): give that user a copy of the probe inside the opened folder.
  const fs::path probe = folder.path() / "instance-probe";
  fs::copy_file(probe_program(), probe);
  fs::permissions(probe, fs::perms(0755));
  // The server hands a message on before it answers or hangs up, so once the
  // probe has seen the connection closed without an answer, nothing of it can
  // still arrive.
  EXPECT_EQ(run_probe({"raw", sock, "foreign"}, "/", 65534, probe.string(),
                      environment_for_other_user(folder.path())),
            4);
  std::lock_guard lock(inbox.m);
  EXPECT_EQ(inbox.got.size(), 1u);
}

TEST(SingleInstance, TheSocketFolderIsPrivate) {
  Folder base;
  const char* saved = getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";

  unsetenv("XDG_RUNTIME_DIR");
  auto fallback = instance_socket_folder(base.path() / "data");
  ASSERT_TRUE(fallback.ok()) << fallback.error().display();
  EXPECT_EQ(*fallback, base.path() / "data" / "instance");
  struct stat st;
  ASSERT_EQ(stat(fallback->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_EQ(instance_socket_folder(base.path() / "data").value_or(""),
            base.path() / "data" / "instance");

  fs::path open_dir = base.path() / "open";
  fs::create_directory(open_dir);
  chmod(open_dir.c_str(), 0755);
  setenv("XDG_RUNTIME_DIR", open_dir.c_str(), 1);
  EXPECT_EQ(instance_socket_folder(base.path() / "data").value_or(""),
            base.path() / "data" / "instance");
  chmod(open_dir.c_str(), 0700);
  EXPECT_EQ(instance_socket_folder(base.path() / "data").value_or(""), open_dir);

  // The private folder itself must be private too.
  unsetenv("XDG_RUNTIME_DIR");
  chmod((base.path() / "data" / "instance").c_str(), 0777);
  auto refused = instance_socket_folder(base.path() / "data");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().display().find("open to other users"), std::string::npos);

  if (saved) {
    setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace fw::platform
