#include "shell/page_json.hpp"

#include <gtest/gtest.h>

namespace fw::shell {
namespace {

using nlohmann::json;

TEST(EventDispatchScript, HandsThePayloadAsOneInertStringLiteral) {
  auto dispatched = event_dispatch_script("update-offer", json{{"notes", "</script>\u2028\"'"}});
  ASSERT_TRUE(dispatched.ok()) << dispatched.error().display();
  const std::string& script = *dispatched;
  EXPECT_EQ(script.rfind("window.__fennowickEvent&&window.__fennowickEvent(\"", 0), 0u) << script;
  // Exactly one string literal: its only unescaped quotes are the two ends.
  std::string literal = script.substr(script.find('(') + 1);
  literal = literal.substr(0, literal.size() - 2);
  size_t unescaped = 0;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] == '\\') {
      ++i;
    } else if (literal[i] == '"') {
      ++unescaped;
    }
  }
  EXPECT_EQ(unescaped, 2u) << script;
  EXPECT_EQ(script.find("</"), std::string::npos);
  EXPECT_EQ(script.find("\u2028"), std::string::npos);
}

// JSON for a page carries its texts as they are; one that is not UTF-8 is a
// broken contract (every text is made UTF-8 where it enters), which fails
// the write instead of being repaired or thrown.
TEST(PageJsonText, WritesTextsAsTheyAreAndFailsOnBadBytes) {
  const nlohmann::ordered_json answer = {{"z", "\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD"}, {"a", 1}};
  EXPECT_EQ(page_json_text(answer).value(), "{\"z\":\"\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD\",\"a\":1}");
  EXPECT_EQ(event_message_text("e", json{{"t", "\xE2\x80\x94"}}).value(),
            "{\"event\":\"e\",\"payload\":{\"t\":\"\xE2\x80\x94\"}}");

  const auto bad_answer = page_json_text(nlohmann::ordered_json{{"t", "bad \xff"}});
  ASSERT_FALSE(bad_answer.ok());
  EXPECT_NE(bad_answer.error().display().find("writing JSON for a page: "), std::string::npos)
      << bad_answer.error().display();
  EXPECT_FALSE(event_message_text("e", json{{"t", "\xc3"}}).ok());
  EXPECT_FALSE(event_dispatch_script("e", json::array({"\xed\xa0\x80"})).ok());
}

}  // namespace
}  // namespace fw::shell
