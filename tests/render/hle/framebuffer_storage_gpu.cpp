// Framebuffer transfers on a real Vulkan device with the validation layer
// on, through test pipelines that have the transfer passes' bindings and
// push constants and handle 16-bit RGBA 5551 pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/command_worker.h"
#include "render/emulator_state.h"
#include "render/framebuffer_storage.h"
#include "render/framebuffer_tracker.h"
#include "render/rdram_upload.h"
#include "render/render_target.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;

// Checks on the GPU that framebuffer uploads count and mask just the pixels that differ from what
// the storage last held, and that readbacks write rendered rows out as RDRAM bytes. The base
// fixture owns the worker, the compute passes and an upload pool; its helpers build pixel rows,
// upload them and copy the mask back to the CPU. A derived fixture places an emulator state over a
// byte vector, so that a drawn frame, a completed frame, edited bytes and the check follow in that
// order. GPU work is recorded inside a scoped worker run, which closes before the CPU maps a mask
// or fetches readback rows.
constexpr std::uint32_t kWidth = 320, kHeight = 240;
constexpr std::uint32_t kRowBytes = kWidth * 2;

class FramebufferStorageGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this test
    // the code below would go on to use a device that may not exist.
    if (HasFatalFailure()) return;
    worker = std::make_unique<render::CommandWorker>(device.get(), "test", RenderCommandListType::DIRECT);
    const render::OutputCountDescriptorSet countSet;
    const render::FramebufferCompareDescriptorSet compareSet;
    const render::FramebufferChangesWriteDescriptorSet changesSet;
    const render::FramebufferWriteBufferDescriptorSet writeBufferSet;
    const render::FramebufferWriteTextureDescriptorSet writeTextureSet;
    passes.outputCountClear = compute("output_count_clear.comp", {&countSet.description}, 0);
    passes.framebufferCompare = compute("fb_compare.comp", {&compareSet.description, &changesSet.description}, 36);
    passes.framebufferChangesFromNew =
        compute("fb_from_new.comp", {&compareSet.description, &changesSet.description}, 36);
    passes.framebufferWriteColor =
        compute("fb_write_color.comp", {&writeBufferSet.description, &writeTextureSet.description}, 36);
  }
  void TearDown() override {
    // The pool, pipelines, layouts, shaders and worker are all released by hand before the base
    // TearDown. Left to the member destructors, they would go only after it had run.
    pool = render::RDRAMUploadPool{};
    pipelines.clear();
    layouts.clear();
    shaders.clear();
    worker.reset();
    VulkanTest::TearDown();
  }

  // Builds one compute pipeline and hands back raw pointers to it and its layout. The vectors keep
  // ownership, and because they hold unique_ptrs, growing them for the next pass does not move the
  // objects already handed out.
  render::FixedPass compute(const std::string& name, std::vector<const RenderDescriptorSetSpec*> sets,
                            std::uint32_t pushSize) {
    std::vector<RenderDescriptorSetSpec> specs;
    for (const auto* s : sets) specs.push_back(*s);
    const RenderPushConstantRange range{0, 0, 0, pushSize, RenderShaderStageFlag::COMPUTE};
    RenderPipelineLayoutSpec spec;
    // A pass without push constants passes a null range and a count of zero, not a range of size
    // zero. The clear pass takes this path; the other three use 36 bytes.
    spec.pushConstantRanges = pushSize != 0 ? &range : nullptr;
    spec.pushConstantRangesCount = pushSize != 0 ? 1 : 0;
    spec.descriptorSetDescs = specs.data();
    spec.descriptorSetDescsCount = static_cast<std::uint32_t>(specs.size());
    layouts.push_back(device->createPipelineLayout(spec));
    shaders.push_back(shader(name));
    RenderComputePipelineSpec pipeline;
    pipeline.pipelineLayout = layouts.back().get();
    pipeline.computeShader = shaders.back().get();
    pipelines.push_back(device->createComputePipeline(pipeline));
    return {pipelines.back().get(), layouts.back().get()};
  }

  // Rows in address order: every pixel 0x1235 except the listed ones, 0xF00F.
  static std::vector<std::uint8_t> image(const std::vector<std::uint32_t>& changed, std::uint32_t rows = kHeight) {
    // The listed pixels must lie below rows * 320, as the writes are not bounds checked. With rows
    // = 10 the vector has 6400 bytes, and pixel 7 occupies bytes 14 and 15.
    std::vector<std::uint8_t> bytes(std::size_t(rows) * kRowBytes);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      bytes[i] = 0x12;
      bytes[i + 1] = 0x35;
    }
    for (std::uint32_t p : changed) {
      bytes[2 * p] = 0xF0;
      bytes[2 * p + 1] = 0x0F;
    }
    return bytes;
  }
  // The mask texture of an upload, one byte per pixel of its rounded size.
  std::vector<std::uint8_t> mask(const render::RDRAMUpload& upload) {
    // The buffer is packed without row padding, width * height bytes with a row width of
    // upload.width, so callers must step through the result by the upload's width and not by
    // kWidth.
    auto buffer = device->createBuffer(
        RenderBufferSpec{std::uint64_t(upload.width) * upload.height, RenderHeapType::READBACK, 0, false});
    {
      // The inner block ends the run before the buffer is mapped; mapping inside it would read
      // bytes whose copy was still only being recorded.
      render::CommandWorkerRun run(*worker);
      const RenderTextureBarrier toCopy{upload.maskTexture.get(), RenderTextureLayout::COPY_SOURCE};
      run.list()->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      run.list()->copyTextureRegion(
          RenderTextureCopyLocation::PlacedFootprint(buffer.get(), RenderFormat::R8_UINT, upload.width, upload.height,
                                                     1, upload.width),
          RenderTextureCopyLocation::Subresource(upload.maskTexture.get()));
    }
    const auto* p = static_cast<const std::uint8_t*>(buffer->mapMemory());
    std::vector<std::uint8_t> out(p, p + std::size_t(upload.width) * upload.height);
    buffer->unmapMemory();
    return out;
  }
  std::uint32_t upload(render::FramebufferStorage& storage, render::RDRAMUpload& target,
                       const std::vector<std::uint8_t>& rows, std::uint32_t rowCount = kHeight) {
    render::CommandWorkerRun run(*worker);
    // The return value is formed while the run is still open, so the count has to be available
    // from uploadChanges itself and not only once the run has closed.
    return storage.uploadChanges(worker.get(), target, kWidth, rowCount, 2, 0, rows.data(), false, passes);
  }
  static void expectMaskHoldsExactly(const std::vector<std::uint8_t>& bits, std::uint32_t stride,
                                     const std::vector<std::uint32_t>& pixels) {
    std::vector<std::uint8_t> expected(bits.size(), 0);
    // Turns a pixel number into a mask position, since the mask's rows may be longer than 320.
    // Pixel 4321 is row 13, column 161, and so lands at 13 * stride + 161.
    for (std::uint32_t p : pixels) expected[(p / kWidth) * stride + p % kWidth] = 1;
    // Only the 320 x 240 image area is compared; whatever the mask holds in its rounded-up margin
    // is ignored.
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(bits[y * stride + x], expected[y * stride + x]) << x << "," << y;
  }

  std::unique_ptr<render::CommandWorker> worker;
  // Holds the raw pointers returned by compute(), so it is usable only while the vectors below
  // still own their objects.
  render::FixedPasses passes;
  render::RDRAMUploadPool pool;
  std::vector<std::unique_ptr<RenderPipelineLayout>> layouts;
  std::vector<std::unique_ptr<RenderShader>> shaders;
  std::vector<std::unique_ptr<RenderPipeline>> pipelines;
};

