#pragma once
// Application display names from the desktop's application entries (the
// ".desktop" files of the XDG data folders), found for a window as desktop
// panels find them: by the window's application id and WM_CLASS, then by the
// script or the program its process runs. The index is read once and read
// again only when one of its folders changes.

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
  std::string name;                    ///< Name= of [Desktop Entry], unlocalised; valid UTF-8
  std::string startup_wm_class;        ///< StartupWMClass=, may be empty
  std::string exec_program;            ///< first word of Exec= (after "env VAR=..."), unquoted
  std::vector<std::string> exec_args;  ///< the words after it, field codes dropped
  bool no_display = false;             ///< NoDisplay=true: not shown in menus
};

/// Parses the text of a ".desktop" file: the keys of its [Desktop Entry]
/// group, as DesktopEntryFile reads them. Nothing for entries that are not
/// applications, are hidden, or have no name.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

/// The words of an Exec= value (after the value escapes) as a launcher runs
/// them: split as parse_exec_line splits them, field codes dropped, an "env"
/// word and its VAR=value words skipped; the program comes first. Empty when
/// the line does not split or names no program.
std::vector<std::string> exec_command(std::string_view exec);
/// The program word of exec_command (empty when there is none).
std::string exec_program(std::string_view exec);

/// The interpreter named by a script's "#!" line (`head`: the file's first
/// bytes), as the kernel and env(1) find it: the path after "#!", or for
/// "env" the first word after it that is not an option or a VAR=value.
/// Nothing when `head` is no such line.
std::optional<std::string> script_interpreter(std::string_view head);

/// What is known of the window an application name is wanted for.
struct WindowIdentity {
  std::string_view app_id;  ///< the toolkit's application id (_GTK_APPLICATION_ID); may be empty
  std::string_view wm_instance;  ///< WM_CLASS's instance part, as UTF-8; may be empty
  std::string_view wm_class;     ///< WM_CLASS's class part, as UTF-8; may be empty
  /// The resolved program of the window's process; empty when the window's
  /// process is not on this machine.
  std::filesystem::path program;
  /// The script that program runs (its first argument that is no option,
  /// resolved), empty for none.
  std::filesystem::path script;
};

class DesktopEntryIndex {
 public:
  explicit DesktopEntryIndex(std::vector<std::filesystem::path> dirs);

  /// The display name of the window's application, from the entry that
  /// belongs to it, in this order of evidence:
  ///  1. the application id equal to an entry's file id; the instance, then
  ///     the class, equal to an entry's StartupWMClass; the instance, then
  ///     the class, equal to a file id (all compared as written: keys and
  ///     values of entries are case-sensitive);
  ///  2. the script the program runs, when an entry runs that script (by its
  ///     "#!" line, or as the argument of the same program);
  ///  3. the program, among the entries that run it (the same file, else the
  ///     same file name) and no script: preferably one shown in menus (not
  ///     NoDisplay) whose Exec has no argument beyond the program.
  /// So an interpreter's own entry names only windows of scripts that have no
  /// entry of theirs. Among equal candidates one shown in menus, then the
  /// first in the folders' order, wins. Without an entry: the program's file
  /// name without its extension, or for a window of another machine its
  /// class (else its instance). Ill-formed bytes become U+FFFD, so the name
  /// is always valid UTF-8: an entry whose Name= is not UTF-8 has no name.
  /// Thread-safe.
  std::string display_name(const WindowIdentity& window);

 private:
  struct Stamp {
    std::filesystem::path dir;
    std::optional<std::filesystem::file_time_type> mtime;
    bool operator==(const Stamp&) const = default;
  };
  /// What an entry starts, as the index resolved it.
  struct Launch {
    std::string program;  ///< resolved path of what runs (a script's interpreter); may be empty
    std::string program_name;  ///< the file name the Exec line gives it
    std::string script;        ///< resolved path of the script it runs; empty for none
    bool plain = true;         ///< no argument beyond the program (and its script)
  };
  using Candidates = std::vector<size_t>;  // entry indices, in the folders' order

  bool changed() const REQUIRES(mu_);
  void rebuild() REQUIRES(mu_);
  void add(DesktopEntry entry, std::string id) REQUIRES(mu_);
  /// The best of the candidates (shown in menus first; with `by_plain`, a
  /// plain launch before that), or nothing.
  std::optional<size_t> best(const Candidates& candidates, bool by_plain) const REQUIRES(mu_);
  std::optional<size_t> find(const WindowIdentity& window) const REQUIRES(mu_);

  const std::vector<std::filesystem::path> dirs_;
  Mutex mu_;
  bool built_ GUARDED_BY(mu_) = false;
  std::vector<Stamp> stamps_ GUARDED_BY(mu_);  // base folders and every subfolder
  std::vector<DesktopEntry> entries_ GUARDED_BY(mu_);
  std::vector<Launch> launches_ GUARDED_BY(mu_);  // one per entry
  std::unordered_map<std::string, size_t> by_id_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Candidates> by_wm_class_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Candidates> by_script_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Candidates> by_program_path_ GUARDED_BY(mu_);
  std::unordered_map<std::string, Candidates> by_program_name_ GUARDED_BY(mu_);
};

}  // namespace fw::platform::x11
