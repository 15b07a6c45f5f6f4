#include "core/settings.hpp"

#include "core/app_dirs.hpp"
#include "util/durable_file.hpp"
#include "util/json_or_null.hpp"
#include "util/json_strict.hpp"
#include "util/private_files.hpp"
#include "util/read_file.hpp"
#include "util/text.hpp"
#include "util/thread_annotations.hpp"

namespace fw {
namespace {

// Held from load to save by every change of the file, so that changes made at
// once by several commands are applied one after the other.
Mutex g_settings_mutex;

constexpr size_t FIELD_COUNT = 17;

// One field of the record: how it is read from a JSON value and written back.
template <typename T>
Status read_value(const json::Value& v, T& out) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    FW_TRY(out, json::read<std::string>(v));
  } else {
    FW_TRY(out, json::read<T>(v));
  }
  return {};
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0x0F];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

template <typename T>
nlohmann::ordered_json to_json_value(const T& value) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return json::or_null<nlohmann::ordered_json>(value);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return uint64_t{value};
  } else {
    return value;
  }
}

template <typename T>
Status write_value(const T& value, std::string& out) {
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (!value) {
      out += "null";
      return {};
    }
    return write_value(*value, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!text::is_valid_utf8(value)) return Error::msg("not valid UTF-8");
    append_json_string(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else {
    out += std::to_string(uint64_t{value});
  }
  return {};
}

struct Field {
  const char* name;
  bool required_in_object;
  bool required_in_array;
  Status (*read)(const json::Value& v, AgentSettings& s);
  Status (*write)(const AgentSettings& s, std::string& out);
  nlohmann::ordered_json (*to_json)(const AgentSettings& s);
};

template <auto Member>
constexpr Field field(const char* name, bool required_in_object, bool required_in_array) {
  return Field{
      name,
      required_in_object,
      required_in_array,
      [](const json::Value& v, AgentSettings& s) { return read_value(v, s.*Member); },
      [](const AgentSettings& s, std::string& out) { return write_value(s.*Member, out); },
      [](const AgentSettings& s) { return to_json_value(s.*Member); },
  };
}

// The fields in the order of the file. An optional text may be null; in the
// array form the first two of them must still be present.
constexpr Field FIELDS[FIELD_COUNT] = {
    field<&AgentSettings::api_base_url>("api_base_url", true, true),
    field<&AgentSettings::workspace_id>("workspace_id", false, true),
    field<&AgentSettings::default_project_id>("default_project_id", false, true),
    field<&AgentSettings::default_task_id>("default_task_id", false, false),
    field<&AgentSettings::default_description>("default_description", false, false),
    field<&AgentSettings::default_billable>("default_billable", false, false),
    field<&AgentSettings::idle_threshold_seconds>("idle_threshold_seconds", true, true),
    field<&AgentSettings::capture_interval_seconds>("capture_interval_seconds", true, true),
    field<&AgentSettings::sync_interval_seconds>("sync_interval_seconds", false, false),
    field<&AgentSettings::autostart>("autostart", false, false),
    field<&AgentSettings::skipped_update_version>("skipped_update_version", false, false),
    field<&AgentSettings::screenshot_enabled>("screenshot_enabled", false, false),
    field<&AgentSettings::screenshot_interval_seconds>("screenshot_interval_seconds", false, false),
    field<&AgentSettings::screenshot_jpeg_quality>("screenshot_jpeg_quality", false, false),
    field<&AgentSettings::screenshot_all_monitors>("screenshot_all_monitors", false, false),
    field<&AgentSettings::screenshot_only_when_timer_running>("screenshot_only_when_timer_running",
                                                              false, false),
    field<&AgentSettings::language>("language", false, false),
};

Result<AgentSettings> from_object(const json::Object& obj) {
  AgentSettings s;
  for (const Field& f : FIELDS) {
    const json::Value* v = obj.find(f.name);
    if (!v) {
      if (f.required_in_object) return Error::fmt("missing key \"{}\"", f.name);
      continue;
    }
    FW_TRY_STATUS(f.read(*v, s).context("key \"{}\"", f.name));
  }
  return s;
}

Result<AgentSettings> from_array(const json::Array& arr) {
  if (arr.size() > FIELD_COUNT) {
    return Error::fmt("expected at most {} elements, found {}", FIELD_COUNT, arr.size());
  }
  AgentSettings s;
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    const Field& f = FIELDS[i];
    if (i >= arr.size()) {
      if (f.required_in_array) return Error::fmt("missing element {} ({})", i + 1, f.name);
      continue;
    }
    FW_TRY_STATUS(f.read(arr[i], s).context("element {} ({})", i + 1, f.name));
  }
  return s;
}

