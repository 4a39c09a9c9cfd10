#pragma once
// Descriptor-set layouts of the framebuffer transfer passes: the change
// counter, the compare and write-back buffers, and the images an RDRAM
// upload is decoded into and drawn from. A builder made without a device
// only describes its bindings.
#include <cstdint>

#include "render/descriptor_sets.h"

namespace render {

// Binding 0: the changed-pixel counter.
class OutputCountDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit OutputCountDescriptorSet(rhi::RenderDevice* device = nullptr) {
    restart();
    gOutputCount = addRange(rhi::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0);
    end(device);
  }
  std::uint32_t gOutputCount = 0;
};

// The new RDRAM pixels, the ones the GPU holds, and the counter.
class FramebufferCompareDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferCompareDescriptorSet(rhi::RenderDevice* device = nullptr) {
    restart();
    gNewInput = addRange(rhi::RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 1);
    gCurInput = addRange(rhi::RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 2);
    gOutputCount = addRange(rhi::RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 3);
    end(device);
  }
  std::uint32_t gNewInput = 0, gCurInput = 0, gOutputCount = 0;
};

// An upload's images as the decode passes write them.
class FramebufferChangesWriteDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferChangesWriteDescriptorSet(rhi::RenderDevice* device = nullptr) {
    restart();
    gOutputChangeColor = addRange(rhi::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0);
    gOutputChangeDepth = addRange(rhi::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 1);
    gOutputChangeBoolean = addRange(rhi::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 2);
    end(device);
  }
  std::uint32_t gOutputChangeColor = 0, gOutputChangeDepth = 0, gOutputChangeBoolean = 0;
};

// An upload's images as a render target draws them.
class FramebufferChangesReadDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferChangesReadDescriptorSet(rhi::RenderDevice* device = nullptr) {
    restart();
    gColor = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 1);
    gDepth = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 2);
    gBoolean = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 3);
    end(device);
  }
  std::uint32_t gColor = 0, gDepth = 0, gBoolean = 0;
};

// The RDRAM pixels a write-back pass produces.
class FramebufferWriteBufferDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferWriteBufferDescriptorSet(rhi::RenderDevice* device = nullptr) {
    restart();
    gOutput = addRange(rhi::RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, 1, 1);
    end(device);
  }
  std::uint32_t gOutput = 0;
};

// The render target a write-back pass reads.
class FramebufferWriteTextureDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferWriteTextureDescriptorSet(rhi::RenderDevice* device = nullptr) {
    restart();
    gInput = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 0);
    end(device);
  }
  std::uint32_t gInput = 0;
};

// Push constants of the framebuffer compute passes.
struct FbCommonCB {
  std::uint32_t offset[2] = {0, 0};
  std::uint32_t resolution[2] = {0, 0};
  std::uint32_t fmt = 0;
  std::uint32_t siz = 0;
  std::uint32_t ditherPattern = 0;
  std::uint32_t ditherRandomSeed = 0;
  std::uint32_t usesHDR = 0;
};
static_assert(sizeof(FbCommonCB) == 36);

}  // namespace render