// Covers both ends of the image and a row boundary: 319 ends row 0, 320 starts row 1, and 76799 is
// the last of the 76800 pixels. A slip in the row arithmetic would show up there.
const std::vector<std::uint32_t> kTenPixels = {0, 1, 319, 320, 1000, 4321, 40000, 54321, 76478, 76799};

TEST_F(FramebufferStorageGpu, FirstUploadCountsEveryPixelAndLaterOnesCountTheChanges) {
  render::FramebufferStorage storage;
  // Two separate uploads are acquired, so the mask read at the end belongs to the second
  // comparison alone.
  render::RDRAMUpload* first = pool.acquire(worker.get(), false, kWidth, kHeight, false);
  render::RDRAMUpload* second = pool.acquire(worker.get(), false, kWidth, kHeight, false);
  {
    render::CommandWorkerRun run(*worker);
    const auto rows = image({});
    // The storage has nothing to compare with yet, so all 76800 pixels count as changed although
    // the image has no listed pixels.
    EXPECT_EQ(storage.uploadChanges(worker.get(), *first, kWidth, kHeight, 2, 0, rows.data(), false, passes),
              kWidth * kHeight);
  }
  EXPECT_EQ(upload(storage, *second, image(kTenPixels)), 10u);
  expectMaskHoldsExactly(mask(*second), second->width, kTenPixels);
}

