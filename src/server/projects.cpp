#include "server/projects.hpp"

#include "server/answer_fields.hpp"
#include "server/request_bodies.hpp"
#include "util/json_or_null.hpp"
#include "util/text.hpp"

namespace fw::server {
namespace {

constexpr std::string_view UNNAMED = "(unnamed)";

// The first of the keys whose value is a non-blank text, trimmed.
std::optional<std::string> first_text(const json::Value& v,
                                      std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys)
    if (auto text = trimmed_text(member(v, key))) return text;
  return std::nullopt;
}

// The detail a refusal carries, if any: the first of "detail", "title" and
// "message" that holds a JSON text decides, even when it is blank.
std::optional<std::string> refusal_detail(std::string_view answer_body) {
  auto body = parse_answer_text(answer_body, RECORD_ANSWER);
  if (!body.ok() || !body->is_object()) return std::nullopt;
  for (std::string_view key : {"detail", "title", "message"}) {
    const json::Value* v = member(*body, key);
    if (!v || !v->is_string()) continue;
    std::string_view trimmed = text::trim(v->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(text::cut_chars(trimmed, REFUSAL_DETAIL_MAX_CHARS));
  }
  return std::nullopt;
}

// parse of every element of a JSON array, in order, those that give nothing
// dropped; any other value gives an empty list.
template <typename T>
std::vector<T> parse_elements(const json::Value& v, std::optional<T> (*parse)(const json::Value&)) {
  std::vector<T> out;
  if (!v.is_array()) return out;
  for (const auto& element : v)
    if (auto parsed = parse(element)) out.push_back(std::move(*parsed));
  return out;
}

}  // namespace

std::optional<ProjectItem> parse_project_item(const json::Value& v) {
  const json::Value* id = member(v, "id");
  if (!id || !id->is_string()) return std::nullopt;
  const json::Value* name = member(v, "name");
  return ProjectItem{id->get<std::string>(),
                     name && name->is_string() ? name->get<std::string>() : std::string(UNNAMED)};
}

std::vector<ProjectItem> parse_project_list(const json::Value& v) {
  return parse_elements(v, parse_project_item);
}

nlohmann::ordered_json serialize_project_items(const std::vector<ProjectItem>& items) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& item : items) {
    nlohmann::ordered_json o;
    o["id"] = item.id;
    o["name"] = item.name;
    list.push_back(std::move(o));
  }
  return list;
}

std::optional<Task> parse_task(const json::Value& v) {
  auto id = trimmed_text(member(v, "id"));
  if (!id) return std::nullopt;
  Task task;
  task.id = std::move(*id);
  task.project_id = first_text(v, {"projectId", "project_id"});
  task.name = first_text(v, {"name"}).value_or(std::string(UNNAMED));
  task.description = first_text(v, {"description"});
  task.status = first_text(v, {"status"}).value_or("todo");
  task.updated_at = first_text(v, {"updatedAt", "updated_at"});
  return task;
}

std::vector<Task> parse_task_list(const json::Value& v) { return parse_elements(v, parse_task); }

nlohmann::ordered_json serialize_task(const Task& task) {
  nlohmann::ordered_json o;
  o["id"] = task.id;
  o["project_id"] = json::or_null<nlohmann::ordered_json>(task.project_id);
  o["name"] = task.name;
  o["description"] = json::or_null<nlohmann::ordered_json>(task.description);
  o["status"] = task.status;
  o["updated_at"] = json::or_null<nlohmann::ordered_json>(task.updated_at);
  return o;
}

std::string project_tasks_path(std::string_view project_id) {
  return fmt::format("/projects/{}/tasks", http::path_segment(project_id));
}

Result<NewTask> check_new_task(std::string_view name, const std::optional<std::string>& description,
                               std::string_view status) {
  NewTask task;
  task.name = std::string(text::trim(name));
  if (task.name.empty()) return Error::msg("a task needs a name");
  if (text::char_count(task.name) > TASK_NAME_MAX_CHARS) return Error::msg("that name is too long");
  task.status = text::to_lower(text::trim(status));
  if (task.status != "todo" && task.status != "in_progress" && task.status != "done")
    return Error::fmt("unsupported status: {}", status);
  if (description && !text::is_blank(*description))
    task.description = std::string(text::trim(*description));
  return task;
}

std::string new_task_body(const NewTask& task) {
  nlohmann::json body = {{"name", task.name}, {"status", task.status}};
  if (task.description) body["description"] = *task.description;
  return compact(body);
}

std::string task_refusal_text(int status, std::string_view body, std::string_view path) {
  auto detail = refusal_detail(body);
  std::string_view own;
  switch (status) {
    case 403:
      own = "you are not allowed to create tasks in this project";
      break;
    case 404:
      own = "project not found for this workspace";
      break;
    case 409:
      own = "this project is archived \u2014 restore it or pick another";
      break;
    case 422:
      own = "the server refused these values";
      break;
    default:
      return detail ? fmt::format("HTTP {} on POST {}: {}", status, path, *detail)
                    : fmt::format("HTTP {} on POST {}", status, path);
  }
  return detail ? std::move(*detail) : std::string(own);
}

Result<Task> create_task(const http::Client& client, const ApiContext& context,
                         std::string_view project_id, const NewTask& task) {
  const std::string path = project_tasks_path(project_id);
  http::Request request = api_request(http::Method::Post, context.api_base_url, path, context.token,
                                      context.workspace_id);
  request.header("accept", "application/json");
  request.header("content-type", "application/json");
  request.body = new_task_body(task);
  request.max_body = RECORD_ANSWER.max_body;
  auto sent = client.send(request);
  if (!sent.ok()) return Error::fmt("network error on POST {}: {}", path, sent.error().message);
  if (!sent->success()) return Error::msg(task_refusal_text(sent->status, sent->body, path));
  Result<json::Value> value = read_json_answer(*sent, RECORD_ANSWER);
  if (!value.ok())
    return Error::fmt("unreadable response from POST {}: {}", path, value.error().display());
  auto created = parse_task(*value);
  if (!created) return Error::fmt("the server accepted the task but returned no row ({})", path);
  return std::move(*created);
}

}  // namespace fw::server
