#include "util/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/panic.hpp"

namespace fw::uuid {
namespace {

void fill_random(uint8_t* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      FW_PANIC("getrandom failed: {}", Error::from_errno(errno).display());
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string v7_from(time::TimePoint t, const std::array<uint8_t, 10>& random) {
  const auto ms_signed =
      std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
  constexpr uint64_t MAX_MS = (uint64_t{1} << 48) - 1;
  const uint64_t ms =
      ms_signed < 0 ? 0 : (static_cast<uint64_t>(ms_signed) > MAX_MS ? MAX_MS : ms_signed);
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
  for (int i = 0; i < 10; ++i) b[6 + i] = random[i];
  b[6] = static_cast<uint8_t>(0x70 | (b[6] & 0x0F));  // version 7
  b[8] = static_cast<uint8_t>(0x80 | (b[8] & 0x3F));  // variant 0b10
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 0x0F];
  }
  return out;
}

std::string new_v7() {
  std::array<uint8_t, 10> random{};
  fill_random(random.data(), random.size());
  return v7_from(time::now(), random);
}

}  // namespace fw::uuid
