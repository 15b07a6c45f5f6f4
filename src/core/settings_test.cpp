#include "core/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/agent_home.hpp"
#include "testing/fifo.hpp"
#include "testing/unchangeable.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

const char* const MINIMAL =
    R"({"api_base_url": "https://x.test/api", "idle_threshold_seconds": 120, "capture_interval_seconds": 5})";

AgentSettings minimal() {
  AgentSettings s;
  s.api_base_url = "https://x.test/api";
  s.idle_threshold_seconds = 120;
  s.capture_interval_seconds = 5;
  return s;
}

// A file holding the three required keys plus `extra` (", ..." or "").
std::string with(const std::string& extra) {
  return std::string(MINIMAL).substr(0, std::string(MINIMAL).size() - 1) + extra + "}";
}

const char* const DEFAULTS_TEXT = R"({
  "api_base_url": "http://127.0.0.1:8080/api",
  "workspace_id": null,
  "default_project_id": null,
  "default_task_id": null,
  "default_description": null,
  "default_billable": false,
  "idle_threshold_seconds": 300,
  "capture_interval_seconds": 10,
  "sync_interval_seconds": 15,
  "autostart": false,
  "skipped_update_version": null,
  "screenshot_enabled": false,
  "screenshot_interval_seconds": 300,
  "screenshot_jpeg_quality": 70,
  "screenshot_all_monitors": true,
  "screenshot_only_when_timer_running": true,
  "language": "fr"
})";

TEST(Settings, MissingFileGivesTheDefaultsAndWritesNothing) {
  testing::AgentHome home;
  const auto s = load_settings();
  ASSERT_TRUE(s.ok()) << s.error().display();
  EXPECT_EQ(*s, AgentSettings{});
  EXPECT_EQ(s->capture_interval_seconds, 10u);
  EXPECT_EQ(s->idle_threshold_seconds, 300u);
  EXPECT_EQ(s->sync_interval_seconds, 15u);
  EXPECT_EQ(s->language, "fr");
  EXPECT_TRUE(fs::is_directory(home.config_folder()));
  EXPECT_FALSE(fs::exists(home.settings_file()));
  EXPECT_EQ(current_language(), "fr");
  // A path through a file is "no such file" too.
  testing::write_file(home.root() / "plain", "");
  EXPECT_EQ(*load_settings_from(home.root() / "plain" / "settings.json"), AgentSettings{});
}

TEST(Settings, ReadsValidFiles) {
  AgentSettings full;
  full.api_base_url = "https://svc.test/api";
  full.workspace_id = "ws-1";
  full.default_project_id = "p-1";
  full.default_task_id = "t-1";
  full.default_description = " keep  blanks ";
  full.default_billable = true;
  full.idle_threshold_seconds = 0;
  full.capture_interval_seconds = 18446744073709551615u;
  full.sync_interval_seconds = 61;
  full.autostart = true;
  full.skipped_update_version = "1.2.3";
  full.screenshot_enabled = true;
  full.screenshot_interval_seconds = 60;
  full.screenshot_jpeg_quality = 0;
  full.screenshot_all_monitors = false;
  full.screenshot_only_when_timer_running = false;
  full.language = "ko";

  AgentSettings eight = minimal();
  eight.default_billable = true;

  AgentSettings url_only;
  url_only.api_base_url = "u";
  url_only.idle_threshold_seconds = 1;
  url_only.capture_interval_seconds = 2;

  struct Case {
    const char* name;
    std::string text;
    AgentSettings want;
  } cases[] = {
      {"three required keys", MINIMAL, minimal()},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(MINIMAL), minimal()},
      {"other layout",
       "\r\n\t{ \"capture_interval_seconds\":5,\"idle_threshold_seconds\" :120,"
       "\n\"api_base_url\":\"https://x.test/api\"}\n\t ",
       minimal()},
      {"unknown keys skipped whatever their value",
       with(R"(, "Language": 5, "extra": {"deep": [1, {"x": null}]}, "old": null)"), minimal()},
      {"nulls for the optional texts",
       with(R"(, "workspace_id": null, "default_project_id": null, "default_task_id": null,
               "default_description": null, "skipped_update_version": null)"),
       minimal()},
      {"every key", settings_to_text(full).value(), full},
      {"array of eight", R"(["https://x.test/api", null, null, null, null, true, 120, 5])", eight},
      {"array of seventeen",
       R"(["https://svc.test/api", "ws-1", "p-1", "t-1", " keep  blanks ", true, 0,
           18446744073709551615, 61, true, "1.2.3", true, 60, 0, false, false, "ko"])",
       full},
      {"array with the defaults' values", R"(["u", null, null, null, null, false, 1, 2])",
       url_only},
  };
  for (const auto& c : cases) {
    const auto s = parse_settings(c.text);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().display();
    EXPECT_EQ(*s, c.want) << c.name;
  }
}

