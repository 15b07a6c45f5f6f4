#include "platform/autostart_store.hpp"

#include "util/text.hpp"

namespace fw::platform {

std::string decode_stored_text(std::span<const uint8_t> data, uint32_t type) {
  std::u32string chars;
  size_t units = data.size() / 2;  // an odd last byte is ignored
  auto unit = [&](size_t i) { return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8)); };
  for (size_t i = 0; i < units; ++i) {
    char16_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      chars.push_back(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                      (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      chars.push_back(0xFFFD);
    } else {
      chars.push_back(u);
    }
  }
  while (!chars.empty() && chars.back() == 0) chars.pop_back();
  std::string out;
  for (char32_t c : chars) {
    if (c == 0 && type == value_type::MULTI_TEXT) c = '\n';
    text::append_utf8(out, c);
  }
  return out;
}

std::vector<uint8_t> encode_stored_text(std::string_view utf8) {
  std::vector<uint8_t> out;
  auto put = [&](char16_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xff));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = text::decode_one(utf8, pos).value_or(U'\uFFFD');
    if (c >= 0x10000) {
      c -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (c >> 10)));
      put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      put(static_cast<char16_t>(c));
    }
  }
  put(0);
  return out;
}

}  // namespace fw::platform