TEST_F(FramebufferStorageGpu, NextFrameComparesWithTheLastSlotUsed) {
  render::FramebufferStorage storage;
  render::RDRAMUpload* u = pool.acquire(worker.get(), false, kWidth, kHeight, false);
  upload(storage, *u, image({}));
  EXPECT_EQ(upload(storage, *u, image(kTenPixels)), 10u);
  storage.resetUploadSlots();
  // One slot stays in use after the reset: the one with the latest contents, which the next frame
  // is compared with.
  EXPECT_EQ(storage.uploadSlotsInUse(), 1u);
  // Against the first slot this would be 10 again.
  EXPECT_EQ(upload(storage, *u, image(kTenPixels)), 0u);
}

TEST_F(FramebufferStorageGpu, ReadBackRowsUploadedAgainChangeNothing) {
  render::FramebufferStorage storage;
  render::RenderTarget target(0x100000, render::RenderTarget::kColorUsage, RenderMultisampling{}, false);
  // The 0xEE fill differs from both bytes of a cleared pixel, so a readback that left the rows
  // untouched could not pass the checks below.
  std::vector<std::uint8_t> rows(std::size_t(kHeight) * kRowBytes, 0xEE);
  {
    render::CommandWorkerRun run(*worker);
    target.resize(worker.get(), kWidth, kHeight);
    target.clearColor(worker.get());
    storage.recordReadback(worker.get(), target, kWidth, 0, kHeight, 2, 0, 0, 0, passes);
  }
  ASSERT_TRUE(storage.readbackRows(0, kHeight, kWidth, 2, rows.data()));
  // Opaque black is 0x0001 in address order.
  EXPECT_EQ(rows[0], 0x00);
  EXPECT_EQ(rows[1], 0x01);
  EXPECT_EQ(rows[rows.size() - 1], 0x01);
  render::RDRAMUpload* u = pool.acquire(worker.get(), false, kWidth, kHeight, false);
  // This is the storage's first upload, yet it counts zero and not 76800, because the readback
  // already serves as the contents to compare with.
  EXPECT_EQ(upload(storage, *u, rows), 0u);
}

TEST_F(FramebufferStorageGpu, ReadbackIntoATooSmallSlotKeepsTheEarlierRows) {
  render::FramebufferStorage storage;
  render::RenderTarget target(0x100000, render::RenderTarget::kColorUsage, RenderMultisampling{}, false);
  render::RDRAMUpload* u = pool.acquire(worker.get(), false, kWidth, kHeight, false);
  // Pixels 5 to 7 differ from their neighbours, so the ten rows have a pattern that must survive
  // when the readback needs a larger slot.
  const std::vector<std::uint8_t> top = image({5, 6, 7}, 10);
  upload(storage, *u, top, 10);
  {
    render::CommandWorkerRun run(*worker);
    target.resize(worker.get(), kWidth, kHeight);
    target.clearColor(worker.get());
    storage.recordReadback(worker.get(), target, kWidth, 10, 20, 2, 0, 0, 0, passes);
  }
  std::vector<std::uint8_t> rows(std::size_t(20) * kRowBytes);
  std::memcpy(rows.data(), top.data(), top.size());
  // Rows from 10 on are expected to be opaque black. The high bytes are already zero from the
  // vector's construction, so only the odd bytes, starting at 6401, need setting.
  for (std::size_t i = top.size(); i < rows.size(); i += 2) rows[i + 1] = 0x01;
  EXPECT_EQ(upload(storage, *u, rows, 20), 0u);
}

