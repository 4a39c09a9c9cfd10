#pragma once
#include "Types.h"
// The element inspector is not part of this library; these keep the calls
// that toggle it working and remember the switch.
namespace Rml::Debugger {
bool Initialise(Context* host_context);
void Shutdown();
bool SetContext(Context* context);
void SetVisible(bool visibility);
bool IsVisible();
}  // namespace Rml::Debugger
