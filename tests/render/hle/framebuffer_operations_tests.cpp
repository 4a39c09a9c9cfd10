// The tracker's render side recorded through a fake device: how prepared
// tile copies are sized, what a list of operations records and in which
// order, which descriptor sets and palettes the passes bind, and that
// steady-state recording allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "fake_passes.h"
#include "fake_pipeline_set.h"
#include "kit/allocation_scope.h"
#include "recording_rhi.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_tracker.h"
#include "render/render_target.h"
#include "render/render_target_table.h"
#include "render/texture_cache.h"

namespace {

using recording_rhi::Call;
using recording_rhi::FakeDescriptorSet;
using recording_rhi::FakeTexture;
using recording_rhi::Op;
using render::FramebufferOperation;
using render::FramebufferTracker;
using render::RenderTarget;
using rhi::RenderTextureLayout;

// The two images lie 0x100000 bytes apart. A 320 x 240 image at 16 bits takes 153600 bytes, or
// 0x25800, so the framebuffers the tests place here do not overlap.
constexpr std::uint32_t kColorImage = 0x100000, kOtherImage = 0x200000;

using recording_rhi::BufferDevice;

using fake_passes::FakePipelines;

// Left and top are inside the region, right and bottom just outside it, in unscaled pixels. The
// size code 2 matches the 16-bit framebuffers the fixture makes. For an inverted region the
// unsigned line width wraps, 40 - 50 giving 4294967286, and the first test relies on such a region
// still being prepared.
render::TileCopyDescription region(std::uint32_t address, std::uint32_t left, std::uint32_t top, std::uint32_t right,
                                   std::uint32_t bottom) {
  render::TileCopyDescription d;
  d.address = address;
  d.siz = 2;
  d.left = left;
  d.top = top;
  d.right = right;
  d.bottom = bottom;
  d.lineWidth = right - left;
  return d;
}

// The id is the key of the copy in the tracker's table: a later reinterpretation names it as its
// source, and the fixture's copy() looks it up.
FramebufferOperation copyOp(std::uint64_t id, const render::TileCopyDescription& d) {
  return FramebufferTracker::makeTileCopyOperation(id, d);
}

// Source and destination are ids, not addresses, so the source has to be prepared by an earlier
// copy, in the same list or before it. A palette hash of 0 means that no palette is used.
FramebufferOperation reinterpretOp(std::uint64_t src, std::uint64_t dst, std::uint8_t srcSiz, std::uint8_t dstSiz,
                                   std::uint64_t tlutHash = 0, std::uint32_t tlutKind = 0) {
  // None of these values equals what a plain copy carries, a shift of 0 and a mask of 0xFFFFFFFF.
  // A test can therefore tell whether they reached the destination or were left behind on a reused
  // id.
  const std::uint32_t shift[2] = {1, 2}, mask[2] = {31, 63};
  return FramebufferTracker::makeReinterpretOperation(src, srcSiz, 0, dst, dstSiz, 2, 2, 1, shift, mask, tlutHash,
                                                      tlutKind);
}

// The upload id has to come from the pool that record() passes on, workloadUploads. With an id
// that pool does not know, the operation records nothing.
FramebufferOperation writeChangesOp(std::uint32_t address, std::uint64_t uploadId) {
  FramebufferOperation op;
  op.type = FramebufferOperation::Type::WriteChanges;
  op.writeChanges.address = address;
  op.writeChanges.uploadId = uploadId;
  return op;
}

// Tests work in two steps on the same list of operations: prepare() sizes the copies and creates
// textures and targets, record() then writes the calls into the recording list. Recording without
// preparing finds no textures to work on.
class Operations : public testing::Test {
 protected:
  Operations()
      : worker(&device, "test", rhi::RenderCommandListType::DIRECT),
        copyWorker(&device, "copy", rhi::RenderCommandListType::COPY),
        cache(&worker, &copyWorker, 1, {&decodePipeline, &decodeLayout}) {
    // The list belongs to the worker and is only borrowed here. The cast is unchecked and holds
    // because the fake device makes recording lists.
    list = static_cast<recording_rhi::RecordingCommandList*>(worker.commandList.get());
  }

  // A 320x240 16-bit framebuffer last drawn as a colour image.
  render::Framebuffer& framebuffer(std::uint32_t address, std::uint32_t width = 320, std::uint32_t height = 240) {
    // A known address gives back the same framebuffer, so a test can call this once for each case
    // without piling up entries.
    render::Framebuffer& fb = tracker.getOrCreateFramebuffer(address, 2, width, height);
    // 1 stands for a last write as colour, 2 for one as depth and 0 for none. With 0, a
    // WriteChanges operation on this framebuffer would be passed over.
    fb.lastWriteKind = 1;
    return fb;
  }
  // Targets that had to be re-created are added to resized, which is not emptied here. A test that
  // asks what one call resized clears the set first.
  void prepare(const std::vector<FramebufferOperation>& ops, render::Float2 scale = {1.0f, 1.0f}) {
    tracker.prepareTileOperations(&worker, ops, scale, table, resized);
  }
  // Without a log there are no snapshots to draw into re-created targets. The pair index picks the
  // snapshots of one pair, so it has to match the index they were appended under.
  void record(const std::vector<FramebufferOperation>& ops, const render::RDRAMSnapshotLog* log = nullptr,
              std::uint32_t pairIndex = 0) {
    tracker.recordOperations(&worker, workloadUploads, log, pipelines.set, &cache, ops, table, {1.0f, 1.0f},
                             pairIndex, 7);
  }
  // One workload drawing the list: rewind the sets, prepare, record.
  void draw(const std::vector<FramebufferOperation>& ops, render::Float2 scale = {1.0f, 1.0f}) {
    // Each recorded reinterpretation takes the next descriptor set. Without this rewind a second
    // drawing would take new sets instead of reusing the first ones, and the set count would grow.
    tracker.resetReinterpretSets();
    resized.clear();
    prepare(ops, scale);
    record(ops);
  }
  // Address, width, size and usage together name the target, so a test with a framebuffer 64
  // pixels wide has to pass 64 here to reach the target the tracker drew from.
  RenderTarget& colorTarget(std::uint32_t address, std::uint32_t width = 320) {
    return table.getOrCreate({address, width, 2, RenderTarget::kColorUsage});
  }
  // The id needs an entry already. Tests that expect none ask the table's count instead.
  const render::TileCopy& copy(std::uint64_t id) { return tracker.tileCopyTable().at(id); }
  std::vector<Op> recordedOps() const {
    std::vector<Op> out;
    for (const Call& c : *list) out.push_back(c.op);
    return out;
  }
  // The pointers lead into the list's own storage, in recording order. They can be compared to see
  // which call came first, or stepped to reach a neighbouring call, but whatever is needed later
  // has to be copied out before the list is cleared and filled again.
  std::vector<const Call*> callsOf(Op op) const {
    std::vector<const Call*> out;
    for (const Call& c : *list)
      if (c.op == op) out.push_back(&c);
    return out;
  }
  // Texture and layout have to match in the same barrier. Only the first barrierCount entries
  // belong to the call, so the scan stops there, and an empty batch gives false.
  static bool holds(const Call& barriers, const rhi::RenderTexture* texture, RenderTextureLayout layout) {
    for (std::uint32_t i = 0; i < barriers.barrierCount; i++)
      if (barriers.barriers[i].texture == texture && barriers.barriers[i].layout == layout) return true;
    return false;
  }

