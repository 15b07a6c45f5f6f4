#pragma once
// The answer of an update check: whether a newer release of the agent is
// offered, and what the later steps (the update window, the download and the
// installer) need to know about it. It travels from the check to the pages
// and back, and the agent keeps the offer it last showed (AppState).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace fw::server {

struct UpdateCheck {
  std::string status;  ///< "available", "current" or "error"
  std::string current_version;
  std::optional<std::string> new_version;
  std::optional<std::string> download_url;
  std::optional<std::string> sha256;  ///< lower case, 64 hexadecimal digits
  std::optional<uint64_t> size;       ///< bytes; absent when unknown
  std::optional<std::string> release_notes;
  std::map<std::string, std::string> release_notes_by_language;
  std::optional<std::string> reason;  ///< the dotted key of an "error"

  bool operator==(const UpdateCheck&) const = default;
};

}  // namespace fw::server
