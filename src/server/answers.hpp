#pragma once
// What the agent takes for an answer of the service, and what one answer may
// cost it.
//
// Between the agent and the service something else may answer: a captive
// portal or a proxy's login page says "200 OK" with a page of HTML. Such a
// page is no answer of the service at all. A success (2xx) counts as the
// service's only when its body is empty or its content type is JSON
// (application/json, or any type whose subtype ends in "+json"); any other
// success is a failure of the exchange: an upload keeps its rows as when no
// answer came, a read is an unreadable response, never data. The answers
// that are no success (4xx, 5xx) keep their meaning whatever they carry.
//
// Each kind of answer has limits in proportion to what it can sensibly hold:
// the most bytes of its body that are read (http::Request::max_body; a longer
// body is cut there) and the most values its JSON may hold
// (json::StrictOptions::max_values), so that what the agent holds for one
// answer, the body and its parsed values, stays within a small multiple of
// the answer's body limit, whatever the server sends. An answer beyond
// either limit is refused with an error that names the limit.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace fw::server {

/// What one kind of answer may cost: the bytes of its body that are read and
/// the values (every value and every key, at any depth) of its JSON.
struct AnswerLimit {
  size_t max_body = 0;
  size_t max_values = 0;
};

/// The answers of the uploads (POST /time-entries, /screenshots/upload,
/// /app-usage): an acknowledgement or an error; only the app-usage one is
/// parsed, and only logged.
inline constexpr AnswerLimit UPLOAD_ANSWER{size_t{64} << 10, 1024};
/// The workspace's policies: GET /screenshots/agent-config and
/// /app-usage/settings.
inline constexpr AnswerLimit POLICY_ANSWER{size_t{64} << 10, 2048};
/// One record: GET /me, and the task that POST /projects/{id}/tasks created.
inline constexpr AnswerLimit RECORD_ANSWER{size_t{64} << 10, 2048};
/// The user's workspaces: GET /me/workspaces.
inline constexpr AnswerLimit WORKSPACES_ANSWER{size_t{1} << 20, 32768};
/// Today's time entries (at most 200 of them): GET /time-entries.
inline constexpr AnswerLimit TIME_ENTRIES_ANSWER{size_t{2} << 20, 65536};
/// The lists of the workspace: GET /projects and /projects/{id}/tasks.
inline constexpr AnswerLimit LIST_ANSWER{size_t{4} << 20, 131072};

/// The limits by the name of what they bound, for the memory benchmark.
struct NamedAnswerLimit {
  std::string_view answer;
  AnswerLimit limit;
};
inline constexpr std::array<NamedAnswerLimit, 6> ANSWER_LIMITS = {{
    {"upload acknowledgements", UPLOAD_ANSWER},
    {"policies", POLICY_ANSWER},
    {"records (/me, a created task)", RECORD_ANSWER},
    {"workspaces", WORKSPACES_ANSWER},
    {"time entries", TIME_ENTRIES_ANSWER},
    {"projects and tasks", LIST_ANSWER},
}};

/// A size as the errors write it: "64 KiB", "4 MiB", or bytes below 1 KiB.
std::string size_text(size_t bytes);

/// True when the answer's content type is JSON: its media type (before any
/// ";", letter case aside) is application/json or ends in "+json".
bool has_json_content_type(const http::Response& answer);

/// For a success (2xx) that cannot be the service's (a body that is not
/// empty, of a content type that is not JSON): "not an answer of the service
/// (content type text/html)" ("no content type" when it has none or a blank
/// one). Nothing for every other answer.
std::optional<std::string> foreign_answer(const http::Response& answer);

/// Whether an answer's body may be read as the service's JSON: foreign_answer's
/// text, or "the answer is larger than {size}" for a body cut at the limit.
Status readable_answer(const http::Response& answer, AnswerLimit limit);

/// The strict JSON of an answer's body within `limit`. Errors:
/// readable_answer's; the strict reader's ("more than {N} values" included).
Result<json::Value> read_json_answer(const http::Response& answer, AnswerLimit limit);

/// The strict JSON of a text within the values of `limit` (for the readers
/// that are given the body alone).
Result<json::Value> parse_answer_text(std::string_view body, AnswerLimit limit);

}  // namespace fw::server
