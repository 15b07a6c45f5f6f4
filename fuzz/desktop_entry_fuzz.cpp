// The desktop entry readers on any file text, with the edits the autostart
// store makes to it. An unchanged file comes back byte for byte; a key set
// reads back as its value, also after the file is written and read again,
// and leaves the other keys alone; a removed key is gone; the Exec line the
// store writes for a command gives that command back; and the name the
// application index takes from an entry is text the agent can store and
// send (UTF-8).
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/linux/desktop_entries.hpp"
#include "platform/linux/desktop_entry_file.hpp"
#include "util/text.hpp"

namespace {

using fw::platform::DesktopEntryFile;

// The keys the agent reads and writes.
constexpr std::array<std::string_view, 7> KEYS = {
    "Exec", "Hidden", "Type", "Name", "X-GNOME-Autostart-enabled", "StartupWMClass", "Name[fr]"};

std::vector<std::optional<std::string>> all_raw(const DesktopEntryFile& file) {
  std::vector<std::optional<std::string>> out;
  for (std::string_view key : KEYS) out.push_back(file.raw(key));
  return out;
}

void check_index_entry(std::string_view text) {
  const auto entry = fw::platform::x11::parse_desktop_entry(text);
  if (!entry) return;
  FUZZ_CHECK(!entry->name.empty());
  FUZZ_CHECK(fw::text::is_valid_utf8(entry->name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const size_t key_index = in.ConsumeIntegralInRange<size_t>(0, KEYS.size() - 1);
  const std::string_view key = KEYS[key_index];
  const std::string value = in.ConsumeRandomLengthString(64);
  std::vector<std::string> argv;
  for (size_t n = in.ConsumeIntegralInRange<size_t>(1, 4); n > 0; --n) {
    std::string arg = in.ConsumeRandomLengthString(24);
    // A program's arguments are C strings.
    arg = arg.substr(0, arg.find('\0'));
    argv.push_back(std::move(arg));
  }
  const std::string text = in.ConsumeRemainingBytesAsString();

  check_index_entry(text);
  const DesktopEntryFile original = DesktopEntryFile::parse(text);
  FUZZ_CHECK(original.text() == text);
  const auto before = all_raw(original);

  // Set, then read back, also from the written text.
  {
    DesktopEntryFile file = original;
    const std::string escaped = fw::platform::escape_desktop_value(value);
    FUZZ_CHECK(fw::platform::unescape_desktop_value(escaped) == value);
    file.set_raw(key, escaped);
    const DesktopEntryFile reread = DesktopEntryFile::parse(file.text());
    FUZZ_CHECK(reread.text() == file.text());
    for (const DesktopEntryFile* f : {&std::as_const(file), &reread}) {
      const auto after = all_raw(*f);
      for (size_t i = 0; i < KEYS.size(); ++i) {
        if (i == key_index) {
          FUZZ_CHECK(after[i] == escaped);
        } else {
          FUZZ_CHECK(after[i] == before[i]);
        }
      }
    }
  }

  // Remove.
  {
    DesktopEntryFile file = original;
    const bool had = file.remove(key);
    FUZZ_CHECK(had == before[key_index].has_value());
    const DesktopEntryFile reread = DesktopEntryFile::parse(file.text());
    for (const DesktopEntryFile* f : {&std::as_const(file), &reread}) {
      const auto after = all_raw(*f);
      for (size_t i = 0; i < KEYS.size(); ++i)
        FUZZ_CHECK(i == key_index ? !after[i].has_value() : after[i] == before[i]);
    }
  }

  // The autostart store's Exec line for a command, read back as it reads it.
  {
    DesktopEntryFile file = original;
    file.set_raw("Exec", fw::platform::escape_desktop_value(fw::platform::exec_line(argv)));
    const DesktopEntryFile reread = DesktopEntryFile::parse(file.text());
    const auto exec = reread.raw("Exec");
    FUZZ_CHECK(exec.has_value());
    const auto back = fw::platform::parse_exec_line(fw::platform::unescape_desktop_value(*exec));
    FUZZ_CHECK(back.ok() && *back == argv);
    check_index_entry(file.text());
  }
  return 0;
}
