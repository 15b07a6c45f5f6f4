#pragma once
// The rules every request to the service's API follows: the URL is the base
// URL without its trailing "/" characters followed by the path; the bearer
// token goes in the Authorization header and the workspace in x-workspace-id;
// interactive GETs ask for JSON, the upload POSTs send it.
//
// A token or workspace id that cannot be a header value (a line break or NUL
// in it) is refused by the HTTP client before anything is sent, and the
// request fails like any other send failure.

#include <string>
#include <string_view>

#include "server/answers.hpp"
#include "util/http.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace fw::server {

/// What an interactive command needs to call the API: read afresh from the
/// settings and the credential store for each command.
struct ApiContext {
  std::string api_base_url;
  std::string workspace_id;
  std::string token;
};

/// Adds "Authorization: Bearer {token}".
void add_bearer_header(http::Request& request, std::string_view token);

/// Adds "x-workspace-id: {workspace id}", unchanged.
void add_workspace_header(http::Request& request, std::string_view workspace_id);

/// A request to base + path carrying the bearer and the workspace headers, in
/// that order.
http::Request api_request(http::Method method, std::string_view base_url, std::string_view path,
                          std::string_view token, std::string_view workspace_id);

/// A GET that asks for JSON: api_request plus "accept: application/json".
http::Request json_get(std::string_view base_url, std::string_view path, std::string_view token,
                       std::string_view workspace_id);

/// An upload POST: api_request plus "content-type: application/json" and the
/// body.
http::Request json_post(std::string_view base_url, std::string_view path, std::string_view token,
                        std::string_view workspace_id, std::string body);

/// GET base + path with the bearer, x-workspace-id and "accept:
/// application/json" headers through `client`, and the answer's JSON (any
/// value) within `limit` (server/answers). Errors, with the path as given:
/// "network error on GET {path}: {why}", "HTTP {status text} on GET {path}"
/// (the body is not looked at), "unreadable response from GET {path}: {why}"
/// (a body that is not JSON, a page that is not the service's, or one beyond
/// the limit's bytes or values).
Result<json::Value> get_json(const http::Client& client, const ApiContext& context,
                             std::string_view path, AnswerLimit limit);

/// Sends a GET that the caller built (its own headers, query or time-out) and
/// reads the answer as get_json does, with `path` spelled into the error texts
/// (the path alone: never the query or the full URL).
Result<json::Value> send_get_json(const http::Client& client, http::Request request,
                                  std::string_view path, AnswerLimit limit);

}  // namespace fw::server
