#pragma once
// The program's data folder, its assets folder and the native file dialogs.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ui {
// The working folder when "portable.txt" lies there, else the per-user
// application-data folder joined with the program id; empty when the per-user
// folder is unknown. Throws std::filesystem::filesystem_error when the
// existence test itself fails for another reason than "not found".
std::filesystem::path app_folder_path();

// "assets" joined with the name, relative to the working folder.
std::filesystem::path get_asset_path(const std::string& name);

// Both block the calling thread while the dialog is open, then call the
// callback once; a cancel or a dialog that failed gives (false, empty).
// The callback is required.
void open_file_dialog(const std::function<void(bool chosen, const std::filesystem::path& path)>& callback);
void open_file_dialog_multiple(
    const std::function<void(bool chosen, const std::vector<std::filesystem::path>& paths)>& callback);
}  // namespace ui
