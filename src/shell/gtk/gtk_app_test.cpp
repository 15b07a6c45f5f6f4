// The real GTK layer with the real configuration and page table, under Xvfb.
#include "shell/gtk/gtk_app.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "shell/desktop_leak_suppressions.hpp"
#include "testing/desktop/gtk_rig.hpp"
#include "testing/log_capture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"
#include "util/json_strict.hpp"

// The desktop libraries' process-long caches are not our leaks.
extern "C" const char* __asan_default_options() { return fw::shell::DESKTOP_ASAN_OPTIONS; }
extern "C" const char* __lsan_default_suppressions() {
  return fw::shell::DESKTOP_LEAK_SUPPRESSIONS;
}

namespace fw::shell::gtk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// Private XDG folders for the process, set before GTK and GIO read them.
class PrivateDesktopFolders {
 public:
  PrivateDesktopFolders() {
    for (const char* sub : {"data/applications", "config", "cache", "run"})
      fs::create_directories(root() / sub);
    fs::permissions(root() / "run", fs::perms::owner_all);
    env_.set("XDG_DATA_HOME", (root() / "data").string())
        .set("XDG_CONFIG_HOME", (root() / "config").string())
        .set("XDG_CACHE_HOME", (root() / "cache").string())
        .set("XDG_RUNTIME_DIR", (root() / "run").string());
  }
  const fs::path& root() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

// GLib reads the folders once per process, so every test shares one set.
const PrivateDesktopFolders& desktop_folders() {
  static PrivateDesktopFolders folders;
  return folders;
}

// Runs the application; `drive` runs on a thread of its own once setup has
// been called and must end by returning, after which the application exits.
struct AppRun {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;  // (command, window)
  int close_requests = 0;
};

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  bool on_main = false;
};

int run_app(
    AppContext ctx, AppRun& run, const std::function<void(GtkShellApp&)>& drive,
    std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance = nullptr) {
  AppHooks hooks;
  hooks.on_second_instance = std::move(on_second_instance);
  hooks.invoke_handler = [&run](App& app, CommandCall& call) {
    if (call.name.rfind("cmd_", 0) != 0) return false;
    {
      std::lock_guard lock(run.mutex);
      run.seen.emplace_back(call.name, call.window_label);
    }
    std::string name = call.name;
    app.spawn([name, r = std::make_shared<Responder>(std::move(call.responder))] {
      if (name == "cmd_app_info") {
        r->resolve({{"name", "Fennowick"}, {"version", "0.1.12"}, {"platform", "linux"}});
      } else if (name == "cmd_pending_update") {
        r->resolve(nullptr);
      } else if (name == "cmd_fail") {
        r->reject("parsing /x/settings.json");
      } else if (name == "cmd_unwritable") {
        // A fault elsewhere: an answer holding a text that is not UTF-8.
        r->resolve({{"text", "bad \xff"}});
      } else {
        r->resolve({{"echo", name}});
      }
    });
    return true;
  };
  hooks.on_window_event = [&run](Window& w, WindowEvent& e) {
    if (e.kind() != WindowEventKind::CloseRequested) return;
    {
      std::lock_guard lock(run.mutex);
      ++run.close_requests;
    }
    (void)w.hide();
    e.prevent_close();
  };
  auto code = run_driven(std::move(ctx), std::move(hooks), nullptr, drive, RUN_LIMIT);
  if (!code.ok()) {
    ADD_FAILURE() << "no application: " << code.error().display();
    return -1;
  }
  return *code;
}

json eval_json(GtkWebWindow& w, const std::string& body) {
  auto r = w.TEST_evaluate(body);
  if (!r.ok()) {
    ADD_FAILURE() << body << ": " << r.error().display();
    return nullptr;
  }
  return json::parse(*r);
}

std::string post_raw(const std::string& message_js) {
  return "return await window.webkit.messageHandlers.fennowick.postMessage(" + message_js +
         ").then(r => 'ok:' + r, e => 'err:' + e.message);";
}

