#pragma once
// The page commands of the update: the check for a newer release, the
// download and the start of its installer, and the four commands that
// connect an offer with the update window.
//
// The check answers an UpdateCheck for every network or content problem
// (status "error" with a reason key); only a client that cannot be built
// fails it. The download and the install fail with short dotted keys, or
// with the file system's or the HTTP client's own text.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "server/update_check.hpp"
#include "server/update_download.hpp"
#include "shell/app.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace fw {

/// The error texts of the install that the pages know; the page shows its
/// general failure text for each.
namespace install_error {
/// The path names no regular file (nothing there, a folder, a symbolic link).
inline constexpr const char* MISSING = "install.missing";
/// The file does not lie directly in the updates folder (compared component
/// by component as given, nothing resolved).
inline constexpr const char* UNEXPECTED_PATH = "install.unexpected_path";
/// The file is not the installer a download of this run verified: no
/// download answered this path, or its content no longer has the digest.
inline constexpr const char* DIGEST = "install.digest";
/// The installer process could not be started.
inline constexpr const char* LAUNCH = "install.launch";
}  // namespace install_error

/// The arguments that start the installer in its update mode, in order.
inline constexpr const char* INSTALLER_ARGUMENTS[] = {"/P", "/UPDATE", "/R"};
/// How long the agent lives on after the installer has started.
inline constexpr std::chrono::milliseconds EXIT_AFTER_INSTALL{150};

/// The data folder's "updates" folder (not created).
Result<std::filesystem::path> updates_folder();

/// The check: the manifest URL from the override variable or the settings'
/// API base URL ("current" when neither gives one), the manifest fetched
/// with a total time-out of `timeout`, the settings read again for the
/// skipped version, the manifest checked against the running version. Logs
/// "update.check status={} current={} new={}" for every check that got a
/// manifest body. Fails only when the HTTP client cannot be built.
Result<server::UpdateCheck> check_for_update(
    std::chrono::milliseconds timeout = server::UPDATE_CHECK_TIMEOUT);

/// cmd_check_update: the check as its JSON form.
Result<nlohmann::ordered_json> cmd_check_update(
    std::chrono::milliseconds timeout = server::UPDATE_CHECK_TIMEOUT);

/// cmd_download_update: downloads the installer into the updates folder
/// (created when missing) and answers its full path, which is recorded in
/// the state's verified installers with its digest. The answer is text:
/// bytes of the path that are not UTF-8 become U+FFFD (such a path then
/// names nothing that cmd_install_update starts). Errors: those of
/// server::download_installer, the folders' and the client's.
Result<std::string> cmd_download_update(
    AppState& state, const std::string& url, const std::string& sha256,
    std::optional<uint64_t> size, std::chrono::milliseconds timeout = server::DOWNLOAD_TIMEOUT);

/// cmd_install_update: checks the path (install.missing, then the folders,
/// install.unexpected_path, install.digest) before anything is stopped,
/// stops the tracking session and waits for its last upload pass (bounded,
/// see tracking::stop_session; a failed launch leaves it stopped), starts
/// the installer detached with INSTALLER_ARGUMENTS (install.launch), logs
/// "update.install launched (update mode)" and has the application exit
/// with code 0 EXIT_AFTER_INSTALL later, waited on `clock` by a task of its
/// own; the call answers at once.
Status cmd_install_update(AppState& state, shell::App& app, const std::string& path, Clock& clock);

/// cmd_show_update_window: stores the offer, then, when the main window is
/// visible and the update window exists, centers the update window, sends
/// it "update-offer" with the offer, shows it and gives it the focus.
/// Answers whether it was brought up; only a failure to show it fails.
Result<bool> cmd_show_update_window(AppState& state, shell::App& app,
                                    const server::UpdateCheck& check);

/// cmd_pending_update: the offer last stored, as JSON, or null.
nlohmann::ordered_json cmd_pending_update(AppState& state);

/// cmd_dismiss_update: hides the update window when there is one.
Status cmd_dismiss_update(shell::App& app);

/// cmd_skip_update: stores the version, trimmed, as the skipped one
/// ("skip.empty_version" when it is blank; the settings' own errors), logs
/// "update.skip {}" and hides the update window (a failure to hide is
/// ignored).
Status cmd_skip_update(shell::App& app, std::string_view version);

}  // namespace fw
