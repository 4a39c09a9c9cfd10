// Framebuffer operations and the RSP passes on a real Vulkan device with the
// validation layer on, through the fixed pipeline set's own passes: what a
// tile copy and a CPU-write patch leave in the textures, and the process
// pass's screen positions against the ones the RSP state worked out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kit/game_memory.h"
#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/draw_data_descriptor_sets.h"
#include "render/emulator_state.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_tracker.h"
#include "render/render_target.h"
#include "render/render_target_table.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;
using render::FramebufferOperation;
using render::FramebufferTracker;
using render::RenderTarget;

// Runs framebuffer operations and the RSP passes on the device, copies the results into
// host-visible buffers and compares them with values worked out on the CPU. The OperationsGpu
// fixture owns the worker, pipelines, tracker, target table and upload pool that its helpers
// share. drawList prepares and records operations in one submission, and readTexture makes another
// to fetch the texels. A target needs its texture before it can be filled, so tests first run
// drawList once or call resize. RspPassGpu adds a synthetic console memory to the same fixture.
constexpr std::uint32_t kAddress = 0x1000;

// The right and bottom edges are exclusive, and the line width follows from the edges: region(8,
// 4, 72, 20) is 64 by 16 pixels with a line width of 64.
render::TileCopyDescription region(std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
  render::TileCopyDescription d;
  d.address = kAddress;
  d.siz = 2;
  d.left = left;
  d.top = top;
  d.right = right;
  d.bottom = bottom;
  d.lineWidth = right - left;
  return d;
}

