// The full sync's uploads on lavapipe with the validation layer on: after a
// full sync without render to RAM every stream it uploads reads back from
// its GPU buffer equal to the CPU stream, and a second workload of the same
// size creates no buffer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "kit/game_memory.h"
#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/emulator_state.h"
#include "vulkan_fixture.h"
#include "workload_streams.h"

namespace {

using namespace rhi;
using render::Workload;
using namespace workload_streams;

// Stands in for the services that the full sync asks for its workers and workload slots. The two
// slots alternate: a commit moves the cursor on, and the parity of the cursor picks the slot
// written next. Worker pointers are only borrowed from the fixture, and an index past the third
// uploader gives null.
struct GpuServices : render::FullSyncServices {
  std::array<Workload, 2> slots;
  std::uint32_t cursor = 0;
  render::CommandWorker* worker = nullptr;
  render::BufferUploadWorker* uploaders[3] = {};
  render::CommandWorker* framebufferWorker() override { return worker; }
  render::BufferUploadWorker* uploadWorker(std::uint32_t i) override { return i < 3 ? uploaders[i] : nullptr; }
  void commitSlot() override { ++cursor; }
  Workload* writeSlot() override { return &slots[cursor % 2]; }
};

class FullSyncGpu : public rhi_test::VulkanTest {
 protected:
  // Builds the workers on the Vulkan device, hands them to the services and makes slot 0 the
  // state's first workload. The context stores pointers to the fixture's members, so a test can
  // still change the configuration after the setup.
  void SetUp() override {
    VulkanTest::SetUp();
    // A fatal failure in the base setup only ends that function, so without this check the workers
    // would be built on a device that may not exist.
    if (HasFatalFailure()) return;
    worker = std::make_unique<render::CommandWorker>(device.get(), render::kFramebufferGraphicsWorker,
                                                     render::kDirectCommandList);
    for (auto& u : uploaders) u = std::make_unique<render::BufferUploadWorker>(device.get());
    services.worker = worker.get();
    for (int i = 0; i < 3; ++i) services.uploaders[i] = uploaders[i].get();
    emulatorConfig.renderToRAM = false;
    context.emulatorConfig = &emulatorConfig;
    context.fullSync = &services;
    state = std::make_unique<render::EmulatorState>(memory.rdram(), &mi, nullptr, 8u << 20);
    state->setup(context);
    services.slots[0].begin(0);
    state->setWorkload(&services.slots[0]);
  }
  // Takes things down in order of use: the state refers to the services, the slots in the services
  // own GPU buffers, and these must go before the base class drops the device. After the reset of
  // owned the services reference must not be used.
  void TearDown() override {
    state.reset();
    owned.reset();
    for (auto& u : uploaders) u.reset();
    worker.reset();
    VulkanTest::TearDown();
  }

  // A frame as a display list leaves it: vertex streams, one pair of
  // triangles, raw rectangle vertices and a few matrices.
  void fillFrame(Workload& w) {
    const std::size_t vertices = 90;
    // The running seed gives each stream its own content, so a buffer uploaded from the wrong
    // stream would not compare equal.
    std::uint32_t s = fillVertexStreams(w, vertices);
    fill(w.faceIndices, vertices, s++);
    fill(w.modifyPositions, 4, s++);
    fill(w.rdpTiles, 3, s++);
    w.drawTiles.resize(3);  // no valid tile: nothing to hash
    fill(w.fogs, 2, s++);
    fill(w.lights, 3, s++);
    fill(w.lookAts, 2, s++);
    fill(w.triPositions, 24, s++);
    fill(w.triTexcoords, 12, s++);
    fill(w.triColors, 24, s++);
    fill(w.viewports, 3, s++);
    fill(w.worldTransforms, 5, s++);
    fill(w.viewProjTransforms, 3, s++);
    w.appendFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    render::FramebufferPair& pair = w.lastFramebufferPair();
    pair.appendProjection(0, render::Projection::Perspective);
    // The draws differ in their primitive colour, 0, 0.25, 0.5 and 0.75, so that the full sync has
    // four parameter records that can be told apart.
    for (int i = 0; i < 4; ++i) {
      render::DrawCall call;
      call.triangleCount = 10;
      call.primColor[0] = 0.25f * float(i);
      pair.appendDrawCall(call);
    }
    // Marks the pair just added as flushed, so that it is complete when the full sync runs.
    w.flushedPairCount = w.framebufferPairCount;
  }


