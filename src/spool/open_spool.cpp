#include "spool/open_spool.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "spool/salvage.hpp"
#include "util/text.hpp"

namespace fw::spool {

namespace fs = std::filesystem;

namespace {

// An entry exists when its own metadata can be read; a dangling symbolic link
// counts, so that nothing is ever renamed over it.
bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool move_file(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool is_companion_name(std::string_view name) {
  return std::any_of(std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes),
                     [name](std::string_view suffix) { return name.ends_with(suffix); });
}

// Moves the damaged file and then its companions aside. When a companion
// cannot follow, everything already moved goes back (companions first, so
// that agent.db never reappears without its journal) and false is returned.
bool move_aside(const std::string& db, const std::string& backup) {
  if (!move_file(db, backup)) return false;
  std::vector<std::string_view> moved;
  for (std::string_view suffix : kCompanionSuffixes) {
    const std::string from = db + std::string(suffix);
    if (!entry_exists(from)) continue;
    if (move_file(from, backup + std::string(suffix))) {
      moved.push_back(suffix);
      continue;
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      move_file(backup + std::string(*it), db + std::string(*it));
    move_file(backup, db);
    return false;
  }
  return true;
}

OpenedLocalDb recover(const fs::path& db_path, const std::string& stamp, DbProblem problem) {
  const fs::path folder = folder_of(db_path);
  const fs::path backup = choose_backup_path(folder, stamp);
  if (!move_aside(db_path.string(), backup.string()))
    return LocalDb::open_in_memory(db_path, false, problem);

  const std::string backup_name = backup.filename().string();
  std::string moved_aside = text::from_utf8_lossy(backup_name);
  auto fresh = LocalDb::open(db_path);
  if (!fresh.ok()) {
    OpenedLocalDb out = LocalDb::open_in_memory(db_path, false, problem);
    out.moved_aside = std::move(moved_aside);
    return out;
  }
  const SalvageCounts salvaged = salvage_from(backup, *fresh);
  prune_backups(folder, backup_name);
  return OpenedLocalDb{std::move(*fresh),
                       std::move(moved_aside),
                       salvaged,
                       true,
                       false,
                       LocalDbState::Recovered,
                       problem};
}

}  // namespace

fs::path choose_backup_path(const fs::path& folder, const std::string& backup_stamp) {
  const std::string base = (folder / (std::string(kBackupPrefix) + backup_stamp)).string();
  const auto is_free = [](const std::string& candidate) {
    if (entry_exists(candidate)) return false;
    return std::none_of(
        std::begin(kCompanionSuffixes), std::end(kCompanionSuffixes),
        [&](std::string_view s) { return entry_exists(candidate + std::string(s)); });
  };
  if (is_free(base)) return base;
  for (uint64_t n = 2;; ++n) {
    std::string candidate = base + "-" + std::to_string(n);
    if (is_free(candidate)) return candidate;
  }
}

void prune_backups(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> others;
  bool keep_present = false;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.starts_with(kBackupPrefix) || is_companion_name(name))
      continue;
    if (name == keep) {
      keep_present = true;
    } else {
      others.push_back(name);
    }
  }
  // A listing cut short could hide newer backups and delete the wrong ones.
  if (ec) return;
  std::sort(others.begin(), others.end());  // byte order
  const size_t slots = kBackupsKept - (keep_present ? 1 : 0);
  if (others.size() <= slots) return;
  const size_t excess = others.size() - slots;
  for (size_t i = 0; i < excess; ++i) {
    const std::string path = (folder / others[i]).string();
    ::unlink(path.c_str());
    for (std::string_view suffix : kCompanionSuffixes)
      ::unlink((path + std::string(suffix)).c_str());
  }
}

OpenedLocalDb open_spool(const fs::path& db_path, bool secondary, const std::string& backup_stamp) {
  auto opened = LocalDb::open(db_path);
  if (opened.ok()) {
    return OpenedLocalDb{std::move(*opened), std::nullopt,          {},          true,
                         secondary,          LocalDbState::Healthy, std::nullopt};
  }
  // The detail only describes the failure; start-up never logs it.
  const DbProblem problem = opened.error().problem;
  if (secondary || !is_damage(problem)) return LocalDb::open_in_memory(db_path, secondary, problem);
  return recover(db_path, backup_stamp, problem);
}

}  // namespace fw::spool
