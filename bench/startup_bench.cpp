// How fast the agent starts and how much memory it keeps: the time from
// starting the process to "setup.done" in its start-up log (the event loop
// runs, the tray is built, the background sync started), over several
// starts; then, for one agent started with --minimised (both windows
// hidden), its resident memory ten seconds after setup, and apart from it
// that of the web content and network processes it started.
//
//   startup-bench [STARTS]    (default 5)
//
// Run through scripts/bench.sh (it gives the D-Bus session); each start gets
// a fresh home and a private Xvfb. Targets: under 1 s to "setup.done", under
// 150 MB resident for the agent process.

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/testing/private_x_server.hpp"
#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int fail(const std::string& what) {
  std::fprintf(stderr, "startup-bench: %s\n", what.c_str());
  return 1;
}

bool setup_done(const fw::testing::AgentHome& home) {
  const auto m = home.startup_markers();
  return std::find(m.begin(), m.end(), "setup.done") != m.end();
}

// "VmRSS" of a process in kB, or -1.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

struct Child {
  pid_t pid;
  std::string name;
};

// The processes whose parent is `parent`.
std::vector<Child> children_of(pid_t parent) {
  std::vector<Child> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back({pid, stat.substr(open + 1, close - open - 1)});
  }
  ::closedir(proc);
  return out;
}

struct Start {
  double seconds = 0;
  std::unique_ptr<fw::testing::AgentHome> home;
  std::unique_ptr<fw::testing::ChildProcess> agent;
};

// One start on its own display; the agent is left running.
bool start_agent(const std::string& display, const std::vector<std::string>& args, Start& out) {
  out.home = std::make_unique<fw::testing::AgentHome>();
  out.home->env().set("DISPLAY", display);
  const auto begin = Clock::now();
  out.agent = std::make_unique<fw::testing::ChildProcess>(FW_AGENT_EXE, args,
                                                          out.home->root() / "agent.out");
  while (!setup_done(*out.home)) {
    if (Clock::now() - begin > 60s) return false;
    std::this_thread::sleep_for(1ms);
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  return true;
}

bool stop_agent(Start& s) {
  s.agent->signal(SIGTERM);
  const auto exit = s.agent->wait(60s);
  return exit && exit->exited && exit->code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  auto server = fw::testing::PrivateXServer::start("1920x1080x24");
  if (!server.ok()) return fail("no Xvfb: " + server.error().display());
  const std::string display = (*server)->display();

  for (const bool minimised : {false, true}) {
    std::vector<double> times;
    for (int i = 0; i < starts; ++i) {
      Start s;
      if (!start_agent(
              display,
              minimised ? std::vector<std::string>{"--minimised"} : std::vector<std::string>{}, s))
        return fail("no setup.done within 60 s:\n" + s.agent->output());
      times.push_back(s.seconds);
      if (!stop_agent(s)) return fail("the agent did not stop cleanly:\n" + s.agent->output());
    }
    std::sort(times.begin(), times.end());
    std::printf("start to setup.done%s: median %.0f ms, min %.0f ms, max %.0f ms (%d starts)\n",
                minimised ? " (--minimised)" : "", times[times.size() / 2] * 1e3,
                times.front() * 1e3, times.back() * 1e3, starts);
  }

  Start s;
  if (!start_agent(display, {"--minimised"}, s)) return fail("no setup.done within 60 s");
  std::this_thread::sleep_for(10s);
  const long agent_kb = rss_kb(s.agent->pid());
  std::printf("resident memory 10 s after setup, windows hidden: agent %.1f MB\n",
              agent_kb / 1024.0);
  long others_kb = 0;
  for (const Child& c : children_of(s.agent->pid())) {
    const long kb = rss_kb(c.pid);
    if (kb < 0) continue;
    others_kb += kb;
    std::printf("  child %-18s %.1f MB\n", c.name.c_str(), kb / 1024.0);
  }
  std::printf("  children together %.1f MB\n", others_kb / 1024.0);
  if (!stop_agent(s)) return fail("the agent did not stop cleanly");
  return 0;
}
