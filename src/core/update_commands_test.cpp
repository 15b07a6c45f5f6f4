#include "core/update_commands.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/settings.hpp"
#include "platform/instance_lock.hpp"
#include "testing/agent_home.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_app.hpp"
#include "testing/fake_release_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "testing/tracker_rig.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeReleaseServer;
using testing::ReleaseReply;

const std::string LINE = "info fennowick_desktop_agent_lib: ";
constexpr const char* MANIFEST_PATH = "/downloads/desktop-windows-latest.json";

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start().ok());
    app.state().manage(state);
    app.use_task_pool();
    home.env().unset(server::MANIFEST_URL_VARIABLE);
  }

  // A manifest offering `body` as the installer of 0.2.0 from this server.
  json manifest_for(const std::string& body, const std::string& path = "/setup.exe") {
    return {{"version", "0.2.0"},
            {"downloadUrl", server.url(path)},
            {"sha256", sha256_hex(body)},
            {"size", body.size()}};
  }

  void use_base_url(const std::string& base) {
    AgentSettings s;
    s.api_base_url = base;
    ASSERT_TRUE(save_settings(s).ok());
  }

  std::string check_json(std::chrono::milliseconds timeout = testing::PATIENCE) {
    auto answer = cmd_check_update(timeout);
    EXPECT_TRUE(answer.ok()) << answer.error().display();
    return answer.ok() ? answer->dump() : "";
  }

  server::UpdateCheck check(std::chrono::milliseconds timeout = testing::PATIENCE) {
    auto answer = check_for_update(timeout);
    EXPECT_TRUE(answer.ok()) << answer.error().display();
    return answer.ok() ? *answer : server::UpdateCheck{};
  }

  // Downloads `body`, served under `path`, as the page would; gives the path answered.
  std::string download(const std::string& body, const std::string& path = "/setup.exe") {
    server.serve(path, ReleaseReply::bytes(body));
    auto saved = cmd_download_update(*state, server.url(path), sha256_hex(body), std::nullopt);
    EXPECT_TRUE(saved.ok()) << saved.error().display();
    return saved.ok() ? *saved : "";
  }

  bool running() {
    testing::HeldState held(*rig.tracker);
    return held->status.running;
  }

  // A session whose open segment is long enough to be kept.
  void start_session() {
    rig.begin_session();
    rig.put_open_segment(30s);
  }

  std::vector<std::string> request_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : server.requests()) paths.push_back(r.path);
    return paths;
  }

  testing::AgentHome home;
  FakeReleaseServer server;
  testing::TrackerRig rig;
  std::shared_ptr<AppState> state = std::make_shared<AppState>(rig.tracker);
  testing::FakeApp app{testing::two_window_context()};
  testing::LogCapture logs;
};

TEST_F(UpdateCommandsTest, CheckFindsTheManifestUnderTheBaseWithoutItsApi) {
  server.serve(MANIFEST_PATH, ReleaseReply::json({{"version", "0.2.0"},
                                                  {"downloadUrl", "https://dl.example/s.exe"},
                                                  {"sha256", std::string(64, 'A')},
                                                  {"releaseNotesByLanguage", {{"EN ", " Hi "}}}}));
  use_base_url(server.url("/api/"));
  EXPECT_EQ(check_json(),
            R"({"status":"available","currentVersion":"0.1.12","newVersion":"0.2.0",)"
            R"("downloadUrl":"https://dl.example/s.exe","sha256":")" +
                std::string(64, 'a') +
                R"(","size":null,"releaseNotes":null,"releaseNotesByLanguage":{"en":"Hi"},)"
                R"("reason":null})");
  EXPECT_EQ(request_paths(), (std::vector<std::string>{MANIFEST_PATH}));
  EXPECT_EQ(
      logs.lines(),
      (std::vector<std::string>{LINE + "update.check status=available current=0.1.12 new=0.2.0"}));

  // Case-sensitive: "/API" stays, and nothing is found there.
  logs.clear();
  use_base_url(server.url("/API"));
  EXPECT_EQ(check().reason, "network.http");
  EXPECT_EQ(request_paths().back(), std::string("/API") + MANIFEST_PATH);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{LINE + "update.check http status 404"}));

  // A base that is empty without its "/api", or a settings file that cannot
  // be read: no release, no request, no line.
  logs.clear();
  const size_t sent = server.requests().size();
  use_base_url("/api");
  EXPECT_EQ(check(), server::update_check_current("0.1.12"));
  testing::write_file(home.settings_file(), "[");
  EXPECT_EQ(check(), server::update_check_current("0.1.12"));
  EXPECT_EQ(server.requests().size(), sent);
  EXPECT_TRUE(logs.lines().empty());

  // A base without a scheme cannot be sent.
  use_base_url("svc.example/api");
  EXPECT_EQ(check().reason, "network.unreachable");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{LINE + "update.check unreachable"}));
}

