#include "runtime/mod_install.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "mod_install_journal.h"
#include "platform/error.h"
#include "platform/file_sync.h"
#include "platform/fs.h"
#include "platform/input_file.h"
#include "platform/library.h"
#include "platform/new_file.h"
#include "platform/process.h"
#include "runtime/mod_file_handle.h"
#include "runtime/mod_manifest.h"
#include "runtime/mods.h"
#include "runtime/run_state.h"

namespace runtime::mods {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxEntryName = 1023;

std::string file_name(const fs::path& p) { return printable(p.filename().string()); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);  // a file that cannot be deleted stays, without a text
}

// Whether anything bears the name, a link (dangling or not) included.
bool exists_now(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

std::function<void(InstallStep, const fs::path&)>& step_hook() {
  static std::function<void(InstallStep, const fs::path&)> hook;
  return hook;
}
std::atomic<bool>& stopping() {
  static std::atomic<bool> stop{false};
  return stop;
}
// Thrown by a file step once the program is ending, and caught where an
// install was entered: what the install made is left as a death at that
// step would leave it, which the journal settles at the next start.
struct InstallStoppedHere {};

// From the moment a close is asked for: the rest of the end (the renderer's
// and the UI's, the runtime's threads joined) may take longer than an
// install's remaining files.
bool ending() { return stopping().load() || runtime::exit_requested(); }

// Its one error line; the UI says nothing of it, as the program is going.
const char kInstallStopped[] = "The install stopped: the program is closing.";

void step(InstallStep s, const fs::path& file) {
  if (step_hook()) step_hook()(s, file);
  if (ending()) throw InstallStoppedHere{};
}

// One install's file steps at a time: two plans never stage, replace or
// delete at once.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

// The data folder's lock, which settings writes take too: held across an
// install's file steps and each change of the journal, so that two copies
// of the program on one data folder take turns.
struct FolderTurn {
  platform::fs::FolderLock lock;
  FolderTurn() : lock(journal_path().parent_path(), wait()) {}
  // Not held (another holder kept it too long, or the program is ending):
  // the step is not taken.
  bool ok() const { return lock.may_write(); }

 private:
  static platform::fs::LockWait wait() {
    platform::fs::LockWait w = platform::fs::waiting_for(journal_path());
    w.before_waiting = [] {
      std::fprintf(stderr, "[ZVK] Another install, mods scan or settings write holds the data folder; waiting for it\n");
    };
    return w;
  }
};

TargetSeen look_at(const fs::path& target) {
  const platform::fs::FileIdentity file = platform::fs::identify(target);
  return {file.kind != platform::fs::FileIdentity::Kind::Missing, file};
}

JournalEntry record_of(const fs::path& made, const fs::path& target, const std::string& owner) {
  return {platform::process::current_pid(), made.filename().string(), target.filename().string(), owner};
}

// The reason an OS error gives, for the end of a line: " (reason)".
std::string because(int error) { return error != 0 ? " (" + platform::error_text(error) + ")" : std::string(); }

bool is_archive_kind(const fs::path& p) { return p.extension() == ".zmod" || p.extension() == ".tpz"; }

// Whether a container's entry name has a folder part (a root, a drive,
// ".." or a plain folder): only plain names are installed, straight into
// the mods folder, so that no entry can reach through a folder or a link
// found there. "\\" separates as well as "/", since archives made on
// Windows may use either.
bool has_folder_part(std::string_view name) {
  return name.find_first_of("/\\:") != std::string_view::npos || name == "." || name == "..";
}

bool has_control_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// A mod archive with a manifest that parses, or (for a ".tpz" target) a
// texture pack with "render.json" at its root in any letter case. A
// manifest refused gives `why`: what is wrong, naming the field.
bool validate(ZipModFileHandle& archive, const fs::path& target, const SemVer& pack_version,
              InstallPlanEntry& entry, std::string* why = nullptr) {
  bool found = false;
  std::vector<std::uint8_t> manifest = archive.read_entry("mod.json", found);
  if (found) {
    ModDescriptor d;
    std::string field;
    if (const ModOpenError e = parse_mod_json(d, manifest, field, nullptr); e != ModOpenError::Good) {
      if (why != nullptr) *why = open_error_text(e) + (field.empty() ? "" : " (" + field + ")");
      return false;
    }
    entry.mod_id = d.mod_id;
    entry.display_name = d.display_name;
    entry.mod_version = d.version;
    entry.mod_path = target;
    return true;
  }
  if (target.extension() == ".tpz" && zip_name_locate(archive.archive(), "render.json", ZIP_FL_NOCASE) >= 0) {
    std::u8string stem = target.stem().u8string();
    entry.mod_id.assign(stem.begin(), stem.end());
    entry.display_name = entry.mod_id;
    entry.mod_version = pack_version;
    entry.mod_path = target;
    return true;
  }
  return false;
}

// "Ignoring <name> for installation. <reason>" when flagged.
bool refuse_flagged(const InstallPlanEntry& entry, const std::string& name, InstallPlan& plan) {
  if (!mod_version_is_flagged(entry.mod_id, entry.mod_version)) return false;
  plan.errors.push_back("Ignoring " + name + " for installation. " +
                        mod_flag_reason_text(mod_flag_reason(entry.mod_id)));
  return true;
}

}  // namespace

