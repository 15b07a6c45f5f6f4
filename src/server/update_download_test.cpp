#include "server/update_download.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/fake_release_server.hpp"
#include "testing/file_modes.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"

namespace fw::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entry_names;
using testing::FakeReleaseServer;
using testing::LogCapture;
using testing::mode_of;
using testing::ReleaseReply;

constexpr uint64_t BYTES = 300000;
const std::string LINE = "info fennowick_desktop_agent_lib: ";

class DownloadInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start().ok());
    fs::create_directories(folder);
    server.serve("/setup.exe", ReleaseReply::generated(BYTES, 3));
  }

  Result<DownloadedInstaller> download(const std::string& url, std::string_view sha256,
                                       std::optional<uint64_t> size,
                                       std::chrono::milliseconds total = 20s) {
    auto client = http::make_policy_client(total);
    EXPECT_TRUE(client.ok());
    return download_installer(**client, url, sha256, size, folder);
  }

  FakeReleaseServer server;
  testing::TempDir dir;
  fs::path folder = dir / "updates";
  const std::string digest = testing::generated_sha256(BYTES, 3);
  LogCapture logs;
};

TEST_F(DownloadInstaller, SavesTheVerifiedBodyOwnerOnlyUnderItsDigestsName) {
  // The digest as an offer may spell it: blanks around, upper case.
  const std::string spelled = " \t" + text::to_lower(digest) + "\n";
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& [sha, size] : {std::pair<std::string, std::optional<uint64_t>>{spelled, BYTES},
                                  {upper, std::nullopt},
                                  {digest, 0}}) {
    logs.clear();
    const auto saved = download(server.url("/setup.exe"), sha, size);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    const fs::path want = folder / ("fennowick-setup-" + digest.substr(0, 16) + ".exe");
    EXPECT_EQ(saved->path, want);
    EXPECT_EQ(saved->digest, digest);
    EXPECT_EQ(saved->bytes, BYTES);
    EXPECT_EQ(testing::read_file(want), testing::generated_body(BYTES, 3));
    EXPECT_EQ(mode_of(want), 0700u);
    // The same release again replaces the file; nothing else is left.
    EXPECT_EQ(entry_names(folder), (std::set<std::string>{want.filename().string()}));
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{LINE + "update.download begin",
                                        LINE + "update.download digest ok, 300000 bytes",
                                        LINE + "update.download saved"}));
  }
  for (const auto& request : server.requests()) {
    for (const char* name : {"authorization", "x-workspace-id", "accept"})
      EXPECT_FALSE(request.header(name).has_value()) << name;
  }
}

TEST_F(DownloadInstaller, BytesBeyondTheAnnouncedLengthAreNotTaken) {
  server.serve("/excess", ReleaseReply::excess(BYTES, BYTES + 5000, 3));
  for (const std::optional<uint64_t> size :
       {std::optional<uint64_t>(BYTES), std::optional<uint64_t>()}) {
    const auto saved = download(server.url("/excess"), digest, size);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(testing::read_file(saved->path), testing::generated_body(BYTES, 3));
  }
}

