#pragma once
// Text helpers. Texts are UTF-8 std::strings; lengths and cuts count Unicode
// scalar values (code points), never bytes, and trimming follows the Unicode
// White_Space property. Use these everywhere instead of ad-hoc loops.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fw::text {

/// True for the code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

/// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
/// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The bytes as UTF-8, each ill-formed sequence replaced by U+FFFD (one
/// replacement per maximal ill-formed subpart, as the Unicode standard
/// recommends).
std::string from_utf8_lossy(std::string_view bytes);

/// Removes White_Space code points at both ends. Ill-formed bytes are never
/// white space, so trimming stops at them.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

/// Removes spaces and tabs (only those) at both ends: the blanks of HTTP
/// header values and of the log filter.
std::string_view trim_blanks(std::string_view s);

/// True when nothing is left after trim().
bool is_blank(std::string_view s);

/// Number of code points (each ill-formed byte counts as one).
size_t char_count(std::string_view s);

/// The first max_chars code points of s (all of s when shorter).
std::string_view cut_chars(std::string_view s, size_t max_chars);

/// ASCII letters A-Z lower-cased; every other byte unchanged.
std::string ascii_lower(std::string_view s);

/// True when both are equal once their ASCII letters are lower-cased (what
/// names that are compared without regard to case, such as HTTP header names,
/// need); every other byte must be equal.
bool ascii_iequal(std::string_view a, std::string_view b);

/// The text in lower case by the Unicode full lower-case mapping of the root
/// locale (no language's special rules; a final capital sigma becomes final
/// small sigma; one character may become several). Ill-formed bytes become
/// U+FFFD first.
std::string to_lower(std::string_view s);

/// Everything before the first line feed, without a carriage return that
/// directly precedes it.
std::string_view first_line(std::string_view s);

/// Decodes one code point at s[pos]; advances pos. Returns nullopt (and
/// advances by the length of the maximal ill-formed subpart) on bad bytes.
std::optional<char32_t> decode_one(std::string_view s, size_t& pos);

/// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace fw::text