  // Members are built in this order and destroyed in reverse. The device comes before the workers
  // made from it, and the decode pipeline and layout before the cache that is handed their
  // addresses, so nothing outlives what it points to.
  BufferDevice device;
  render::CommandWorker worker;
  render::CommandWorker copyWorker;
  fake_passes::FakePipeline decodePipeline;
  fake_passes::FakeLayout decodeLayout;
  render::TextureCache cache;
  recording_rhi::RecordingCommandList* list = nullptr;
  FakePipelines pipelines;
  FramebufferTracker tracker;
  render::RenderTargetTable table;
  // This pool stands for the workload's uploads. The tracker has a second one of its own, where
  // uploads made from snapshots go.
  render::RDRAMUploadPool workloadUploads;
  std::set<RenderTarget*> resized;
};

// The region is scaled first, then its size is raised to at least one pixel, and the texture is
// rounded up to blocks of 32 pixels on each axis.
TEST_F(Operations, PreparedCopiesAreScaledAndClampedAndLiveInWholeBlocks) {
  struct Case {
    const char* name;
    std::uint32_t left, top, right, bottom;
    render::Float2 scale;
    std::uint32_t width, height, x, y, textureWidth, textureHeight;
  };
  // In the doubled case the corner 8, 4 becomes 16, 8 and the 100 x 50 region becomes 200 x 100,
  // held in 7 x 4 blocks, or 224 x 128. One pixel at 0.4 would give no width at all and is raised
  // to 1, as is the negative size of the inverted region.
  const Case cases[] = {
      {"0.4 pixels wide after scaling", 10, 10, 11, 11, {0.4f, 0.4f}, 1, 1, 4, 4, 32, 32},
      {"doubled", 8, 4, 108, 54, {2.0f, 2.0f}, 200, 100, 16, 8, 224, 128},
      {"uneven scale", 0, 0, 64, 16, {1.5f, 3.0f}, 96, 48, 0, 0, 96, 64},
      {"inverted region", 50, 50, 40, 40, {1.0f, 1.0f}, 1, 1, 50, 50, 32, 32},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    framebuffer(kColorImage);
    // A fresh id for each case keeps the texture of the previous case out of the result; with a
    // shared id a small copy could keep a larger texture.
    prepare({copyOp(id, region(kColorImage, c.left, c.top, c.right, c.bottom))}, c.scale);
    const render::TileCopy& tc = copy(id);
    EXPECT_EQ(tc.width, c.width);
    EXPECT_EQ(tc.height, c.height);
    EXPECT_EQ(tc.left, c.x);
    EXPECT_EQ(tc.top, c.y);
    EXPECT_EQ(tc.ditherOffset[0], c.x);
    EXPECT_EQ(tc.ditherOffset[1], c.y);
    ASSERT_NE(tc.texture, nullptr);
    EXPECT_EQ(tc.textureWidth, c.textureWidth);
    EXPECT_EQ(tc.textureHeight, c.textureHeight);
    const auto& spec = static_cast<const FakeTexture&>(*tc.texture).spec;
    EXPECT_EQ(spec.width, c.textureWidth);
    EXPECT_EQ(spec.height, c.textureHeight);
    EXPECT_EQ(spec.format, rhi::RenderFormat::R8G8B8A8_UNORM);
    // Both kinds of use are allowed from the start, because an id can first be the destination of
    // a compute reinterpretation and later be reused for a copy drawn as a render target.
    EXPECT_EQ(spec.flags, rhi::RenderTextureFlag::RENDER_TARGET | rhi::RenderTextureFlag::STORAGE |
                              rhi::RenderTextureFlag::UNORDERED_ACCESS);
    // The mark stays set until recording has discarded the new texture's contents.
    EXPECT_EQ(tc.newTexture, 1u);
    ASSERT_NE(tc.framebuffer, nullptr);
    id++;
  }
}

// 40 x 40 pixels are held in a 64 x 64 texture. A request for 64 x 30 still fits and only changes
// the used size, while a width of 65 needs a third block and so a new texture 96 wide.
TEST_F(Operations, ACopyKeepsItsTextureUntilARequestNoLongerFits) {
  framebuffer(kColorImage);
  prepare({copyOp(1, region(kColorImage, 0, 0, 40, 40))});
  const rhi::RenderTexture* first = copy(1).texture.get();
  prepare({copyOp(1, region(kColorImage, 0, 0, 64, 30))});
  EXPECT_EQ(copy(1).texture.get(), first);
  EXPECT_EQ(copy(1).width, 64u);
  prepare({copyOp(1, region(kColorImage, 0, 0, 65, 30))});
  EXPECT_EQ(copy(1).textureWidth, 96u);
  EXPECT_EQ(static_cast<const FakeTexture&>(*copy(1).texture).spec.width, 96u);
}

TEST_F(Operations, ACopyOfAnUntrackedFramebufferIsSkipped) {
  prepare({copyOp(1, region(kOtherImage, 0, 0, 40, 40))});
  // The copy still gets an entry, marked as skipped, so that operations reading this id can see
  // that it holds no picture.
  EXPECT_EQ(copy(1).skip, 1u);
  EXPECT_EQ(copy(1).texture, nullptr);
  record({copyOp(1, region(kOtherImage, 0, 0, 40, 40))});
  // Not even a barrier is recorded, since there is no texture to move into a layout.
  EXPECT_EQ(list->count, 0u);
}

// The row keeps its number of bits, so the width grows as the texels shrink. The height stays the
// same.
TEST_F(Operations, ReinterpretedSizesFollowTheTexelSize) {
  struct Case {
    const char* name;
    std::uint8_t srcSiz, dstSiz;
    std::uint32_t width;
    float sampleScale;
  };
  // Size codes 0 to 3 stand for 4, 8, 16 and 32 bits. 100 texels of 16 bits make 200 of 8 bits,
  // and the sample scale 0.5 says that one destination texel advances half a source texel. Read as
  // 4-bit texels, 100 make 12.5 of 32 bits, which is cut to 12.
  const Case cases[] = {
      {"16-bit as 8-bit", 2, 1, 200, 0.5f},
      {"16-bit as 32-bit", 2, 3, 50, 2.0f},
      {"16-bit as 16-bit", 2, 2, 100, 1.0f},
      {"16-bit as 4-bit", 2, 0, 400, 0.25f},
      {"4-bit as 32-bit", 0, 3, 12, 8.0f},
  };
  framebuffer(kColorImage);
  prepare({copyOp(1, region(kColorImage, 0, 0, 100, 30))});
  std::uint64_t dst = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One copy is the source of all five cases: the result follows the source size given in the
    // operation, not the size the copy was made with.
    prepare({reinterpretOp(1, dst, c.srcSiz, c.dstSiz)});
    const render::TileCopy& d = copy(dst);
    EXPECT_EQ(d.width, c.width);
    EXPECT_EQ(d.height, 30u);
    EXPECT_EQ(d.sampleScale, c.sampleScale);
    EXPECT_EQ(d.ulScaleS, 2u);
    EXPECT_EQ(d.texelShift[1], 2u);
    EXPECT_EQ(d.texelMask[0], 31u);
    ASSERT_NE(d.texture, nullptr);
    EXPECT_EQ(d.framebuffer, nullptr);  // written through unordered access
    // The block rule of plain copies holds here too: 200 needs 224, 50 needs 64, 400 needs 416 and
    // 12 needs 32.
    EXPECT_EQ(d.textureWidth, (c.width + 31) / 32 * 32);
    dst++;
  }
  // A source without a texture cannot be read.
  prepare({reinterpretOp(99, 100, 2, 1)});
  EXPECT_EQ(copy(99).skip, 1u);
  // The unknown source gains an entry marked as skipped, but a destination that did not exist
  // before is not created.
  EXPECT_EQ(tracker.tileCopyTable().count(100), 0u);
}

