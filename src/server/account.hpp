#pragma once
// Whom and where the agent is paired with, for the main window: the names of
// the paired workspace and its organisation (GET /me/workspaces) and the
// account's e-mail address and name (GET /me). A well-formed answer that
// lacks a field gives null for it; every text is trimmed, and a blank one is
// null too.

#include <nlohmann/json.hpp>

#include "server/service_requests.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace fw::server {

/// GET /me/workspaces with the bearer token and "accept: application/json",
/// without x-workspace-id (the list spans all of the user's workspaces).
/// Replies {"organization", "workspace"}: the names of the first element of
/// the list whose "id" is exactly the context's workspace id (no trimming, no
/// case folding); both null without such an element or when the answer is no
/// list. Errors: get_json's, with the path /me/workspaces.
Result<nlohmann::ordered_json> fetch_workspace_label(const http::Client& client,
                                                     const ApiContext& context);

/// GET /me with the bearer token, x-workspace-id and "accept:
/// application/json". Replies {"email", "name", "organization", "workspace"}:
/// user.email, user.name, organization.name and workspace.name of the answer.
/// Errors: get_json's, with the path /me.
Result<nlohmann::ordered_json> fetch_account_info(const http::Client& client,
                                                  const ApiContext& context);

}  // namespace fw::server
