#pragma once
// The setting of a sync-loop test: the fake service, a tracker on a fake
// clock (TrackerRig), and rows queued in the tracker's spool under its lock.

#include <optional>
#include <string>

#include "testing/fake_service.hpp"
#include "testing/spool_rows.hpp"
#include "testing/tracker_rig.hpp"
#include "testing/upload_fixture.hpp"
#include "tracking/tracker_state.hpp"

namespace fw::testing {

/// The full request paths of the upload routes and the app-usage settings.
inline const std::string ENTRIES = FakeService::api("/time-entries");
inline const std::string SHOTS = FakeService::api("/screenshots/upload");
inline const std::string USAGE = FakeService::api("/app-usage");
inline const std::string USAGE_SETTINGS = FakeService::api("/app-usage/settings");

class SyncRig {
 public:
  /// Starts the fake; a failure fails the current test.
  SyncRig();

  const std::string& workspace() const { return fake.config().workspace_id; }

  /// Rows of the fake's workspace, queued after every row queued before.
  void queue_segment(const std::string& id, std::optional<std::string> project = PROJECT,
                     std::optional<std::string> blocked = std::nullopt);
  void queue_screenshot(const std::string& id);
  void queue_app_usage(const std::string& id);

  /// Requests that reached the fake with this method and full path (ENTRIES).
  size_t posts(const std::string& path) const { return fake.requests_to("POST", path).size(); }
  size_t gets(const std::string& path) const { return fake.requests_to("GET", path).size(); }

  /// The tracker's status, as a poll sees it.
  tracking::StatusSnapshot status() { return rig.tracker->status(); }

  FakeService fake;
  TrackerRig rig;

 private:
  /// Stamps the row with the fake's workspace and the next queue position,
  /// then inserts it under the tracker's spool lock.
  template <typename Row>
  void queue(Row row);

  int64_t created_ = 0;
};

}  // namespace fw::testing
