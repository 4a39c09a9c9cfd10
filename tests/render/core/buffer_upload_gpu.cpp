// The buffer upload worker and the workload's draw-stream uploads on a real
// Vulkan device with the validation layer on: what lands in each GPU buffer
// is read back and compared with the CPU stream.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/workload.h"
#include "vulkan_fixture.h"
#include "workload_streams.h"

namespace {

using namespace rhi;
using namespace workload_streams;

// Owns one command worker, one uploader and one destination, so that successive uploads in a test
// see the buffer left by the one before. Every submission is waited for, which lets a test read a
// buffer back straight after an upload.
class BufferUploadGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A fatal failure in the base SetUp returns here as usual, so the device must not be used
    // after one.
    if (HasFatalFailure()) return;
    worker = std::make_unique<render::CommandWorker>(device.get(), "test", RenderCommandListType::DIRECT);
    uploader = std::make_unique<render::BufferUploadWorker>(device.get());
  }
  // Everything created from the device is released before the base fixture is torn down; left to
  // the member destructors, it would go only afterwards. No GPU work is pending, because
  // recordAndSubmit waits on the fence.
  void TearDown() override {
    uploader.reset();
    destination = render::UploadDestination{};
    workload.reset();
    worker.reset();
    VulkanTest::TearDown();
  }

  // The caller's order: queue, record, wait for the CPU copies, submit.
  void upload(render::BufferUploadWorker& w, const std::vector<render::BufferUpload>& uploads) {
    w.queueUploads(worker.get(), uploads);
    recordAndSubmit({&w});
  }
  // Takes several workers so that their copies share one command list. All barriers before the
  // copies come first, then all copies, then all barriers after them, so each group stays together
  // whatever the number of workers.
  void recordAndSubmit(std::vector<render::BufferUploadWorker*> workers) {
    worker->commandList->beginRecording();
    for (auto* w : workers) w->barriersBeforeCopy(worker.get());
    for (auto* w : workers) w->recordCopies(worker.get());
    for (auto* w : workers) w->barriersAfterCopy(worker.get());
    worker->commandList->endRecording();
    // The CPU copies run apart from the recording. They must be complete before the submit, or the
    // GPU could read staging memory that is still being written.
    for (auto* w : workers) w->awaitUploads();
    worker->submitList();
    worker->awaitFence();
  }


  // Describes the range from first up to but not including end. With a stride of 1, element
  // numbers are also byte offsets. The upload points into bytes and at destination, so both must
  // stay in place until the upload has been waited for.
  render::BufferUpload byteUpload(std::uint64_t first, std::uint64_t end) {
    render::BufferUpload u;
    u.source = bytes.data();
    u.first = first;
    u.end = end;
    u.stride = 1;
    u.usage = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED;
    u.viewFormats = {RenderFormat::R8_UINT};
    u.destination = &destination;
    return u;
  }

  std::unique_ptr<render::CommandWorker> worker;
  std::unique_ptr<render::BufferUploadWorker> uploader;
  render::UploadDestination destination;
  // Held by pointer so that TearDown can free its GPU buffers ahead of the base fixture.
  std::unique_ptr<render::Workload> workload = std::make_unique<render::Workload>();
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(1600);
};

TEST_F(BufferUploadGpu, CapacitiesFollowTheStream) {
  struct Case {
    std::uint64_t bytes, capacity;
  };
  for (const Case& c : {Case{171, 256}, Case{172, 512}, Case{1000, 1536}}) {
    // Each case starts without a buffer, since one that still fits is kept: after 171 bytes the
    // capacity is 256, and 172 bytes would fit in it and never show 512.
    destination = render::UploadDestination{};
    upload(*uploader, {byteUpload(0, c.bytes)});
    EXPECT_EQ(destination.capacity, c.capacity) << c.bytes;
  }
}