TEST_F(Operations, AnIdReusedForAPlainCopySamplesAtItsOwnScale) {
  framebuffer(kColorImage);
  prepare({copyOp(1, region(kColorImage, 0, 0, 64, 16)), reinterpretOp(1, 2, 2, 1)});
  // This is the premise of the test: id 2 now carries the values of a reinterpretation. Both uses
  // of it need 128 x 32 pixels, since 128 and 100 round up to the same width, so the size alone
  // would not force a new entry.
  ASSERT_EQ(copy(2).sampleScale, 0.5f);
  // A later generation hands id 2 out for a copy of the same allocation size.
  prepare({copyOp(2, region(kColorImage, 0, 0, 100, 16))});
  EXPECT_EQ(copy(2).sampleScale, 1.0f);
  EXPECT_EQ(copy(2).ulScaleS, 1u);
  EXPECT_EQ(copy(2).texelShift[1], 0u);
  EXPECT_EQ(copy(2).texelMask[0], 0xFFFFFFFFu);
  // The reinterpretation left the entry without a framebuffer. The copy is drawn, so one has to be
  // made even where the texture would be large enough.
  EXPECT_NE(copy(2).framebuffer, nullptr);
}

TEST_F(Operations, ARecreatedTargetIsClearedAndGetsThePairsSnapshot) {
  // At twice the resolution the target of this framebuffer has to be 128 pixels wide, which is
  // what forces it to be created anew.
  render::Framebuffer& fb = framebuffer(kColorImage, 64, 16);
  fb.format = 0;
  render::RDRAMSnapshotLog log;
  const std::vector<std::uint8_t> rows(64 * 2 * 16, 0x5A);
  // The rows are 64 texels of 2 bytes, 16 times: 2048 bytes. They are filed under pair 3, the
  // index record() is given below.
  log.append(3, kColorImage, rows.data(), static_cast<std::uint32_t>(rows.size()));
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 0, 0, 32, 8))};

  // Preparing comes before the target is looked up, so the lookup finds the one that prepare() has
  // already set up and reported in resized.
  prepare(ops, {2.0f, 2.0f});
  RenderTarget& target = colorTarget(kColorImage, 64);
  ASSERT_EQ(resized.count(&target), 1u);
  EXPECT_EQ(target.width, 128u);
  EXPECT_EQ(target.resolutionScale, (render::Float2{2.0f, 2.0f}));
  EXPECT_EQ(copy(1).colorTargetResized, 1u);
  record(ops, &log, 3);
  const std::vector<Op> recorded = recordedOps();
  const auto clear = std::find(recorded.begin(), recorded.end(), Op::ClearColor);
  ASSERT_NE(clear, recorded.end());
  // The snapshot is drawn after the clear with the write-back pass, before any copy.
  const auto writeBack = std::find_if(list->begin(), list->end(), [&](const Call& c) {
    return c.op == Op::BindPipeline && c.object == pipelines.set.framebufferChangesDrawColorPipeline.get();
  });
  ASSERT_NE(writeBack, list->end());
  // The positions come from two containers, but recordedOps() holds one entry for each call, so
  // equal offsets mean the same call.
  EXPECT_LT(clear - recorded.begin(), writeBack - list->begin());
  const Call* copyPipeline = nullptr;
  for (const Call& c : *list)
    if (c.op == Op::BindPipeline && c.object == pipelines.set.textureCopyPipeline.get()) copyPipeline = &c;
  ASSERT_NE(copyPipeline, nullptr);
  EXPECT_LT(writeBack, copyPipeline);
  EXPECT_EQ(tracker.rdramUploadPool().size(), 1u);  // the snapshot's upload is the tracker's own

  // The same size again re-creates nothing and clears nothing.
  resized.clear();
  // Only the second recording may be counted; the clear from the first would otherwise still be in
  // the list.
  list->clear();
  prepare(ops, {2.0f, 2.0f});
  EXPECT_TRUE(resized.empty());
  record(ops, &log, 3);
  EXPECT_EQ(list->countOf(Op::ClearColor), 0u);
}

