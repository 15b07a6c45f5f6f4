#include "tracking/app_usage.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "spool/queue.hpp"
#include "util/overflow.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace fw::tracking {

namespace {

// Lower case for matching against ASCII fragments: ASCII letters, and the
// KELVIN SIGN, the one non-ASCII character whose lower case is ASCII ("k").
std::string lower_for_matching(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const auto c = text::decode_one(s, pos);
    if (c && *c == U'\u212A') {
      out.push_back('k');
    } else {
      out.append(text::ascii_lower(s.substr(start, pos - start)));
    }
  }
  return out;
}

}  // namespace

AppUsagePolicy AppUsagePolicyCell::get() const {
  MutexLock lock(mu_);
  return value_;
}

AppUsagePolicy AppUsagePolicyCell::exchange(AppUsagePolicy next) {
  MutexLock lock(mu_);
  const AppUsagePolicy previous = value_;
  value_ = next;
  return previous;
}

bool is_password_manager(std::string_view app_name) {
  static constexpr std::array<std::string_view, 4> FRAGMENTS = {"1password", "bitwarden", "keepass",
                                                                "trousseau"};
  const std::string lower = lower_for_matching(text::trim(app_name));
  for (std::string_view f : FRAGMENTS)
    if (lower.find(f) != std::string::npos) return true;
  return false;
}

std::optional<AppUsageObservation> filter_app_usage(const ClosedSegment& segment,
                                                    const AppUsagePolicy& policy) {
  if (!policy.enabled || !segment.app_name) return std::nullopt;
  const std::string_view name = text::trim(*segment.app_name);
  if (name.empty()) return std::nullopt;
  AppUsageObservation obs;
  obs.app_name = std::string(name);
  if (is_password_manager(name)) return obs;
  if (policy.collect_window_titles) obs.window_title = segment.window_title;
  if (policy.collect_domains) obs.domain = segment.domain;
  return obs;
}

int64_t activity_level(uint32_t samples, uint32_t active_samples) {
  if (samples == 0) return 0;
  const double share = static_cast<double>(active_samples) / static_cast<double>(samples);
  const double level = std::round(std::round(share * 100.0 * 100.0) / 100.0);
  if (!(level < 9.2e18)) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(level);
}

Result<std::string> enqueue_app_usage(sqlite::Connection& conn, std::string_view workspace_id,
                                      const SessionAssignment& assignment,
                                      const ClosedSegment& segment,
                                      const AppUsageObservation& observation) {
  spool::AppUsageRow row{.id = uuid::new_v7(),
                         .workspace_id = std::string(workspace_id),
                         .idempotency_key = uuid::new_v7(),
                         .started_at = time::unix_seconds(segment.started_at),
                         .ended_at = time::unix_seconds(segment.ended_at),
                         .app_name = observation.app_name,
                         .window_title = observation.window_title,
                         .domain = observation.domain,
                         .project_id = assignment.project_id,
                         .task_id = assignment.task_id,
                         .billable = assignment.billable,
                         .keystroke_count = saturating_cast<int64_t>(segment.keystroke_count),
                         .mouse_event_count = saturating_cast<int64_t>(segment.mouse_event_count),
                         .activity_level = activity_level(segment.samples, segment.active_samples)};
  FW_TRY_STATUS(spool::queue_app_usage(conn, row));
  return std::move(row.idempotency_key);
}

}  // namespace fw::tracking
