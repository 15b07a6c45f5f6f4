#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace fw::base64 {
namespace {

TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foob"), "Zm9vYg==");
  EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
}

TEST(Base64, EveryByteValueAndBothHighCharacters) {
  EXPECT_EQ(encode(std::string("\xFB\xFF\xBF", 3)), "+/+/");
  EXPECT_EQ(encode(std::string("\0\0\0", 3)), "AAAA");
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = encode(all);
  EXPECT_EQ(text.size(), 344u);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(336), "/P3+/w==");
}

}  // namespace
}  // namespace fw::base64