class OperationsGpu : public rhi_test::VulkanTest {
 protected:
  // The capture of stderr starts before the base fixture runs, so messages printed while the
  // device is being made are checked in TearDown too.
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    VulkanTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this test
    // the lines below would go on to use a device that may not exist.
    if (HasFatalFailure()) return;
    worker = std::make_unique<render::CommandWorker>(device.get(), "test", RenderCommandListType::DIRECT);
    pipelines = std::make_unique<render::FixedPipelineSet>(false, false);
    pipelines->createPipelines(renderInterface.get(), device.get());
    pipelines->createMultisamplePipelines(renderInterface.get(), device.get(), RenderMultisampling{});
    passes = pipelines->passes();
  }
  // Everything made from the device is released before the base fixture tears down. The captured
  // text is collected after that, so errors reported during destruction also fail the test.
  void TearDown() override {
    tracker.reset();
    table.reset();
    pool.reset();
    buffers.clear();
    pipelines.reset();
    worker.reset();
    VulkanTest::TearDown();
    const std::string output = ::testing::internal::GetCapturedStderr();
    // Capturing withheld the output from the log, so it is written back before it is searched.
    std::fputs(output.c_str(), stderr);
    EXPECT_EQ(output.find("failed with error code"), std::string::npos);
  }

  // Prepares and records one list as a workload would, in one submission.
  template <typename Before>
  void drawList(const std::vector<FramebufferOperation>& ops, render::Float2 scale, Before&& before) {
    // The callback records into the same list ahead of the operations, so a fill it makes is what
    // the operations then read.
    render::CommandWorkerRun run(*worker);
    before(*run.list());
    std::set<RenderTarget*> resized;
    tracker->resetReinterpretSets();
    tracker->prepareTileOperations(worker.get(), ops, scale, *table, resized);
    tracker->rdramUploadPool().releaseAll();
    // Uploads named by id in the operations are looked up through the fixture's pool, so a test
    // must acquire them from there.
    tracker->recordOperations(worker.get(), *pool, nullptr, *pipelines, nullptr, ops, *table, scale, 0, 0);
  }
  void drawList(const std::vector<FramebufferOperation>& ops, render::Float2 scale) {
    drawList(ops, scale, [](RenderCommandList&) {});
  }

  // The fixture keeps each buffer until TearDown, so a staging buffer outlives the submission that
  // reads it. The returned pointer survives growth of the vector, which moves only the
  // unique_ptrs.
  RenderBuffer* hostBuffer(std::uint64_t size, RenderHeapType heap) {
    buffers.push_back(device->createBuffer(RenderBufferSpec{size, heap, 0, false}));
    return buffers.back().get();
  }
  // Every texel a different RGBA8 value.
  static std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> texels(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; y++)
      for (std::uint32_t x = 0; x < w; x++) {
        std::uint8_t* t = &texels[(std::size_t(y) * w + x) * 4];
        // Red holds the column and green the row, so a shifted copy shows at once. Neither wraps
        // at the largest size used, 256 by 128. Blue does wrap: at (40, 10) it is 310 - 256 = 54.
        t[0] = std::uint8_t(x);
        t[1] = std::uint8_t(y);
        t[2] = std::uint8_t(x * 7 + y * 3);
        t[3] = 255;
      }
    return texels;
  }
  void fill(RenderCommandList& list, RenderTexture* texture, std::uint32_t w, std::uint32_t h,
            const std::vector<std::uint8_t>& texels) {
    // This only records the copy. The texels reach the texture when the caller's list executes,
    // which is why the staging buffer must not be local.
    RenderBuffer* staging = hostBuffer(texels.size(), RenderHeapType::UPLOAD);
    std::memcpy(staging->mapMemory(), texels.data(), texels.size());
    staging->unmapMemory();
    const RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_DEST};
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(staging, RenderFormat::R8G8B8A8_UNORM, w, h, 1, w));
  }
  std::vector<std::uint8_t> readTexture(RenderTexture* texture, std::uint32_t w, std::uint32_t h) {
    RenderBuffer* out = hostBuffer(std::uint64_t(w) * h * 4, RenderHeapType::READBACK);
    {
      // The inner block closes the run before the buffer is mapped. Mapping it with the run still
      // open would read memory the copy has not reached.
      render::CommandWorkerRun run(*worker);
      const RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_SOURCE};
      run.list()->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
      run.list()->copyTextureRegion(
          RenderTextureCopyLocation::PlacedFootprint(out, RenderFormat::R8G8B8A8_UNORM, w, h, 1, w),
          RenderTextureCopyLocation::Subresource(texture));
    }
    const auto* p = static_cast<const std::uint8_t*>(out->mapMemory());
    // The texels are copied out because the mapped pointer must not be used after the unmap.
    std::vector<std::uint8_t> texels(p, p + std::size_t(w) * h * 4);
    out->unmapMemory();
    return texels;
  }
  // A copy's texels against the region of the target it was taken from.
  static void expectRegionEqual(const std::vector<std::uint8_t>& copy, std::uint32_t copyStride,
                                const std::vector<std::uint8_t>& target, std::uint32_t targetStride,
                                std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) {
    // Strides are in texels and given separately, since the copy's texture can be wider than the
    // region. With left 100, top 40 and a target stride of 128, the copy's first byte is compared
    // with byte (40 * 128 + 100) * 4 = 20880. The first mismatch leaves the helper, so a bad copy
    // reports one failure and not thousands.
    for (std::uint32_t y = 0; y < h; y++)
      for (std::uint32_t x = 0; x < w; x++)
        for (std::uint32_t c = 0; c < 4; c++)
          ASSERT_EQ(copy[(std::size_t(y) * copyStride + x) * 4 + c],
                    target[(std::size_t(top + y) * targetStride + left + x) * 4 + c])
              << x << "," << y << " channel " << c;
  }

  // The worker and the pipelines need the device, so they stay null until SetUp has it.
  std::unique_ptr<render::CommandWorker> worker;
  std::unique_ptr<render::FixedPipelineSet> pipelines;
  render::FixedPasses passes;
  // The tracker, table and upload pool are constructed without a device, so they exist before
  // SetUp runs.
  std::unique_ptr<FramebufferTracker> tracker = std::make_unique<FramebufferTracker>();
  std::unique_ptr<render::RenderTargetTable> table = std::make_unique<render::RenderTargetTable>();
  std::unique_ptr<render::RDRAMUploadPool> pool = std::make_unique<render::RDRAMUploadPool>();
  std::vector<std::unique_ptr<RenderBuffer>> buffers;
};

