// The autostart store as one XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop (see platform/autostart_store.hpp).
//   Run key: the autostart folder. Run value: the entry's Exec line, shown as
//     the command line "\"program\" args..." and written back from one.
//   StartupApproved key: the entry file. Its value: Hidden=true or
//     X-GNOME-Autostart-enabled=false read as a disabling flag (03 ...), an
//     explicit Hidden=false or X-GNOME-Autostart-enabled=true as an enabling
//     one (02 ...), neither key as no value. Writing an enabling flag clears
//     both keys; deleting the value clears them too.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/autostart_store.hpp"
#include "platform/folders.hpp"
#include "platform/linux/desktop_entry_file.hpp"
#include "util/durable_file.hpp"
#include "util/read_file.hpp"
#include "util/text.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;

// Entries are a few hundred bytes; anything far larger is not ours to parse.
constexpr size_t MAX_ENTRY_BYTES = 1 << 20;

StoreError not_found(std::string detail) { return {true, std::move(detail)}; }
StoreError failure(std::string detail) { return {false, std::move(detail)}; }
StoreError errno_error(const fs::path& p) {
  int e = errno;
  return {e == ENOENT || e == ENOTDIR, fmt::format("{}: {}", p.string(), std::strerror(e))};
}

// The command line a registry-style Run value holds: a quoted program and
// bare arguments. The program runs from the first quote to the last one, so
// that a path holding a quote still comes back whole.
std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> argv;
  line = text::trim(line);
  std::string_view rest = line;
  if (!line.empty() && line.front() == '"') {
    size_t close = line.rfind('"');
    if (close == 0) {
      argv.emplace_back(line.substr(1));
      return argv;
    }
    argv.emplace_back(line.substr(1, close - 1));
    rest = line.substr(close + 1);
  }
  std::string word;
  for (char c : rest) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) argv.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) argv.push_back(std::move(word));
  return argv;
}

std::string join_command_line(const std::vector<std::string>& argv) {
  if (argv.empty()) return "";
  std::string line = "\"" + argv[0] + "\"";
  for (size_t i = 1; i < argv.size(); ++i) line += " " + argv[i];
  return line;
}

class XdgAutostart {
 public:
  explicit XdgAutostart(std::string name) : name_(std::move(name)) {}

  StoreResult<fs::path> folder() const {
    auto base = roaming_app_data_folder();
    if (!base) return failure("no configuration folder");
    return *base / "autostart";
  }
  StoreResult<fs::path> file() const {
    auto dir = folder();
    if (!dir.ok()) return dir.error();
    return *dir / (name_ + ".desktop");
  }

  StoreResult<DesktopEntryFile> read() const {
    auto path = file();
    if (!path.ok()) return path.error();
    auto text = read_regular_file(*path, MAX_ENTRY_BYTES);
    if (!text.ok()) {
      const ReadFileError& e = text.error();
      return StoreError{e.missing, fmt::format("{}: {}", path->string(), e.error.display())};
    }
    return DesktopEntryFile::parse(*text);
  }

  StoreResult<void> write(const DesktopEntryFile& entry) const {
    auto path = file();
    if (!path.ok()) return path.error();
    fs::path tmp = *path;
    tmp += ".tmp";
    auto replaced = replace_file_durably(*path, tmp, entry.text(), 0644);
    if (replaced.ok()) return {};
    const ReplaceError& e = replaced.error();
    // The entry is in place; only the durability of the rename is in doubt.
    if (e.stage == ReplaceStage::SyncFolder) return {};
    ::unlink(tmp.c_str());
    const fs::path& named = e.stage == ReplaceStage::Write ? tmp : *path;
    return failure(fmt::format("{}: {}", named.string(), e.error.display()));
  }

