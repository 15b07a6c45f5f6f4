#include "server/account.hpp"

#include <string_view>

#include "server/answer_fields.hpp"
#include "util/json_or_null.hpp"

namespace fw::server {
namespace {

constexpr std::string_view WORKSPACES_PATH = "/me/workspaces";
constexpr std::string_view ME_PATH = "/me";

// A text field of the reply: the trimmed JSON text found at that place, null
// for anything else.
nlohmann::ordered_json text_field(const json::Value& answer,
                                  std::initializer_list<std::string_view> keys) {
  return json::or_null<nlohmann::ordered_json>(trimmed_text(member_at(answer, keys)));
}

const json::Value* paired_workspace(const json::Value& list, std::string_view workspace_id) {
  if (!list.is_array()) return nullptr;
  for (const auto& element : list) {
    const json::Value* id = member(element, "id");
    if (id && id->is_string() && id->get_ref<const std::string&>() == workspace_id) return &element;
  }
  return nullptr;
}

}  // namespace

Result<nlohmann::ordered_json> fetch_workspace_label(const http::Client& client,
                                                     const ApiContext& context) {
  http::Request request;
  request.method = http::Method::Get;
  request.url = http::join_url(context.api_base_url, WORKSPACES_PATH);
  add_bearer_header(request, context.token);
  request.header("accept", "application/json");
  FW_TRY(json::Value answer, send_get_json(client, request, WORKSPACES_PATH, WORKSPACES_ANSWER));

  nlohmann::ordered_json reply = {{"organization", nullptr}, {"workspace", nullptr}};
  if (const json::Value* workspace = paired_workspace(answer, context.workspace_id)) {
    reply["organization"] = text_field(*workspace, {"organization", "name"});
    reply["workspace"] = text_field(*workspace, {"name"});
  }
  return reply;
}

Result<nlohmann::ordered_json> fetch_account_info(const http::Client& client,
                                                  const ApiContext& context) {
  FW_TRY(json::Value answer, get_json(client, context, ME_PATH, RECORD_ANSWER));
  nlohmann::ordered_json reply;
  reply["email"] = text_field(answer, {"user", "email"});
  reply["name"] = text_field(answer, {"user", "name"});
  reply["organization"] = text_field(answer, {"organization", "name"});
  reply["workspace"] = text_field(answer, {"workspace", "name"});
  return reply;
}

}  // namespace fw::server
