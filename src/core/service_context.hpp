#pragma once
// What the pages' commands that ask the service (core/service_commands) need
// to call its API, assembled afresh for each command from settings.json and
// the credential store, and the plain authorised GET that several of them
// share.

#include <memory>
#include <string_view>

#include "platform/credentials.hpp"
#include "server/service_requests.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace fw {

/// The base URL and workspace of the settings and the stored token. Errors
/// (each the only phrase): the settings' outermost phrase; "agent not paired
/// (no workspace_id in settings)" (the store is then not asked); the store's
/// text; "agent not paired (no bearer in keyring)".
Result<server::ApiContext> load_api_context(const platform::CredentialStore& store);

/// A fresh per-request client (http::make_request_client, 10 s). Its error
/// is the client's text alone, as the interactive commands answer it.
Result<std::unique_ptr<http::Client>> interactive_client();

/// load_api_context, then a GET of the path with a fresh per-request client
/// (10 s) and the answer's JSON within `limit`. Errors: load_api_context's;
/// the client's text when it cannot be built; server::get_json's.
Result<json::Value> api_get_json(const platform::CredentialStore& store, std::string_view path,
                                 server::AnswerLimit limit);

}  // namespace fw
