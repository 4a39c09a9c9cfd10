#include "runtime/mod_install.h"

#include <zip.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "platform/library.h"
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

bool exists_now(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_archive_kind(const fs::path& p) { return p.extension() == ".zmod" || p.extension() == ".tpz"; }

// Whether a container's entry name would put its target outside the mods
// folder: a root or a drive, or a ".." element. "\" separates as well as
// "/", since archives made on Windows may use either.
bool leaves_folder(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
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

// The zip reader hands each extracted piece here; 0 makes it stop with a failure.
std::size_t write_zip_entry_to_stream(std::ofstream& stream, std::uint64_t offset, const void* data,
                                      std::size_t size) {
  stream.seekp(static_cast<std::streamoff>(offset), std::ios::beg);
  stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return stream.fail() ? 0 : size;
}

enum class Extracted { Good, Failed, TooLarge, WrongSize };

// Streams one entry into the file without holding it in memory. The size
// the archive declares is checked against the limit before a byte is
// written and held to while inflating: a small archive can inflate to
// gigabytes, so reading stops one byte past the declared end.
Extracted extract_entry(zip* archive, zip_uint64_t index, std::ofstream& out, std::uint64_t limit,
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
    if (write_zip_entry_to_stream(out, written, buffer.data(), static_cast<std::size_t>(n)) == 0) {
      result = Extracted::Failed;
      break;
    }
    written += static_cast<std::uint64_t>(n);
  }
  if (result == Extracted::Good && written != st.size) result = Extracted::WrongSize;
  if (zip_fclose(file) != 0 && result == Extracted::Good) result = Extracted::Failed;
  return result;
}

// What one preparation has left to write.
struct Budget {
  InstallBudget caps;
  std::uint64_t used = 0;
  std::uint64_t entry_limit() const { return std::min(caps.entry_bytes, caps.total_bytes - used); }
};

// Creates the staged file and extracts the entry into it; anything but
// Good (the file deleted) when the extraction or the write fails, nullopt
// when the file cannot be created.
std::optional<Extracted> stage_entry(zip* archive, zip_uint64_t index, const fs::path& staged, Budget& budget) {
  std::ofstream out(staged, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return std::nullopt;
  std::uint64_t written = 0;
  Extracted result = extract_entry(archive, index, out, budget.entry_limit(), written);
  out.close();
  if (result == Extracted::Good && out.fail()) result = Extracted::Failed;
  if (result != Extracted::Good) {
    remove_quietly(staged);
    return result;
  }
  budget.used += written;
  return result;
}

// The text for an entry that was not staged.
std::string extract_failure(Extracted result, const fs::path& target, const std::string& container_name) {
  const std::string entry = file_name(target) + " in " + container_name;
  switch (result) {
    case Extracted::TooLarge: return entry + " is larger than an install may write.";
    case Extracted::WrongSize: return entry + " is not the size its archive declares.";
    default: return "Failed to install " + container_name + " to mod directory.";
  }
}

// The entries a container holds for installing: ".zmod", ".tpz" and
// library targets inside the mods folder. Links are passed over, as they
// read as missing.
bool install_candidate(zip* za, zip_uint64_t index, std::string_view& name) {
  const char* raw = zip_get_name(za, index, 0);
  if (raw == nullptr || zip_entry_is_link(za, index)) return false;
  name = raw;
  // A cut name would name another file: a name too long is passed over.
  return name.size() <= kMaxEntryName && !leaves_folder(name);
}

void stage_mod_archive(const fs::path& path, ZipModFileHandle& archive, InstallPlan& plan, Budget& budget) {
  const fs::path target = mods_folder_path() / path.filename();
  InstallPlanEntry entry;
  std::string why;
  bool valid = validate(archive, target, SemVer{0, 0, 0, ""}, entry, &why);
  if (refuse_flagged(entry, file_name(path), plan)) return;
  const fs::path staged = staged_path(target);
  if (!valid) {
    plan.errors.push_back(path.string() + " is not a mod" + (why.empty() ? "." : ": " + why + "."));
    remove_quietly(staged);
    return;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  const std::uint64_t counted = ec ? 0 : size;  // the zip reader just read it: a failure here is no refusal
  if (counted > budget.caps.total_bytes - budget.used) {
    plan.errors.push_back(file_name(path) + " is larger than an install may write.");
    return;
  }
  // Never over an existing staged file: that is a second file of this name.
  if (!fs::copy_file(path, staged, fs::copy_options::none, ec) || ec) {
    plan.errors.push_back("Unable to install " + file_name(path) + " to mod directory.");
    return;
  }
  budget.used += counted;
  entry.needs_overwrite_confirmation = exists_now(target);
  plan.entries.push_back(std::move(entry));
}

void stage_zip_contents(const fs::path& path, ZipModFileHandle& container, InstallPlan& plan, Budget& budget) {
  const fs::path mods = mods_folder_path();
  const std::string container_name = file_name(path);
  const std::string install_failed = "Failed to install " + container_name + " to mod directory.";
  zip* za = container.archive();
  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<fs::path> libraries;
  bool archive_seen = false;
  std::optional<std::size_t> mod_entry;  // index in plan.entries of the container's first ".zmod"

  // Two entries of one name would be staged to one file, and which of them
  // got installed would be chance: such a container is refused whole.
  std::set<std::string_view> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!install_candidate(za, static_cast<zip_uint64_t>(i), name)) continue;
    const fs::path target(std::u8string(name.begin(), name.end()));
    if ((is_archive_kind(target) || has_dll_extension(target)) && !names.insert(name).second) {
      plan.errors.push_back(container_name + " holds more than one " + file_name(target) +
                            "; nothing is installed from it.");
      return;
    }
  }

  for (zip_int64_t i = 0; i < count; ++i) {
    std::string_view name;
    if (!install_candidate(za, static_cast<zip_uint64_t>(i), name)) continue;
    const fs::path target = mods / fs::path(std::u8string(name.begin(), name.end()));
    const fs::path staged = staged_path(target);

    if (is_archive_kind(target)) {
      archive_seen = true;
      const std::string invalid = "Invalid mod (" + file_name(target) + ") in " + container_name + ".";
      std::optional<Extracted> written = stage_entry(za, static_cast<zip_uint64_t>(i), staged, budget);
      if (!written) {
        plan.errors.push_back("Unable to write to mod directory.");
        continue;
      }
      if (*written != Extracted::Good) {
        plan.errors.push_back(extract_failure(*written, target, container_name));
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
        entry.needs_overwrite_confirmation = exists_now(target);
        if (!mod_entry && target.extension() == ".zmod") mod_entry = plan.entries.size();
        plan.entries.push_back(std::move(entry));
      } else {
        plan.errors.push_back(invalid);
        remove_quietly(staged);
      }
    } else if (has_dll_extension(target)) {
      std::optional<Extracted> written = stage_entry(za, static_cast<zip_uint64_t>(i), staged, budget);
      if (written && *written == Extracted::Good)
        libraries.push_back(target);
      else
        plan.errors.push_back(written ? extract_failure(*written, target, container_name) : install_failed);
    }
  }

  for (const fs::path& library : libraries) {
    if (mod_entry) {
      InstallPlanEntry& owner = plan.entries[*mod_entry];
      owner.additional_files.push_back(library);
      if (exists_now(library)) owner.needs_overwrite_confirmation = true;
    } else {
      remove_quietly(staged_path(library));  // no mod to go with
    }
  }
  if (!archive_seen) plan.errors.push_back("No mods found in " + container_name + ".");
}

void commit_staged_file(const fs::path& target, std::vector<std::string>& errors) {
  const fs::path staged = staged_path(target);
  const fs::path backup = backup_path(target);
  const std::string failed = "Unable to rename " + file_name(target) + ".";
  std::error_code ec;
  if (exists_now(target)) {
    remove_quietly(backup);
    fs::rename(target, backup, ec);
    if (ec) {
      remove_quietly(staged);
      errors.push_back(failed);
      return;
    }
  }
  fs::rename(staged, target, ec);
  if (!ec) {
    remove_quietly(backup);
    return;
  }
  remove_quietly(staged);
  // Puts the previous file back where there was one.
  fs::rename(backup, target, ec);
  errors.push_back(failed);
}

// The staged files of plans not committed or discarded yet.
struct HeldFiles {
  std::mutex mutex;
  std::multiset<fs::path> staged;
};
HeldFiles& held_files() {
  static HeldFiles held;
  return held;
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

}  // namespace

bool held_by_install_plan(const fs::path& staged) {
  std::lock_guard lock(held_files().mutex);
  return held_files().staged.count(staged) != 0;
}

void prepare_mod_install(const std::vector<fs::path>& paths, InstallPlan& plan, const InstallBudget& caps) {
  plan = InstallPlan{};
  Budget budget{caps};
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
      stage_mod_archive(p, archive, plan, budget);
    else
      stage_zip_contents(p, archive, plan, budget);
  }
  std::lock_guard lock(held_files().mutex);
  for_each_staged(plan, [](const fs::path& staged) { held_files().staged.insert(staged); });
}

void commit_mod_install(const InstallPlan& plan, std::vector<std::string>& errors) {
  errors.clear();
  for (const InstallPlanEntry& entry : plan.entries) {
    commit_staged_file(entry.mod_path, errors);
    for (const fs::path& extra : entry.additional_files) commit_staged_file(extra, errors);
  }
  release(plan);
}

void discard_mod_install(const InstallPlan& plan, std::vector<std::string>& errors) {
  errors.clear();
  for_each_staged(plan, remove_quietly);
  release(plan);
}

}  // namespace runtime::mods
