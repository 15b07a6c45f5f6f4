#include "tracking/domain.hpp"

#include "util/text.hpp"

namespace fw::tracking {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A URL scheme: an ASCII letter followed by letters, digits, "+", "-" and ".".
bool is_scheme(std::string_view s) {
  if (s.empty() || !is_ascii_letter(s.front())) return false;
  for (char c : s)
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool is_host_char(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

constexpr size_t MAX_HOST_BYTES = 253;

}  // namespace

std::optional<std::string> extract_domain(std::string_view address) {
  std::string_view rest = text::trim(address);
  if (rest.empty()) return std::nullopt;

  // A text without a valid scheme in front of "://" is taken whole, so that
  // "example.com/x" works and "1http://x" keeps its colon (and fails below).
  if (size_t sep = rest.find("://");
      sep != std::string_view::npos && sep > 0 && is_scheme(rest.substr(0, sep))) {
    rest = rest.substr(sep + 3);
    if (rest.empty()) return std::nullopt;
  }

  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.empty()) return std::nullopt;

  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);

  if (!rest.empty() && rest.front() == '[') return std::nullopt;

  // Only a run of digits after the last ":" is a port; any other ":" stays and
  // makes the host invalid.
  if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = rest.substr(colon + 1);
    bool digits = !port.empty();
    for (char c : port) digits = digits && is_ascii_digit(c);
    if (digits) rest = rest.substr(0, colon);
  }

  // Only ASCII hosts are accepted below, so lowering the ASCII letters is all
  // the case folding a valid host needs.
  std::string host = text::ascii_lower(text::trim(rest));
  while (!host.empty() && host.back() == '.') host.pop_back();

  if (host.empty() || host.size() > MAX_HOST_BYTES) return std::nullopt;
  bool has_dot = false;
  for (char c : host) {
    if (!is_host_char(c)) return std::nullopt;
    has_dot = has_dot || c == '.';
  }
  if (!has_dot) return std::nullopt;
  return host;
}

}  // namespace fw::tracking
