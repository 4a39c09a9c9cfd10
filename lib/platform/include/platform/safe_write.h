#pragma once
// The one way the program rewrites a file: the new bytes go to "<file>.temp"
// and are flushed to disk, the file that was there is kept as "<file>.bak",
// and the new file is renamed into place, so a crash at any point leaves
// either the old or the new file whole. Readers that find "<file>" missing or
// unusable fall back to "<file>.bak".
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unread_file.h"

namespace platform::fs {
// "<file>.temp": where the new contents are written before they replace the file.
// Where that name would pass its folder's name limit, the file's name in it
// is shortened to fit (its start, a "~", a hash of the whole name and its
// extension), as for backup_path and the names of files set aside.
std::filesystem::path temp_path(const std::filesystem::path& file);
// "<file>.bak": the previous contents after a commit replaced them.
std::filesystem::path backup_path(const std::filesystem::path& file);

// The file `name` names in `folder`, made by the rule every name the
// program derives from a name it was given (a mod's id) follows: the whole
// name where it fits the folder's name limit (every name older builds
// made), else the name shortened as temp_path shortens, with room left for
// ".temp" and ".bak", so the names beside it carry its mark whole. Empty
// when not even a shortened name fits the folder.
std::filesystem::path fitted_file(const std::filesystem::path& folder, std::string_view name);

// Which step of a commit failed.
// LeftUnread: the file there is one the program could not read nor set
// aside (set_aside_unread), left as it is.
enum class CommitStep { None, WriteTemp, TempMissing, FlushTemp, Backup, Rename, Link, LeftUnread };

// The file a write of `file` replaces. A player may keep a file elsewhere
// (a synced folder) and leave a link to it at its own name: a link to a
// regular file of theirs is written through, the file it leads to replaced
// in its own folder by the same safe write (staged, backed up and renamed
// beside it) and the link kept. Any other name is its own target. False,
// with one line and the errno, for a link to anything else (nothing, a
// folder, a device, another user's file): that is neither written through
// nor replaced.
bool written_target(const std::filesystem::path& file, std::filesystem::path& target, int* err = nullptr);
// The target for naming alone (a reader's backup, a stream's staged file):
// `file` itself where written_target refuses, and silent.
std::filesystem::path written_file(const std::filesystem::path& file);

// For callers that write "<file>.temp" themselves (streams): once that file is
// closed, flush it, keep the old file as "<file>.bak" and rename the new one
// into place. On failure the file is unchanged and "<file>.temp" is left as it
// was; `err` gets the errno and `failed` the step.
bool commit_temp(const std::filesystem::path& file, int* err = nullptr, CommitStep* failed = nullptr);

// The whole rewrite of a byte string; on failure the file is unchanged and no
// temporary file is left behind.
bool safe_write(const std::filesystem::path& file, std::string_view bytes, int* err = nullptr,
                CommitStep* failed = nullptr);

// A player's own file (settings, controls, saves, Controller Paks, the mod
// list, the stored ROM) written or not: `err` is 0 once it was written, else
// the errno of the failed write. The program tells the player through it;
// the writers keep what was not written and try again later.
using SaveListener = std::function<void(const std::filesystem::path& file, int err)>;
void set_save_listener(SaveListener listener);
// Hands one outcome to the listener (none set: nothing happens).
void report_save(const std::filesystem::path& file, int err);

// What a whole copy of a file is, for the backup step: the file being
// replaced becomes "<file>.bak" only when its size lies within these bounds.
// A shorter one is damaged, so the backup already there stays as the last
// whole copy; a larger one is more than its reader takes, so it is neither
// read nor copied, and the new file takes its place. Either is one line on
// standard error. A file with no backup beside it is kept whatever its size
// up to the upper bound.
inline constexpr std::int64_t kLargestBackup = std::int64_t{64} << 20;  // a stored ROM
struct WholeCopy {
  std::int64_t min_bytes = 0;
  std::int64_t max_bytes = kLargestBackup;
  // False: the caller judged the file being replaced by its contents and
  // found it damaged, so it is no whole copy whatever its size.
  bool replaced_is_whole = true;
};
// safe_write with the caller's idea of a whole copy; the others use the
// defaults.
bool safe_write(const std::filesystem::path& file, std::string_view bytes, const WholeCopy& whole,
                int* err = nullptr, CommitStep* failed = nullptr);

// Tests: a disk that fails. The hook is asked at each write of a new file's
// bytes, and at each move of an unread file aside with the name it would
// take; a non-zero errno makes that write (after the file was opened, as a
// full disk does) or that move fail with it. Empty: no fault.
void set_write_fault_for_tests(std::function<int(const std::filesystem::path& written)> fault);
}  // namespace platform::fs