TEST(Settings, CorrectionsOnEveryRead) {
  struct Case {
    std::string extra;
    uint64_t sync;
    std::string language;
  } cases[] = {
      {R"(, "sync_interval_seconds": 60)", 15, "fr"},
      {R"(, "sync_interval_seconds": 59)", 59, "fr"},
      {R"(, "sync_interval_seconds": 61)", 61, "fr"},
      {R"(, "sync_interval_seconds": 0)", 0, "fr"},
      {R"(, "language": "EN_us")", 15, "en"},
      {R"(, "language": "ja-JP")", 15, "ja"},
      {R"(, "language": " Ko ")", 15, "ko"},
      {R"(, "language": "\u00a0en\u3000")", 15, "en"},
      {R"(, "language": "en-")", 15, "en"},
      {R"(, "language": "de")", 15, "fr"},
      {R"(, "language": "")", 15, "fr"},
      {R"(, "language": "   ")", 15, "fr"},
      {R"(, "language": "-en")", 15, "fr"},
      {R"(, "language": "english")", 15, "fr"},
  };
  for (const auto& c : cases) {
    const auto s = parse_settings(with(c.extra));
    ASSERT_TRUE(s.ok()) << c.extra << ": " << s.error().display();
    EXPECT_EQ(s->sync_interval_seconds, c.sync) << c.extra;
    EXPECT_EQ(s->language, c.language) << c.extra;
  }
  EXPECT_EQ(normalise_language("FR_ca"), "fr");
  EXPECT_EQ(normalise_language("JA"), "ja");
  EXPECT_EQ(default_language(), "fr");
}

TEST(Settings, FormatErrors) {
  struct Case {
    const char* name;
    std::string text;
    std::string detail;  // a part of the error text
  } cases[] = {
      {"empty", "", "syntax error"},
      {"blanks", " \n\t ", "syntax error"},
      {"only a byte-order mark", "\xEF\xBB\xBF", "syntax error"},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{}", "byte-order mark"},
      {"trailing text", std::string(MINIMAL) + " x", "syntax error"},
      {"two values", std::string(MINIMAL) + " {}", "syntax error"},
      {"a NUL byte and more", std::string(MINIMAL) + std::string("\0 {\"x\": ", 8),
       "unexpected NUL byte"},
      {"a string", R"("settings")", "expected an object or an array, found text"},
      {"a number", "5", "found an integer"},
      {"null", "null", "found null"},
      {"no idle threshold", R"({"api_base_url": "u", "capture_interval_seconds": 5})",
       "missing key \"idle_threshold_seconds\""},
      {"no capture interval", R"({"api_base_url": "u", "idle_threshold_seconds": 5})",
       "missing key \"capture_interval_seconds\""},
      {"no url", R"({"idle_threshold_seconds": 5, "capture_interval_seconds": 5})",
       "missing key \"api_base_url\""},
      {"repeated key", with(R"(, "autostart": true, "autostart": true)"),
       "duplicate key \"autostart\""},
      {"repeated required key", with(R"(, "api_base_url": "again")"),
       "duplicate key \"api_base_url\""},
      {"repeated unknown key", with(R"(, "x": 1, "x": 2)"), "duplicate key \"x\""},
      {"repeated key deep in an unknown value", with(R"(, "x": [{"a": 1, "a": 1}])"),
       "duplicate key \"a\""},
      {"url null",
       R"({"api_base_url": null, "idle_threshold_seconds": 5, "capture_interval_seconds": 5})",
       "key \"api_base_url\": expected text, found null"},
      {"language null", with(R"(, "language": null)"),
       "key \"language\": expected text, found null"},
      {"bool null", with(R"(, "autostart": null)"), "key \"autostart\": expected a boolean"},
      {"number null", with(R"(, "sync_interval_seconds": null)"), "key \"sync_interval_seconds\""},
      {"bool as number", with(R"(, "default_billable": 1)"), "key \"default_billable\""},
      {"bool as text", with(R"(, "screenshot_enabled": "true")"), "key \"screenshot_enabled\""},
      {"number as text", with(R"(, "sync_interval_seconds": "15")"),
       "key \"sync_interval_seconds\""},
      {"text as number", with(R"(, "workspace_id": 7)"), "key \"workspace_id\""},
      {"quality 256", with(R"(, "screenshot_jpeg_quality": 256)"),
       "key \"screenshot_jpeg_quality\": expected an integer from 0 to 255, found 256"},
      {"negative", with(R"(, "screenshot_interval_seconds": -1)"),
       "key \"screenshot_interval_seconds\""},
      {"minus zero", with(R"(, "screenshot_interval_seconds": -0)"),
       "key \"screenshot_interval_seconds\""},
      {"fraction", with(R"(, "sync_interval_seconds": 15.5)"), "key \"sync_interval_seconds\""},
      {"whole fraction", with(R"(, "sync_interval_seconds": 15.0)"),
       "key \"sync_interval_seconds\""},
      {"exponent", with(R"(, "sync_interval_seconds": 1e1)"), "key \"sync_interval_seconds\""},
      {"beyond 64 bits", with(R"(, "sync_interval_seconds": 18446744073709551616)"),
       "key \"sync_interval_seconds\""},
      {"array of eighteen",
       R"(["u", null, null, null, null, false, 1, 2, 15, false, null, false, 300, 70, true, true, "fr", 0])",
       "expected at most 17 elements, found 18"},
      {"array of seven", R"(["u", null, null, null, null, false, 1])",
       "missing element 8 (capture_interval_seconds)"},
      {"array of one", R"(["u"])", "missing element 2 (workspace_id)"},
      {"empty array", "[]", "missing element 1 (api_base_url)"},
      {"null for a bool in an array", R"(["u", null, null, null, null, null, 1, 2])",
       "element 6 (default_billable)"},
      {"null url in an array", R"([null, null, null, null, null, false, 1, 2])",
       "element 1 (api_base_url)"},
      {"too deep", with(", \"x\": " + std::string(200, '[') + std::string(200, ']')), "nesting"},
  };
  for (const auto& c : cases) {
    const auto s = parse_settings(c.text);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error().display().find(c.detail), std::string::npos)
        << c.name << ": " << s.error().display();
  }
}