TEST_F(UpdateCommandsTest, TheVariableNamesTheManifestAndAllowsTheLoopback) {
  const json loopback = manifest_for("installer");
  server.serve("/custom.json", ReleaseReply::json(loopback));
  server.serve(MANIFEST_PATH, ReleaseReply::json(loopback));

  // Set: its URL, even with the settings unreadable.
  fs::create_directories(home.config_folder());
  testing::write_file(home.settings_file(), "[");
  home.env().set(server::MANIFEST_URL_VARIABLE, "  " + server.url("/custom.json") + "\n");
  server::UpdateCheck c = check();
  EXPECT_EQ(c.status, "available");
  EXPECT_EQ(c.download_url, server.url("/setup.exe"));
  EXPECT_EQ(request_paths(), (std::vector<std::string>{"/custom.json"}));

  // Blank: the settings' URL, still with the exception.
  use_base_url(server.url("/api"));
  home.env().set(server::MANIFEST_URL_VARIABLE, " \t");
  EXPECT_EQ(check().status, "available");
  EXPECT_EQ(request_paths().back(), MANIFEST_PATH);

  // Unset: a plain-HTTP download address is refused.
  home.env().unset(server::MANIFEST_URL_VARIABLE);
  EXPECT_EQ(check().reason, "manifest.insecure_url");
  EXPECT_EQ(logs.lines().back(), LINE + "update.check status=error current=0.1.12 new=-");
}

TEST_F(UpdateCommandsTest, CheckReadsTheSkippedVersionAfterTheRequest) {
  use_base_url(server.url("/api"));
  home.env().set(server::MANIFEST_URL_VARIABLE, "");
  server.serve(MANIFEST_PATH, ReleaseReply::json(manifest_for("installer")));
  AgentSettings s = load_settings().value();
  s.skipped_update_version = " 0.2.0 ";
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_EQ(check(), server::update_check_current("0.1.12"));
  EXPECT_EQ(logs.lines().back(), LINE + "update.check status=current current=0.1.12 new=-");

  json newer = manifest_for("installer");
  newer["version"] = "0.2.1";
  server.serve(MANIFEST_PATH, ReleaseReply::json(newer));
  EXPECT_EQ(check().new_version, "0.2.1");

  // A server that never answers is unreachable once the time-out passes.
  server.serve(MANIFEST_PATH, ReleaseReply::hang());
  EXPECT_EQ(check(300ms).reason, "network.unreachable");
}

TEST_F(UpdateCommandsTest, DownloadSavesIntoTheUpdatesFolderAndRemembersTheDigest) {
  const std::string body = "#!/bin/sh\nexit 0\n";
  const std::string path = download(body);
  const fs::path want = home.data_folder() / "updates" /
                        ("fennowick-setup-" + sha256_hex(body).substr(0, 16) + ".exe");
  EXPECT_EQ(path, want.string());
  EXPECT_EQ(testing::read_file(want), body);
  {
    MutexLock lock(state->verified_installers_mutex);
    EXPECT_EQ(state->verified_installers,
              (std::map<std::string, std::string>{{path, sha256_hex(body)}}));
  }
  // A failed download answers its key and records nothing new.
  auto refused = cmd_download_update(*state, server.url("/setup.exe"), sha256_hex("other"), 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "download.digest");
  MutexLock lock(state->verified_installers_mutex);
  EXPECT_EQ(state->verified_installers.size(), 1u);
}