// The emulator state's start-of-frame check over RDRAM the test writes.
class StartOfFrameCheck : public FramebufferStorageGpu {
 protected:
  static constexpr std::uint32_t kAddress = 0x100000;

  void SetUp() override {
    FramebufferStorageGpu::SetUp();
    if (HasFatalFailure()) return;
    freshState();
  }
  void freshState() {
    // The old state was given a pointer into rdram, so it goes before the vector is refilled. The
    // new RAM is all zero, which makes any non-zero byte written later a change.
    state.reset();
    rdram.assign(4u << 20, 0);
    state = std::make_unique<render::EmulatorState>(rdram.data(), nullptr, nullptr, rdram.size());
    render::EmulatorContext context;
    context.framebufferWorker = worker.get();
    context.fixedPasses = &passes;
    state->setup(context);
    state->checkRDRAMChanges();  // the first run has nothing to check
  }
  void TearDown() override {
    // The state was given the worker and the address of the passes, so it must go before the base
    // fixture releases them.
    state.reset();
    FramebufferStorageGpu::TearDown();
  }
  // What a pair drawing a 320 x 240 16-bit colour image leaves, and the
  // write-back the full sync makes of it.
  render::Framebuffer& drawFrame() {
    render::Framebuffer& fb = state->framebufferTracker.getOrCreateFramebuffer(kAddress, 2, kWidth, kHeight);
    // The drawn size is 240 * 640 = 153600 bytes, the amount that the discard threshold is
    // measured against.
    fb.maxDrawnBytes = kHeight * kRowBytes;
    fb.format = 0;
    // Declared before the run so that it is destroyed after it: the upload's resources then
    // outlive the commands that use them.
    render::RDRAMUploadPool own;
    render::CommandWorkerRun run(*worker);
    EXPECT_NE(fb.uploadRDRAMData(worker.get(), own, 1, 0, rdram.data(), rdram.size(), kHeight, passes), nullptr);
    return fb;
  }
  void writePixels(std::uint32_t count) {
    for (std::uint32_t p = 0; p < count; ++p) {
      // Writes the first byte of a pixel. RDRAM keeps its 32-bit words byte-reversed, so
      // address-order byte a sits at a ^ 3; for pixel 1, 0x100002 becomes index 0x100001.
      const std::uint32_t a = kAddress + 2 * p;
      rdram[a ^ 3u] = 0xFF;
    }
  }

  // Declared before the state that points into it, so that member destruction also takes the state
  // first.
  std::vector<std::uint8_t> rdram;
  std::unique_ptr<render::EmulatorState> state;
};

TEST_F(StartOfFrameCheck, ChangedPixelsBecomeOneWriteChangesWithExactlyTheirMask) {
  drawFrame();
  state->completeFrame();
  const std::vector<std::uint32_t> pixels = {3, 400, 401, 20000, 76799, 12, 999, 5000, 70000, 640};
  // Changes only the low byte of each pixel, which must be enough to mark it. Pixel 3 has its low
  // byte at 0x100007, stored at index 0x100004.
  for (std::uint32_t p : pixels) rdram[(kAddress + 2 * p + 1) ^ 3u] = 0x7F;
  state->checkRDRAMChanges();
  ASSERT_EQ(state->pendingOperations.size(), 1u);
  EXPECT_TRUE(state->pendingDiscards.empty());
  const render::FramebufferOperation& op = state->pendingOperations[0];
  ASSERT_EQ(op.type, render::FramebufferOperation::Type::WriteChanges);
  EXPECT_EQ(op.writeChanges.address, kAddress);
  // The operation carries only an id; the upload itself lives in the current workload's pool and
  // is looked up there.
  const render::RDRAMUpload* u = state->workload().rdramUploadPool.find(op.writeChanges.uploadId);
  ASSERT_NE(u, nullptr);
  expectMaskHoldsExactly(mask(*u), u->width, pixels);
  // The check runs once per completed frame.
  state->pendingOperations.clear();
  state->checkRDRAMChanges();
  EXPECT_TRUE(state->pendingOperations.empty());
}

