#pragma once
// Where the agent keeps its start-with-the-session switch. The agent was
// first written for Windows, and its autostart rules (the states "on", "off",
// "disabled_in_windows", the matching of the command line, the read-back)
// are stated against the two values Windows keeps in the user's registry:
//   Run: the command line that starts the agent (text),
//   StartupApproved: the desktop's own approval flag (bytes; an odd first
//     byte means the user disabled the entry in the desktop's settings).
// This interface keeps that model, so the rules in core/autostart hold on
// every desktop unchanged.
// Each operation opens, reads, writes or deletes one thing and reports "not
// found" apart from other failures; every decision (states, matching, read
// back, mirroring) is made above this interface, in core/autostart.
//
// Linux realises both values with one XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop: the Run value is its Exec line,
// and the approval flag is the entry being disabled (Hidden=true, or
// X-GNOME-Autostart-enabled=false as GNOME's settings write it).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace fw::platform {

/// Value types, numbered as the registry numbers them.
namespace value_type {
inline constexpr uint32_t TEXT = 1;         // REG_SZ
inline constexpr uint32_t EXPAND_TEXT = 2;  // REG_EXPAND_SZ
inline constexpr uint32_t BINARY = 3;       // REG_BINARY
inline constexpr uint32_t DWORD = 4;        // REG_DWORD
inline constexpr uint32_t MULTI_TEXT = 7;   // REG_MULTI_SZ
}  // namespace value_type

struct StoreError {
  bool not_found = false;  ///< the key or value does not exist
  std::string detail;      ///< the system's text, for logs
};
template <typename T>
using StoreResult = Result<T, StoreError>;

struct RawValue {
  uint32_t type = 0;
  std::vector<uint8_t> data;  ///< texts are UTF-16LE with a terminating zero
};

enum class AutostartKey { Run, StartupApproved };
enum class KeyAccess { Query, Set, QueryAndSet };

/// An open key; closed when destroyed.
class AutostartKeyHandle {
 public:
  virtual ~AutostartKeyHandle() = default;
  virtual StoreResult<RawValue> query_value() = 0;
  virtual StoreResult<void> set_value(uint32_t type, const std::vector<uint8_t>& data) = 0;
  virtual StoreResult<void> delete_value() = 0;
};

class AutostartStore {
 public:
  virtual ~AutostartStore() = default;
  /// Opens an existing key.
  virtual StoreResult<std::unique_ptr<AutostartKeyHandle>> open_key(AutostartKey key,
                                                                    KeyAccess access) = 0;
  /// Opens a key, creating it when it is missing.
  virtual StoreResult<std::unique_ptr<AutostartKeyHandle>> create_key(AutostartKey key,
                                                                      KeyAccess access) = 0;
};

/// Decodes a stored text value: UTF-16 little-endian code units (an odd last
/// byte is ignored, ill-formed sequences become U+FFFD), trailing zero
/// characters dropped, and for a multi-text value every remaining zero
/// character turned into a line feed. Expandable text is not expanded. The
/// result is always valid UTF-8.
std::string decode_stored_text(std::span<const uint8_t> data, uint32_t type);
/// Encodes text as the store keeps it: UTF-16LE with a terminating zero.
std::vector<uint8_t> encode_stored_text(std::string_view utf8);

/// The desktop's store for the entry of the given name ("Fennowick").
std::unique_ptr<AutostartStore> open_autostart_store(const std::string& name);

}  // namespace fw::platform
