#pragma once
// A text handed to a page's JavaScript as a string literal that no content
// can leave: quotes, backslashes, line terminators (U+2028 and U+2029 too),
// "<" and ">" (so "</script>" stays inert) and every control character are
// escaped; bytes that do not decode become U+FFFD, so that the script is
// always well-formed.

#include <string>
#include <string_view>

namespace fw::shell {

/// The text as a double-quoted JavaScript string literal.
std::string js_string_literal(std::string_view utf8);

}  // namespace fw::shell