TEST_F(Operations, ASnapshotShorterThanTheFramebufferIsDrawnWithTheRowsItHolds) {
  render::Framebuffer& fb = framebuffer(kColorImage, 64, 40);  // grew after the snapshot was taken
  fb.format = 0;
  render::RDRAMSnapshotLog log;
  const std::vector<std::uint8_t> rows(64 * 2 * 16, 0x5A);
  // The log is given 2048 bytes, which at 64 texels of 2 bytes is 16 rows, while the framebuffer
  // now has 40.
  log.append(0, kColorImage, rows.data(), static_cast<std::uint32_t>(rows.size()));
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 0, 0, 32, 8))};
  prepare(ops);
  record(ops, &log, 0);
  const Call* writeBack = nullptr;
  for (const Call& c : *list)
    if (c.op == Op::BindPipeline && c.object == pipelines.set.framebufferChangesDrawColorPipeline.get()) writeBack = &c;
  ASSERT_NE(writeBack, nullptr);
  const Call* push = nullptr;
  // The constants are pushed after the pipeline is bound, so the search runs forward from the bind
  // and stops at the first push.
  for (const Call* c = writeBack; c != list->end() && push == nullptr; c++)
    if (c->op == Op::PushGraphics) push = c;
  ASSERT_NE(push, nullptr);
  // The first four bytes pushed are the row width in texels, the next four the number of rows.
  EXPECT_EQ(push->pushed<std::uint32_t>(0), 64u);
  // Rows past the 16 the snapshot holds would show what the pooled upload kept.
  EXPECT_EQ(push->pushed<std::uint32_t>(4), 16u);
}

TEST_F(Operations, ADepthImageIsConvertedBeforeItIsCopied) {
  render::Framebuffer& fb = framebuffer(kColorImage);
  // With this set, prepare() also sets up a depth target at the same address, a separate entry of
  // the table told apart by its usage.
  fb.usedAsDepth = 1;
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 0, 0, 32, 32))};
  prepare(ops);
  EXPECT_FALSE(table.getOrCreate({kColorImage, 320, 2, RenderTarget::kDepthUsage}).isEmpty());
  EXPECT_EQ(copy(1).depthTargetResized, 1u);
  // The most recent picture now lies in the depth target, so it has to be converted to colour
  // before the copy can read the colour target.
  fb.lastWriteKind = 2;
  // Corners are in quarter pixels: 4 * 40 + 2 is 162 quarters, or 40.5 pixels. Rounding down would
  // leave the last, half covered column unconverted.
  fb.drawArea = render::SubpixelRect::fromCorners(0, 0, 4 * 40 + 2, 4 * 30);  // 40.5 pixels: rounded up
  list->clear();
  record(ops);
  const Call* convert = nullptr;
  for (const Call& c : *list)
    if (c.op == Op::BindPipeline && c.object == pipelines.set.depthToColorPipeline.get()) convert = &c;
  ASSERT_NE(convert, nullptr);
  const Call* viewport = nullptr;  // set just before the pass is bound
  // The walk goes backwards from the bind, so it finds the viewport of this pass and not one that
  // a later pass sets.
  for (const Call* c = convert; c != list->begin() && viewport == nullptr; c--)
    if (c->op == Op::Viewport) viewport = c;
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->viewport.width, 41.0f);
  EXPECT_EQ(viewport->viewport.height, 30.0f);
  // Once converted, the framebuffer no longer counts as last written by depth. If it did, the next
  // list would convert the same area again over newer colour.
  EXPECT_EQ(fb.lastWriteKind, 0u);  // the draw area is reset
  EXPECT_TRUE(fb.drawArea.isInverted());
  EXPECT_EQ(list->countOf(Op::ClearDepth), 1u);
}