TEST(Settings, ErrorPhrasesOfLoad) {
  testing::AgentHome home;
  ASSERT_TRUE(settings_path().ok());
  const std::string path = home.settings_file().string();
  struct Case {
    std::string bytes;
    std::string outermost;
  } cases[] = {
      {"{\"api_base_url\": \"\xFF\"}", "reading " + path},  // not UTF-8: before any parsing
      {"\xEF\xBB\xBF\xC3", "reading " + path},
      {"", "parsing " + path},
      {"\xEF\xBB\xBF", "parsing " + path},
      {std::string(MINIMAL) + std::string("\0\xFE", 2), "reading " + path},
      {std::string(MINIMAL) + std::string("\0garbage", 8), "parsing " + path},
      {R"({"api_base_url": "u"})", "parsing " + path},
      {with(R"(, "screenshot_jpeg_quality": 256)"), "parsing " + path},
  };
  for (const auto& c : cases) {
    testing::write_file(home.settings_file(), c.bytes);
    const auto s = load_settings();
    ASSERT_FALSE(s.ok()) << c.bytes;
    EXPECT_EQ(s.error().outermost(), c.outermost) << c.bytes;
    EXPECT_EQ(current_language(), "fr");
  }
  testing::write_file(home.settings_file(), with(R"(, "language": "ja")"));
  EXPECT_EQ(current_language(), "ja");
}

TEST(Settings, AFileThatCannotBeReadIsNeverTheDefaults) {
  testing::AgentHome home;
  ASSERT_TRUE(settings_path().ok());
  const std::string path = home.settings_file().string();
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(home.settings_file()); }},
      {"a loop of links", [&] { fs::create_symlink("settings.json", home.settings_file()); }},
      {"a read error", [&] { fs::create_symlink("/proc/self/mem", home.settings_file()); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.settings_file());
    c.make();
    const auto s = load_settings();
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_EQ(s.error().outermost(), "reading " + path) << c.name;
    // A change fails the same way instead of writing the defaults over it.
    bool called = false;
    const auto changed = modify_settings([&](AgentSettings&) -> Status {
      called = true;
      return {};
    });
    ASSERT_FALSE(changed.ok()) << c.name;
    EXPECT_EQ(changed.error().outermost(), "reading " + path) << c.name;
    EXPECT_FALSE(called) << c.name;
    EXPECT_FALSE(fs::exists(home.config_folder() / "settings.json.tmp")) << c.name;
  }
}

