#include "ui/app_config.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "shell/bridge.hpp"
#include "util/text.hpp"

namespace fw::ui {
namespace {

TEST(AppConfig, NamesWindowsAndPolicy) {
  AgentAppConfig c = build_app_context(embedded_asset_table());
  EXPECT_EQ(c.product_name, "Fennowick");
  EXPECT_EQ(c.version, "0.1.12");
  EXPECT_EQ(c.identifier.size(), 27u);
  EXPECT_TRUE(c.identifier.ends_with(".desktop-agent"));
  EXPECT_EQ(c.package_name, "fennowick-desktop-agent");
  EXPECT_EQ(text::char_count(c.package_description), 88u);
  EXPECT_EQ(c.package_description.size(), 90u);
  EXPECT_EQ(c.bundle_icons.front(), "icons/32x32.png");
  EXPECT_EQ(c.bundle_icons.size(), 5u);

  ASSERT_EQ(c.windows.size(), 2u);
  struct Want {
    const char* label;
    const char* page;
    double w, h, min_w, min_h;
  } want[] = {{"main", "index.html", 380, 640, 320, 480},
              {"update", "update.html", 520, 500, 360, 420}};
  for (size_t i = 0; i < 2; ++i) {
    const auto& s = c.windows[i];
    EXPECT_EQ(s.label, want[i].label);
    EXPECT_EQ(s.page, want[i].page);
    EXPECT_EQ(s.title, "Fennowick");
    EXPECT_EQ(s.width, want[i].w);
    EXPECT_EQ(s.height, want[i].h);
    EXPECT_EQ(s.min_width, want[i].min_w);
    EXPECT_EQ(s.min_height, want[i].min_h);
    EXPECT_TRUE(s.center);
    EXPECT_FALSE(s.visible);
  }

  const std::string base =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data:; "
      "connect-src 'self' ipc:";
  ASSERT_EQ(c.content_security_policy.size(), 139u);
  EXPECT_EQ(c.content_security_policy.substr(0, base.size() + 1), base + " ");
  std::string origin = c.content_security_policy.substr(base.size() + 1);
  EXPECT_TRUE(std::regex_match(origin, std::regex("http://[a-z]+\\.localhost"))) << origin;
  EXPECT_TRUE(c.global_script_hashes.empty());
  EXPECT_EQ(c.page_script_hashes.size(), 2u);

  ASSERT_EQ(c.default_window_icon.width, 32u);
  ASSERT_EQ(c.default_window_icon.height, 32u);
  ASSERT_EQ(c.default_window_icon.rgba.size(), 4096u);
  // Opaque at the centre, transparent at the rounded corner.
  auto alpha = [&](int x, int y) { return c.default_window_icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(alpha(0, 0), 0);
}

TEST(AppConfig, PermissionsGiveTheUpdateWindowLess) {
  shell::AppContext ctx = build_app_context(embedded_asset_table()).shell_context();
  for (auto cmd : shell::TEST_framework_commands()) {
    EXPECT_TRUE(ctx.permissions.allows("main", cmd)) << cmd;
  }
  using namespace shell::fwcmd;
  for (auto cmd : {SCALE_FACTOR, INNER_SIZE, IS_VISIBLE, SET_SIZE, LISTEN, UNLISTEN}) {
    EXPECT_TRUE(ctx.permissions.allows("update", cmd)) << cmd;
  }
  for (auto cmd : {SHOW, HIDE, CLOSE, SET_FOCUS, SET_MIN_SIZE, OPEN_URL, NOTIFY}) {
    EXPECT_FALSE(ctx.permissions.allows("update", cmd)) << cmd;
  }
  EXPECT_FALSE(ctx.permissions.allows("other", SCALE_FACTOR));
}

TEST(EmbeddedAssets, PagesAndTheirFilesAreServedExactly) {
  const EmbeddedAssetTable& table = embedded_asset_table();
  EmbeddedAssetSource source(table);
  ASSERT_GE(table.entries.size(), 4u);
  for (size_t i = 1; i < table.entries.size(); ++i)
    EXPECT_LT(table.entries[i - 1].path, table.entries[i].path);

  std::set<std::string> keys;
  for (const auto& e : table.entries) {
    keys.insert(std::string(e.path));
    auto plain = decompress(e);
    ASSERT_TRUE(plain.ok()) << plain.error().display();
    EXPECT_EQ(plain->size(), e.plain_size);
    EXPECT_LT(e.brotli.size(), e.plain_size + 16) << e.path;
    std::string_view type = e.mime_type;
    if (e.path.ends_with(".html")) {
      EXPECT_EQ(type, "text/html; charset=utf-8");
    }
    if (e.path.ends_with(".js")) {
      EXPECT_EQ(type, "text/javascript; charset=utf-8");
    }
    if (e.path.ends_with(".css")) {
      EXPECT_EQ(type, "text/css; charset=utf-8");
    }
  }

  struct Page {
    const char* path;
    const char* mount;
  } pages[] = {{"/index.html", "<div id=\"app\">"}, {"/update.html", "<div id=\"update\">"}};
  std::regex ref("(?:src|href)=\"(/[^\"]*)\"");
  for (const auto& p : pages) {
    auto page = source.find(p.path);
    ASSERT_TRUE(page.has_value()) << p.path;
    const std::string& html = page->bytes;
    EXPECT_NE(html.find("<html lang=\"fr\""), std::string::npos) << html;
    EXPECT_NE(html.find("<title>Fennowick</title>"), std::string::npos) << html;
    EXPECT_NE(html.find(p.mount), std::string::npos) << html;
    // Every script is a file of the table (none is inline) and every file
    // the page names is there.
    EXPECT_FALSE(std::regex_search(html, std::regex("<script(?![^>]*\\ssrc=)[^>]*>"))) << html;
    EXPECT_NE(html.find("type=\"module\""), std::string::npos);
    size_t refs = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), ref);
         it != std::sregex_iterator(); ++it) {
      EXPECT_TRUE(keys.count((*it)[1].str())) << (*it)[1].str();
      ++refs;
    }
    EXPECT_GE(refs, 2u);
  }

  for (const char* missing :
       {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/assets/main.js",
        "/../index.html", "/index.html?x=1", "/update.html%00", "/assets/"}) {
    EXPECT_FALSE(source.find(missing).has_value()) << missing;
  }
  // A path that only differs in its hash is not found either.
  for (const auto& key : keys) {
    if (key.rfind("/assets/", 0) != 0) continue;
    std::string other = key;
    other[other.find('-') + 1] ^= 1;
    EXPECT_FALSE(source.find(other).has_value()) << other;
  }
}

TEST(EmbeddedAssets, DamagedDataIsRefused) {
  const EmbeddedAsset& real = embedded_asset_table().entries.front();
  std::string cut(real.brotli.substr(0, real.brotli.size() / 2));
  EmbeddedAsset truncated{real.path, real.mime_type, cut, real.plain_size};
  EXPECT_FALSE(decompress(truncated).ok());
  EmbeddedAsset wrong_size{real.path, real.mime_type, real.brotli, real.plain_size - 1};
  EXPECT_FALSE(decompress(wrong_size).ok());
  EmbeddedAsset garbage{real.path, real.mime_type, "not brotli at all", 10};
  EXPECT_FALSE(decompress(garbage).ok());
}

}  // namespace
}  // namespace fw::ui
