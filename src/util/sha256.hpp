#pragma once
// SHA-256 digests (OpenSSL), fed piece by piece so that a large file or a
// download is hashed as it streams and never held whole.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace fw {

class Sha256 {
 public:
  /// Aborts through FW_PANIC when OpenSSL cannot make a digest context (it
  /// can fail only when memory runs out).
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  /// The digest of everything given so far, as 64 lower-case hexadecimal
  /// digits. The hasher is spent afterwards: call reset() to reuse it.
  std::string finish_hex();
  void reset();

 private:
  struct Ctx;
  std::unique_ptr<Ctx> ctx_;
};

/// The digest of `bytes` in 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

/// The digest of everything that can still be read from an open descriptor
/// (read to its end from where it stands), in 64 lower-case hexadecimal
/// digits. Errors carry the system's text.
Result<std::string> sha256_hex_of_fd(int fd);

}  // namespace fw
