/*
 * Moves CPU data streams to GPU buffers in two steps: a thread writes them into mapped upload
 * buffers, and recorded commands copy those into the buffers the GPU uses. queueUploads replaces
 * the list, makes buffers where needed and wakes the thread, and awaitUploads blocks until the
 * writing is done. The barrier and copy methods record into the caller's command list, in the
 * order before, copy, after. They read the list without taking the lock, so they must not overlap
 * a queueUploads call.
 */
#include "render/buffer_upload.h"

#include <cstring>

#include "render/command_worker.h"
#include "render/thread_naming.h"
#include "render/unmade_notice.h"

namespace render {

// Half as much again as asked, rounded up to a multiple of 256, so a growing stream does not need
// new buffers each time. For 1000 bytes: 3000 / 2 = 1500, which rounds up to 1536. The early
// return matters for 0 bytes, which would otherwise get a capacity of 0.
std::uint64_t uploadCapacityFor(std::uint64_t bytes) {
  const std::uint64_t triple = bytes * 3;
  if (triple < 514) return 256;
  return ((triple / 2) + 255) / 256 * 256;
}

// The destination must not be null. An upload that copies nothing keeps a buffer that is too
// small, but still gets one if it has none.
bool uploadNeedsNewDestination(const BufferUpload& upload) {
  const UploadDestination& d = *upload.destination;
  if (!d.gpuBuffer) return true;
  return upload.copiesAnything() && d.capacity < upload.byteSize();
}

// Returns how many destinations got new buffers; failed ones are not counted. Entries without a
// destination are passed over.
std::uint32_t prepareUploadDestinations(rhi::RenderDevice* device, std::vector<BufferUpload>& uploads) {
  std::uint32_t created = 0;
  for (BufferUpload& upload : uploads) {
    if (upload.destination == nullptr || !uploadNeedsNewDestination(upload)) continue;
    UploadDestination& d = *upload.destination;
    // Views first: they refer to the buffer they are replaced with.
    d.formattedViews.clear();
    d.capacity = uploadCapacityFor(upload.byteSize());
    d.uploadBuffer = device->createBuffer({d.capacity, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    d.gpuBuffer = device->createBuffer({d.capacity, rhi::RenderHeapType::DEFAULT, upload.usage, false});
    bool made = d.uploadBuffer != nullptr && d.gpuBuffer != nullptr;
    if (made) {
      for (rhi::RenderFormat format : upload.viewFormats) {
        d.formattedViews.push_back(d.gpuBuffer->createFormattedView(format));
        made = made && d.formattedViews.back() != nullptr;
      }
    }
    // A buffer without all its views would be read through a view of none,
    // which a driver may not survive: the stream is none this time (its
    // readers skip it) and asks for its buffers again at the next upload.
    if (!checkMade(made, d.unmadeSaid,
                   "A draw stream of %llu bytes gets no buffer or view from the device; what reads it is skipped "
                   "until it gets one.",
                   static_cast<unsigned long long>(d.capacity))) {
      d.formattedViews.clear();
      d.gpuBuffer.reset();
      d.uploadBuffer.reset();
      d.capacity = 0;
      continue;
    }
    // The new buffer holds nothing yet: copy the stream from its start.
    upload.first = 0;
    ++created;
  }
  return created;
}

// The thread starts in the body, after every member has been constructed, because run uses the
// mutexes and flags at once.
BufferUploadWorker::BufferUploadWorker(rhi::RenderDevice* device) : device_(device) {
  thread_ = std::thread(&BufferUploadWorker::run, this);
}

BufferUploadWorker::~BufferUploadWorker() {
  {
    // Changed under the lock so that the thread cannot miss the wake-up between testing its
    // condition and going to sleep.
    std::lock_guard lock(queueMutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Copies the list but not the data it points to: each source must stay alive and unchanged until
// awaitUploads returns. Blocks while the thread is still writing an earlier list, as run holds the
// same lock.
void BufferUploadWorker::queueUploads(CommandWorker* worker, const std::vector<BufferUpload>& uploads) {
  {
    std::lock_guard lock(queueMutex_);
    uploads_.assign(uploads.begin(), uploads.end());
    // Works on the worker's own copy, so a range widened to start at 0 reaches both the thread's
    // write and recordCopies, while the caller's list stays as it was.
    lastCreated_ = prepareUploadDestinations(worker->device, uploads_);
    pending_ = true;
  }
  wake_.notify_one();
}

// Copies may be recorded before this returns, but not submitted, since the GPU would read upload
// buffers that are still being written.
void BufferUploadWorker::awaitUploads() {
  std::unique_lock lock(completionMutex_);
  completion_.wait(lock, [this] { return !pending_; });
}

void BufferUploadWorker::run() {
  nameCurrentThread(kBufferThreadName);
  while (running_) {
    std::unique_lock queueLock(queueMutex_);
    wake_.wait(queueLock, [this] { return !running_ || pending_; });
    // When woken to stop, the thread skips the writing but still clears pending_ below, which
    // releases a waiting awaitUploads.
    if (running_) {
      for (const BufferUpload& upload : uploads_) {
        if (!upload.copiesAnything() || upload.destination == nullptr) continue;
        rhi::RenderBuffer* buffer = upload.destination->uploadBuffer.get();
        if (buffer == nullptr) continue;
        auto* mapped = static_cast<std::uint8_t*>(buffer->mapMemory());
        if (mapped == nullptr) continue;  // the back end has reported it
        // first and end count elements, with end exclusive. With a stride of 16, elements 10 to 14
        // are bytes 160 to 224. Source and buffer use the same offset, so source points to the
        // start of the stream, not to its first changed element.
        const std::uint64_t begin = upload.first * upload.stride;
        const std::uint64_t end = upload.end * upload.stride;
        std::memcpy(mapped + begin, static_cast<const std::uint8_t*>(upload.source) + begin, end - begin);
        const std::uint64_t written[2] = {begin, end};
        buffer->unmapMemory(0, written);
      }
    }
    {
      // queueMutex_ is still held here, so this cannot wipe out the pending_ of a list queued in
      // the meantime.
      std::lock_guard completionLock(completionMutex_);
      pending_ = false;
    }
    completion_.notify_all();
  }
}

namespace {
// Per recording thread, so recording allocates only when a list is longer
// than any before on that thread.
thread_local std::vector<rhi::RenderBufferBarrier> barrierScratch;
}  // namespace

// One barrier for each GPU buffer that receives data; with none, nothing is recorded.
void BufferUploadWorker::insertBarriers(CommandWorker* worker, rhi::RenderBufferAccessBits access,
                                        rhi::RenderBarrierStages stages) {
  barrierScratch.clear();
  for (const BufferUpload& upload : uploads_)
    if (upload.copiesAnything() && upload.destination != nullptr && upload.destination->gpuBuffer)
      barrierScratch.push_back({upload.destination->gpuBuffer.get(), access});
  if (barrierScratch.empty()) return;
  worker->commandList->insertBarriers(stages, barrierScratch.data(), static_cast<std::uint32_t>(barrierScratch.size()),
                                      nullptr, 0);
}

void BufferUploadWorker::barriersBeforeCopy(CommandWorker* worker) {
  insertBarriers(worker, rhi::RenderBufferAccess::WRITE, rhi::RenderBarrierStage::COPY);
}

// Copies just the changed range, at the same offset in both buffers. A stream whose buffers could
// not be made is skipped.
void BufferUploadWorker::recordCopies(CommandWorker* worker) {
  for (const BufferUpload& upload : uploads_) {
    if (!upload.copiesAnything() || upload.destination == nullptr) continue;
    if (!upload.destination->gpuBuffer || !upload.destination->uploadBuffer) continue;
    const std::uint64_t offset = upload.first * upload.stride;
    worker->commandList->copyBufferRange(upload.destination->gpuBuffer->at(offset),
                                         upload.destination->uploadBuffer->at(offset),
                                         (upload.end - upload.first) * upload.stride);
  }
}

// Makes the copied data visible to later draws, dispatches and copies that read these buffers.
void BufferUploadWorker::barriersAfterCopy(CommandWorker* worker) {
  insertBarriers(worker, rhi::RenderBufferAccess::READ,
                 rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE | rhi::RenderBarrierStage::COPY);
}

}  // namespace render
