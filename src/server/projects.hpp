#pragma once
// The workspace's projects and their tasks, as the main window lists them and
// creates tasks. Answers are read leniently: an element that cannot be
// understood is dropped, a missing text gets its default, so the pages always
// receive the same record shapes.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/service_requests.hpp"
#include "util/http.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace fw::server {

/// The API path of the projects list.
inline constexpr std::string_view PROJECTS_PATH = "/projects";
/// Longest task name accepted, in characters.
inline constexpr size_t TASK_NAME_MAX_CHARS = 500;
/// Longest detail of a refusal shown in place of the agent's own text, in
/// characters.
inline constexpr size_t REFUSAL_DETAIL_MAX_CHARS = 300;

struct ProjectItem {
  std::string id;
  std::string name;

  bool operator==(const ProjectItem&) const = default;
};

struct Task {
  std::string id;
  std::optional<std::string> project_id;
  std::string name;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::string> updated_at;

  bool operator==(const Task&) const = default;
};

/// A project of the list: nothing unless v is an object with a JSON text
/// "id" (taken as it is, even empty); "name" as it is when it is a JSON text,
/// else "(unnamed)".
std::optional<ProjectItem> parse_project_item(const json::Value& v);

/// parse_project_item of every element of a JSON array, in order, those that
/// give nothing dropped; any other value gives an empty list.
std::vector<ProjectItem> parse_project_list(const json::Value& v);

/// [{"id", "name"}, ...] in the list's order.
nlohmann::ordered_json serialize_project_items(const std::vector<ProjectItem>& items);

/// A task: nothing unless v is an object whose "id" is a non-blank JSON text.
/// Every field is a JSON text trimmed of white space; a blank text or another
/// kind gives nothing and the next key is tried: project_id from "projectId"
/// then "project_id", updated_at from "updatedAt" then "updated_at"; name
/// defaults to "(unnamed)", status to "todo", the others to nothing.
std::optional<Task> parse_task(const json::Value& v);

/// parse_task of every element of a JSON array, in order, those that give
/// nothing dropped; any other value gives an empty list.
std::vector<Task> parse_task_list(const json::Value& v);

/// {"id", "project_id", "name", "description", "status", "updated_at"}, in
/// that order; absent values as null.
nlohmann::ordered_json serialize_task(const Task& task);

/// "/projects/{id}/tasks" with the project id as one percent-encoded path
/// segment (http::path_segment), so that no value can point the request
/// elsewhere; an empty id gives "/projects//tasks".
std::string project_tasks_path(std::string_view project_id);

/// A task as the agent asks the service to create it: the name trimmed, the
/// description trimmed (nothing when absent or blank), the status trimmed and
/// lower-cased.
struct NewTask {
  std::string name;
  std::optional<std::string> description;
  std::string status;

  bool operator==(const NewTask&) const = default;
};

/// Checks the page's values before anything else is read or sent. Errors: "a
/// task needs a name" (blank), "that name is too long" (more than
/// TASK_NAME_MAX_CHARS characters after trimming), "unsupported status: {the
/// status as given}" (not todo, in_progress or done after trimming and
/// lower-casing).
Result<NewTask> check_new_task(std::string_view name, const std::optional<std::string>& description,
                               std::string_view status);

/// The body of the create request: compact JSON, keys sorted ("description"
/// only when there is one, "name", "status").
std::string new_task_body(const NewTask& task);

/// The text answered for a refusal of task creation: the detail (the trimmed
/// "detail", "title" or "message" text of a JSON object body, whichever of
/// them is the first that holds a text, cut to REFUSAL_DETAIL_MAX_CHARS
/// characters; none when that text is blank) in place of the agent's own text
/// for 403, 404, 409 and 422; any other status gives "HTTP {number} on POST
/// {path}", followed by ": {detail}" when there is one. A body that is not
/// UTF-8 is no JSON and carries no detail.
std::string task_refusal_text(int status, std::string_view body, std::string_view path);

/// POST {base}/projects/{id}/tasks (project_tasks_path) with the bearer token,
/// x-workspace-id, "accept: application/json" and "content-type:
/// application/json", and the created task. Errors, with the path as sent:
/// "network error on POST {path}: {why}"; task_refusal_text for a status
/// outside 200 to 299; "unreadable response from POST {path}: {why}" (a body
/// that is no JSON, a page that is not the service's, or one beyond
/// RECORD_ANSWER); "the server accepted the task but returned no row
/// ({path})" when the answer gives no task.
Result<Task> create_task(const http::Client& client, const ApiContext& context,
                         std::string_view project_id, const NewTask& task);

}  // namespace fw::server