TEST_F(DownloadInstaller, EachFailureHasItsTextAndLeavesNoFile) {
  server.serve("/short", ReleaseReply::generated(BYTES - 1, 3));
  server.serve("/chunked", ReleaseReply::generated(BYTES, 3, true));
  server.serve("/endless", ReleaseReply::generated(testing::ENDLESS_BODY, 3, true));
  server.serve("/moved", ReleaseReply::redirect(server.url("/setup.exe")));
  server.serve("/missing", ReleaseReply::bytes("no", 404));
  server.serve("/cut", ReleaseReply::truncated(BYTES, 1000, 3));
  server.serve("/stall", ReleaseReply::stall(BYTES, 1000, 3));
  server.serve("/hang", ReleaseReply::hang());
  const std::string other = sha256_hex("another installer");
  const std::string begin = LINE + "update.download begin";
  const std::string size_line = LINE + "update.download size mismatch";
  struct Case {
    std::string url;
    std::string sha256;
    std::optional<uint64_t> size;
    const char* error;
    std::vector<std::string> lines;
    std::chrono::milliseconds total = 20s;
  } cases[] = {
      {server.url("/setup.exe"), digest, BYTES - 1, "download.size", {begin, size_line}},
      {server.url("/setup.exe"), digest, BYTES + 1, "download.size", {begin, size_line}},
      {server.url("/short"), digest, BYTES, "download.size", {begin, size_line}},
      {server.url("/chunked"), digest, BYTES - 1, "download.size", {begin, size_line}},
      {server.url("/endless"), digest, 5000, "download.size", {begin, size_line}},
      {server.url("/setup.exe"),
       other,
       BYTES,
       "download.digest",
       {begin, LINE + "update.download digest MISMATCH"}},
      {server.url("/setup.exe"),
       digest.substr(0, 63),
       std::nullopt,
       "download.digest",
       {begin, LINE + "update.download digest MISMATCH"}},
      {server.url("/moved"), digest, BYTES, "download.http", {begin}},
      {server.url("/missing"), digest, BYTES, "download.http", {begin}},
      {server.url("/cut"), digest, BYTES, "download.truncated", {begin}},
      {server.url("/stall"), digest, BYTES, "download.truncated", {begin}, 500ms},
      {server.url("/hang"), digest, BYTES, "download.unreachable", {begin}, 300ms},
      {"http://127.0.0.1:1/setup.exe", digest, BYTES, "download.unreachable", {begin}},
      // Only http and https are fetched, and a scheme is never guessed.
      {fmt::format("127.0.0.1:{}/setup.exe", server.port()),
       digest,
       BYTES,
       "download.unreachable",
       {begin}},
      {fmt::format("ftp://127.0.0.1:{}/setup.exe", server.port()),
       digest,
       BYTES,
       "download.unreachable",
       {begin}},
      {"file:///etc/passwd", digest, BYTES, "download.unreachable", {begin}},
      {" " + server.url("/setup.exe"), digest, BYTES, "download.unreachable", {begin}},
  };
  for (const auto& c : cases) {
    logs.clear();
    const auto saved = download(c.url, c.sha256, c.size, c.total);
    ASSERT_FALSE(saved.ok()) << c.url;
    EXPECT_EQ(saved.error().display(), c.error) << c.url << " size " << c.size.value_or(0);
    EXPECT_EQ(logs.lines(), c.lines) << c.url;
    EXPECT_TRUE(entry_names(folder).empty()) << c.url;
  }
}

TEST_F(DownloadInstaller, ABodyIsNeverReadFarBeyondItsLimit) {
  EXPECT_EQ(installer_read_limit(std::nullopt), MAX_INSTALLER_BYTES);
  EXPECT_EQ(installer_read_limit(0), MAX_INSTALLER_BYTES);
  EXPECT_EQ(installer_read_limit(7), 7u);
  EXPECT_EQ(installer_read_limit(MAX_INSTALLER_BYTES + 1), MAX_INSTALLER_BYTES);
  EXPECT_EQ(installer_read_limit(UINT64_MAX), MAX_INSTALLER_BYTES);
  // An announced length beyond the limit is refused before the body.
  server.serve("/huge", ReleaseReply::generated(MAX_INSTALLER_BYTES + 1, 3));
  const auto saved = download(server.url("/huge"), digest, std::nullopt);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().display(), "download.size");
  server.stop();
  EXPECT_LT(server.body_bytes_sent(), uint64_t{64} << 20);
}

TEST_F(DownloadInstaller, TwoDownloadsAtOnceEachPutAWholeFileInPlace) {
  std::optional<Result<DownloadedInstaller>> a, b;
  std::thread first([&] { a.emplace(download(server.url("/setup.exe"), digest, BYTES)); });
  std::thread second([&] { b.emplace(download(server.url("/setup.exe"), digest, BYTES)); });
  first.join();
  second.join();
  ASSERT_TRUE(a->ok() && b->ok());
  EXPECT_EQ((*a)->path, (*b)->path);
  EXPECT_EQ(testing::read_file((*a)->path), testing::generated_body(BYTES, 3));
  EXPECT_EQ(entry_names(folder).size(), 1u);
}

TEST_F(DownloadInstaller, AFolderThatCannotTakeTheFileIsTheFileSystemsText) {
  folder = dir / "nowhere";
  const auto saved = download(server.url("/setup.exe"), digest, BYTES);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(
      saved.error().display().rfind("creating " + (dir / "nowhere").string() + "/.download-", 0),
      0u)
      << saved.error().display();
  EXPECT_NE(saved.error().display().find(": No such file or directory"), std::string::npos);
  EXPECT_TRUE(server.requests().empty()) << "nothing is fetched that cannot be kept";
}

TEST(InstallerFileDigest, OnlyOfARegularFileReachedWithoutALink) {
  testing::TempDir dir;
  testing::write_file(dir / "setup.exe", "installer");
  fs::create_symlink(dir / "setup.exe", dir / "link.exe");
  fs::create_directories(dir / "folder.exe");
  EXPECT_EQ(installer_file_digest(dir / "setup.exe").value(), sha256_hex("installer"));
  EXPECT_EQ(installer_file_digest(dir / "link.exe").error().display(),
            "Too many levels of symbolic links");
  EXPECT_EQ(installer_file_digest(dir / "folder.exe").error().display(), "not a regular file");
  EXPECT_EQ(installer_file_digest(dir / "none.exe").error().display(), "No such file or directory");
}

}  // namespace
}  // namespace fw::server
