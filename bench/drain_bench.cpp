// What the segment upload costs: SEGMENTS queued segments (default 5000) in a
// spool file, drained pass after pass (50 a pass, one POST /time-entries
// each) against the fake service on loopback, through the process's shared
// HTTP client, exactly as the sync loops do.
//
//   drain-bench [SEGMENTS]
//
// Prints segments per second, the requests carried by each TCP connection
// and the connections each pass opened, and where the time went: SQLite
// (every statement's own time, from SQLite's profile callback, during the
// passes) and HTTP (the same requests replayed alone with the same client).
//
// Targets: at least 300 segments per second, each accepted row deleted in a
// commit of its own; one connection per pass.

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conditions.hpp"
#include "server/request_bodies.hpp"
#include "server/segment_upload.hpp"
#include "server/service_requests.hpp"
#include "spool/local_db.hpp"
#include "spool/queue.hpp"
#include "testing/fake_service.hpp"
#include "testing/spool_rows.hpp"
#include "testing/temp_dir.hpp"
#include "util/http.hpp"

namespace {

using Steady = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

int fail(const std::string& what) {
  std::fprintf(stderr, "drain-bench: %s\n", what.c_str());
  return 1;
}

// Adds up the time SQLite reports for every statement it ran.
int on_profile(unsigned type, void* total, void*, void* nanoseconds) {
  if (type == SQLITE_TRACE_PROFILE)
    *static_cast<uint64_t*>(total) += *static_cast<sqlite3_int64*>(nanoseconds);
  return 0;
}

fw::testing::QueuedSegment segment(int i, const std::string& workspace) {
  fw::testing::QueuedSegment row;
  row.id = fmt::format("0190a1b2-0000-7000-8000-{:012}", i);
  row.workspace_id = workspace;
  row.project_id = "11111111-1111-4111-8111-111111111111";
  row.started_at = 1767323045 + 70 * int64_t{i};
  row.ended_at = row.started_at + 60;
  row.window_title = fmt::format("report-{}.txt - Editor", i);
  row.created_at = 1000 + i;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
  if (count <= 0) return fail("usage: drain-bench [SEGMENTS]");
  fw::bench::print_conditions("1 uploading, plus the fake service's threads in the process");

  fw::testing::FakeService fake;
  if (auto started = fake.start(); !started.ok()) return fail(started.error().display());
  fw::testing::TempDir dir;
  auto opened = fw::spool::LocalDb::open(dir / "agent.db");
  if (!opened.ok()) return fail(opened.error().detail);
  fw::spool::LocalDb spool = std::move(opened).value();
  const std::string workspace = fake.config().workspace_id;

  if (!spool.conn().exec("BEGIN").ok()) return fail("BEGIN");
  for (int i = 0; i < count; ++i) fw::testing::queue_row(spool, segment(i, workspace));
  if (!spool.conn().exec("COMMIT").ok()) return fail("COMMIT");

  const fw::server::SyncContext context =
      fw::server::sync_context_for({.api_base_url = fake.base_url(),
                                    .workspace_id = workspace,
                                    .default_project_id = "11111111-1111-4111-8111-111111111111"},
                                   fake.config().token);

  uint64_t sqlite_ns = 0;
  sqlite3_trace_v2(spool.conn().handle(), SQLITE_TRACE_PROFILE, &on_profile, &sqlite_ns);

  // The passes.
  std::vector<std::pair<size_t, size_t>> pass_requests;  // [first, last) request index
  uint64_t uploaded = 0;
  const auto start = Steady::now();
  for (;;) {
    const size_t before = fake.request_count();
    auto report = fw::server::TEST_drain_time_entries(spool, context, fw::system_clock());
    if (!report.ok()) return fail(report.error().display());
    if (report->failure_kind) return fail("a pass ended on a failure");
    pass_requests.emplace_back(before, fake.request_count());
    uploaded += report->uploaded;
    if (report->pending == 0) break;
  }
  const Seconds elapsed = Steady::now() - start;
  sqlite3_trace_v2(spool.conn().handle(), 0, nullptr, nullptr);
  if (uploaded != static_cast<uint64_t>(count) || fake.time_entries().size() != uploaded)
    return fail(fmt::format("uploaded {} of {}", uploaded, count));

  // Connections: distinct client ports, overall and per pass.
  const auto requests = fake.requests();
  std::set<int> ports;
  for (const auto& r : requests) ports.insert(r.client_port);
  size_t most_in_a_pass = 0;
  for (const auto& [first, last] : pass_requests) {
    std::set<int> in_pass;
    for (size_t i = first; i < last; ++i) in_pass.insert(requests[i].client_port);
    most_in_a_pass = std::max(most_in_a_pass, in_pass.size());
  }

  // HTTP alone: the same requests, replayed with the same client to a fresh fake.
  fw::testing::FakeService replay_fake(fake.config());
  if (auto started = replay_fake.start(); !started.ok()) return fail(started.error().display());
  auto client = fw::http::shared_http_client();
  if (!client.ok()) return fail(client.error().display());
  const auto replay_start = Steady::now();
  for (const auto& r : requests) {
    fw::http::Request again = fw::server::json_post(replay_fake.base_url(), "/time-entries",
                                                    context.token, workspace, r.body);
    again.timeout = context.request_timeout;
    auto answer = (*client)->send(again);
    if (!answer.ok() || !answer->success()) return fail("the replay was not taken");
  }
  const Seconds http_alone = Steady::now() - replay_start;

  const double total = elapsed.count();
  const double sqlite_s = static_cast<double>(sqlite_ns) / 1e9;
  std::printf("segments:                 %d in %zu passes of up to %lld\n", count,
              pass_requests.size(), static_cast<long long>(context.batch_limit));
  std::printf("segments per second:      %.0f (%.3f s)\n", count / total, total);
  std::printf("requests per connection:  %.1f (%zu requests, %zu connections)\n",
              static_cast<double>(requests.size()) / static_cast<double>(ports.size()),
              requests.size(), ports.size());
  std::printf("connections in a pass:    at most %zu\n", most_in_a_pass);
  std::printf("time in SQLite:           %.1f %% (%.3f s, statements during the passes)\n",
              100.0 * sqlite_s / total, sqlite_s);
  std::printf("time in HTTP:             %.1f %% (%.3f s, the requests replayed alone)\n",
              100.0 * http_alone.count() / total, http_alone.count());
  std::printf("rest (bodies, rows, ...): %.1f %%\n",
              100.0 * (total - sqlite_s - http_alone.count()) / total);
  return 0;
}
