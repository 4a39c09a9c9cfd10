/*
 * Runs the upload worker against a fake device whose buffers are plain host memory and whose
 * command lists write down barriers and copies. An upload passes through two places the tests can
 * inspect: the staging bytes written by the CPU copy, and the logged command that would move them
 * to the GPU buffer. The fake list never performs that move, so contents are checked in staging
 * alone. Buffers made by the device add up over a test, while the list's logs are cleared before
 * each run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "null_rhi.h"
#include "render/buffer_upload.h"
#include "render/command_worker.h"

namespace {
using namespace rhi;

// Buffers backed by host memory, so a test can see what the thread copied.
struct HostBuffer : RenderBuffer {
  RenderBufferSpec spec;
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writtenRanges;
  // The 0xCD fill keeps bytes that were never written from passing as zeroed data.
  explicit HostBuffer(const RenderBufferSpec& s) : spec(s), bytes(s.size, 0xCD) {}
  void* mapMemory(uint32_t, const void*) override { return bytes.data(); }
  // The range is read as two consecutive 64-bit values, begin and end, so the caller has to pass
  // one. The tests use it to see which bytes the worker reports as written.
  void unmapMemory(uint32_t, const void* range) override {
    const auto* r = static_cast<const std::uint64_t*>(range);
    writtenRanges.emplace_back(r[0], r[1]);
  }
  std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat) override {
    return std::make_unique<RenderBufferFormattedView>();
  }
  void setDebugName(const std::string&) override {}
  uint64_t deviceAddress() const override { return 0; }
};

struct Copy {
  const RenderBuffer* dst;
  std::uint64_t dstOffset;
  const RenderBuffer* src;
  std::uint64_t srcOffset;
  std::uint64_t size;
};
struct BarrierCall {
  RenderBarrierStages stages;
  std::vector<RenderBufferBarrier> buffers;
};

// Stands in for the real list and keeps the arguments in call order. Texture barriers are ignored.
struct LoggingList : null_rhi::NullCommandList {
  std::vector<Copy> copies;
  std::vector<BarrierCall> barriers;
  void insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* b, uint32_t n, const RenderTextureBarrier*,
                      uint32_t) override {
    // The array belongs to the caller and may be gone after the call, so its elements are copied.
    barriers.push_back({stages, std::vector<RenderBufferBarrier>(b, b + n)});
  }
  void copyBufferRange(RenderBufferReference dst, RenderBufferReference src, uint64_t size) override {
    copies.push_back({dst.ref, dst.offset, src.ref, src.offset, size});
  }
};

// Hands out LoggingList objects, which is what makes the downcast in the fixture's list() valid.
struct LoggingQueue : null_rhi::NullCommandQueue {
  std::unique_ptr<RenderCommandList> createCommandList() override { return std::make_unique<LoggingList>(); }
};

// Keeps the spec of each buffer in creation order, so a test can check both how many were made and
// which came first.
struct HostDevice : null_rhi::NullDevice {
  std::vector<RenderBufferSpec> created;
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override {
    created.push_back(spec);
    return std::make_unique<HostBuffer>(spec);
  }
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType) override {
    return std::make_unique<LoggingQueue>();
  }
};

// Half is added in whole numbers before rounding: 171 + 85 = 256 stays at one block, while 172 +
// 86 = 258 needs two. Zero bytes still give one block.
TEST(UploadCapacity, GrowsByHalfRoundedTo256) {
  struct Case {
    std::uint64_t bytes, capacity;
  };
  for (const Case& c : {Case{0, 256}, Case{171, 256}, Case{172, 512}, Case{1000, 1536}, Case{1600, 2560}})
    EXPECT_EQ(render::uploadCapacityFor(c.bytes), c.capacity) << c.bytes << " bytes";
}

// The device is declared first because commands and worker hold its address and must be destroyed
// before it.
class UploadWorker : public ::testing::Test {
 protected:
  HostDevice device;
  render::CommandWorker commands{&device, "test", RenderCommandListType::DIRECT};
  render::BufferUploadWorker worker{&device};
  render::UploadDestination destination;
  std::vector<std::uint8_t> stream = std::vector<std::uint8_t>(2000);

  UploadWorker() { std::iota(stream.begin(), stream.end(), 0); }
  // Valid because HostDevice creates a LoggingQueue, which in turn creates a LoggingList.
  LoggingList& list() { return static_cast<LoggingList&>(*commands.commandList); }
  render::BufferUpload upload(std::uint64_t first, std::uint64_t end) {
    render::BufferUpload u;
    u.source = stream.data();
    u.first = first;
    u.end = end;
    u.stride = 1;
    u.usage = RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED;
    u.viewFormats = {RenderFormat::R8_UINT, RenderFormat::R8_SINT};
    u.destination = &destination;
    return u;
  }
  // Clears the list's logs first, so that the checks see this upload alone. Waiting at the end
  // means the worker is done with the stream and the staging bytes can be compared. Nothing is
  // submitted.
  void run(const render::BufferUpload& u) {
    list().copies.clear();
    list().barriers.clear();
    worker.queueUploads(&commands, {u});
    worker.barriersBeforeCopy(&commands);
    worker.recordCopies(&commands);
    worker.barriersAfterCopy(&commands);
    worker.awaitUploads();
  }
  // Needs an earlier run to have created the buffer. Call it again after each run, since an
  // outgrown stream replaces the buffer and leaves an old reference dangling.
  HostBuffer& staging() { return static_cast<HostBuffer&>(*destination.uploadBuffer); }
};

TEST_F(UploadWorker, KeepsTheBufferWhileTheStreamFitsAndRecreatesItWhenNot) {
  run(upload(0, 1000));
  // Two buffers per destination: the staging buffer first, then the GPU buffer that carries the
  // requested usage flags.
  ASSERT_EQ(device.created.size(), 2u);
  EXPECT_EQ(destination.capacity, 1536u);
  EXPECT_EQ(device.created[0].heapType, RenderHeapType::UPLOAD);
  EXPECT_EQ(device.created[0].flags, RenderBufferFlag::NONE);
  EXPECT_EQ(device.created[1].heapType, RenderHeapType::DEFAULT);
  EXPECT_EQ(device.created[1].flags, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED);
  // One view for each entry in viewFormats.
  EXPECT_EQ(destination.formattedViews.size(), 2u);
  EXPECT_EQ(std::memcmp(staging().bytes.data(), stream.data(), 1000), 0);

  // Appended bytes only: the buffer stays and one copy covers them.
  const RenderBuffer* kept = destination.gpuBuffer.get();
  // The staging buffer survives the next run along with its log, so the first upload's range has
  // to be dropped.
  staging().writtenRanges.clear();
  run(upload(1000, 1100));
  EXPECT_EQ(device.created.size(), 2u);
  EXPECT_EQ(destination.gpuBuffer.get(), kept);
  ASSERT_EQ(list().copies.size(), 1u);
  EXPECT_EQ(list().copies[0].dstOffset, 1000u);
  EXPECT_EQ(list().copies[0].srcOffset, 1000u);
  EXPECT_EQ(list().copies[0].size, 100u);
  ASSERT_EQ(staging().writtenRanges.size(), 1u);
  EXPECT_EQ(staging().writtenRanges[0], std::make_pair(std::uint64_t{1000}, std::uint64_t{1100}));
  // Bytes below 1000 are still there from the first run, although this run wrote nothing but 1000
  // to 1100.
  EXPECT_EQ(std::memcmp(staging().bytes.data(), stream.data(), 1100), 0);

  // Outgrown: a new pair of buffers holding the whole stream from element 0.
  run(upload(1100, 1600));
  EXPECT_EQ(device.created.size(), 4u);
  EXPECT_EQ(destination.capacity, 2560u);
  // The worker rewrote the queued range from 1100 to 0, because the new buffers hold none of the
  // earlier bytes.
  EXPECT_EQ(worker.uploads()[0].first, 0u);
  ASSERT_EQ(list().copies.size(), 1u);
  EXPECT_EQ(list().copies[0].dst, destination.gpuBuffer.get());
  EXPECT_EQ(list().copies[0].src, destination.uploadBuffer.get());
  EXPECT_EQ(list().copies[0].dstOffset, 0u);
  EXPECT_EQ(list().copies[0].size, 1600u);
  EXPECT_EQ(std::memcmp(staging().bytes.data(), stream.data(), 1600), 0);
}

// The first barrier makes the GPU buffer writable for the copy, and the second makes it readable
// for the stages that use it next. The staging buffer takes part in neither.
TEST_F(UploadWorker, BarriersSurroundTheCopiesOfTheGpuBuffers) {
  run(upload(0, 64));
  ASSERT_EQ(list().barriers.size(), 2u);
  EXPECT_EQ(list().barriers[0].stages, RenderBarrierStage::COPY);
  ASSERT_EQ(list().barriers[0].buffers.size(), 1u);
  EXPECT_EQ(list().barriers[0].buffers[0].buffer, destination.gpuBuffer.get());
  EXPECT_EQ(list().barriers[0].buffers[0].accessBits, RenderBufferAccess::WRITE);
  EXPECT_EQ(list().barriers[1].stages,
            RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY);
  EXPECT_EQ(list().barriers[1].buffers[0].accessBits, RenderBufferAccess::READ);
}

TEST_F(UploadWorker, AnEmptyRangeIntoAnExistingBufferDoesNothing) {
  run(upload(0, 300));
  const std::size_t made = device.created.size();
  staging().writtenRanges.clear();
  run(upload(300, 300));
  EXPECT_EQ(device.created.size(), made);
  EXPECT_TRUE(list().copies.empty());
  // No barrier call at all is expected, not even one with an empty list.
  EXPECT_TRUE(list().barriers.empty());
  EXPECT_TRUE(staging().writtenRanges.empty());
}

TEST_F(UploadWorker, AnEmptyStreamStillGetsABuffer) {
  // Descriptor sets need something to point at even before any data arrives.
  render::BufferUpload empty = upload(0, 0);
  // With no elements to copy the source is never read, so null is accepted.
  empty.source = nullptr;
  run(empty);
  EXPECT_EQ(device.created.size(), 2u);
  EXPECT_EQ(destination.capacity, 256u);
  EXPECT_TRUE(list().copies.empty());
}

// The second wait checks that the first did not leave the worker expecting work. A mistake here
// would show as a hang.
TEST_F(UploadWorker, AwaitingWithNothingQueuedReturnsAtOnce) {
  worker.awaitUploads();
  worker.awaitUploads();
  SUCCEED();
}

}  // namespace
