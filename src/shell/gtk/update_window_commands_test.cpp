// The update window's commands against the real GTK windows and pages: the
// offer brought up over a visible main window and delivered to the update
// page, then dismissed and skipped; the window fitted to its offer. What each command decides is
// tested beside it (core/update_commands_test); this proves the real windows do it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "core/update_commands.hpp"
#include "testing/agent_home.hpp"
#include "testing/desktop/gtk_rig.hpp"
#include "testing/desktop/private_x_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/tracker_rig.hpp"
#include "util/json_strict.hpp"

namespace fw::shell::gtk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

server::UpdateCheck offer(const std::string& version) {
  server::UpdateCheck c;
  c.status = "available";
  c.current_version = "0.1.12";
  c.new_version = version;
  c.download_url = "https://dl.example/setup.exe";
  c.sha256 = std::string(64, 'b');
  c.size = 1048576;
  c.release_notes_by_language = {{"en", "Faster"}, {"fr", "Plus rapide"}};
  return c;
}

bool visible(Window& w) { return w.is_visible().value_or(false); }

// Where a window is on the X screen, as the server has it.
struct Placement {
  GdkRectangle frame{};   // with the window manager's decorations, if any
  GdkRectangle client{};  // the page's area
  GdkRectangle area{};    // the work area of its monitor
};

Placement placement(GtkShellApp& app, GtkWebWindow& w) {
  Placement p;
  (void)app.main().call_status([&]() -> Status {
    GdkWindow* gdk = gtk_widget_get_window(w.TEST_widget());
    if (!gdk) return Error::msg("not realised");
    gdk_window_get_frame_extents(gdk, &p.frame);
    gdk_window_get_origin(gdk, &p.client.x, &p.client.y);
    p.client.width = gdk_window_get_width(gdk);
    p.client.height = gdk_window_get_height(gdk);
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk),
                             &p.area);
    return {};
  });
  return p;
}

// The colour of one pixel of the screen, as drawn.
std::array<int, 3> screen_pixel(GtkShellApp& app, int x, int y) {
  std::array<int, 3> rgb{-1, -1, -1};
  (void)app.main().call_status([&]() -> Status {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!shot) return Error::msg("no picture");
    const guchar* px = gdk_pixbuf_read_pixels(shot);
    rgb = {px[0], px[1], px[2]};
    g_object_unref(shot);
    return {};
  });
  return rgb;
}

int page_number(GtkWebWindow& w, const std::string& body) {
  auto text = w.TEST_evaluate(body);
  return text.ok() ? std::atoi(text->c_str()) : -1;
}

using WebWindowPtr = std::shared_ptr<GtkWebWindow>;

// Runs `drive` in a real shell over a real agent, once the main and the update
// window exist and the update page has loaded and listens for offers; the run
// must then end by itself with 0.
void drive_update_window(const std::function<void(GtkShellApp&, std::shared_ptr<AppState>,
                                                  WebWindowPtr main, WebWindowPtr update)>& drive) {
  testing::AgentHome home;
  testing::TrackerRig rig;
  auto managed = std::make_shared<ManagedState>();
  auto agent = std::make_shared<AppState>(rig.tracker);
  managed->manage(agent);

  auto code = run_driven(
      real_context(), AppHooks{}, managed,
      [&](GtkShellApp& app) {
        auto main = web_window(app, "main");
        auto update = web_window(app, "update");
        ASSERT_TRUE(main && update);
        ASSERT_TRUE(await_loaded(app, *update)) << "the update page still loads";
        ASSERT_TRUE(await_listening(app, "update", "update-offer"));
        drive(app, agent, main, update);
      },
      RUN_LIMIT);
  ASSERT_TRUE(code.ok()) << code.error().display();
  EXPECT_EQ(*code, 0);
}

TEST(UpdateWindowOnGtk, OfferShownOverTheMainWindowThenDismissedAndSkipped) {
  drive_update_window([](GtkShellApp& app, std::shared_ptr<AppState> agent, WebWindowPtr main,
                         WebWindowPtr update) {
    ASSERT_FALSE(visible(*main));
    ASSERT_FALSE(visible(*update));
    // Every event the update page receives, as delivered.
    ASSERT_EQ(update
                  ->TEST_evaluate(R"(
            window.__offers = [];
            const deliver = window.__fennowickEvent;
            window.__fennowickEvent = (t) => { window.__offers.push(JSON.parse(t)); deliver(t); };
            return true;)")
                  .value_or(""),
              "true");

    // The main window is in the tray: nothing comes up.
    EXPECT_EQ(cmd_show_update_window(*agent, app, offer("0.2.0")).value_or(true), false);
    EXPECT_FALSE(visible(*update));

    ASSERT_TRUE(main->show().ok());
    EXPECT_EQ(cmd_show_update_window(*agent, app, offer("0.2.1")).value_or(false), true);
    EXPECT_TRUE(visible(*update));
    EXPECT_TRUE(visible(*main));
    // Only the offer that was shown reached the page, whole.
    EXPECT_EQ(eval_until(*update, "return window.__offers.length", "1"), "1");
    const json seen =
        fw::json::parse_strict(update->TEST_evaluate("return window.__offers[0]").value_or("null"))
            .value_or(nullptr);
    EXPECT_EQ(seen, json({{"event", "update-offer"},
                          {"payload", json(server::serialize_update_check(offer("0.2.1")))}}));
    EXPECT_EQ(cmd_pending_update(*agent)["newVersion"], "0.2.1");

    EXPECT_TRUE(cmd_dismiss_update(app).ok());
    EXPECT_FALSE(visible(*update));
    EXPECT_TRUE(visible(*main));
    EXPECT_TRUE(cmd_dismiss_update(app).ok()) << "already hidden";

    EXPECT_EQ(cmd_show_update_window(*agent, app, offer("0.2.1")).value_or(false), true);
    EXPECT_TRUE(visible(*update));
    ASSERT_TRUE(cmd_skip_update(app, " 0.2.1 ").ok());
    EXPECT_FALSE(visible(*update));
    EXPECT_EQ(load_settings().value().skipped_update_version, "0.2.1");
    EXPECT_EQ(cmd_pending_update(*agent)["newVersion"], "0.2.1");
  });
}

