#pragma once
// The conditions a benchmark ran under, printed at its start so that figures
// from different runs can be told apart: the processor's model and the
// instruction-set flags that change the figures, how many threads the
// benchmark itself uses, and the load average (the machine is shared with
// builds and tests, and a figure taken at load 20 is not one taken at load 1).

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace fw::bench {

// The value of the first "key : value" line of /proc/cpuinfo, or "".
inline std::string cpuinfo_field(std::string_view key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) != 0) continue;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

// The flags of interest that the processor has, in a fixed order.
inline std::string vector_flags() {
  const std::string all = " " + cpuinfo_field("flags") + " ";
  std::string out;
  for (const char* f : {"sse4_2", "avx", "avx2", "fma", "bmi2", "avx512f", "avx512bw", "avx512dq",
                        "avx512vl", "avx512_vnni", "sha_ni"}) {
    if (all.find(std::string(" ") + f + " ") == std::string::npos) continue;
    if (!out.empty()) out += ' ';
    out += f;
  }
  return out.empty() ? "none of interest" : out;
}

/// Prints the conditions line: `threads` is what the benchmark itself runs
/// on (its own threads, or a core it pins itself to), in its own words.
inline void print_conditions(const std::string& threads) {
  double load[3] = {-1, -1, -1};
  if (::getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int usable =
      sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : -1;
  std::printf(
      "conditions: CPU %s, %ld logical CPUs (%d usable here), flags: %s; threads used: %s; "
      "load average %.2f %.2f %.2f\n",
      cpuinfo_field("model name").c_str(), ::sysconf(_SC_NPROCESSORS_ONLN), usable,
      vector_flags().c_str(), threads.c_str(), load[0], load[1], load[2]);
  std::fflush(stdout);
}

}  // namespace fw::bench
