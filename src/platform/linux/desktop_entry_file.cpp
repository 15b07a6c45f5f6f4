#include "platform/linux/desktop_entry_file.hpp"

namespace fw::platform {
namespace {

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The key of a "Key=Value" line, or nothing for headers, comments and others.
std::optional<std::string_view> line_key(std::string_view line) {
  std::string_view t = trim_blanks(line);
  if (t.empty() || t.front() == '#' || t.front() == '[') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return trim_blanks(t.substr(0, eq));
}

bool is_header(std::string_view line) {
  std::string_view t = trim_blanks(line);
  return !t.empty() && t.front() == '[';
}

bool needs_quotes(std::string_view arg) {
  if (arg.empty()) return true;
  for (char c : arg) {
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '"':
      case '\'':
      case '\\':
      case '>':
      case '<':
      case '~':
      case '|':
      case '&':
      case ';':
      case '$':
      case '*':
      case '?':
      case '#':
      case '(':
      case ')':
      case '`':
      case '=':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::string unescape_desktop_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    switch (v[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += v[i];
    }
  }
  return out;
}

std::string escape_desktop_value(std::string_view v) {
  std::string out;
  out.reserve(v.size() + 8);
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string exec_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += ' ';
    const std::string& arg = argv[i];
    bool quote = needs_quotes(arg);
    if (quote) line += '"';
    for (char c : arg) {
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) line += '\\';
      if (c == '%') line += '%';
      line += c;
    }
    if (quote) line += '"';
  }
  return line;
}

Result<std::vector<std::string>> parse_exec_line(std::string_view line) {
  // Field codes first, as launchers expand them before splitting. A literal
  // % is marked so that quoting below never sees it as anything else.
  std::string text;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      text += line[i];
      continue;
    }
    // A lone % at the very end stays, as launchers keep it.
    if (i + 1 == line.size()) {
      text += '%';
      break;
    }
    ++i;
    if (line[i] == '%') text += '%';
    // Every other code stands for a file, an address, the icon or the name:
    // nothing that matters for telling which program runs.
  }
  std::vector<std::string> args;
  std::string current;
  bool in_arg = false, quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < text.size() &&
                 (text[i + 1] == '"' || text[i + 1] == '`' || text[i + 1] == '$' ||
                  text[i + 1] == '\\')) {
        current += text[++i];
      } else {
        current += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (in_arg) args.push_back(std::move(current));
      current.clear();
      in_arg = false;
    } else if (c == '"') {
      quoted = in_arg = true;
    } else {
      current += c;
      in_arg = true;
    }
  }
  if (quoted) return Error::msg("unterminated quote in the command");
  if (in_arg) args.push_back(std::move(current));
  return args;
}

DesktopEntryFile DesktopEntryFile::parse(std::string_view text) {
  DesktopEntryFile f;
  f.lines_.clear();
  f.final_newline_ = !text.empty() && text.back() == '\n';
  if (f.final_newline_) text.remove_suffix(1);
  if (text.empty() && !f.final_newline_) return f;  // no line at all
  for (;;) {
    size_t nl = text.find('\n');
    f.lines_.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return f;
}

std::optional<std::pair<size_t, size_t>> DesktopEntryFile::group() const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (trim_blanks(lines_[i]) != "[Desktop Entry]") continue;
    size_t end = i + 1;
    while (end < lines_.size() && !is_header(lines_[end])) ++end;
    return std::pair{i, end};
  }
  return std::nullopt;
}

std::optional<std::string> DesktopEntryFile::raw(std::string_view key) const {
  auto g = group();
  if (!g) return std::nullopt;
  std::optional<std::string> found;
  for (size_t i = g->first + 1; i < g->second; ++i) {
    if (line_key(lines_[i]) != key) continue;
    // The last line of a key wins, as launchers read it.
    std::string_view value = lines_[i];
    value.remove_prefix(value.find('=') + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    found = std::string(value);
  }
  return found;
}

std::optional<size_t> DesktopEntryFile::drop_key_lines(std::string_view key, size_t from,
                                                       size_t& to, bool keep_first) {
  // One pass that moves the kept lines up over the dropped ones: erasing
  // each line on its own made a file of many such lines quadratic.
  std::optional<size_t> kept;
  size_t out = from;
  for (size_t i = from; i < to; ++i) {
    if (line_key(lines_[i]) == key) {
      if (!keep_first || kept) continue;
      kept = out;
    }
    if (out != i) lines_[out] = std::move(lines_[i]);
    ++out;
  }
  if (out == to) return kept;
  // A file's last line is dropped: the line before it ended with a line feed.
  if (to == lines_.size()) final_newline_ = true;
  lines_.erase(lines_.begin() + static_cast<long>(out), lines_.begin() + static_cast<long>(to));
  to = out;
  return kept;
}

void DesktopEntryFile::set_raw(std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  auto g = group();
  if (!g) {
    if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    lines_.emplace_back("[Desktop Entry]");
    lines_.push_back(std::move(line));
    final_newline_ = true;
    return;
  }
  if (auto first = drop_key_lines(key, g->first + 1, g->second, true)) {
    lines_[*first] = std::move(line);
    return;
  }
  // After the group's last line that is not blank.
  size_t at = g->second;
  while (at > g->first + 1 && trim_blanks(lines_[at - 1]).empty()) --at;
  if (at == lines_.size()) final_newline_ = true;
  lines_.insert(lines_.begin() + static_cast<long>(at), std::move(line));
}

bool DesktopEntryFile::remove(std::string_view key) {
  auto g = group();
  if (!g) return false;
  const size_t before = g->second;
  drop_key_lines(key, g->first + 1, g->second, false);
  return g->second != before;
}

std::string DesktopEntryFile::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  if (final_newline_ && !lines_.empty()) out += '\n';
  return out;
}

}  // namespace fw::platform