bool has_dll_extension(const fs::path& path) { return path.extension() == platform::library_suffix(); }

namespace {

// The zip reader hands the pieces in order, each written at the file's
// end; 0 makes it stop with a failure.
std::size_t write_zip_entry_to_stream(platform::fs::NewFile& out, const void* data, std::size_t size) {
  return out.write(data, size) ? size : 0;
}

enum class Extracted { Good, Failed, TooLarge, WrongSize, WriteFailed };

// Streams one entry into the file without holding it in memory. The size
// the archive declares is checked against the limit before a byte is
// written and held to while inflating: a small archive can inflate to
// gigabytes, so reading stops one byte past the declared end.
Extracted extract_entry(zip* archive, zip_uint64_t index, platform::fs::NewFile& out, std::uint64_t limit,
                        std::uint64_t& written) {
  written = 0;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return Extracted::Failed;
  if (st.size > limit) return Extracted::TooLarge;
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return Extracted::Failed;
  std::vector<char> buffer(64 * 1024);
  Extracted result = Extracted::Good;
  for (;;) {
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), st.size - written + 1);
    zip_int64_t n = zip_fread(file, buffer.data(), want);
    if (n == 0) break;
    if (n < 0) {
      result = Extracted::Failed;
      break;
    }
    if (written + static_cast<std::uint64_t>(n) > st.size) {
      result = Extracted::WrongSize;
      break;
    }
    if (write_zip_entry_to_stream(out, buffer.data(), static_cast<std::size_t>(n)) == 0) {
      result = Extracted::WriteFailed;
      break;
    }
    written += static_cast<std::uint64_t>(n);
  }
  if (result == Extracted::Good && written != st.size) result = Extracted::WrongSize;
  if (zip_fclose(file) != 0 && result == Extracted::Good) result = Extracted::Failed;
  return result;
}

// The files this process's installs have made or are making, and the
// targets of plans not committed or discarded yet: a scan leaves them be.
struct HeldFiles {
  std::mutex mutex;
  std::set<std::string> made;
  std::multiset<fs::path> targets;
};
HeldFiles& held_files() {
  static HeldFiles held;
  return held;
}

void hold_made(const fs::path& made) {
  std::lock_guard lock(held_files().mutex);
  held_files().made.insert(made.filename().string());
}
void release_made(const fs::path& made) {
  std::lock_guard lock(held_files().mutex);
  held_files().made.erase(made.filename().string());
}
bool made_here(const std::string& name) {
  std::lock_guard lock(held_files().mutex);
  return held_files().made.count(name) != 0;
}
void hold_target(const fs::path& target) {
  std::lock_guard lock(held_files().mutex);
  held_files().targets.insert(target);
}
void release_target(const fs::path& target) {
  std::lock_guard lock(held_files().mutex);
  auto it = held_files().targets.find(target);
  if (it != held_files().targets.end()) held_files().targets.erase(it);
}

const char kFolderKept[] =
    "Unable to install: another program (another copy of Korvane?) kept the data folder locked. Try again once it's "
    "done.";
const char kNoJournal[] = "Unable to install: the record of the install cannot be written in the data folder.";

