#pragma once
// Installing dropped files into the mods folder, in two phases: prepare
// stages every file beside its target under the target's name + ".new" and
// collects every problem; the caller then commits the whole plan (each
// target replaced, the old file kept as ".old" until the new one is in
// place) or discards it. Nothing is opened, registered or loaded here; the
// caller closes all mods before a commit that replaces existing files.
//
// Runs on the caller's thread and keeps no state between calls.
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/game_registry.h"

namespace runtime::mods {

struct InstallPlanEntry {
  std::string mod_id;        // a texture pack's: its file name without extension
  std::string display_name;  // UTF-8
  SemVer mod_version{-1, -1, -1, ""};
  std::filesystem::path mod_path;                      // the target in the mods folder
  std::vector<std::filesystem::path> additional_files;  // native libraries from the same container
  bool needs_overwrite_confirmation = false;           // a target already existed
};

struct InstallPlan {
  std::vector<std::string> errors;  // empty when everything provided was staged
  std::vector<InstallPlanEntry> entries;
};

// Paths in drop or selection order; the plan is emptied first.
void prepare_mod_install(const std::vector<std::filesystem::path>& paths, InstallPlan& plan);
// Every entry in plan order, never stopping early; one text per target
// that was not put in place.
void commit_mod_install(const InstallPlan& plan, std::vector<std::string>& errors);
// Deletes the staged files of the plan; errors receives nothing.
void discard_mod_install(const InstallPlan& plan, std::vector<std::string>& errors);

// The extension of native libraries (".so" here), compared exactly.
bool has_dll_extension(const std::filesystem::path& path);

}  // namespace runtime::mods
