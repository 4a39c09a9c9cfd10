#pragma once
#include <filesystem>
#include <string>

namespace ui {
// "assets" joined with the name, relative to the working folder.
std::filesystem::path get_asset_path(const std::string& name);
}  // namespace ui
