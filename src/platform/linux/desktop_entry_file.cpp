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
  while (!text.empty()) {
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
    std::string_view t = trim_blanks(lines_[i]);
    // The last line of a key wins, as launchers read it.
    std::string_view value = t.substr(t.find('=') + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    found = std::string(value);
  }
  return found;
}

void DesktopEntryFile::set_raw(std::string_view key, std::string_view value) {
  std::string line = std::string(key) + "=" + std::string(value);
  auto g = group();
  if (!g) {
    if (!lines_.empty() && !lines_.back().empty()) lines_.emplace_back();
    lines_.emplace_back("[Desktop Entry]");
    lines_.push_back(line);
    return;
  }
  bool replaced = false;
  for (size_t i = g->first + 1; i < g->second; ++i) {
    if (line_key(lines_[i]) != key) continue;
    if (!replaced) {
      lines_[i] = line;
      replaced = true;
    } else {
      lines_.erase(lines_.begin() + static_cast<long>(i));
      --i;
      --g->second;
    }
  }
  if (replaced) return;
  // After the group's last line that is not blank.
  size_t at = g->second;
  while (at > g->first + 1 && trim_blanks(lines_[at - 1]).empty()) --at;
  lines_.insert(lines_.begin() + static_cast<long>(at), line);
}

bool DesktopEntryFile::remove(std::string_view key) {
  auto g = group();
  if (!g) return false;
  bool removed = false;
  for (size_t i = g->first + 1; i < g->second;) {
    if (line_key(lines_[i]) == key) {
      lines_.erase(lines_.begin() + static_cast<long>(i));
      --g->second;
      removed = true;
    } else {
      ++i;
    }
  }
  return removed;
}

std::string DesktopEntryFile::text() const {
  std::string out;
  for (size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || !lines_[i].empty()) out += '\n';
  }
  return out;
}

}  // namespace fw::platform