TEST_F(BufferUploadGpu, GrowingCopiesOnlyTheNewRangeUntilTheBufferIsOutgrown) {
  // The values wrap at 256, so byte i holds (i + 1) & 0xFF.
  std::iota(bytes.begin(), bytes.end(), 1);
  upload(*uploader, {byteUpload(0, 1000)});
  const RenderBuffer* first = destination.gpuBuffer.get();
  EXPECT_EQ(readBack(first, 1000), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1000));

  // Bytes already on the GPU are changed on the CPU: only the new range is
  // copied, so the GPU keeps the old values below 1000.
  for (std::size_t i = 0; i < 1000; ++i) bytes[i] = 0;
  for (std::size_t i = 1000; i < 1100; ++i) bytes[i] = 0xA5;
  upload(*uploader, {byteUpload(1000, 1100)});
  // 1100 bytes fit the 1536 allocated for the first 1000 (1000 * 1.5 = 1500, rounded up to a
  // multiple of 256).
  EXPECT_EQ(uploader->lastCreatedCount(), 0u);
  EXPECT_EQ(destination.gpuBuffer.get(), first);
  std::vector<std::uint8_t> gpu = readBack(first, 1100);
  EXPECT_EQ(gpu[999], 232u);  // (999 + 1) & 0xFF from the first upload
  EXPECT_EQ(gpu[1000], 0xA5u);
  EXPECT_EQ(gpu[1099], 0xA5u);

  // Outgrown: the new buffer gets the whole stream from element 0.
  upload(*uploader, {byteUpload(1100, 1600)});
  // 1600 bytes exceed 1536, so a new capacity is worked out: 1600 * 1.5 = 2400, rounded up to
  // 2560. The count goes up by one per destination, not per buffer made for it.
  EXPECT_EQ(uploader->lastCreatedCount(), 1u);
  EXPECT_EQ(destination.capacity, 2560u);
  // The request began at 1100, yet the zeros written on the CPU below 1000 must now be on the GPU.
  // That shows the range was widened to the whole stream.
  EXPECT_EQ(readBack(destination.gpuBuffer.get(), 1600), bytes);
}

// A range with first equal to end is what a stream without new data produces. The list is still
// submitted here, with nothing from the uploader in it.
TEST_F(BufferUploadGpu, AnEmptyRangeIntoAnExistingBufferCreatesAndRecordsNothing) {
  upload(*uploader, {byteUpload(0, 300)});
  const RenderBuffer* kept = destination.gpuBuffer.get();
  upload(*uploader, {byteUpload(300, 300)});
  EXPECT_EQ(uploader->lastCreatedCount(), 0u);
  EXPECT_EQ(destination.gpuBuffer.get(), kept);
}

// Nothing has been queued on this uploader, so a wait that expected a completion would hang the
// test instead of failing it.
TEST_F(BufferUploadGpu, AwaitingWithNothingQueuedReturnsAtOnce) { uploader->awaitUploads(); }

// Passes a different s for each stream, carrying on from the value fillVertexStreams returns. The
// small fixed sizes differ between many streams, which helps to expose one that lands in another's
// buffer.
void fillWorkload(render::Workload& w, std::size_t vertices) {
  std::uint32_t s = fillVertexStreams(w, vertices);
  fill(w.faceIndices, vertices * 3, s++);
  fill(w.modifyPositions, 6, s++);
  fill(w.rdpParams, 5, s++);
  fill(w.renderParams, 5, s++);
  fill(w.rdpTiles, 7, s++);
  fill(w.viewports, 3, s++);
  fill(w.fogs, 2, s++);
  fill(w.lights, 4, s++);
  fill(w.lookAts, 2, s++);
  fill(w.triPositions, 24, s++);
  fill(w.triTexcoords, 12, s++);
  fill(w.triColors, 24, s++);
}