// Opening a FIFO to read waits for a writer: a FIFO put at the settings path
// must fail the load at once, not hang every command that reads the settings.
TEST(Settings, AFifoIsRefusedWithoutBlocking) {
  testing::AgentHome home;
  ASSERT_TRUE(settings_path().ok());
  const std::string path = home.settings_file().string();
  testing::make_fifo(home.settings_file());
  Result<AgentSettings> loaded = AgentSettings{};
  Result<AgentSettings> changed = AgentSettings{};
  bool called = false;
  EXPECT_TRUE(testing::returns_within(
      [&] {
        loaded = load_settings();
        changed = modify_settings([&](AgentSettings&) -> Status {
          called = true;
          return {};
        });
      },
      home.settings_file()));
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().display(), "reading " + path + ": not a regular file");
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().outermost(), "reading " + path);
  EXPECT_FALSE(called);
  EXPECT_EQ(fs::status(home.settings_file()).type(), fs::file_type::fifo);
}

TEST(Settings, SaveWritesTheExactFormat) {
  testing::AgentHome home;
  ASSERT_TRUE(save_settings(AgentSettings{}).ok());
  EXPECT_EQ(testing::read_file(home.settings_file()), DEFAULTS_TEXT);
  EXPECT_FALSE(fs::exists(home.config_folder() / "settings.json.tmp"));

  AgentSettings s;
  s.api_base_url =
      "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f"
      "\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8";
  s.workspace_id = "";
  s.default_description = std::string("nul\0byte", 8);
  s.idle_threshold_seconds = 18446744073709551615u;
  s.screenshot_jpeg_quality = 255;
  const auto text = settings_to_text(s);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"("api_base_url": "q\"b\\s/\b\t\n\f\r\u0001\u001f)"
                       "\x7f\xC3\xA9\xF0\x9F\x98\x80\xE2\x80\xA8\",\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("  \"workspace_id\": \"\",\n"), std::string::npos);
  EXPECT_NE(text->find("  \"default_description\": \"nul\\u0000byte\",\n"), std::string::npos);
  EXPECT_NE(text->find("  \"idle_threshold_seconds\": 18446744073709551615,\n"), std::string::npos);
  EXPECT_NE(text->find("  \"screenshot_jpeg_quality\": 255,\n"), std::string::npos);
  // What is written reads back as it was.
  ASSERT_TRUE(save_settings(s).ok());
  EXPECT_EQ(load_settings().value(), s);

  AgentSettings bad;
  bad.skipped_update_version = "\xFF";
  const auto refused = settings_to_text(bad);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "skipped_update_version: not valid UTF-8");
  EXPECT_FALSE(save_settings(bad).ok());
  EXPECT_EQ(load_settings().value(), s);
}

TEST(Settings, SaveWritesCorrectedValuesAndDropsUnknownKeys) {
  testing::AgentHome home;
  ASSERT_TRUE(settings_path().ok());
  testing::write_file(home.settings_file(),
                      with(R"(, "sync_interval_seconds": 60, "language": "EN_us", "legacy": 1)"));
  // Reading changes nothing in the file.
  const std::string before = testing::read_file(home.settings_file());
  const auto loaded = load_settings();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(testing::read_file(home.settings_file()), before);
  ASSERT_TRUE(save_settings(*loaded).ok());
  const std::string after = testing::read_file(home.settings_file());
  EXPECT_NE(after.find("\"sync_interval_seconds\": 15,"), std::string::npos);
  EXPECT_NE(after.find("\"language\": \"en\"\n}"), std::string::npos);
  EXPECT_EQ(after.find("legacy"), std::string::npos);
}

