#include "shell/js_literal.hpp"

#include <gtest/gtest.h>

namespace fw::shell {
namespace {

TEST(JsLiteral, NoPayloadLeavesTheStringLiteral) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"</script><!--", R"("\u003c/script\u003e\u003c!--")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", R"("\u007f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"é漢😀", "\"é漢😀\""},
      {"bad\xc3(", "\"bad\uFFFD(\""},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace fw::shell
