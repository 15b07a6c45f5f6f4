#include "platform/instance_message.hpp"

#include <algorithm>

namespace fw::platform {
namespace {

constexpr std::string_view MAGIC = "FWI1";

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(std::string_view s, size_t pos) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(s[pos + i])) << (8 * i);
  return v;
}

}  // namespace

Result<std::string> encode_instance_message(const InstanceMessage& message) {
  if (message.args.size() > MAX_INSTANCE_ARGS)
    return Error::fmt("more than {} arguments", MAX_INSTANCE_ARGS);
  size_t total = MAGIC.size() + 4 + 4 + message.cwd.size();
  for (const auto& a : message.args) total += 4 + a.size();
  if (total > MAX_INSTANCE_MESSAGE)
    return Error::fmt("arguments longer than {} bytes", MAX_INSTANCE_MESSAGE);
  std::string out(MAGIC);
  out.reserve(total);
  put_u32(out, static_cast<uint32_t>(message.args.size()));
  for (const auto& a : message.args) {
    put_u32(out, static_cast<uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<uint32_t>(message.cwd.size()));
  out += message.cwd;
  return out;
}

bool InstanceMessageReader::feed(std::string_view bytes) {
  if (!error_.empty()) return false;
  if (done_) {
    if (!bytes.empty()) error_ = "bytes after the end of the message";
    return error_.empty();
  }
  if (buffer_.size() + bytes.size() > MAX_INSTANCE_MESSAGE) {
    error_ = "message too long";
    return false;
  }
  buffer_.append(bytes);
  return parse();
}

bool InstanceMessageReader::parse() {
  auto available = [&] { return buffer_.size() - pos_; };
  if (pos_ == 0) {
    size_t have = std::min(buffer_.size(), MAGIC.size());
    if (std::string_view(buffer_).substr(0, have) != MAGIC.substr(0, have)) {
      error_ = "not an instance message";
      return false;
    }
    if (buffer_.size() < MAGIC.size() + 4) return true;
    count_ = get_u32(buffer_, MAGIC.size());
    if (count_ > MAX_INSTANCE_ARGS) {
      error_ = "too many arguments";
      return false;
    }
    pos_ = MAGIC.size() + 4;
  }
  // Arguments, then the folder: count_ + 1 length-prefixed fields in all.
  while (message_.args.size() <= count_) {
    if (available() < 4) return true;
    uint32_t len = get_u32(buffer_, pos_);
    if (len > MAX_INSTANCE_MESSAGE) {
      error_ = "field too long";
      return false;
    }
    if (available() < 4 + static_cast<size_t>(len)) return true;
    std::string field = buffer_.substr(pos_ + 4, len);
    pos_ += 4 + len;
    if (message_.args.size() < count_) {
      message_.args.push_back(std::move(field));
    } else {
      message_.cwd = std::move(field);
      done_ = true;
      if (available() != 0) {
        error_ = "bytes after the end of the message";
        return false;
      }
      return true;
    }
  }
  return true;
}

}  // namespace fw::platform
