#include "util/read_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "testing/fifo.hpp"
#include "testing/temp_dir.hpp"

namespace fw {
namespace {

namespace fs = std::filesystem;

TEST(ReadRegularFile, ReadsTheWholeFileUpToItsLimit) {
  testing::TempDir dir;
  // Longer than one read, with every byte value, NUL included.
  std::string bytes;
  for (size_t i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 256);
  testing::write_file(dir / "data", bytes);
  fs::create_symlink(dir / "data", dir / "link");
  testing::write_file(dir / "empty", "");

  EXPECT_EQ(read_regular_file(dir / "data").value(), bytes);
  EXPECT_EQ(read_regular_file(dir / "link").value(), bytes);  // links are followed
  EXPECT_EQ(read_regular_file(dir / "data", bytes.size()).value(), bytes);
  EXPECT_EQ(read_regular_file(dir / "empty", 0).value(), "");

  const auto large = read_regular_file(dir / "data", bytes.size() - 1);
  ASSERT_FALSE(large.ok());
  EXPECT_FALSE(large.error().missing);
  EXPECT_EQ(large.error().error.display(), fmt::format("larger than {} bytes", bytes.size() - 1));
}

TEST(ReadRegularFileHead, ReadsAtMostItsLengthOfAnyFile) {
  testing::TempDir dir;
  std::string bytes;
  for (size_t i = 0; i < 70000; ++i) bytes += static_cast<char>(i * 7 % 256);
  testing::write_file(dir / "data", bytes);
  EXPECT_EQ(read_regular_file_head(dir / "data", 256).value(), bytes.substr(0, 256));
  EXPECT_EQ(read_regular_file_head(dir / "data", 20000).value(), bytes.substr(0, 20000));
  EXPECT_EQ(read_regular_file_head(dir / "data", 100000).value(), bytes);
  // What the kernel makes as it is read (its files show no size) is read too.
  EXPECT_EQ(read_regular_file_head("/proc/self/cmdline", 4096).value().empty(), false);
  const auto absent = read_regular_file_head(dir / "absent", 16);
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().missing);
  testing::make_fifo(dir / "fifo");
  Result<std::string, ReadFileError> fifo = std::string();
  EXPECT_TRUE(testing::returns_within([&] { fifo = read_regular_file_head(dir / "fifo", 16); },
                                      dir / "fifo"));
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().error.display(), "not a regular file");
}

TEST(ReadRegularFile, TellsAMissingFileFromOtherFailures) {
  testing::TempDir dir;
  testing::write_file(dir / "plain", "x");
  for (const fs::path& p : {dir / "absent", dir / "plain" / "below"}) {
    const auto r = read_regular_file(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_TRUE(r.error().missing) << p;
  }
  // A read error of a file that opens: not missing.
  const auto mem = read_regular_file("/proc/self/mem");
  ASSERT_FALSE(mem.ok());
  EXPECT_FALSE(mem.error().missing);
  EXPECT_EQ(mem.error().error.display(), std::strerror(EIO));
}

// Opening a FIFO to read blocks until a writer comes, reading a device may
// never end: each is refused at once, as is a folder or a socket.
TEST(ReadRegularFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  testing::TempDir dir;
  testing::make_fifo(dir / "fifo");
  fs::create_symlink(dir / "fifo", dir / "link-to-fifo");
  fs::create_directory(dir / "folder");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir / "socket").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 1), 0);

  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir / "fifo", "not a regular file"},
      {dir / "link-to-fifo", "not a regular file"},
      {dir / "folder", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir / "socket", std::strerror(ENXIO)},  // a socket cannot be opened at all
  };
  for (const Case& c : cases) {
    Result<std::string, ReadFileError> r = std::string();
    EXPECT_TRUE(testing::returns_within([&] { r = read_regular_file(c.path); }, dir / "fifo"))
        << c.path;
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_FALSE(r.error().missing) << c.path;
    EXPECT_EQ(r.error().error.display(), c.error) << c.path;
  }
  ::close(sock);
}

}  // namespace
}  // namespace fw