TEST(GtkShell, PagesBridgePolicyAndEvents) {
  desktop_folders();
  AppContext ctx = real_context();
  const std::string csp = ctx.content_security_policy;
  AppRun run;
  int code = run_app(ctx, run, [&](GtkShellApp& app) {
    auto main = web_window(app, "main");
    auto update = web_window(app, "update");
    ASSERT_TRUE(main && update);
    EXPECT_EQ(app.window_labels(), (std::vector<std::string>{"main", "update"}));
    ASSERT_TRUE(await_loaded(app, *main)) << "the main page still loads";
    ASSERT_TRUE(await_loaded(app, *update)) << "the update page still loads";

    // Both windows exist hidden at their configured sizes; the update page
    // fits its window's height to what it shows (here no more than the
    // window's minimum of 420), possibly before this looks.
    for (auto [w, width, low, high] :
         {std::tuple{main, 380u, 640u, 640u}, std::tuple{update, 520u, 420u, 500u}}) {
      EXPECT_EQ(w->is_visible().value_or(true), false) << w->label();
      auto size = w->inner_size();
      ASSERT_TRUE(size.ok());
      double scale = w->scale_factor().value_or(0);
      EXPECT_EQ(size->width, static_cast<uint32_t>(width * scale)) << w->label();
      EXPECT_GE(size->height, static_cast<uint32_t>(low * scale)) << w->label();
      EXPECT_LE(size->height, static_cast<uint32_t>(high * scale)) << w->label();
    }

    // The main page read its settings, token and status through the bridge
    // and shows the setup card (the stand-in answers leave it unpaired); the
    // update page read the pending offer and has none.
    EXPECT_EQ(
        eval_until(*main, "return document.querySelector('.setup-card h2')?.textContent ?? null",
                   "\"Terminer la connexion de cet agent\""),
        "\"Terminer la connexion de cet agent\"");
    EXPECT_EQ(
        eval_until(*update, "return document.getElementById('update-heading')?.textContent ?? null",
                   "\"Fennowick est à jour.\""),
        "\"Fennowick est à jour.\"");
    auto calls_of = [&](const std::string& cmd, const std::string& label) {
      std::lock_guard lock(run.mutex);
      return std::count(run.seen.begin(), run.seen.end(), std::pair(cmd, label));
    };
    // A hidden window's page is hidden to its scripts, so its timers rest.
    EXPECT_EQ(eval_json(*main, "return document.visibilityState"), json("hidden"));
    EXPECT_EQ(eval_json(*update, "return document.visibilityState"), json("hidden"));
    // The status is the last of the three start-up reads.
    EXPECT_TRUE(testing::eventually([&] { return calls_of("cmd_status", "main") >= 1; }, 30s));
    EXPECT_EQ(calls_of("cmd_get_settings", "main"), 1);
    EXPECT_EQ(calls_of("cmd_has_token", "main"), 1);
    EXPECT_GE(calls_of("cmd_pending_update", "update"), 1);
    EXPECT_EQ(
        eval_json(
            *main,
            "return document.documentElement.lang + '|' + document.title + '|' + location.origin"),
        json("fr|Fennowick|fennowick://localhost"));

    // Every file comes with the policy; other paths are not found. (WebKit
    // shows a custom scheme's headers to XMLHttpRequest, not to fetch.)
    json served = eval_json(*main, R"(
      const out = {};
      for (const p of ['/index.html', '/update.html', '/index.htm', '/assets/none.js', '/']) {
        const x = new XMLHttpRequest();
        x.open('GET', p, false);
        x.send();
        out[p] = [x.status, x.getResponseHeader('content-type'), x.getResponseHeader('content-security-policy')];
      }
      return out;)");
    EXPECT_EQ(served["/index.html"], json({200, "text/html; charset=utf-8", csp}));
    EXPECT_EQ(served["/update.html"][0], 200);
    for (const char* p : {"/index.htm", "/assets/none.js", "/"}) EXPECT_EQ(served[p][0], 404) << p;

    // An inline script does not run; an inline style does apply.
    EXPECT_EQ(eval_json(*main, R"(
      const violated = new Promise(r =>
          document.addEventListener('securitypolicyviolation', () => r(true), {once: true}));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);
      const d = document.createElement('div');
      d.setAttribute('style', 'color: rgb(1, 2, 3)');
      document.body.appendChild(d);
      return [window.__inlineRan === true, await violated, getComputedStyle(d).color];)"),
              json({false, true, "rgb(1, 2, 3)"}));

    // Calls the update window may not make are refused; the main window's work.
    std::string min_size = post_raw(
        "JSON.stringify({cmd: 'fw:window.set_min_size', args: {width: 330, height: 490}})");
    EXPECT_EQ(eval_json(*update, min_size),
              json("err:fw:window.set_min_size not allowed on window update"));
    EXPECT_EQ(
        eval_json(
            *update,
            post_raw("JSON.stringify({cmd: 'fw:opener.open_url', args: {url: 'https://x.org'}})")),
        json("err:fw:opener.open_url not allowed on window update"));
    EXPECT_EQ(eval_json(*main, min_size), json("ok:null"));
    EXPECT_EQ(eval_json(*update, post_raw("JSON.stringify({cmd: 'fw:window.scale_factor'})")),
              json("ok:1.0"));
    // Malformed messages are answered, not crashed on.
    for (const char* bad : {"'{not json'", "({cmd: 'cmd_status'})", "42",
                            "JSON.stringify({cmd: 'cmd_x', args: 5})"}) {
      json r = eval_json(*update, post_raw(bad));
      EXPECT_TRUE(r.is_string() &&
                  r.get<std::string>().rfind("err:invalid bridge message: ", 0) == 0)
          << bad << r;
    }
    EXPECT_EQ(eval_json(*update, post_raw("JSON.stringify({cmd: 'cmd_fail'})")),
              json("err:parsing /x/settings.json"));
    // What enters from a page is checked where it enters: JavaScriptCore
    // hands a text over only up to a raw lone surrogate (this one is then cut
    // inside its string), and the bridge's strict reader refuses one that
    // JSON.stringify escaped. No command ever gets a text that is not UTF-8.
    for (auto [bad, why] :
         {std::pair{R"('{"cmd":"cmd_raw\uD800"}')", "missing closing quote"},
          std::pair{R"(JSON.stringify({cmd: 'cmd_escaped', args: {name: 'a\uD83D'}}))",
                    "surrogate U+D800..U+DBFF"}}) {
      json r = eval_json(*update, post_raw(bad));
      ASSERT_TRUE(r.is_string()) << bad << r;
      EXPECT_EQ(r.get<std::string>().rfind("err:invalid bridge message: ", 0), 0u) << bad << r;
      EXPECT_NE(r.get<std::string>().find(why), std::string::npos) << bad << r;
    }
    EXPECT_EQ(calls_of("cmd_raw", "update") + calls_of("cmd_escaped", "update"), 0);
    // An answer is written as it is; one that cannot be (a fault elsewhere)
    // refuses the call, logged, instead of being repaired or left unanswered.
    {
      testing::LogCapture logs;
      EXPECT_EQ(eval_json(*update, post_raw("JSON.stringify({cmd: 'cmd_unwritable'})")),
                json("err:the answer could not be written"));
      EXPECT_TRUE(logs.contains("bridge: writing JSON for a page: ")) << logs.dump();
    }
    EXPECT_EQ(eval_json(*update, post_raw("JSON.stringify({cmd: 'nope'})")),
              json("err:Command nope not found"));

    // An event reaches the listening page intact, and only that page.
    const std::string recorder = R"(
      window.__seen = [];
      const deliver = window.__fennowickEvent;
      window.__fennowickEvent = (t) => { window.__seen.push(t); deliver(t); };
      return true;)";
    ASSERT_TRUE(await_listening(app, "main", "tracker-status-changed"));
    ASSERT_TRUE(await_listening(app, "update", "update-offer"));
    EXPECT_EQ(eval_json(*main, recorder), json(true));
    EXPECT_EQ(eval_json(*update, recorder), json(true));
    json payload = {{"text", "</script><script>window.__pwned=1</script>\u2028\"'\\`${x}"},
                    {"n", 3}};
    const auto polls = calls_of("cmd_status", "main");
    ASSERT_TRUE(app.emit("tracker-status-changed", payload).ok());
    EXPECT_EQ(eval_until(*main, "return window.__seen.length", "1"), "1");
    json seen = eval_json(*main, "return JSON.parse(window.__seen[0])");
    EXPECT_EQ(seen, json({{"event", "tracker-status-changed"}, {"payload", payload}}));
    // The main page reads the status again on the event.
    EXPECT_TRUE(testing::eventually([&] { return calls_of("cmd_status", "main") > polls; }, 30s));
    EXPECT_EQ(eval_json(*main, "return window.__pwned === undefined"), json(true));
    EXPECT_EQ(eval_json(*update, "return window.__seen.length"), json(0));
    ASSERT_TRUE(app.emit_to("update", "update-offer",
                            {{"status", "available"},
                             {"currentVersion", "0.1.12"},
                             {"newVersion", "0.2.0"},
                             {"downloadUrl", "https://downloads.fennowick.test/setup.exe"},
                             {"sha256", std::string(64, 'a')}})
                    .ok());
    EXPECT_EQ(
        eval_until(*update, "return document.querySelector('.new-version')?.textContent ?? null",
                   "\"0.2.0\""),
        "\"0.2.0\"");

    // The window stays on the application's pages: the navigation is refused
    // (and logged as it is), and the page is still the one it was.
    {
      testing::LogCapture logs;
      eval_json(*main, "location.href = 'https://example.org/'; return true");
      EXPECT_TRUE(testing::eventually(
          [&] { return logs.contains("window main: refused to navigate away"); }, 30s))
          << logs.dump();
    }
    EXPECT_EQ(eval_json(*main, "return location.origin"), json("fennowick://localhost"));

    // A page from elsewhere cannot use the bridge, even when it got past the
    // navigation check (switched off here for the view).
    ASSERT_TRUE(app.main()
                    .call_status([&]() -> Status {
                      g_signal_handlers_block_matched(update->view(), G_SIGNAL_MATCH_DATA, 0, 0,
                                                      nullptr, nullptr, update.get());
                      webkit_web_view_load_html(update->view(),
                                                "<title>foreign</title><p id=out>waiting</p>",
                                                "https://foreign.example/");
                      return {};
                    })
                    .ok());
    ASSERT_TRUE(await_loaded(app, *update)) << "the update page still loads";
    EXPECT_EQ(eval_json(*update, "return document.title"), json("foreign"));
    EXPECT_EQ(eval_json(*update, post_raw("JSON.stringify({cmd: 'cmd_from_foreign_page'})")),
              json("err:refused: the calling page is not one of the application's own"));
    {
      std::lock_guard lock(run.mutex);
      for (const auto& [cmd, label] : run.seen) EXPECT_NE(cmd, "cmd_from_foreign_page");
    }
  });
  EXPECT_EQ(code, 0);
}