// Checks that both the target and the region scale. A 128 by 64 framebuffer at scale 2 becomes 256
// by 128, and the region from (8, 4) to (72, 20) becomes 128 by 32 starting at (16, 8).
TEST_F(OperationsGpu, ARegionCopiedAtDoubleScaleReadsBackAsItsSource) {
  render::Framebuffer& fb = tracker->getOrCreateFramebuffer(kAddress, 2, 128, 64);
  fb.lastWriteKind = 1;
  const std::vector<FramebufferOperation> ops{FramebufferTracker::makeTileCopyOperation(1, region(8, 4, 72, 20))};
  drawList(ops, {2.0f, 2.0f});  // makes the textures and clears the new target
  RenderTarget& target = table->getOrCreate({kAddress, 128, 2, RenderTarget::kColorUsage});
  ASSERT_EQ(target.width, 256u);
  ASSERT_EQ(target.height, 128u);
  const std::vector<std::uint8_t> texels = gradient(256, 128);
  // The second pass repeats the same operation now that the target exists. The gradient goes in
  // first, so the copy is taken from known texels.
  drawList(ops, {2.0f, 2.0f}, [&](RenderCommandList& list) { fill(list, target.texture.get(), 256, 128, texels); });

  const render::TileCopy& tc = tracker->tileCopyTable().at(1);
  ASSERT_EQ(tc.width, 128u);
  ASSERT_EQ(tc.height, 32u);
  const std::vector<std::uint8_t> copied = readTexture(tc.texture.get(), tc.textureWidth, tc.textureHeight);
  expectRegionEqual(copied, tc.textureWidth, texels, 256, 16, 8, 128, 32);
}

// The first region runs from (100, 40) to (140, 80) on a 128 by 64 target, so only 128 - 100 = 28
// columns and 64 - 40 = 24 rows have a source. The second starts at column 130 and has none.
TEST_F(OperationsGpu, ARegionReachingPastTheTargetIsClipped) {
  render::Framebuffer& fb = tracker->getOrCreateFramebuffer(kAddress, 2, 128, 64);
  fb.lastWriteKind = 1;
  const std::vector<FramebufferOperation> ops{FramebufferTracker::makeTileCopyOperation(1, region(100, 40, 140, 80)),
                                              FramebufferTracker::makeTileCopyOperation(2, region(130, 0, 150, 8))};
  drawList(ops, {1.0f, 1.0f});
  RenderTarget& target = table->getOrCreate({kAddress, 128, 2, RenderTarget::kColorUsage});
  const std::vector<std::uint8_t> texels = gradient(128, 64);
  drawList(ops, {1.0f, 1.0f}, [&](RenderCommandList& list) { fill(list, target.texture.get(), 128, 64, texels); });

  const render::TileCopy& tc = tracker->tileCopyTable().at(1);
  const std::vector<std::uint8_t> copied = readTexture(tc.texture.get(), tc.textureWidth, tc.textureHeight);
  expectRegionEqual(copied, tc.textureWidth, texels, 128, 100, 40, 28, 24);
  // The copy wholly past the right edge is left readable, and nothing failed.
  const render::TileCopy& beyond = tracker->tileCopyTable().at(2);
  // The returned texels are dropped because their values are not specified here. An error reported
  // by the read would still show up in the captured stderr.
  readTexture(beyond.texture.get(), beyond.textureWidth, beyond.textureHeight);
}

