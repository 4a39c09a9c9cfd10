// The CPU side of framebuffer transfers: the upload pool and the snapshot
// log, the render-target table and framebuffer cache, the byte order of
// copies between RDRAM and GPU buffers, and which write-back pass a
// read-back binds, recorded through a fake device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fake_passes.h"
#include "recording_rhi.h"
#include "render/framebuffer_tracker.h"
#include "render/rdram_upload.h"
#include "render/render_target.h"
#include "render/render_target_table.h"

namespace {

using recording_rhi::Op;

using recording_rhi::BufferDevice;

// The worker is built on the fake device, so the device is declared first and outlives it. The
// list pointer is a view of the worker's own command list, through which tests read back what was
// recorded.
class Transfers : public testing::Test {
 protected:
  Transfers() : worker(&device, "test", rhi::RenderCommandListType::DIRECT) {
    list = static_cast<recording_rhi::RecordingCommandList*>(worker.commandList.get());
  }
  BufferDevice device;
  render::CommandWorker worker;
  recording_rhi::RecordingCommandList* list;
};

TEST_F(Transfers, PoolRoundsSizesAndReusesOnlyReleasedUploadsOfTheSameKind) {
  render::RDRAMUploadPool pool;
  // Sizes round up to multiples of 32: 320 stays and 240 becomes 256. The second request of the
  // same size gets its own upload, because the first has not been released.
  render::RDRAMUpload* a = pool.acquire(&worker, false, 320, 240, false);
  render::RDRAMUpload* b = pool.acquire(&worker, false, 320, 240, false);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->id, 1u);
  EXPECT_EQ(b->id, 2u);
  EXPECT_EQ(a->width, 320u);
  EXPECT_EQ(a->height, 256u);
  const auto& value = static_cast<const recording_rhi::FakeTexture&>(*a->valueTexture);
  EXPECT_EQ(value.spec.width, 320u);
  EXPECT_EQ(value.spec.height, 256u);
  EXPECT_EQ(value.spec.format, rhi::RenderFormat::R8G8B8A8_UNORM);
  EXPECT_EQ(static_cast<const recording_rhi::FakeTexture&>(*a->maskTexture).spec.format, rhi::RenderFormat::R8_UINT);

  pool.releaseAll();
  // 300 x 250 also rounds to 320 x 256, so the first released upload fits. Upload 2 stays free for
  // the checks that follow.
  EXPECT_EQ(pool.acquire(&worker, false, 300, 250, false)->id, 1u);
  // A depth request of the same size never takes a free colour upload.
  render::RDRAMUpload* depth = pool.acquire(&worker, true, 320, 240, false);
  EXPECT_EQ(depth->id, 3u);
  EXPECT_EQ(static_cast<const recording_rhi::FakeTexture&>(*depth->valueTexture).spec.format,
            rhi::RenderFormat::R32_FLOAT);
  // Now a depth upload and colour upload 2 are both free at the same rounded size. The colour
  // request has to pass over the depth one, whose texture has another format.
  pool.release(depth->id);
  EXPECT_EQ(pool.acquire(&worker, false, 320, 240, false)->id, 2u);
  EXPECT_EQ(pool.find(99), nullptr);
}

TEST_F(Transfers, EmptyRequestsMakeNoUpload) {
  render::RDRAMUploadPool pool;
  const std::uint32_t texturesBefore = device.textureCount;
  // Zero rounds to zero and not up to a first step of 32, so an empty request still looks empty
  // after rounding.
  EXPECT_EQ(render::RDRAMUploadPool::roundUp(0), 0u);
  EXPECT_EQ(pool.acquire(&worker, false, 0, 240, false), nullptr);
  EXPECT_EQ(pool.acquire(&worker, false, 320, 0, false), nullptr);
  // The device's own count shows that no texture was made and then dropped.
  EXPECT_EQ(device.textureCount, texturesBefore);
  EXPECT_EQ(pool.size(), 0u);
}

