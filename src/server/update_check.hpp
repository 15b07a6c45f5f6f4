#pragma once
// Finding a newer release of the agent: the release manifest the download
// area of the service publishes, how it is fetched and checked, and the
// answer of a check (UpdateCheck), which travels from the check to the pages
// and back; the agent keeps the offer it last showed (AppState).
//
// The check never fails for a network or content problem: each becomes an
// answer with status "error" and a dotted reason key that the pages know.

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/json_strict.hpp"
#include "util/result.hpp"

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

/// The release manifest, as its JSON object names it (camelCase keys).
struct UpdateManifest {
  std::string version;
  std::string download_url;
  std::string sha256;
  uint64_t size = 0;  ///< 0: unknown
  std::optional<std::string> release_notes;
  /// By language code as written; of two equal keys the later one counts.
  std::map<std::string, std::string> release_notes_by_language;
  std::optional<std::string> published_at;  ///< read, not used
};

/// Overrides the manifest URL when it holds a text that is not blank; while
/// it is set at all, installers may also come from a plain-HTTP loopback
/// address (a release server on the developer's machine).
inline constexpr const char* MANIFEST_URL_VARIABLE = "FENNOWICK_DESKTOP_UPDATE_MANIFEST_URL";
/// The manifest's file name under "/downloads/".
inline constexpr std::string_view MANIFEST_FILE_NAME = "desktop-windows-latest.json";
/// Total time-out of the manifest request.
inline constexpr std::chrono::milliseconds UPDATE_CHECK_TIMEOUT{15'000};

/// The reason keys of an "error" answer.
namespace reason {
inline constexpr const char* UNREACHABLE = "network.unreachable";
inline constexpr const char* HTTP = "network.http";
inline constexpr const char* UNREADABLE = "network.unreadable";
inline constexpr const char* NOT_JSON = "manifest.not_json";
inline constexpr const char* BAD_VERSION = "manifest.bad_version";
inline constexpr const char* MISSING_URL = "manifest.missing_url";
inline constexpr const char* INSECURE_URL = "manifest.insecure_url";
inline constexpr const char* MISSING_SHA256 = "manifest.missing_sha256";
inline constexpr const char* BAD_SHA256 = "manifest.bad_sha256";
}  // namespace reason

/// Status "current" for the running version: no release is offered.
UpdateCheck update_check_current(std::string running_version);
/// Status "error" with the reason key.
UpdateCheck update_check_error(std::string running_version, std::string reason_key);

/// The manifest URL of an API base URL: the base trimmed, stripped of every
/// trailing "/", then of one final "/api" (case-sensitive), followed by
/// "/downloads/" and the manifest's name. Nothing when the base is empty
/// before or after "/api" is removed.
std::optional<std::string> manifest_url_from_base(std::string_view api_base_url);

/// Reads a manifest strictly: exactly one JSON object (UTF-8, no byte-order
/// mark, nothing but white space around it), no key twice (except within
/// releaseNotesByLanguage, where the later one counts), every known key of
/// its type (size a non-negative 64-bit integer, never null; the notes by
/// language an object of texts, never null). Unknown keys are ignored.
/// Errors name "struct UpdateManifest" and what failed.
Result<UpdateManifest> parse_update_manifest(std::string_view text);

/// Whether an installer may be fetched from this URL: one that begins with
/// "https://"; or, only when `loopback_allowed`, one that begins with
/// "http://" and whose host, as the HTTP client reads the URL, is exactly
/// "127.0.0.1" or "localhost" (any port, any path).
bool is_accepted_download_url(std::string_view url, bool loopback_allowed);

/// True for exactly 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

/// The notes by language as the pages get them: keys trimmed and in ASCII
/// lower case, values trimmed, pairs with an empty key or value dropped; when
/// two keys become equal, the one that sorts later as written wins.
std::map<std::string, std::string> next_release_note(
    const std::map<std::string, std::string>& by_language);

/// Checks a manifest body against the running version and gives the answer:
/// the first failing check's "error" (not_json, bad_version, missing_url,
/// insecure_url, missing_sha256, bad_sha256, then a running version that is
/// no version: bad_version); otherwise "available" when the release is newer
/// than the running version by Semantic Versioning precedence and then build
/// metadata, unless it equals `skipped_version` trimmed (never when that is
/// empty); otherwise "current".
UpdateCheck evaluate_manifest(std::string_view body, const std::string& running_version,
                              const std::optional<std::string>& skipped_version,
                              bool loopback_allowed);

/// Why a manifest could not be fetched: one of the three network reasons.
struct ManifestFetchFailure {
  std::string reason;
};

/// GET of the manifest without any header of the agent's own; the body's
/// bytes as they came (the strict reader refuses one that is not UTF-8, as
/// for every answer of the service). Logs (root target, info)
/// "update.check unreachable" (not sent, or no answer in time), "update.check
/// http status {}" (a status outside 200 to 299, whose body is not read) or
/// "update.check unreadable body" (the body failed part-way, or is larger
/// than the client's answer limit).
Result<std::string, ManifestFetchFailure> fetch_manifest(const http::Client& client,
                                                         const std::string& url);

/// The JSON form: one object with the nine keys in the order of the record
/// (status, currentVersion, newVersion, downloadUrl, sha256, size,
/// releaseNotes, releaseNotesByLanguage, reason), absent values as null, the
/// notes by language as an object in ascending byte order of its keys.
nlohmann::ordered_json serialize_update_check(const UpdateCheck& check);

/// Reads an UpdateCheck back from its JSON object: status and currentVersion
/// required texts; the six optional keys missing or null for absent;
/// releaseNotesByLanguage missing (empty) or an object of texts; other keys
/// ignored. Errors name the record, then the key that failed ("struct
/// UpdateCheck: missing key \"status\"").
Result<UpdateCheck> read_update_check(const json::Object& object);

}  // namespace fw::server