TEST_F(Operations, CopiesAndReinterpretationsEachSitBetweenOneBarrierBatchBeforeAndOneAfter) {
  framebuffer(kColorImage);
  // Copies and reinterpretations alternate in the list, yet the recording has both copies first
  // and both reinterpretations after. That lets one batch of barriers serve each group.
  const std::vector<FramebufferOperation> ops{
      copyOp(1, region(kColorImage, 0, 0, 64, 16)), reinterpretOp(1, 2, 2, 1),
      copyOp(3, region(kColorImage, 64, 0, 96, 16)), reinterpretOp(3, 4, 2, 3)};
  draw(ops);  // the first recording makes and discards the textures
  list->clear();
  draw(ops);
  // Calls 0 to 15 are the copy pass, 16 to 25 the compute pass. Pipeline and layout are bound once
  // for each pass. The second copy has no BindGraphicsSet because it reads the same target as the
  // first, while each dispatch binds its own set.
  const std::vector<Op> expected{
      Op::Barriers,        Op::BindPipeline,   Op::BindGraphicsLayout, Op::BindVertexBuffers,
      Op::BindFramebuffer, Op::Viewport,       Op::Scissor,            Op::BindGraphicsSet,
      Op::PushGraphics,    Op::Draw,           Op::BindFramebuffer,    Op::Viewport,
      Op::Scissor,         Op::PushGraphics,   Op::Draw,               Op::Barriers,
      Op::Barriers,        Op::BindPipeline,   Op::BindComputeLayout,  Op::BindComputeSet,
      Op::PushCompute,     Op::Dispatch,       Op::BindComputeSet,     Op::PushCompute,
      Op::Dispatch,        Op::Barriers};
  ASSERT_EQ(recordedOps(), expected);
  const auto& calls = list->calls;
  const RenderTarget& target = colorTarget(kColorImage);
  EXPECT_EQ(calls[0].stages, rhi::RenderBarrierStage::GRAPHICS);
  // Three barriers for two copies: one for each destination and a single one for the source they
  // share.
  EXPECT_EQ(calls[0].barrierCount, 3u);
  EXPECT_TRUE(holds(calls[0], copy(1).texture.get(), RenderTextureLayout::COLOR_WRITE));
  EXPECT_TRUE(holds(calls[0], copy(3).texture.get(), RenderTextureLayout::COLOR_WRITE));
  EXPECT_TRUE(holds(calls[0], target.getResolvedTexture(), RenderTextureLayout::SHADER_READ));
  EXPECT_EQ(calls[1].object, pipelines.set.textureCopyPipeline.get());
  EXPECT_EQ(calls[4].object, copy(1).framebuffer.get());
  EXPECT_EQ(calls[5].viewport.width, 64.0f);
  EXPECT_EQ(calls[5].viewport.height, 16.0f);
  EXPECT_EQ(calls[6].rect.right, 64);
  EXPECT_EQ(calls[6].rect.bottom, 16);
  EXPECT_EQ(calls[7].object, target.tileCopySourceSet->descriptorSet.get());
  ASSERT_EQ(calls[13].byteCount, 16u);
  EXPECT_EQ(calls[13].pushed<float>(0), 64.0f);  // uvScroll: the second region's left
  EXPECT_EQ(calls[13].pushed<float>(8), 32.0f);  // uvScale: its width
  // Three vertices make one triangle, which the viewport and scissor cut to the size of the copy.
  EXPECT_EQ(calls[9].counts[0], 3u);
  EXPECT_EQ(calls[9].counts[1], 1u);
  // Both stages are named because the copies are read by the dispatches that follow as well as by
  // later draws.
  EXPECT_EQ(calls[15].stages, rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE);
  EXPECT_EQ(calls[15].barrierCount, 2u);
  EXPECT_TRUE(holds(calls[15], copy(1).texture.get(), RenderTextureLayout::SHADER_READ));

  EXPECT_EQ(calls[16].stages, rhi::RenderBarrierStage::COMPUTE);
  // Only the two destinations appear here. Their sources became readable in the batch that closed
  // the copy pass.
  EXPECT_EQ(calls[16].barrierCount, 2u);
  EXPECT_TRUE(holds(calls[16], copy(2).texture.get(), RenderTextureLayout::GENERAL));
  EXPECT_TRUE(holds(calls[16], copy(4).texture.get(), RenderTextureLayout::GENERAL));
  EXPECT_EQ(calls[17].object, pipelines.set.framebufferReinterpretPipeline.get());
  EXPECT_EQ(calls[18].object, pipelines.set.framebufferReinterpretLayout.get());
  // 128 x 16 texels at 8 bits, 16 x 16 at 32 bits, in 8 x 8 groups.
  EXPECT_EQ(calls[21].counts, (std::array<uint32_t, 3>{16, 2, 1}));
  // Copy 3 is 32 texels wide at 16 bits, so 16 at 32 bits: two groups across, and its 16 rows make
  // two groups down.
  EXPECT_EQ(calls[24].counts, (std::array<uint32_t, 3>{2, 2, 1}));
  EXPECT_EQ(calls[25].stages, rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE);
  EXPECT_TRUE(holds(calls[25], copy(4).texture.get(), RenderTextureLayout::SHADER_READ));
}

TEST_F(Operations, NewTexturesAreDiscardedOnceBeforeTheirFirstUse) {
  framebuffer(kColorImage);
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 0, 0, 64, 16)),
                                              reinterpretOp(1, 2, 2, 1)};
  draw(ops);
  const std::vector<const Call*> discards = callsOf(Op::Discard);
  ASSERT_EQ(discards.size(), 2u);
  EXPECT_EQ(discards[0]->object, copy(1).texture.get());
  EXPECT_EQ(discards[1]->object, copy(2).texture.get());
  // One batch moves both into a layout a discard accepts, just before.
  const Call* batch = discards[0] - 1;
  ASSERT_EQ(batch->op, Op::Barriers);
  EXPECT_EQ(batch->stages, rhi::RenderBarrierStage::GRAPHICS);
  EXPECT_EQ(batch->barrierCount, 2u);
  // The reinterpretation's destination goes through the same layout as the copy, although it is
  // later written in GENERAL by the compute pass.
  EXPECT_TRUE(holds(*batch, copy(1).texture.get(), RenderTextureLayout::COLOR_WRITE));
  EXPECT_TRUE(holds(*batch, copy(2).texture.get(), RenderTextureLayout::COLOR_WRITE));
  // ... and before the copy pass.
  EXPECT_LT(discards[1], list->first(Op::Draw));
  // Recording clears the marks. If they stayed set, the next drawing would throw away pictures
  // that may still be read.
  EXPECT_EQ(copy(1).newTexture, 0u);
  EXPECT_EQ(copy(2).newTexture, 0u);
  list->clear();
  draw(ops);
  EXPECT_EQ(list->countOf(Op::Discard), 0u);
}

