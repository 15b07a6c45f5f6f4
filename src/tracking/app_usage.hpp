#pragma once
// App usage: for every closed segment, one span saying which application was
// used from when to when and how actively, with the window title and web
// domain only when the workspace's policy allows them. Input is counted,
// never recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "spool/sqlite.hpp"
#include "tracking/segments.hpp"
#include "util/result.hpp"
#include "util/thread_annotations.hpp"

namespace fw::tracking {

/// The workspace's app-usage switches.
struct AppUsagePolicy {
  bool enabled = true;                  ///< spans are recorded at all
  bool collect_domains = false;         ///< with enabled: sample and keep browser domains
  bool collect_window_titles = false;   ///< spans keep the window title
  bool collect_input_activity = false;  ///< with enabled: count keys and mouse events

  /// Whether the sampler is asked for the browser's domain.
  bool wants_domains() const { return enabled && collect_domains; }
  /// Whether input is counted.
  bool wants_input() const { return enabled && collect_input_activity; }

  bool operator==(const AppUsagePolicy&) const = default;
};

/// The session's shared policy: written by the sync loop, read by the capture
/// loop once per tick and by the stop for the last segment.
class AppUsagePolicyCell {
 public:
  explicit AppUsagePolicyCell(AppUsagePolicy initial = {}) : value_(initial) {}

  /// A copy of the current switches.
  AppUsagePolicy get() const EXCLUDES(mu_);
  /// Stores new switches and gives the ones they replace.
  AppUsagePolicy exchange(AppUsagePolicy next) EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  AppUsagePolicy value_ GUARDED_BY(mu_);
};

/// What a span records about the application.
struct AppUsageObservation {
  std::string app_name;  ///< trimmed, never empty
  std::optional<std::string> window_title;
  std::optional<std::string> domain;

  bool operator==(const AppUsageObservation&) const = default;
};

/// True when the name, trimmed and lower-cased, contains "1password",
/// "bitwarden", "keepass" or "trousseau": such an application never has its
/// title or domain recorded.
bool is_password_manager(std::string_view app_name);

/// Applies the policy to a closed segment: nothing when spans are off or the
/// segment has no application name (or only white space); otherwise the
/// trimmed name, the untrimmed title when titles are allowed and the domain
/// when domains are allowed, neither for a password manager.
std::optional<AppUsageObservation> filter_app_usage(const ClosedSegment& segment,
                                                    const AppUsagePolicy& policy);

/// The share of active samples in percent, rounded first to two decimals and
/// then to a whole number (both half away from zero); 0 without samples.
int64_t activity_level(uint32_t samples, uint32_t active_samples);

/// Queues the segment's span (spool::queue_app_usage) with the observation's
/// name, title and domain: a new row id and a separate new
/// idempotency key (both UUID v7), the session's booking, the counts (bound
/// as signed 64-bit values, clamped to the largest one) and the activity
/// level. Gives the idempotency key, or the database error.
Result<std::string> enqueue_app_usage(sqlite::Connection& conn, std::string_view workspace_id,
                                      const SessionAssignment& assignment,
                                      const ClosedSegment& segment,
                                      const AppUsageObservation& observation);

}  // namespace fw::tracking
