#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>

#include "shell/gtk/gtk_app.hpp"
#include "util/catching.hpp"
#include "util/log.hpp"

namespace fw::shell::gtk {
namespace {

struct ItemData {
  GtkTray* tray;
  std::string id;
};

// Puts the folder into the default icon theme's search path unless it is there.
//
// Without a status-notifier host on the session bus the indicator falls back
// to a GtkStatusIcon, and that code looks for its icon folder in the theme's
// search path with a loop that reads past the end of the array whenever the
// folder is missing (an intermittent crash in the library). With the folder
// already in the list, its search stops at the match.
void ensure_in_icon_search_path(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool present = false;
  for (gint i = 0; i < count; ++i) {
    if (paths[i] && folder == paths[i]) {
      present = true;
      break;
    }
  }
  g_strfreev(paths);
  if (!present) gtk_icon_theme_append_search_path(theme, folder.c_str());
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

Status GtkTray::create(const std::optional<std::string>& icon_path) {
  std::string indicator_id = app_.context().identifier + "-" + spec_.id;
  AppIndicator* indicator = nullptr;
  if (icon_path) {
    std::filesystem::path p(*icon_path);
    ensure_in_icon_search_path(p.parent_path().string());
    indicator = app_indicator_new_with_path(indicator_id.c_str(), p.stem().c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            p.parent_path().c_str());
  } else {
    // The icon theme's picture of the application, when one is installed.
    indicator = app_indicator_new(indicator_id.c_str(), app_.context().identifier.c_str(),
                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  }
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
          run_catching(log::root(), "tray menu handler",
                       [tray, &chosen] { tray->spec_.on_menu_event(tray->app_, chosen); });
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