TEST_F(Operations, ACopySetIsBoundOnlyWhenItChanges) {
  framebuffer(kColorImage);
  framebuffer(kOtherImage);
  // The sources run first image, first image, other image, first image. Only the previous binding
  // is compared, so the four draws need three binds.
  const std::vector<FramebufferOperation> ops{
      copyOp(1, region(kColorImage, 0, 0, 32, 16)), copyOp(2, region(kColorImage, 32, 0, 64, 16)),
      copyOp(3, region(kOtherImage, 0, 0, 32, 16)), copyOp(4, region(kColorImage, 0, 16, 32, 32))};
  draw(ops);
  const std::vector<const Call*> binds = callsOf(Op::BindGraphicsSet);
  ASSERT_EQ(binds.size(), 3u);
  EXPECT_EQ(binds[0]->object, colorTarget(kColorImage).tileCopySourceSet->descriptorSet.get());
  EXPECT_EQ(binds[1]->object, colorTarget(kOtherImage).tileCopySourceSet->descriptorSet.get());
  // Each target keeps its own source set, so coming back to the first image binds the same object
  // again.
  EXPECT_EQ(binds[2]->object, binds[0]->object);
  EXPECT_EQ(list->countOf(Op::Draw), 4u);
  // The source set reads the target's resolved texture.
  const auto& set = static_cast<const FakeDescriptorSet&>(*colorTarget(kColorImage).tileCopySourceSet->descriptorSet);
  EXPECT_EQ(set.writes[0].texture, colorTarget(kColorImage).getResolvedTexture());
  EXPECT_EQ(set.writes[0].layout, RenderTextureLayout::SHADER_READ);
}

TEST_F(Operations, AMultisampledTargetIsCopiedFromItsResolvedTexture) {
  rhi::RenderMultisampling ms;
  ms.sampleCount = 4;
  // The setting has to be in place before prepare() creates the target, or the target would have
  // no separate resolved texture.
  table.setMultisampling(ms);
  framebuffer(kColorImage);
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 0, 0, 32, 16))};
  prepare(ops);
  RenderTarget& target = colorTarget(kColorImage);
  ASSERT_NE(target.resolvedTexture, nullptr);
  // A pending resolve makes recording resolve the target before copying from it; otherwise the
  // copy would read an outdated resolved texture.
  target.markResolvePending();
  record(ops);
  // The shader resolve reads the multisampled texture through its own set.
  ASSERT_NE(target.textureCopySet, nullptr);
  const auto& resolveSet = static_cast<const FakeDescriptorSet&>(*target.textureCopySet->descriptorSet);
  EXPECT_EQ(resolveSet.writes[0].texture, target.texture.get());
  const auto& copySet = static_cast<const FakeDescriptorSet&>(*target.tileCopySourceSet->descriptorSet);
  EXPECT_EQ(copySet.writes[0].texture, target.resolvedTexture.get());
  // The resolve binds its set first, so the last graphics set bound is the one of the copy.
  EXPECT_EQ(callsOf(Op::BindGraphicsSet).back()->object, target.tileCopySourceSet->descriptorSet.get());
}

TEST_F(Operations, ARegionPastTheTargetIsClippedAndOneBeyondItsEdgeCopiesNothing) {
  framebuffer(kColorImage);
  struct Case {
    const char* name;
    render::TileCopyDescription description;
    bool draws;
    float width, height;
  };
  // On the 320 x 240 target, the region from 300, 200 to 340, 260 keeps 320 - 300 = 20 columns and
  // 240 - 200 = 40 rows. At a left edge of 320 no column remains, so the draw is left out
  // altogether.
  const Case cases[] = {
      {"reaching past the right edge", region(kColorImage, 300, 200, 340, 260), true, 20.0f, 40.0f},
      {"starting at the right edge", region(kColorImage, 320, 0, 360, 16), false, 0, 0},
      {"starting past the bottom edge", region(kColorImage, 0, 250, 40, 260), false, 0, 0},
  };
  std::uint64_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<FramebufferOperation> ops{copyOp(id, c.description)};
    // The first drawing takes the clears and discards with it; the second, recorded into an empty
    // list, shows the copy alone.
    draw(ops);
    list->clear();
    draw(ops);
    EXPECT_EQ(list->countOf(Op::Draw), c.draws ? 1u : 0u);
    if (c.draws) {
      const Call* viewport = list->first(Op::Viewport);
      EXPECT_EQ(viewport->viewport.width, c.width);
      EXPECT_EQ(viewport->viewport.height, c.height);
      EXPECT_EQ(list->first(Op::Scissor)->rect.right, std::int32_t(c.width));
    }
    // Draws that sample the copy still find it readable.
    const Call* after = list->last(Op::Barriers);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(holds(*after, copy(id).texture.get(), RenderTextureLayout::SHADER_READ));
    id++;
  }
}