// Processes below this one whose name is `name` (as /proc gives it: at
// most 15 characters).
int descendants_named(const std::string& name) {
  std::map<int, std::vector<int>> children;
  std::map<int, std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(pid));
    names[std::stoi(pid)] = line.substr(open + 1, close - open - 1);
  }
  int count = 0;
  std::vector<int> queue = {static_cast<int>(::getpid())};
  while (!queue.empty()) {
    const int pid = queue.back();
    queue.pop_back();
    for (int child : children[pid]) {
      if (names[child] == name) ++count;
      queue.push_back(child);
    }
  }
  return count;
}

TEST(GtkShell, TheWindowsShareOneWebProcessAndKeepTheirOwnBridges) {
  desktop_folders();
  AppRun run;
  int code = run_app(real_context(), run, [&](GtkShellApp& app) {
    auto main = web_window(app, "main");
    auto update = web_window(app, "update");
    ASSERT_TRUE(main && update);
    ASSERT_TRUE(await_loaded(app, *main)) << "the main page still loads";
    ASSERT_TRUE(await_loaded(app, *update)) << "the update page still loads";
    EXPECT_EQ(descendants_named("WebKitWebProces"), 1);

    // Each page still speaks for its own window, with that window's rights.
    const std::string probe = post_raw("JSON.stringify({cmd: 'cmd_probe'})");
    EXPECT_EQ(eval_json(*main, probe), json("ok:{\"echo\":\"cmd_probe\"}"));
    EXPECT_EQ(eval_json(*update, probe), json("ok:{\"echo\":\"cmd_probe\"}"));
    const std::string hide = post_raw("JSON.stringify({cmd: 'fw:window.hide'})");
    EXPECT_EQ(eval_json(*update, hide), json("err:fw:window.hide not allowed on window update"));
    EXPECT_EQ(eval_json(*main, hide), json("ok:null"));
    std::lock_guard lock(run.mutex);
    std::vector<std::string> probed;
    for (const auto& [cmd, label] : run.seen)
      if (cmd == "cmd_probe") probed.push_back(label);
    EXPECT_EQ(probed, (std::vector<std::string>{"main", "update"}));
  });
  EXPECT_EQ(code, 0);
}

