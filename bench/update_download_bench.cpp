// What downloading an installer costs: an installer of MB megabytes (default
// 200) downloaded from the fake release server on loopback and verified, as
// the update window's download does (streamed to a temporary file in the
// updates folder, hashed on the way, flushed and renamed).
//
//   update-download-bench [MB]
//
// Prints the conditions (processor, CPUs, threads used, load average), the
// download's wall time and throughput, the CPU time of the downloading
// thread and of the whole process (the fake server's threads included), the
// peak resident memory above the idle figure taken just before the download,
// and SHA-256's rate per second of CPU on pieces of the size the HTTP
// client hands over.
//
// Targets: peak memory less than 16 MiB above the idle figure (the body is
// streamed, never held), and hashing at least 1 GB per second of CPU. Exits
// 0 when both are met and the download verified, 1 otherwise.

#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "conditions.hpp"
#include "server/update_download.hpp"
#include "testing/fake_release_server.hpp"
#include "testing/temp_dir.hpp"
#include "util/http.hpp"
#include "util/sha256.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr double MI_B = 1024.0 * 1024.0;

int fail(const std::string& what) {
  std::fprintf(stderr, "update-download-bench: %s\n", what.c_str());
  return 1;
}

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto secs = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

// A "Name:   123 kB" line of /proc/self/status, in bytes (-1 when absent).
double status_bytes(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atof(line.c_str() + name.size() + 1) * 1024.0;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  if (mb == 0) return fail("MB must be a positive number");
  const uint64_t bytes = mb * 1000 * 1000;
  fw::bench::print_conditions(
      "1 downloading, plus the fake release server's threads in the process");

  fw::testing::FakeReleaseServer server;
  if (!server.start().ok()) return fail("the fake release server did not start");
  server.serve("/setup.exe", fw::testing::ReleaseReply::generated(bytes, 9));
  server.serve("/warm.exe", fw::testing::ReleaseReply::generated(1 << 20, 9));
  const std::string digest = fw::testing::generated_sha256(bytes, 9);
  const std::string warm_digest = fw::testing::generated_sha256(1 << 20, 9);
  fw::testing::TempDir dir;
  auto client = fw::http::make_policy_client(fw::server::DOWNLOAD_TIMEOUT);
  if (!client.ok()) return fail(client.error().display());

  // One small download first, so that the idle figure includes what any
  // download sets up once (libcurl, OpenSSL, the server's threads).
  auto warm = fw::server::download_installer(**client, server.url("/warm.exe"), warm_digest,
                                             1 << 20, dir.path());
  if (!warm.ok()) return fail("warm-up: " + warm.error().display());

  const double idle = status_bytes("VmRSS");
  // Resets the peak (VmHWM) to the current figure.
  const bool peak_reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
  const double cpu0 = thread_cpu_seconds(), process0 = process_cpu_seconds();
  const auto t0 = Steady::now();
  auto saved =
      fw::server::download_installer(**client, server.url("/setup.exe"), digest, bytes, dir.path());
  const double wall = Seconds(Steady::now() - t0).count();
  const double cpu = thread_cpu_seconds() - cpu0, process = process_cpu_seconds() - process0;
  const double peak = status_bytes("VmHWM");
  if (!saved.ok()) return fail("download: " + saved.error().display());

  // SHA-256 alone, on 16 KiB pieces (what libcurl hands over at a time).
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
  fw::Sha256 hash;
  const double hash0 = thread_cpu_seconds();
  for (uint64_t done = 0; done < bytes;) {
    for (size_t at = 0; at < block.size() && done < bytes; at += 16384, done += 16384)
      hash.update(std::string_view(block).substr(at, 16384));
  }
  (void)hash.finish_hex();
  const double hash_cpu = thread_cpu_seconds() - hash0;
  const double hash_rate = static_cast<double>(bytes) / hash_cpu / 1e9;

  const double above_idle = peak - idle;
  std::printf("download: %llu bytes in %.2f s wall (%.0f MB/s), verified and saved\n",
              static_cast<unsigned long long>(saved->bytes), wall,
              static_cast<double>(bytes) / wall / 1e6);
  std::printf("cpu: %.2f s in the downloading thread, %.2f s in the whole process\n", cpu, process);
  std::printf("memory: idle %.1f MiB, peak %.1f MiB, %.1f MiB above idle%s\n", idle / MI_B,
              peak / MI_B, above_idle / MI_B,
              peak_reset ? "" : " (peak since the start: clear_refs not available)");
  std::printf("sha-256: %.2f GB/s of CPU on 16 KiB pieces\n", hash_rate);

  const bool memory_ok = above_idle < 16 * MI_B;
  const bool hash_ok = hash_rate >= 1.0;
  std::printf("targets: memory above idle < 16 MiB %s; hashing >= 1 GB/s %s\n",
              memory_ok ? "met" : "MISSED", hash_ok ? "met" : "MISSED");
  return memory_ok && hash_ok ? 0 : 1;
}
