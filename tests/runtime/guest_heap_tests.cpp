#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/guest_heap.h"

namespace {
std::uint32_t word_at(const void* heap, std::uint32_t offset) {
  std::uint32_t v;
  std::memcpy(&v, static_cast<const std::uint8_t*>(heap) + offset, 4);
  return v;
}
std::uint32_t block_size(runtime::GuestHeap* h, void* payload) {
  return word_at(h, static_cast<std::uint32_t>(static_cast<std::uint8_t*>(payload) - reinterpret_cast<std::uint8_t*>(h)) - 16 + 8);
}

class Heap : public ::testing::Test {
 protected:
  alignas(16) std::uint8_t region[1 << 16];
  runtime::GuestHeap* make(std::uint32_t size) { return runtime::guest_heap_init(region, size); }
};
}  // namespace

TEST_F(Heap, InitRefusesBadRegions) {
  EXPECT_EQ(runtime::guest_heap_init(nullptr, 4096), nullptr);
  EXPECT_EQ(runtime::guest_heap_init(region + 8, 4096), nullptr);
  EXPECT_EQ(runtime::guest_heap_init(region, 191), nullptr);
  runtime::GuestHeap* h = make(1000);
  ASSERT_EQ(static_cast<void*>(h), region);
  EXPECT_EQ(h->capacity, (1000u - 160u) & ~31u);
  EXPECT_EQ(h->bin_heads[4], 160u);  // 832 bytes: bin floor(log2(832 / 32)) = 4
}

TEST_F(Heap, SmallestHeapTakesOneSixteenByteRequest) {
  runtime::GuestHeap* h = make(192);
  EXPECT_EQ(h->capacity, 32u);
  EXPECT_EQ(runtime::guest_heap_alloc(h, 17), nullptr);
  EXPECT_EQ(h->failed_requests, 1u);
  EXPECT_EQ(h->largest_request, 17u);
  void* p = runtime::guest_heap_alloc(h, 16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<std::uint8_t*>(p), region + 160 + 16);
  EXPECT_EQ(runtime::guest_heap_alloc(h, 0), nullptr);
  EXPECT_EQ(h->failed_requests, 1u);  // a request of 0 is not counted
}

TEST_F(Heap, SizeClasses) {
  struct Case {
    std::uint32_t n, block;
  } cases[] = {{1, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 128}, {112, 128}, {113, 256}, {1000, 1024}};
  for (const Case& c : cases) {
    runtime::GuestHeap* h = make(sizeof region);
    void* p = runtime::guest_heap_alloc(h, c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(block_size(h, p), c.block) << c.n;
    EXPECT_EQ(h->in_use, c.block);
  }
}

TEST_F(Heap, FreeingInAnyOrderMergesBackToOneBlock) {
  for (int order = 0; order < 6; ++order) {
    runtime::GuestHeap* h = make(sizeof region);
    std::uint32_t cap = h->capacity;
    void* p[3] = {runtime::guest_heap_alloc(h, 100), runtime::guest_heap_alloc(h, 10), runtime::guest_heap_alloc(h, 500)};
    int idx[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int i : idx[order]) runtime::guest_heap_free(h, p[i]);
    EXPECT_EQ(h->in_use, 0u);
    EXPECT_EQ(h->peak_in_use, 128u + 32u + 1024u);  // 516 bytes take a 1024-byte block
    // One free block of the whole capacity again, first in its bin.
    EXPECT_EQ(word_at(h, 160 + 8), cap);
    EXPECT_EQ(word_at(h, 160 + 0), 0u);
    unsigned bin = 0;
    while ((64u << bin) <= cap) ++bin;
    EXPECT_EQ(h->bin_heads[bin], 160u);
    EXPECT_EQ(h->nonempty_mask, 1u << bin);
    // The whole capacity can be handed out again.
    EXPECT_NE(runtime::guest_heap_alloc(h, 100), nullptr);
  }
}

TEST_F(Heap, SplitRemainderIsReusedAndTooLargeRequestsFailUntouched) {
  runtime::GuestHeap* h = make(160 + 1024);
  void* a = runtime::guest_heap_alloc(h, 200);  // 256-byte block; 768 remain
  ASSERT_NE(a, nullptr);
  std::uint32_t mask = h->nonempty_mask;
  EXPECT_EQ(runtime::guest_heap_alloc(h, 1024), nullptr);  // above capacity - 16
  EXPECT_EQ(h->nonempty_mask, mask);
  EXPECT_EQ(h->failed_requests, 1u);
  void* b = runtime::guest_heap_alloc(h, 480);  // 512 from the remainder
  EXPECT_EQ(static_cast<std::uint8_t*>(b), static_cast<std::uint8_t*>(a) + 256);
  EXPECT_EQ(runtime::guest_heap_alloc(h, 300), nullptr);  // 256 left: no 512 block
  EXPECT_EQ(h->failed_requests, 2u);
  EXPECT_NE(runtime::guest_heap_alloc(h, 200), nullptr);
}

TEST_F(Heap, FreeRefusesPointersThatAreNotLiveBlocks) {
  runtime::GuestHeap* h = make(sizeof region);
  void* a = runtime::guest_heap_alloc(h, 64);
  void* b = runtime::guest_heap_alloc(h, 64);
  std::memset(b, 0, 64);
  std::vector<std::uint8_t> snapshot(region, region + 1024);
  std::uint8_t outside[32];
  void* bad[] = {
      outside + 16,                                   // not in the heap at all
      static_cast<std::uint8_t*>(a) + 4,              // misaligned
      static_cast<std::uint8_t*>(b) + 32,             // inside a block's payload
      region + 8,                                     // inside the header
      region + sizeof region + 64,                    // past the end
  };
  testing::internal::CaptureStderr();
  for (void* p : bad) runtime::guest_heap_free(h, p);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5);
  EXPECT_NE(err.find("[ZVK] runtime_free: refused"), std::string::npos);
  EXPECT_EQ(std::memcmp(snapshot.data(), region, snapshot.size()), 0);

  runtime::guest_heap_free(h, a);
  std::vector<std::uint8_t> after_free(region, region + 1024);
  testing::internal::CaptureStderr();
  runtime::guest_heap_free(h, a);  // twice
  EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos);
  EXPECT_EQ(std::memcmp(after_free.data(), region, after_free.size()), 0);
  runtime::guest_heap_free(h, nullptr);
  runtime::guest_heap_free(h, b);
  EXPECT_EQ(h->in_use, 0u);
}

