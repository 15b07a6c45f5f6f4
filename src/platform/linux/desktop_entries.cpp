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

std::string exec_program(std::string_view exec) {
  auto words = parse_exec_line(exec);
  // A launcher refuses an Exec line it cannot split, so it starts no program.
  if (!words.ok()) return {};
  size_t i = 0;
  if (!words->empty() && fs::path((*words)[0]).filename() == "env") {
    ++i;
    while (i < words->size() && (*words)[i].find('=') != std::string::npos) ++i;
  }
  return i < words->size() ? (*words)[i] : std::string();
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
  e.exec_program = exec_program(value("Exec"));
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
  by_wm_class_.clear();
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
      const size_t index = entries_.size();
      if (!entry->startup_wm_class.empty()) by_wm_class_.emplace(entry->startup_wm_class, index);
      if (!entry->exec_program.empty()) {
        by_program_name_.emplace(fs::path(entry->exec_program).filename().string(), index);
        if (auto resolved = resolve_program(entry->exec_program))
          by_program_path_.emplace(resolved->string(), index);
      }
      entries_.push_back(std::move(*entry));
    }
  }
  built_ = true;
}

std::string DesktopEntryIndex::display_name(std::string_view wm_instance, std::string_view wm_class,
                                            const fs::path& program) {
  {
    MutexLock lock(mu_);
    if (changed()) rebuild();
    for (std::string_view key : {wm_class, wm_instance}) {
      if (key.empty()) continue;
      if (auto it = by_wm_class_.find(std::string(key)); it != by_wm_class_.end())
        return entries_[it->second].name;
    }
    if (!program.empty()) {
      if (auto it = by_program_path_.find(program.string()); it != by_program_path_.end())
        return entries_[it->second].name;
      if (auto it = by_program_name_.find(program.filename().string());
          it != by_program_name_.end())
        return entries_[it->second].name;
    }
  }
  // A file name is any bytes; the name is stored and sent as text.
  return text::from_utf8_lossy(program.stem().string());
}

}  // namespace fw::platform::x11
