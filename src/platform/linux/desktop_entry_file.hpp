#pragma once
// Reading and writing desktop entry files (the XDG Desktop Entry format):
// the escapes of string values, the quoting of Exec arguments with its field
// codes, and an editable file that keeps every line it does not change.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace fw::platform {

/// The escapes of a string value: \s \n \t \r \\ are read; any other
/// backslash is kept as it is.
std::string unescape_desktop_value(std::string_view value);
/// Writes a value so that unescape_desktop_value gives it back: backslash,
/// line feed, tab and carriage return escaped, and a leading space as \s.
std::string escape_desktop_value(std::string_view value);

/// An Exec line (before the value escapes) whose arguments are exactly
/// `argv`: each argument holding a reserved character (white space, quotes,
/// backslash, $, `, and the shell's other specials) or empty is put in double
/// quotes with ", `, $ and \ escaped by a backslash; every % is doubled so it
/// is never read as a field code.
std::string exec_line(const std::vector<std::string>& argv);

/// The arguments of an Exec line (after the value escapes): %% is a literal
/// %, the field codes (%f, %U, %i, ...) stand for nothing here and are
/// dropped; double quotes group an argument and inside them a backslash
/// escapes ", `, $ and \. A lone % at the very end is kept. Fails on an
/// unterminated quote.
Result<std::vector<std::string>> parse_exec_line(std::string_view line);

/// A desktop entry file as lines; only the keys of the [Desktop Entry] group
/// are read or changed, everything else is kept byte for byte: text() of an
/// unchanged file is the text it was parsed from. Every operation is one
/// pass over the lines.
class DesktopEntryFile {
 public:
  static DesktopEntryFile parse(std::string_view text);
  /// An empty entry: just the group header.
  DesktopEntryFile() : lines_{"[Desktop Entry]"} {}

  /// The raw (still escaped) value of a key of [Desktop Entry]: what follows
  /// the "=" and the blanks after it, up to the line's end (a carriage return
  /// there belongs to the line's end). The last line of the key counts.
  std::optional<std::string> raw(std::string_view key) const;
  /// Sets a key to a raw value, which raw() then gives back: replaces the
  /// key's first line and drops its others, or adds a line after the group's
  /// last line that is not blank (adding the group when there is none). The
  /// value is an escaped one (escape_desktop_value), so it holds no line
  /// break and does not begin with a blank.
  void set_raw(std::string_view key, std::string_view value);
  /// Removes every line of the key; true when there was one.
  bool remove(std::string_view key);

  std::string text() const;

 private:
  // Index of the [Desktop Entry] header line and one past its group's end.
  std::optional<std::pair<size_t, size_t>> group() const;
  // Drops the lines [from, to) whose key is `key`, keeping the first one
  // when `keep_first`; gives the index of the kept line or nothing, and moves
  // `to` to where the range ends after the drop.
  std::optional<size_t> drop_key_lines(std::string_view key, size_t from, size_t& to,
                                       bool keep_first);
  std::vector<std::string> lines_;
  // Whether the last line ends with a line feed. A file may end without one,
  // or with an empty line (two line feeds): both are kept as they are.
  bool final_newline_ = true;
};

}  // namespace fw::platform
