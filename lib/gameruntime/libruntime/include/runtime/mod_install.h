#pragma once
// Installing dropped files into the mods folder, in two phases: prepare
// stages every file beside its target under a hidden name of its own and
// collects every problem; the caller then commits the whole plan (each
// target replaced, the old file kept under a second hidden name until the
// new one is in place) or discards it. Nothing is opened, registered or
// loaded here; the caller closes all mods before a commit that replaces
// existing files.
//
// Each file the installer makes is recorded in a journal in the data folder
// before it is made (a whole batch in one write), with its target and the
// lock its installer holds while it lives, and only those files are ever
// settled by a scan of the mods folder (settle_unfinished_installs), once
// no one holds that lock: every other file there, a player's "x.zmod.old"
// or "notes.new" included, is left as it is. The hidden names are short
// whatever the target's, so every name the file system takes installs.
//
// Runs on the caller's thread (the UI runs it on a thread of its own, so
// that the window keeps presenting through a long install). The file steps
// of two installs never run at once, in one process or in two copies of
// the program on one data folder (they take the data folder's lock, as
// settings writes do, and a copy that must wait says so); a target another
// plan of this process has staged is refused with a line, and a file the
// commit would replace or delete that changed after this plan was prepared
// (another copy's install, a player's save) is left as it is, with a line.
//
// Only plain names are written, straight into the mods folder, each made
// new (never through a link found there); a replacement is one rename, so
// that the target holds the old file or the new one whenever the process
// dies.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_lock.h"
#include "runtime/game_registry.h"
#include "runtime/mod_file_handle.h"

namespace runtime::mods {

// What was at a target's name: a commit replaces or deletes only the very
// file its plan saw.
struct TargetSeen {
  bool present = false;
  platform::fs::FileIdentity file;
  bool operator==(const TargetSeen&) const = default;
};

struct InstallPlanEntry {
  std::string mod_id;        // a texture pack's: its file name without extension
  std::string display_name;  // UTF-8
  SemVer mod_version{-1, -1, -1, ""};
  std::filesystem::path mod_path;                      // the target in the mods folder
  std::vector<std::filesystem::path> additional_files;  // native libraries from the same container
  bool needs_overwrite_confirmation = false;           // a target already existed
  // Installed files of the same mod id under other names: deleted once the
  // entry is in place, as a same-named target is replaced, but only while
  // each is still the file the plan saw.
  std::vector<std::filesystem::path> replaces;
  std::vector<TargetSeen> replaces_seen;  // each as it was when the plan was made
  // Where each target's new file waits (mod_path's first, then those of
  // additional_files in order), and what each target was when it was staged.
  std::vector<std::filesystem::path> staged;
  std::vector<TargetSeen> seen;
};

struct InstallPlan {
  std::vector<std::string> errors;  // empty when everything provided was staged
  std::vector<InstallPlanEntry> entries;
};

// What one install may write: an archive's entry is never extracted past
// the size the mod loader would read (nor past the size its archive
// declares for it), and all the files one preparation stages together stay
// within the total.
struct InstallBudget {
  std::uint64_t entry_bytes = ZipModFileHandle::kMaxEntrySize;
  std::uint64_t total_bytes = std::uint64_t(4) << 30;
};

// Told the number of files staged so far, after each one, on the
// preparing thread.
using InstallProgress = std::function<void(std::size_t staged)>;

// Paths in drop or selection order; the plan is emptied first. A file the
// budget refuses is deleted as it is refused, with one text for it.
void prepare_mod_install(const std::vector<std::filesystem::path>& paths, InstallPlan& plan,
                         const InstallBudget& budget = {}, const InstallProgress& progress = {});
// Every entry in plan order, never stopping early; one text per target
// that was not put in place. A file the commit keeps though the plan was to
// replace it (changed since, by another install or the player) is said
// too: among the notes where a list is given for them, for an install that
// went well apart from it, else among the errors.
void commit_mod_install(const InstallPlan& plan, std::vector<std::string>& errors,
                        std::vector<std::string>* notes = nullptr);
// Deletes the staged files of the plan; errors receives nothing.
void discard_mod_install(const InstallPlan& plan, std::vector<std::string>& errors);

// The program is ending (stop_installs, or its exit asked for): every
// install of this process stops at its next file step, as if the process
// had died there (what it made stays recorded in the journal, for the next
// start to settle), and the three calls above return at once. A prepare
// stopped so holds no entries and one error; a commit stopped so reports
// one error and does not release its plan. A stop is for good.
void stop_installs();
// Whether either has happened.
bool installs_stopped();

// Whether the target is staged by a plan prepared in this process and not
// yet committed or discarded.
bool held_by_install_plan(const std::filesystem::path& target);

// Before a scan of the mods folder: of the files the journal records and no
// running install holds, deletes the staged ones, and each backup whose
// target is there; a backup whose target is missing is put back in its
// place. One line for each. No other file is touched.
void settle_unfinished_installs(const std::filesystem::path& folder);

// Of a file in the mods folder: whether its name is one the installer makes
// for its staged copies and backups (no mod, no player file).
bool is_install_file(const std::filesystem::path& path);

// A name or text from outside as it may go into a line: each control
// character as \xNN, so that a name cannot break or forge a line.
std::string printable(std::string_view text);

// The file steps, in order, for tests that stop the process at each.
enum class InstallStep {
  Record,          // the journal is about to be written
  Stage,           // a staged file is about to be written
  Backup,          // a target is about to get its backup name
  Replace,         // a staged file is about to replace its target
  Sync,            // the folder's new names are about to be forced to the disk
  DropBackup,      // a backup is about to be deleted
  RemoveReplaced,  // a same-id file of another name is about to be deleted
};
void set_install_step_hook(std::function<void(InstallStep, const std::filesystem::path&)> hook);

// The extension of native libraries (".so" here), compared exactly.
bool has_dll_extension(const std::filesystem::path& path);

}  // namespace runtime::mods
