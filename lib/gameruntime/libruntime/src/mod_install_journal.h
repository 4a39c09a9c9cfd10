#pragma once
// The installer's record of the files it makes in the mods folder (staged
// copies and backups), kept in the data folder. A file is recorded before
// it is made and forgotten once it is gone or in its place, so that a scan
// settles exactly what an unfinished install left, and never a file the
// player put there, whatever its name.
//
// Every call expects the caller to hold the data folder's lock: another
// copy of the program may share the folder, and each call reads the record
// again and writes it whole.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace runtime::mods {

struct JournalEntry {
  std::int64_t pid = 0;  // the process whose install made the file
  std::string name;      // a plain file name in the mods folder, as made by install_file_name
  std::string target;    // the file name it stands in for
};

enum class InstallFileKind { Staged, Backup };

// A fresh name for a staged copy or a backup of the target: hidden, with a
// random part and an ending no mod or player file carries.
std::filesystem::path install_file_name(const std::filesystem::path& target, InstallFileKind kind);
// Of a name install_file_name made: its kind; false for every other name.
bool is_install_file_name(const std::string& name, InstallFileKind& kind);

// The file, in the data folder.
std::filesystem::path journal_path();
// What it holds; empty when it is missing or damaged (then its backup is read).
std::vector<JournalEntry> read_journal();
// False when it could not be written; the files it would record are then
// not made.
bool write_journal(const std::vector<JournalEntry>& entries);
// Reads, adds or drops by name, and writes when anything changed.
bool journal_add(const std::vector<JournalEntry>& added);
void journal_drop(const std::vector<std::string>& names);

}  // namespace runtime::mods
