#include "zvk/render_app_seams.h"

namespace ui::config {
void update_framerate_description(std::uint32_t) {}
}  // namespace ui::config