TEST(SnapshotLog, GrowsByHalfAndFindsTheLatestEntryAtOrBeforeThePair) {
  render::RDRAMSnapshotLog log;
  std::vector<std::uint8_t> bytes(100, 0xAB);
  log.append(1, 0x1000, bytes.data(), 100);
  // The log asks for half as much again as it needs: 100 bytes give 150. The later appends of 4
  // bytes fit in the spare 50, so the buffer keeps that size to the end.
  EXPECT_EQ(log.data.size(), 150u);
  const std::uint8_t second[4] = {1, 2, 3, 4}, later[4] = {9, 9, 9, 9};
  log.append(3, 0x1000, second, 4);
  log.append(4, 0x1000, later, 4);
  log.append(2, 0x2000, second, 4);
  // The entries for this address have indices 1, 3 and 4. A search up to 3 takes entry 3 and
  // ignores 4, which comes from a later pair.
  const render::RDRAMSnapshotLog::Entry* found = log.findLast(3, 0x1000);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->index, 3u);
  // The bytes are compared as well, since an entry with the right index could still point at
  // another entry's data.
  EXPECT_EQ(std::memcmp(log.dataAt(*found), second, 4), 0);
  // The earliest entry for this address has index 1, so a search up to 0 finds nothing.
  EXPECT_EQ(log.findLast(0, 0x1000), nullptr);
  EXPECT_EQ(log.findLast(9, 0x3000), nullptr);
  log.reset();
  EXPECT_EQ(log.findLast(9, 0x1000), nullptr);
  // A reset forgets the entries but keeps the buffer, so the next frame does not have to grow it
  // again.
  EXPECT_EQ(log.data.size(), 150u);
}

TEST(RenderTargetTable, KeysOverridesAndClear) {
  render::RenderTargetTable table;
  // The keys differ only in their last field, which is enough to keep colour and depth at one
  // address apart.
  const render::RenderTargetKey color{0x100000, 320, 2, 1}, depth{0x100000, 320, 2, 2};
  render::RenderTarget& a = table.getOrCreate(color);
  EXPECT_EQ(&table.getOrCreate(color), &a);
  EXPECT_NE(&table.getOrCreate(depth), &a);
  EXPECT_TRUE(a.isEmpty());

  render::RenderTarget outside(0x100000, 1, rhi::RenderMultisampling{}, false);
  // The table only holds the address of this target, which lives on the stack. It hides the
  // table's own target for the key without deleting it, and passing true still reaches that one.
  table.storeTarget(color, &outside);
  EXPECT_EQ(&table.getOrCreate(color), &outside);
  EXPECT_EQ(&table.getOrCreate(color, true), &a);
  // Clearing destroys the targets the table owns, so the earlier reference must not be used from
  // here on. The stored outside target stays until its key is erased.
  table.clear();
  EXPECT_EQ(table.ownedCount(), 0u);
  EXPECT_EQ(&table.getOrCreate(color), &outside);
  table.erase(color);
  EXPECT_NE(&table.getOrCreate(color), &outside);
}

