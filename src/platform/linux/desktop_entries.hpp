#pragma once
// Application display names from the desktop's application entries (the
// ".desktop" files of the XDG data folders): the Name= of the entry whose
// StartupWMClass is the window's WM_CLASS, or else of the entry whose Exec
// program is the window's program. The index is read once and read again
// only when one of its folders changes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/thread_annotations.hpp"

namespace fw::platform::x11 {

/// The "applications" folders to search, in order of precedence: under
/// $XDG_DATA_HOME (default ~/.local/share), then under each of $XDG_DATA_DIRS
/// (default /usr/local/share:/usr/share). Relative entries are ignored.
std::vector<std::filesystem::path> application_dirs_from_env();

/// One parsed entry (only what the lookup needs).
struct DesktopEntry {
  std::string name;              ///< Name= of [Desktop Entry], unlocalised; valid UTF-8
  std::string startup_wm_class;  ///< StartupWMClass=, may be empty
  std::string exec_program;      ///< first word of Exec= (after "env VAR=..."), unquoted
};

/// Parses the text of a ".desktop" file: the keys of its [Desktop Entry]
/// group, as DesktopEntryFile reads them. Nothing for entries that are not
/// applications, are hidden, or have no name.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

/// The program word of an Exec= value (after the value escapes): the first
/// argument as parse_exec_line splits it, skipping an "env" word and its
/// VAR=value words; empty when the line does not split.
std::string exec_program(std::string_view exec);

class DesktopEntryIndex {
 public:
  explicit DesktopEntryIndex(std::vector<std::filesystem::path> dirs);

  /// The display name for a window of WM_CLASS (instance, class) whose
  /// process runs `program` (a resolved path): an entry whose StartupWMClass
  /// equals the class (else the instance), else one whose Exec program is the
  /// same file or has the same file name; else the program's file name
  /// without its extension, ill-formed bytes replaced by U+FFFD. Always valid
  /// UTF-8: an entry whose Name= is not UTF-8 has no name. Thread-safe.
  std::string display_name(std::string_view wm_instance, std::string_view wm_class,
                           const std::filesystem::path& program);

 private:
  struct Stamp {
    std::filesystem::path dir;
    std::optional<std::filesystem::file_time_type> mtime;
    bool operator==(const Stamp&) const = default;
  };
  bool changed() const REQUIRES(mu_);
  void rebuild() REQUIRES(mu_);

  const std::vector<std::filesystem::path> dirs_;
  Mutex mu_;
  bool built_ GUARDED_BY(mu_) = false;
  std::vector<Stamp> stamps_ GUARDED_BY(mu_);  // base folders and every subfolder
  std::vector<DesktopEntry> entries_ GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> by_wm_class_ GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> by_program_path_ GUARDED_BY(mu_);
  std::unordered_map<std::string, size_t> by_program_name_ GUARDED_BY(mu_);
};

}  // namespace fw::platform::x11
