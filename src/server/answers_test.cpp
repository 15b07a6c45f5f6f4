#include "server/answers.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace fw::server {
namespace {

http::Response answer(int status, std::string body, std::optional<std::string> type) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  if (type) r.headers.push_back({"Content-Type", *type});
  return r;
}

TEST(ServiceAnswer, A2xxWithABodyMustBeJson) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> type;
    std::optional<std::string> foreign;
  };
  const Case cases[] = {
      {200, "[]", "application/json", std::nullopt},
      {200, "[]", " Application/JSON ; charset=utf-8", std::nullopt},
      {201, "{}", "application/problem+json", std::nullopt},
      {200, "{}", "application/vnd.fennowick.v1+json", std::nullopt},
      {204, "", std::nullopt, std::nullopt},  // nothing to read
      {200, "", "text/html", std::nullopt},
      {503, "<html>down</html>", "text/html", std::nullopt},  // keeps its meaning
      {401, "Sign in", std::nullopt, std::nullopt},
      {200, "<html>Sign in</html>", "text/html; charset=utf-8",
       "not an answer of the service (content type text/html; charset=utf-8)"},
      {299, "[]", "text/plain", "not an answer of the service (content type text/plain)"},
      {200, "[]", "+json", "not an answer of the service (content type +json)"},
      {200, "[]", "application/jsonp",
       "not an answer of the service (content type application/jsonp)"},
      {200, "[]", std::nullopt, "not an answer of the service (no content type)"},
      {200, "[]", " ", "not an answer of the service (no content type)"},
      // The sender's text is shown printable and short.
      {200, "x", "text/\x01" + std::string(100, 'h'),
       "not an answer of the service (content type text/?" + std::string(74, 'h') + "...)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.value_or("(none)"));
    const http::Response r = answer(c.status, c.body, c.type);
    EXPECT_EQ(foreign_answer(r), c.foreign);
    const Status readable = readable_answer(r, RECORD_ANSWER);
    EXPECT_EQ(readable.ok(), !c.foreign);
    if (c.foreign && !readable.ok()) {
      EXPECT_EQ(readable.error().display(), *c.foreign);
    }
  }
}

TEST(ServiceAnswer, ACutBodyIsRefusedNamingItsLimit) {
  http::Response r = answer(200, std::string(64 << 10, ' '), "application/json");
  r.body_cut = true;
  const Status refused = readable_answer(r, RECORD_ANSWER);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "the answer is larger than 64 KiB");
  auto read = read_json_answer(r, LIST_ANSWER);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().display(), "the answer is larger than 4 MiB");

  // Within the bytes, the values decide.
  std::string values = "[0";
  for (size_t i = 1; i < RECORD_ANSWER.max_values - 1; ++i) values += ",0";
  EXPECT_TRUE(read_json_answer(answer(200, values + "]", "application/json"), RECORD_ANSWER).ok());
  auto one_more = read_json_answer(answer(200, values + ",0]", "application/json"), RECORD_ANSWER);
  ASSERT_FALSE(one_more.ok());
  EXPECT_NE(one_more.error().display().find("more than 2048 values"), std::string::npos)
      << one_more.error().display();
}

TEST(ServiceAnswer, SizesAsTheErrorsWriteThem) {
  EXPECT_EQ(size_text(64 << 10), "64 KiB");
  EXPECT_EQ(size_text(size_t{4} << 20), "4 MiB");
  EXPECT_EQ(size_text(1536), "1536 bytes");
  EXPECT_EQ(size_text(1000), "1000 bytes");
  // Every limit is written whole.
  for (const NamedAnswerLimit& named : ANSWER_LIMITS)
    EXPECT_EQ(size_text(named.limit.max_body).find("bytes"), std::string::npos) << named.answer;
}

}  // namespace
}  // namespace fw::server
