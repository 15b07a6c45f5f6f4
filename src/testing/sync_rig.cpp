#include "testing/sync_rig.hpp"

#include <gtest/gtest.h>

namespace fw::testing {

SyncRig::SyncRig() {
  auto started = fake.start();
  EXPECT_TRUE(started.ok()) << started.error().display();
}

template <typename Row>
void SyncRig::queue(Row row) {
  row.workspace_id = workspace();
  row.created_at = ++created_;
  rig.tracker->with_spool([&](spool::LocalDb& spool) { queue_row(spool, row); });
}

void SyncRig::queue_segment(const std::string& id, std::optional<std::string> project,
                            std::optional<std::string> blocked) {
  QueuedSegment row;
  row.id = id;
  row.project_id = std::move(project);
  row.blocked_reason = std::move(blocked);
  queue(std::move(row));
}

void SyncRig::queue_screenshot(const std::string& id) {
  QueuedScreenshot row;
  row.id = id;
  queue(std::move(row));
}

void SyncRig::queue_app_usage(const std::string& id) {
  QueuedAppUsage row;
  row.id = id;
  queue(std::move(row));
}

}  // namespace fw::testing