  kit::GameMemory memory;
  std::uint32_t mi = 0;
  std::unique_ptr<render::CommandWorker> worker;
  std::array<std::unique_ptr<render::BufferUploadWorker>, 3> uploaders;
  render::EmulatorConfiguration emulatorConfig;
  render::EmulatorContext context;
  // Declared before the reference below, which binds to the object it holds; members are
  // initialised in the order of declaration.
  std::unique_ptr<GpuServices> owned = std::make_unique<GpuServices>();
  GpuServices& services = *owned;
  std::unique_ptr<render::EmulatorState> state;
};

TEST_F(FullSyncGpu, EveryUploadedStreamReadsBackEqualToItsCpuStream) {
  fillFrame(state->workload());
  state->fullSync();
  // The sync has moved the state on to the other slot, so the frame just uploaded is reached
  // through slot 0 and not through the state.
  Workload& w = services.slots[0];
  using W = Workload;
  // The CPU bytes are copied after the sync, because the sync itself adds records to some of the
  // streams.
  const struct {
    const char* name;
    std::vector<std::uint8_t> cpu;
    std::uint32_t set;
  } streams[] = {
      {"positions", bytesOf(w.positions), W::kPositionsSet},
      {"velocities", bytesOf(w.velocities), W::kVelocitiesSet},
      {"texcoords", bytesOf(w.texcoords), W::kTexcoordsSet},
      {"texcoordVelocities", bytesOf(w.texcoordVelocities), W::kTexcoordVelocitiesSet},
      {"colorsNormals", bytesOf(w.colorsNormals), W::kColorsNormalsSet},
      {"viewProjIndices", bytesOf(w.viewProjIndices), W::kViewProjIndicesSet},
      {"worldIndices", bytesOf(w.worldIndices), W::kWorldIndicesSet},
      {"fogIndices", bytesOf(w.fogIndices), W::kFogIndicesSet},
      {"lightIndices", bytesOf(w.lightIndices), W::kLightIndicesSet},
      {"lightCounts", bytesOf(w.lightCounts), W::kLightCountsSet},
      {"lookAtIndices", bytesOf(w.lookAtIndices), W::kLookAtIndicesSet},
      {"faceIndices", bytesOf(w.faceIndices), W::kFaceIndicesSet},
      {"modifyPositions", bytesOf(w.modifyPositions), W::kModifyPositionsSet},
      {"rdpParams", bytesOf(w.rdpParams), W::kRdpParamsSet},
      {"renderParams", bytesOf(w.renderParams), W::kRenderParamsSet},
      {"rdpTiles", bytesOf(w.rdpTiles), W::kRdpTilesSet},
      {"viewports", bytesOf(w.viewports), W::kViewportsSet},
      {"fogs", bytesOf(w.fogs), W::kFogsSet},
      {"lights", bytesOf(w.lights), W::kLightsSet},
      {"lookAts", bytesOf(w.lookAts), W::kLookAtsSet},
      {"triPositions", bytesOf(w.triPositions), W::kTriPositionsSet},
      {"triTexcoords", bytesOf(w.triTexcoords), W::kTriTexcoordsSet},
      {"triColors", bytesOf(w.triColors), W::kTriColorsSet},
      {"viewProjTransforms", bytesOf(w.viewProjTransforms), W::kViewProjTransformsSet},
      {"worldTransforms", bytesOf(w.worldTransforms), W::kWorldTransformsSet},
  };
  // The full sync's own records reached the streams before the upload.
  EXPECT_EQ(w.rdpParams.size(), 4u);
  // The fourth draw was given 0.25 * 3, so the records arrive in draw order.
  EXPECT_EQ(w.rdpParams[3].primColor[0], 0.75f);
  for (const auto& s : streams) {
    // Fatal on purpose: the read-back below needs the buffer.
    ASSERT_TRUE(w.bufferSets[s.set].gpuBuffer) << s.name;
    EXPECT_EQ(readBack(w.bufferSets[s.set].gpuBuffer.get(), s.cpu.size()), s.cpu) << s.name;
  }
  for (std::size_t i = 0; i < Workload::kOutputBufferCount; ++i) EXPECT_TRUE(w.outputBuffers[i].buffer) << i;

  // Two more workloads of the same size: the first fills the other slot,
  // the second reuses this one, and neither creates a buffer then.
  fillFrame(state->workload());
  state->fullSync();
  fillFrame(state->workload());
  // Remembered before the sync that fills slot 0 again. Comparing the pointers afterwards shows
  // that the same buffer was used, which the creation counts alone would not tell.
  const rhi::RenderBuffer* kept = w.bufferSets[W::kPositionsSet].gpuBuffer.get();
  state->fullSync();
  EXPECT_EQ(uploaders[0]->lastCreatedCount(), 0u);
  EXPECT_EQ(uploaders[1]->lastCreatedCount(), 0u);
  EXPECT_EQ(w.bufferSets[W::kPositionsSet].gpuBuffer.get(), kept);
}

TEST_F(FullSyncGpu, RenderingToRAMRecordsTheSameUploadsInItsBatch) {
  // Takes effect although the setup is over, since the context points at this configuration.
  emulatorConfig.renderToRAM = true;
  fillFrame(state->workload());
  state->fullSync();
  Workload& w = services.slots[0];
  EXPECT_TRUE(state->rdramCheckPending);
  // Positions are counted in elements of 4 bytes, and below a world transform is 64 bytes, a
  // matrix of 16 floats.
  EXPECT_EQ(readBack(w.bufferSets[Workload::kPositionsSet].gpuBuffer.get(), w.positions.size() * 4),
            bytesOf(w.positions));
  EXPECT_EQ(readBack(w.bufferSets[Workload::kWorldTransformsSet].gpuBuffer.get(), w.worldTransforms.size() * 64),
            bytesOf(w.worldTransforms));
  // The GPU tiles go up with the batch, from the third worker.
  ASSERT_EQ(w.gpuTiles.size(), 3u);
  EXPECT_EQ(readBack(w.bufferSets[Workload::kGpuTilesSet].gpuBuffer.get(), 3 * sizeof(render::GPUTile)),
            bytesOf(w.gpuTiles));
}

}  // namespace
