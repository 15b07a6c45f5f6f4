#include "shell/page_json.hpp"

#include <fmt/format.h>

#include "shell/js_literal.hpp"
#include "util/log.hpp"

namespace fw::shell {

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
