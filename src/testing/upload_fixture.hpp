#pragma once
// The setting of an upload test: the fake service, a spool, and the
// SyncContext of a paired agent pointing at the fake.

#include <gtest/gtest.h>

#include "server/sync_context.hpp"
#include "testing/fake_service.hpp"
#include "testing/spool_rows.hpp"

namespace fw::testing {

/// The fake's first project (active).
inline const std::string kProject = "11111111-1111-4111-8111-111111111111";
/// The fake's archived project.
inline const std::string kArchivedProject = "33333333-3333-4333-8333-333333333333";

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = fake.start();
    ASSERT_TRUE(started.ok()) << started.error().display();
    context.api_base_url = fake.base_url();
    context.token = fake.config().token;
    context.workspace_id = fake.config().workspace_id;
    context.default_project_id = kProject;
  }

  const std::string& ws() const { return context.workspace_id; }

  FakeService fake;
  TestSpool spool;
  server::SyncContext context;
};

}  // namespace fw::testing