TEST_F(BufferUploadGpu, EveryDrawStreamReadsBackEqualToItsCpuStream) {
  render::Workload& w = *workload;
  w.begin(1);
  fillWorkload(w, 100);
  // Counted once the streams are filled and before the upload, which is the order this test relies
  // on in both rounds.
  w.countDrawStreams();
  w.uploadDrawStreams(worker.get(), uploader.get());
  recordAndSubmit({uploader.get()});
  EXPECT_EQ(uploader->lastCreatedCount(), 23u);

  using W = render::Workload;
  const struct {
    const char* name;
    std::vector<std::uint8_t> cpu;
    std::uint32_t set;
    // Number of typed views the buffer must have: two for colorsNormals, which is read in two
    // formats, and none for the streams that are bound without a format.
    std::uint32_t views;
  } streams[] = {
      {"positions", bytesOf(w.positions), W::kPositionsSet, 1},
      {"velocities", bytesOf(w.velocities), W::kVelocitiesSet, 1},
      {"texcoords", bytesOf(w.texcoords), W::kTexcoordsSet, 1},
      {"texcoordVelocities", bytesOf(w.texcoordVelocities), W::kTexcoordVelocitiesSet, 1},
      {"colorsNormals", bytesOf(w.colorsNormals), W::kColorsNormalsSet, 2},
      {"viewProjIndices", bytesOf(w.viewProjIndices), W::kViewProjIndicesSet, 1},
      {"worldIndices", bytesOf(w.worldIndices), W::kWorldIndicesSet, 1},
      {"fogIndices", bytesOf(w.fogIndices), W::kFogIndicesSet, 1},
      {"lightIndices", bytesOf(w.lightIndices), W::kLightIndicesSet, 1},
      {"lightCounts", bytesOf(w.lightCounts), W::kLightCountsSet, 1},
      {"lookAtIndices", bytesOf(w.lookAtIndices), W::kLookAtIndicesSet, 1},
      {"faceIndices", bytesOf(w.faceIndices), W::kFaceIndicesSet, 0},
      {"modifyPositions", bytesOf(w.modifyPositions), W::kModifyPositionsSet, 1},
      {"rdpParams", bytesOf(w.rdpParams), W::kRdpParamsSet, 0},
      {"renderParams", bytesOf(w.renderParams), W::kRenderParamsSet, 0},
      {"rdpTiles", bytesOf(w.rdpTiles), W::kRdpTilesSet, 0},
      {"viewports", bytesOf(w.viewports), W::kViewportsSet, 0},
      {"fogs", bytesOf(w.fogs), W::kFogsSet, 0},
      {"lights", bytesOf(w.lights), W::kLightsSet, 0},
      {"lookAts", bytesOf(w.lookAts), W::kLookAtsSet, 0},
      {"triPositions", bytesOf(w.triPositions), W::kTriPositionsSet, 0},
      {"triTexcoords", bytesOf(w.triTexcoords), W::kTriTexcoordsSet, 0},
      {"triColors", bytesOf(w.triColors), W::kTriColorsSet, 0},
  };
  for (const auto& s : streams) {
    const render::UploadDestination& d = w.bufferSets[s.set];
    // Fatal, because the readback below needs a buffer.
    ASSERT_TRUE(d.gpuBuffer) << s.name;
    EXPECT_EQ(d.formattedViews.size(), s.views) << s.name;
    EXPECT_EQ(readBack(d.gpuBuffer.get(), s.cpu.size()), s.cpu) << s.name;
  }
  // Sets 14 and 15 belong to none of the streams above, so the upload must leave them without a
  // buffer.
  EXPECT_FALSE(w.bufferSets[14].gpuBuffer);
  EXPECT_FALSE(w.bufferSets[15].gpuBuffer);

  // The slot begun again with streams of the same size needs no new buffer.
  w.begin(2);
  fillWorkload(w, 100);
  w.countDrawStreams();
  w.uploadDrawStreams(worker.get(), uploader.get());
  recordAndSubmit({uploader.get()});
  EXPECT_EQ(uploader->lastCreatedCount(), 0u);
  EXPECT_EQ(readBack(w.bufferSets[W::kPositionsSet].gpuBuffer.get(), w.positions.size() * 4), bytesOf(w.positions));
}

// An output buffer is sized from the stream lengths with half as much again to spare, and is
// replaced only when the needed bytes exceed its capacity. Replacing it discards the contents, so
// filled must go back to zero.
TEST_F(BufferUploadGpu, OutputBuffersGrowByHalfOnlyWhenTooSmall) {
  render::Workload& w = *workload;
  w.begin(1);
  w.worldIndices.resize(100);
  w.faceTestCount = 30;
  w.growDrawBuffers(device.get());
  // With n = 100, 24n is 2400 and becomes 2560, and 12n is 1200 and becomes 1280. With m = 30, 6m
  // is 180 and becomes 256. The spare half is already in these factors: the first buffer needs 16n
  // bytes.
  const std::uint64_t expected[] = {2560, 1280, 2560, 2560, 2560, 2560, 256};  // 24n, 12n, ..., 6m rounded to 256
  for (std::size_t i = 0; i < render::Workload::kOutputBufferCount; ++i) {
    EXPECT_TRUE(w.outputBuffers[i].buffer) << i;
    EXPECT_EQ(w.outputBuffers[i].capacity, expected[i]) << i;
  }
  const RenderBuffer* positions = w.outputBuffers[0].buffer.get();
  // Marks 100 entries of 16 bytes as written, so that the checks below can tell a kept buffer from
  // a replaced one.
  w.outputBuffers[0].filled = 1600;
  w.worldIndices.resize(150);  // 2400 bytes still fit 2560
  w.growDrawBuffers(device.get());
  EXPECT_EQ(w.outputBuffers[0].buffer.get(), positions);
  EXPECT_EQ(w.outputBuffers[0].filled, 1600u);
  w.worldIndices.resize(161);  // 2576 bytes do not
  w.growDrawBuffers(device.get());
  // 161 * 16 = 2576, and half more is 3864. Fifteen blocks of 256 make 3840, so one further block
  // gives 4096.
  EXPECT_EQ(w.outputBuffers[0].capacity, 3864u / 256 * 256 + 256);
  EXPECT_EQ(w.outputBuffers[0].filled, 0u);
}

}  // namespace
