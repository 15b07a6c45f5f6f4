#include "shell/js_literal.hpp"

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/text.hpp"

namespace fw::shell {

std::string js_string_literal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  size_t pos = 0;
  while (pos < utf8.size()) {
    std::optional<char32_t> c = text::decode_one(utf8, pos);
    char32_t cp = c.value_or(U'\uFFFD');
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (cp < 0x20 || cp == 0x7f) {
          out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
        } else {
          text::append_utf8(out, cp);
        }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

template <typename JsonValue>
Result<std::string> dump_as_is(const JsonValue& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    // Only type_error 316 (a text that is not UTF-8) can come from a dump.
    return Error::msg(e.what()).context("writing JSON for a page");
  }
}

}  // namespace

Result<std::string> page_json_text(const nlohmann::json& value) { return dump_as_is(value); }

Result<std::string> page_json_text(const nlohmann::ordered_json& value) {
  return dump_as_is(value);
}

PageReply page_reply(const Reply& reply) {
  if (!reply.ok) return {false, reply.error};
  auto text = page_json_text(reply.value);
  if (text.ok()) return {true, std::move(text).value()};
  log::root().error("bridge: {}", text.error().display());
  return {false, std::string(UNWRITABLE_ANSWER)};
}

Result<std::string> event_message_text(std::string_view event, const nlohmann::json& payload) {
  return page_json_text(nlohmann::json{{"event", std::string(event)}, {"payload", payload}});
}

Result<std::string> event_dispatch_script(std::string_view event, const nlohmann::json& payload) {
  FW_TRY(std::string message, event_message_text(event, payload));
  return fmt::format("window.{0}&&window.{0}({1});", EVENT_RECEIVER, js_string_literal(message));
}

}  // namespace fw::shell
