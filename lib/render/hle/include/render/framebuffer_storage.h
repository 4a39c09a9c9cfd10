#pragma once
// The GPU side of one framebuffer's pixel transfers. Upward, RDRAM rows (in
// address order) go into a GPU buffer and a compute pass decodes them into
// an upload's images, optionally comparing each pixel with what the GPU
// holds and counting the differences. Downward, a compute pass encodes a
// render target into RDRAM pixels that a read-back buffer brings to the CPU.
// The buffer of the latest transfer is kept for the next comparison. Used by
// the thread that owns the framebuffer's tracker.
#include <cstdint>
#include <memory>
#include <vector>

#include "render/command_worker.h"
#include "render/fixed_passes.h"
#include "render/framebuffer_sets.h"
#include "render/rdram_upload.h"
#include "rhi/render_interface.h"

namespace render {

class RenderTarget;

class FramebufferStorage {
 public:
  struct UploadSlot {
    std::unique_ptr<rhi::RenderBuffer> buffer;
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;
    std::unique_ptr<rhi::RenderBufferFormattedView> newInputView, currentInputView, writeView;
    std::unique_ptr<FramebufferCompareDescriptorSet> compareSet;
    std::uint32_t capacity = 0;
    std::uint8_t newInputSiz = 0, currentInputSiz = 0, writeSiz = 0;
  };
  struct ReadbackSlot {
    std::unique_ptr<FramebufferWriteBufferDescriptorSet> writeSet;
    std::unique_ptr<rhi::RenderBuffer> readbackBuffer;
    std::uint32_t capacity = 0;
  };

  FramebufferStorage() = default;
  ~FramebufferStorage();
  FramebufferStorage(FramebufferStorage&&) = default;
  FramebufferStorage& operator=(FramebufferStorage&&) = default;

  static std::uint32_t rowBytes(std::uint32_t width, std::uint8_t siz) { return (width << siz) / 2; }
  // The formatted-view format of a pixel size; UNKNOWN for codes above 3.
  static rhi::RenderFormat viewFormat(std::uint8_t siz);

  // Decodes rowCount rows (address order) into the upload and returns the
  // number of changed pixels. Without an earlier slot this frame, or with
  // forceAll, every pixel counts as changed and nothing waits; a comparison
  // submits the worker's list, waits for it and starts a new recording.
  std::uint32_t uploadChanges(CommandWorker* worker, const RDRAMUpload& upload, std::uint32_t width,
                              std::uint32_t rowCount, std::uint8_t siz, std::uint8_t fmt,
                              const std::uint8_t* swappedRows, bool forceAll, const FixedPasses& passes);
  // Encodes rows [startRow, endRow) of the target and copies them into the
  // next read-back slot.
  void recordReadback(CommandWorker* worker, RenderTarget& target, std::uint32_t width, std::uint32_t startRow,
                      std::uint32_t endRow, std::uint8_t siz, std::uint8_t fmt, std::uint32_t ditherPattern,
                      std::uint32_t ditherSeed, const FixedPasses& passes);
  // Copies the next recorded read-back's rows into dst (address order);
  // false, with nothing copied, when no read-back is left to consume.
  bool readbackRows(std::uint32_t startRow, std::uint32_t endRow, std::uint32_t width, std::uint8_t siz,
                    std::uint8_t* dst);
  // Keeps the last slot used as slot 0, for the next frame's comparison.
  void resetUploadSlots();
  void resizeSlotBuffer(CommandWorker* worker, UploadSlot& slot, std::uint32_t bytes);

  std::uint32_t uploadSlotsInUse() const { return uploadSlotCount; }
  const std::vector<UploadSlot>& uploadSlotList() const { return uploadSlots; }

 private:
  std::unique_ptr<rhi::RenderBuffer> countBuffer;
  std::unique_ptr<rhi::RenderBuffer> countReadbackBuffer;
  std::unique_ptr<OutputCountDescriptorSet> countDescriptorSet;
  std::vector<UploadSlot> uploadSlots;
  std::uint32_t uploadSlotCount = 0;
  std::vector<ReadbackSlot> readbackSlots;
  std::uint32_t readbackWriteCount = 0;
  std::uint32_t readbackReadCursor = 0;
};

}  // namespace render
