#include "spool/open_spool.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <optional>
#include <utility>

#include "spool/salvage.hpp"
#include "util/durable_file.hpp"
#include "util/private_files.hpp"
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
  return std::any_of(std::begin(COMPANION_SUFFIXES), std::end(COMPANION_SUFFIXES),
                     [name](std::string_view suffix) { return name.ends_with(suffix); });
}

// Renames each companion of `spool_path` that exists to the same suffix after
// `backup`. When one cannot follow, those already moved go back and false is
// returned.
bool move_companions(const std::string& spool_path, const std::string& backup) {
  std::vector<std::string_view> moved;
  for (std::string_view suffix : COMPANION_SUFFIXES) {
    const std::string from = spool_path + std::string(suffix);
    if (!entry_exists(from)) continue;
    if (move_file(from, backup + std::string(suffix))) {
      moved.push_back(suffix);
      continue;
    }
    for (auto it = moved.rbegin(); it != moved.rend(); ++it)
      move_file(backup + std::string(*it), spool_path + std::string(*it));
    return false;
  }
  return true;
}

void at_step(const RebuildHook& hook, RebuildStep step) {
  if (hook) hook(step);
}

// Moves the damaged file and then its companions aside. When a companion
// cannot follow, everything already moved goes back (companions first, so
// that agent.db never reappears without its journal) and false is returned.
bool move_aside(const std::string& spool_path, const std::string& backup, const RebuildHook& hook) {
  if (!move_file(spool_path, backup)) return false;
  at_step(hook, RebuildStep::DamagedMoved);
  if (move_companions(spool_path, backup)) return true;
  move_file(backup, spool_path);
  return false;
}

void remove_with_companions(const fs::path& path) {
  ::unlink(path.c_str());
  for (std::string_view suffix : COMPANION_SUFFIXES)
    ::unlink((path.string() + std::string(suffix)).c_str());
}

// The files of one rebuild, all in the folder of agent.db.
struct RebuildFiles {
  fs::path folder;
  fs::path spool_path;
  fs::path fresh;      // the spool being filled
  fs::path done;       // the record of a complete fresh spool
  fs::path done_temp;  // the record while it is written
};

RebuildFiles rebuild_files(const fs::path& spool_path) {
  RebuildFiles f;
  f.folder = folder_of(spool_path);
  f.spool_path = spool_path;
  f.fresh = f.folder / SALVAGE_NAME;
  f.done = f.folder / SALVAGE_DONE_NAME;
  f.done_temp = f.done;
  f.done_temp += ".tmp";
  return f;
}

// What a complete fresh spool needs to be put in place, and what start-up
// reports once it is.
struct DoneRecord {
  std::string backup_name;
  DbProblem problem = DbProblem::Other;
  SalvageCounts salvaged{};
};

std::string encode_record(const DoneRecord& r) {
  return fmt::format("{}\n{}\n{} {} {} {}\n", r.backup_name, problem_name(r.problem), r.salvaged[0],
                     r.salvaged[1], r.salvaged[2], r.salvaged[3]);
}

std::optional<DbProblem> damage_named(std::string_view name) {
  for (uint8_t v = 0; v <= static_cast<uint8_t>(DbProblem::Other); ++v) {
    const auto problem = static_cast<DbProblem>(v);
    if (is_damage(problem) && problem_name(problem) == name) return problem;
  }
  return std::nullopt;
}

