#include "server/update_check.hpp"

#include <gtest/gtest.h>

#include "testing/fake_release_server.hpp"
#include "testing/log_capture.hpp"

namespace fw::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeReleaseServer;
using testing::LogCapture;
using testing::ReleaseReply;

constexpr const char* RUNNING = "0.1.12";
const std::string DIGEST = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

TEST(UpdateManifestUrl, FromTheApiBaseUrl) {
  const std::string tail = "/downloads/desktop-windows-latest.json";
  struct Case {
    const char* base;
    std::optional<std::string> url;
  } cases[] = {
      {"https://svc.example/api/", "https://svc.example" + tail},
      {"https://svc.example/api", "https://svc.example" + tail},
      {" \thttps://svc.example/api/// \n", "https://svc.example" + tail},
      {"https://svc.example/API", "https://svc.example/API" + tail},
      {"https://svc.example//api", "https://svc.example/" + tail},
      {"https://svc.example/api/api", "https://svc.example/api" + tail},
      {"https://svc.example/v2", "https://svc.example/v2" + tail},
      {"http://127.0.0.1:8080/api", "http://127.0.0.1:8080" + tail},
      {"svc.example/api", "svc.example" + tail},
      {"/api", std::nullopt},
      {"/api/", std::nullopt},
      {"///", std::nullopt},
      {"  ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_url_from_base(c.base), c.url) << c.base;
}

json good_manifest() {
  return {{"version", "0.2.0"},
          {"downloadUrl", "https://dl.example/fennowick-setup.exe"},
          {"sha256", DIGEST},
          {"size", 1234},
          {"releaseNotes", " Faster sync.\n"},
          {"releaseNotesByLanguage", {{"en", "Faster sync."}, {"fr", "Synchro plus rapide."}}},
          {"publishedAt", "2026-01-05T10:00:00Z"}};
}

std::string with(const std::string& key, const json& value) {
  json m = good_manifest();
  m[key] = value;
  return m.dump();
}

std::string without(const std::string& key) {
  json m = good_manifest();
  m.erase(key);
  return m.dump();
}

// A manifest whose release notes are the given bytes, written as they are
// (the JSON writer refuses bytes that are not UTF-8).
std::string with_raw_notes(const std::string& bytes) {
  std::string m = with("releaseNotes", "@NOTES@");
  m.replace(m.find("@NOTES@"), 7, bytes);
  return m;
}

struct Outcome {
  std::string status;
  std::optional<std::string> reason;
};

Outcome outcome(const std::string& body, bool loopback = false,
                const std::optional<std::string>& skipped = std::nullopt,
                const std::string& running = RUNNING) {
  const UpdateCheck c = evaluate_manifest(body, running, skipped, loopback);
  return {c.status, c.reason};
}

const Outcome AVAILABLE{"available", std::nullopt};
const Outcome CURRENT{"current", std::nullopt};
Outcome failed(const char* reason) { return {"error", reason}; }

TEST(UpdateManifestReader, AnythingButOneWellTypedObjectIsNotJson) {
  const std::string good = good_manifest().dump();
  struct Case {
    std::string body;
    Outcome want;
  } cases[] = {
      {good, AVAILABLE},
      {" \n\t" + good + "\r\n ", AVAILABLE},
      {"", failed(reason::NOT_JSON)},
      {"not json", failed(reason::NOT_JSON)},
      {"[]", failed(reason::NOT_JSON)},
      {"null", failed(reason::NOT_JSON)},
      {"\xEF\xBB\xBF" + good, failed(reason::NOT_JSON)},
      {good + " x", failed(reason::NOT_JSON)},
      {good + good, failed(reason::NOT_JSON)},
      {good + std::string("\0", 1), failed(reason::NOT_JSON)},
      {"{\"version\":\"0.2.0\"," + good.substr(1), failed(reason::NOT_JSON)},
      {"{\"other\":1,\"other\":2," + good.substr(1), failed(reason::NOT_JSON)},
      {without("version"), failed(reason::NOT_JSON)},
      {without("downloadUrl"), failed(reason::NOT_JSON)},
      {without("sha256"), failed(reason::NOT_JSON)},
      {with("version", 2), failed(reason::NOT_JSON)},
      {with("version", nullptr), failed(reason::NOT_JSON)},
      {with("downloadUrl", json::array()), failed(reason::NOT_JSON)},
      {with("sha256", nullptr), failed(reason::NOT_JSON)},
      {with("size", nullptr), failed(reason::NOT_JSON)},
      {with("size", -1), failed(reason::NOT_JSON)},
      {with("size", 1.5), failed(reason::NOT_JSON)},
      {with("size", "1234"), failed(reason::NOT_JSON)},
      {"{\"size\": 18446744073709551616," + without("size").substr(1), failed(reason::NOT_JSON)},
      {with("releaseNotes", 5), failed(reason::NOT_JSON)},
      {with("releaseNotesByLanguage", nullptr), failed(reason::NOT_JSON)},
      {with("releaseNotesByLanguage", json::array()), failed(reason::NOT_JSON)},
      {with("releaseNotesByLanguage", {{"fr", 1}}), failed(reason::NOT_JSON)},
      {with("releaseNotesByLanguage", {{"fr", nullptr}}), failed(reason::NOT_JSON)},
      {with("publishedAt", 5), failed(reason::NOT_JSON)},
      // What may be missing or null, and keys the agent does not know.
      {with("size", 18446744073709551615ull), AVAILABLE},
      {without("size"), AVAILABLE},
      {with("releaseNotes", nullptr), AVAILABLE},
      {without("releaseNotes"), AVAILABLE},
      {without("releaseNotesByLanguage"), AVAILABLE},
      {with("publishedAt", nullptr), AVAILABLE},
      {with("channel", {{"any", {1, 2}}}), AVAILABLE},
      // UTF-8 is read as it is; a manifest with a byte that is not UTF-8 is no
      // JSON, as every answer of the service.
      {with("releaseNotes", "caf\xC3\xA9"), AVAILABLE},
      {with_raw_notes("caf\xE9"), failed(reason::NOT_JSON)},
  };
  for (const auto& c : cases) {
    const Outcome got = outcome(c.body);
    EXPECT_EQ(got.status, c.want.status) << c.body;
    EXPECT_EQ(got.reason, c.want.reason) << c.body;
  }
  const auto error = parse_update_manifest(with("size", nullptr));
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error().display(),
            "struct UpdateManifest: key \"size\": expected an integer from 0 to "
            "18446744073709551615, found null");
}

TEST(UpdateManifestReader, NotesByLanguageKeepTheLaterOfTwoEqualKeys) {
  const std::string body = R"({"version":"0.2.0","downloadUrl":"https://x/","sha256":")" + DIGEST +
                           R"(","releaseNotesByLanguage":{"fr":"ancien","en":"x","fr":"nouveau"}})";
  const auto m = parse_update_manifest(body);
  ASSERT_TRUE(m.ok()) << m.error().display();
  EXPECT_EQ(m->release_notes_by_language,
            (std::map<std::string, std::string>{{"en", "x"}, {"fr", "nouveau"}}));
}

