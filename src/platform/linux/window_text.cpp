#include "platform/linux/window_text.hpp"

#include "util/text.hpp"

namespace fw::platform::x11 {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char CSI = 0x9B;

enum class Half { Ascii, Latin1High, Unknown };

}  // namespace

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) text::append_utf8(out, b);
  return out;
}

std::string decode_compound_text(std::string_view s) {
  std::string out;
  Half gl = Half::Ascii, gr = Half::Latin1High;
  bool in_unknown_run = false;
  const auto emit = [&](char32_t c) {
    text::append_utf8(out, c);
    in_unknown_run = false;
  };
  const auto emit_unknown = [&] {
    if (!in_unknown_run) text::append_utf8(out, REPLACEMENT);
    in_unknown_run = true;
  };
  const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };

  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = at(i);
    if (b == ESC) {
      // ESC % G ... ESC % @ holds UTF-8.
      if (s.substr(i, 3) == "\x1b%G") {
        size_t end = s.find("\x1b%@", i + 3);
        if (end == std::string_view::npos) end = s.size();
        out += text::from_utf8_lossy(s.substr(i + 3, end - i - 3));
        in_unknown_run = false;
        i = std::min(s.size(), end + 3);
        continue;
      }
      // ESC % / F M L: an extended segment of M * 128 + L bytes in a named
      // encoding; none is understood here.
      if (s.substr(i, 3) == "\x1b%/" && i + 5 < s.size()) {
        size_t len = size_t{at(i + 4) & 0x7Fu} * 128 + (at(i + 5) & 0x7Fu);
        emit_unknown();
        i = std::min(s.size(), i + 6 + len);
        continue;
      }
      // ESC I... F: designation of a character set to GL or GR.
      size_t j = i + 1;
      while (j < s.size() && at(j) >= 0x20 && at(j) <= 0x2F) ++j;
      if (j >= s.size()) break;
      const std::string_view inter = s.substr(i + 1, j - i - 1);
      const unsigned char final = at(j);
      i = j + 1;
      if (inter == "(")
        gl = final == 'B' ? Half::Ascii : Half::Unknown;
      else if (inter == "-")
        gr = final == 'A' ? Half::Latin1High : Half::Unknown;
      else if (inter == "$(" || inter == "$")
        gl = Half::Unknown;
      else if (!inter.empty() && (inter.back() == ')' || inter.back() == '-'))
        gr = Half::Unknown;
      continue;
    }
    if (b == CSI) {  // direction control: CSI params intermediates final
      size_t j = i + 1;
      while (j < s.size() && at(j) >= 0x20 && at(j) <= 0x3F) ++j;
      i = std::min(s.size(), j + 1);
      continue;
    }
    ++i;
    if (b >= 0x21 && b <= 0x7E) {
      if (gl == Half::Ascii)
        emit(b);
      else
        emit_unknown();
    } else if (b >= 0xA0) {
      if (gr == Half::Latin1High)
        emit(b);
      else
        emit_unknown();
    } else {
      emit(b);  // space, tab, new line and other controls stay as they are
    }
  }
  return out;
}

std::string_view cut_utf16_units(std::string_view utf8, size_t max_units) {
  size_t units = 0, pos = 0;
  while (pos < utf8.size()) {
    size_t next = pos;
    std::optional<char32_t> c = text::decode_one(utf8, next);
    const size_t width = c && *c > 0xFFFF ? 2 : 1;
    if (units + width > max_units) break;
    units += width;
    pos = next;
  }
  return utf8.substr(0, pos);
}

std::string title_from_property(std::string_view bytes, TitleEncoding encoding) {
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string decoded;
  switch (encoding) {
    case TitleEncoding::Utf8:
      decoded = text::from_utf8_lossy(bytes);
      break;
    case TitleEncoding::Latin1:
      decoded = decode_latin1(bytes);
      break;
    case TitleEncoding::CompoundText:
      decoded = decode_compound_text(bytes);
      break;
  }
  return std::string(cut_utf16_units(decoded, MAX_TITLE_UTF16_UNITS));
}

}  // namespace fw::platform::x11