// The record as encode_record writes it; none for anything else (a record
// that cannot be trusted is never acted on).
std::optional<DoneRecord> read_record(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string name, problem, counts;
  if (!std::getline(in, name) || !std::getline(in, problem) || !std::getline(in, counts))
    return std::nullopt;
  DoneRecord r;
  if (!name.starts_with(BACKUP_PREFIX) || name.find('/') != std::string::npos ||
      is_companion_name(name))
    return std::nullopt;
  r.backup_name = name;
  const auto named = damage_named(problem);
  if (!named) return std::nullopt;
  r.problem = *named;
  const char* p = counts.data();
  const char* end = counts.data() + counts.size();
  for (size_t i = 0; i < r.salvaged.size(); ++i) {
    if (i > 0) {
      if (p == end || *p != ' ') return std::nullopt;
      ++p;
    }
    const auto [next, ec] = std::from_chars(p, end, r.salvaged[i]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  if (p != end) return std::nullopt;
  return r;
}

OpenedLocalDb in_memory_after_move(const RebuildFiles& f, const DoneRecord& r) {
  OpenedLocalDb out = LocalDb::open_in_memory(f.spool_path, false, r.problem);
  out.moved_aside = text::from_utf8_lossy(r.backup_name);
  return out;
}

// The rebuilt agent.db opened as any other file, then old backups pruned.
OpenedLocalDb open_rebuilt(const RebuildFiles& f, const DoneRecord& r) {
  auto rebuilt = LocalDb::open(f.spool_path);
  if (!rebuilt.ok()) return in_memory_after_move(f, r);
  prune_backups(f.folder, r.backup_name);
  return OpenedLocalDb{std::move(*rebuilt),
                       text::from_utf8_lossy(r.backup_name),
                       r.salvaged,
                       true,
                       false,
                       LocalDbState::Recovered,
                       r.problem};
}

// The last steps, once the damaged file and its companions are aside: the
// fresh spool takes the name agent.db and the record goes.
OpenedLocalDb put_in_place(const RebuildFiles& f, const DoneRecord& r, const RebuildHook& hook) {
  if (!move_file(f.fresh.string(), f.spool_path.string())) return in_memory_after_move(f, r);
  (void)sync_folder(f.folder);
  at_step(hook, RebuildStep::FreshInPlace);
  ::unlink(f.done.c_str());
  (void)sync_folder(f.folder);
  at_step(hook, RebuildStep::Finished);
  return open_rebuilt(f, r);
}

// A rebuild that an earlier start left with its fresh spool complete: the
// moves it had not made yet, never another salvage. None when there is no
// such rebuild (a record that cannot be read, or that does not fit the files
// found, is removed: the damaged file is then still in place).
std::optional<OpenedLocalDb> finish_rebuild(const RebuildFiles& f, const std::string& stamp,
                                            const RebuildHook& hook) {
  if (!entry_exists(f.done.string())) return std::nullopt;
  const auto record = read_record(f.done);
  const std::string backup = record ? (f.folder / record->backup_name).string() : std::string();
  const bool fresh_left = entry_exists(f.fresh.string());
  if (!record && fresh_left && !entry_exists(f.spool_path.string())) {
    // The record was damaged after the damaged file had gone: the fresh
    // spool is complete all the same. Companions still under agent.db's name
    // go aside first, so that a journal of the damaged file is never played
    // into it; then it opens as any other file.
    const fs::path aside = choose_backup_path(f.folder, stamp);
    if (!move_companions(f.spool_path.string(), aside.string()) ||
        !move_file(f.fresh.string(), f.spool_path.string()))
      return LocalDb::open_in_memory(f.spool_path, false, DbProblem::Inaccessible);
    ::unlink(f.done.c_str());
    (void)sync_folder(f.folder);
    return std::nullopt;
  }
  // Both the damaged file and a file under the backup's name: that file was
  // not made by this rebuild (the name was free when the record was written).
  if (!record || (fresh_left && entry_exists(f.spool_path.string()) && entry_exists(backup))) {
    ::unlink(f.done.c_str());
    (void)sync_folder(f.folder);
    return std::nullopt;
  }
  if (!fresh_left) {
    // Only the record was left: the rebuilt file is agent.db already.
    ::unlink(f.done.c_str());
    (void)sync_folder(f.folder);
    at_step(hook, RebuildStep::Finished);
    return open_rebuilt(f, *record);
  }
  if (entry_exists(f.spool_path.string())) {
    if (!move_aside(f.spool_path.string(), backup, hook))
      return LocalDb::open_in_memory(f.spool_path, false, record->problem);
  } else if (!move_companions(f.spool_path.string(), backup)) {
    return in_memory_after_move(f, *record);
  }
  (void)sync_folder(f.folder);
  at_step(hook, RebuildStep::CompanionsMoved);
  return put_in_place(f, *record, hook);
}

// The damaged file stays where it is until the fresh spool beside it holds
// every row salvaged, committed and on the disk; only then is it moved aside.
// Any failure up to there leaves it in place and runs in memory.
OpenedLocalDb rebuild(const RebuildFiles& f, const std::string& stamp, DbProblem problem,
                      const RebuildHook& hook) {
  const auto give_up = [&] {
    remove_with_companions(f.fresh);
    return LocalDb::open_in_memory(f.spool_path, false, problem);
  };
  DoneRecord record;
  record.problem = problem;
  {
    auto fresh = LocalDb::open(f.fresh);
    if (!fresh.ok()) return give_up();
    const SalvageReport report =
        salvage_with_report(f.spool_path, *fresh, static_cast<int64_t>(std::time(nullptr)),
                            [&hook] { at_step(hook, RebuildStep::RowsCopied); });
    if (!report.committed) return give_up();
    record.salvaged = report.inserted;
  }  // closed before it is flushed and renamed
  if (!sync_file(f.fresh).ok() || !sync_folder(f.folder).ok()) return give_up();
  at_step(hook, RebuildStep::FreshSynced);

  const fs::path backup = choose_backup_path(f.folder, stamp);
  record.backup_name = backup.filename().string();
  if (!replace_file_durably(f.done, f.done_temp, encode_record(record), 0600).ok()) {
    ::unlink(f.done_temp.c_str());
    ::unlink(f.done.c_str());
    return give_up();
  }
  at_step(hook, RebuildStep::DoneRecorded);
  if (!move_aside(f.spool_path.string(), backup.string(), hook)) {
    ::unlink(f.done.c_str());
    (void)sync_folder(f.folder);
    return give_up();
  }
  (void)sync_folder(f.folder);
  at_step(hook, RebuildStep::CompanionsMoved);
  return put_in_place(f, record, hook);
}

}  // namespace

fs::path choose_backup_path(const fs::path& folder, const std::string& backup_stamp) {
  const std::string base = (folder / (std::string(BACKUP_PREFIX) + backup_stamp)).string();
  const auto is_free = [](const std::string& candidate) {
    if (entry_exists(candidate)) return false;
    return std::none_of(
        std::begin(COMPANION_SUFFIXES), std::end(COMPANION_SUFFIXES),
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
    if (!text::is_valid_utf8(name) || !name.starts_with(BACKUP_PREFIX) || is_companion_name(name))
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
  const size_t slots = BACKUPS_KEPT - (keep_present ? 1 : 0);
  if (others.size() <= slots) return;
  const size_t excess = others.size() - slots;
  for (size_t i = 0; i < excess; ++i) {
    remove_with_companions(folder / others[i]);
  }
}

OpenedLocalDb open_spool(const fs::path& spool_path, bool secondary,
                         const std::string& backup_stamp, const RebuildHook& hook) {
  const RebuildFiles files = rebuild_files(spool_path);
  if (!secondary) {
    if (auto finished = finish_rebuild(files, backup_stamp, hook)) return std::move(*finished);
    // An unfinished fresh spool: the damaged file is still in place, and the
    // salvage begins again from it.
    remove_with_companions(files.fresh);
    ::unlink(files.done_temp.c_str());
  }
  // A secondary instance never makes the file: while the primary rebuilds it,
  // agent.db is missing for a moment, and a file made then would be lost.
  auto opened = secondary ? LocalDb::open_existing(spool_path) : LocalDb::open(spool_path);
  if (opened.ok()) {
    return OpenedLocalDb{std::move(*opened), std::nullopt,          {},          true,
                         secondary,          LocalDbState::Healthy, std::nullopt};
  }
  // The detail only describes the failure; start-up never logs it.
  const DbProblem problem = opened.error().problem;
  if (secondary || !is_damage(problem))
    return LocalDb::open_in_memory(spool_path, secondary, problem);
  return rebuild(files, backup_stamp, problem, hook);
}

std::optional<ReopenedSpool> reopen_if_replaced(LocalDb& spool, bool secondary,
                                                const std::string& backup_stamp, int64_t now) {
  if (!spool.file() || !spool.file_replaced()) return std::nullopt;
  const fs::path path = *spool.file();
  // Start-up makes the data folder before it opens the spool.
  (void)create_private_folders(folder_of(path));
  ReopenedSpool out{open_spool(path, secondary, backup_stamp), {}};
  out.carried = salvage_connection(spool.conn(), out.opened.db, now).inserted;
  return out;
}

}  // namespace fw::spool