TEST(UpdateManifestChecks, RunInOrderWithTheirReasons) {
  const std::string h63 = DIGEST.substr(1), h65 = DIGEST + "a";
  std::string g = DIGEST;
  g[10] = 'g';
  struct Case {
    std::string body;
    bool loopback;
    Outcome want;
  } cases[] = {
      {with("version", "v0.2.0"), false, failed(reason::BAD_VERSION)},
      {with("version", "0.2"), false, failed(reason::BAD_VERSION)},
      {with("version", "00.2.0"), false, failed(reason::BAD_VERSION)},
      {with("version", "0.2.0-"), false, failed(reason::BAD_VERSION)},
      {with("version", "0.2.0-rc..1"), false, failed(reason::BAD_VERSION)},
      {with("version", "0.2.0-01"), false, failed(reason::BAD_VERSION)},
      {with("version", "+build.7"), false, failed(reason::BAD_VERSION)},
      {with("version", ""), false, failed(reason::BAD_VERSION)},
      {with("downloadUrl", " \t"), false, failed(reason::MISSING_URL)},
      {with("downloadUrl", "HTTPS://dl.example/x"), false, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "http://dl.example/x"), false, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "ftp://dl.example/x"), false, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "dl.example/x"), false, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "http://127.0.0.1:9/x"), false, failed(reason::INSECURE_URL)},
      {with("downloadUrl", " https://dl.example/x "), false, AVAILABLE},
      // The loopback exception: only these two hosts, exactly.
      {with("downloadUrl", "http://127.0.0.1:9/x"), true, AVAILABLE},
      {with("downloadUrl", "http://127.0.0.1/x"), true, AVAILABLE},
      {with("downloadUrl", "http://localhost:8080"), true, AVAILABLE},
      {with("downloadUrl", "http://localhost.example.com/x"), true, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "http://127.0.0.1@example.com/x"), true, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "http://127.0.0.1.example.com/x"), true, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "http://LOCALHOST/x"), true, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "http://127.0.0.2/x"), true, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "HTTP://127.0.0.1/x"), true, failed(reason::INSECURE_URL)},
      {with("downloadUrl", "ftp://127.0.0.1/x"), true, failed(reason::INSECURE_URL)},
      {with("sha256", "  "), false, failed(reason::MISSING_SHA256)},
      {with("sha256", h63), false, failed(reason::BAD_SHA256)},
      {with("sha256", h65), false, failed(reason::BAD_SHA256)},
      {with("sha256", g), false, failed(reason::BAD_SHA256)},
      {with("sha256", "\t" + DIGEST + " "), false, AVAILABLE},
      // The first failing check decides.
      {json({{"version", "x"}, {"downloadUrl", ""}, {"sha256", ""}}).dump(), false,
       failed(reason::BAD_VERSION)},
      {json({{"version", "1.0.0"}, {"downloadUrl", ""}, {"sha256", ""}}).dump(), false,
       failed(reason::MISSING_URL)},
      {json({{"version", "1.0.0"}, {"downloadUrl", "http://x"}, {"sha256", ""}}).dump(), false,
       failed(reason::INSECURE_URL)},
  };
  for (const auto& c : cases) {
    const Outcome got = outcome(c.body, c.loopback);
    EXPECT_EQ(got.status, c.want.status) << c.body << " loopback=" << c.loopback;
    EXPECT_EQ(got.reason, c.want.reason) << c.body << " loopback=" << c.loopback;
  }
}

