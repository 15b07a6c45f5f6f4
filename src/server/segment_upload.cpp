#include "server/segment_upload.hpp"

#include <cstdio>
#include <vector>

#include "server/request_bodies.hpp"
#include "server/upload_batch.hpp"
#include "spool/queue.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace fw::server {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// A diagnostic line on standard error; a failed write changes nothing.
void diagnostic(const std::string& line) {
  if (std::fputs(line.c_str(), stderr) >= 0) std::fflush(stderr);
}

}  // namespace

SegmentVerdict judge_time_entry_answer(int status, std::string_view body) {
  using Kind = SegmentVerdict::Kind;
  if (status >= 200 && status <= 299) return {Kind::Accepted, {}};
  if (status < 400 || status > 499 || status == 401 || status == 408 || status == 429)
    return {Kind::Retry, {}};
  if (status == 409) {
    // The searched words are ASCII, and no other character lower-cases to one
    // of their letters, so ASCII lower-casing finds exactly what full
    // lower-casing would.
    const std::string lower = text::ascii_lower(body);
    if (contains(lower, "sourceref") && contains(lower, "already exists"))
      return {Kind::Accepted, {}};
    if (contains(lower, "archiv")) return {Kind::Refused, std::string(REASON_PROJECT_ARCHIVED)};
    if (contains(lower, "semaine") || contains(lower, "soumise") || contains(lower, "submitted") ||
        contains(lower, "approved"))
      return {Kind::Refused, std::string(REASON_WEEK_SUBMITTED)};
  }
  if (status == 404) return {Kind::Refused, std::string(REASON_NOT_FOUND)};
  return {Kind::Refused, fmt::format("refus du serveur (HTTP {})", status)};
}

Result<DrainReport> drain_time_entries(SpoolAccess& access, const SyncContext& context,
                                       const Clock& clock) {
  FW_TRY(const auto selected, take_batch<spool::PendingSegment>(
                                  access, spool::SendQueue::Segments, [&](spool::LocalDb& spool) {
                                    return spool::read_segment_batch(spool, context.workspace_id,
                                                                     context.batch_limit,
                                                                     clock.now());
                                  }));
  const std::vector<spool::PendingSegment>& batch = selected.rows;
  if (batch.empty()) {
    return nothing_to_send(access, &spool::count_pending_segments, context.workspace_id,
                           !selected.unreadable.empty());
  }
  DrainReport report;

  FW_TRY(auto client, http::shared_http_client());

  // Each row is settled by its id in a short hold of the spool of its own;
  // the request in between runs with the spool free.
  const auto settle = [&access](const auto& change) {
    return access.with([&](spool::LocalDb& spool) { return change(spool.conn()); });
  };

  for (const auto& row : batch) {
    if (!access.keep_sending()) break;
    const std::optional<std::string> project = segment_project(row, context.default_project_id);
    if (!project) {
      // The standard-error lines are fixed texts, which whatever watches the
      // agent's output may match on, so they stay word for word; "(P211)" is
      // the code of this one case, a segment with no project. The log line
      // beside it says the same in words.
      diagnostic(fmt::format(
          "[sync] segment {} dropped: no project (P211); select a project before tracking\n",
          row.id));
      log::sync().warn("segment {} dropped: no project; select a project before tracking", row.id);
      FW_TRY_STATUS(settle([&](auto& conn) { return spool::delete_segment(conn, row.id); }));
      ++report.dropped;
      continue;
    }

    auto answer = client->send(upload_post(
        context, "/time-entries", time_entry_body(row, *project, segment_description(row))));
    if (!answer.ok()) {
      const std::string error =
          fmt::format("network: {}", answer.error().is_timeout() ? "timeout" : "connection failed");
      FW_TRY_STATUS(
          settle([&](auto& conn) { return spool::record_segment_failure(conn, row.id, error); }));
      ++report.failed;
      report.end_without_answer(answer.error());
      break;
    }

    // A portal's page is no answer of the service: the row is kept and its
    // attempt counted as when no answer came.
    if (auto foreign = foreign_upload_answer(*answer, "POST /time-entries")) {
      const std::string error = fmt::format("network: {}", *foreign);
      FW_TRY_STATUS(
          settle([&](auto& conn) { return spool::record_segment_failure(conn, row.id, error); }));
      ++report.failed;
      report.end_on_foreign_answer();
      break;
    }

    const int status = answer->status;
    const SegmentVerdict verdict = judge_time_entry_answer(status, answer->body_text());
    if (verdict.kind == SegmentVerdict::Kind::Accepted) {
      FW_TRY_STATUS(settle([&](auto& conn) { return spool::delete_segment(conn, row.id); }));
      ++report.uploaded;
    } else if (verdict.kind == SegmentVerdict::Kind::Refused) {
      diagnostic(fmt::format("[sync] segment {} blocked: {}\n", row.id, verdict.reason));
      FW_TRY_STATUS(settle(
          [&](auto& conn) { return spool::mark_segment_blocked(conn, row.id, verdict.reason); }));
      ++report.newly_blocked;
    } else {
      const std::string error = fmt::format("HTTP {} on POST /time-entries", status);
      FW_TRY_STATUS(
          settle([&](auto& conn) { return spool::record_segment_failure(conn, row.id, error); }));
      ++report.failed;
      report.end_on_status(status);
      break;
    }
  }

  FW_TRY(report.pending,
         count_pending(access, &spool::count_pending_segments, context.workspace_id));
  return report;
}

Result<DrainReport> TEST_drain_time_entries(spool::LocalDb& spool, const SyncContext& context,
                                            const Clock& clock) {
  TEST_OwnSpool own(spool);
  return drain_time_entries(own, context, clock);
}

}  // namespace fw::server
