// How much memory groups of processes hold, counted so that the figure does
// not move with the neighbours: the distinct physical pages that a group's
// processes have resident (a page that several of them map counts once),
// and how many of those no process outside the groups maps (what ending the
// group would give back). Proportional set sizes (Pss) share each page among
// every process that maps it, so they fall when other programs load the same
// libraries; these counts do not.
//
//   resident-pages PID[,PID...] [PID[,PID...] ...]
//
// One argument per group. Prints one line per group, in order:
//   PAGES UNSHARED PAGE_BYTES
// Reads /proc/PID/smaps, /proc/PID/pagemap and /proc/kpagecount, which give
// page frame numbers only to root. A process that ends meanwhile counts with
// what was read of it. Used by scripts/idle-cost.sh.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint64_t PRESENT = 1ULL << 63;
constexpr uint64_t PFN_MASK = (1ULL << 55) - 1;

struct Range {
  uint64_t start = 0;
  uint64_t end = 0;
};

// The mappings of `pid` that have resident pages (smaps' Rss above 0): the
// others need no look at their page table, and some are gigabytes of
// reserved address space.
std::vector<Range> resident_ranges(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/smaps");
  std::vector<Range> out;
  std::string line;
  Range current;
  bool have = false;
  while (std::getline(in, line)) {
    const size_t dash = line.find('-');
    const size_t space = line.find(' ');
    if (dash != std::string::npos && space != std::string::npos && dash < space &&
        line.find(':') > space) {
      current.start = std::strtoull(line.substr(0, dash).c_str(), nullptr, 16);
      current.end = std::strtoull(line.substr(dash + 1, space - dash - 1).c_str(), nullptr, 16);
      have = true;
    } else if (have && line.rfind("Rss:", 0) == 0) {
      if (std::strtoull(line.c_str() + 4, nullptr, 10) > 0) out.push_back(current);
      have = false;
    }
  }
  return out;
}

// Adds one to `frames[pfn]` for every page of `pid` that is resident.
// False when the page frame numbers are hidden (not root).
bool add_frames(const std::string& pid, size_t page,
                std::unordered_map<uint64_t, uint32_t>& frames) {
  const int fd = ::open(("/proc/" + pid + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // ended meanwhile
  std::vector<uint64_t> entries(65536);
  bool visible = true;
  for (const Range& r : resident_ranges(pid)) {
    for (uint64_t at = r.start / page; at < r.end / page;) {
      const uint64_t count = std::min<uint64_t>(entries.size(), r.end / page - at);
      const ssize_t got = ::pread(fd, entries.data(), count * sizeof(uint64_t),
                                  static_cast<off_t>(at * sizeof(uint64_t)));
      if (got <= 0) break;
      const size_t n = static_cast<size_t>(got) / sizeof(uint64_t);
      for (size_t i = 0; i < n; ++i) {
        if (!(entries[i] & PRESENT)) continue;
        const uint64_t pfn = entries[i] & PFN_MASK;
        if (pfn == 0)
          visible = false;
        else
          ++frames[pfn];
      }
      at += n;
    }
  }
  ::close(fd);
  return visible;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ','))
    if (!part.empty()) out.push_back(part);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: resident-pages PID[,PID...] [PID[,PID...] ...]\n");
    return 2;
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<std::unordered_map<uint64_t, uint32_t>> groups(static_cast<size_t>(argc - 1));
  std::unordered_map<uint64_t, uint32_t> all;
  for (int g = 1; g < argc; ++g) {
    for (const std::string& pid : split(argv[g])) {
      if (!add_frames(pid, page, groups[static_cast<size_t>(g - 1)])) {
        std::fprintf(stderr, "resident-pages: page frame numbers are hidden (run as root)\n");
        return 1;
      }
    }
    for (const auto& [pfn, n] : groups[static_cast<size_t>(g - 1)]) all[pfn] += n;
  }

  // A frame no other process maps has no more mappings than the groups make.
  const int counts = ::open("/proc/kpagecount", O_RDONLY | O_CLOEXEC);
  if (counts < 0) {
    std::fprintf(stderr, "resident-pages: cannot read /proc/kpagecount (run as root)\n");
    return 1;
  }
  std::unordered_map<uint64_t, bool> unshared;
  for (const auto& [pfn, n] : all) {
    uint64_t mapped = 0;
    if (::pread(counts, &mapped, sizeof mapped, static_cast<off_t>(pfn * sizeof mapped)) !=
        static_cast<ssize_t>(sizeof mapped))
      continue;
    unshared[pfn] = mapped <= n;
  }
  ::close(counts);

  for (const auto& frames : groups) {
    uint64_t alone = 0;
    for (const auto& [pfn, n] : frames) {
      const auto it = unshared.find(pfn);
      if (it != unshared.end() && it->second) ++alone;
    }
    std::printf("%zu %llu %zu\n", frames.size(), static_cast<unsigned long long>(alone), page);
  }
  return 0;
}
