#pragma once
// Image elements for pictures the program registers by name ("?/..."): the
// crosshair overlay's and the launcher's art.
#include <string_view>

#include "ui/basic_elements.h"
#include "ui/ui_context.h"

namespace zvk::crosshair {
// A new image element showing `source`, owned by `context` (which must be the
// context open on this thread) and placed as `parent`'s last child.
ui::Image* make_image(ui::ContextId context, ui::Element* parent, std::string_view source);
}  // namespace zvk::crosshair
