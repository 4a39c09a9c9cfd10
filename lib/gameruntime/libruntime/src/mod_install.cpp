#include "runtime/mod_install.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "platform/error.h"
#include "platform/file_sync.h"
#include "platform/library.h"
#include "platform/new_file.h"
#include "runtime/mod_file_handle.h"
#include "runtime/mod_manifest.h"
#include "runtime/mods.h"

namespace runtime::mods {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxEntryName = 1023;

std::string file_name(const fs::path& p) { return p.filename().string(); }

fs::path with_suffix(const fs::path& target, const char8_t* suffix) { return fs::path(target.u8string() + suffix); }
fs::path staged_path(const fs::path& target) { return with_suffix(target, u8".new"); }
fs::path backup_path(const fs::path& target) { return with_suffix(target, u8".old"); }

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
void step(InstallStep s, const fs::path& file) {
  if (step_hook()) step_hook()(s, file);
}

// One install's file steps at a time: two plans never stage, replace or
// delete at once.
std::mutex& install_mutex() {
  static std::mutex m;
  return m;
}

bool is_archive_kind(const fs::path& p) { return p.extension() == ".zmod" || p.extension() == ".tpz"; }

// Whether a container's entry name has a folder part (a root, a drive,
// ".." or a plain folder): only plain names are installed, straight into
// the mods folder, so that no entry can reach through a folder or a link
// found there. "\\" separates as well as "/", since archives made on
// Windows may use either.
bool has_folder_part(std::string_view name) {
  return name.find_first_of("/\\:") != std::string_view::npos || name == "." || name == "..";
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

// The reason an OS error gives, for the end of a line: " (reason)".
std::string because(int error) { return error != 0 ? " (" + platform::error_text(error) + ")" : std::string(); }

// The staged files of plans not committed or discarded yet.
struct HeldFiles {
  std::mutex mutex;
  std::multiset<fs::path> staged;
};
HeldFiles& held_files() {
  static HeldFiles held;
  return held;
}

void hold(const fs::path& staged) {
  std::lock_guard lock(held_files().mutex);
  held_files().staged.insert(staged);
}

// What one preparation has staged so far and has left to write.
struct Staging {
  InstallPlan& plan;
  InstallBudget caps;
  std::uint64_t used = 0;
  std::map<fs::path, std::string> staged_from;  // target -> what brought it
  std::uint64_t entry_limit() const { return std::min(caps.entry_bytes, caps.total_bytes - used); }

  // False, with its line, when the target cannot be staged now: this drop
  // brought it already, or another install has it staged. A staged file
  // that no plan holds was left by an install that never finished.
  bool claim(const fs::path& target, const std::string& source) {
    if (auto it = staged_from.find(target); it != staged_from.end()) {
      plan.errors.push_back(file_name(target) + " comes from both " + it->second + " and " + source +
                            "; install one of them at a time.");
      return false;
    }
    const fs::path staged = staged_path(target);
    if (held_by_install_plan(staged)) {
      plan.errors.push_back(file_name(target) + " is being installed already; try again once that install has finished.");
      return false;
    }
    if (exists_now(staged)) remove_quietly(staged);
    return true;
  }
  void staged(const fs::path& target, const std::string& source) {
    staged_from.emplace(target, source);
    hold(staged_path(target));
  }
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
  if (result == Extracted::Good && !out.finish()) result = Extracted::WriteFailed;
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
// link and never over a file; false with the OS error when it failed.
bool copy_archive(const fs::path& from, const fs::path& staged, int& error) {
  error = 0;
  std::ifstream in(from, std::ios::binary);
  if (!in.is_open()) {
    error = errno;
    return false;
  }
  platform::fs::NewFile out;
  if (!out.create(staged)) {
    error = out.error();
    return false;
  }
  step(InstallStep::Stage, staged);
  std::vector<char> buffer(64 * 1024);
  bool ok = true;
  while (ok && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n > 0 && !out.write(buffer.data(), n)) ok = false;
  }
  if (ok && in.bad()) {
    ok = false;
    error = EIO;
  }
  if (ok && !out.finish()) ok = false;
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
  std::error_code ec;
  if (fs::symlink_status(installed, ec).type() != fs::file_type::regular) return;
  entry.replaces.push_back(installed);
  entry.needs_overwrite_confirmation = true;
}

void stage_mod_archive(const fs::path& path, ZipModFileHandle& archive, Staging& st) {
  InstallPlan& plan = st.plan;
  const fs::path target = mods_folder_path() / path.filename();
  InstallPlanEntry entry;
  std::string why;
  bool valid = validate(archive, target, SemVer{0, 0, 0, ""}, entry, &why);
  if (refuse_flagged(entry, file_name(path), plan)) return;
  const fs::path staged = staged_path(target);
  if (!valid) {
    plan.errors.push_back(path.string() + " is not a mod" + (why.empty() ? "." : ": " + why + "."));
    return;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  const std::uint64_t counted = ec ? 0 : size;  // the zip reader just read it: a failure here is no refusal
  if (counted > st.caps.total_bytes - st.used) {
    plan.errors.push_back(file_name(path) + " is larger than an install may write.");
    return;
  }
  if (!st.claim(target, path.string())) return;
  int error = 0;
  if (!copy_archive(path, staged, error)) {
    plan.errors.push_back("Unable to install " + file_name(path) + " to mod directory" + because(error) + ".");
    return;
  }
  st.staged(target, path.string());
  st.used += counted;
  entry.needs_overwrite_confirmation = exists_now(target);
  find_replaced(entry);
  plan.entries.push_back(std::move(entry));
}

void stage_zip_contents(const fs::path& path, ZipModFileHandle& container, Staging& st) {
  InstallPlan& plan = st.plan;
  const fs::path mods = mods_folder_path();
  const std::string container_name = file_name(path);
  zip* za = container.archive();
  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<fs::path> libraries;
  bool archive_seen = false;
  std::optional<std::size_t> mod_entry;  // index in plan.entries of the container's first ".zmod"

  // Two entries of one name would be staged to one file, and which of them
  // got installed would be chance: such a container is refused whole. An
  // entry inside a folder of the archive is refused with a line of its own.
  std::set<std::string_view> names;
  bool refused = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!install_candidate(za, static_cast<zip_uint64_t>(i), name)) continue;
    if (has_folder_part(name)) {
      plan.errors.push_back(std::string(name) + " in " + container_name +
                            " is inside a folder; only files at the archive's root are installed.");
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

  for (zip_int64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!install_candidate(za, static_cast<zip_uint64_t>(i), name)) continue;
    const fs::path target = mods / fs::path(std::u8string(name.begin(), name.end()));
    const fs::path staged = staged_path(target);
    const bool archive_kind = is_archive_kind(target);
    if (archive_kind) archive_seen = true;
    if (!st.claim(target, container_name)) continue;
    int error = 0;
    std::optional<Extracted> written = stage_entry(za, static_cast<zip_uint64_t>(i), staged, st, error);

    if (archive_kind) {
      const std::string invalid = "Invalid mod (" + file_name(target) + ") in " + container_name + ".";
      if (!written) {
        plan.errors.push_back("Unable to write to mod directory" + because(error) + ".");
        continue;
      }
      if (*written != Extracted::Good) {
        plan.errors.push_back(extract_failure(*written, target, container_name, error));
        continue;
      }
      ModOpenError e = ModOpenError::Good;
      auto nested = std::make_unique<ZipModFileHandle>(staged, e);
      if (e != ModOpenError::Good) {
        nested.reset();
        plan.errors.push_back(invalid);
        remove_quietly(staged);
        continue;
      }
      InstallPlanEntry entry;
      bool valid = validate(*nested, target, SemVer{-1, -1, -1, ""}, entry);
      nested.reset();  // closed before its file is kept or deleted
      if (refuse_flagged(entry, file_name(target), plan)) {
        remove_quietly(staged);
      } else if (valid) {
        st.staged(target, container_name);
        entry.needs_overwrite_confirmation = exists_now(target);
        find_replaced(entry);
        if (!mod_entry && target.extension() == ".zmod") mod_entry = plan.entries.size();
        plan.entries.push_back(std::move(entry));
      } else {
        plan.errors.push_back(invalid);
        remove_quietly(staged);
      }
    } else if (written && *written == Extracted::Good) {
      st.staged(target, container_name);
      libraries.push_back(target);
    } else {
      plan.errors.push_back(written ? extract_failure(*written, target, container_name, error)
                                    : "Failed to install " + container_name + " to mod directory" + because(error) + ".");
    }
  }

  for (const fs::path& library : libraries) {
    if (mod_entry) {
      InstallPlanEntry& owner = plan.entries[*mod_entry];
      owner.additional_files.push_back(library);
      if (exists_now(library)) owner.needs_overwrite_confirmation = true;
    } else {
      // No mod to go with: neither staged nor held any longer.
      remove_quietly(staged_path(library));
      std::lock_guard lock(held_files().mutex);
      auto it = held_files().staged.find(staged_path(library));
      if (it != held_files().staged.end()) held_files().staged.erase(it);
    }
  }
  if (!archive_seen) plan.errors.push_back("No mods found in " + container_name + ".");
}

// Puts one staged file in place. The rename replaces the target in one
// step, so that whenever the process dies the name holds the old file or
// the new one, each whole (the staged file reached the disk first); the
// old file keeps a second name, the backup, until the new one is in place.
void commit_staged_file(const fs::path& target, std::vector<std::string>& errors) {
  const fs::path staged = staged_path(target);
  const fs::path backup = backup_path(target);
  std::error_code ec;
  const bool replacing = exists_now(target);
  if (replacing) {
    remove_quietly(backup);
    step(InstallStep::Backup, target);
    fs::create_hard_link(target, backup, ec);  // without it the rename is still whole
  }
  step(InstallStep::Replace, target);
  fs::rename(staged, target, ec);
  if (ec) {
    remove_quietly(staged);
    remove_quietly(backup);
    errors.push_back("Unable to rename " + file_name(target) + ".");
    return;
  }
  step(InstallStep::Sync, target);
  (void)platform::fs::sync_folder(target.parent_path());
  if (replacing) {
    step(InstallStep::DropBackup, target);
    remove_quietly(backup);
  }
}

template <typename F>
void for_each_staged(const InstallPlan& plan, F f) {
  for (const InstallPlanEntry& entry : plan.entries) {
    f(staged_path(entry.mod_path));
    for (const fs::path& extra : entry.additional_files) f(staged_path(extra));
  }
}

void release(const InstallPlan& plan) {
  std::lock_guard lock(held_files().mutex);
  for_each_staged(plan, [](const fs::path& p) {
    auto it = held_files().staged.find(p);
    if (it != held_files().staged.end()) held_files().staged.erase(it);
  });
}

// One file an interrupted install left: a staged file no plan holds goes;
// a backup goes when its target is there and takes its place when not.
void settle_leftover(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return;
  const std::string name = file_name(path);
  if (path.extension() == ".new") {
    if (held_by_install_plan(path)) return;
    std::error_code removed;
    fs::remove(path, removed);
    if (removed)
      std::printf("Unable to remove %s, left by an unfinished install: %s\n", name.c_str(), removed.message().c_str());
    else
      std::printf("Removed %s, left by an unfinished install\n", name.c_str());
    return;
  }
  if (path.extension() != ".old") return;
  const fs::path target = path.parent_path() / path.stem();
  std::error_code moved;
  if (exists_now(target)) {
    fs::remove(path, moved);  // the target is whole: the backup is only a second name of something
    if (!moved) std::printf("Removed %s, left by an unfinished install\n", name.c_str());
  } else {
    fs::rename(path, target, moved);
    if (!moved)
      std::printf("Restored %s from %s, left by an unfinished install\n", file_name(target).c_str(), name.c_str());
  }
  if (moved)
    std::printf("Unable to settle %s, left by an unfinished install: %s\n", name.c_str(), moved.message().c_str());
}

}  // namespace

bool held_by_install_plan(const fs::path& staged) {
  std::lock_guard lock(held_files().mutex);
  return held_files().staged.count(staged) != 0;
}

void settle_unfinished_installs(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().extension() == ".new" || it->path().extension() == ".old") found.push_back(it->path());
  // Backups after staged files: a restored target must not meet its own
  // staged file still there.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return std::pair(a.extension() == ".old", a) < std::pair(b.extension() == ".old", b);
  });
  for (const fs::path& p : found) settle_leftover(p);
}

