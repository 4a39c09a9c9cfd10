/*
 * Reserves a window of game addresses with a guard on either side, opens its first part for
 * reading and writing, and opens further pages on request.
 */
#include "kit/game_memory.h"

#include <gtest/gtest.h>

#include "platform/vm.h"

namespace kit {
GameMemory::GameMemory() {
  // With the guards on either side that the game's own reservation has.
  reservation_ = static_cast<std::uint8_t*>(platform::vm::reserve(kReservation + 2 * runtime::kWindowGuard));
  if (reservation_ == nullptr) {
    ADD_FAILURE() << "could not reserve 4 GiB for game memory";
    return;
  }
  base_ = reservation_ + runtime::kWindowGuard;
  if (!platform::vm::protect(base_, kReadWrite, platform::vm::Read | platform::vm::Write))
    ADD_FAILURE() << "could not open the first 512 MiB of game memory";
}

GameMemory::~GameMemory() {
  if (reservation_ != nullptr) platform::vm::release(reservation_, kReservation + 2 * runtime::kWindowGuard);
}

bool GameMemory::open_user_range(std::uint32_t game_address, std::size_t size) {
  std::size_t page = platform::vm::page_size();
  std::uint8_t* start = runtime::host_address(base_, game_address);
  // Protection works on whole pages, so the range grows outward to page bounds. With 4096-byte
  // pages, 0x20 bytes at 0x1FF0 give lo 0x1000 and hi 0x3000: both pages they touch.
  auto lo = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
  auto hi = (reinterpret_cast<std::uintptr_t>(start) + size + page - 1) & ~(page - 1);
  return platform::vm::protect(reinterpret_cast<void*>(lo), hi - lo, platform::vm::Read | platform::vm::Write);
}
}  // namespace kit
