#include "server/answers.hpp"

#include "util/text.hpp"

namespace fw::server {
namespace {

// How much of a content type the texts show: enough for any real one.
constexpr size_t CONTENT_TYPE_SHOWN = 80;

// The content type as the texts show it: printable ASCII only (it is the
// sender's text, and goes into logs and the rows' errors), cut short.
std::string shown_content_type(std::string_view type) {
  std::string out;
  for (char c : type.substr(0, CONTENT_TYPE_SHOWN)) {
    const auto u = static_cast<unsigned char>(c);
    out += u >= 0x20 && u < 0x7f ? c : '?';
  }
  if (type.size() > CONTENT_TYPE_SHOWN) out += "...";
  return out;
}

}  // namespace

std::string size_text(size_t bytes) {
  if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
    return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (size_t{1} << 10) && bytes % (size_t{1} << 10) == 0)
    return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

bool has_json_content_type(const http::Response& answer) {
  const std::optional<std::string_view> type = answer.header("content-type");
  if (!type) return false;
  const std::string media = text::ascii_lower(text::trim_blanks(type->substr(0, type->find(';'))));
  return media == "application/json" ||
         (media.ends_with("+json") && media.find('/') != std::string::npos);
}

std::optional<std::string> foreign_answer(const http::Response& answer) {
  if (!answer.success() || answer.body.empty() || has_json_content_type(answer))
    return std::nullopt;
  const std::optional<std::string_view> type = answer.header("content-type");
  if (!type || text::trim_blanks(*type).empty())
    return std::string("not an answer of the service (no content type)");
  return fmt::format("not an answer of the service (content type {})", shown_content_type(*type));
}

Result<json::Value> parse_answer_text(std::string_view body, AnswerLimit limit) {
  json::StrictOptions options;
  options.max_values = limit.max_values;
  return json::parse_strict(body, options);
}

Status readable_answer(const http::Response& answer, AnswerLimit limit) {
  if (auto foreign = foreign_answer(answer)) return Error::msg(std::move(*foreign));
  if (answer.body_cut) return Error::fmt("the answer is larger than {}", size_text(limit.max_body));
  return ok_status();
}

Result<json::Value> read_json_answer(const http::Response& answer, AnswerLimit limit) {
  FW_TRY_STATUS(readable_answer(answer, limit));
  return parse_answer_text(answer.body, limit);
}

}  // namespace fw::server