// Holds the files about to be made (a scan of this process leaves them be)
// and records them before the first is made; the reason (nothing may be
// made) when the journal cannot be written, else nullptr.
const char* record_new_files(const std::vector<std::pair<fs::path, fs::path>>& made_and_target) {
  if (made_and_target.empty()) return nullptr;
  for (const auto& [made, target] : made_and_target) hold_made(made);
  step(InstallStep::Record, journal_path());
  FolderTurn turn;
  if (turn.ok()) {
    // Taken under the folder's lock, so that no scan finds the lock's file
    // made and not yet held.
    const std::string& owner = installer_lock();
    std::vector<JournalEntry> records;
    for (const auto& [made, target] : made_and_target) records.push_back(record_of(made, target, owner));
    if (!owner.empty() && journal_add(records)) return nullptr;
  }
  for (const auto& [made, target] : made_and_target) release_made(made);
  return turn.ok() ? kNoJournal : kFolderKept;
}

// The files are gone or in their places: no longer recorded or held.
// Like record_new_files, it takes the data folder's lock itself, so neither
// may be called with it held (a second holder in one process waits too).
void forget_files(const std::vector<fs::path>& made) {
  if (made.empty()) return;
  std::vector<std::string> names;
  for (const fs::path& p : made) names.push_back(p.filename().string());
  step(InstallStep::Record, journal_path());
  {
    // Not dropped now, the records are settled by a later scan.
    FolderTurn turn;
    if (turn.ok()) journal_drop(names);
  }
  for (const fs::path& p : made) release_made(p);
}


// What one preparation has staged so far and has left to write.
struct Staging {
  InstallPlan& plan;
  InstallBudget caps;
  const InstallProgress& progress;
  std::size_t kept = 0;
  std::uint64_t used = 0;
  std::map<fs::path, std::string> staged_from;  // target -> what brought it
  std::uint64_t entry_limit() const { return std::min(caps.entry_bytes, caps.total_bytes - used); }

  // False, with its line, when the target cannot be staged now: this drop
  // brought it already, or another install of this process has it staged.
  bool claim(const fs::path& target, const std::string& source) {
    if (auto it = staged_from.find(target); it != staged_from.end()) {
      plan.errors.push_back(file_name(target) + " comes from both " + it->second + " and " + source +
                            "; install one of them at a time.");
      return false;
    }
    if (held_by_install_plan(target)) {
      plan.errors.push_back(file_name(target) + " is being installed already; try again once that install has finished.");
      return false;
    }
    return true;
  }
  void staged(const fs::path& target, const std::string& source) {
    staged_from.emplace(target, source);
    hold_target(target);
  }
  // Fresh staged names for the targets, recorded in one write of the
  // journal before any is made; empty (with its line) when it cannot be
  // written. A name recorded and never used is forgotten with the others.
  std::vector<fs::path> reserve(const std::vector<fs::path>& targets) {
    std::vector<std::pair<fs::path, fs::path>> batch;
    for (const fs::path& target : targets) batch.emplace_back(install_file_name(target, InstallFileKind::Staged), target);
    if (const char* why = record_new_files(batch)) {
      if (std::find(plan.errors.begin(), plan.errors.end(), why) == plan.errors.end()) plan.errors.push_back(why);
      return std::vector<fs::path>(targets.size());
    }
    std::vector<fs::path> names;
    for (auto& [made, target] : batch) {
      unused.insert(made);
      names.push_back(std::move(made));
    }
    return names;
  }
  // A staged file that is kept in the plan.
  void keep(const fs::path& made) {
    unused.erase(made);
    if (progress) progress(++kept);
  }
  // A staged file that was deleted or never made: forgotten at the end.
  void drop_staged(const fs::path& made) {
    remove_quietly(made);
    unused.insert(made);
  }
  // Every name reserved and not kept, forgotten in one write.
  void forget_unused() {
    forget_files(std::vector<fs::path>(unused.begin(), unused.end()));
    unused.clear();
  }
  std::set<fs::path> unused;
};

// Creates the staged file and extracts the entry into it; anything but
// Good (the file deleted) when the extraction or the write fails, nullopt
// when the file cannot be created. `error` is the OS error, if any.
std::optional<Extracted> stage_entry(zip* archive, zip_uint64_t index, const fs::path& staged, Staging& st,
                                     int& error) {
  platform::fs::NewFile out;
  error = 0;
  if (!out.create(staged)) {
    error = out.error();
    return std::nullopt;
  }
  step(InstallStep::Stage, staged);
  std::uint64_t written = 0;
  Extracted result = extract_entry(archive, index, out, st.entry_limit(), written);
  if (result == Extracted::Good && !out.finish(false)) result = Extracted::WriteFailed;
  if (result != Extracted::Good) {
    error = out.error();
    remove_quietly(staged);
    return result;
  }
  st.used += written;
  return result;
}

