#pragma once
// Downloading the installer of an offered release into the agent's updates
// folder, and checking a downloaded installer again before it is started.
//
// The body is streamed: it is hashed while it is written to a temporary file
// of its own in the updates folder, and never held in memory whole. Only a
// body of the expected size and digest is flushed to the disk and renamed to
// its final name, so an installer under that name is always whole and
// verified; two downloads at once each write their own temporary file, and
// the last one to finish puts its file in place. Every failure removes the
// temporary file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/result.hpp"

namespace fw::server {

/// Total time-out of an installer download.
inline constexpr std::chrono::milliseconds DOWNLOAD_TIMEOUT{600'000};
/// The largest installer read, whatever size the offer announces.
inline constexpr uint64_t MAX_INSTALLER_BYTES = uint64_t{1} << 30;

/// The error texts of a download that the pages know.
namespace download_error {
inline constexpr const char* UNREACHABLE = "download.unreachable";
inline constexpr const char* HTTP = "download.http";
inline constexpr const char* TRUNCATED = "download.truncated";
inline constexpr const char* SIZE = "download.size";
inline constexpr const char* DIGEST = "download.digest";
}  // namespace download_error

/// The digest an installer must have: the offer's text trimmed, ASCII
/// letters in lower case.
std::string expected_installer_digest(std::string_view sha256);

/// How many bytes of an installer body are read at the most: the size when
/// one other than 0 is given, never more than MAX_INSTALLER_BYTES.
uint64_t installer_read_limit(std::optional<uint64_t> size);

/// "fennowick-setup-{}.exe" with the first 16 characters of the digest.
std::string installer_file_name(std::string_view digest);

struct DownloadedInstaller {
  std::filesystem::path path;  ///< the updates folder joined with the file name
  std::string digest;          ///< 64 lower-case hexadecimal digits, as verified
  uint64_t bytes = 0;
};

/// GET of `url` exactly as given, without any header of the agent's own. The
/// body may be at most `size` bytes when a size other than 0 is given, and
/// at most MAX_INSTALLER_BYTES in any case; reading stops as soon as it is
/// longer. Then its length must equal a given size other than 0, and its
/// digest the expected one. The installer is created owner-only with the
/// execute bit (0700).
///
/// Errors (one phrase, the page's whole text): "download.unreachable" (not
/// sent, or no answer in time), "download.http" (a status outside 200 to
/// 299; its body is not read), "download.truncated" (the body failed
/// part-way, also by the time-out), "download.size", "download.digest", or
/// the file system's text with the file it concerns. Logs (root target,
/// info) "update.download begin", "update.download size mismatch",
/// "update.download digest MISMATCH", "update.download digest ok, {} bytes"
/// and "update.download saved".
Result<DownloadedInstaller> download_installer(const http::Client& client, const std::string& url,
                                               std::string_view sha256,
                                               std::optional<uint64_t> size,
                                               const std::filesystem::path& updates_folder);

/// The digest of the regular file at `path`, opened without following a
/// symbolic link at its last component. Errors: the system's text (a link
/// gives "Too many levels of symbolic links"), or "not a regular file".
Result<std::string> installer_file_digest(const std::filesystem::path& path);

}  // namespace fw::server
