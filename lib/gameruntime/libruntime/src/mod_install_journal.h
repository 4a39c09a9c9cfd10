#pragma once
// The installer's record of the files it makes in the mods folder (staged
// copies and backups), kept in the data folder. A file is recorded before
// it is made and forgotten once it is gone or in its place, so that a scan
// settles exactly what an unfinished install left, and never a file the
// player put there, whatever its name.
//
// Every call expects the caller to hold the data folder's lock: another
// copy of the program may share the folder, and each call reads the record
// again and writes it whole. Callers record a whole batch of files at once
// (a plan, a container) so that an install costs a few writes of it, not
// one a file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace runtime::mods {

struct JournalEntry {
  std::int64_t pid = 0;  // the process whose install made the file, for older builds reading the record
  std::string name;      // a plain file name in the mods folder, as made by install_file_name
  std::string target;    // the file name it stands in for
  // The installer's lock (see installer_lock): held while the install that
  // made the file may still use it. Empty in records of older builds.
  std::string owner;
};

enum class InstallFileKind { Staged, Backup };

// A fresh name for a staged copy or a backup of the target, in its folder:
// hidden, of one short length whatever the target's (so that every name the
// file system takes can be installed), with a random part and an ending no
// mod or player file carries. The target is known by the record alone.
std::filesystem::path install_file_name(const std::filesystem::path& target, InstallFileKind kind);
// Of a name install_file_name made, or an older build made (the target's
// name inside it): its kind; false for every other name.
bool is_install_file_name(const std::string& name, InstallFileKind& kind);
// Whether the name is one install_file_name makes (its kind then set), or
// an older build's made for that very target.
bool install_file_of(const std::string& name, const std::string& target, InstallFileKind& kind);

// This process's installer lock, made and taken on first use (again in a
// forked child, which must not pass for its parent); empty when it cannot
// be made, and then nothing may be recorded.
const std::string& installer_lock();
// This process's lock if it has taken one; empty otherwise.
std::string own_installer_lock();
// Whether the install that holds the lock named by a record still lives:
// its lock cannot be taken. The owner's lock file goes once it is free.
bool installer_alive(const std::string& owner);
// Deletes every installer lock file in the data folder that no live
// installer holds and no kept record names.
void sweep_installer_locks(const std::vector<JournalEntry>& kept);

// The file, in the data folder.
std::filesystem::path journal_path();
// What it holds. A damaged or oversize file gives every whole record that
// can be found in it still (with those of its backup), so a file it named is
// never lost from it; `damaged` (when given) tells that it should be
// written again whole.
std::vector<JournalEntry> read_journal(bool* damaged = nullptr);
// False when it could not be written; the files it would record are then
// not made.
bool write_journal(const std::vector<JournalEntry>& entries);
// Reads, adds or drops by name, and writes when anything changed.
bool journal_add(const std::vector<JournalEntry>& added);
void journal_drop(const std::vector<std::string>& names);

}  // namespace runtime::mods
