/*
 * Checks how pool descriptions become Direct3D 12 heap settings and how a heap pool places
 * resources in its blocks, all without a device. The pool asks a heap source for blocks as it
 * needs them, and place fills in a heap and an offset that release later takes back. A fake source
 * hands out numbered heaps and tracks which are alive. The pool gives its blocks back to that
 * source when it is destroyed, so each test declares the source first.
 */
#include <gtest/gtest.h>

#include <set>

#include "rhi/d3d12_placement.h"

namespace {

using namespace rhi;

// Heaps numbered from 1; a creation can be made to fail.
struct FakeHeaps : D3D12HeapSource {
    uint64_t next = 1;
    // The number of creations that succeed before one fails: with 1, the first block is made and
    // the second is refused.
    uint32_t failAfter = 1000;
    std::set<uint64_t> live;
    std::vector<std::pair<uint32_t, uint32_t>> asked; // type, flags
    bool createHeap(uint32_t heapType, uint64_t, uint32_t heapFlags, uint64_t& heap) override {
        // Recorded before the failure check, so refused requests are listed too.
        asked.emplace_back(heapType, heapFlags);
        if (failAfter-- == 0) return false;
        heap = next++;
        live.insert(heap);
        return true;
    }
    // erase returns 0 for a heap that is unknown or already released, so a double release fails
    // the test here.
    void releaseHeap(uint64_t heap) override { EXPECT_EQ(live.erase(heap), 1u) << heap; }
};

TEST(D3D12Placement, PoolSettingsFromTheDescription) {
    RenderPoolSpec spec;
    spec.heapType = RenderHeapType::UPLOAD;
    spec.minBlockCount = 1, spec.maxBlockCount = 3;
    spec.useLinearAlgorithm = true, spec.allowOnlyBuffers = true;
    const D3D12PoolSettings s = poolSettings(spec, false);
    EXPECT_EQ(s.heapType, 2u);
    // 0xC0 denies both kinds of texture, render or depth targets and all others, which leaves only
    // buffers.
    EXPECT_EQ(s.heapFlags, 0xC0u);
    EXPECT_EQ(s.minBlockCount, 1u);
    EXPECT_EQ(s.maxBlockCount, 3u);
    EXPECT_TRUE(s.linear);
    EXPECT_EQ(poolSettings(RenderPoolSpec{}, false).heapFlags, 0u);
    EXPECT_EQ(poolSettings(RenderPoolSpec{}, false).heapType, 1u);
    EXPECT_FALSE(s.customUploadProperties);

    // Device-local, host-visible memory: the GPU-upload heap, or on a
    // unified-memory device custom upload properties.
    spec.heapType = RenderHeapType::GPU_UPLOAD;
    EXPECT_EQ(poolSettings(spec, false).heapType, 5u);
    EXPECT_FALSE(poolSettings(spec, false).customUploadProperties);
    EXPECT_EQ(poolSettings(spec, true).heapType, 4u);
    EXPECT_TRUE(poolSettings(spec, true).customUploadProperties);
    EXPECT_TRUE(usesCustomUploadPool(RenderHeapType::GPU_UPLOAD, true));
    EXPECT_FALSE(usesCustomUploadPool(RenderHeapType::GPU_UPLOAD, false));
    EXPECT_FALSE(usesCustomUploadPool(RenderHeapType::UPLOAD, true));

    // Each of the first three calls meets a single condition. The size limit itself still fits:
    // 1025 is over 1024, while 1024 is not.
    EXPECT_TRUE(needsCommittedMemory(true, 1, 16, 1024));
    EXPECT_TRUE(needsCommittedMemory(false, 4, 16, 1024));
    EXPECT_TRUE(needsCommittedMemory(false, 1, 1025, 1024));
    EXPECT_FALSE(needsCommittedMemory(false, 1, 1024, 1024));

    // Textures outside pools: targets and other textures never share a heap.
    EXPECT_EQ(defaultTextureHeapFlags(RenderTextureFlag::NONE), 0x44u);
    EXPECT_EQ(defaultTextureHeapFlags(RenderTextureFlag::UNORDERED_ACCESS), 0x44u);
    EXPECT_EQ(defaultTextureHeapFlags(RenderTextureFlag::RENDER_TARGET), 0x84u);
    // The cube flag has no influence; being a depth target alone selects the heap kind.
    EXPECT_EQ(defaultTextureHeapFlags(RenderTextureFlag::DEPTH_TARGET | RenderTextureFlag::CUBE), 0x84u);
}

TEST(D3D12Placement, BlocksGrowUpToTheMaximumAndGoBack) {
    FakeHeaps heaps;
    {
        D3D12PoolSettings settings;
        settings.blockSize = 1 << 20;
        settings.minBlockCount = 1;
        settings.maxBlockCount = 2;
        settings.heapFlags = 0xC0;
        D3D12HeapPool pool(heaps, settings);
        ASSERT_TRUE(pool.ok());
        EXPECT_EQ(pool.blockCount(), 1u);
        D3D12Placement a, b, c, d;
        // Two pieces of 600 KiB need 1200 KiB, more than the 1024 KiB of one block, so the second
        // forces a new block.
        ASSERT_TRUE(pool.place(600 << 10, kD3D12PlacementAlignment, a));
        ASSERT_TRUE(pool.place(600 << 10, kD3D12PlacementAlignment, b));
        EXPECT_NE(a.heap, b.heap); // the second did not fit the first block
        EXPECT_EQ(pool.blockCount(), 2u);
        EXPECT_FALSE(pool.place(600 << 10, kD3D12PlacementAlignment, c)); // no third block
        // The pool is at its maximum, but each block still has 424 KiB free, so a small request
        // succeeds where 600 KiB failed.
        EXPECT_TRUE(pool.place(64 << 10, kD3D12PlacementAlignment, d));
        EXPECT_EQ(d.offset % kD3D12PlacementAlignment, 0u);
        EXPECT_FALSE(pool.place((1 << 20) + 1, 1, c)); // bigger than a block
        EXPECT_TRUE(pool.release(a));
        EXPECT_FALSE(pool.release(a)); // twice is refused
        EXPECT_TRUE(pool.place(600 << 10, kD3D12PlacementAlignment, c));
        // The other block still holds b and has no room for 600 KiB, so c can only go where a was
        // released.
        EXPECT_EQ(c.heap, a.heap);
        for (const auto& [type, flags] : heaps.asked) EXPECT_EQ(flags, 0xC0u);
    }
    EXPECT_TRUE(heaps.live.empty()); // every block released with the pool
}

TEST(D3D12Placement, LinearBlocksRestartWhenEmpty) {
    FakeHeaps heaps;
    D3D12PoolSettings settings;
    settings.blockSize = 4096;
    settings.maxBlockCount = 1;
    settings.linear = true;
    D3D12HeapPool pool(heaps, settings);
    D3D12Placement a, b, c;
    ASSERT_TRUE(pool.place(1000, 256, a));
    ASSERT_TRUE(pool.place(1000, 256, b));
    EXPECT_EQ(a.offset, 0u);
    EXPECT_EQ(b.offset, 1024u); // after the first, aligned
    EXPECT_TRUE(pool.release(a));
    // Freed space in the middle is not reused until the block empties.
    ASSERT_TRUE(pool.place(1000, 256, a));
    // The second piece ends at 1024 + 1000 = 2024, which rounds up to 2048. The space a left at
    // offset 0 stays unused.
    EXPECT_EQ(a.offset, 2048u);
    // The next aligned offset is 3072, and 3072 + 2000 goes past the 4096 bytes of the block.
    EXPECT_FALSE(pool.place(2000, 256, c));
    EXPECT_TRUE(pool.release(a));
    EXPECT_FALSE(pool.release(a)); // a double release cannot empty the block early
    EXPECT_TRUE(pool.release(b));
    // A request for the whole block fits only at offset 0, so it proves the restart.
    ASSERT_TRUE(pool.place(4096, 256, c));
    EXPECT_EQ(c.offset, 0u);
}

// A pool that cannot create its minimum number of blocks reports not ok, but keeps the one it did
// get. Zero sizes, alignments that are not powers of two and placements that were never made are
// refused.
TEST(D3D12Placement, FailedMinimumBlocksAndBadRequests) {
    FakeHeaps heaps;
    heaps.failAfter = 1;
    D3D12PoolSettings settings;
    settings.blockSize = 4096;
    settings.minBlockCount = 3;
    D3D12HeapPool pool(heaps, settings);
    EXPECT_FALSE(pool.ok());
    EXPECT_EQ(pool.blockCount(), 1u);
    D3D12Placement p;
    EXPECT_FALSE(pool.place(0, 256, p));
    EXPECT_FALSE(pool.place(64, 3, p)); // not a power of two
    EXPECT_FALSE(pool.release(D3D12Placement{}));
}

} // namespace
