#include "core/update_commands.hpp"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/app_dirs.hpp"
#include "core/settings.hpp"
#include "core/settings_commands.hpp"
#include "platform/process_launch.hpp"
#include "tracking/session.hpp"
#include "util/log.hpp"
#include "util/private_files.hpp"
#include "util/text.hpp"

namespace fw {
namespace {

// The override variable: its value when set at all, else nothing.
std::optional<std::string> manifest_url_variable() {
  const char* value = std::getenv(server::MANIFEST_URL_VARIABLE);
  if (!value) return std::nullopt;
  return std::string(value);
}

// True when the path's parent is the folder, compared component by
// component as written: nothing is resolved, so "..", "." or a link in the
// path never count as the folder.
bool lies_directly_in(const std::filesystem::path& path, const std::filesystem::path& folder) {
  if (!path.has_parent_path() || !path.has_filename()) return false;
  const std::filesystem::path parent = path.parent_path();
  return std::equal(parent.begin(), parent.end(), folder.begin(), folder.end());
}

Error key(const char* text) { return Error::msg(text); }

// The installer was checked before the session stopped; the process is
// started only once it has.
Status verify_installer(AppState& state, const std::string& path) {
  std::optional<std::string> verified;
  {
    MutexLock lock(state.verified_installers_mutex);
    const auto it = state.verified_installers.find(path);
    if (it != state.verified_installers.end()) verified = it->second;
  }
  if (!verified) return key(install_error::DIGEST);
  auto digest = server::installer_file_digest(path);
  if (!digest.ok() || *digest != *verified) return key(install_error::DIGEST);
  return {};
}

}  // namespace

Result<std::filesystem::path> updates_folder() {
  FW_TRY(AppDirs dirs, require_app_dirs());
  return dirs.data_folder / "updates";
}

Result<server::UpdateCheck> check_for_update(std::chrono::milliseconds timeout) {
  const std::string running = app_info().version;
  std::string url;
  if (auto variable = manifest_url_variable(); variable && !text::is_blank(*variable)) {
    url = std::string(text::trim(*variable));
  } else {
    auto settings = load_settings();
    if (!settings.ok()) return server::update_check_current(running);
    auto from_base = server::manifest_url_from_base(settings->api_base_url);
    if (!from_base) return server::update_check_current(running);
    url = std::move(*from_base);
  }

  FW_TRY(auto client, http::make_policy_client(timeout));
  auto body = server::fetch_manifest(*client, url);
  if (!body.ok()) return server::update_check_error(running, body.error().reason);

  // Read again after the request: a skip saved meanwhile counts.
  std::optional<std::string> skipped;
  if (auto settings = load_settings(); settings.ok()) skipped = settings->skipped_update_version;
  const bool loopback_allowed = manifest_url_variable().has_value();

  server::UpdateCheck check = server::evaluate_manifest(*body, running, skipped, loopback_allowed);
  log::root().info("update.check status={} current={} new={}", check.status, check.current_version,
                   check.new_version.value_or("-"));
  return check;
}

Result<nlohmann::ordered_json> cmd_check_update(std::chrono::milliseconds timeout) {
  FW_TRY(server::UpdateCheck check, check_for_update(timeout));
  return server::serialize_update_check(check);
}

Result<std::string> cmd_download_update(AppState& state, const std::string& url,
                                        const std::string& sha256, std::optional<uint64_t> size,
                                        std::chrono::milliseconds timeout) {
  FW_TRY(std::filesystem::path folder, updates_folder());
  if (const std::error_code ec = create_private_folders(folder))
    return Error::fmt("creating {}: {}", folder.string(), ec.message());
  FW_TRY(auto client, http::make_policy_client(timeout));
  FW_TRY(server::DownloadedInstaller installer,
         server::download_installer(*client, url, sha256, size, folder));
  std::string path = installer.path.string();
  {
    MutexLock lock(state.verified_installers_mutex);
    state.verified_installers.insert_or_assign(path, std::move(installer.digest));
  }
  // The path becomes the page's text here: a folder named in bytes that are
  // not UTF-8 (from $XDG_CONFIG_HOME or $HOME) shows U+FFFD in their place,
  // and the path answered then names no file that install would start.
  return text::from_utf8_lossy(path);
}

Status cmd_install_update(AppState& state, shell::App& app, const std::string& path, Clock& clock) {
  // The path as given must name a regular file itself, not a link to one.
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return key(install_error::MISSING);
  FW_TRY(std::filesystem::path folder, updates_folder());
  if (!lies_directly_in(path, folder)) return key(install_error::UNEXPECTED_PATH);
  FW_TRY_STATUS(verify_installer(state, path));

  // Nothing recorded is lost: the session ends before the installer runs,
  // also when it then cannot be started. Its last upload (bounded) ends
  // first too: the installer may start the new agent, which runs only once
  // this one has let go of the instance lock.
  (void)tracking::stop_session(*state.tracker);
  tracking::wait_for_final_flush(*state.tracker);
  const std::vector<std::string> args(std::begin(INSTALLER_ARGUMENTS),
                                      std::end(INSTALLER_ARGUMENTS));
  if (!platform::launch_detached(path, args).ok()) return key(install_error::LAUNCH);
  log::root().info("update.install launched (update mode)");

  // exit_after_install: the installer has started; the agent makes way.
  app.spawn([&app, &clock] {
    const ShutdownSignal never;
    (void)clock.wait_for(EXIT_AFTER_INSTALL, never);
    app.exit(0);
  });
  return {};
}

Result<bool> cmd_show_update_window(AppState& state, shell::App& app,
                                    const server::UpdateCheck& check) {
  {
    MutexLock lock(state.pending_update_mutex);
    state.pending_update = check;
  }
  const auto main = app.window("main");
  if (!main) return false;
  const auto main_visible = main->is_visible();
  if (!main_visible.ok() || !*main_visible) return false;
  const auto update = app.window("update");
  if (!update) {
    log::root().info("update.window missing");
    return false;
  }
  (void)update->center();
  (void)app.emit_to("update", "update-offer", shell::Json(server::serialize_update_check(check)));
  FW_TRY_STATUS(update->show());
  (void)update->set_focus();
  return true;
}

nlohmann::ordered_json cmd_pending_update(AppState& state) {
  std::optional<server::UpdateCheck> offer;
  {
    MutexLock lock(state.pending_update_mutex);
    offer = state.pending_update;
  }
  if (!offer) return nullptr;
  return server::serialize_update_check(*offer);
}

Status cmd_dismiss_update(shell::App& app) {
  if (const auto update = app.window("update")) FW_TRY_STATUS(update->hide());
  return {};
}

Status cmd_skip_update(shell::App& app, std::string_view version) {
  const std::string trimmed(text::trim(version));
  if (trimmed.empty()) return key("skip.empty_version");
  auto saved = modify_settings([&](AgentSettings& s) -> Status {
    s.skipped_update_version = trimmed;
    return {};
  });
  if (!saved.ok()) return std::move(saved).error();
  log::root().info("update.skip {}", trimmed);
  if (const auto update = app.window("update")) (void)update->hide();
  return {};
}

}  // namespace fw
