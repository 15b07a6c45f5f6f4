#pragma once
// What a second launch hands to the running instance: its arguments (program
// path first) and its working folder, as bytes (no encoding is assumed: they
// are another process's, and need not be UTF-8). Unlike the texts of the other
// platform facilities they are not repaired: the receiver only compares them
// (the agent looks for "--minimised"), and whatever would show, store or send
// one as text must first make it text (text::from_utf8_lossy).
// Framing: the magic "FWI1", a 32-bit little-endian count of arguments, then
// each argument and finally the folder as a 32-bit little-endian length and
// its bytes. Limits keep a hostile or broken peer from making the running
// instance allocate without bound.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace fw::platform {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

inline constexpr size_t MAX_INSTANCE_ARGS = 4096;
inline constexpr size_t MAX_INSTANCE_MESSAGE = 1u << 20;  ///< whole frame, bytes

/// The frame for a message. Fails when it would exceed the limits.
Result<std::string> encode_instance_message(const InstanceMessage& message);

/// Reads a frame incrementally: feed() the bytes as they arrive until done()
/// or failed().
class InstanceMessageReader {
 public:
  /// Takes more bytes; returns false once the frame is invalid (see error()).
  bool feed(std::string_view bytes);
  bool done() const { return done_; }
  const std::string& error() const { return error_; }
  /// The message, once done().
  InstanceMessage take() { return std::move(message_); }

 private:
  bool parse();
  std::string buffer_;
  size_t pos_ = 0;
  uint32_t count_ = 0;
  InstanceMessage message_;
  bool done_ = false;
  std::string error_;
};

}  // namespace fw::platform