TEST(UpdateManifestChecks, NewerVersionsAreOfferedUnlessSkipped) {
  struct Case {
    const char* version;
    std::optional<std::string> skipped;
    Outcome want;
  } cases[] = {
      {"0.1.12", std::nullopt, CURRENT},
      {"0.1.11", std::nullopt, CURRENT},
      {"0.1.12-rc.1", std::nullopt, CURRENT},
      {"0.1.13-beta.1", std::nullopt, AVAILABLE},
      {"0.1.12+build.7", std::nullopt, AVAILABLE},
      {" 0.2.0 ", std::nullopt, AVAILABLE},
      {"0.2.0", " 0.2.0 ", CURRENT},
      {"0.2.1", " 0.2.0 ", AVAILABLE},
      {"0.2.0", "", AVAILABLE},
      {"0.2.0", "0.2.0+b", AVAILABLE},
      {"0.2.0-RC.1", "0.2.0-rc.1", AVAILABLE},
  };
  for (const auto& c : cases) {
    const Outcome got = outcome(with("version", c.version), false, c.skipped);
    EXPECT_EQ(got.status, c.want.status) << c.version << " skipped " << c.skipped.value_or("-");
    EXPECT_EQ(got.reason, c.want.reason) << c.version;
  }
  // A running version that is no version fails every manifest that passed
  // the checks, and only those.
  EXPECT_EQ(outcome(good_manifest().dump(), false, std::nullopt, "0.1").reason,
            reason::BAD_VERSION);
  EXPECT_EQ(outcome(with("sha256", ""), false, std::nullopt, "0.1").reason, reason::MISSING_SHA256);
}

