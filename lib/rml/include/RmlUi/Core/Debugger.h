#pragma once
#include "Types.h"
// A minimal element inspector: while visible, an overlay on the host
// context names the element under the pointer (tag, id, box, inline
// properties) and shows the latest log lines.
namespace Rml::Debugger {
bool Initialise(Context* host_context);
void Shutdown();
bool SetContext(Context* context);
void SetVisible(bool visibility);
bool IsVisible();
}  // namespace Rml::Debugger