// The text for an entry that was not staged.
std::string extract_failure(Extracted result, const fs::path& target, const std::string& container_name, int error) {
  const std::string entry = file_name(target) + " in " + container_name;
  switch (result) {
    case Extracted::TooLarge: return entry + " is larger than an install may write.";
    case Extracted::WrongSize: return entry + " is not the size its archive declares.";
    default: return "Failed to install " + container_name + " to mod directory" + because(error) + ".";
  }
}

// The entries a container holds for installing: ".zmod", ".tpz" and
// library files. Links are passed over, as they read as missing; so is a
// name too long, as a cut one would name another file.
bool install_candidate(zip* za, zip_uint64_t index, std::string_view& name) {
  const char* raw = zip_get_name(za, index, 0);
  if (raw == nullptr || zip_entry_is_link(za, index)) return false;
  name = raw;
  if (name.size() > kMaxEntryName) return false;
  const fs::path target(std::u8string(name.begin(), name.end()));
  return is_archive_kind(target) || has_dll_extension(target);
}

// Copies an archive given directly to its staged name, never through a
// link and never over a file, and only from a regular file (one swapped
// for a FIFO since it was read as a zip is refused, not waited on); false
// with the OS error when it failed.
bool copy_archive(const fs::path& from, const fs::path& staged, int& error) {
  error = 0;
  platform::fs::InputFile in;
  if (!in.open(from)) {
    error = in.status().error != 0 ? in.status().error : EINVAL;
    return false;
  }
  platform::fs::NewFile out;
  if (!out.create(staged)) {
    error = out.error();
    return false;
  }
  step(InstallStep::Stage, staged);
  std::vector<std::byte> buffer(64 * 1024);
  bool ok = true;
  std::int64_t at = 0;
  while (ok) {
    const std::size_t n = in.read_at(at, buffer);
    if (in.error() != 0) {
      ok = false;
      error = in.error();
      break;
    }
    if (n == 0) break;
    if (!out.write(buffer.data(), n)) ok = false;
    at += static_cast<std::int64_t>(n);
  }
  if (ok && !out.finish(false)) ok = false;
  if (!ok) {
    if (error == 0) error = out.error();
    remove_quietly(staged);
  }
  return ok;
}

// Installed files of the entry's mod under another name: the install
// replaces them as it replaces a file of the same name.
void find_replaced(InstallPlanEntry& entry) {
  if (entry.mod_id.empty()) return;
  const fs::path installed = mod_file_for_id(entry.mod_id);
  if (installed.empty() || installed == entry.mod_path || installed.parent_path() != entry.mod_path.parent_path())
    return;
  const TargetSeen seen = look_at(installed);
  if (seen.file.kind != platform::fs::FileIdentity::Kind::Regular) return;
  entry.replaces.push_back(installed);
  entry.replaces_seen.push_back(seen);
  entry.needs_overwrite_confirmation = true;
}

// What the plan holds of one target once its file is staged.
void add_staged(InstallPlanEntry& entry, const fs::path& made, const TargetSeen& seen) {
  entry.staged.push_back(made);
  entry.seen.push_back(seen);
  if (seen.present) entry.needs_overwrite_confirmation = true;
}

