#include "runtime/mod_install.h"

#include <zip.h>

#include <fstream>
#include <memory>
#include <optional>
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
// texture pack with "render.json" at its root in any letter case.
bool validate(ZipModFileHandle& archive, const fs::path& target, const SemVer& pack_version,
              InstallPlanEntry& entry) {
  bool found = false;
  std::vector<std::uint8_t> manifest = archive.read_entry("mod.json", found);
  if (found) {
    ModDescriptor d;
    std::string unused;
    if (parse_mod_json(d, manifest, unused, nullptr) != ModOpenError::Good) return false;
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

// Streams one entry into the file without holding it in memory.
bool extract_entry(zip* archive, zip_uint64_t index, std::ofstream& out) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return false;
  std::vector<char> buffer(64 * 1024);
  std::uint64_t offset = 0;
  bool ok = true;
  for (;;) {
    zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 || write_zip_entry_to_stream(out, offset, buffer.data(), static_cast<std::size_t>(n)) == 0) {
      ok = false;
      break;
    }
    offset += static_cast<std::uint64_t>(n);
  }
  if (zip_fclose(file) != 0) ok = false;
  return ok;
}

// Creates the staged file and extracts the entry into it; false (the file
// deleted) when the extraction or the write fails, nullopt when the file
// cannot be created.
std::optional<bool> stage_entry(zip* archive, zip_uint64_t index, const fs::path& staged) {
  std::ofstream out(staged, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) return std::nullopt;
  bool ok = extract_entry(archive, index, out);
  out.close();
  if (!ok || out.fail()) {
    remove_quietly(staged);
    return false;
  }
  return true;
}

void stage_mod_archive(const fs::path& path, ZipModFileHandle& archive, InstallPlan& plan) {
  const fs::path target = mods_folder_path() / path.filename();
  InstallPlanEntry entry;
  bool valid = validate(archive, target, SemVer{0, 0, 0, ""}, entry);
  if (refuse_flagged(entry, file_name(path), plan)) return;
  const fs::path staged = staged_path(target);
  if (!valid) {
    plan.errors.push_back(path.string() + " is not a mod.");
    remove_quietly(staged);
    return;
  }
  // Never over an existing staged file: that is a second file of this name.
  std::error_code ec;
  if (!fs::copy_file(path, staged, fs::copy_options::none, ec) || ec) {
    plan.errors.push_back("Unable to install " + file_name(path) + " to mod directory.");
    return;
  }
  entry.needs_overwrite_confirmation = exists_now(target);
  plan.entries.push_back(std::move(entry));
}

void stage_zip_contents(const fs::path& path, ZipModFileHandle& container, InstallPlan& plan) {
  const fs::path mods = mods_folder_path();
  const std::string container_name = file_name(path);
  const std::string install_failed = "Failed to install " + container_name + " to mod directory.";
  zip* za = container.archive();
  zip_int64_t count = zip_get_num_entries(za, 0);
  std::vector<fs::path> libraries;
  bool archive_seen = false;
  std::optional<std::size_t> mod_entry;  // index in plan.entries of the container's first ".zmod"

  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), 0);
    if (raw == nullptr) continue;
    std::string_view name(raw);
    // A cut name would name another file: a name too long is passed over.
    if (name.size() > kMaxEntryName || leaves_folder(name)) continue;
    const fs::path target = mods / fs::path(std::u8string(name.begin(), name.end()));
    const fs::path staged = staged_path(target);

    if (is_archive_kind(target)) {
      archive_seen = true;
      const std::string invalid = "Invalid mod (" + file_name(target) + ") in " + container_name + ".";
      std::optional<bool> written = stage_entry(za, static_cast<zip_uint64_t>(i), staged);
      if (!written) {
        plan.errors.push_back("Unable to write to mod directory.");
        continue;
      }
      if (!*written) {
        plan.errors.push_back(install_failed);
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
      std::optional<bool> written = stage_entry(za, static_cast<zip_uint64_t>(i), staged);
      if (written && *written)
        libraries.push_back(target);
      else
        plan.errors.push_back(install_failed);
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

}  // namespace

void prepare_mod_install(const std::vector<fs::path>& paths, InstallPlan& plan) {
  plan = InstallPlan{};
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
      stage_mod_archive(p, archive, plan);
    else
      stage_zip_contents(p, archive, plan);
  }
}

void commit_mod_install(const InstallPlan& plan, std::vector<std::string>& errors) {
  errors.clear();
  for (const InstallPlanEntry& entry : plan.entries) {
    commit_staged_file(entry.mod_path, errors);
    for (const fs::path& extra : entry.additional_files) commit_staged_file(extra, errors);
  }
}

void discard_mod_install(const InstallPlan& plan, std::vector<std::string>& errors) {
  errors.clear();
  for (const InstallPlanEntry& entry : plan.entries) {
    remove_quietly(staged_path(entry.mod_path));
    for (const fs::path& extra : entry.additional_files) remove_quietly(staged_path(extra));
  }
}

}  // namespace runtime::mods