TEST(UpdateWindowOnGtk, FitsItsOfferOnceShownIsDarkBelowItAndStaysOnItsScreen) {
  // This test reads the screen's pixels, so it runs on an X server of its own:
  // on the shared display, the windows of a test running beside it could lie
  // over the point it reads.
  auto server = testing::PrivateXServer::start("1280x800x24");
  ASSERT_TRUE(server.ok()) << server.error().display();
  testing::ScopedEnv display("DISPLAY", (*server)->display());
  drive_update_window([](GtkShellApp& app, std::shared_ptr<AppState> agent, WebWindowPtr main,
                         WebWindowPtr update) {
    // The page of a hidden window knows it is hidden: it measures nothing yet.
    EXPECT_EQ(update->TEST_evaluate("return document.visibilityState").value_or(""), "\"hidden\"");
    ASSERT_TRUE(main->show().ok());
    ASSERT_EQ(cmd_show_update_window(*agent, app, offer("0.2.1")).value_or(false), true);
    EXPECT_EQ(eval_until(*update, "return document.visibilityState", "\"visible\""), "\"visible\"");
    // The offer is on the page: until then the page shows its short "checking"
    // line, which the window's minimum height hides just as well.
    EXPECT_EQ(
        eval_until(*update, "return document.querySelector('.new-version')?.textContent ?? ''",
                   "\"0.2.1\""),
        "\"0.2.1\"");

    // The window is as high as the page's content (within 260 to 640),
    // raised to its minimum of 420 by GTK.
    int content = 0;
    Placement p;
    const bool fitted = testing::eventually([&] {
      content = page_number(*update, "return document.body.scrollHeight");
      p = placement(app, *update);
      return content > 0 && p.client.width == 520 &&
             p.client.height == std::max(420, std::clamp(content, 260, 640));
    });
    EXPECT_TRUE(fitted) << "window " << p.client.width << "x" << p.client.height << ", content "
                        << content;
    EXPECT_EQ(page_number(*update, "return innerWidth"), 520);
    EXPECT_LT(content, 400) << "the offer's content is short";
    EXPECT_LE(p.frame.y + p.frame.height, p.area.y + p.area.height);

    // Below the content the window shows the dark page, not a light canvas.
    // The content is measured again with each look, so a late change of its
    // height (a font that arrives) never puts the point inside it.
    int below = 0;
    std::array<int, 3> colour{};
    const bool dark = testing::eventually([&] {
      content = page_number(*update, "return document.body.scrollHeight");
      below = p.client.y + (content + p.client.height) / 2;
      colour = screen_pixel(app, p.client.x + 8, below);
      return colour == std::array<int, 3>{18, 22, 27};
    });
    EXPECT_TRUE(dark) << "rgb(" << colour[0] << ", " << colour[1] << ", " << colour[2] << ") at "
                      << below - p.client.y << " px of " << p.client.height;

    // Placed low on the screen, a window that grows moves up to keep its
    // bottom on the screen.
    const int bottom = p.area.y + p.area.height;
    const int low = bottom - 450;
    const int left = p.frame.x;
    ASSERT_TRUE(app.main()
                    .call_status([&]() -> Status {
                      gtk_window_move(GTK_WINDOW(update->TEST_widget()), left, low);
                      return {};
                    })
                    .ok());
    ASSERT_TRUE(testing::eventually([&] { return placement(app, *update).frame.y == low; }));
    ASSERT_TRUE(update->set_size({520, 640}).ok());
    const bool moved = testing::eventually([&] {
      p = placement(app, *update);
      return p.client.height == 640 && p.frame.y + p.frame.height == bottom;
    });
    EXPECT_TRUE(moved) << "frame at " << p.frame.y << ", " << p.frame.height << " high, in "
                       << p.area.y << "+" << p.area.height;
    EXPECT_EQ(p.frame.x, left) << "it moves up only";

    // A window that shrinks stays where it is.
    ASSERT_TRUE(update->set_size({520, 500}).ok());
    EXPECT_TRUE(testing::eventually([&] {
      auto now = placement(app, *update);
      return now.client.height == 500 && now.frame.y == p.frame.y;
    }));
  });
}

}  // namespace
}  // namespace fw::shell::gtk