TEST_F(Operations, WriteChangesPatchesOnlyAFramebufferThatWasDrawn) {
  render::Framebuffer& fb = framebuffer(kColorImage);
  prepare({copyOp(9, region(kColorImage, 0, 0, 8, 8))});  // gives the target its textures
  render::RDRAMUpload* upload = workloadUploads.acquire(&worker, false, 320, 240, false);
  ASSERT_NE(upload, nullptr);
  struct Case {
    const char* name;
    std::uint32_t lastWriteKind;
    std::uint32_t address;
    std::uint64_t uploadId;
    std::uint32_t draws;
  };
  // The third case names an id the pool has not given out, the fourth an address without a
  // framebuffer. Both have a last write as colour, so it is the missing upload or framebuffer that
  // stops them.
  const Case cases[] = {
      {"never drawn", 0, kColorImage, upload->id, 0},
      {"drawn as colour", 1, kColorImage, upload->id, 1},
      {"unknown upload", 1, kColorImage, upload->id + 5, 0},
      {"untracked framebuffer", 1, kOtherImage, upload->id, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind is set anew for each case, so that no case depends on what recording the previous
    // one left there.
    fb.lastWriteKind = c.lastWriteKind;
    list->clear();
    record({writeChangesOp(c.address, c.uploadId)});
    EXPECT_EQ(list->countOf(Op::Draw), c.draws);
    if (c.draws == 0) {
      // No barriers and no discard either, although copy 9 has been prepared and not yet recorded:
      // recording touches only what its own operations name.
      EXPECT_EQ(list->count, 0u);
    } else {
      EXPECT_EQ(list->first(Op::BindPipeline)->object, pipelines.set.framebufferChangesDrawColorPipeline.get());
    }
  }
}

TEST_F(Operations, ReinterpretationsTakeOneSetEachAndReuseThemAfterAReset) {
  framebuffer(kColorImage);
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 0, 0, 64, 16)),
                                              reinterpretOp(1, 2, 2, 1), reinterpretOp(1, 3, 2, 3)};
  draw(ops);
  EXPECT_EQ(tracker.reinterpretSetsInUse(), 2u);
  EXPECT_EQ(tracker.reinterpretSetCount(), 2u);
  std::vector<const void*> first;
  // The set objects are copied out here because the list is cleared and filled again before they
  // are compared.
  for (const Call* c : callsOf(Op::BindComputeSet)) first.push_back(c->object);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_NE(first[0], first[1]);
  const auto& set0 = *static_cast<const FakeDescriptorSet*>(first[0]);
  const auto& set1 = *static_cast<const FakeDescriptorSet*>(first[1]);
  // Slot 0 is the source, read in a shader layout, and slot 2 the destination, written in GENERAL.
  // Slot 1, the palette, is checked by a test of its own.
  EXPECT_EQ(set0.writes[0].texture, copy(1).texture.get());
  EXPECT_EQ(set0.writes[0].layout, RenderTextureLayout::SHADER_READ);
  EXPECT_EQ(set0.writes[2].texture, copy(2).texture.get());
  EXPECT_EQ(set0.writes[2].layout, RenderTextureLayout::GENERAL);
  EXPECT_EQ(set1.writes[2].texture, copy(3).texture.get());

  const std::uint32_t setsMade = device.descriptorSetCount;
  list->clear();
  draw(ops);
  const std::vector<const Call*> again = callsOf(Op::BindComputeSet);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0]->object, first[0]);
  EXPECT_EQ(again[1]->object, first[1]);
  EXPECT_EQ(device.descriptorSetCount, setsMade);
  // Without the reset a further list takes new sets.
  list->clear();
  record({reinterpretOp(1, 2, 2, 1)});
  // Two sets are in use after the last drawing, so this one reinterpretation takes a third.
  EXPECT_EQ(tracker.reinterpretSetCount(), 3u);
}

TEST_F(Operations, ReinterpretConstantsCarryTheDestinationAndThePalette) {
  framebuffer(kColorImage);
  // The render id goes into the dither seed. Advancing it twice gives 2, which added to the
  // destination id 5 makes the seed 7.
  tracker.nextRenderId();
  tracker.nextRenderId();
  // The region is 64 x 16 texels at 16 bits, so the destination is 128 x 16 at 8 bits. Its dither
  // offset is the corner of the source copy, 8 and 4.
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 8, 4, 72, 20)),
                                              reinterpretOp(1, 5, 2, 1, 0xABCDu, 2)};
  draw(ops);
  const Call* push = list->first(Op::PushCompute);
  ASSERT_NE(push, nullptr);
  ASSERT_EQ(push->byteCount, sizeof(render::FbReinterpretCB));
  const auto k = push->pushed<render::FbReinterpretCB>(0);
  EXPECT_EQ(k.resolution[0], 128u);
  EXPECT_EQ(k.resolution[1], 16u);
  EXPECT_EQ(k.sampleScale, 0.5f);
  EXPECT_EQ(k.srcSiz, 2u);
  EXPECT_EQ(k.dstSiz, 1u);
  EXPECT_EQ(k.dstFmt, 2u);
  EXPECT_EQ(k.tlutFormat, 3u);  // the palette kind + 1
  EXPECT_EQ(k.ditherRandomSeed, 5u + 2u);
  EXPECT_EQ(k.ditherOffset[0], 8u);
  EXPECT_EQ(k.ditherOffset[1], 4u);
  EXPECT_EQ(k.usesHDR, 0u);
}

TEST_F(Operations, AMissingPaletteBindsThePlaceholder) {
  framebuffer(kColorImage);
  auto palette = std::make_unique<render::CachedTexture>();
  palette->tmem = device.createTexture({});
  // The address is taken before the palette is moved into the cache, since the local pointer is
  // empty afterwards.
  const rhi::RenderTexture* cachedTmem = palette->tmem.get();
  {
    // The map is shared and guarded by this mutex. The inner scope releases it before the drawings
    // below look palettes up.
    std::lock_guard lock(cache.textureMapMutex);
    cache.textureMap.add(0x1111, 0, std::move(palette));
  }
  struct Case {
    const char* name;
    std::uint64_t tlutHash;
    bool cached;
  };
  const Case cases[] = {{"no palette", 0, false}, {"palette in the cache", 0x1111, true},
                        {"palette the cache lacks", 0x2222, false}};
  // Each drawing rewinds the sets, so all three cases write into the same one. The last case also
  // shows that the cached palette of the case before it does not linger in slot 1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list->clear();
    draw({copyOp(1, region(kColorImage, 0, 0, 64, 16)), reinterpretOp(1, 2, 2, 1, c.tlutHash, 0)});
    const Call* bind = list->first(Op::BindComputeSet);
    ASSERT_NE(bind, nullptr);
    const auto& set = *static_cast<const FakeDescriptorSet*>(bind->object);
    ASSERT_NE(tracker.placeholderPalette(), nullptr);
    EXPECT_EQ(set.writes[1].texture, c.cached ? cachedTmem : tracker.placeholderPalette());
    EXPECT_EQ(set.writes[1].layout, RenderTextureLayout::SHADER_READ);
  }
  const auto& spec = static_cast<const FakeTexture&>(*tracker.placeholderPalette()).spec;
  EXPECT_EQ(spec.dimension, rhi::RenderTextureDimension::TEXTURE_1D);
  EXPECT_EQ(spec.width, 4u);
  EXPECT_EQ(spec.format, rhi::RenderFormat::R8_UINT);
  EXPECT_EQ(spec.flags, 0u);
}

TEST_F(Operations, AReinterpretationOfASkippedSourceRecordsNothing) {
  const std::vector<FramebufferOperation> ops{reinterpretOp(1, 2, 2, 1)};
  draw(ops);
  // The source id was never copied, so there is neither a source nor a destination texture, and
  // the dispatch is dropped together with its barriers.
  EXPECT_EQ(list->count, 0u);
}

