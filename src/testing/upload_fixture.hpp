#pragma once
// The setting of an upload test: the fake service, a spool, and the
// SyncContext of a paired agent pointing at the fake.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "server/drain_report.hpp"
#include "server/sync_context.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_service.hpp"
#include "testing/spool_rows.hpp"

namespace fw::testing {

/// The upload context of an agent paired with the fake: its base URL, token
/// and workspace, with `project` for rows that name none.
inline server::SyncContext paired_context(const FakeService& fake,
                                          std::optional<std::string> project = PROJECT) {
  return server::sync_context_for({.api_base_url = fake.base_url(),
                                   .workspace_id = fake.config().workspace_id,
                                   .default_project_id = std::move(project)},
                                  fake.config().token);
}

/// The base URL of a fake that was started and stopped again: nothing
/// listens there, so a connection is refused.
inline std::string refused_base_url() {
  FakeService closed;
  auto started = closed.start();
  EXPECT_TRUE(started.ok()) << started.error().display();
  std::string base = closed.base_url();
  closed.stop();
  return base;
}

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = fake.start();
    ASSERT_TRUE(started.ok()) << started.error().display();
    context = paired_context(fake);
  }

  const std::string& ws() const { return context.workspace_id; }

  /// A queued row of the context's workspace (QueuedScreenshot,
  /// QueuedAppUsage) with that many attempts, queued at `created`.
  template <typename Row>
  Row queued(const std::string& id, int64_t attempts, int64_t created) const {
    Row r;
    r.id = id;
    r.workspace_id = ws();
    r.attempt_count = attempts;
    r.created_at = created;
    return r;
  }

  /// The report of a pass that must succeed; a failure fails the test.
  static server::DrainReport report_of(const Result<server::DrainReport>& r) {
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? *r : server::DrainReport{};
  }

  FakeService fake;
  TestSpool spool;
  server::SyncContext context;
  /// The passes' clock: the time that stands in for a stored time out of range.
  FakeClock clock;
};

}  // namespace fw::testing