// `made` is the staged name reserved for it (empty when none could be).
void stage_mod_archive(const fs::path& path, ZipModFileHandle& archive, Staging& st, const fs::path& made) {
  InstallPlan& plan = st.plan;
  const fs::path target = mods_folder_path() / path.filename();
  InstallPlanEntry entry;
  std::string why;
  bool valid = validate(archive, target, SemVer{0, 0, 0, ""}, entry, &why);
  if (refuse_flagged(entry, file_name(path), plan)) return;
  if (!valid) {
    plan.errors.push_back(printable(path.string()) + " is not a mod" + (why.empty() ? "." : ": " + why + "."));
    return;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  const std::uint64_t counted = ec ? 0 : size;  // the zip reader just read it: a failure here is no refusal
  if (counted > st.caps.total_bytes - st.used) {
    plan.errors.push_back(file_name(path) + " is larger than an install may write.");
    return;
  }
  if (made.empty() || !st.claim(target, path.string())) return;
  const TargetSeen seen = look_at(target);
  int error = 0;
  if (!copy_archive(path, made, error)) {
    st.drop_staged(made);
    plan.errors.push_back("Unable to install " + file_name(path) + " to mod directory" + because(error) + ".");
    return;
  }
  st.staged(target, path.string());
  st.keep(made);
  st.used += counted;
  add_staged(entry, made, seen);
  find_replaced(entry);
  plan.entries.push_back(std::move(entry));
}

void stage_zip_contents(const fs::path& path, ZipModFileHandle& container, Staging& st) {
  InstallPlan& plan = st.plan;
  const fs::path mods = mods_folder_path();
  const std::string container_name = file_name(path);
  zip* za = container.archive();
  zip_int64_t count = zip_get_num_entries(za, 0);
  struct Library {
    fs::path target, made;
    TargetSeen seen;
  };
  std::vector<Library> libraries;
  bool archive_seen = false;
  std::optional<std::size_t> mod_entry;  // index in plan.entries of the container's first ".zmod"

  // Two entries of one name would be staged to one target, and which of
  // them got installed would be chance: such a container is refused whole.
  // An entry inside a folder of the archive, or whose name holds a control
  // character, is refused with a line of its own.
  std::set<std::string_view> names;
  bool refused = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!install_candidate(za, static_cast<zip_uint64_t>(i), name)) continue;
    if (has_folder_part(name) || has_control_character(name)) {
      plan.errors.push_back(printable(name) + " in " + container_name +
                            (has_control_character(name)
                                 ? " has a control character in its name; only plain names are installed."
                                 : " is inside a folder; only files at the archive's root are installed."));
      refused = true;
      continue;
    }
    if (!names.insert(name).second) {
      plan.errors.push_back(container_name + " holds more than one " + std::string(name) +
                            "; nothing is installed from it.");
      return;
    }
  }
  if (refused) return;

  std::vector<fs::path> targets;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (install_candidate(za, static_cast<zip_uint64_t>(i), name))
      targets.push_back(mods / fs::path(std::u8string(name.begin(), name.end())));
  }
  const std::vector<fs::path> reserved = st.reserve(targets);
  std::size_t next = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!install_candidate(za, static_cast<zip_uint64_t>(i), name)) continue;
    const fs::path& target = targets[next];
    const fs::path& made = reserved[next++];
    const bool archive_kind = is_archive_kind(target);
    if (archive_kind) archive_seen = true;
    if (made.empty() || !st.claim(target, container_name)) continue;
    const TargetSeen seen = look_at(target);
    int error = 0;
    std::optional<Extracted> written = stage_entry(za, static_cast<zip_uint64_t>(i), made, st, error);

    if (archive_kind) {
      const std::string invalid = "Invalid mod (" + file_name(target) + ") in " + container_name + ".";
      if (!written || *written != Extracted::Good) {
        st.drop_staged(made);
        plan.errors.push_back(written ? extract_failure(*written, target, container_name, error)
                                      : "Unable to write to mod directory" + because(error) + ".");
        continue;
      }
      ModOpenError e = ModOpenError::Good;
      auto nested = std::make_unique<ZipModFileHandle>(made, e);
      InstallPlanEntry entry;
      const bool opened = e == ModOpenError::Good;
      const bool valid = opened && validate(*nested, target, SemVer{-1, -1, -1, ""}, entry);
      nested.reset();  // closed before its file is kept or deleted
      if (opened && refuse_flagged(entry, file_name(target), plan)) {
        st.drop_staged(made);
      } else if (valid) {
        st.staged(target, container_name);
        st.keep(made);
        add_staged(entry, made, seen);
        find_replaced(entry);
        if (!mod_entry && target.extension() == ".zmod") mod_entry = plan.entries.size();
        plan.entries.push_back(std::move(entry));
      } else {
        plan.errors.push_back(invalid);
        st.drop_staged(made);
      }
    } else if (written && *written == Extracted::Good) {
      st.staged(target, container_name);
      st.keep(made);
      libraries.push_back({target, made, seen});
    } else {
      st.drop_staged(made);
      plan.errors.push_back(written ? extract_failure(*written, target, container_name, error)
                                    : "Failed to install " + container_name + " to mod directory" + because(error) + ".");
    }
  }

  for (const Library& library : libraries) {
    if (mod_entry) {
      InstallPlanEntry& owner = plan.entries[*mod_entry];
      owner.additional_files.push_back(library.target);
      add_staged(owner, library.made, library.seen);
    } else {
      // No mod to go with: neither staged nor held any longer.
      st.drop_staged(library.made);
      release_target(library.target);
    }
  }
  if (!archive_seen) plan.errors.push_back("No mods found in " + container_name + ".");
}

