#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "shell/gtk/gtk_app.hpp"
#include "util/log.hpp"

namespace fw::shell::gtk {
namespace {

struct ItemData {
  GtkTray* tray;
  std::string id;
};

// Puts the folder into GTK's default icon-theme search path unless it is
// there. The indicator's fallback to a plain status icon (no status-notifier
// host on the session bus) looks its icon folder up in that path with a loop
// that reads past the end of the list when the folder is missing; with the
// folder listed, the loop stops at it.
void add_icon_search_folder(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool listed = false;
  for (gint i = 0; i < count && !listed; ++i) listed = g_strcmp0(paths[i], folder.c_str()) == 0;
  g_strfreev(paths);
  if (!listed) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

}  // namespace

GtkTray::GtkTray(GtkShellApp& app, TraySpec spec) : app_(app), spec_(std::move(spec)) {}

GtkTray::~GtkTray() {
  if (indicator_) {
    app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

Status GtkTray::create(const std::string& icon_path) {
  std::filesystem::path p(icon_path);
  std::string indicator_id = app_.context().identifier + "-" + spec_.id;
  add_icon_search_folder(p.parent_path().string());
  AppIndicator* indicator = app_indicator_new_with_path(indicator_id.c_str(), p.stem().c_str(),
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                        p.parent_path().c_str());
  if (!indicator) return Error::msg("the tray icon could not be made");
  indicator_ = indicator;
  app_indicator_set_title(indicator, spec_.tooltip.c_str());
  build_menu();
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void GtkTray::build_menu() {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : spec_.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
    auto* data = new ItemData{this, item.id};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
          auto* item_data = static_cast<ItemData*>(d);
          GtkTray* tray = item_data->tray;
          if (!tray->spec_.on_menu_event) return;
          std::string chosen = item_data->id;  // the menu may be replaced by the handler
          try {
            tray->spec_.on_menu_event(tray->app_, chosen);
          } catch (const std::exception& e) {
            log::root().error("tray menu handler failed: {}", e.what());
          }
        }),
        data, [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  app_indicator_set_menu(APP_INDICATOR(indicator_), GTK_MENU(menu));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
}

Status GtkTray::set_menu(std::vector<MenuItem> items) {
  return app_.main().call_status([this, items = std::move(items)]() mutable -> Status {
    spec_.menu = std::move(items);
    build_menu();
    return {};
  });
}

Status GtkTray::set_tooltip(std::string tooltip) {
  return app_.main().call_status([this, tooltip = std::move(tooltip)]() mutable -> Status {
    spec_.tooltip = std::move(tooltip);
    app_indicator_set_title(APP_INDICATOR(indicator_), spec_.tooltip.c_str());
    return {};
  });
}

}  // namespace fw::shell::gtk
