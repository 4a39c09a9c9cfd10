#pragma once
#include <filesystem>
namespace platform::fs {
// Forces a written file's data to the disk, so that a later rename cannot
// expose a file whose blocks never arrived.
bool sync_file(const std::filesystem::path& file, int* err = nullptr);
// Forces a folder's entries (renames, new names) to the disk.
bool sync_folder(const std::filesystem::path& folder, int* err = nullptr);
// Forces every written file of the file system that holds the folder to the
// disk at once: for a batch of many new files, one wait in place of one a
// file. False (err set) when a write of any of them failed.
bool sync_file_system(const std::filesystem::path& folder, int* err = nullptr);
}  // namespace platform::fs
