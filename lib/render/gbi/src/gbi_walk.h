#pragma once
// Bounds of a walk, shared by the interpreter and the handlers that read
// further commands or jump. Internal to the command tables.
#include <cstdint>

#include "render/gbi.h"

namespace render::gbi_walk {

// Where commands may be read: the interpreter's current limit, else the end
// of RDRAM.
const std::uint8_t* limitOf(GBIHost* state);

// True when an 8-byte command at p lies wholly in [rdram, limit) at an
// 8-byte aligned RDRAM offset.
bool commandInside(GBIHost* state, const void* p, const std::uint8_t* limit);

// Prints the one line that ends a walk whose cursor left RDRAM.
void reportOutside(GBIHost* state, const void* p);

// Moves the cursor onto the next command of a multi-command encoding and
// returns it; null (cursor null, one line on standard error) when that
// command lies outside the walk.
DisplayListCommand* takeNext(GBIHost* state, DisplayListCommand** cursor);

// The command after the cursor when it lies inside the walk; never reports.
const DisplayListCommand* peekNext(GBIHost* state, DisplayListCommand* const* cursor);

// Jumps to a physical RDRAM address: the cursor becomes the target minus one
// command, so the walk's own advance lands on it. A target outside RDRAM
// ends the walk with one line.
void jumpTo(GBIHost* state, DisplayListCommand** cursor, std::uint32_t physical);

// Pushes the cursor as a return address; false (cursor null, one line) when
// the stack is full.
bool pushReturn(GBIHost* state, DisplayListCommand** cursor);

// True when [physical, physical + length) lies inside RDRAM.
bool rangeInside(GBIHost* state, std::uint32_t physical, std::uint32_t length);

}  // namespace render::gbi_walk