// Uploads white memory as the baseline, turns five pixels red and has the differences found. It
// then draws that upload over a cleared target, so a white texel would mean an unchanged pixel was
// written.
TEST_F(OperationsGpu, WriteChangesWritesOnlyTheMaskedPixels) {
  constexpr std::uint32_t w = 64, h = 16;
  render::Framebuffer& fb = tracker->getOrCreateFramebuffer(kAddress, 2, w, h);
  fb.lastWriteKind = 1;
  fb.format = 0;
  RenderTarget& target = table->getOrCreate({kAddress, w, 2, RenderTarget::kColorUsage});
  // RDRAM in the console's byte order: byte A at A ^ 3.
  std::vector<std::uint8_t> rdram(kAddress + w * h * 2, 0);
  auto pixel = [&](std::uint32_t p, std::uint16_t v) {
    // The high byte goes to the lower console address before the swap. Pixel 0 at 0x1000 thus puts
    // its high byte at 0x1003 and its low byte at 0x1002.
    rdram[(kAddress + 2 * p) ^ 3u] = std::uint8_t(v >> 8);
    rdram[(kAddress + 2 * p + 1) ^ 3u] = std::uint8_t(v);
  };
  for (std::uint32_t p = 0; p < w * h; p++) pixel(p, 0xFFFF);  // white
  // The baseline upload has its own pool, apart from the one the operations search. It is declared
  // outside the block so that it outlives the run.
  render::RDRAMUploadPool own;
  render::RDRAMUpload* changes = nullptr;
  // The picks cover the first and last of the 1024 pixels, the start of the second row (64) and
  // two places inside rows.
  const std::vector<std::uint32_t> red = {0, 5, 64, 700, 1023};
  {
    render::CommandWorkerRun run(*worker);
    target.resize(worker.get(), w, h);
    // The baseline must be taken while memory is still all white. Uploaded after the red pixels,
    // it would already contain them and the comparison would find nothing to change.
    ASSERT_NE(fb.uploadRDRAMData(worker.get(), own, 1, 0, rdram.data(), rdram.size(), h, passes), nullptr);
    // 0xF801 has the five red bits and the lowest, alpha, bit set, which reads back as 255, 0, 0,
    // 255.
    for (std::uint32_t p : red) pixel(p, 0xF801);
    // This upload comes from the fixture's pool because the operation carries only its id, and
    // drawList hands that pool to the tracker.
    changes = pool->acquire(worker.get(), false, w, h, false);
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(fb.compareRDRAMData(worker.get(), *changes, rdram.data(), rdram.size(), h, 0, passes), red.size());
    // The clear gives unmasked pixels a known value, black with full alpha, that differs from both
    // white and red.
    target.clearColor(worker.get());
  }
  FramebufferOperation op;
  op.type = FramebufferOperation::Type::WriteChanges;
  op.writeChanges.address = kAddress;
  op.writeChanges.uploadId = changes->id;
  drawList({op}, {1.0f, 1.0f});

  const std::vector<std::uint8_t> texels = readTexture(target.texture.get(), w, h);
  for (std::uint32_t p = 0; p < w * h; p++) {
    const bool changed = std::find(red.begin(), red.end(), p) != red.end();
    const std::uint8_t* t = &texels[4 * p];
    ASSERT_EQ(t[0], changed ? 255 : 0) << p;  // white was never masked in: the clear stays
    ASSERT_EQ(t[1], 0) << p;
    ASSERT_EQ(t[2], 0) << p;
    ASSERT_EQ(t[3], 255) << p;
  }
}

// The RSP state of an emulator over a synthetic RDRAM, loading vertices the
// test writes in the console's formats.
class RspPassGpu : public OperationsGpu {
 protected:
  static constexpr std::uint64_t kRAM = 8u << 20;

  // Tests pass physical addresses. Setting the top bit turns them into the console's cached
  // virtual addresses, which is what the memory helper is given.
  void word(std::uint32_t address, std::uint32_t value) { memory.set_u32(0x80000000u | address, value); }
  void half(std::uint32_t address, std::uint16_t value) { memory.set_u16(0x80000000u | address, value); }
  // An s15.16 matrix, row by row, as G_MTX reads it.
  void fixedMatrix(std::uint32_t address, const float (&m)[16]) {
    // Each step packs two neighbouring elements. Their integer halves go into the first 32 bytes
    // and their fractions into the next 32. For example, -0.75 is 0xFFFF4000 in s15.16, stored as
    // 0xFFFF and 0x4000.
    for (int i = 0; i < 16; i += 2) {
      auto a = static_cast<std::int32_t>(std::lround(double(m[i]) * 65536.0));
      auto b = static_cast<std::int32_t>(std::lround(double(m[i + 1]) * 65536.0));
      word(address + 2 * i, (std::uint32_t(a) & 0xFFFF0000u) | (std::uint32_t(b) >> 16));
      word(address + 32 + 2 * i, (std::uint32_t(a) << 16) | (std::uint32_t(b) & 0xFFFFu));
    }
  }
  // Writes one 16-byte vertex: three signed coordinates, three zero halves, then a word with the
  // normal in its upper three bytes and alpha in the lowest.
  void vertex(std::uint32_t address, std::int16_t x, std::int16_t y, std::int16_t z, std::uint32_t normalAlpha) {
    half(address + 0, std::uint16_t(x));
    half(address + 2, std::uint16_t(y));
    half(address + 4, std::uint16_t(z));
    half(address + 6, 0);
    half(address + 8, 0);
    half(address + 10, 0);
    word(address + 12, normalAlpha);
  }

