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
/// are read or changed, everything else is kept byte for byte.
class DesktopEntryFile {
 public:
  static DesktopEntryFile parse(std::string_view text);
  /// An empty entry: just the group header.
  DesktopEntryFile() : lines_{"[Desktop Entry]"} {}

  /// The raw (still escaped) value of a key of [Desktop Entry].
  std::optional<std::string> raw(std::string_view key) const;
  /// Sets a key to a raw value: replaces its line, or adds one at the end of
  /// the group (adding the group when there is none).
  void set_raw(std::string_view key, std::string_view value);
  /// Removes every line of the key; true when there was one.
  bool remove(std::string_view key);

  std::string text() const;

 private:
  // Index of the [Desktop Entry] header line and one past its group's end.
  std::optional<std::pair<size_t, size_t>> group() const;
  std::vector<std::string> lines_;
};

}  // namespace fw::platform
