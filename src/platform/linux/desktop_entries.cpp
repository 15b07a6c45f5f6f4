#include "platform/linux/desktop_entries.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <unordered_set>

#include "platform/linux/desktop_entry_file.hpp"
#include "util/read_file.hpp"
#include "util/text.hpp"

namespace fw::platform::x11 {
namespace fs = std::filesystem;
namespace {

constexpr size_t MAX_ENTRY_BYTES = 1 << 20;  // entries are a few KiB; skip anything odd
// A "#!" line longer than this is no line the kernel runs (its limit is 256).
constexpr size_t SCRIPT_HEAD_BYTES = 256;

std::optional<fs::path> resolve_program(const std::string& word) {
  std::error_code ec;
  if (word.find('/') != std::string::npos) {
    fs::path p = fs::canonical(word, ec);
    if (ec) return std::nullopt;
    return p;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view path = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
  while (!path.empty()) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    fs::path candidate = fs::path(dir) / word;
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    fs::path p = fs::canonical(candidate, ec);
    if (!ec && fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::optional<fs::file_time_type> dir_mtime(const fs::path& dir) {
  std::error_code ec;
  auto t = fs::last_write_time(dir, ec);
  if (ec) return std::nullopt;
  return t;
}

}  // namespace

std::vector<fs::path> application_dirs_from_env() {
  std::vector<fs::path> dirs;
  const auto absolute = [](std::string_view p) { return !p.empty() && p.front() == '/'; };
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && absolute(data_home)) {
    dirs.push_back(fs::path(data_home) / "applications");
  } else if (const char* home = std::getenv("HOME"); home && absolute(home)) {
    dirs.push_back(fs::path(home) / ".local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list =
      data_dirs && *data_dirs ? std::string_view(data_dirs) : "/usr/local/share/:/usr/share/";
  while (!list.empty()) {
    size_t colon = list.find(':');
    std::string_view d = list.substr(0, colon);
    list = colon == std::string_view::npos ? std::string_view{} : list.substr(colon + 1);
    if (absolute(d)) dirs.push_back(fs::path(d) / "applications");
  }
  return dirs;
}

std::vector<std::string> exec_command(std::string_view exec) {
  auto words = parse_exec_line(exec);
  // A launcher refuses an Exec line it cannot split, so it starts no program.
  if (!words.ok()) return {};
  size_t i = 0;
  if (!words->empty() && fs::path((*words)[0]).filename() == "env") {
    ++i;
    while (i < words->size() && (*words)[i].find('=') != std::string::npos) ++i;
  }
  return std::vector<std::string>(words->begin() + static_cast<std::ptrdiff_t>(i), words->end());
}

std::string exec_program(std::string_view exec) {
  std::vector<std::string> words = exec_command(exec);
  return words.empty() ? std::string() : std::move(words.front());
}

std::optional<std::string> script_interpreter(std::string_view head) {
  if (head.substr(0, 2) != "#!") return std::nullopt;
  head.remove_prefix(2);
  head = head.substr(0, head.find('\n'));
  std::vector<std::string_view> words;
  while (!head.empty()) {
    const size_t start = head.find_first_not_of(" \t\r");
    if (start == std::string_view::npos) break;
    head.remove_prefix(start);
    const size_t end = head.find_first_of(" \t\r");
    words.push_back(head.substr(0, end));
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end);
  }
  if (words.empty()) return std::nullopt;
  if (fs::path(words[0]).filename() != "env") return std::string(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].front() == '-' || words[i].find('=') != std::string_view::npos) continue;
    return std::string(words[i]);
  }
  return std::nullopt;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  const DesktopEntryFile file = DesktopEntryFile::parse(text);
  const auto value = [&file](std::string_view key) {
    const auto raw = file.raw(key);
    if (!raw) return std::string();
    // Blanks left at a line's end belong to no name, window class or flag.
    std::string_view v = *raw;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return unescape_desktop_value(v);
  };
  if (value("Hidden") == "true") return std::nullopt;
  const std::string type = value("Type");
  if (!type.empty() && type != "Application") return std::nullopt;
  DesktopEntry e;
  e.name = value("Name");
  // The name is stored and sent as the application's name, so it must be
  // text; a name that is not UTF-8 is no name, as desktops read it too.
  if (e.name.empty() || !text::is_valid_utf8(e.name)) return std::nullopt;
  e.startup_wm_class = value("StartupWMClass");
  std::vector<std::string> command = exec_command(value("Exec"));
  if (!command.empty()) {
    e.exec_program = std::move(command.front());
    e.exec_args.assign(std::make_move_iterator(command.begin() + 1),
                       std::make_move_iterator(command.end()));
  }
  e.no_display = value("NoDisplay") == "true";
  return e;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> dirs) : dirs_(std::move(dirs)) {}

bool DesktopEntryIndex::changed() const {
  if (!built_) return true;
  for (const auto& s : stamps_)
    if (dir_mtime(s.dir) != s.mtime) return true;
  return false;
}

void DesktopEntryIndex::rebuild() {
  stamps_.clear();
  entries_.clear();
  launches_.clear();
  by_id_.clear();
  by_wm_class_.clear();
  by_script_.clear();
  by_program_path_.clear();
  by_program_name_.clear();

  // A desktop-file id (its path below the folder, "/" read as "-") found in
  // an earlier folder hides the same id in later ones.
  std::unordered_set<std::string> seen_ids;
  for (const auto& base : dirs_) {
    stamps_.push_back({base, dir_mtime(base)});
    std::error_code ec;
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() > 8) {
        it.disable_recursion_pending();
        continue;
      }
      std::error_code type_ec;
      if (it->is_directory(type_ec)) {
        stamps_.push_back({it->path(), dir_mtime(it->path())});
      } else if (it->path().extension() == ".desktop" && it->is_regular_file(type_ec)) {
        files.push_back(it->path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string id = file.lexically_relative(base).string();
      std::replace(id.begin(), id.end(), '/', '-');
      if (!seen_ids.insert(id).second) continue;
      // The listing's file type is only a hint: the file can have been
      // replaced since, by a FIFO say, which the reader refuses without
      // blocking on it.
      auto text = read_regular_file(file, MAX_ENTRY_BYTES);
      if (!text.ok()) continue;
      auto entry = parse_desktop_entry(*text);
      if (!entry) continue;
      id.resize(id.size() - std::string_view(".desktop").size());
      add(std::move(*entry), std::move(id));
    }
  }
  built_ = true;
}

void DesktopEntryIndex::add(DesktopEntry entry, std::string id) {
  const size_t index = entries_.size();
  Launch launch;
  const std::string word_name = fs::path(entry.exec_program).filename().string();
  launch.program_name = word_name;
  launch.plain = entry.exec_args.empty();
  bool wrapper = false;
  if (!entry.exec_program.empty()) {
    std::optional<fs::path> resolved = resolve_program(entry.exec_program);
    std::optional<std::string> interpreter;
    if (resolved) {
      if (auto head = read_regular_file_head(*resolved, SCRIPT_HEAD_BYTES); head.ok())
        interpreter = script_interpreter(*head);
    }
    if (interpreter) {
      // A script run through its "#!" line: the process runs the
      // interpreter, with the script as its argument.
      launch.script = resolved->string();
      launch.program_name = fs::path(*interpreter).filename().string();
      if (auto runs = resolve_program(*interpreter)) launch.program = runs->string();
      wrapper = true;
    } else {
      if (resolved) launch.program = resolved->string();
      // A program given a script of its own to run ("python3 /opt/app.py").
      if (!entry.exec_args.empty() && entry.exec_args.front().starts_with('/')) {
        std::error_code ec;
        const fs::path script = fs::canonical(entry.exec_args.front(), ec);
        if (!ec && fs::is_regular_file(script, ec)) {
          launch.script = script.string();
          launch.plain = entry.exec_args.size() == 1;
        }
      }
    }
  }
  by_id_.emplace(std::move(id), index);
  if (!entry.startup_wm_class.empty()) by_wm_class_[entry.startup_wm_class].push_back(index);
  // An entry that runs a script is that script's, never its interpreter's.
  if (!launch.script.empty()) by_script_[launch.script].push_back(index);
  // A "#!" script may also start a program of its own name and end (the
  // shell script in front of a browser's program, say), which then shows
  // the windows.
  if ((launch.script.empty() || wrapper) && !word_name.empty())
    by_program_name_[word_name].push_back(index);
  if (launch.script.empty() && !launch.program.empty())
    by_program_path_[launch.program].push_back(index);
  entries_.push_back(std::move(entry));
  launches_.push_back(std::move(launch));
}

std::optional<size_t> DesktopEntryIndex::best(const Candidates& candidates, bool by_plain) const {
  std::optional<size_t> chosen;
  int chosen_rank = -1;
  for (size_t index : candidates) {
    const int rank =
        (entries_[index].no_display ? 0 : 1) + (by_plain && launches_[index].plain ? 2 : 0);
    if (rank > chosen_rank) {
      chosen = index;
      chosen_rank = rank;
    }
  }
  return chosen;
}

std::optional<size_t> DesktopEntryIndex::find(const WindowIdentity& window) const {
  const auto lookup = [](const auto& map, std::string_view key) -> const Candidates* {
    if (key.empty()) return nullptr;
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &it->second;
  };
  if (!window.app_id.empty()) {
    if (auto it = by_id_.find(std::string(window.app_id)); it != by_id_.end()) return it->second;
  }
  for (std::string_view key : {window.wm_instance, window.wm_class}) {
    if (const Candidates* c = lookup(by_wm_class_, key)) return best(*c, false);
  }
  for (std::string_view key : {window.wm_instance, window.wm_class}) {
    if (key.empty()) continue;
    if (auto it = by_id_.find(std::string(key)); it != by_id_.end()) return it->second;
  }
  if (window.program.empty()) return std::nullopt;
  const std::string program = window.program.string();
  const std::string program_name = window.program.filename().string();
  if (const Candidates* c = lookup(by_script_, window.script.string())) {
    Candidates same_program;
    for (size_t index : *c) {
      const Launch& l = launches_[index];
      if (l.program.empty() ? l.program_name == program_name : l.program == program)
        same_program.push_back(index);
    }
    if (auto chosen = best(same_program, false)) return chosen;
  }
  if (const Candidates* c = lookup(by_program_path_, program)) return best(*c, true);
  if (const Candidates* c = lookup(by_program_name_, program_name)) return best(*c, true);
  return std::nullopt;
}

std::string DesktopEntryIndex::display_name(const WindowIdentity& window) {
  {
    MutexLock lock(mu_);
    if (changed()) rebuild();
    if (auto found = find(window)) return entries_[*found].name;
  }
  // A file name is any bytes; the name is stored and sent as text.
  if (!window.program.empty()) return text::from_utf8_lossy(window.program.stem().string());
  return text::from_utf8_lossy(!window.wm_class.empty() ? window.wm_class : window.wm_instance);
}

}  // namespace fw::platform::x11