  kit::GameMemory memory;
  // The emulator state is given this field's address, so it lives in the fixture, which outlasts
  // the state local to the test.
  std::uint32_t mi = 0;
};

// Loading vertices makes the RSP state work out screen positions on the CPU. The test then uploads
// the same workload's streams and matrices, runs the RSP passes and expects the GPU to arrive at
// the same positions.
TEST_F(RspPassGpu, TheProcessPassReproducesTheScreenPositionsOfTheState) {
  render::EmulatorState state(memory.rdram(), &mi, [](render::EmulatorState&) {}, kRAM);
  render::RSPMicrocodeSettings settings;
  // These masks give meaning to the flags passed to loadFixedMatrix below: 0x2 | 0x4 loads the
  // projection, and 0x2 alone loads the modelview without a push.
  settings.matrixProjectionMask = 0x4;
  settings.matrixLoadMask = 0x2;
  settings.matrixPushMask = 0x1;
  render::RSP& rsp = *state.rsp;
  rsp.configureForMicrocode(settings);
  // A perspective projection (w = -z) and a modelview that scales, turns
  // and moves the model.
  fixedMatrix(0x1000, {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, -1.02f, -1.0f, 0, 0, -20.0f, 0});
  // Translation sits in the last row. Vertex (0, 0, 80) moves to z = 0.75 * 80 - 150 = -90, so w
  // is 90. Over all eight vertices w runs from 90 to 195, which keeps every one in front of the
  // eye.
  fixedMatrix(0x1100, {0.0f, 0.75f, 0, 0, -0.75f, 0.0f, 0, 0, 0, 0, 0.75f, 0, 12.0f, -8.0f, -150.0f, 1.0f});
  rsp.loadFixedMatrix(0x1000, 0x2 | 0x4);
  rsp.loadFixedMatrix(0x1100, 0x2);
  // Scale comes first and then translation, in quarter pixels: 640 and 480 stand for 160 and 120,
  // which centres the view on a 320 by 240 screen.
  const std::int16_t viewport[8] = {640, 480, 511, 0, 640, 480, 511, 0};
  for (int i = 0; i < 8; ++i) half(0x1200 + 2 * i, std::uint16_t(viewport[i]));
  rsp.loadViewport(0x1200);
  state.rdp->setColorImage(0, 2, 320, 0x100000);
  rsp.modifyGeometryMode(~0u, render::RSP::kLighting | render::RSP::kFog);
  // One directional light and the ambient one.
  word(0x1300, 0xC0804000);
  word(0x1304, 0xC0804000);
  word(0x1308, 0x28D85A00);
  word(0x130C, 0);
  word(0x1310, 0x20202000);
  word(0x1314, 0x20202000);
  rsp.setLight(0, 0x1300);
  rsp.setLight(1, 0x1310);
  // The count covers directional lights only. The ambient light sits in the slot after them, so a
  // count of 1 yields the two lights asserted below.
  rsp.setLightCount(1);
  rsp.setFog(0x0A00, 0x0100);
  const std::int16_t xyz[8][3] = {{-60, -40, 10}, {60, -40, 0},  {-60, 40, -30}, {60, 40, 25},
                                  {0, 0, 80},     {-90, 70, 5}, {33, -77, -60}, {5, 95, 40}};
  for (int i = 0; i < 8; i++)
    vertex(0x2000 + 16 * i, xyz[i][0], xyz[i][1], xyz[i][2], 0x10204000u + 0x08 * std::uint32_t(i));
  rsp.loadVertices(0x2000, 8, 0);

  render::Workload& w = state.workload();
  ASSERT_EQ(w.vertexCount(), 8u);
  ASSERT_EQ(w.lights.size(), 2u);
  ASSERT_EQ(w.fogs.size(), 1u);
  // The streams are counted and the buffers grown before anything is queued, since the uploads
  // need destinations that are large enough.
  w.countDrawStreams();
  w.growDrawBuffers(device.get());
  render::BufferUploadWorker streams(device.get()), tables(device.get());
  w.uploadDrawStreams(worker.get(), &streams);
  // The upload keeps a raw pointer into the workload's vector, so the matrices must not be resized
  // until awaitUploads has returned.
  auto matrixUpload = [&](const std::vector<render::Matrix4x4>& m, render::Workload::BufferSet set) {
    render::BufferUpload u;
    u.source = m.data();
    u.end = m.size();
    u.stride = sizeof(render::Matrix4x4);
    u.usage = RenderBufferFlag::STORAGE;
    u.destination = &w.bufferSets[set];
    return u;
  };
  tables.queueUploads(worker.get(), {matrixUpload(w.worldTransforms, render::Workload::kWorldTransformsSet),
                                     matrixUpload(w.viewProjTransforms, render::Workload::kViewProjTransformsSet)});
  render::DrawDataDescriptorSets sets(device.get());
  sets.bindWorkloadBuffers(render::workloadDrawDataBindings(w, 0.0f, 1.0f));
  const render::RSPOutputBuffers outputs = render::workloadRSPOutputs(w);
  // Eight vertices with four floats each take 16 * 8 = 128 bytes.
  RenderBuffer* readback = hostBuffer(16 * 8, RenderHeapType::READBACK);
  // The list is recorded by hand, not through CommandWorkerRun, because the wait for the uploads
  // has to fall between the end of recording and the submission.
  worker->commandList->beginRecording();
  for (auto* u : {&streams, &tables}) u->barriersBeforeCopy(worker.get());
  for (auto* u : {&streams, &tables}) u->recordCopies(worker.get());
  for (auto* u : {&streams, &tables}) u->barriersAfterCopy(worker.get());
  sets.recordRSPPasses(worker.get(), *pipelines, outputs);
  // The passes write the positions in this same list, so the copy needs a barrier to see the
  // finished values.
  const RenderBufferBarrier toCopy{outputs.positions, RenderBufferAccess::READ};
  worker->commandList->insertBarriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
  worker->commandList->copyBufferRange(readback->at(0), outputs.positions->at(0), 16 * 8);
  worker->commandList->endRecording();
  // The host side of the uploads must be complete before the list is submitted, or the GPU could
  // copy staging memory that is only partly written.
  streams.awaitUploads();
  tables.awaitUploads();
  worker->submitList();
  worker->awaitFence();

  const auto* gpu = static_cast<const float*>(readback->mapMemory());
  for (int i = 0; i < 8; i++) {
    SCOPED_TRACE(i);
    // CPU and GPU arithmetic can round differently, so x, y and z are compared within a
    // thousandth. The fourth float of each position is not checked.
    EXPECT_NEAR(gpu[4 * i + 0], w.screenPositions[4 * i + 0], 1e-3);
    EXPECT_NEAR(gpu[4 * i + 1], w.screenPositions[4 * i + 1], 1e-3);
    EXPECT_NEAR(gpu[4 * i + 2], w.screenPositions[4 * i + 2], 1e-3);
  }
  readback->unmapMemory();
  // The output must record the same 128 bytes as filled that the readback copied.
  EXPECT_EQ(w.outputBuffers[render::Workload::kProcessedPositionsOutput].filled, 16u * 8);
}

}  // namespace
