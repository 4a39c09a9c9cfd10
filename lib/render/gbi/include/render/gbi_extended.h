#pragma once
// The renderer's own commands inside display lists. A marker (G_SPNOOP whose
// low 24 bits of word0 are "ZVK", 0x5A564B) enables them on an opcode of the
// list's choosing; every command with that opcode is then extended command
// number word0 & 0xFFFFFF.
#include <cstddef>
#include <cstdint>

#include "render/gbi.h"

namespace render {

constexpr std::uint32_t kExtendedMarker = 0x5A564B;
constexpr std::size_t kExtendedCommandCount = 54;

// Fills the process-wide table of extended commands (same entries each time).
void installExtendedCommands();
// The interpreter's handler for the enabled opcode.
void dispatchExtendedCommand(GBIHost* state, DisplayListCommand** cursor);
// The G_SPNOOP handler of every family: the marker and its operations 0-4.
void extendedMarkerCommand(GBIHost* state, DisplayListCommand** cursor);

}  // namespace render