TEST_F(Transfers, FramebufferCacheMakesOneObjectPerAttachmentKindAndForgetsTargets) {
  render::RenderFramebufferCache cache(&device);
  render::RenderTarget color(0x100000, 1, rhi::RenderMultisampling{}, false);
  render::RenderTarget depth(0x200000, 2, rhi::RenderMultisampling{}, false);
  // The targets need their textures before a framebuffer can attach them.
  color.resize(&worker, 320, 240);
  depth.resize(&worker, 320, 240);
  const render::FramebufferCacheKey both{{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 0};
  const render::FramebufferCacheKey colorOnly{{0x100000, 320, 2, 1}, {}, 0};

  std::uint32_t before = device.framebufferCount;
  const auto& entry = cache.getFramebuffer(both, &color, &depth);
  // A pair with depth gets two framebuffers, one of them with read-only depth. Colour alone,
  // further down, needs just one.
  EXPECT_EQ(device.framebufferCount - before, 2u);
  ASSERT_NE(entry.readOnlyDepthFramebuffer, nullptr);
  EXPECT_EQ(static_cast<const recording_rhi::FakeFramebuffer&>(*entry.framebuffer).depth, depth.texture.get());
  before = device.framebufferCount;
  cache.getFramebuffer(colorOnly, &color, nullptr);
  EXPECT_EQ(device.framebufferCount - before, 1u);
  before = device.framebufferCount;
  cache.getFramebuffer(both, &color, &depth);
  EXPECT_EQ(device.framebufferCount, before);

  // Both entries use this colour target, so forgetting it empties the cache. An entry left behind
  // would keep a framebuffer attached to a texture that may be gone.
  cache.forgetTarget(&color);
  EXPECT_EQ(cache.size(), 0u);
  cache.getFramebuffer(both, &color, &depth);
  // The counter was last read before the cached lookup, which created nothing, so the two new
  // framebuffers are the ones made again after the target was forgotten.
  EXPECT_EQ(device.framebufferCount - before, 2u);
}

TEST(FramebufferBytes, RowBytesAndDominantDither) {
  struct Case {
    std::uint8_t siz;
    std::uint32_t bytes;
  };
  // The sizes stand for 4, 8, 16 and 32 bits a pixel: 320 pixels of 4 bits are 160 bytes, and each
  // step doubles that.
  for (const Case& c : {Case{0, 160}, Case{1, 320}, Case{2, 640}, Case{3, 1280}}) {
    render::Framebuffer fb;
    fb.siz = c.siz;
    EXPECT_EQ(fb.rowBytes(320), c.bytes) << int(c.siz);
  }
  render::Framebuffer fb;
  const std::uint32_t counts[4] = {5, 5, 1, 0};
  fb.addDitherCounts(counts);
  // Patterns 0 and 1 tie at 5 counts, and the lower index wins.
  EXPECT_EQ(fb.dominantDitherPattern(), 0u);
}

// Bytes as RDRAM stores them: host offset A ^ 3 holds byte address A.
TEST(FramebufferBytes, CopiesPutEveryByteAtItsSwizzledPosition) {
  const std::vector<std::uint8_t> rdram = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  struct Case {
    std::uint32_t address, length;
    std::vector<std::uint8_t> expected;
  };
  // Byte address 3 is at offset 0 and address 4 at offset 7, so three bytes from address 3 are
  // 0x00, 0x77 and 0x66. The run crosses a word boundary, where offsets jump instead of counting
  // down.
  const Case cases[] = {
      {0, 4, {0x33, 0x22, 0x11, 0x00}},
      {0, 8, {0x33, 0x22, 0x11, 0x00, 0x77, 0x66, 0x55, 0x44}},
      {1, 2, {0x22, 0x11}},
      {3, 3, {0x00, 0x77, 0x66}},
      {6, 4, {0x55, 0x44, 0, 0}},  // the last two lie past the end
  };
  for (const Case& c : cases) {
    // Filled with 0xEE, so that the zeros expected past the end of RAM must have been written by
    // the copy.
    std::vector<std::uint8_t> out(c.length, 0xEE);
    render::swapCopyFromRDRAM(out.data(), rdram.data(), rdram.size(), c.address, c.length);
    EXPECT_EQ(out, c.expected) << c.address << "+" << c.length;
  }
}

TEST(FramebufferBytes, WritesIntoRDRAMChangeOnlyTheirOwnBytes) {
  struct Case {
    std::uint32_t address, length;
    std::vector<std::uint8_t> expected;  // RDRAM after writing 0xA0, 0xA1, ...
  };
  // Four bytes to address 2 go to offsets 1, 0, 7 and 6. Of the six bytes written at address 6,
  // only the first two fit, at offsets 5 and 4; the rest are dropped.
  const Case cases[] = {
      {0, 2, {0x00, 0x11, 0xA1, 0xA0, 0x44, 0x55, 0x66, 0x77}},
      {1, 2, {0x00, 0xA1, 0xA0, 0x33, 0x44, 0x55, 0x66, 0x77}},
      {2, 4, {0xA1, 0xA0, 0x22, 0x33, 0x44, 0x55, 0xA3, 0xA2}},
      {4, 4, {0x00, 0x11, 0x22, 0x33, 0xA3, 0xA2, 0xA1, 0xA0}},
      {6, 6, {0x00, 0x11, 0x22, 0x33, 0xA1, 0xA0, 0x66, 0x77}},  // stops at the end of RAM
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rdram = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    std::vector<std::uint8_t> src(c.length);
    for (std::uint32_t i = 0; i < c.length; ++i) src[i] = std::uint8_t(0xA0 + i);
    render::swapCopyIntoRDRAM(rdram.data(), rdram.size(), c.address, src.data(), c.length);
    EXPECT_EQ(rdram, c.expected) << c.address << "+" << c.length;
  }
}

TEST_F(Transfers, DepthReadbackOfAMultisampledTargetBindsTheMultisampledPass) {
  fake_passes::FakePipeline pipelines[3];
  fake_passes::FakeLayout layouts[3];
  fake_passes::Passes passes;
  passes.set.framebufferWriteColor = {&pipelines[0], &layouts[0]};
  passes.set.framebufferWriteDepth = {&pipelines[1], &layouts[1]};
  passes.set.framebufferWriteDepthMS = {&pipelines[2], &layouts[2]};
  struct Case {
    std::uint32_t samples;
    std::uint8_t fmt;
    int pass;
  };
  // Depth, format 5, picks its pass by the sample count: 4 samples take the multisampled pass and
  // 1 the plain one. Colour uses its single pass even with 4 samples.
  for (const Case& c : {Case{4, 5, 2}, Case{1, 5, 1}, Case{4, 0, 0}}) {
    rhi::RenderMultisampling ms;
    ms.sampleCount = c.samples;
    render::RenderTarget target(0x100000, c.fmt == 5 ? 2 : 1, ms, false);
    target.resize(&worker, 64, 64);
    render::FramebufferStorage storage;
    // Removes the calls of the previous case, so that the last bind and dispatch found below
    // belong to this one.
    list->clear();
    storage.recordReadback(&worker, target, 64, 0, 16, 2, c.fmt, 0, 0, passes.set);
    const recording_rhi::Call* bound = list->last(Op::BindPipeline);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->object, &pipelines[c.pass]) << c.samples << " " << int(c.fmt);
    const recording_rhi::Call* dispatch = list->last(Op::Dispatch);
    ASSERT_NE(dispatch, nullptr);
    // 64 x 16 pixels in groups of 8 x 8 give 8 groups across and 2 down.
    EXPECT_EQ(dispatch->counts, (std::array<std::uint32_t, 3>{8, 2, 1}));
  }
}

}  // namespace

