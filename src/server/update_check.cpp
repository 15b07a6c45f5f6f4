#include "server/update_check.hpp"

#include "util/json_or_null.hpp"
#include "util/log.hpp"
#include "util/semver.hpp"
#include "util/text.hpp"

namespace fw::server {
namespace {

UpdateCheck no_release(std::string running_version, std::string status) {
  UpdateCheck c;
  c.status = std::move(status);
  c.current_version = std::move(running_version);
  return c;
}

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A text map (an object whose values are all texts).
Result<std::map<std::string, std::string>> text_map(const json::Value& v) {
  FW_TRY(json::Object object, json::Object::of(v));
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : object.value().items()) {
    FW_TRY(std::string text, json::read<std::string>(value).context("key \"{}\"", key));
    out.emplace(key, std::move(text));
  }
  return out;
}

Result<UpdateManifest> manifest_from(const json::Value& doc) {
  FW_TRY(json::Object o, json::Object::of(doc));
  UpdateManifest m;
  FW_TRY(m.version, o.required<std::string>("version"));
  FW_TRY(m.download_url, o.required<std::string>("downloadUrl"));
  FW_TRY(m.sha256, o.required<std::string>("sha256"));
  FW_TRY(m.size, o.get_or<uint64_t>("size", 0));
  FW_TRY(m.release_notes, o.nullable<std::string>("releaseNotes"));
  if (const json::Value* notes = o.find("releaseNotesByLanguage")) {
    FW_TRY(m.release_notes_by_language, text_map(*notes).context("key \"releaseNotesByLanguage\""));
  }
  FW_TRY(m.published_at, o.nullable<std::string>("publishedAt"));
  return m;
}

class StringSink final : public http::BodySink {
 public:
  Status write(std::string_view piece) override {
    body.append(piece);
    return {};
  }
  std::string body;
};

}  // namespace

UpdateCheck update_check_current(std::string running_version) {
  return no_release(std::move(running_version), "current");
}

UpdateCheck update_check_error(std::string running_version, std::string reason_key) {
  UpdateCheck c = no_release(std::move(running_version), "error");
  c.reason = std::move(reason_key);
  return c;
}

std::optional<std::string> manifest_url_from_base(std::string_view api_base_url) {
  std::string_view base = text::trim(api_base_url);
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.empty()) return std::nullopt;
  if (base.ends_with("/api")) base.remove_suffix(4);
  if (base.empty()) return std::nullopt;
  return fmt::format("{}/downloads/{}", base, MANIFEST_FILE_NAME);
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  json::StrictOptions options;
  options.later_key_wins = {{"releaseNotesByLanguage"}};
  auto doc = json::parse_strict(text, options);
  if (!doc.ok()) return std::move(doc).error().context("struct UpdateManifest");
  return manifest_from(*doc).context("struct UpdateManifest");
}

bool is_accepted_download_url(std::string_view url, bool loopback_allowed) {
  if (url.starts_with("https://")) return true;
  if (!loopback_allowed || !url.starts_with("http://")) return false;
  // The host as the HTTP client will read it, so that neither user
  // information ("http://127.0.0.1@elsewhere/") nor a longer name
  // ("http://localhost.example.com/") passes for the loopback.
  const std::optional<std::string> host = http::url_host(url);
  return host == "127.0.0.1" || host == "localhost";
}

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!is_hex_digit(c)) return false;
  return true;
}

std::map<std::string, std::string> next_release_note(
    const std::map<std::string, std::string>& by_language) {
  std::map<std::string, std::string> out;
  for (const auto& [raw_key, raw_value] : by_language) {
    std::string key = text::ascii_lower(text::trim(raw_key));
    const std::string_view value = text::trim(raw_value);
    if (key.empty() || value.empty()) continue;
    out.insert_or_assign(std::move(key), std::string(value));
  }
  return out;
}

