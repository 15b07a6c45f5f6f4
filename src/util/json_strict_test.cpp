#include "util/json_strict.hpp"

#include <gtest/gtest.h>

#include "util/text.hpp"

namespace fw::json {
namespace {

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonStrict, AcceptsPlainJson) {
  const auto v =
      parse_strict(" \t\r\n{\"a\": [1, -2, 3.5, \"x\\u00e9\\ud83d\\ude00\", true, null, {}]} \n");
  ASSERT_TRUE(v.ok()) << v.error().display();
  const Value& a = (*v)["a"];
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_FALSE(a[1].is_number_unsigned());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_EQ(a[3], "x\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(parse_strict("\"\"").ok());
  EXPECT_TRUE(parse_strict(nested(MAX_DEPTH)).ok());
  // The same key in different objects is not a duplicate.
  EXPECT_TRUE(parse_strict(R"({"k": {"k": 1}, "j": [{"k": 2}, {"k": 3}]})").ok());
}

TEST(JsonStrict, RejectsWhatALenientReaderWouldTake) {
  struct Case {
    std::string text;
    std::string error;  // a part of the error text
  } cases[] = {
      {"\"\xFF\"", "invalid UTF-8"},
      {"{\"a\": 1} \xC3", "invalid UTF-8"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark"},
      // The library's lexer stops at a NUL, so whatever follows must not pass.
      {std::string("1\0x", 3), "unexpected NUL byte"},
      {std::string("{\"a\": 1}\0{\"a\": 2}", 17), "unexpected NUL byte"},
      {std::string("{\"a\": 1}\0", 9), "unexpected NUL byte"},
      {std::string("[\"a\0b\"]", 7), "unexpected NUL byte"},
      {std::string("\0", 1), "unexpected NUL byte"},
      {R"({"a": 1, "a": 1})", "duplicate key \"a\""},
      {R"({"a": {"b": 1, "c": 2, "b": 3}})", "duplicate key \"b\""},
      {R"([{"x": null, "x": null}])", "duplicate key \"x\""},
      {nested(MAX_DEPTH + 1), "nesting deeper than 128"},
      {"", "syntax error"},
      {"   ", "syntax error"},
      {"{} {}", "syntax error"},
      {"{} x", "syntax error"},
      {"[1,]", "syntax error"},
      {"{'a': 1}", "syntax error"},
      {"// note\n{}", "syntax error"},
      {"[NaN]", "syntax error"},
      {"[01]", "syntax error"},
      {"[+1]", "syntax error"},
      {"[1e400]", "number overflow"},
      {"[\"\\ud800\"]", "surrogate"},
      {"[\"a\tb\"]", "syntax error"},
      {"[\"\\x41\"]", "syntax error"},
  };
  for (const auto& c : cases) {
    const auto v = parse_strict(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_NE(v.error().display().find(c.error), std::string::npos)
        << c.text << " -> " << v.error().display();
    EXPECT_EQ(v.error().display().find("[json.exception"), std::string::npos);
  }
}

TEST(JsonStrict, ASyntaxErrorInsideACharacterGivesAUtf8Text) {
  // The library quotes the bytes it read last: here the first byte of "՜".
  const auto v = parse_strict("{\xD5\x9Cmd\":1}");
  ASSERT_FALSE(v.ok());
  const std::string error = v.error().display();
  EXPECT_TRUE(text::is_valid_utf8(error)) << error;
  EXPECT_NE(error.find("syntax error"), std::string::npos) << error;
}

TEST(JsonStrict, ErrorsNameThePlaceNeverTheBytes) {
  // What the reader read last is never quoted: a page's call or an answer may
  // hold a token there.
  const std::string secret = "fnwagent:s3cr3tT0ken";
  struct Case {
    std::string text;
    std::string error;  // the whole error text
  } cases[] = {
      {"{\"token\": \"" + secret + "\\ud800\"}",
       "parse error at line 1, column 38: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"{\"token\": \"" + secret + "\n\"}",
       "parse error at line 2, column 0: syntax error while parsing value - invalid string: "
       "control character U+000A (LF) must be escaped to \\u000A or \\n"},
      {"[\"" + secret + "\\q\"]",
       "parse error at line 1, column 24: syntax error while parsing value - invalid string: "
       "forbidden character after backslash"},
      {"{\"token\": " + secret + "}",
       "parse error at line 1, column 12: syntax error while parsing value - invalid literal"},
      {"[1e4" + std::string(400, '0') + "]", "number overflow (at byte 404)"},
      {"[\"" + secret + "\"",
       "parse error at line 1, column 24: syntax error while parsing array - "
       "unexpected end of input; expected ']'"},
  };
  for (const auto& c : cases) {
    const auto v = parse_strict(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().display(), c.error) << c.text;
    EXPECT_EQ(v.error().display().find("s3cr3t"), std::string::npos) << v.error().display();
  }
}

TEST(JsonStrict, AtMostTheValuesTheOptionsAllow) {
  StrictOptions options;
  options.max_values = 6;
  // Every value and every key counts: the object, two keys, a string, the
  // array and its element are six.
  const auto six = parse_strict(R"({"a": "x", "b": [1]})", options);
  ASSERT_TRUE(six.ok()) << six.error().display();
  EXPECT_EQ((*six)["b"][0], 1);
  for (const char* seven : {R"({"a": "x", "b": [1, 2]})", R"({"a": "x", "b": [1], "c": 1})",
                            "[[],[],[],[],[],[]]", "[{},{},{},{},{},{}]", "[1,2,3,4,5,6]"}) {
    const auto refused = parse_strict(seven, options);
    ASSERT_FALSE(refused.ok()) << seven;
    EXPECT_EQ(refused.error().display(), "more than 6 values") << seven;
  }
  // Without a bound only the depth limits a text.
  std::string many = "[0";
  for (int i = 0; i < 100000; ++i) many += ",0";
  many += "]";
  const auto unbounded = parse_strict(many);
  ASSERT_TRUE(unbounded.ok()) << unbounded.error().display();
  EXPECT_EQ(unbounded->size(), 100001u);
}

TEST(JsonStrict, LaterKeyWinsOnlyAtTheGivenPaths) {
  StrictOptions options;
  options.later_key_wins = {{"notes"}, {"a", "b"}};
  const auto v = parse_strict(
      R"({"notes": {"en": "first", "fr": "x", "en": "second"}, "a": {"b": {"k": {"z": 1}, "k": 2}}})",
      options);
  ASSERT_TRUE(v.ok()) << v.error().display();
  EXPECT_EQ((*v)["notes"], Value({{"en", "second"}, {"fr", "x"}}));
  EXPECT_EQ((*v)["a"]["b"]["k"], 2);

  // Anywhere else a duplicate is still refused: the root, an object within
  // the exempt one, one at the same key elsewhere, one reached through an
  // array.
  for (const char* text : {
           R"({"notes": {}, "notes": {}})",
           R"({"notes": {"en": {"x": 1, "x": 2}}})",
           R"({"other": {"notes": {"en": 1, "en": 2}}})",
           R"({"a": [{"b": {"k": 1, "k": 2}}]})",
           R"([{"notes": 1, "notes": 2}])",
       }) {
    const auto refused = parse_strict(text, options);
    ASSERT_FALSE(refused.ok()) << text;
    EXPECT_NE(refused.error().display().find("duplicate key"), std::string::npos) << text;
  }
}

TEST(JsonStrict, IntegersAreReadInTheirExactRange) {
  struct Case {
    const char* text;
    std::optional<uint64_t> u8, u32, u64;
    std::optional<int64_t> i64;
  } cases[] = {
      {"0", 0, 0, 0, 0},
      {"255", 255, 255, 255, 255},
      {"256", {}, 256, 256, 256},
      {"4294967295", {}, 4294967295u, 4294967295u, 4294967295},
      {"4294967296", {}, {}, 4294967296u, 4294967296},
      {"9223372036854775807", {}, {}, 9223372036854775807u, 9223372036854775807},
      {"9223372036854775808", {}, {}, 9223372036854775808u, {}},
      {"18446744073709551615", {}, {}, 18446744073709551615u, {}},
      {"18446744073709551616", {}, {}, {}, {}},  // beyond 64 bits: never rounded
      {"-1", {}, {}, {}, -1},
      {"-0", {}, {}, {}, 0},
      {"-9223372036854775808", {}, {}, {}, INT64_MIN},
      {"-9223372036854775809", {}, {}, {}, {}},
      {"1.0", {}, {}, {}, {}},
      {"1e2", {}, {}, {}, {}},
      {"0.5", {}, {}, {}, {}},
      {"\"5\"", {}, {}, {}, {}},
      {"true", {}, {}, {}, {}},
      {"null", {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const auto v = parse_strict(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    const auto u8 = read<uint8_t>(*v);
    const auto u32 = read<uint32_t>(*v);
    const auto u64 = read<uint64_t>(*v);
    const auto i64 = read<int64_t>(*v);
    EXPECT_EQ(u8.ok(), c.u8.has_value()) << c.text;
    EXPECT_EQ(u32.ok(), c.u32.has_value()) << c.text;
    EXPECT_EQ(u64.ok(), c.u64.has_value()) << c.text;
    EXPECT_EQ(i64.ok(), c.i64.has_value()) << c.text;
    if (u8.ok() && c.u8) {
      EXPECT_EQ(*u8, *c.u8) << c.text;
    }
    if (u32.ok() && c.u32) {
      EXPECT_EQ(*u32, *c.u32) << c.text;
    }
    if (u64.ok() && c.u64) {
      EXPECT_EQ(*u64, *c.u64) << c.text;
    }
    if (i64.ok() && c.i64) {
      EXPECT_EQ(*i64, *c.i64) << c.text;
    }
  }
  EXPECT_EQ(read<uint8_t>(*parse_strict("256")).error().display(),
            "expected an integer from 0 to 255, found 256");
  EXPECT_EQ(read<uint8_t>(*parse_strict("2.5")).error().display(),
            "expected an integer from 0 to 255, found a number");
  EXPECT_EQ(read<int32_t>(*parse_strict("-2147483649")).error().display(),
            "expected an integer from -2147483648 to 2147483647, found -2147483649");
}

TEST(JsonStrict, ObjectFieldsNameTheKeyThatFailed) {
  const auto v = parse_strict(R"({"s": "x", "b": true, "n": null, "o": {"i": 7}, "a": [1, null]})");
  ASSERT_TRUE(v.ok());
  const auto obj = Object::of(*v);
  ASSERT_TRUE(obj.ok());

  EXPECT_EQ(*obj->required<std::string>("s"), "x");
  EXPECT_EQ(*obj->required<bool>("b"), true);
  EXPECT_EQ(obj->required<std::string>("gone").error().display(), "missing key \"gone\"");
  EXPECT_EQ(obj->required<std::string>("n").error().display(),
            "key \"n\": expected text, found null");
  EXPECT_EQ(obj->required<bool>("s").error().display(),
            "key \"s\": expected a boolean, found text");
  EXPECT_EQ(obj->required<std::string>("b").error().display(),
            "key \"b\": expected text, found a boolean");

  // Absent takes the fallback; null is not a way of saying "absent".
  EXPECT_EQ(*obj->get_or<uint64_t>("gone", 15), 15u);
  EXPECT_EQ(obj->get_or<bool>("n", true).error().display(),
            "key \"n\": expected a boolean, found null");

  // Nullable: absent or null give nothing, a wrong type is still an error.
  EXPECT_EQ(*obj->nullable<std::string>("gone"), std::nullopt);
  EXPECT_EQ(*obj->nullable<std::string>("n"), std::nullopt);
  EXPECT_EQ(*obj->nullable<std::string>("s"), "x");
  EXPECT_FALSE(obj->nullable<std::string>("b").ok());

  // Optional: absent gives nothing, null is refused.
  EXPECT_EQ(*obj->optional<bool>("gone"), std::nullopt);
  EXPECT_EQ(*obj->optional<bool>("b"), true);
  EXPECT_FALSE(obj->optional<bool>("n").ok());

  // Nested records carry the path of keys.
  const auto inner = obj->required<Object>("o");
  ASSERT_TRUE(inner.ok());
  EXPECT_EQ(*inner->required<uint32_t>("i"), 7u);
  EXPECT_EQ(inner->required<std::string>("i").error().display(),
            "key \"i\": expected text, found an integer");
  EXPECT_EQ(obj->required<Object>("a").error().display(),
            "key \"a\": expected an object, found an array");

  const auto arr = obj->required<Array>("a");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->size(), 2u);
  EXPECT_EQ(*arr->at<uint8_t>(0), 1);
  EXPECT_EQ(arr->at<uint8_t>(1).error().display(),
            "element 2: expected an integer from 0 to 255, found null");
  EXPECT_EQ(*arr->nullable_at<uint8_t>(1), std::nullopt);
  EXPECT_EQ(arr->at<uint8_t>(2).error().display(), "missing element 3");
  EXPECT_EQ(Array::of(*v).error().display(), "expected an array, found an object");
}

TEST(JsonStrict, NumbersAsDoubleAndAnyValue) {
  const auto v = parse_strict(R"({"f": 12.5, "i": 3, "t": "3"})");
  ASSERT_TRUE(v.ok());
  const auto obj = *Object::of(*v);
  EXPECT_EQ(*obj.required<double>("f"), 12.5);
  EXPECT_EQ(*obj.required<double>("i"), 3.0);
  EXPECT_FALSE(obj.required<double>("t").ok());
  EXPECT_FALSE(obj.required<int64_t>("f").ok());
  EXPECT_EQ(*obj.required<Value>("t"), "3");
}

}  // namespace
}  // namespace fw::json