// Puts one staged file in place, when the target is still what the plan
// saw: another copy of the program may have installed its own file there
// since, and that one stays. The rename replaces the target in one step,
// so that whenever the process dies the name holds the old file or the new
// one, each whole (the staged file reached the disk first); the old file
// keeps a second name, the recorded backup, until the new one is in place
// and the folder's new names are on the disk (the caller's one sync for the
// whole plan). True when it was put in place.
bool commit_staged_file(const fs::path& target, const fs::path& made, const TargetSeen& seen, const fs::path& backup,
                        std::vector<std::string>& errors) {
  std::error_code ec;
  if (look_at(target) != seen) {
    remove_quietly(made);
    errors.push_back("Unable to install " + file_name(target) +
                     ": it was changed after this install was prepared (by another install?), and is left as it is.");
    return false;
  }
  const bool replacing = !backup.empty();
  if (replacing) {
    step(InstallStep::Backup, target);
    fs::create_hard_link(target, backup, ec);  // without it the rename is still whole
  }
  step(InstallStep::Replace, target);
  fs::rename(made, target, ec);
  if (ec) {
    remove_quietly(made);
    if (replacing) remove_quietly(backup);
    errors.push_back("Unable to rename " + file_name(target) + because(ec.value()) + ".");
    return false;
  }
  return true;
}

// The target of an entry's i-th staged file.
const fs::path& target_at(const InstallPlanEntry& entry, std::size_t i) {
  return i == 0 ? entry.mod_path : entry.additional_files[i - 1];
}

template <typename F>
void for_each_staged(const InstallPlan& plan, F f) {
  for (const InstallPlanEntry& entry : plan.entries)
    for (std::size_t i = 0; i < entry.staged.size(); ++i) f(target_at(entry, i), entry.staged[i], entry.seen[i]);
}

void remove_staged(const InstallPlan& plan) {
  for_each_staged(plan, [](const fs::path&, const fs::path& staged, const TargetSeen&) { remove_quietly(staged); });
}

// The plan's staged files, and the other files it made (its backups), are
// forgotten at once.
void release(const InstallPlan& plan, std::vector<fs::path> made = {}) {
  for_each_staged(plan, [&](const fs::path&, const fs::path& staged, const TargetSeen&) { made.push_back(staged); });
  forget_files(made);
  for_each_staged(plan, [](const fs::path& target, const fs::path&, const TargetSeen&) { release_target(target); });
}

bool plain_name(const std::string& name) { return !name.empty() && !has_folder_part(name); }

// One file an unfinished install made, by its record: a staged file goes;
// a backup goes when its target is there and takes its place when not.
// Nothing happens to a name the installer does not make, nor to an older
// build's name whose record names another target: a damaged or forged
// journal touches no player's file.
void settle_leftover(const fs::path& folder, const JournalEntry& record) {
  InstallFileKind kind;
  if (!plain_name(record.name) || !plain_name(record.target) ||
      !install_file_of(record.name, record.target, kind))
    return;
  const fs::path path = folder / record.name;
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return;
  const std::string name = printable(record.name);
  std::error_code moved;
  const fs::path target = folder / record.target;
  if (kind == InstallFileKind::Staged || exists_now(target)) {
    fs::remove(path, moved);  // a backup beside its target is only a second name of something
    if (!moved)
      std::printf("Removed %s, %s of %s left by an unfinished install\n", name.c_str(),
                  kind == InstallFileKind::Staged ? "a staged copy" : "a backup", file_name(target).c_str());
  } else {
    fs::rename(path, target, moved);
    if (!moved)
      std::printf("Restored %s from %s, left by an unfinished install\n", file_name(target).c_str(), name.c_str());
  }
  if (moved)
    std::printf("Unable to settle %s, left by an unfinished install: %s\n", name.c_str(), moved.message().c_str());
}

}  // namespace

bool held_by_install_plan(const fs::path& target) {
  std::lock_guard lock(held_files().mutex);
  return held_files().targets.count(target) != 0;
}

bool is_install_file(const fs::path& path) {
  InstallFileKind kind;
  return is_install_file_name(path.filename().string(), kind);
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7F) {
      out += c;
      continue;
    }
    out += "\\x";
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