UpdateCheck evaluate_manifest(std::string_view body, const std::string& running_version,
                              const std::optional<std::string>& skipped_version,
                              bool loopback_allowed) {
  const auto error = [&](const char* key) { return update_check_error(running_version, key); };
  auto manifest = parse_update_manifest(body);
  if (!manifest.ok()) return error(reason::NOT_JSON);
  const std::string version(text::trim(manifest->version));
  const auto release = semver::parse(version);
  if (!release) return error(reason::BAD_VERSION);
  const std::string url(text::trim(manifest->download_url));
  if (url.empty()) return error(reason::MISSING_URL);
  if (!is_accepted_download_url(url, loopback_allowed)) return error(reason::INSECURE_URL);
  const std::string_view digest = text::trim(manifest->sha256);
  if (digest.empty()) return error(reason::MISSING_SHA256);
  if (!is_sha256_hex(digest)) return error(reason::BAD_SHA256);

  const auto running = semver::parse(text::trim(running_version));
  if (!running) return error(reason::BAD_VERSION);
  if (semver::compare(*release, *running) != std::strong_ordering::greater)
    return update_check_current(running_version);
  if (skipped_version) {
    const std::string_view skipped = text::trim(*skipped_version);
    if (!skipped.empty() && skipped == version) return update_check_current(running_version);
  }
  UpdateCheck c = no_release(running_version, "available");
  c.new_version = version;
  c.download_url = url;
  c.sha256 = text::ascii_lower(digest);
  if (manifest->size != 0) c.size = manifest->size;
  c.release_notes = manifest->release_notes;
  c.release_notes_by_language = next_release_note(manifest->release_notes_by_language);
  return c;
}

Result<std::string, ManifestFetchFailure> fetch_manifest(const http::Client& client,
                                                         const std::string& url) {
  http::Request request;
  request.url = url;
  StringSink sink;
  auto answer = client.send_streamed(request, sink, http::MAX_RESPONSE_BODY);
  if (!answer.ok()) {
    const http::SendError& e = answer.error();
    if (e.answer_started || e.kind == http::SendFailure::TooLarge) {
      log::root().info("update.check unreadable body");
      return ManifestFetchFailure{reason::UNREADABLE};
    }
    log::root().info("update.check unreachable");
    return ManifestFetchFailure{reason::UNREACHABLE};
  }
  if (!answer->success()) {
    log::root().info("update.check http status {}", answer->status);
    return ManifestFetchFailure{reason::HTTP};
  }
  return std::move(sink.body);
}

nlohmann::ordered_json serialize_update_check(const UpdateCheck& check) {
  nlohmann::ordered_json notes = nlohmann::ordered_json::object();
  for (const auto& [language, text] : check.release_notes_by_language) notes[language] = text;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = check.status;
  out["currentVersion"] = check.current_version;
  out["newVersion"] = json::or_null<nlohmann::ordered_json>(check.new_version);
  out["downloadUrl"] = json::or_null<nlohmann::ordered_json>(check.download_url);
  out["sha256"] = json::or_null<nlohmann::ordered_json>(check.sha256);
  out["size"] = json::or_null<nlohmann::ordered_json>(check.size);
  out["releaseNotes"] = json::or_null<nlohmann::ordered_json>(check.release_notes);
  out["releaseNotesByLanguage"] = std::move(notes);
  out["reason"] = json::or_null<nlohmann::ordered_json>(check.reason);
  return out;
}

namespace {

Result<UpdateCheck> update_check_from(const json::Object& o) {
  UpdateCheck c;
  FW_TRY(c.status, o.required<std::string>("status"));
  FW_TRY(c.current_version, o.required<std::string>("currentVersion"));
  FW_TRY(c.new_version, o.nullable<std::string>("newVersion"));
  FW_TRY(c.download_url, o.nullable<std::string>("downloadUrl"));
  FW_TRY(c.sha256, o.nullable<std::string>("sha256"));
  FW_TRY(c.size, o.nullable<uint64_t>("size"));
  FW_TRY(c.release_notes, o.nullable<std::string>("releaseNotes"));
  if (const json::Value* notes = o.find("releaseNotesByLanguage")) {
    FW_TRY(c.release_notes_by_language, text_map(*notes).context("key \"releaseNotesByLanguage\""));
  }
  FW_TRY(c.reason, o.nullable<std::string>("reason"));
  return c;
}

}  // namespace

Result<UpdateCheck> read_update_check(const json::Object& o) {
  return update_check_from(o).context("struct UpdateCheck");
}

}  // namespace fw::server
