#pragma once
// The settings modal: one tabbed modal in a UI context of its own, holding
// the registered tabs in their order, with quit, restart and close icons in
// its header. Built once by the UI's init hook; afterwards opened, switched
// and closed on the UI thread.
#include "ui/config/tabs.h"
#include "ui/modal.h"

namespace ui::config {
// Needs finalize() first; a second call throws.
void init_modal();
void open_modal();
TabbedModal* get_modal();
ContextId modal_context_id();

// Tests: forget the modal (its context is destroyed with all contexts).
void reset_modal_for_tests();
}  // namespace ui::config
