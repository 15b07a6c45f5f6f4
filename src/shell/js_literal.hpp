#pragma once
// Texts handed to a page's JavaScript. A payload goes into a script as a
// string literal that no content can leave: quotes, backslashes, line
// terminators (U+2028 and U+2029 too), "<" and ">" (so "</script>" stays
// inert) and every control character are escaped; ill-formed UTF-8 becomes
// U+FFFD.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace fw::shell {

/// The text as a double-quoted JavaScript string literal.
std::string js_string_literal(std::string_view utf8);

/// Name of the page function that receives events (installed by the pages'
/// bridge module).
inline constexpr std::string_view EVENT_RECEIVER = "__fennowickEvent";

/// The text a page's receiver takes for one event: the JSON object
/// {"event": name, "payload": value} (ill-formed UTF-8 in the payload becomes
/// U+FFFD).
std::string event_message_text(std::string_view event, const nlohmann::json& payload);

/// The script that hands one event to the page: it calls the receiver, if the
/// page installed one, with a string literal of {"event":..., "payload":...}.
std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload);

}  // namespace fw::shell