// The path is answered as the page's text: a folder named in bytes that are
// not UTF-8 shows U+FFFD there (as the bridge's answer once made of it), and
// such a path names no installer that install would start.
TEST_F(UpdateCommandsTest, DownloadAnswersItsPathAsText) {
  const fs::path roaming = home.root() / "conf\xff";
  home.env().set("XDG_CONFIG_HOME", roaming.string());
  const std::string body = "#!/bin/sh\nexit 0\n";
  const std::string path = download(body);
  const fs::path saved = roaming / "Fennowick" / "desktop-agent" / "data" / "updates" /
                         ("fennowick-setup-" + sha256_hex(body).substr(0, 16) + ".exe");
  EXPECT_EQ(testing::read_file(saved), body);
  EXPECT_EQ(path, text::from_utf8_lossy(saved.string()));
  EXPECT_NE(path.find("/conf\xEF\xBF\xBD/"), std::string::npos) << path;
  const Status install = cmd_install_update(*state, app, path, rig.clock);
  ASSERT_FALSE(install.ok());
  EXPECT_EQ(install.error().display(), install_error::MISSING);
}

TEST_F(UpdateCommandsTest, InstallRefusesAnyOtherFileBeforeStoppingAnything) {
  const std::string body = "#!/bin/sh\nexit 0\n";
  const fs::path installer = download(body);
  const fs::path updates = installer.parent_path();
  fs::create_directories(updates / "sub");
  testing::write_file(updates / "sub" / installer.filename().string(), body);
  fs::create_symlink(installer, updates / "link.exe");
  fs::create_directories(updates / "folder.exe");
  testing::write_file(updates / "unverified.exe", body);
  testing::write_file(home.root() / installer.filename().string(), body);
  start_session();

  struct Case {
    std::string path;
    const char* error;
  } cases[] = {
      {(updates / "none.exe").string(), "install.missing"},
      {"", "install.missing"},
      {(updates / "folder.exe").string(), "install.missing"},
      {(updates / "link.exe").string(), "install.missing"},
      {(updates / "sub" / installer.filename()).string(), "install.unexpected_path"},
      {(updates / "sub" / ".." / installer.filename()).string(), "install.unexpected_path"},
      {(updates.parent_path() / "updates" / "." / installer.filename()).string(),
       "install.unexpected_path"},
      {(home.root() / installer.filename()).string(), "install.unexpected_path"},
      {(updates / "unverified.exe").string(), "install.digest"},
  };
  for (const auto& c : cases) {
    const Status s = cmd_install_update(*state, app, c.path, rig.clock);
    ASSERT_FALSE(s.ok()) << c.path;
    EXPECT_EQ(s.error().display(), c.error) << c.path;
    EXPECT_TRUE(running()) << c.path;
  }
  // The downloaded file, changed since: refused the same way.
  testing::write_file(installer, "#!/bin/sh\necho changed\n");
  const Status changed = cmd_install_update(*state, app, installer.string(), rig.clock);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().display(), "install.digest");
  EXPECT_TRUE(running());
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 0);
  EXPECT_FALSE(app.exit_code().has_value());
  EXPECT_FALSE(logs.contains("update.install"));
}

// The arguments, descriptors and session of a process, as a fake installer
// records them into a file that appears whole (written, then renamed).
struct InstallerRecord {
  std::vector<std::string> args;
  std::map<int, std::string> fds;  // descriptor -> what it is open on
  std::string pid, session;
};

std::string recording_installer(const fs::path& record) {
  // The descriptors are listed by another process while the shell only
  // waits for it, so that the list holds nothing the shell opened for it.
  return "#!/bin/sh\n"
         "out='" +
         record.string() +
         "'\n"
         "ls -l /proc/$$/fd > \"$out.fds\"\n"
         "{\n"
         "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
         "  sed -n 's/.* \\([0-9][0-9]*\\) -> \\(.*\\)$/fd \\1 \\2/p' \"$out.fds\"\n"
         "  printf 'pid %s\\n' \"$$\"\n"
         "  printf 'stat %s\\n' \"$(cat /proc/$$/stat)\"\n"
         "} > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
}

InstallerRecord read_record(const fs::path& record) {
  InstallerRecord r;
  std::istringstream in(testing::read_file(record));
  std::string kind;
  while (in >> kind) {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    if (kind == "arg") {
      r.args.push_back(rest);
    } else if (kind == "fd") {
      const size_t space = rest.find(' ');
      r.fds[std::stoi(rest.substr(0, space))] = rest.substr(space + 1);
    } else if (kind == "pid") {
      r.pid = rest;
    } else if (kind == "stat") {
      // pid (name) state ppid pgrp session ...
      std::istringstream fields(rest.substr(rest.rfind(')') + 1));
      std::string field;
      for (int i = 0; i < 4 && fields >> field; ++i) r.session = field;
    }
  }
  return r;
}

