// How fast the agent starts and how much memory it keeps: the time from
// starting the process to "setup.done" in its start-up log (the event loop
// runs, the tray is built, the background sync started), over several
// starts; then, for one agent started with --minimised (both windows
// hidden), its memory ten seconds after setup: Rss and Pss (from
// /proc/PID/smaps_rollup, in MiB) of the agent and of each process
// descended from it (WebKit's web and network processes), and their sum.
// Pss shares each shared page among the processes that map it, so the sum of
// Pss is what the agent and its helpers cost the machine together; the sum
// of Rss counts shared libraries once per process.
//
//   startup-bench [STARTS]    (default 5)
//
// Run through scripts/bench.sh (it gives the D-Bus session); each start gets
// a fresh home and a private Xvfb. The agent is the one beside this program. Targets: under 1 s to
// "setup.done", under 150 MiB resident for the agent process.

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "beside.hpp"
#include "conditions.hpp"
#include "testing/agent_home.hpp"
#include "testing/child_process.hpp"
#include "testing/desktop/private_x_server.hpp"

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

struct Memory {
  long rss_kb = -1;
  long pss_kb = -1;
};

// "Rss" and "Pss" of a process in kB from its smaps_rollup; -1 when unreadable.
Memory memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Rss:", 0) == 0) m.rss_kb = std::strtol(line.c_str() + 4, nullptr, 10);
    if (line.rfind("Pss:", 0) == 0) m.pss_kb = std::strtol(line.c_str() + 4, nullptr, 10);
  }
  return m;
}

double mib(long kb) { return kb / 1024.0; }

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

// Every process descended from `root`, parents before their children.
std::vector<Child> descendants_of(pid_t root) {
  std::vector<Child> out = children_of(root);
  for (size_t i = 0; i < out.size(); ++i) {
    const std::vector<Child> more = children_of(out[i].pid);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

struct Start {
  double seconds = 0;
  std::unique_ptr<fw::testing::AgentHome> home;
  std::unique_ptr<fw::testing::ChildProcess> agent;
};

// One start of `agent` on its own display; the agent is left running.
bool start_agent(const std::filesystem::path& agent, const std::string& display,
                 const std::vector<std::string>& args, Start& out) {
  out.home = std::make_unique<fw::testing::AgentHome>();
  out.home->env().set("DISPLAY", display);
  const auto begin = Clock::now();
  out.agent =
      std::make_unique<fw::testing::ChildProcess>(agent, args, out.home->root() / "agent.out");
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
  fw::bench::print_conditions("the agent and its helpers, one agent at a time");
  const auto program = fw::bench::program_beside_me("fennowick-agent");
  if (!program.ok()) return fail(program.error().display());
  auto server = fw::testing::PrivateXServer::start("1920x1080x24");
  if (!server.ok()) return fail("no Xvfb: " + server.error().display());
  const std::string display = (*server)->display();

  for (const bool minimised : {false, true}) {
    std::vector<double> times;
    for (int i = 0; i < starts; ++i) {
      Start s;
      if (!start_agent(
              *program, display,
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
  if (!start_agent(*program, display, {"--minimised"}, s))
    return fail("no setup.done within 60 s:\n" + s.agent->output());
  std::this_thread::sleep_for(10s);
  std::printf("memory 10 s after setup, windows hidden (smaps_rollup):\n");
  const Memory agent = memory_of(s.agent->pid());
  if (agent.rss_kb < 0 || agent.pss_kb < 0) return fail("no smaps_rollup for the agent");
  std::printf("  %-7d %-22s Rss %7.1f MiB  Pss %7.1f MiB (target: Rss < 150 MiB)\n",
              static_cast<int>(s.agent->pid()), "agent", mib(agent.rss_kb), mib(agent.pss_kb));
  Memory total = agent;
  for (const Child& c : descendants_of(s.agent->pid())) {
    const Memory m = memory_of(c.pid);
    if (m.rss_kb < 0 || m.pss_kb < 0) continue;  // ended meanwhile
    total.rss_kb += m.rss_kb;
    total.pss_kb += m.pss_kb;
    std::printf("  %-7d %-22s Rss %7.1f MiB  Pss %7.1f MiB\n", static_cast<int>(c.pid),
                c.name.c_str(), mib(m.rss_kb), mib(m.pss_kb));
  }
  std::printf("  %-7s %-22s Rss %7.1f MiB  Pss %7.1f MiB\n", "", "together", mib(total.rss_kb),
              mib(total.pss_kb));
  if (!stop_agent(s)) return fail("the agent did not stop cleanly");
  return 0;
}