TEST(Settings, SaveFailuresLeaveTheOldFile) {
  testing::AgentHome home;
  AgentSettings old = minimal();
  ASSERT_TRUE(save_settings(old).ok());
  const std::string path = home.settings_file().string();
  AgentSettings changed = old;
  changed.autostart = true;
  {
    // The temporary file cannot be written.
    fs::create_directory(home.config_folder() / "settings.json.tmp");
    const auto r = save_settings(changed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "writing " + path + ".tmp");
    EXPECT_EQ(load_settings().value(), old);
    fs::remove(home.config_folder() / "settings.json.tmp");
  }
  {
    // The rename fails: the temporary file stays beside the old one.
    testing::Unchangeable guard(home.settings_file());
    ASSERT_TRUE(guard.ok()) << guard.why();
    const auto r = save_settings(changed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), "renaming to " + path);
    EXPECT_EQ(load_settings().value(), old);
    EXPECT_EQ(*parse_settings(testing::read_file(home.config_folder() / "settings.json.tmp")),
              changed);
  }
  {
    // The config folder cannot be made.
    testing::AgentHome other;
    fs::create_directories(other.app_folder());
    testing::write_file(other.config_folder(), "");
    const std::string folder = other.config_folder().string();
    EXPECT_EQ(save_settings(old).error().outermost(), "creating " + folder);
    EXPECT_EQ(load_settings().error().outermost(), "creating " + folder);
    EXPECT_EQ(modify_settings([](AgentSettings&) { return Status{}; }).error().outermost(),
              "creating " + folder);
  }
  {
    // The folders do not resolve.
    testing::AgentHome other;
    other.env().unset("XDG_CONFIG_HOME").set("HOME", "relative");
    EXPECT_EQ(load_settings().error().display(), "failed to resolve OS-specific config dir");
    EXPECT_EQ(save_settings(old).error().display(), "failed to resolve OS-specific config dir");
    EXPECT_EQ(current_language(), "fr");
  }
}

TEST(Settings, ModifyAppliesAChangeOrNothing) {
  testing::AgentHome home;
  const auto saved = modify_settings([](AgentSettings& s) -> Status {
    s.workspace_id = "ws";
    return {};
  });
  ASSERT_TRUE(saved.ok());
  AgentSettings want;
  want.workspace_id = "ws";
  EXPECT_EQ(*saved, want);
  EXPECT_EQ(load_settings().value(), want);

  const auto refused = modify_settings([](AgentSettings& s) -> Status {
    s.workspace_id = "other";
    return Error::msg("no");
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "no");
  EXPECT_EQ(load_settings().value(), want);
}

TEST(Settings, ConcurrentChangesAreAllKept) {
  testing::AgentHome home;
  ASSERT_TRUE(save_settings(minimal()).ok());
  constexpr int ROUNDS = 60;
  std::atomic<bool> done{false};
  std::atomic<int> reader_errors{0};
  // A reader never sees a partial file, and each writer's changes survive
  // the other's.
  std::thread reader([&] {
    while (!done) {
      if (!load_settings().ok()) ++reader_errors;
    }
  });
  const auto bump = [](uint64_t AgentSettings::*field) {
    for (int i = 0; i < ROUNDS; ++i) {
      const auto r = modify_settings([field](AgentSettings& s) -> Status {
        s.*field += 1;
        return {};
      });
      ASSERT_TRUE(r.ok()) << r.error().display();
    }
  };
  std::thread a(bump, &AgentSettings::idle_threshold_seconds);
  std::thread b(bump, &AgentSettings::screenshot_interval_seconds);
  std::thread c([] {
    for (int i = 0; i < ROUNDS; ++i) {
      ASSERT_TRUE(modify_settings([](AgentSettings& s) -> Status {
                    s.autostart = !s.autostart;
                    return {};
                  }).ok());
    }
  });
  a.join();
  b.join();
  c.join();
  done = true;
  reader.join();
  const auto end = load_settings();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->idle_threshold_seconds, 120u + ROUNDS);
  EXPECT_EQ(end->screenshot_interval_seconds, 300u + ROUNDS);
  EXPECT_FALSE(end->autostart);  // toggled an even number of times
  EXPECT_EQ(reader_errors.load(), 0);
}

TEST(Settings, ConcurrentPlainSavesNeverMixTheirTexts) {
  testing::AgentHome home;
  AgentSettings one = minimal();
  one.default_description = std::string(100000, 'a');
  AgentSettings two = minimal();
  two.default_description = std::string(100000, 'b');
  std::vector<std::thread> writers;
  for (const AgentSettings* s : {&one, &two, &one, &two}) {
    writers.emplace_back([s] {
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(save_settings(*s).ok());
    });
  }
  for (auto& w : writers) w.join();
  const auto end = load_settings();
  ASSERT_TRUE(end.ok()) << end.error().display();
  EXPECT_TRUE(*end == one || *end == two);
}

}  // namespace
}  // namespace fw
