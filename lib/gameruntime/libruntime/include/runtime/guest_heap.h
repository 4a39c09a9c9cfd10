#pragma once
// A constant-time allocator for mods inside game RAM. Its whole bookkeeping
// lives in the region it manages, every link a 32-bit offset from the heap's
// start held as a host-order word, so translated code can read it as game
// memory. No lock: only the running game thread uses it.
#include <cstdint>

namespace runtime {

// The header at the start of the region; blocks tile the region after it.
struct GuestHeap {
  std::uint32_t bin_heads[32];  // offset of the first free block of bin n (0 = none)
  std::uint32_t nonempty_mask;  // bit n: bin n has a free block
  std::uint32_t unused;
  std::uint32_t capacity;       // bytes available for blocks
  std::uint32_t in_use;         // bytes of allocated blocks, headers included
  std::uint32_t peak_in_use;
  std::uint32_t largest_request;
  std::uint64_t failed_requests;
};
static_assert(sizeof(GuestHeap) == 160);

constexpr std::uint32_t kGuestHeapHeader = 160;
constexpr std::uint32_t kGuestBlockHeader = 16;

// Null when the region is null, not 16-byte aligned or smaller than 192 bytes.
GuestHeap* guest_heap_init(void* region, std::uint32_t size);
// A payload of at least n bytes, or null (n = 0, or no block large enough).
void* guest_heap_alloc(GuestHeap* heap, std::uint32_t n);
// Null does nothing. A pointer that is not a live block of this heap is
// refused with one line on standard error and leaves the heap unchanged.
void guest_heap_free(GuestHeap* heap, void* payload);

}  // namespace runtime
