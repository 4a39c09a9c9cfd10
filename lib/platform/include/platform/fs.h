#pragma once
#include <filesystem>
#include <system_error>
namespace platform::fs {
// The per-user data root ($XDG_DATA_HOME, else ~/.local/share); empty when unknown.
std::filesystem::path local_app_data();
std::filesystem::path temp_dir();
// True for the errors that mean "there is nothing there".
bool is_not_found(const std::error_code& ec);
// Renames over an existing file; across file systems it copies and syncs first.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, int* err = nullptr);
}  // namespace platform::fs
