/*
 * Moves framebuffer pixels between CPU memory and the GPU in both directions. uploadChanges copies
 * new bytes into the next upload slot and runs a compute pass that writes the upload's value and
 * mask images, comparing against the previous slot where there is one to compare with.
 * recordReadback writes a render target into the latest slot, so the next comparison starts from
 * what the GPU drew, and copies the requested rows to a read-back buffer. readbackRows hands those
 * buffers out in recording order, after the caller has submitted the list and waited. Slots pile
 * up until resetUploadSlots keeps just the latest.
 */
#include "render/framebuffer_storage.h"

#include <cstring>
#include <utility>

#include "render/render_target.h"
#include "render/unmade_notice.h"

namespace render {

namespace RenderBarrierStage = rhi::RenderBarrierStage;
namespace RenderBufferAccess = rhi::RenderBufferAccess;
using rhi::RenderBufferBarrier;
using rhi::RenderTextureBarrier;
using rhi::RenderTextureLayout;

FramebufferStorage::~FramebufferStorage() = default;

// Sizes 0 and 1 both read the buffer as bytes, 2 as 16-bit and 3 as 32-bit elements. Any other
// size gives UNKNOWN, which uploadChanges and recordReadback test for before they create anything.
rhi::RenderFormat FramebufferStorage::viewFormat(std::uint8_t siz) {
  switch (siz) {
    case 0:
    case 1: return rhi::RenderFormat::R8_UINT;
    case 2: return rhi::RenderFormat::R16_UINT;
    case 3: return rhi::RenderFormat::R32_UINT;
    default: return rhi::RenderFormat::UNKNOWN;
  }
}

namespace {
void ensureView(rhi::RenderBuffer* buffer, std::unique_ptr<rhi::RenderBufferFormattedView>& view, std::uint8_t& viewSiz,
                std::uint8_t siz) {
  // A cached view is kept only while its siz matches. It cannot outlive its buffer, because
  // resizeSlotBuffer drops the views whenever it replaces the buffer.
  if (view != nullptr && viewSiz == siz) return;
  view.reset();
  if (buffer == nullptr) return;
  // The result may be null. viewSiz is then set all the same, but the null test above makes the
  // next call try again.
  view = buffer->createFormattedView(FramebufferStorage::viewFormat(siz));
  viewSiz = siz;
}
// Number of 8-wide compute groups that cover n pixels, rounded up so that a partial group still
// runs: 320 gives 40, 321 gives 41.
std::uint32_t groups(std::uint32_t n) { return (n + 7) / 8; }

// Uploads and read-backs of every framebuffer share it: a refusal is said
// once whichever framebuffer meets it.
UnmadeNotice storageNotice;
// Passes made through, so that callers can test and report in one step.
bool storageMade(bool made, const char* what) {
  return storageNotice.check(made, "A framebuffer's %s gets no buffer, view or set from the device; it is skipped until "
                                   "it gets them.",
                             what);
}
}  // namespace

// Replaces the slot's buffer without keeping its contents; recordReadback copies the old pixels
// itself when it needs them. The views and the compare set refer to the old buffer, so they go
// first. The staging buffer goes too, since its size must follow the new capacity, and
// uploadChanges makes it again on demand.
void FramebufferStorage::resizeSlotBuffer(CommandWorker* worker, UploadSlot& slot, std::uint32_t bytes) {
  slot.compareSet.reset();
  slot.newInputView.reset();
  slot.currentInputView.reset();
  slot.writeView.reset();
  slot.uploadBuffer.reset();
  slot.buffer.reset();
  slot.buffer = worker->device->createBuffer(
      rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::DEFAULT,
                            rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::FORMATTED |
                                rhi::RenderBufferFlag::UNORDERED_ACCESS,
                            false});
  // A failed creation leaves capacity 0, so the next capacity test fails for any non-empty length
  // and asks the device again.
  slot.capacity = slot.buffer != nullptr ? bytes : 0;
}

