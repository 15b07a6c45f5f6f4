#include "ui/app_config.hpp"

#include "shell/bridge.hpp"

namespace fw::ui {
namespace {

shell::WindowSpec window(std::string label, std::string page, double w, double h, double min_w,
                         double min_h) {
  shell::WindowSpec spec;
  spec.label = std::move(label);
  spec.page = std::move(page);
  spec.title = std::string(PRODUCT_NAME);
  spec.width = w;
  spec.height = h;
  spec.min_width = min_w;
  spec.min_height = min_h;
  spec.center = true;
  spec.visible = false;
  return spec;
}

std::vector<shell::Capability> permissions() {
  using namespace shell::fwcmd;
  // Both pages read their window, resize it and listen to events; only the
  // main page changes its window's state, opens addresses and notifies.
  std::vector<std::string> shared = {std::string(SCALE_FACTOR), std::string(INNER_SIZE),
                                     std::string(IS_VISIBLE),   std::string(SET_SIZE),
                                     std::string(LISTEN),       std::string(UNLISTEN)};
  std::vector<std::string> main = shared;
  for (auto cmd : {SHOW, HIDE, CLOSE, SET_FOCUS, SET_MIN_SIZE, OPEN_URL, NOTIFY}) {
    main.emplace_back(cmd);
  }
  return {
      {std::string(MAIN_CAPABILITY), {"main"}, main},
      {std::string(UPDATE_CAPABILITY), {"update"}, shared},
  };
}

}  // namespace

shell::AppContext AgentAppConfig::shell_context() const {
  shell::AppContext ctx;
  ctx.product_name = product_name;
  ctx.version = version;
  ctx.identifier = identifier;
  ctx.windows = windows;
  ctx.content_security_policy = content_security_policy;
  if (assets) ctx.assets = std::make_shared<EmbeddedAssetSource>(*assets);
  ctx.permissions = shell::Permissions(permissions);
  if (!default_window_icon.rgba.empty()) ctx.default_window_icon = default_window_icon;
  return ctx;
}

AgentAppConfig build_app_context(const EmbeddedAssetTable& assets) {
  AgentAppConfig c;
  c.product_name = std::string(PRODUCT_NAME);
  c.version = std::string(APP_VERSION);
  c.identifier = std::string(APP_IDENTIFIER);
  c.windows = {window("main", "index.html", 380, 640, 320, 480),
               window("update", "update.html", 520, 500, 360, 420)};
  c.content_security_policy = std::string(CONTENT_SECURITY_POLICY);
  c.dev_server = std::string(DEV_SERVER);
  c.frontend_dist = std::string(assets.built_from);
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.package_name = std::string(PACKAGE_NAME);
  c.package_description = std::string(PACKAGE_DESCRIPTION);
  EmbeddedIcon icon = embedded_window_icon();
  c.default_window_icon =
      shell::Image{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
  c.assets = &assets;
  c.permissions = permissions();
  c.page_script_hashes = {{"/index.html", {}}, {"/update.html", {}}};
  return c;
}

AgentAppConfig run_app_context_builder(const EmbeddedAssetTable& assets) {
  return build_app_context(assets);
}

}  // namespace fw::ui
