#include "util/text.hpp"

#include <gtest/gtest.h>

namespace fw::text {
namespace {

TEST(Text, TrimUsesTheWhiteSpaceProperty) {
  // NBSP, ideographic space, NEL, line separator and ASCII blanks are trimmed;
  // the zero-width space (U+200B) and the BOM (U+FEFF) are not White_Space.
  EXPECT_EQ(trim("\xC2\xA0 \t\r\nfr\xE3\x80\x80\xC2\x85\xE2\x80\xA8"), "fr");
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "a"),
            "\xE2\x80\x8B"
            "a");
  EXPECT_EQ(trim("\xEF\xBB\xBF "), "\xEF\xBB\xBF");
  EXPECT_EQ(trim("  inner  space  "), "inner  space");
  EXPECT_TRUE(is_blank(" \xE2\x80\x83\t"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_TRUE(is_blank(""));
  // Ill-formed bytes stop trimming instead of being eaten.
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim(std::string_view("\xC2", 1)), std::string_view("\xC2", 1));
  // trim_blanks takes spaces and tabs only.
  EXPECT_EQ(trim_blanks(" \t value \t"), "value");
  EXPECT_EQ(trim_blanks("\r\n value\xC2\xA0 "), "\r\n value\xC2\xA0");
}

TEST(Text, CutsCountCodePoints) {
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // é, two bytes each
  EXPECT_EQ(char_count(accents), 200u);
  EXPECT_EQ(cut_chars(accents, 160).size(), 320u);
  EXPECT_EQ(cut_chars("abc", 10), "abc");
  EXPECT_EQ(cut_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_chars("", 3), "");
}

TEST(Text, Utf8ValidationAndLossyDecoding) {
  struct Case {
    std::string in;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"a\xE2\x82", false, "a\xEF\xBF\xBD"},                 // truncated: one subpart
      {"\xE2\x82z", false, "\xEF\xBF\xBDz"},
      {"\xFF", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(from_utf8_lossy(c.in), c.lossy) << c.in;
  }
}

TEST(Text, AsciiLowerAndFirstLine) {
  EXPECT_EQ(ascii_lower("EN_us \xC3\x89"), "en_us \xC3\x89");
  EXPECT_EQ(first_line("one\r\ntwo"), "one");
  EXPECT_EQ(first_line("one\ntwo"), "one");
  EXPECT_EQ(first_line("single\r"), "single\r");
  EXPECT_EQ(first_line(""), "");
}

TEST(Text, AsciiIequal) {
  EXPECT_TRUE(ascii_iequal("Content-Type", "content-TYPE"));
  EXPECT_TRUE(ascii_iequal("", ""));
  EXPECT_FALSE(ascii_iequal("accept", "accepts"));
  EXPECT_FALSE(ascii_iequal("x-a", "x_a"));
  // Only ASCII letters fold: É and é, or @ and `, stay apart.
  EXPECT_FALSE(ascii_iequal("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(ascii_iequal("@", "`"));
}

TEST(Text, ToLowerFollowsUnicode) {
  EXPECT_EQ(to_lower("Visual Studio CODE"), "visual studio code");
  // ÉTÉ -> été; Cyrillic ТЕЛЕГРАМ -> телеграм; Greek ΟΔΟΣ ends in a final sigma.
  EXPECT_EQ(to_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(to_lower("\xD0\xA2\xD0\x95\xD0\x9B\xD0\x95\xD0\x93\xD0\xA0\xD0\x90\xD0\x9C"),
            "\xD1\x82\xD0\xB5\xD0\xBB\xD0\xB5\xD0\xB3\xD1\x80\xD0\xB0\xD0\xBC");
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  // Full mapping: capital I with dot above becomes i and a combining dot, in
  // every locale (the Turkish rule is not applied); the Kelvin sign becomes k.
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");
  // Ill-formed bytes become U+FFFD; digits and symbols stay.
  EXPECT_EQ(to_lower("A\xFF"
                     "B 42!"),
            "a\xEF\xBF\xBD"
            "b 42!");
  EXPECT_EQ(to_lower(""), "");
}

}  // namespace
}  // namespace fw::text
