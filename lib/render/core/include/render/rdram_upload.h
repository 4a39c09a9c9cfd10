#pragma once
// RDRAM rows on their way to a render target, and the two stores behind
// them. An upload holds the decoded pixel values and a mask of the pixels
// that changed, with the sets that write and read both. The pool reuses
// uploads by rounded size from frame to frame; operations name them by id.
// The snapshot log keeps framebuffer bytes as RDRAM held them at a point of
// the display list, for the render side that draws the workload later.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "render/command_worker.h"
#include "render/framebuffer_sets.h"
#include "rhi/render_interface.h"

namespace render {

struct RDRAMUpload {
  std::uint64_t id = 0;
  std::uint32_t isDepth = 0;
  std::uint32_t width = 0, height = 0;  // multiples of 32
  std::unique_ptr<rhi::RenderTexture> valueTexture;
  std::unique_ptr<rhi::RenderTexture> maskTexture;
  std::unique_ptr<FramebufferChangesReadDescriptorSet> readSet;
  std::unique_ptr<FramebufferChangesWriteDescriptorSet> writeSet;
};

class RDRAMUploadPool {
 public:
  // Size rounded up to a multiple of 32 per side; 0 stays 0.
  static std::uint32_t roundUp(std::uint32_t size) { return size == 0 ? 0 : ((size - 1) & ~31u) + 32; }

  // A free upload of that kind and rounded size, made when there is none.
  // An empty request (width or height 0) makes nothing and gives none.
  RDRAMUpload* acquire(CommandWorker* worker, bool isDepth, std::uint32_t width, std::uint32_t height,
                       bool highPrecision);
  RDRAMUpload* find(std::uint64_t id);
  void release(std::uint64_t id);
  void releaseAll();
  std::size_t size() const { return entries.size(); }

 private:
  struct Entry {
    std::unique_ptr<RDRAMUpload> upload;
    bool inUse = false;
  };
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Entry> entries;
};

class RDRAMSnapshotLog {
 public:
  struct Entry {
    std::uint32_t index = 0;  // framebuffer-pair index the bytes were taken at
    std::uint32_t address = 0;
    std::uint32_t offset = 0;  // into the log's bytes
    std::uint32_t length = 0;
  };

  void reset() {
    used = 0;
    entries.clear();
  }
  void append(std::uint32_t index, std::uint32_t address, const std::uint8_t* source, std::uint32_t length);
  // The latest entry for the address taken at or before the pair index.
  const Entry* findLast(std::uint32_t index, std::uint32_t address) const;
  const std::uint8_t* dataAt(const Entry& entry) const { return data.data() + entry.offset; }

  std::uint32_t used = 0;
  std::vector<std::uint8_t> data;  // never shrinks
  std::vector<Entry> entries;
};

}  // namespace render
