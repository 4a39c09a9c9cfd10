#include "runtime/mods.h"

#include <atomic>
#include <cstdio>

#include "runtime/translated.h"

namespace runtime::mods {
namespace {
std::atomic<GuestHeap*> g_heap{nullptr};
}

GuestHeap* init_mod_heap(std::uint8_t* rdram, std::uint32_t game_address) {
  std::uint32_t start = (game_address + 15u) & ~15u;
  std::uint32_t offset = start - 0x80000000u;
  std::uint32_t size = 0x20000000u - offset;
  std::printf("Initializing runtime heap at offset 0x%08X with size 0x%08X\n", offset, size);
  std::fflush(stdout);
  GuestHeap* heap = guest_heap_init(host_address(rdram, start), size);
  g_heap.store(heap);
  return heap;
}

GuestHeap* mod_heap() { return g_heap.load(); }
}  // namespace runtime::mods
