// The yardstick of scripts/idle-cost.sh: a bare GTK 3 program with two hidden
// WebKitGTK 4.1 views and nothing else, shaped as the agent's windows are
// (two toplevel windows never shown, the second view related to the first so
// that both share one web content process, no GPU compositing) but with
// WebKit's defaults everywhere else. Measured beside the agent in the same
// run, it tells what the desktop libraries cost on this machine at this
// moment, so that the agent's figures can be read against it whatever the
// load.
//
//   bare-webviews
//
// Prints "ready" on standard output once its main loop runs with both views
// made (the counterpart of the agent's "setup.done"), then idles until it is
// sent SIGTERM or SIGINT.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* PAGE =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><p>A page of a view that is never shown.</p></body></html>";

GtkWidget* hidden_window_with(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_html(view, PAGE, "about:blank");
  return window;
}

gboolean quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare-webviews: cannot open the display\n");
    return 1;
  }
  auto* first = WEBKIT_WEB_VIEW(webkit_web_view_new());
  auto* second =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, nullptr));
  GtkWidget* windows[] = {hidden_window_with(first), hidden_window_with(second)};

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, loop);
  g_unix_signal_add(SIGINT, quit, loop);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer) -> gboolean {
        std::printf("ready\n");
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
  g_main_loop_run(loop);
  for (GtkWidget* w : windows) gtk_widget_destroy(w);
  g_main_loop_unref(loop);
  return 0;
}
