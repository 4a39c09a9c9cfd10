#pragma once
#include <filesystem>
namespace platform::fs {
// Forces a written file's data to the disk, so that a later rename cannot
// expose a file whose blocks never arrived.
bool sync_file(const std::filesystem::path& file, int* err = nullptr);
// Forces a folder's entries (renames, new names) to the disk.
bool sync_folder(const std::filesystem::path& folder, int* err = nullptr);
}  // namespace platform::fs