void set_install_step_hook(std::function<void(InstallStep, const fs::path&)> hook) { step_hook() = std::move(hook); }

void prepare_mod_install(const std::vector<fs::path>& paths, InstallPlan& plan, const InstallBudget& caps) {
  std::lock_guard serial(install_mutex());
  plan = InstallPlan{};
  Staging st{plan, caps};
  for (const fs::path& p : paths) {
    if (has_dll_extension(p)) {
      plan.errors.push_back(
          "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod ZIP "
          "file(s) directly.");
      return;
    }
  }
  for (const fs::path& p : paths) {
    ModOpenError e = ModOpenError::Good;
    ZipModFileHandle archive(p, e);
    if (e != ModOpenError::Good) {
      plan.errors.push_back(file_name(p) + " is not a valid zip or mod.");
      continue;
    }
    if (is_archive_kind(p))
      stage_mod_archive(p, archive, st);
    else
      stage_zip_contents(p, archive, st);
  }
}

void commit_mod_install(const InstallPlan& plan, std::vector<std::string>& errors) {
  std::lock_guard serial(install_mutex());
  errors.clear();
  for (const InstallPlanEntry& entry : plan.entries) {
    const std::size_t failures = errors.size();
    commit_staged_file(entry.mod_path, errors);
    for (const fs::path& extra : entry.additional_files) commit_staged_file(extra, errors);
    if (errors.size() != failures) continue;
    // The mod's other file goes only once this one is in place: a death
    // between leaves both, and the next start uses the higher version.
    for (const fs::path& replaced : entry.replaces) {
      step(InstallStep::RemoveReplaced, replaced);
      remove_quietly(replaced);
    }
  }
  release(plan);
}

void discard_mod_install(const InstallPlan& plan, std::vector<std::string>& errors) {
  std::lock_guard serial(install_mutex());
  errors.clear();
  for_each_staged(plan, remove_quietly);
  release(plan);
}

}  // namespace runtime::mods
