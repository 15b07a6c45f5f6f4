#include "platform/instance_message.hpp"

#include <gtest/gtest.h>

namespace fw::platform {
namespace {

InstanceMessage decode_all(const std::string& frame, size_t chunk) {
  InstanceMessageReader reader;
  for (size_t i = 0; i < frame.size(); i += chunk) {
    EXPECT_TRUE(reader.feed(std::string_view(frame).substr(i, chunk))) << reader.error();
  }
  EXPECT_TRUE(reader.done());
  return reader.take();
}

TEST(InstanceMessage, AnyBytesSurviveTheTrip) {
  std::vector<InstanceMessage> messages = {
      {{}, ""},
      {{"/opt/fennowick/agent"}, "/home/u"},
      {{"/a b/agent", "--minimised", "", std::string("nul\0byte", 8), "\xff\xfe not UTF-8",
        "line\nbreak", "\"quoted\" 'x' $HOME `id` %u"},
       "/tmp/with space"},
      {{std::string(200000, 'x')}, std::string(3000, '/')},
      {std::vector<std::string>(MAX_INSTANCE_ARGS, "a"), "/"},
  };
  for (const auto& m : messages) {
    auto frame = encode_instance_message(m);
    ASSERT_TRUE(frame.ok()) << frame.error().display();
    for (size_t chunk : {size_t{1}, size_t{7}, frame->size()}) {
      InstanceMessage back = decode_all(*frame, chunk);
      EXPECT_EQ(back.args, m.args);
      EXPECT_EQ(back.cwd, m.cwd);
    }
  }
}

TEST(InstanceMessage, LimitsAndBrokenFramesAreRefused) {
  EXPECT_FALSE(
      encode_instance_message({std::vector<std::string>(MAX_INSTANCE_ARGS + 1, "a"), "/"}).ok());
  EXPECT_FALSE(encode_instance_message({{std::string(MAX_INSTANCE_MESSAGE, 'a')}, "/"}).ok());

  auto frame = *encode_instance_message({{"a", "b"}, "/c"});
  auto u32 = [](uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
  };
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {"GET / HTTP/1.1\r\n", "not an instance message"},
      {"FW", ""},  // too short to tell: waits for more
      {"FWX", "not an instance message"},
      {"FWI1" + u32(MAX_INSTANCE_ARGS + 1), "too many arguments"},
      {"FWI1" + u32(1) + u32(0xffffffff), "field too long"},
      {"FWI1" + u32(1) + u32(MAX_INSTANCE_MESSAGE) + std::string(MAX_INSTANCE_MESSAGE, 'a'),
       "message too long"},
      {frame + "x", "bytes after the end of the message"},
  };
  for (const auto& c : cases) {
    InstanceMessageReader reader;
    bool ok = reader.feed(c.bytes);
    if (c.error.empty()) {
      EXPECT_TRUE(ok);
      EXPECT_FALSE(reader.done());
    } else {
      EXPECT_FALSE(ok) << c.error;
      EXPECT_EQ(reader.error(), c.error);
      EXPECT_FALSE(reader.feed("more"));
    }
  }
  // Bytes after a complete frame in a later read are refused too.
  InstanceMessageReader reader;
  EXPECT_TRUE(reader.feed(frame));
  EXPECT_TRUE(reader.done());
  EXPECT_FALSE(reader.feed("x"));
}

}  // namespace
}  // namespace fw::platform
