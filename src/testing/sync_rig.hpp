#pragma once
// The setting of a sync-loop test: the fake service, a tracker on a fake
// clock (TrackerRig), and rows queued in the tracker's spool under its lock.

#include <optional>
#include <string>

#include "testing/fake_service.hpp"
#include "testing/spool_rows.hpp"
#include "testing/tracker_rig.hpp"
#include "testing/upload_fixture.hpp"

namespace fw::testing {

class SyncRig {
 public:
  /// Starts the fake; a failure fails the current test.
  SyncRig();

  const std::string& workspace() const { return fake.config().workspace_id; }

  /// Rows of the fake's workspace, queued after every row queued before.
  void queue_segment(const std::string& id, std::optional<std::string> project = kProject,
                     std::optional<std::string> blocked = std::nullopt);
  void queue_screenshot(const std::string& id);
  void queue_app_usage(const std::string& id);

  /// Requests of one method to one path of the API ("/time-entries").
  size_t sent(std::string_view method, std::string_view api_path) const;

  FakeService fake;
  TrackerRig rig;

 private:
  int64_t created_ = 0;
};

}  // namespace fw::testing
