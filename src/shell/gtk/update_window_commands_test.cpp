// The update window's commands against the real GTK windows and pages: the
// offer brought up over a visible main window and delivered to the update
// page, then dismissed and skipped. What each command decides is tested
// beside it (core/update_commands_test); this proves the real windows do it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "core/settings.hpp"
#include "core/update_commands.hpp"
#include "shell/gtk/test_support.hpp"
#include "testing/agent_home.hpp"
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

TEST(UpdateWindowOnGtk, OfferShownOverTheMainWindowThenDismissedAndSkipped) {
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
        ASSERT_FALSE(visible(*main));
        ASSERT_FALSE(visible(*update));
        // Every event the update page receives, as delivered.
        ASSERT_EQ(update
                      ->evaluate(R"(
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
            fw::json::parse_strict(update->evaluate("return window.__offers[0]").value_or("null"))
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
      },
      150s);
  ASSERT_TRUE(code.ok()) << code.error().display();
  EXPECT_EQ(*code, 0);
}

}  // namespace
}  // namespace fw::shell::gtk