void settle_unfinished_installs(const fs::path& folder) {
  // Not waited for: a start or a scan must not stand still while another
  // copy keeps the folder (its window would not come). What stays recorded
  // is settled by the next scan that finds the folder free, and the files
  // it names are the installer's, which no listing opens meanwhile.
  const platform::fs::FolderLock turn(journal_path().parent_path(),
                                      platform::fs::LockWait{std::chrono::milliseconds(0), journal_path(), {}});
  if (!turn.may_write()) {
    if (turn.outcome() == platform::fs::LockOutcome::Busy)
      std::fprintf(stderr,
                   "[ZVK] %s is locked by another program (another copy of Korvane?): unfinished installs are "
                   "settled at a later scan\n",
                   journal_path().parent_path().c_str());
    return;
  }
  bool damaged = false;
  const std::vector<JournalEntry> records = read_journal(&damaged);
  std::vector<JournalEntry> kept;
  const std::string self = own_installer_lock();
  for (const JournalEntry& record : records) {
    // One of this process still open, or another running installer's: its
    // lock is held. A process id tells neither (another namespace, a
    // reboot, an id used again). An older build's record names no lock; it
    // is settled, as that build never leaves a target without its file.
    if (!record.owner.empty() && (record.owner == self ? made_here(record.name) : installer_alive(record.owner))) {
      kept.push_back(record);
      continue;
    }
    settle_leftover(folder, record);
  }
  // What stays recorded is settled next time; a damaged journal is made
  // whole again from what was found in it.
  if (kept.size() != records.size() || damaged) (void)write_journal(kept);
  sweep_installer_locks(kept);
}


void stop_installs() { stopping().store(true); }
bool installs_stopped() { return ending(); }

void set_install_step_hook(std::function<void(InstallStep, const fs::path&)> hook) { step_hook() = std::move(hook); }

namespace {
// What kept a dropped file from being installed, as it is so.
std::string unopened_text(const fs::path& p, ModOpenError e, const ZipModFileHandle& archive) {
  const int os_error = archive.os_error();
  if (!archive.not_a_file().empty()) return file_name(p) + " was not installed: " + archive.not_a_file() + ".";
  if (e != ModOpenError::FileError) return file_name(p) + " is not a valid zip or mod.";
  if (os_error == ENOENT || os_error == ENOTDIR) return file_name(p) + " was not found.";
  return file_name(p) + " could not be read (" + std::error_code(os_error, std::generic_category()).message() + ").";
}

void prepare(const std::vector<fs::path>& paths, InstallPlan& plan, const InstallBudget& caps,
             const InstallProgress& progress) {
  Staging st{plan, caps, progress};
  for (const fs::path& p : paths) {
    if (has_dll_extension(p)) {
      plan.errors.push_back(
          "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod ZIP "
          "file(s) directly.");
      return;
    }
  }
  std::vector<fs::path> direct;
  for (const fs::path& p : paths)
    if (is_archive_kind(p)) direct.push_back(mods_folder_path() / p.filename());
  const std::vector<fs::path> reserved = st.reserve(direct);
  std::size_t next = 0;
  for (const fs::path& p : paths) {
    const fs::path made = is_archive_kind(p) ? reserved[next++] : fs::path();
    ModOpenError e = ModOpenError::Good;
    ZipModFileHandle archive(p, e);
    if (e != ModOpenError::Good) {
      plan.errors.push_back(unopened_text(p, e, archive));
      continue;
    }
    if (is_archive_kind(p))
      stage_mod_archive(p, archive, st, made);
    else
      stage_zip_contents(p, archive, st);
  }
  st.forget_unused();
  // The staged files reach the disk before a commit may rename one over a
  // target. They are forced only once all are written: the first wait then
  // takes the lot to the disk, and each after it finds its file there
  // already, where a wait as each was written would cost one a file.
  int error = 0;
  for_each_staged(plan, [&](const fs::path&, const fs::path& staged, const TargetSeen&) {
    if (error == 0 && !platform::fs::sync_file(staged, &error) && error == 0) error = EIO;
  });
  if (error != 0)
    plan.errors.push_back("Unable to install: the mods folder's new files could not be written to the disk" +
                          because(error) + ".");
}

void commit(const InstallPlan& plan, std::vector<std::string>& errors, std::vector<std::string>& notes);
}  // namespace