TEST_F(UpdateCommandsTest, InstallStopsTheSessionStartsTheInstallerAndExitsLater) {
  testing::TempDir out;
  const fs::path record = out / "record";
  const std::string path = download(recording_installer(record));
  start_session();

  // Descriptors the agent holds that the installer must not get: the
  // instance lock, and a file and a socket opened without close-on-exec.
  fs::create_directories(home.data_folder());
  ASSERT_EQ(platform::acquire_instance_lock(home.data_folder() / "agent.lock"),
            platform::InstanceLock::Acquired);
  testing::write_file(out / "secret", "x");
  const int secret = ::open((out / "secret").c_str(), O_RDONLY);
  int sockets[2];
  ASSERT_GE(secret, 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);

  ASSERT_TRUE(cmd_install_update(*state, app, path, rig.clock).ok());
  // The session ended first, its last segment in the spool.
  EXPECT_FALSE(running());
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 1);
  EXPECT_EQ(logs.count("update.install launched (update mode)"), 1u);

  ASSERT_TRUE(testing::eventually([&] { return fs::exists(record); }));
  const InstallerRecord r = read_record(record);
  EXPECT_EQ(r.args, (std::vector<std::string>{"/P", "/UPDATE", "/R"}));
  EXPECT_EQ(r.session, r.pid) << "the installer leads a session of its own";
  // Standard output is the list's own file while the list is made.
  EXPECT_EQ(r.fds.at(0), "/dev/null");
  EXPECT_EQ(r.fds.at(2), "/dev/null");
  for (const auto& [fd, target] : r.fds) {
    EXPECT_NE(target, (out / "secret").string()) << fd;
    EXPECT_NE(target, (home.data_folder() / "agent.lock").string()) << fd;
    EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << fd << " " << target;
    EXPECT_EQ(target.rfind("pipe:", 0), std::string::npos) << fd << " " << target;
  }
  ::close(secret);
  ::close(sockets[0]);
  ::close(sockets[1]);

  // The exit comes 150 ms later, by the agent's clock.
  ASSERT_TRUE(rig.clock.await_waiters(1));
  rig.clock.advance(149ms);
  EXPECT_EQ(rig.clock.waiters(), 1u);
  EXPECT_FALSE(app.exit_code().has_value());
  rig.clock.advance(1ms);
  EXPECT_TRUE(testing::eventually([&] { return app.exit_code().has_value(); }));
  EXPECT_EQ(app.exit_code(), 0);
}

TEST_F(UpdateCommandsTest, AnInstallerThatCannotStartLeavesTheAgentRunningWithoutASession) {
  const char not_a_program[] = "MZ\x90\0 not a program for this system";
  const std::string path = download(std::string(not_a_program, sizeof not_a_program - 1));
  start_session();
  const Status s = cmd_install_update(*state, app, path, rig.clock);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().display(), "install.launch");
  EXPECT_FALSE(running());
  EXPECT_EQ(rig.query("SELECT COUNT(*) FROM pending_segments"), 1);
  EXPECT_FALSE(logs.contains("update.install"));
  rig.clock.advance(10s);
  EXPECT_EQ(rig.clock.waiters(), 0u);
  EXPECT_FALSE(app.exit_code().has_value());
}

server::UpdateCheck offer(const std::string& version) {
  server::UpdateCheck c;
  c.status = "available";
  c.current_version = "0.1.12";
  c.new_version = version;
  c.download_url = "https://dl.example/s.exe";
  c.sha256 = std::string(64, 'a');
  c.release_notes_by_language = {{"fr", "Notes"}};
  return c;
}

