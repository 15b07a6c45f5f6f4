#include "core/pairing.hpp"

#include <optional>

#include "core/settings.hpp"
#include "core/startup_log.hpp"
#include "core/token_store.hpp"
#include "tracking/session.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace fw {
namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Line and column (both from 1) of the character at a byte offset, the column
// counted in characters.
std::pair<size_t, size_t> line_and_column(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') ++line, line_start = i + 1;
  return {line, text::char_count(text.substr(line_start, offset - line_start)) + 1};
}

Error not_json(std::string_view text, size_t offset) {
  auto [line, column] = line_and_column(text, offset);
  return Error::fmt(
      "That is not valid JSON (line {}, column {}). Copy the whole code, braces included.", line,
      column);
}

// Builds the code's value like the library's own parser and keeps the offset
// where reading failed. The library's exceptions do not carry it for a number
// beyond a double's range (a range error, not a parse error), so the handler
// takes it from the parser's report instead.
class PositionedParser : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit PositionedParser(nlohmann::json& out)
      : json_sax_dom_parser(out, /*allow_exceptions=*/false) {}

  bool parse_error(size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) {
    // A syntax error comes with the count of bytes read up to and including
    // the offending one; a number out of range with the count read up to its
    // end, the number itself being the last token.
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&ex) != nullptr) {
      error_offset = position >= last_token.size() ? position - last_token.size() : 0;
    } else {
      error_offset = position > 0 ? position - 1 : 0;
    }
    return json_sax_dom_parser::parse_error(position, last_token, ex);
  }

  size_t error_offset = 0;
};

// Puts the token store back as it was before pairing stored its token: the
// previous token, or no token when there was none or it could not be read.
void restore_previous_token(const platform::CredentialStore& store,
                            const Result<std::optional<std::string>>& previous) {
  Status restored;
  if (previous.ok() && previous->has_value()) {
    restored = store_token(store, **previous, platform::Unlock::MayAsk);
  } else if (auto removed = delete_token(store, platform::Unlock::MayAsk); !removed.ok()) {
    restored = std::move(removed).error();
  }
  if (!restored.ok())
    log::root().warn("connection_code.rollback failed: {}", restored.error().display());
}

}  // namespace

bool is_uuid(std::string_view text) {
  static constexpr size_t GROUPS[] = {8, 4, 4, 4, 12};
  size_t group = 0, length = 0;
  for (char c : text) {
    if (c == '-') {
      if (group >= 4 || length != GROUPS[group]) return false;
      ++group;
      length = 0;
    } else if (is_hex_digit(c)) {
      ++length;
    } else {
      return false;
    }
  }
  return group == 4 && length == GROUPS[4];
}

Result<std::string> required_code_text(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null())
    return Error::fmt("The code is missing `{}`. Copy the whole code from Fennowick Web.", key);
  if (!it->is_string()) return Error::fmt("`{}` must be text in the code.", key);
  std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return Error::fmt("`{}` is empty in the code.", key);
  return std::string(trimmed);
}

Result<ConnectionCode> parse_connection_code(std::string_view code) {
  std::string_view trimmed = text::trim(code);
  if (trimmed.empty()) return Error::msg("Paste the connection code first.");

  // The JSON reader would pass over a byte-order mark; a code never has one.
  if (trimmed.starts_with("\xEF\xBB\xBF")) return not_json(trimmed, 0);
  // The library takes a NUL byte for the end of the input and never looks at
  // what follows, so it is given only the text before the first NUL; that NUL
  // is then the error, unless the text before it failed first.
  const size_t nul = trimmed.find('\0');
  const std::string_view before_nul = trimmed.substr(0, nul);
  nlohmann::json value;
  PositionedParser parser(value);
  try {
    if (!nlohmann::json::sax_parse(before_nul.begin(), before_nul.end(), &parser))
      return not_json(trimmed, parser.error_offset);
  } catch (const std::exception&) {
    return not_json(trimmed, 0);
  }
  if (nul != std::string_view::npos) return not_json(trimmed, nul);
  if (!value.is_object()) return Error::msg("The code must be a JSON object starting with `{`.");

  ConnectionCode out;
  FW_TRY(std::string base, required_code_text(value, "apiBaseUrl"));
  FW_TRY(out.workspace_id, required_code_text(value, "workspaceId"));
  FW_TRY(out.token, required_code_text(value, "token"));

  if (!base.starts_with("http://") && !base.starts_with("https://"))
    return Error::msg("`apiBaseUrl` must start with http:// or https://.");
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.ends_with("/api"))
    return Error::msg(
        "`apiBaseUrl` must end with /api \u2014 every agent route is mounted under it.");
  out.api_base_url = std::move(base);

  if (!is_uuid(out.workspace_id)) return Error::msg("`workspaceId` is not a valid UUID.");
  if (!out.token.starts_with(TOKEN_PREFIX) || out.token.size() == TOKEN_PREFIX.size())
    return Error::fmt("`token` must be the full bearer, starting with {}", TOKEN_PREFIX);
  return out;
}

Status cmd_import_connection_code(const platform::CredentialStore& store, std::string_view code,
                                  tracking::Tracker* running) {
  FW_TRY(ConnectionCode checked, parse_connection_code(code));

  // What to put back if the settings cannot follow the new token.
  const Result<std::optional<std::string>> previous = load_token(store, platform::Unlock::MayAsk);

  if (Status stored = store_token(store, checked.token, platform::Unlock::MayAsk); !stored.ok())
    return Error::fmt("could not store the token: {}", stored.error().outermost());

  auto saved = modify_settings([&](AgentSettings& s) -> Status {
    const bool workspace_changed = !s.workspace_id || *s.workspace_id != checked.workspace_id;
    s.api_base_url = checked.api_base_url;
    s.workspace_id = checked.workspace_id;
    if (workspace_changed) {
      s.default_project_id.reset();
      s.default_task_id.reset();
      s.default_description.reset();
    }
    return ok_status();
  });
  if (!saved.ok()) {
    restore_previous_token(store, previous);
    return Error::msg(saved.error().outermost());
  }

  append_startup_log("connection_code.imported");
  // Pairing again is how the user answers a refused token: a session that
  // sends to this server and workspace resumes with the new one.
  if (running)
    (void)tracking::hand_over_token(*running, checked.api_base_url, checked.workspace_id,
                                    std::move(checked.token));
  return ok_status();
}

}  // namespace fw
