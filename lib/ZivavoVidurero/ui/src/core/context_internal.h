#pragma once
// What the element code needs of the registry beyond its public operations.
#include "ui/ui_context.h"

namespace ui::detail {
// The record whose mutex this thread holds; null when none is open.
Context* held_record();
}  // namespace ui::detail