TEST(UpdateManifestChecks, AnOfferCarriesWhatTheLaterStepsNeed) {
  json m = good_manifest();
  m["version"] = "\u00a00.2.0 ";
  m["sha256"] = " " + DIGEST + "\n";
  m["releaseNotesByLanguage"] = {{"EN ", " Hi "}, {"fr", "  "}, {"", "x"}, {" ja", "\u3053\u3093"}};
  UpdateCheck c = evaluate_manifest(m.dump(), RUNNING, std::nullopt, false);
  UpdateCheck want;
  want.status = "available";
  want.current_version = RUNNING;
  want.new_version = "0.2.0";
  want.download_url = "https://dl.example/fennowick-setup.exe";
  want.sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  want.size = 1234;
  want.release_notes = " Faster sync.\n";
  want.release_notes_by_language = {{"en", "Hi"}, {"ja", "\u3053\u3093"}};
  EXPECT_EQ(c, want);

  // A size of 0 is unknown.
  c = evaluate_manifest(with("size", 0), RUNNING, std::nullopt, false);
  EXPECT_EQ(c.size, std::nullopt);
}

TEST(UpdateManifestChecks, NotesOfKeysThatBecomeEqualKeepTheOneSortingLast) {
  EXPECT_EQ(next_release_note({{"EN", "upper"}, {"en", "lower"}, {" en", "spaced"}}),
            (std::map<std::string, std::string>{{"en", "lower"}}));
  EXPECT_EQ(next_release_note({{"pt-BR", " Olá "}, {"x-klingon", "Qapla'"}}),
            (std::map<std::string, std::string>{{"pt-br", "Olá"}, {"x-klingon", "Qapla'"}}));
}

TEST(UpdateCheckJson, NineKeysInOrderAndReadBack) {
  EXPECT_EQ(serialize_update_check(update_check_error(RUNNING, reason::NOT_JSON)).dump(),
            R"({"status":"error","currentVersion":"0.1.12","newVersion":null,"downloadUrl":null,)"
            R"("sha256":null,"size":null,"releaseNotes":null,"releaseNotesByLanguage":{},)"
            R"("reason":"manifest.not_json"})");
  EXPECT_EQ(serialize_update_check(update_check_current(RUNNING)).dump(),
            R"({"status":"current","currentVersion":"0.1.12","newVersion":null,"downloadUrl":null,)"
            R"("sha256":null,"size":null,"releaseNotes":null,"releaseNotesByLanguage":{},)"
            R"("reason":null})");
  UpdateCheck offer =
      evaluate_manifest(with("releaseNotesByLanguage", {{"zh", "z"}, {"Ab", "a"}, {"B", "b"}}),
                        RUNNING, std::nullopt, false);
  const auto written = serialize_update_check(offer);
  EXPECT_EQ(written.dump(),
            R"({"status":"available","currentVersion":"0.1.12","newVersion":"0.2.0",)"
            R"("downloadUrl":"https://dl.example/fennowick-setup.exe","sha256":")" +
                *offer.sha256 +
                R"(","size":1234,"releaseNotes":" Faster sync.\n",)"
                R"("releaseNotesByLanguage":{"ab":"a","b":"b","zh":"z"},"reason":null})");

  const json plain = json::parse(written.dump());
  EXPECT_EQ(read_update_check(*fw::json::Object::of(plain)).value(), offer);
  // Only status and currentVersion are required.
  EXPECT_EQ(read_update_check(*fw::json::Object::of(json{
                                  {"status", "current"}, {"currentVersion", "0.1.12"}, {"x", 1}}))
                .value(),
            update_check_current(RUNNING));
  struct Bad {
    json value;
    const char* error;
  } bad[] = {
      {{{"currentVersion", "0.1.12"}}, "missing key \"status\""},
      {{{"status", nullptr}, {"currentVersion", "0.1.12"}},
       "key \"status\": expected text, found null"},
      {{{"status", "x"}, {"currentVersion", "0.1.12"}, {"size", -1}},
       "key \"size\": expected an integer from 0 to 18446744073709551615, found an integer"},
      {{{"status", "x"}, {"currentVersion", "0.1.12"}, {"releaseNotesByLanguage", nullptr}},
       "key \"releaseNotesByLanguage\": expected an object, found null"},
      {{{"status", "x"}, {"currentVersion", "0.1.12"}, {"releaseNotesByLanguage", {{"fr", 2}}}},
       "key \"releaseNotesByLanguage\": key \"fr\": expected text, found an integer"},
  };
  for (const auto& b : bad) {
    const auto r = read_update_check(*fw::json::Object::of(b.value));
    ASSERT_FALSE(r.ok()) << b.value;
    EXPECT_EQ(r.error().display(), std::string("struct UpdateCheck: ") + b.error) << b.value;
  }
}

