#pragma once
// The build-time configuration of the agent's web-view application: names,
// version and identifier, the two windows, the content security policy of the
// pages, which framework commands each window's page may use, the embedded
// pages and the default window icon. Nothing is read from disk or changed at
// run time.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "ui/embedded_assets.hpp"

namespace fw::ui {

inline constexpr std::string_view PRODUCT_NAME = "Fennowick";
inline constexpr std::string_view APP_VERSION = "0.1.12";
inline constexpr std::string_view APP_IDENTIFIER = "dev.fennowick.desktop-agent";
inline constexpr std::string_view PACKAGE_NAME = "fennowick-desktop-agent";
inline constexpr std::string_view PACKAGE_DESCRIPTION =
    "Fennowick desktop tracker \u2014 captures active window + idle and syncs to the Fennowick API";
/// The plain-HTTP loopback origin the policy allows as a connect source for
/// the command bridge (our bridge itself travels through WebKit's message
/// handler, which no policy governs).
inline constexpr std::string_view BRIDGE_ORIGIN = "http://bus.localhost";
inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src 'self' ipc: http://bus.localhost";
/// Development server of the pages' sources (Vite), for development builds only.
inline constexpr std::string_view DEV_SERVER = "http://localhost:1420/";

inline constexpr std::string_view MAIN_CAPABILITY = "main-capability";
inline constexpr std::string_view UPDATE_CAPABILITY = "update-capability";

struct AgentAppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<shell::WindowSpec> windows;  ///< main, then update
  std::string content_security_policy;
  std::string dev_server;
  std::string frontend_dist;  ///< the build folder the pages were embedded from
  std::vector<std::string> bundle_icons;
  std::string package_name;
  std::string package_description;
  shell::Image default_window_icon;
  const EmbeddedAssetTable* assets = nullptr;
  std::vector<shell::Capability> permissions;  ///< main-capability, update-capability
  /// Hashes of start-up scripts the framework injects inline. Ours injects
  /// none (it evaluates its event calls directly and needs no page script),
  /// so both lists stay empty.
  std::vector<std::string> global_script_hashes;
  std::map<std::string, std::vector<std::string>> page_script_hashes;

  /// What the web-view application is built from.
  shell::AppContext shell_context() const;
};

/// Builds the whole configuration from constants, with the given page table.
AgentAppConfig build_app_context(const EmbeddedAssetTable& assets);

/// The body of the start-up thread that builds the configuration: forwards
/// the table to build_app_context and returns its result.
AgentAppConfig run_app_context_builder(const EmbeddedAssetTable& assets);

}  // namespace fw::ui
