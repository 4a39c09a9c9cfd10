#include "zvk/render_app_seams.h"

namespace runtime::mods {
std::filesystem::path mod_file_for_id(std::string_view) { return {}; }
}  // namespace runtime::mods

namespace ui {
void install_ui_hooks() {}
}  // namespace ui

namespace ui::config {
void update_framerate_description(std::uint32_t) {}
}  // namespace ui::config