TEST_F(StartOfFrameCheck, AQuarterOfTheDrawnBytesChangedDiscardsTheFramebuffer) {
  struct Case {
    std::uint32_t pixels;
    bool discarded;
  };
  // A quarter of 153600 bytes is 38400, or 19200 pixels. writePixels alters one byte per pixel,
  // but both bytes count: 19200 pixels reach the limit, while 19199 give 38398 bytes and stay
  // below it.
  const std::uint32_t quarter = kHeight * kRowBytes / 4 / 2;
  for (const Case& c : {Case{quarter, true}, Case{quarter - 1, false}}) {
    // The discarding case removes the framebuffer from the tracker, so the second case needs new
    // RAM and a new state.
    freshState();
    drawFrame();
    state->completeFrame();
    writePixels(c.pixels);
    state->checkRDRAMChanges();
    EXPECT_EQ(state->pendingDiscards.size(), c.discarded ? 1u : 0u) << c.pixels;
    EXPECT_EQ(state->pendingOperations.size(), c.discarded ? 0u : 1u) << c.pixels;
    EXPECT_EQ(state->framebufferTracker.findFramebuffer(kAddress) == nullptr, c.discarded);
  }
}

TEST_F(FramebufferStorageGpu, AFramebufferPastTheEndOfRAMStaysInside) {
  // Ten of its 240 rows lie inside the emulated RAM; the vector is exactly
  // that RAM, so any byte touched beyond it is an ASan error.
  std::vector<std::uint8_t> rdram(std::size_t(1) << 20, 0x5A);
  // With 1 MiB of RAM this is 0xFE700, leaving 6400 bytes for a framebuffer that claims 153600.
  const auto address = static_cast<std::uint32_t>(rdram.size() - 10 * kRowBytes);
  render::FramebufferTracker tracker;
  render::Framebuffer& fb = tracker.getOrCreateFramebuffer(address, 2, kWidth, kHeight);
  fb.maxDrawnBytes = kHeight * kRowBytes;
  render::RDRAMSnapshotLog log;
  tracker.snapshotFramebuffers(log, rdram.data(), rdram.size(), 0);
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].length, 10 * kRowBytes);
  render::RenderTarget target(address, render::RenderTarget::kColorUsage, RenderMultisampling{}, false);
  {
    render::CommandWorkerRun run(*worker);
    EXPECT_NE(fb.uploadRDRAMData(worker.get(), pool, 1, 0, rdram.data(), rdram.size(), kHeight, passes), nullptr);
    // Only the rows the snapshot holds.
    render::RDRAMUpload* fromSnapshot = fb.uploadFromSnapshot(worker.get(), log, pool, 1, 0, 0, 0, kHeight, passes);
    ASSERT_NE(fromSnapshot, nullptr);
    // All 240 rows were requested, but only the snapshot's ten are used, which size rounding turns
    // into 32.
    EXPECT_EQ(fromSnapshot->height, 32u);
    target.resize(worker.get(), kWidth, kHeight);
    target.clearColor(worker.get());
    fb.recordReadback(worker.get(), target, kWidth, 0, kHeight, 0, 0, passes);
  }
  ASSERT_TRUE(fb.readbackIntoRDRAM(rdram.data(), rdram.size(), kWidth, 0, kHeight));
  // The index ^ 3 stays within the same 32-bit word, so even the last byte maps inside the vector.
  // The final check reads the byte just before the framebuffer, which must keep its fill value.
  EXPECT_EQ(rdram[address ^ 3u], 0x00);
  EXPECT_EQ(rdram[(address + 1) ^ 3u], 0x01);
  EXPECT_EQ(rdram[(rdram.size() - 1) ^ 3u], 0x01);
  EXPECT_EQ(rdram[(address - 1) ^ 3u], 0x5A);
}

}  // namespace