TEST_F(Operations, AReinterpretationOfASourceThisWorkloadCouldNotCopyIsSkippedWithItsDestination) {
  framebuffer(kColorImage);
  draw({copyOp(1, region(kColorImage, 0, 0, 32, 16)), reinterpretOp(1, 2, 2, 1)});
  ASSERT_EQ(list->countOf(Op::Dispatch), 1u);
  // The texture outlives the workload, so a check for a missing texture would not notice the
  // failed copy further down. The skip mark has to carry that.
  ASSERT_NE(copy(1).texture, nullptr);
  list->clear();
  // The next workload copies id 1 from a framebuffer no longer tracked: the
  // texture still holds the first workload's pixels.
  draw({copyOp(1, region(kOtherImage, 0, 0, 32, 16)), reinterpretOp(1, 2, 2, 1)});
  EXPECT_EQ(copy(1).skip, 1u);
  // The destination exists from the first workload, so it is marked instead of being left out of
  // the table. Otherwise later draws would sample its old contents.
  EXPECT_EQ(copy(2).skip, 1u);
  EXPECT_EQ(list->countOf(Op::Dispatch), 0u);
  // Copied again, both are read again.
  list->clear();
  draw({copyOp(1, region(kColorImage, 0, 0, 32, 16)), reinterpretOp(1, 2, 2, 1)});
  EXPECT_EQ(copy(2).skip, 0u);
  EXPECT_EQ(list->countOf(Op::Dispatch), 1u);
}

TEST_F(Operations, PerformPreparesAndRecordsAtOnce) {
  framebuffer(kColorImage);
  const std::vector<FramebufferOperation> ops{copyOp(1, region(kColorImage, 0, 0, 32, 16)),
                                              reinterpretOp(1, 2, 2, 1)};
  draw(ops);
  list->clear();
  resized.clear();
  tracker.performOperations(&worker, workloadUploads, nullptr, pipelines.set, &cache, ops, table, {1.0f, 1.0f}, 0, 7,
                            resized);
  EXPECT_EQ(list->countOf(Op::Draw), 1u);
  EXPECT_EQ(list->countOf(Op::Dispatch), 1u);
  // The drawing above already used one set. The count is still 1, so performOperations rewinds the
  // sets itself before it records.
  EXPECT_EQ(tracker.reinterpretSetsInUse(), 1u);
}

TEST_F(Operations, SteadyStateRecordingAllocatesNothing) {
  framebuffer(kColorImage);
  framebuffer(kOtherImage);
  std::vector<FramebufferOperation> ops;
  for (std::uint64_t i = 0; i < 8; i++) {
    // Eight strips of 16 pixels from two images in turn, so the source set changes with every
    // copy. The last strip ends at 128, well within the 320 pixels.
    ops.push_back(copyOp(1 + i, region(i % 2 == 0 ? kColorImage : kOtherImage, 16 * i, 0, 16 * i + 16, 16)));
    // Indices 0, 3 and 6 ask for a palette the cache lacks, so the lookup that fails is part of
    // what must not allocate.
    ops.push_back(reinterpretOp(1 + i, 100 + i, 2, 1, i % 3 == 0 ? 0x3333 : 0, 1));
  }
  // The first two drawings create textures, sets and targets and let the containers grow to the
  // size this list needs.
  draw(ops);
  draw(ops);
  list->clear();
  // Counting starts where the counter is built, so the operations have to be complete and the list
  // cleared before it.
  const counting_new::CountAllocations counter;
  tracker.resetReinterpretSets();
  prepare(ops);
  record(ops);
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(list->countOf(Op::Draw), 8u);
  EXPECT_EQ(list->countOf(Op::Dispatch), 8u);
}

// The workload and present threads record at once, each with its own
// tracker: the scratch lists behind recording must not be shared.
TEST(OperationsThreads, TwoThreadsRecordAtOnceWithoutMixingTheirLists) {
  // Everything a run touches is local to it, the device included. Whatever the two runs could
  // still share lies inside the tracker's code. The result goes out through ok, which is checked
  // after the threads have ended.
  auto run = [](std::uint32_t copies, std::uint32_t rounds, bool& ok) {
    BufferDevice device;
    render::CommandWorker worker(&device, "thread", rhi::RenderCommandListType::DIRECT);
    auto* list = static_cast<recording_rhi::RecordingCommandList*>(worker.commandList.get());
    FakePipelines pipelines;
    FramebufferTracker tracker;
    render::RenderTargetTable table;
    render::RDRAMUploadPool uploads;
    std::set<RenderTarget*> resized;
    tracker.getOrCreateFramebuffer(kColorImage, 2, 320, 240).lastWriteKind = 1;
    std::vector<FramebufferOperation> ops;
    for (std::uint32_t i = 0; i < copies; i++) {
      ops.push_back(copyOp(1 + i, region(kColorImage, 16 * i, 0, 16 * i + 16, 16)));
      ops.push_back(reinterpretOp(1 + i, 100 + i, 2, 1));
    }
    ok = true;
    for (std::uint32_t r = 0; r < rounds && ok; r++) {
      list->clear();
      tracker.resetReinterpretSets();
      tracker.prepareTileOperations(&worker, ops, {1.0f, 1.0f}, table, resized);
      // No cache is needed, since none of these reinterpretations names a palette.
      tracker.recordOperations(&worker, uploads, nullptr, pipelines.set, nullptr, ops, table, {1.0f, 1.0f}, 0, 0);
      // Calls from the other thread would change the counts. Overflow must stay 0 as well, because
      // a count taken from a list that ran out of room would prove nothing.
      ok = list->countOf(Op::Draw) == copies && list->countOf(Op::Dispatch) == copies && list->overflow == 0;
    }
  };
  bool firstOk = false, secondOk = false;
  // Lists of 3 and 5 copies make a mix visible: with equal lengths, swapped scratch lists would
  // still give the right counts. The flags go in through std::ref because a thread copies its
  // arguments.
  std::thread first(run, 3, 3000, std::ref(firstOk));
  std::thread second(run, 5, 3000, std::ref(secondOk));
  first.join();
  second.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
}

}  // namespace