TEST(GtkShell, CloseHidesAndWindowOperationsTrayAndOpener) {
  const PrivateDesktopFolders& folders = desktop_folders();
  // A stand-in for the default browser that writes down what it was given,
  // and whether it inherited the variable that quiets the agent's WebKit.
  fs::path opened = folders.root() / "opened.txt";
  fs::path browser = folders.root() / "browser.sh";
  // It writes the file under another name and renames it, so that the file
  // appears whole: the test may look at any moment.
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s %s' \"$1\" "
                         << "\"${WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR-unset}\" > '"
                         << opened.string() << ".tmp' && mv '" << opened.string() << ".tmp' '"
                         << opened.string() << "'\n";
  // As in a session that says nothing of it: the agent sets it for itself.
  testing::ScopedEnv quiet_unset;
  quiet_unset.unset("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
  fs::permissions(browser, fs::perms::owner_all);
  std::ofstream(folders.root() / "data/applications/fw-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << browser.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(folders.root() / "config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=fw-test-browser.desktop\n"
      << "x-scheme-handler/http=fw-test-browser.desktop\n";

  AppRun run;
  std::atomic<int> tray_choices{0};
  std::string chosen;  // written and read on the main thread
  std::promise<Launch> launched;
  GtkShellApp* the_app = nullptr;
  auto on_second = [&](App&, std::vector<std::string> args, std::string cwd) {
    launched.set_value({std::move(args), std::move(cwd), the_app && the_app->main().is_current()});
  };
  int code = run_app(
      real_context(), run,
      [&](GtkShellApp& app) {
        the_app = &app;
        // A second launch hands its arguments over and ends with 0.
        std::string exe = fmt::format("{}/src/instance-probe", FW_BINARY_DIR);
        std::string command =
            fmt::format("cd / && '{}' claim '{}' '{}' --minimised 'a b'", exe,
                        (folders.root() / "run").string(), app.context().identifier);
        EXPECT_EQ(std::system(command.c_str()), 0);
        auto handed = launched.get_future();
        ASSERT_EQ(handed.wait_for(testing::PATIENCE), std::future_status::ready);
        Launch launch = handed.get();
        EXPECT_EQ(launch.args.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(launch.args.begin() + 1, launch.args.end()),
                  (std::vector<std::string>{"--minimised", "a b"}));
        EXPECT_EQ(launch.cwd, "/");
        EXPECT_TRUE(launch.on_main);

        auto main = web_window(app, "main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->show().ok());
        EXPECT_EQ(main->is_visible().value_or(false), true);
        ASSERT_TRUE(main->set_focus().ok());
        ASSERT_TRUE(main->center().ok());

        // The user cannot make it smaller than its minimum size.
        auto size_is = [&](uint32_t w, uint32_t h) {
          for (int i = 0; i < 100; ++i) {
            auto s = main->inner_size();
            if (s.ok() && s->width == w && s->height == h) return true;
            std::this_thread::sleep_for(50ms);
          }
          auto s = main->inner_size();
          ADD_FAILURE() << "size " << (s.ok() ? s->width : 0) << "x" << (s.ok() ? s->height : 0)
                        << ", wanted " << w << "x" << h;
          return false;
        };
        ASSERT_TRUE(main->set_size({100, 100}).ok());
        EXPECT_TRUE(size_is(320, 480));
        ASSERT_TRUE(main->set_min_size(std::nullopt).ok());
        ASSERT_TRUE(main->set_size({300, 400}).ok());
        EXPECT_TRUE(size_is(300, 400));
        ASSERT_TRUE(main->set_size({880, 700}).ok());
        EXPECT_TRUE(size_is(880, 700));

        // Closing through the frame hides the window; the application lives on.
        ASSERT_TRUE(app.main()
                        .call_status([&]() -> Status {
                          gtk_window_close(GTK_WINDOW(main->TEST_widget()));
                          return {};
                        })
                        .ok());
        for (int i = 0; i < 100 && main->is_visible().value_or(true); ++i)
          std::this_thread::sleep_for(20ms);
        EXPECT_EQ(main->is_visible().value_or(true), false);
        ASSERT_TRUE(main->close().ok());
        EXPECT_TRUE(app.window("main") != nullptr);
        {
          std::lock_guard lock(run.mutex);
          EXPECT_EQ(run.close_requests, 2);
        }
        ASSERT_TRUE(main->show().ok());
        EXPECT_EQ(main->is_visible().value_or(false), true);

        // The tray icon with its menu.
        TraySpec spec{"main-tray",
                      "Fennowick",
                      {{"show", "Ouvrir Fennowick"}, {"quit", "Quitter Fennowick"}},
                      [&](App&, const std::string& id) {
                        chosen = id;
                        ++tray_choices;
                      }};
        auto tray = app.create_tray(spec);
        ASSERT_TRUE(tray.ok()) << tray.error().display();
        EXPECT_EQ(app.tray_by_id("main-tray"), *tray);
        EXPECT_EQ(app.tray_by_id("other"), nullptr);
        EXPECT_FALSE(app.create_tray(spec).ok());
        EXPECT_TRUE((*tray)
                        ->set_menu({{"show", "Open Fennowick"},
                                    {"start", "Start tracking"},
                                    {"quit", "Quit Fennowick"}})
                        .ok());
        EXPECT_TRUE((*tray)->set_tooltip("Fennowick").ok());
        // Choosing an item of the rebuilt menu, as the user does, reports its id.
        std::vector<std::string> labels;
        ASSERT_TRUE(app.main()
                        .call_status([&]() -> Status {
                          auto* gtk_tray = dynamic_cast<GtkTray*>(tray->get());
                          GList* items = gtk_container_get_children(
                              GTK_CONTAINER(gtk_tray->TEST_menu_widget()));
                          for (GList* i = items; i; i = i->next) {
                            labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
                          }
                          if (GList* second = g_list_nth(items, 1))
                            gtk_menu_item_activate(GTK_MENU_ITEM(second->data));
                          g_list_free(items);
                          return {};
                        })
                        .ok());
        EXPECT_EQ(labels,
                  (std::vector<std::string>{"Open Fennowick", "Start tracking", "Quit Fennowick"}));
        EXPECT_EQ(tray_choices.load(), 1);
        EXPECT_EQ(chosen, "start");

        // Addresses go to the default browser, and only http(s) ones.
        EXPECT_FALSE(app.open_url("file:///etc/passwd").ok());
        EXPECT_FALSE(app.open_url("javascript:alert(1)").ok());
        EXPECT_FALSE(fs::exists(opened));
        const std::string url = "https://app.fennowick.dev/w/1?tab=a&b=$HOME";
        auto r = app.open_url(url);
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_TRUE(testing::eventually([&] { return fs::exists(opened); }));
        EXPECT_EQ(testing::read_file(opened), url + " unset");
        const char* quiet = std::getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
        EXPECT_STREQ(quiet ? quiet : "unset", "1");

        // Work posted to the main thread runs there.
        std::promise<bool> on_main;
        app.run_on_main_thread([&] { on_main.set_value(app.main().is_current()); });
        EXPECT_TRUE(on_main.get_future().get());
      },
      on_second);
  EXPECT_EQ(code, 0);
}

// The PNG file's signature, what a written tray icon begins with.
bool is_png(const fs::path& file) { return testing::read_file(file).starts_with("\x89PNG"); }

// The tray icon goes only into a folder that is this user's and closed to
// others, as a new file renamed into place: a link planted under its name
// (to the user's settings, say) is replaced and never written through, and
// a folder planted there leaves the tray without its picture, not without
// the tray.
TEST(GtkShell, TheTrayIconIsWrittenOnlyWhereNoOtherUserReaches) {
  const PrivateDesktopFolders& folders = desktop_folders();
  const fs::path victim = folders.root() / "settings.json";
  testing::write_file(victim, R"({"workspace_id": "paired"})");
  AppRun run;
  int code = run_app(real_context(), run, [&](GtkShellApp& app) {
    const std::string identifier = app.context().identifier;
    const auto spec = [](const std::string& id) {
      return TraySpec{id, "Fennowick", {{"quit", "Quit"}}, [](App&, const std::string&) {}};
    };
    const auto mode_of = [](const fs::path& p) {
      struct stat st {};
      return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0u;
    };
    {
      // A runtime folder shared like /tmp, where another user made the
      // agent's folder first and put a link in it: the icon goes to the
      // private cache folder instead.
      const fs::path shared = folders.root() / "shared";
      fs::create_directories(shared / identifier);
      fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
      fs::permissions(shared / identifier, fs::perms::all);
      fs::create_symlink(victim, shared / identifier / "tray-icon.png");
      if (::geteuid() == 0) {
        ASSERT_EQ(::lchown((shared / identifier).c_str(), 65534, 65534), 0);
      }
      testing::ScopedEnv env;
      env.set("XDG_RUNTIME_DIR", shared.string());
      auto tray = app.create_tray(spec("shared-runtime"));
      ASSERT_TRUE(tray.ok()) << tray.error().display();
      EXPECT_EQ(testing::read_file(victim), R"({"workspace_id": "paired"})");
      EXPECT_TRUE(fs::is_symlink(shared / identifier / "tray-icon.png"));
      const fs::path icon = folders.root() / "cache" / identifier / "tray-icon.png";
      EXPECT_TRUE(S_ISREG(mode_of(icon)));
      EXPECT_EQ(mode_of(icon) & 07777, 0600u);
      EXPECT_EQ(mode_of(icon.parent_path()) & 07777, 0700u);
      EXPECT_TRUE(is_png(icon));
    }
    const fs::path own = folders.root() / "run" / identifier;
    const fs::path icon = own / "tray-icon.png";
    {
      // The user's own runtime folder with a link under the icon's name: it
      // is replaced by the icon.
      fs::create_directories(own);
      fs::remove_all(icon);
      fs::create_symlink(victim, icon);
      auto tray = app.create_tray(spec("own-runtime"));
      ASSERT_TRUE(tray.ok()) << tray.error().display();
      EXPECT_EQ(testing::read_file(victim), R"({"workspace_id": "paired"})");
      EXPECT_TRUE(S_ISREG(mode_of(icon)));
      EXPECT_EQ(mode_of(icon) & 07777, 0600u);
      EXPECT_TRUE(is_png(icon));
    }
    {
      // A folder in the icon's place: the tray is made without its picture.
      testing::LogCapture log;
      fs::remove_all(icon);
      fs::create_directories(icon / "inside");
      auto tray = app.create_tray(spec("no-picture"));
      ASSERT_TRUE(tray.ok()) << tray.error().display();
      EXPECT_TRUE(log.contains("warning fennowick_desktop_agent_lib: tray icon not written: "))
          << log.dump();
      EXPECT_EQ(app.tray_by_id("no-picture"), *tray);
      EXPECT_TRUE(fs::is_directory(icon / "inside"));
      fs::remove_all(icon);
    }
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace fw::shell::gtk