// Long copies go through the processor's widest byte shuffle; every byte must
// still land at its own swizzled place, whatever the start and the tail.
TEST(FramebufferBytes, LongCopiesKeepEveryByteAtItsSwizzledPlace) {
  std::vector<std::uint8_t> rdram(4096);
  // The factor 7 is odd, so any 256 neighbouring bytes have different values and a byte from the
  // wrong place shows up.
  for (std::size_t i = 0; i < rdram.size(); ++i) rdram[i] = std::uint8_t(i * 7 + 3);
  for (std::uint32_t address : {0u, 1u, 2u, 3u, 4u, 0x13u}) {
    // Lengths just below, at and just above 32 try a full vector with and without a tail, and the
    // starts try each position within a word. The furthest copy ends at 19 + 1027 = 1046, well
    // inside the 4096 bytes, so nothing is clipped here.
    for (std::uint32_t length : {31u, 32u, 33u, 1000u, 1027u}) {
      std::vector<std::uint8_t> out(length);
      render::swapCopyFromRDRAM(out.data(), rdram.data(), rdram.size(), address, length);
      std::vector<std::uint8_t> written = rdram;
      render::swapCopyIntoRDRAM(written.data(), written.size(), address, out.data(), length);
      for (std::uint32_t i = 0; i < length; ++i)
        ASSERT_EQ(out[i], rdram[(address + i) ^ 3u]) << address << "+" << i;
      // Writing the copy back restores RAM exactly, bytes around it included.
      EXPECT_EQ(written, rdram) << address << "+" << length;
    }
  }
}