// Returns how many pixels differ from the previous slot, or width * rows when no comparison is
// made. 0 means there is nothing to apply: the input was refused, a GPU object was lacking, or the
// comparison found no difference. The worker's command list must be open for recording.
std::uint32_t FramebufferStorage::uploadChanges(CommandWorker* worker, const RDRAMUpload& upload, std::uint32_t width,
                                                std::uint32_t rows, std::uint8_t siz, std::uint8_t fmt,
                                                const std::uint8_t* data, bool forceAll, const FixedPasses& passes) {
  // Multiplied in 64 bits so that a huge size is refused below instead of wrapping to a small one.
  const std::uint64_t len64 = std::uint64_t(rows) * rowBytes(width, siz);
  // Nothing to decode, or more than the upload's images hold: no GPU object
  // may be empty and no pass may write past its images.
  if (len64 == 0 || len64 > 0xFFFFFFFFu || viewFormat(siz) == rhi::RenderFormat::UNKNOWN || width > upload.width ||
      rows > upload.height || data == nullptr)
    return 0;
  const auto len = static_cast<std::uint32_t>(len64);
  rhi::RenderDevice* device = worker->device;
  // The counter, its read-back copy and its descriptor set are made on first use and shared by all
  // slots of this framebuffer. If one is missing, all three are rebuilt together, so the set never
  // points at a replaced counter.
  if (countBuffer == nullptr || countReadbackBuffer == nullptr || countDescriptorSet == nullptr ||
      countDescriptorSet->descriptorSet == nullptr) {
    countBuffer = device->createBuffer(rhi::RenderBufferSpec{
        4, rhi::RenderHeapType::DEFAULT, rhi::RenderBufferFlag::STORAGE | rhi::RenderBufferFlag::UNORDERED_ACCESS,
        false});
    countReadbackBuffer =
        device->createBuffer(rhi::RenderBufferSpec{4, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    countDescriptorSet = std::make_unique<OutputCountDescriptorSet>(device);
    const rhi::RenderBufferStructuredView structured{4, 0};
    if (countBuffer != nullptr && countDescriptorSet->descriptorSet != nullptr)
      countDescriptorSet->descriptorSet->writeBuffer(countDescriptorSet->gOutputCount, countBuffer.get(), 4,
                                                     &structured);
  }

  const std::uint32_t i = uploadSlotCount;
  // The first slot has no predecessor to compare with, so all its pixels count as new, just as
  // when the caller forces it.
  const bool skipCompare = forceAll || i == 0;
  if (uploadSlots.size() < i + 1) uploadSlots.resize(i + 1);
  // The reference is taken after the resize, which may move the slots.
  UploadSlot& slot = uploadSlots[i];
  if (slot.capacity < len) resizeSlotBuffer(worker, slot, len);
  // A slot that recordReadback filled has a buffer but no staging buffer, and so does one that was
  // just resized.
  if (slot.uploadBuffer == nullptr && slot.buffer != nullptr)
    slot.uploadBuffer = device->createBuffer(
        rhi::RenderBufferSpec{slot.capacity, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
  ensureView(slot.buffer.get(), slot.newInputView, slot.newInputSiz, siz);
  if (slot.compareSet == nullptr || slot.compareSet->descriptorSet == nullptr)
    slot.compareSet = std::make_unique<FramebufferCompareDescriptorSet>(device);
  // The compare-free pass never reads the current input, but the set must
  // hold a buffer: the new one stands in.
  UploadSlot& current = skipCompare ? slot : uploadSlots[i - 1];
  // The view of the current input is cached in the slot that owns that buffer, not in the slot
  // being filled, so it is dropped together with the buffer it shows.
  ensureView(current.buffer.get(), current.currentInputView, current.currentInputSiz, siz);
  // Everything is checked before the first command is recorded, so a refusal leaves no half-built
  // pass in the list.
  const bool made = countBuffer != nullptr && countReadbackBuffer != nullptr &&
                    countDescriptorSet->descriptorSet != nullptr && slot.buffer != nullptr &&
                    slot.uploadBuffer != nullptr && slot.newInputView != nullptr &&
                    slot.compareSet->descriptorSet != nullptr && current.currentInputView != nullptr &&
                    upload.writeSet != nullptr && upload.writeSet->descriptorSet != nullptr &&
                    upload.valueTexture != nullptr && upload.maskTexture != nullptr;
  // The slot is not taken: the next upload asks again for what it lacks.
  if (!storageMade(made, "upload of changed pixels")) return 0;
  // From here the slot is taken: it becomes the current input of the next upload, and the place
  // where recordReadback writes.
  uploadSlotCount = i + 1;
  rhi::RenderDescriptorSet* compareSet = slot.compareSet->descriptorSet.get();
  const rhi::RenderBufferStructuredView structured{4, 0};
  // The bindings are written on every upload, because this slot's buffer or the previous slot may
  // have changed since the last use. Each slot has its own set, so those bound by earlier uploads
  // in the open list stay as they were.
  compareSet->writeBuffer(slot.compareSet->gNewInput, slot.buffer.get(), slot.capacity, nullptr,
                          slot.newInputView.get());
  compareSet->writeBuffer(slot.compareSet->gOutputCount, countBuffer.get(), 4, &structured);
  compareSet->writeBuffer(slot.compareSet->gCurInput, current.buffer.get(), current.capacity, nullptr,
                          current.currentInputView.get());

  // The copy below runs only once the list is submitted, so the bytes must stay in this slot's own
  // staging buffer until then. A shared one would be overwritten by the next upload.
  void* mapped = slot.uploadBuffer->mapMemory();
  if (mapped == nullptr) return 0;  // the back end has said why
  std::memcpy(mapped, data, len);
  slot.uploadBuffer->unmapMemory();

  rhi::RenderCommandList* list = worker->commandList.get();
  // The counter is used only when comparing. It is cleared on the GPU, with a barrier on either
  // side, so that the compare pass starts from zero and after any earlier use.
  if (!skipCompare) {
    RenderBufferBarrier countWrite{countBuffer.get(), RenderBufferAccess::WRITE};
    list->insertBarriers(RenderBarrierStage::COMPUTE, &countWrite, 1, nullptr, 0);
    list->bindPipeline(passes.outputCountClear.pipeline);
    list->bindComputeLayout(passes.outputCountClear.layout);
    list->bindComputeDescriptorSet(countDescriptorSet->descriptorSet.get(), 0);
    list->dispatch(1, 1, 1);
    list->insertBarriers(RenderBarrierStage::COMPUTE, &countWrite, 1, nullptr, 0);
  }
  RenderBufferBarrier bufferWrite{slot.buffer.get(), RenderBufferAccess::WRITE};
  list->insertBarriers(RenderBarrierStage::COPY, &bufferWrite, 1, nullptr, 0);
  list->copyBufferRange({slot.buffer.get(), 0}, {slot.uploadBuffer.get(), 0}, len);
  RenderBufferBarrier bufferRead{slot.buffer.get(), RenderBufferAccess::READ};
  list->insertBarriers(RenderBarrierStage::COMPUTE, &bufferRead, 1, nullptr, 0);
  RenderTextureBarrier toGeneral[2] = {{upload.valueTexture.get(), RenderTextureLayout::GENERAL},
                                       {upload.maskTexture.get(), RenderTextureLayout::GENERAL}};
  RenderBufferBarrier readBuffers[2] = {bufferRead, {}};
  std::uint32_t readCount = 1;
  // The previous slot may last have been written by a read-back pass or a copy, so it needs its
  // own read barrier before the comparison.
  if (!skipCompare) readBuffers[readCount++] = {uploadSlots[i - 1].buffer.get(), RenderBufferAccess::READ};
  list->insertBarriers(RenderBarrierStage::COMPUTE, readBuffers, readCount, toGeneral, 2);

  const FixedPass& pass = skipCompare ? passes.framebufferChangesFromNew : passes.framebufferCompare;
  list->bindPipeline(pass.pipeline);
  list->bindComputeLayout(pass.layout);
  list->bindComputeDescriptorSet(compareSet, 0);
  // Set 0 holds the buffers to read and the counter, set 1 the images to write. The order must
  // match the layout of both passes.
  list->bindComputeDescriptorSet(upload.writeSet->descriptorSet.get(), 1);
  FbCommonCB constants;
  constants.resolution[0] = width;
  constants.resolution[1] = rows;
  constants.fmt = fmt;
  constants.siz = siz;
  constants.usesHDR = passes.usesHDR ? 1 : 0;
  list->pushComputeConstants(0, &constants, 0, sizeof(constants));
  // One group covers 8 by 8 pixels: 320 by 240 dispatches 40 by 30 groups. The group count may
  // overshoot the last pixels, so the true size also goes in the constants.
  list->dispatch(groups(width), groups(rows), 1);
  RenderTextureBarrier toRead[2] = {{upload.valueTexture.get(), RenderTextureLayout::SHADER_READ},
                                    {upload.maskTexture.get(), RenderTextureLayout::SHADER_READ}};
  // The images are left readable for both graphics and compute, whichever stage uses them next.
  list->insertBarriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, toRead, 2);

  // Without a comparison the result is known in advance, which also avoids the submit and wait
  // below.
  if (skipCompare) return width * rows;

  RenderBufferBarrier countCopy[2] = {{countBuffer.get(), RenderBufferAccess::READ},
                                      {countReadbackBuffer.get(), RenderBufferAccess::WRITE}};
  list->insertBarriers(RenderBarrierStage::COPY, countCopy, 2, nullptr, 0);
  list->copyWholeBuffer(countReadbackBuffer.get(), countBuffer.get());
  // The count is needed on the CPU now, so the list is submitted and waited for, including
  // whatever the caller had recorded in it. It is opened again at once so that the caller can go
  // on recording.
  list->endRecording();
  worker->submitList();
  worker->awaitFence();
  list->beginRecording();
  std::uint32_t count = 0;
  const void* p = countReadbackBuffer->mapMemory();
  std::memcpy(&count, p, sizeof(count));
  countReadbackBuffer->unmapMemory();
  return count;
}

// Only records commands: the rows can be read with readbackRows after the list has been submitted
// and has finished.
void FramebufferStorage::recordReadback(CommandWorker* worker, RenderTarget& target, std::uint32_t width,
                                        std::uint32_t startRow, std::uint32_t endRow, std::uint8_t siz,
                                        std::uint8_t fmt, std::uint32_t ditherPattern, std::uint32_t ditherSeed,
                                        const FixedPasses& passes) {
  const std::uint32_t r = rowBytes(width, siz);
  // The length runs from row 0 to endRow, not just over the wanted rows, because the buffers are
  // addressed by absolute row. With 640-byte rows, rows 100 to 120 need 76800 bytes, of which the
  // last 12800 are copied back.
  const std::uint64_t len64 = std::uint64_t(endRow) * r;
  if (endRow <= startRow || len64 == 0 || len64 > 0xFFFFFFFFu || target.isEmpty() ||
      viewFormat(siz) == rhi::RenderFormat::UNKNOWN)
    return;
  const auto len = static_cast<std::uint32_t>(len64);
  rhi::RenderDevice* device = worker->device;
  rhi::RenderCommandList* list = worker->commandList.get();

  // Must come before the resolved texture and its view are asked for below, so that they show the
  // latest drawing.
  target.resolve(worker, passes);
  if (target.writeTextureSet == nullptr || target.writeTextureSet->descriptorSet == nullptr)
    target.writeTextureSet = std::make_unique<FramebufferWriteTextureDescriptorSet>(device);
  if (!storageMade(target.writeTextureSet->descriptorSet != nullptr, "read-back")) return;
  // Written every time: a resized target has new textures.
  target.writeTextureSet->descriptorSet->writeTexture(target.writeTextureSet->gInput, target.getResolvedTexture(),
                                                      RenderTextureLayout::SHADER_READ,
                                                      target.getResolvedTextureView());
  const FixedPass* pass = &passes.framebufferWriteColor;
  // Format 5 is read as depth, with a separate pass for multisampled targets; every other format
  // goes through the colour pass.
  if (fmt == 5)
    pass = target.multisampling.sampleCount >= 2 ? &passes.framebufferWriteDepthMS : &passes.framebufferWriteDepth;

  // With no upload yet, slot 0 is taken here, so that what the GPU drew becomes the current input
  // of the next upload.
  if (uploadSlotCount == 0) {
    if (uploadSlots.empty()) uploadSlots.resize(1);
    uploadSlotCount = 1;
  }
  if (readbackSlots.size() < readbackWriteCount + 1) readbackSlots.resize(readbackWriteCount + 1);
  // The slot is taken before the objects are checked, so a read-back that fails below still holds
  // its place in the order readbackRows follows.
  ReadbackSlot& readback = readbackSlots[readbackWriteCount++];

  std::uint32_t slotIndex = uploadSlotCount - 1;
  bool replaced = false;
  if (uploadSlots[slotIndex].capacity < len) {
    // A buffer that is too small is kept as the source of the copy below, and the larger one goes
    // into a new slot after it. A slot without a buffer has nothing to save and is filled in
    // place.
    if (uploadSlots[slotIndex].buffer != nullptr) {
      replaced = true;
      slotIndex = uploadSlotCount;
      if (uploadSlots.size() < slotIndex + 1) uploadSlots.resize(slotIndex + 1);
      uploadSlotCount += 1;
    }
    resizeSlotBuffer(worker, uploadSlots[slotIndex], len);
  }
  // Taken only now, since the resizes above may have moved the slots.
  UploadSlot& slot = uploadSlots[slotIndex];
  ensureView(slot.buffer.get(), slot.writeView, slot.writeSiz, siz);
  // The buffer only grows, so smaller read-backs in later frames reuse it.
  if (readback.readbackBuffer == nullptr || readback.capacity < len) {
    readback.readbackBuffer =
        device->createBuffer(rhi::RenderBufferSpec{len, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    readback.capacity = len;
  }
  if (readback.writeSet == nullptr || readback.writeSet->descriptorSet == nullptr)
    readback.writeSet = std::make_unique<FramebufferWriteBufferDescriptorSet>(device);
  const bool made = slot.buffer != nullptr && slot.writeView != nullptr && readback.readbackBuffer != nullptr &&
                    readback.writeSet->descriptorSet != nullptr;
  if (!storageMade(made, "read-back")) {
    // Its rows read as none, not as what an earlier frame left there.
    readback.readbackBuffer.reset();
    readback.capacity = 0;
    return;
  }
  readback.writeSet->descriptorSet->writeBuffer(readback.writeSet->gOutput, slot.buffer.get(), slot.capacity, nullptr,
                                                slot.writeView.get());

  if (replaced) {
    // Rows outside the read-back keep what the smaller buffer held.
    UploadSlot& old = uploadSlots[slotIndex - 1];
    RenderBufferBarrier copy[2] = {{old.buffer.get(), RenderBufferAccess::READ},
                                   {slot.buffer.get(), RenderBufferAccess::WRITE}};
    list->insertBarriers(RenderBarrierStage::COPY, copy, 2, nullptr, 0);
    // Always fits: the old buffer was replaced because its capacity is below len, the size of the
    // new one. It must come before the pass, which then overwrites the requested rows.
    list->copyBufferRange({slot.buffer.get(), 0}, {old.buffer.get(), 0}, old.capacity);
  }
  RenderBufferBarrier slotWrite{slot.buffer.get(), RenderBufferAccess::WRITE};
  RenderTextureBarrier input{target.getResolvedTexture(), RenderTextureLayout::SHADER_READ};
  list->insertBarriers(RenderBarrierStage::COMPUTE, &slotWrite, 1, &input, 1);
  list->bindPipeline(pass->pipeline);
  list->bindComputeLayout(pass->layout);
  list->bindComputeDescriptorSet(readback.writeSet->descriptorSet.get(), 0);
  list->bindComputeDescriptorSet(target.writeTextureSet->descriptorSet.get(), 1);
  FbCommonCB constants;
  // The pass covers just the requested rows; the offset tells it where they start in the image and
  // the buffer.
  constants.offset[1] = startRow;
  constants.resolution[0] = width;
  constants.resolution[1] = endRow - startRow;
  constants.fmt = fmt;
  constants.siz = siz;
  constants.ditherPattern = ditherPattern;
  constants.ditherRandomSeed = ditherSeed;
  constants.usesHDR = passes.usesHDR ? 1 : 0;
  list->pushComputeConstants(0, &constants, 0, sizeof(constants));
  list->dispatch(groups(width), groups(endRow - startRow), 1);
  RenderBufferBarrier copy[2] = {{slot.buffer.get(), RenderBufferAccess::READ},
                                 {readback.readbackBuffer.get(), RenderBufferAccess::WRITE}};
  list->insertBarriers(RenderBarrierStage::COPY, copy, 2, nullptr, 0);
  // Source and destination use the same offset, so readbackRows finds each row at its absolute
  // position.
  const std::uint64_t offset = std::uint64_t(startRow) * r;
  list->copyBufferRange({readback.readbackBuffer.get(), offset}, {slot.buffer.get(), offset},
                        std::uint64_t(endRow - startRow) * r);
}

// Takes the next recorded read-back, so calls must come in the order of the recordReadback calls.
// dst must have room for endRow - startRow rows. On false, dst is untouched.
bool FramebufferStorage::readbackRows(std::uint32_t startRow, std::uint32_t endRow, std::uint32_t width,
                                      std::uint8_t siz, std::uint8_t* dst) {
  if (readbackReadCursor >= readbackWriteCount) return false;
  // The cursor moves before the checks, so a failed read does not shift the later ones.
  ReadbackSlot& slot = readbackSlots[readbackReadCursor++];
  const std::uint64_t r = rowBytes(width, siz);
  const std::uint64_t begin = startRow * r, end = endRow * r;
  if (endRow <= startRow || slot.readbackBuffer == nullptr || end > slot.capacity) return false;
  const auto* p = static_cast<const std::uint8_t*>(slot.readbackBuffer->mapMemory());
  std::memcpy(dst, p + begin, end - begin);
  slot.readbackBuffer->unmapMemory();
  return true;
}

// Moves the latest slot to index 0, where the next upload compares against it: with three slots in
// use, slot 2 swaps with slot 0 and the count falls to 1. The other slots and the read-back
// buffers keep their memory for reuse. Read-backs that were not fetched by now are lost.
void FramebufferStorage::resetUploadSlots() {
  if (uploadSlotCount > 1) {
    std::swap(uploadSlots[0], uploadSlots[uploadSlotCount - 1]);
    uploadSlotCount = 1;
  }
  readbackWriteCount = 0;
  readbackReadCursor = 0;
}

}  // namespace render
