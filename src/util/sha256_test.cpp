#include "util/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/temp_dir.hpp"

namespace fw {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 pieces;
  for (size_t i = 0; i < text.size(); i += 7) pieces.update(std::string_view(text).substr(i, 7));
  EXPECT_EQ(pieces.finish_hex(),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  pieces.reset();
  pieces.update("abc");
  EXPECT_EQ(pieces.finish_hex(), sha256_hex("abc"));
}

TEST(Sha256, ReadsADescriptorToItsEnd) {
  testing::TempDir dir;
  const std::string body(3 << 20, 'q');  // beyond one read buffer
  testing::write_file(dir / "f", body);
  const int fd = ::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(sha256_hex_of_fd(fd).value(), sha256_hex(body));
  ::close(fd);
  EXPECT_FALSE(sha256_hex_of_fd(-1).ok());
}

}  // namespace
}  // namespace fw