TEST_F(UpdateCommandsTest, ShowStoresTheOfferAndBringsTheWindowUpOnlyOverTheMainWindow) {
  EXPECT_TRUE(cmd_pending_update(*state).is_null());
  auto main = app.fake_window("main");
  auto update = app.fake_window("update");

  // Main window in the tray: nothing shown, the offer kept.
  EXPECT_EQ(cmd_show_update_window(*state, app, offer("0.2.0")).value(), false);
  EXPECT_FALSE(update->record().visible);
  EXPECT_TRUE(update->record().emitted.empty());
  EXPECT_EQ(cmd_pending_update(*state), server::serialize_update_check(offer("0.2.0")));

  ASSERT_TRUE(main->show().ok());
  EXPECT_EQ(cmd_show_update_window(*state, app, offer("0.2.1")).value(), true);
  const auto shown = update->record();
  EXPECT_TRUE(shown.visible);
  EXPECT_EQ(shown.focus_count, 1);
  ASSERT_EQ(shown.emitted.size(), 1u);
  EXPECT_EQ(shown.emitted[0].event, "update-offer");
  EXPECT_EQ(shown.emitted[0].payload, json(server::serialize_update_check(offer("0.2.1"))));
  EXPECT_TRUE(main->record().emitted.empty());
  EXPECT_EQ(cmd_pending_update(*state)["newVersion"], "0.2.1");

  // A window that cannot be shown fails the command; the offer stays.
  update->fail_with("the display is gone");
  const auto failed = cmd_show_update_window(*state, app, offer("0.2.2"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "the display is gone");
  EXPECT_EQ(cmd_pending_update(*state)["newVersion"], "0.2.2");
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(UpdateCommandsTest, ShowWithoutOneOfTheWindows) {
  for (const char* only : {"main", "update"}) {
    shell::AppContext ctx = testing::two_window_context();
    std::erase_if(ctx.windows, [&](const shell::WindowSpec& w) { return w.label != only; });
    testing::FakeApp one(ctx);
    if (auto main = one.fake_window("main")) {
      ASSERT_TRUE(main->show().ok());
    }
    logs.clear();
    EXPECT_EQ(cmd_show_update_window(*state, one, offer("0.3.0")).value(), false) << only;
    EXPECT_EQ(cmd_pending_update(*state)["newVersion"], "0.3.0");
    EXPECT_EQ(logs.lines(), std::string(only) == "main"
                                ? std::vector<std::string>{LINE + "update.window missing"}
                                : std::vector<std::string>{})
        << only;
    EXPECT_TRUE(cmd_dismiss_update(one).ok()) << only;
  }
}

TEST_F(UpdateCommandsTest, DismissAndSkipHideTheWindowAndKeepTheOffer) {
  auto update = app.fake_window("update");
  ASSERT_TRUE(update->show().ok());
  (void)cmd_show_update_window(*state, app, offer("0.2.0"));
  EXPECT_TRUE(cmd_dismiss_update(app).ok());
  EXPECT_FALSE(update->record().visible);
  EXPECT_TRUE(cmd_dismiss_update(app).ok()) << "already hidden";

  // Blank: refused, nothing written.
  const Status blank = cmd_skip_update(app, " \t\u00a0");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().display(), "skip.empty_version");
  EXPECT_FALSE(fs::exists(home.settings_file()));

  ASSERT_TRUE(update->show().ok());
  ASSERT_TRUE(cmd_skip_update(app, " 0.2.0 ").ok());
  EXPECT_EQ(load_settings().value().skipped_update_version, "0.2.0");
  EXPECT_FALSE(update->record().visible);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{LINE + "update.skip 0.2.0"}));
  EXPECT_EQ(cmd_pending_update(*state)["newVersion"], "0.2.0");

  // Settings that cannot be read: their outermost phrase; the window stays.
  ASSERT_TRUE(update->show().ok());
  testing::write_file(home.settings_file(), "{");
  const Status broken = cmd_skip_update(app, "0.2.1");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().outermost(), "parsing " + home.settings_file().string());
  EXPECT_TRUE(update->record().visible);

  // A window that cannot be hidden fails the dismissal, not the skip.
  testing::write_file(home.settings_file(),
                      "{\"api_base_url\":\"x\",\"idle_threshold_seconds\":1,"
                      "\"capture_interval_seconds\":1}");
  update->fail_with("cannot hide");
  EXPECT_EQ(cmd_dismiss_update(app).error().display(), "cannot hide");
  EXPECT_TRUE(cmd_skip_update(app, "0.2.1").ok());
  EXPECT_EQ(load_settings().value().skipped_update_version, "0.2.1");
}

}  // namespace
}  // namespace fw