  StoreResult<void> remove() const {
    auto path = file();
    if (!path.ok()) return path.error();
    if (::unlink(path->c_str()) != 0) return errno_error(*path);
    return {};
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class RunKey final : public AutostartKeyHandle {
 public:
  explicit RunKey(const XdgAutostart& xdg) : xdg_(xdg) {}

  StoreResult<RawValue> query_value() override {
    auto entry = xdg_.read();
    if (!entry.ok()) return entry.error();
    auto exec = entry->raw("Exec");
    if (!exec) return not_found("no Exec line");
    std::string line = unescape_desktop_value(*exec);
    // An Exec line that does not parse is shown as it is: it then starts no
    // program the agent knows.
    auto argv = parse_exec_line(line);
    std::string command = argv.ok() ? join_command_line(*argv) : line;
    return RawValue{value_type::TEXT, encode_stored_text(command)};
  }

  StoreResult<void> set_value(uint32_t type, const std::vector<uint8_t>& data) override {
    if (type != value_type::TEXT && type != value_type::EXPAND_TEXT)
      return failure("the command must be text");
    std::vector<std::string> argv = split_command_line(decode_stored_text(data, type));
    if (argv.empty() || argv[0].empty()) return failure("no program to start");
    auto existing = xdg_.read();
    DesktopEntryFile entry;
    if (existing.ok()) {
      entry = std::move(existing).value();
    } else if (!existing.error().not_found) {
      return existing.error();
    }
    if (!entry.raw("Type")) entry.set_raw("Type", "Application");
    if (!entry.raw("Name")) entry.set_raw("Name", escape_desktop_value(xdg_.name()));
    entry.set_raw("Exec", escape_desktop_value(exec_line(argv)));
    return xdg_.write(entry);
  }

  StoreResult<void> delete_value() override {
    // The entry exists for its command: without one it goes.
    auto entry = xdg_.read();
    if (!entry.ok()) return entry.error();
    if (!entry->raw("Exec")) return not_found("no Exec line");
    return xdg_.remove();
  }

 private:
  const XdgAutostart& xdg_;
};

class ApprovalKey final : public AutostartKeyHandle {
 public:
  explicit ApprovalKey(const XdgAutostart& xdg) : xdg_(xdg) {}

  StoreResult<RawValue> query_value() override {
    auto entry = xdg_.read();
    if (!entry.ok()) return entry.error();
    auto flag = [&](std::string_view key) -> std::optional<bool> {
      auto v = entry->raw(key);
      if (!v) return std::nullopt;
      return text::trim(*v) == "true";
    };
    std::optional<bool> hidden = flag("Hidden");
    std::optional<bool> enabled = flag("X-GNOME-Autostart-enabled");
    if (!hidden && !enabled) return not_found("no flag");
    bool disabled = hidden.value_or(false) || !enabled.value_or(true);
    std::vector<uint8_t> value(12, 0);
    value[0] = disabled ? 0x03 : 0x02;
    return RawValue{value_type::BINARY, std::move(value)};
  }

  StoreResult<void> set_value(uint32_t, const std::vector<uint8_t>& data) override {
    auto entry = xdg_.read();
    if (!entry.ok()) return entry.error();
    bool disable = !data.empty() && (data[0] & 1) != 0;
    entry->remove("X-GNOME-Autostart-enabled");
    if (disable) {
      entry->set_raw("Hidden", "true");
    } else {
      entry->remove("Hidden");
    }
    return xdg_.write(*entry);
  }

  StoreResult<void> delete_value() override {
    auto entry = xdg_.read();
    if (!entry.ok()) return entry.error();
    bool had = entry->remove("Hidden");
    had = entry->remove("X-GNOME-Autostart-enabled") || had;
    if (!had) return not_found("no flag");
    return xdg_.write(*entry);
  }

 private:
  const XdgAutostart& xdg_;
};

class XdgAutostartStore final : public AutostartStore {
 public:
  explicit XdgAutostartStore(std::string name) : xdg_(std::move(name)) {}

  StoreResult<std::unique_ptr<AutostartKeyHandle>> open_key(AutostartKey key, KeyAccess) override {
    auto path = key == AutostartKey::Run ? xdg_.folder() : xdg_.file();
    if (!path.ok()) return path.error();
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) return errno_error(*path);
    if (key == AutostartKey::Run) {
      if (!S_ISDIR(st.st_mode)) return failure(fmt::format("{} is not a folder", path->string()));
      return std::unique_ptr<AutostartKeyHandle>(std::make_unique<RunKey>(xdg_));
    }
    return std::unique_ptr<AutostartKeyHandle>(std::make_unique<ApprovalKey>(xdg_));
  }

  StoreResult<std::unique_ptr<AutostartKeyHandle>> create_key(AutostartKey key,
                                                              KeyAccess access) override {
    if (key == AutostartKey::Run) {
      auto dir = xdg_.folder();
      if (!dir.ok()) return dir.error();
      std::error_code ec;
      fs::create_directories(*dir, ec);
      if (ec) return failure(fmt::format("creating {}: {}", dir->string(), ec.message()));
    }
    return open_key(key, access);
  }

 private:
  XdgAutostart xdg_;
};

}  // namespace

std::unique_ptr<AutostartStore> open_autostart_store(const std::string& name) {
  return std::make_unique<XdgAutostartStore>(name);
}

}  // namespace fw::platform
