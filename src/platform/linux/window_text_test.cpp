#include "platform/linux/window_text.hpp"

#include <gtest/gtest.h>

namespace fw::platform::x11 {
namespace {

TEST(WindowText, Latin1) {
  EXPECT_EQ(decode_latin1("abc"), "abc");
  EXPECT_EQ(decode_latin1("\xe9\xff\xa0\x80"), "\u00e9\u00ff\u00a0\u0080");
}

TEST(WindowText, CompoundText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"Caf\xe9", "Caf\u00e9"},  // Latin-1 is the default right half
      {"x \x1b%G\xe2\x82\xac\xf0\x9f\x8e\x89\x1b%@ y", "x \u20ac\U0001F389 y"},
      {"\x1b%G\xe2\x82\xac", "\u20ac"},                 // UTF-8 segment never closed
      {"\x1b%G\xff\x1b%@", "\ufffd"},                   // bad UTF-8 inside the segment
      {"a\x1b$(B\x30\x21\x30\x22\x1b(Bb", "a\ufffdb"},  // JIS X 0208 in GL: one U+FFFD
      {"\x1b-B\xa1\xa2 ok", "\ufffd ok"},               // Latin-2 in GR
      {"\x1b-B\xa1\x1b-A\xa1", "\ufffd\u00a1"},
      {"\x9b\x31]rtl\x9b]", "rtl"},                       // direction controls dropped
      {"\x1b%/1\x80\x83\x61\x62\x63tail", "\ufffdtail"},  // extended segment of 3 bytes
      {"tab\tnew\nline", "tab\tnew\nline"},
      {"\x1b", ""},
      {"\x1b(", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_compound_text(c.in), c.want) << c.in;
}

TEST(WindowText, CutByUtf16Units) {
  EXPECT_EQ(cut_utf16_units("abc", 2), "ab");
  EXPECT_EQ(cut_utf16_units("abc", 10), "abc");
  EXPECT_EQ(cut_utf16_units("a\U0001F600", 2), "a");  // the pair would not fit
  EXPECT_EQ(cut_utf16_units("a\U0001F600", 3), "a\U0001F600");
  EXPECT_EQ(cut_utf16_units("\u00e9\u65e5", 1), "\u00e9");
  EXPECT_EQ(cut_utf16_units("", 5), "");
}

TEST(WindowText, TitleFromProperty) {
  EXPECT_EQ(title_from_property(std::string("first\0second", 12), TitleEncoding::Utf8), "first");
  EXPECT_EQ(title_from_property("caf\xc3\xa9\xff", TitleEncoding::Utf8), "caf\u00e9\ufffd");
  EXPECT_EQ(title_from_property("caf\xe9", TitleEncoding::Latin1), "caf\u00e9");
  const std::string latin_long(400, '\xe9');
  std::string want;
  for (size_t i = 0; i < MAX_TITLE_UTF16_UNITS; ++i) want += "\u00e9";
  EXPECT_EQ(title_from_property(latin_long, TitleEncoding::Latin1), want);
  // 3-byte characters: the bytes read cover the cut.
  std::string cjk;
  for (size_t i = 0; i < MAX_TITLE_PROPERTY_BYTES / 3; ++i) cjk += "\u65e5";
  EXPECT_EQ(title_from_property(cjk, TitleEncoding::Utf8).size(), MAX_TITLE_UTF16_UNITS * 3);
}

}  // namespace
}  // namespace fw::platform::x11