void prepare_mod_install(const std::vector<fs::path>& paths, InstallPlan& plan, const InstallBudget& caps,
                         const InstallProgress& progress) {
  std::lock_guard serial(install_mutex());
  plan = InstallPlan{};
  try {
    if (ending()) throw InstallStoppedHere{};
    prepare(paths, plan, caps, progress);
  } catch (const InstallStoppedHere&) {
    plan = InstallPlan{};
    plan.errors.push_back(kInstallStopped);
  }
}

void commit_mod_install(const InstallPlan& plan, std::vector<std::string>& errors,
                        std::vector<std::string>* notes) {
  std::lock_guard serial(install_mutex());
  errors.clear();
  if (notes != nullptr) notes->clear();
  try {
    if (ending()) throw InstallStoppedHere{};
    commit(plan, errors, notes != nullptr ? *notes : errors);
  } catch (const InstallStoppedHere&) {
    errors.push_back(kInstallStopped);
  }
}

namespace {
void commit(const InstallPlan& plan, std::vector<std::string>& errors, std::vector<std::string>& notes) {
  // Each backup is named and recorded before the first file step.
  std::vector<fs::path> backups;
  std::vector<std::pair<fs::path, fs::path>> recorded;
  for_each_staged(plan, [&](const fs::path& target, const fs::path&, const TargetSeen& seen) {
    backups.push_back(seen.present ? install_file_name(target, InstallFileKind::Backup) : fs::path());
    if (seen.present) recorded.emplace_back(backups.back(), target);
  });
  if (const char* why = record_new_files(recorded)) {
    errors.push_back(why);
    remove_staged(plan);
    release(plan);
    return;
  }
  {
    FolderTurn turn;
    if (!turn.ok()) {
      errors.push_back(kFolderKept);
      remove_staged(plan);
    }
    std::size_t at = 0;
    std::vector<const InstallPlanEntry*> complete;
    std::vector<std::pair<fs::path, fs::path>> placed_backups;  // backup, target
    fs::path placed;  // the folder of the files put in place
    for (const InstallPlanEntry& entry : plan.entries) {
      if (!turn.ok()) break;
      bool whole = true;
      for (std::size_t i = 0; i < entry.staged.size(); ++i, ++at) {
        if (!commit_staged_file(target_at(entry, i), entry.staged[i], entry.seen[i], backups[at], errors)) {
          whole = false;
          continue;
        }
        placed = target_at(entry, i).parent_path();
        if (!backups[at].empty()) placed_backups.emplace_back(backups[at], target_at(entry, i));
      }
      if (whole) complete.push_back(&entry);
    }
    // One sync for the whole plan: a file at a time would cost a wait on
    // the disk for each of thousands of files.
    if (!placed.empty()) {
      step(InstallStep::Sync, placed);
      (void)platform::fs::sync_folder(placed);
    }
    for (const auto& [backup, target] : placed_backups) {
      step(InstallStep::DropBackup, target);
      remove_quietly(backup);
    }
    for (const InstallPlanEntry* done : complete) {
      const InstallPlanEntry& entry = *done;
      // The mod's other file goes only once this one is in place: a death
      // between leaves both, and the next start uses the higher version.
      for (std::size_t i = 0; i < entry.replaces.size(); ++i) {
        const fs::path& replaced = entry.replaces[i];
        // Another copy may have installed its own file under that name
        // meanwhile, or the player saved something there: only the file
        // the player agreed to replace goes.
        const TargetSeen now = look_at(replaced);
        // Gone already (another install of the mod took it away): nothing
        // is kept, and nothing is said of a file that is not there.
        if (!now.present) continue;
        if (i >= entry.replaces_seen.size() || now != entry.replaces_seen[i]) {
          notes.push_back("Kept " + file_name(replaced) + " beside " + file_name(entry.mod_path) +
                          ": it was changed after this install was prepared (by another install?), so it was not "
                          "replaced.");
          continue;
        }
        step(InstallStep::RemoveReplaced, replaced);
        remove_quietly(replaced);
      }
    }
  }
  std::vector<fs::path> made;
  for (const auto& [backup, target] : recorded) made.push_back(backup);
  release(plan, std::move(made));
}
}  // namespace

void discard_mod_install(const InstallPlan& plan, std::vector<std::string>& errors) {
  std::lock_guard serial(install_mutex());
  errors.clear();
  if (ending()) return;
  remove_staged(plan);
  try {
    release(plan);
  } catch (const InstallStoppedHere&) {
  }
}

}  // namespace runtime::mods
