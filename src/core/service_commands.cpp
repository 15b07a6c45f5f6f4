#include "core/service_commands.hpp"

#include "core/service_context.hpp"
#include "server/account.hpp"
#include "server/projects.hpp"
#include "server/tracked_today.hpp"
#include "util/http.hpp"

namespace fw {

Result<nlohmann::ordered_json> cmd_workspace_label(const platform::CredentialStore& store) {
  FW_TRY(server::ApiContext context, load_api_context(store));
  FW_TRY(auto client, interactive_client());
  return server::fetch_workspace_label(*client, context);
}

Result<nlohmann::ordered_json> cmd_account_info(const platform::CredentialStore& store) {
  FW_TRY(server::ApiContext context, load_api_context(store));
  FW_TRY(auto client, interactive_client());
  return server::fetch_account_info(*client, context);
}

Result<nlohmann::ordered_json> cmd_list_projects(const platform::CredentialStore& store) {
  FW_TRY(json::Value answer, api_get_json(store, server::PROJECTS_PATH, server::LIST_ANSWER));
  return server::serialize_project_items(server::parse_project_list(answer));
}

Result<nlohmann::ordered_json> cmd_list_tasks(const platform::CredentialStore& store,
                                              const std::string& project_id) {
  FW_TRY(json::Value answer,
         api_get_json(store, server::project_tasks_path(project_id), server::LIST_ANSWER));
  auto list = nlohmann::ordered_json::array();
  for (const auto& task : server::parse_task_list(answer))
    list.push_back(server::serialize_task(task));
  return list;
}

Result<nlohmann::ordered_json> cmd_create_task(const platform::CredentialStore& store,
                                               const std::string& project_id,
                                               const std::string& name,
                                               const std::optional<std::string>& description,
                                               const std::string& status) {
  FW_TRY(server::NewTask task, server::check_new_task(name, description, status));
  FW_TRY(server::ApiContext context, load_api_context(store));
  FW_TRY(auto client, interactive_client());
  FW_TRY(server::Task created, server::create_task(*client, context, project_id, task));
  return server::serialize_task(created);
}

Result<uint64_t> cmd_today_tracked_seconds(const platform::CredentialStore& store,
                                           const Clock& clock) {
  FW_TRY(server::ApiContext context, load_api_context(store));
  auto client = http::shared_http_client();
  if (!client.ok()) return Error::msg(client.error().outermost());
  return server::fetch_today_tracked_seconds(**client, context, clock);
}

}  // namespace fw