namespace {

// Everything the links of a heap must agree on, walked from scratch: the
// blocks tile the capacity in address order with matching back links, no
// two free blocks touch (frees merged them), every free block sits in the
// bin of its size exactly once with consistent free links, the mask names
// the non-empty bins and the counter the bytes in use.
std::string heap_faults(runtime::GuestHeap* h) {
  std::ostringstream out;
  std::set<std::uint32_t> free_blocks;
  std::uint32_t used = 0, prev = 0, k = 160, end = 160 + h->capacity;
  bool prev_free = false;
  while (k != 0) {
    std::uint32_t next = word_at(h, k), back = word_at(h, k + 4), size = word_at(h, k + 8);
    bool is_free = (word_at(h, k + 12) & 0xFF) == 0;
    if (back != prev) out << "block " << k << " links back to " << back << ", not " << prev << "\n";
    if (size < 32 || size % 32 != 0 || size > end - k) {
      out << "block " << k << " has size " << size << "\n";
      break;
    }
    if (next != 0 && next != k + size) out << "block " << k << " is followed by " << next << "\n";
    if (next == 0 && k + size != end) out << "the last block ends at " << k + size << "\n";
    if (is_free && prev_free) out << "free blocks " << prev << " and " << k << " were not merged\n";
    if (is_free) free_blocks.insert(k);
    else used += size;
    prev_free = is_free;
    prev = k;
    k = next;
  }
  if (used != h->in_use) out << "in use " << h->in_use << ", blocks say " << used << "\n";
  std::set<std::uint32_t> binned;
  for (unsigned bin = 0; bin < 32; ++bin) {
    std::uint32_t before = 0;
    for (std::uint32_t b = h->bin_heads[bin]; b != 0; b = word_at(h, b + 16)) {
      if (!free_blocks.count(b) || !binned.insert(b).second) {
        out << "bin " << bin << " holds " << b << ", no free block or twice\n";
        break;
      }
      if (std::bit_width(word_at(h, b + 8) / 32u) != bin + 1)
        out << "block " << b << " of size " << word_at(h, b + 8) << " is in bin " << bin << "\n";
      if (word_at(h, b + 20) != before) out << "block " << b << " has previous-free " << word_at(h, b + 20) << "\n";
      before = b;
    }
    if (((h->nonempty_mask >> bin) & 1u) != (h->bin_heads[bin] != 0 ? 1u : 0u)) out << "mask bit " << bin << " is wrong\n";
  }
  if (binned != free_blocks) out << binned.size() << " blocks in bins, " << free_blocks.size() << " free\n";
  return out.str();
}

}  // namespace

TEST_F(Heap, FreesMergeNeighboursAndKeepEveryLinkAndBinConsistent) {
  runtime::GuestHeap* h = make(sizeof region);
  // The two merges named for the heap: a free first block absorbs the
  // block after it; a block between two free ones leaves one block.
  void* p[4];
  for (void*& x : p) x = runtime::guest_heap_alloc(h, 100);  // four 128-byte blocks
  runtime::guest_heap_free(h, p[0]);
  runtime::guest_heap_free(h, p[1]);
  EXPECT_EQ(heap_faults(h), "");
  EXPECT_EQ(word_at(h, 160 + 8), 256u);
  EXPECT_EQ(h->bin_heads[3], 160u) << "256 bytes: bin 3";
  runtime::guest_heap_free(h, p[3]);
  runtime::guest_heap_free(h, p[2]);
  EXPECT_EQ(heap_faults(h), "");
  EXPECT_EQ(word_at(h, 160 + 8), h->capacity);

  // Then a long mixed run, walked after every step.
  std::mt19937 rng(7);
  std::vector<void*> live;
  for (int step = 0; step < 4000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      if (void* q = runtime::guest_heap_alloc(h, 1 + rng() % 900)) live.push_back(q);
    } else {
      std::size_t i = rng() % live.size();
      runtime::guest_heap_free(h, live[i]);
      live[i] = live.back();
      live.pop_back();
    }
    std::string faults = heap_faults(h);
    ASSERT_EQ(faults, "") << "after step " << step;
  }
  for (void* q : live) runtime::guest_heap_free(h, q);
  EXPECT_EQ(heap_faults(h), "");
  EXPECT_EQ(h->in_use, 0u);
  EXPECT_EQ(word_at(h, 160 + 8), h->capacity);
}