class ManifestFetch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start().ok()); }
  Result<std::string, ManifestFetchFailure> fetch(const std::string& url,
                                                  std::chrono::milliseconds total = 10s) {
    auto client = http::make_policy_client(total);
    EXPECT_TRUE(client.ok());
    return fetch_manifest(**client, url);
  }
  std::vector<std::string> logged() const { return logs.lines(); }

  FakeReleaseServer server;
  LogCapture logs;
};

TEST_F(ManifestFetch, TheBodyAsItCameWithoutHeadersOfTheAgent) {
  server.serve("/m.json", ReleaseReply::bytes("{\"notes\":\"caf\xE9\"}"));
  const auto body = fetch(server.url("/m.json"));
  ASSERT_TRUE(body.ok()) << body.error().reason;
  EXPECT_EQ(*body, "{\"notes\":\"caf\xE9\"}");
  ASSERT_EQ(server.requests().size(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  for (const char* name : {"authorization", "x-workspace-id", "accept", "content-type"})
    EXPECT_FALSE(request.header(name).has_value()) << name;
  EXPECT_TRUE(logged().empty());
}

TEST_F(ManifestFetch, NetworkProblemsHaveTheirReasonsAndLines) {
  server.serve("/missing", ReleaseReply::bytes("gone", 404));
  server.serve("/moved", ReleaseReply::redirect("https://elsewhere/m.json", 302));
  server.serve("/cut", ReleaseReply::truncated(5000, 100));
  server.serve("/hang", ReleaseReply::hang());
  server.serve("/huge", ReleaseReply::generated(http::MAX_RESPONSE_BODY + 1, 1, true));
  struct Case {
    std::string url;
    std::chrono::milliseconds total;
    const char* reason;
    const char* line;
  } cases[] = {
      {server.url("/missing"), 10s, reason::HTTP, "update.check http status 404"},
      {server.url("/moved"), 10s, reason::HTTP, "update.check http status 302"},
      {server.url("/cut"), 10s, reason::UNREADABLE, "update.check unreadable body"},
      {server.url("/huge"), 30s, reason::UNREADABLE, "update.check unreadable body"},
      {server.url("/hang"), 300ms, reason::UNREACHABLE, "update.check unreachable"},
      {"svc.example/downloads/desktop-windows-latest.json", 10s, reason::UNREACHABLE,
       "update.check unreachable"},
      {"http://127.0.0.1:1/m.json", 10s, reason::UNREACHABLE, "update.check unreachable"},
  };
  for (const auto& c : cases) {
    logs.clear();
    const auto body = fetch(c.url, c.total);
    ASSERT_FALSE(body.ok()) << c.url;
    EXPECT_EQ(body.error().reason, c.reason) << c.url;
    EXPECT_EQ(
        logged(),
        (std::vector<std::string>{std::string("info fennowick_desktop_agent_lib: ") + c.line}))
        << c.url;
  }
}

}  // namespace
}  // namespace fw::server
