#pragma once
// CPU streams reach the GPU in three steps: a BufferUpload names a range of a
// stream and where it goes; a BufferUploadWorker copies the ranges into
// mapped upload buffers on its "Render Buffer" thread while the caller goes
// on; the caller records barriers and buffer-to-buffer copies into its own
// command list and waits for the copies before it submits.
//
// A caller's order: queueUploads; barriersBeforeCopy, recordCopies,
// barriersAfterCopy (recording may come before the CPU copies are done);
// awaitUploads before the list is submitted; submit and wait for the command
// worker before the same upload worker is queued again, since the recorded
// copies read its upload buffers. Sources must stay unchanged from queueing
// until awaitUploads returns.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "rhi/render_interface.h"

namespace render {

class CommandWorker;

// One GPU copy of a stream: the destination records of a workload's buffer
// sets. Kept across runs; recreated only when a stream outgrows it.
struct UploadDestination {
  UploadDestination() = default;
  UploadDestination(UploadDestination&&) = default;
  // Views refer to the GPU buffer, so they go first, whatever replaces them.
  UploadDestination& operator=(UploadDestination&& other) noexcept {
    if (this != &other) {
      formattedViews.clear();
      gpuBuffer = std::move(other.gpuBuffer);
      uploadBuffer = std::move(other.uploadBuffer);
      formattedViews = std::move(other.formattedViews);
      capacity = other.capacity;
      unmadeSaid = other.unmadeSaid;
    }
    return *this;
  }

  std::unique_ptr<rhi::RenderBuffer> uploadBuffer;  // upload heap
  std::unique_ptr<rhi::RenderBuffer> gpuBuffer;     // device-local heap
  std::vector<std::unique_ptr<rhi::RenderBufferFormattedView>> formattedViews;  // in view-format order
  std::uint64_t capacity = 0;  // bytes, of both buffers
  // Its refusal said, until it gets its buffers again.
  bool unmadeSaid = false;
};

// The formatted views a GPU buffer gets, in order. Fixed storage, so copying
// an upload list allocates nothing.
struct UploadViewFormats {
  static constexpr std::uint32_t kMaxFormats = 4;
  std::array<rhi::RenderFormat, kMaxFormats> formats{};
  std::uint32_t count = 0;

  UploadViewFormats() = default;
  UploadViewFormats(std::initializer_list<rhi::RenderFormat> list) {
    for (rhi::RenderFormat f : list)
      if (count < kMaxFormats) formats[count++] = f;
  }
  const rhi::RenderFormat* begin() const { return formats.data(); }
  const rhi::RenderFormat* end() const { return formats.data() + count; }
  std::uint32_t size() const { return count; }
};

struct BufferUpload {
  const void* source = nullptr;  // element 0 of the CPU stream, or none
  std::uint64_t first = 0;       // [first, end) is copied, in elements
  std::uint64_t end = 0;
  std::uint64_t stride = 0;  // bytes per element
  rhi::RenderBufferFlags usage = rhi::RenderBufferFlag::NONE;
  UploadViewFormats viewFormats;
  UploadDestination* destination = nullptr;

  std::uint64_t byteSize() const { return end * stride; }
  // Only these are copied and recorded.
  bool copiesAnything() const { return source != nullptr && first < end; }
};

// Capacity a destination gets for a stream of `bytes`: half again as much,
// rounded up to 256, so that steady growth seldom recreates a buffer.
std::uint64_t uploadCapacityFor(std::uint64_t bytes);

// Whether the destination must be recreated for this upload: it has no GPU
// buffer, or the upload copies something and does not fit.
bool uploadNeedsNewDestination(const BufferUpload& upload);

// Recreates the destinations the uploads need, in list order, on the
// device; a recreated destination's upload starts again from element 0, so
// the whole stream lands in the new buffer. Returns how many were created.
std::uint32_t prepareUploadDestinations(rhi::RenderDevice* device, std::vector<BufferUpload>& uploads);

class BufferUploadWorker {
 public:
  // Starts the "Render Buffer" thread.
  explicit BufferUploadWorker(rhi::RenderDevice* device);
  // Stops and joins the thread.
  ~BufferUploadWorker();
  BufferUploadWorker(const BufferUploadWorker&) = delete;
  BufferUploadWorker& operator=(const BufferUploadWorker&) = delete;

  // Takes a copy of the list, prepares its destinations on the command
  // worker's device and hands the CPU copies to the thread. Waits while the
  // thread is still copying an earlier list.
  void queueUploads(CommandWorker* worker, const std::vector<BufferUpload>& uploads);
  // Blocks until the queued copies are done; returns at once when none are.
  void awaitUploads();

  // Record into the command worker's open list, over the current list's
  // uploads that copy something.
  void barriersBeforeCopy(CommandWorker* worker);
  void recordCopies(CommandWorker* worker);
  void barriersAfterCopy(CommandWorker* worker);

  // The worker's copy of the last queued list (ranges as recreation left them).
  const std::vector<BufferUpload>& uploads() const { return uploads_; }
  // Destinations created by the last queueUploads.
  std::uint32_t lastCreatedCount() const { return lastCreated_; }
  rhi::RenderDevice* device() const { return device_; }

 private:
  void run();
  void insertBarriers(CommandWorker* worker, rhi::RenderBufferAccessBits access, rhi::RenderBarrierStages stages);

  rhi::RenderDevice* device_;
  std::vector<BufferUpload> uploads_;
  std::uint32_t lastCreated_ = 0;
  std::atomic<bool> running_{true};
  bool pending_ = false;  // under queueMutex_ to set, completionMutex_ to clear
  std::mutex queueMutex_;
  std::mutex completionMutex_;
  std::condition_variable wake_;
  std::condition_variable completion_;
  std::thread thread_;
};

}  // namespace render
