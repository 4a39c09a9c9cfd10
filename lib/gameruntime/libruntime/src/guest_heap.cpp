/*
 * Carves a caller-supplied memory region into blocks, hands them out and takes them back. All
 * blocks form one address-ordered chain, while free ones also sit in bins by power-of-two size,
 * with a bit mask telling which bins hold something. Allocation takes the head of the lowest bin
 * sure to fit and splits off what is left; freeing merges the block with free neighbours and bins
 * the result. Links are byte offsets from the heap header, where 0 means none. No lock is taken
 * here, so calls on one heap must not overlap.
 */
#include "runtime/guest_heap.h"

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace runtime {
namespace {

// Block header fields, as byte offsets inside a block.
constexpr std::uint32_t kNext = 0, kPrev = 4, kSize = 8, kUsed = 12, kFreeNext = 16, kFreePrev = 20;

struct Heap {
  GuestHeap* h;
  std::uint8_t* base() const { return reinterpret_cast<std::uint8_t*>(h); }
  std::uint32_t get(std::uint32_t block, std::uint32_t field) const {
    std::uint32_t v;
    std::memcpy(&v, base() + block + field, 4);
    return v;
  }
  void set(std::uint32_t block, std::uint32_t field, std::uint32_t v) const {
    std::memcpy(base() + block + field, &v, 4);
  }
  std::uint32_t end() const { return kGuestHeapHeader + h->capacity; }

  // Bin i holds sizes from 32 << i up to just below 64 << i: 32 gives 0, 64 and 96 give 1, 128
  // gives 2. A size under 32 would wrap around, so blocks must not be smaller.
  static unsigned bin_of(std::uint32_t size) { return std::bit_width(size / 32u) - 1u; }

  void bin_push(std::uint32_t block) const {
    unsigned bin = bin_of(get(block, kSize));
    std::uint32_t head = h->bin_heads[bin];
    set(block, kFreeNext, head);
    set(block, kFreePrev, 0);
    if (head) set(head, kFreePrev, block);
    h->bin_heads[bin] = block;
    h->nonempty_mask |= 1u << bin;
  }
  // The bin is worked out from the stored size, so a block must be unlinked before its size
  // changes.
  void bin_unlink(std::uint32_t block) const {
    unsigned bin = bin_of(get(block, kSize));
    std::uint32_t next = get(block, kFreeNext), prev = get(block, kFreePrev);
    if (prev)
      set(prev, kFreeNext, next);
    else
      h->bin_heads[bin] = next;
    if (next) set(next, kFreePrev, prev);
    if (!h->bin_heads[bin]) h->nonempty_mask &= ~(1u << bin);
  }
  // Merges the block after this one into it; the swallowed header goes dead (size 0).
  void absorb_next(std::uint32_t block) const {
    std::uint32_t next = get(block, kNext);
    set(block, kSize, get(block, kSize) + get(next, kSize));
    set(next, kSize, 0);
    std::uint32_t after = get(next, kNext);
    set(block, kNext, after);
    if (after) set(after, kPrev, block);
  }
  bool is_free(std::uint32_t block) const { return block && get(block, kUsed) == 0; }

  // A live block sits on the 32-byte grid inside the region, is marked used
  // and is the one its neighbours point at; anything else would corrupt the
  // links if it were freed.
  bool is_live_block(std::uint32_t k) const {
    if (k < kGuestHeapHeader || k >= end() || (k - kGuestHeapHeader) % 32 != 0) return false;
    if (get(k, kUsed) != 1) return false;
    std::uint32_t size = get(k, kSize), next = get(k, kNext), prev = get(k, kPrev);
    // Comparing with end() - k, rather than adding size to k, keeps a garbage size from wrapping
    // past the check.
    if (size < 32 || size % 32 != 0 || size > end() - k) return false;
    if (next ? next != k + size || get(next, kPrev) != k : k + size != end()) return false;
    if (prev ? prev >= k || get(prev, kNext) != k : k != kGuestHeapHeader) return false;
    return true;
  }
};

}  // namespace

GuestHeap* guest_heap_init(void* region, std::uint32_t size) {
  if (!region || reinterpret_cast<std::uintptr_t>(region) % 16 != 0 || size < 192) return nullptr;
  auto* h = static_cast<GuestHeap*>(region);
  std::memset(h, 0, sizeof(GuestHeap));
  std::uint32_t cap = size - kGuestHeapHeader;
  // With at most 2 GiB the highest bin is 26, which fits the 32-bit mask, and a rounded-up request
  // still fits 32 bits.
  if (cap > 0x80000000u) cap = 0x80000000u;
  h->capacity = cap & ~31u;
  Heap heap{h};
  std::uint32_t first = kGuestHeapHeader;
  heap.set(first, kNext, 0);
  heap.set(first, kPrev, 0);
  heap.set(first, kSize, h->capacity);
  heap.set(first, kUsed, 0);
  heap.bin_push(first);
  return h;
}

void* guest_heap_alloc(GuestHeap* h, std::uint32_t n) {
  if (n == 0) return nullptr;
  if (n > h->largest_request) h->largest_request = n;
  if (n > h->capacity - kGuestBlockHeader) {
    ++h->failed_requests;
    return nullptr;
  }
  Heap heap{h};
  // Rounding up to a power of two makes the blocks of the chosen bin large enough without a
  // search: a total of 100 bytes becomes 128, bin 2, whose blocks have 128 to 255 bytes. The price
  // is that a total of 600 needs 1024 and fails on a lone free block of 992.
  std::uint64_t b = std::bit_ceil(std::uint64_t(n) + kGuestBlockHeader);
  if (b < 32) b = 32;
  unsigned first_bin = b == 32 ? 0 : Heap::bin_of(static_cast<std::uint32_t>(b));
  std::uint32_t candidates = h->nonempty_mask & ~((1u << first_bin) - 1u);
  if (!candidates) {
    ++h->failed_requests;
    return nullptr;
  }
  unsigned bin = static_cast<unsigned>(std::countr_zero(candidates));
  std::uint32_t block = h->bin_heads[bin];
  heap.bin_unlink(block);
  std::uint32_t size = heap.get(block, kSize), bsize = static_cast<std::uint32_t>(b);
  heap.set(block, kSize, bsize);
  // Sizes are multiples of 32, so the rest is either 0 or a valid block: 224 less 128 leaves 96,
  // which goes to bin 1.
  if (std::uint32_t rest = size - bsize; rest >= 32) {
    std::uint32_t r = block + bsize, next = heap.get(block, kNext);
    heap.set(r, kNext, next);
    heap.set(r, kPrev, block);
    heap.set(r, kSize, rest);
    heap.set(r, kUsed, 0);
    if (next) heap.set(next, kPrev, r);
    heap.set(block, kNext, r);
    heap.bin_push(r);
  }
  h->in_use += bsize;
  if (h->in_use > h->peak_in_use) h->peak_in_use = h->in_use;
  heap.set(block, kUsed, 1);
  return heap.base() + block + kGuestBlockHeader;
}

void guest_heap_free(GuestHeap* h, void* payload) {
  if (!payload) return;
  Heap heap{h};
  std::intptr_t off = static_cast<std::uint8_t*>(payload) - heap.base() - std::intptr_t(kGuestBlockHeader);
  // The range is tested on the full-width offset, before narrowing could make a far pointer look
  // like one inside the heap.
  if (off < 0 || off >= std::intptr_t(heap.end()) || !heap.is_live_block(static_cast<std::uint32_t>(off))) {
    std::fprintf(stderr, "[ZVK] runtime_free: refused a pointer that is not a live block of the heap (offset %" PRIdPTR ")\n",
                 off + std::intptr_t(kGuestBlockHeader));
    return;
  }
  std::uint32_t k = static_cast<std::uint32_t>(off);
  heap.set(k, kUsed, 0);
  h->in_use -= heap.get(k, kSize);
  std::uint32_t p = heap.get(k, kPrev), n = heap.get(k, kNext);
  bool pf = heap.is_free(p), nf = heap.is_free(n);
  // Unlink while the sizes still name the bins; then the block swallows a
  // free successor and a free predecessor swallows the block.
  if (pf) heap.bin_unlink(p);
  if (nf) {
    heap.bin_unlink(n);
    heap.absorb_next(k);
  }
  if (pf) heap.absorb_next(p);
  heap.bin_push(pf ? p : k);
}

}  // namespace runtime
