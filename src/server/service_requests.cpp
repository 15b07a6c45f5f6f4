#include "server/service_requests.hpp"

namespace fw::server {

void add_bearer_header(http::Request& request, std::string_view token) {
  request.header("Authorization", fmt::format("Bearer {}", token));
}

void add_workspace_header(http::Request& request, std::string_view workspace_id) {
  request.header("x-workspace-id", std::string(workspace_id));
}

http::Request api_request(http::Method method, std::string_view base_url, std::string_view path,
                          std::string_view token, std::string_view workspace_id) {
  http::Request request;
  request.method = method;
  request.url = http::join_url(base_url, path);
  add_bearer_header(request, token);
  add_workspace_header(request, workspace_id);
  return request;
}

http::Request json_get(std::string_view base_url, std::string_view path, std::string_view token,
                       std::string_view workspace_id) {
  http::Request request = api_request(http::Method::Get, base_url, path, token, workspace_id);
  request.header("accept", "application/json");
  return request;
}

http::Request json_post(std::string_view base_url, std::string_view path, std::string_view token,
                        std::string_view workspace_id, std::string body) {
  http::Request request = api_request(http::Method::Post, base_url, path, token, workspace_id);
  request.header("content-type", "application/json");
  request.body = std::move(body);
  return request;
}

Result<json::Value> get_json(const http::Client& client, const ApiContext& context,
                             std::string_view path, AnswerLimit limit) {
  return send_get_json(client,
                       json_get(context.api_base_url, path, context.token, context.workspace_id),
                       path, limit);
}

Result<json::Value> send_get_json(const http::Client& client, http::Request request,
                                  std::string_view path, AnswerLimit limit) {
  request.max_body = limit.max_body;
  auto answer = client.send(request);
  if (!answer.ok()) return Error::fmt("network error on GET {}: {}", path, answer.error().message);
  if (!answer->success())
    return Error::fmt("HTTP {} on GET {}", http::status_text(answer->status), path);
  auto value = read_json_answer(*answer, limit);
  if (!value.ok())
    return Error::fmt("unreadable response from GET {}: {}", path, value.error().display());
  return std::move(value).value();
}

}  // namespace fw::server
