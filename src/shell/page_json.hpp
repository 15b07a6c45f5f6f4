#pragma once
// What the agent hands to a page's JavaScript: a call's answer and an event,
// both as JSON text.
//
// That JSON is written with its texts as they are, never repaired here: every
// text the agent holds is UTF-8 by the time it gets this far, made so where it
// came in (the platform facilities' texts, the spool's and the service's
// readers, the bridge's strict reader of the pages' own calls). A text that is
// not would be a broken contract, which page_json_text reports as a failure
// instead of the exception nlohmann would throw.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/responder.hpp"
#include "util/result.hpp"

namespace fw::shell {

/// The page's rejection of a call whose answer page_json_text refused.
inline constexpr std::string_view UNWRITABLE_ANSWER = "the answer could not be written";

/// The value as the compact JSON text a page parses. Fails when a text in it
/// is not UTF-8 (which no caller gives).
Result<std::string> page_json_text(const nlohmann::json& value);
Result<std::string> page_json_text(const nlohmann::ordered_json& value);

/// A call's answer as the page receives it: the reply's value as JSON text
/// (`ok`), or the text its promise rejects with. A value page_json_text
/// refuses is a fault elsewhere: it is logged and the call refused with
/// UNWRITABLE_ANSWER, rather than repaired or left unanswered.
struct PageReply {
  bool ok = false;
  std::string text;
};
PageReply page_reply(const Reply& reply);

/// Name of the page function that receives events (installed by the pages'
/// bridge module).
inline constexpr std::string_view EVENT_RECEIVER = "__fennowickEvent";

/// The text a page's receiver takes for one event: the JSON object
/// {"event": name, "payload": value}. Fails as page_json_text does.
Result<std::string> event_message_text(std::string_view event, const nlohmann::json& payload);

/// The script that hands one event to the page: it calls the receiver, if the
/// page installed one, with a string literal of {"event":..., "payload":...}.
/// Fails as page_json_text does.
Result<std::string> event_dispatch_script(std::string_view event, const nlohmann::json& payload);

}  // namespace fw::shell