Result<AgentSettings> from_document(const json::Value& doc) {
  if (doc.is_object()) return from_object(*json::Object::of(doc));
  if (doc.is_array()) return from_array(*json::Array::of(doc));
  return Error::fmt("expected an object or an array, found {}", json::kind_name(doc));
}

}  // namespace

Result<std::filesystem::path> settings_path() {
  FW_TRY(AppDirs dirs, require_app_dirs());
  if (const std::error_code ec = create_private_folders(dirs.config_folder))
    return Error::from_error_code(ec).context("creating {}", dirs.config_folder.string());
  return dirs.config_folder / "settings.json";
}

Result<AgentSettings> parse_settings(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  FW_TRY(json::Value doc, json::parse_strict(text));
  FW_TRY(AgentSettings s, from_document(doc));
  s.language = normalise_language(s.language);
  if (s.sync_interval_seconds == 60) s.sync_interval_seconds = 15;
  return s;
}

Result<AgentSettings> settings_from_json(const json::Value& value) { return from_document(value); }

nlohmann::ordered_json settings_to_json(const AgentSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Field& f : FIELDS) out[f.name] = f.to_json(settings);
  return out;
}

Result<AgentSettings> load_settings_from(const std::filesystem::path& file) {
  // Only a file that is not there gives the defaults: one that exists but
  // cannot be read (a folder or a FIFO at the path, say) is an error, so that
  // no change ever saves the defaults over it.
  auto text = read_regular_file(file);
  if (!text.ok()) {
    if (text.error().missing) return AgentSettings{};
    return std::move(text).error().error.context("reading {}", file.string());
  }
  if (!text::is_valid_utf8(*text)) {
    return Error::msg("stream did not contain valid UTF-8").context("reading {}", file.string());
  }
  return parse_settings(*text).context("parsing {}", file.string());
}

Result<AgentSettings> load_settings() {
  FW_TRY(std::filesystem::path file, settings_path());
  return load_settings_from(file);
}

Result<std::string> settings_to_text(const AgentSettings& settings) {
  std::string out = "{\n";
  for (size_t i = 0; i < FIELD_COUNT; ++i) {
    const Field& f = FIELDS[i];
    out += "  \"";
    out += f.name;
    out += "\": ";
    FW_TRY_STATUS(f.write(settings, out).context("{}", f.name));
    out += i + 1 < FIELD_COUNT ? ",\n" : "\n";
  }
  out += "}";
  return out;
}

Status save_settings_to(const std::filesystem::path& file, const AgentSettings& settings) {
  FW_TRY(std::string text, settings_to_text(settings));
  std::filesystem::path tmp = file;
  tmp += ".tmp";
  auto replaced = replace_file_durably(file, tmp, text, 0600);
  if (replaced.ok()) return {};
  ReplaceError failure = std::move(replaced).error();
  switch (failure.stage) {
    case ReplaceStage::Write:
      return std::move(failure.error).context("writing {}", tmp.string());
    case ReplaceStage::Rename:
      return std::move(failure.error).context("renaming to {}", file.string());
    case ReplaceStage::SyncFolder:
      // The new file is in place; only the durability of the rename is in
      // doubt, which changes nothing the caller could act on.
      break;
  }
  return {};
}

Status save_settings(const AgentSettings& settings) {
  MutexLock lock(g_settings_mutex);
  FW_TRY(std::filesystem::path file, settings_path());
  return save_settings_to(file, settings);
}

Result<AgentSettings> modify_settings(const std::function<Status(AgentSettings&)>& change) {
  MutexLock lock(g_settings_mutex);
  FW_TRY(std::filesystem::path file, settings_path());
  FW_TRY(AgentSettings settings, load_settings_from(file));
  FW_TRY_STATUS(change(settings));
  FW_TRY_STATUS(save_settings_to(file, settings));
  return settings;
}

std::string normalise_language(std::string_view language) {
  std::string s = text::ascii_lower(text::trim(language));
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  s = s.substr(0, s.find('-'));
  if (s == "fr" || s == "en" || s == "ko" || s == "ja") return s;
  return default_language();
}

std::string default_language() { return "fr"; }

std::string current_language() {
  auto s = load_settings();
  return s.ok() ? s->language : default_language();
}

}  // namespace fw
