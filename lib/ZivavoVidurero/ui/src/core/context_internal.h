#pragma once
// What the element code needs of the registry beyond its public operations.
#include "ui/ui_context.h"

namespace ui::detail {
// The record whose mutex this thread holds; null when none is open.
Context* held_record();
// Brackets one library event handled by an element. Elements destroyed
// while any is under way on this thread are detached at once and destroyed
// when the outermost ends, each with its own context open; nothing may be
// open on the thread at that end.
void begin_handling();
void end_handling();
}  // namespace ui::detail
