#pragma once
// What the render targets and the post effects take from the fixed pipeline
// set: pipelines with their layouts, the VI output's samplers and the
// hardware-resolve switch. The fixed pipeline set fills one of these; nothing
// here owns what it points at.
#include <cstdint>

#include "render/descriptor_sets.h"
#include "rhi/render_interface.h"

namespace render {

struct FixedPass {
  const rhi::RenderPipeline* pipeline = nullptr;
  const rhi::RenderPipelineLayout* layout = nullptr;
};

struct FixedPasses {
  // Conversions between a colour and a depth target; the MS variants read a
  // multisampled source. Push constants: u32, 1 when the destination is high precision.
  FixedPass depthToColor, depthToColorMS, colorToDepth, colorToDepthMS;
  // Copy of a single-sample texture and the shader resolve of a multisampled
  // one, both into a single-sample colour target. Push: float x, y, width, height.
  FixedPass textureCopy, msaaResolve;
  // An RDRAM upload's changed pixels into a colour or depth target. Push: u32 width, height.
  FixedPass writeBackColor, writeBackDepth;
  // Compute, 8 x 8 groups, texture-to-image set. Box filter push: u32 width,
  // height, multiplier x, y, i32 offset x, u32 0. Bloom push: u32 source
  // width, height, destination width, height, mode.
  FixedPass boxFilter, bloom;
  // The framebuffer transfers, compute, FbCommonCB pushed. outputCountClear
  // zeroes the change counter; framebufferCompare decodes new RDRAM pixels,
  // compares them with the ones the GPU holds and counts the changes;
  // framebufferChangesFromNew decodes every pixel as changed; the three
  // write passes encode a render target back into RDRAM pixels (the MS
  // variant reads a multisampled depth target).
  FixedPass outputCountClear, framebufferCompare, framebufferChangesFromNew;
  FixedPass framebufferWriteColor, framebufferWriteDepth, framebufferWriteDepthMS;
  // VI output into the swap chain; 36 bytes of pixel-stage constants.
  FixedPass videoInterfaceNearest, videoInterfaceLinear, videoInterfacePixelScaling;
  const rhi::RenderSampler* viNearestSampler = nullptr;
  const rhi::RenderSampler* viLinearSampler = nullptr;
  const rhi::RenderSampler* bloomSampler = nullptr;
  bool hardwareResolve = false;
  bool usesHDR = false;  // colour targets and uploads are R16G16B16A16
};

// The fixed pipeline set's two copy-source layouts: one texture, gInput, at binding 1.
class InputTextureDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit InputTextureDescriptorSet(rhi::RenderDevice* device = nullptr) {
    restart();
    gInput = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 1);
    end(device);
  }
  std::uint32_t gInput = 0;
};
// Source of the texture copy and the shader resolve.
class TextureCopyDescriptorSet : public InputTextureDescriptorSet {
  using InputTextureDescriptorSet::InputTextureDescriptorSet;
};
// Source of the conversions between colour and depth.
class RenderTargetCopyDescriptorSet : public InputTextureDescriptorSet {
  using InputTextureDescriptorSet::InputTextureDescriptorSet;
};

}  // namespace render
