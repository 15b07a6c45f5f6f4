#include "core/pairing.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "core/service_context.hpp"
#include "core/settings.hpp"
#include "core/token_store.hpp"
#include "testing/agent_home.hpp"
#include "testing/fake_service_process.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_credentials.hpp"
#include "testing/unchangeable.hpp"

namespace fw {
namespace {

using platform::TOKEN_SERVICE;
using platform::TOKEN_USER;
using testing::MemoryCredentialStore;

const std::string WORKSPACE = "0f8e3a52-7c1d-4b9a-a2e4-5d6c7b8a9f01";

std::string code_with(const std::string& base, const std::string& workspace,
                      const std::string& token) {
  return nlohmann::ordered_json{{"apiBaseUrl", base}, {"workspaceId", workspace}, {"token", token}}
      .dump();
}

std::string good_code() { return code_with("https://t.example/api", WORKSPACE, "fnwagent:abc"); }

TEST(Pairing, IsUuid) {
  EXPECT_TRUE(is_uuid("0f8e3a52-7c1d-4b9a-a2e4-5d6c7b8a9f01"));
  EXPECT_TRUE(is_uuid("0F8E3A52-7C1D-4B9A-A2E4-5D6C7B8A9F01"));
  EXPECT_TRUE(is_uuid("00000000-0000-0000-0000-000000000000"));  // version not checked
  for (const char* bad :
       {"", "{0f8e3a52-7c1d-4b9a-a2e4-5d6c7b8a9f01}", " 0f8e3a52-7c1d-4b9a-a2e4-5d6c7b8a9f01",
        "0f8e3a52-7c1d-4b9a-a2e4-5d6c7b8a9f01-1", "0f8e3a52-7c1d-4b9a-a2e4",
        "0f8e3a527c1d4b9aa2e45d6c7b8a9f01", "0f8e3a52--7c1d-4b9a-a2e45d6c7b8a9f01",
        "0f8e3a52-7c1d-4b9a-a2e4-5d6c7b8a9f0g", "0f8e3a5-27c1d-4b9a-a2e4-5d6c7b8a9f01", "----"})
    EXPECT_FALSE(is_uuid(bad)) << bad;
}

// Every message of a refused code, and that nothing was stored or written.
TEST(Pairing, RefusedCodesChangeNothing) {
  struct Case {
    std::string code;
    std::string message;
  };
  const std::string ws = WORKSPACE;
  const Case cases[] = {
      {"", "Paste the connection code first."},
      {" \n\t\u3000 ", "Paste the connection code first."},
      {"{", "That is not valid JSON (line 1, column 2). Copy the whole code, braces included."},
      // Positions count in the trimmed text, columns in characters.
      {"\n\n  {\n  \"apiBaseUrl\": x}",
       "That is not valid JSON (line 2, column 17). Copy the whole code, braces included."},
      {"{\"a\": \"\xC3\xA9\xC3\xA9\", x}",
       "That is not valid JSON (line 1, column 13). Copy the whole code, braces included."},
      {"{} {}", "That is not valid JSON (line 1, column 4). Copy the whole code, braces included."},
      {"{\"a\": \"\xFF\"}",
       "That is not valid JSON (line 1, column 8). Copy the whole code, braces included."},
      {"\xEF\xBB\xBF{}",
       "That is not valid JSON (line 1, column 1). Copy the whole code, braces included."},
      // The JSON library stops reading at a NUL byte; the NUL is the error, at
      // its place, unless the text before it already failed.
      {good_code() + std::string("\0trailing", 9),
       fmt::format("That is not valid JSON (line 1, column {}). Copy the whole code, braces "
                   "included.",
                   good_code().size() + 1)},
      {std::string("1\0x", 3),
       "That is not valid JSON (line 1, column 2). Copy the whole code, braces included."},
      {std::string("{\n  \"\xC3\xA9\": 1\n}\0{}", 16),
       "That is not valid JSON (line 3, column 2). Copy the whole code, braces included."},
      {std::string("{\"a\": \"b\0\"}", 11),
       "That is not valid JSON (line 1, column 9). Copy the whole code, braces included."},
      {std::string("{x\0", 3),
       "That is not valid JSON (line 1, column 2). Copy the whole code, braces included."},
      // A number beyond a double's range is reported where it begins.
      {R"({"n":1e400})",
       "That is not valid JSON (line 1, column 6). Copy the whole code, braces included."},
      {"{\n  \"apiBaseUrl\": \"x\",\n  \"n\": -1e400\n}",
       "That is not valid JSON (line 3, column 8). Copy the whole code, braces included."},
      {"{\"\xC3\xA9\": 1e999}",
       "That is not valid JSON (line 1, column 7). Copy the whole code, braces included."},
      {"[" + std::string(400, '9') + "]",
       "That is not valid JSON (line 1, column 2). Copy the whole code, braces included."},
      {"[1, 2]", "The code must be a JSON object starting with `{`."},
      {"\"text\"", "The code must be a JSON object starting with `{`."},
      {"42", "The code must be a JSON object starting with `{`."},
      {"{}", "The code is missing `apiBaseUrl`. Copy the whole code from Fennowick Web."},
      {R"({"apiBaseUrl": null, "workspaceId": 1})",
       "The code is missing `apiBaseUrl`. Copy the whole code from Fennowick Web."},
      {R"({"apiBaseUrl": 5})", "`apiBaseUrl` must be text in the code."},
      {R"({"apiBaseUrl": ["x"]})", "`apiBaseUrl` must be text in the code."},
      {R"({"apiBaseUrl": "   "})", "`apiBaseUrl` is empty in the code."},
      {R"({"apiBaseUrl": "https://t/api"})",
       "The code is missing `workspaceId`. Copy the whole code from Fennowick Web."},
      {R"({"apiBaseUrl": "https://t/api", "workspaceId": true})",
       "`workspaceId` must be text in the code."},
      {R"({"apiBaseUrl": "https://t/api", "workspaceId": "x", "token": {}})",
       "`token` must be text in the code."},
      {R"({"apiBaseUrl": "https://t/api", "workspaceId": "x", "token": "\t"})",
       "`token` is empty in the code."},
      // The checks of the values come after all three are read.
      {code_with("t.example/api", "x", "y"), "`apiBaseUrl` must start with http:// or https://."},
      {code_with("HTTPS://t.example/api", ws, "fnwagent:a"),
       "`apiBaseUrl` must start with http:// or https://."},
      {code_with("https://t.example/API", ws, "fnwagent:a"),
       "`apiBaseUrl` must end with /api \xE2\x80\x94 every agent route is mounted under it."},
      {code_with("https://t.example/api/v1", ws, "fnwagent:a"),
       "`apiBaseUrl` must end with /api \xE2\x80\x94 every agent route is mounted under it."},
      {code_with("https://t.example/api", "{" + ws + "}", "fnwagent:a"),
       "`workspaceId` is not a valid UUID."},
      {code_with("https://t.example/api", ws, "fnwagent:"),
       "`token` must be the full bearer, starting with fnwagent:"},
      {code_with("https://t.example/api", ws, "Fnwagent:abc"),
       "`token` must be the full bearer, starting with fnwagent:"},
  };
  testing::AgentHome home;
  AgentSettings before;
  before.workspace_id = "old-workspace";
  ASSERT_TRUE(save_settings(before).ok());
  const std::string file_before = testing::read_file(home.settings_file());
  MemoryCredentialStore store;
  store.set_secret(TOKEN_SERVICE, TOKEN_USER, "fnwagent:old");
  for (const auto& c : cases) {
    auto r = cmd_import_connection_code(store, c.code);
    ASSERT_FALSE(r.ok()) << c.code;
    EXPECT_EQ(r.error().display(), c.message) << c.code;
  }
  EXPECT_EQ(store.operations(), 0);
  EXPECT_EQ(store.secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:old");
  EXPECT_EQ(testing::read_file(home.settings_file()), file_before);
  EXPECT_TRUE(home.startup_markers().empty());
}

TEST(Pairing, AcceptedCodeStoresTokenAndSettings) {
  testing::AgentHome home;
  AgentSettings before;
  before.workspace_id = "old-workspace";
  before.default_project_id = "p";
  before.default_task_id = "t";
  before.default_description = "d";
  before.default_billable = true;
  before.language = "ko";
  ASSERT_TRUE(save_settings(before).ok());
  MemoryCredentialStore store;

  // Blanks and line breaks around the code and the values, slashes after /api,
  // unknown keys: all accepted.
  const std::string code =
      "\n  {\"token\": \" fnwagent:new-token \", \"extra\": [1], "
      "\"apiBaseUrl\": \"http://T.example:8080/api///\", \"workspaceId\": \"" +
      std::string("0F8E3A52-7C1D-4B9A-A2E4-5D6C7B8A9F01") + "\"}\r\n ";
  auto r = cmd_import_connection_code(store, code);
  ASSERT_TRUE(r.ok()) << r.error().display();
  EXPECT_EQ(store.secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:new-token");
  AgentSettings after = load_settings().value();
  AgentSettings want = before;
  want.api_base_url = "http://T.example:8080/api";
  want.workspace_id = "0F8E3A52-7C1D-4B9A-A2E4-5D6C7B8A9F01";
  want.default_project_id.reset();
  want.default_task_id.reset();
  want.default_description.reset();
  EXPECT_EQ(after, want);
  EXPECT_EQ(home.startup_markers(), std::vector<std::string>{"connection_code.imported"});

  // The same id in other letters is another workspace: the choice is cleared.
  AgentSettings chosen = after;
  chosen.default_project_id = "p2";
  chosen.default_task_id = "t2";
  chosen.default_description = "d2";
  ASSERT_TRUE(save_settings(chosen).ok());
  ASSERT_TRUE(cmd_import_connection_code(
                  store, code_with("https://t.example/api", WORKSPACE, "fnwagent:lower"))
                  .ok());
  EXPECT_FALSE(load_settings()->default_project_id.has_value());

  // The same workspace again keeps project, task and description, replaces
  // address and token.
  chosen = load_settings().value();
  chosen.default_project_id = "p3";
  chosen.default_task_id = "t3";
  chosen.default_description = "d3";
  ASSERT_TRUE(save_settings(chosen).ok());
  ASSERT_TRUE(cmd_import_connection_code(
                  store, code_with("https://other.example/api/", WORKSPACE, "fnwagent:again"))
                  .ok());
  AgentSettings again = load_settings().value();
  EXPECT_EQ(again.api_base_url, "https://other.example/api");
  EXPECT_EQ(again.default_project_id, "p3");
  EXPECT_EQ(again.default_task_id, "t3");
  EXPECT_EQ(again.default_description, "d3");
  EXPECT_TRUE(again.default_billable);
  EXPECT_EQ(again.language, "ko");
  EXPECT_EQ(store.secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:again");
  EXPECT_EQ(home.startup_markers().size(), 3u);
}

TEST(Pairing, TokenStoreFailures) {
  testing::AgentHome home;
  MemoryCredentialStore store;
  store.fail_entries("no bus");
  EXPECT_EQ(cmd_import_connection_code(store, good_code()).error().display(),
            "could not store the token: opening keyring entry");
  store.fail_entries(std::nullopt);
  store.fail_writes("collection locked");
  EXPECT_EQ(cmd_import_connection_code(store, good_code()).error().display(),
            "could not store the token: storing token in keyring");
  // Nothing was written to the settings.
  EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
  EXPECT_TRUE(home.startup_markers().empty());
}

// When the settings cannot follow, the token store goes back to what it held,
// so that the new token is never sent to the server the settings still name.
TEST(Pairing, SettingsFailuresPutThePreviousTokenBack) {
  testing::AgentHome home;
  AgentSettings before;
  before.api_base_url = "https://old.example/api";
  before.workspace_id = "old-workspace";
  ASSERT_TRUE(save_settings(before).ok());
  const std::string path = home.settings_file().string();

  MemoryCredentialStore store;
  store.set_secret(TOKEN_SERVICE, TOKEN_USER, "fnwagent:old");
  {
    testing::Unchangeable guard(home.settings_file());
    ASSERT_TRUE(guard.ok()) << guard.why();
    auto r = cmd_import_connection_code(store, good_code());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "renaming to " + path);
    EXPECT_EQ(store.secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:old");
  }
  EXPECT_EQ(load_settings().value(), before);

  // No token before: none after.
  MemoryCredentialStore empty;
  {
    testing::Unchangeable guard(home.settings_file());
    ASSERT_TRUE(guard.ok()) << guard.why();
    EXPECT_FALSE(cmd_import_connection_code(empty, good_code()).ok());
    EXPECT_FALSE(empty.secret(TOKEN_SERVICE, TOKEN_USER).has_value());
  }

  // Settings that cannot be read: the same.
  testing::write_file(home.settings_file(), "{not json");
  auto r = cmd_import_connection_code(store, good_code());
  EXPECT_EQ(r.error().display(), "parsing " + path);
  EXPECT_EQ(store.secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:old");

  // A previous token that could not be read is not put back: the new one goes.
  testing::write_file(home.settings_file(), "{not json");
  store.fail_reads("not UTF-8");
  EXPECT_FALSE(cmd_import_connection_code(store, good_code()).ok());
  store.fail_reads(std::nullopt);
  EXPECT_FALSE(store.secret(TOKEN_SERVICE, TOKEN_USER).has_value());

  // A restore that fails is logged, without any token.
  testing::LogCapture logs;
  MemoryCredentialStore fresh;
  fresh.fail_removes("daemon gone");
  EXPECT_EQ(cmd_import_connection_code(fresh, good_code()).error().display(), "parsing " + path);
  EXPECT_TRUE(logs.contains("connection_code.rollback failed: daemon gone")) << logs.dump();
  EXPECT_FALSE(logs.contains("fnwagent:")) << logs.dump();
  EXPECT_TRUE(home.startup_markers().empty());
}

// The fake service started by hand prints a code that pairs the agent with it.
TEST(Pairing, CodeOfTheFakeServiceProgramPairsTheAgent) {
  testing::AgentHome home;
  testing::FakeServiceProcess fake(
      std::string(FW_BINARY_DIR) + "/src/fake-service",
      {"--workspace", WORKSPACE, "--token", "fnwagent:by-hand", "--project",
       "aaaaaaaa-0000-4000-8000-000000000001=Alpha", "--archived-project",
       "aaaaaaaa-0000-4000-8000-000000000002=Old"});
  ASSERT_TRUE(fake.ok()) << fake.output();
  MemoryCredentialStore store;
  auto paired = cmd_import_connection_code(store, fake.connection_code());
  ASSERT_TRUE(paired.ok()) << paired.error().display();
  EXPECT_EQ(load_settings()->workspace_id, WORKSPACE);
  EXPECT_EQ(store.secret(TOKEN_SERVICE, TOKEN_USER), "fnwagent:by-hand");

  auto projects = api_get_json(store, "/projects", server::LIST_ANSWER);
  ASSERT_TRUE(projects.ok()) << projects.error().display();
  ASSERT_EQ(projects->size(), 2u) << projects->dump();
  EXPECT_EQ((*projects)[0]["name"], "Alpha");
  EXPECT_EQ((*projects)[1]["archived"], true);
  int status = fake.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace fw
