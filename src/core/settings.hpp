#pragma once
// settings.json: the user-editable configuration, in the config folder.
//
// There is no shared in-memory copy: whoever needs a value calls
// load_settings, which reads the file afresh, and whoever changes one goes
// through modify_settings, which holds one process-wide lock from the load to
// the save so that two changes made at once cannot undo each other or write
// the shared temporary file at the same time. A save writes
// settings.json.tmp, flushes it to disk and renames it over settings.json,
// so a reader sees either the old file or the new one, whole.
//
// Only a missing file reads as the built-in defaults. A file that exists but
// cannot be read is an error ("reading {}"), never the defaults: a later save
// would otherwise replace the user's pairing with them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace fw {

/// The API base URL of a fresh installation: a local development server.
/// Pairing with a connection code replaces it.
inline constexpr std::string_view DEFAULT_API_BASE_URL = "http://127.0.0.1:8080/api";

/// The settings record, in the order of the keys in the file. A default-made
/// record holds the built-in defaults.
struct AgentSettings {
  std::string api_base_url{DEFAULT_API_BASE_URL};
  std::optional<std::string> workspace_id;
  std::optional<std::string> default_project_id;
  std::optional<std::string> default_task_id;
  std::optional<std::string> default_description;
  bool default_billable = false;
  uint64_t idle_threshold_seconds = 300;
  uint64_t capture_interval_seconds = 10;
  uint64_t sync_interval_seconds = 15;
  bool autostart = false;
  std::optional<std::string> skipped_update_version;
  bool screenshot_enabled = false;
  uint64_t screenshot_interval_seconds = 300;
  uint8_t screenshot_jpeg_quality = 70;
  bool screenshot_all_monitors = true;
  bool screenshot_only_when_timer_running = true;
  std::string language = "fr";

  bool operator==(const AgentSettings&) const = default;
};

/// The config folder's "settings.json". Creates the config folder and its
/// parents ("creating {}" with the folder on failure); fails with
/// require_app_dirs' error when the folders do not resolve.
Result<std::filesystem::path> settings_path();

/// Reads settings.json (see load_settings_from). May create the config
/// folder; never writes the file.
Result<AgentSettings> load_settings();

/// Reads a settings file: the built-in defaults when it does not exist (no
/// such file, or a path component is not a folder); "reading {}" when it
/// cannot be opened or read, is not a regular file (a folder, FIFO, socket or
/// device; refused without blocking) or is not UTF-8; "parsing {}" for any format
/// error (see parse_settings). The path in the phrases is the file's.
Result<AgentSettings> load_settings_from(const std::filesystem::path& file);

/// Reads the text of a settings file, already known to be UTF-8: an optional
/// leading byte-order mark, then one JSON object (keys matched exactly,
/// unknown keys skipped, a repeated key refused; api_base_url,
/// idle_threshold_seconds and capture_interval_seconds required, the others
/// defaulted) or one JSON array of at most 17 values in key order (the first
/// three and the 7th and 8th required). Applies the corrections of every
/// read: language normalised, a sync interval of exactly 60 read as 15.
Result<AgentSettings> parse_settings(std::string_view text);

/// Reads a record handed over as a JSON value (a page's settings) by the
/// rules of the file: an object or a positional array, the same keys,
/// required keys and defaults. Unlike a read of the file, nothing is
/// corrected: the record is taken exactly as sent.
Result<AgentSettings> settings_from_json(const json::Value& value);

/// The record as a JSON object: the 17 keys in order, none as null.
nlohmann::ordered_json settings_to_json(const AgentSettings& settings);

/// The file's text: the 17 keys in order, two-space indentation, no final
/// line break. Fails when a text field is not UTF-8.
Result<std::string> settings_to_text(const AgentSettings& settings);

/// Replaces settings.json with the whole record, under the settings lock.
/// Errors: settings_path's, "writing {}" (the temporary file; the old file is
/// untouched) or "renaming to {}" (settings.json; the old file is untouched
/// and the temporary file stays).
Status save_settings(const AgentSettings& settings);

/// Writes a record to a settings file through "<file>.tmp" (as save_settings,
/// without the lock).
Status save_settings_to(const std::filesystem::path& file, const AgentSettings& settings);

/// Loads the settings, lets `change` edit them and saves the result, holding
/// the settings lock throughout. Returns the saved record. A failure of the
/// load, of `change` or of the save is returned as it is, and nothing is
/// saved unless `change` succeeded. `change` must not call save_settings or
/// modify_settings itself.
Result<AgentSettings> modify_settings(const std::function<Status(AgentSettings&)>& change);

/// One of "fr", "en", "ko", "ja": the text trimmed, ASCII letters lower-cased,
/// "_" read as "-", and only the part before the first "-" kept; anything
/// else gives "fr".
std::string normalise_language(std::string_view language);

/// "fr": the language when the file names none.
std::string default_language();

/// The language of load_settings(), or "fr" when the settings cannot be read.
std::string current_language();

}  // namespace fw
