#pragma once
// The pages' commands that read or change the service through its HTTP API:
// the paired workspace and account, the projects and their tasks, task
// creation and today's tracked total. Each reads its context afresh
// (load_api_context), uses the client its data needs, and answers one record
// or one error whose outermost phrase is the whole text for the page. None of
// them stores, retries or logs anything.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/credentials.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace fw {

/// {"organization", "workspace"} of the paired workspace (GET /me/workspaces,
/// a per-request client).
Result<nlohmann::ordered_json> cmd_workspace_label(const platform::CredentialStore& store);

/// {"email", "name", "organization", "workspace"} of the account (GET /me, a
/// per-request client).
Result<nlohmann::ordered_json> cmd_account_info(const platform::CredentialStore& store);

/// [{"id", "name"}, ...]: the workspace's projects (api_get_json of /projects).
Result<nlohmann::ordered_json> cmd_list_projects(const platform::CredentialStore& store);

/// [task, ...]: the tasks of a project (api_get_json of /projects/{id}/tasks,
/// the id percent-encoded as one path segment), each as serialize_task
/// writes it.
Result<nlohmann::ordered_json> cmd_list_tasks(const platform::CredentialStore& store,
                                              const std::string& project_id);

/// The created task (serialize_task). The values are checked before the
/// settings, the token or the network are touched.
Result<nlohmann::ordered_json> cmd_create_task(const platform::CredentialStore& store,
                                               const std::string& project_id,
                                               const std::string& name,
                                               const std::optional<std::string>& description,
                                               const std::string& status);

/// Whole seconds tracked since local midnight (GET /me, then GET
/// /time-entries through the process's shared client, 10 s a request). "Now"
/// is read once from the clock.
Result<uint64_t> cmd_today_tracked_seconds(const platform::CredentialStore& store,
                                           const Clock& clock);

}  // namespace fw
