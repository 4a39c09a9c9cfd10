#pragma once
// The least of the mod system the game start needs: the guest heap placed
// after the mods' code. No mod is opened yet, so mods take no space.
#include <cstdint>

#include "runtime/guest_heap.h"

namespace runtime::mods {
// Rounds the game address up to 16 bytes and sets the guest heap up from
// there to the end of game RAM (0xA0000000), printing where it lies.
GuestHeap* init_mod_heap(std::uint8_t* rdram, std::uint32_t game_address);
// The heap of the last init_mod_heap, or null.
GuestHeap* mod_heap();
}  // namespace runtime::mods
