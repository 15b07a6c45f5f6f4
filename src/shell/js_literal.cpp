#include "shell/js_literal.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace fw::shell {

std::string js_string_literal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  size_t pos = 0;
  while (pos < utf8.size()) {
    std::optional<char32_t> c = text::decode_one(utf8, pos);
    char32_t cp = c.value_or(U'\uFFFD');
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (cp < 0x20 || cp == 0x7f) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          text::append_utf8(out, cp);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace fw::shell
