#pragma once
// Every pipeline of the renderer whose shaders never change, with its layout,
// and the two immutable-sampler sets that these layouts and the raster
// shaders share. Built once on the set-up thread before the stages start;
// the multisample-dependent passes are rebuilt only after the stages have
// drained, so readers need no lock. The set records no commands: a user
// binds a pass's pipeline and layout and its own descriptor sets.
#include <atomic>
#include <memory>

#include "render/fixed_passes.h"
#include "render/sampler_set.h"
#include "rhi/render_interface.h"

namespace render {

class FixedPipelineSet {
 public:
  FixedPipelineSet(bool usesHDR, bool hardwareResolve);
  // Members go in reverse declaration order, which is the release order the
  // device expects: passes last-declared first, then the nearest samplers,
  // then the linear ones.
  ~FixedPipelineSet() = default;
  FixedPipelineSet(const FixedPipelineSet&) = delete;
  FixedPipelineSet& operator=(const FixedPipelineSet&) = delete;

  // Both sampler sets and every pass that does not depend on multisampling.
  void createPipelines(rhi::RenderInterface* renderInterface, rhi::RenderDevice* device);
  // Creates or replaces the passes that depend on the sample count. Without
  // multisampled shader forms (1 sample, or a shader format without blobs)
  // the three multisampled pixel passes keep what an earlier call left.
  void createMultisamplePipelines(rhi::RenderInterface* renderInterface, rhi::RenderDevice* device,
                                  const rhi::RenderMultisampling& multisampling);

  // The view the render targets, RDRAM transfers and post effects read.
  FixedPasses passes() const;

  SamplerSet linearSamplers;
  SamplerSet nearestSamplers;
  bool usesHDR = false;
  // The game editor flips it on the graphics thread while the workload
  // thread reads it through passes().
  std::atomic<bool> hardwareResolve{false};

  // Each pass: its pipeline, then its own layout (passes that share a
  // description still own one layout each; bind the one of the pipeline).
  std::unique_ptr<rhi::RenderPipeline> bloomPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> bloomLayout;
  std::unique_ptr<rhi::RenderPipeline> boxFilterPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> boxFilterLayout;
  std::unique_ptr<rhi::RenderPipeline> outputCountClearPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> outputCountClearLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferChangesDrawColorPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferChangesDrawColorLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferChangesDrawDepthPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferChangesDrawDepthLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferComparePipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferCompareLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferChangesFromNewPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferChangesFromNewLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferReinterpretPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferReinterpretLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferWriteColorPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferWriteColorLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferWriteDepthPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferWriteDepthLayout;
  std::unique_ptr<rhi::RenderPipeline> framebufferWriteDepthMSPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> framebufferWriteDepthMSLayout;
  std::unique_ptr<rhi::RenderPipeline> idlePipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> idleLayout;
  std::unique_ptr<rhi::RenderPipeline> rspModifyPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> rspModifyLayout;
  std::unique_ptr<rhi::RenderPipeline> rspProcessPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> rspProcessLayout;
  std::unique_ptr<rhi::RenderPipeline> vertexTestZPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> vertexTestZLayout;
  std::unique_ptr<rhi::RenderPipeline> vertexTestZMSPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> vertexTestZMSLayout;
  std::unique_ptr<rhi::RenderPipeline> rspWorldPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> rspWorldLayout;
  std::unique_ptr<rhi::RenderPipeline> colorToDepthPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> colorToDepthLayout;
  std::unique_ptr<rhi::RenderPipeline> depthToColorPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> depthToColorLayout;
  std::unique_ptr<rhi::RenderPipeline> colorToDepthMSPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> colorToDepthMSLayout;
  std::unique_ptr<rhi::RenderPipeline> depthToColorMSPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> depthToColorMSLayout;
  std::unique_ptr<rhi::RenderPipeline> textureDecodePipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> textureDecodeLayout;
  std::unique_ptr<rhi::RenderPipeline> textureCopyPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> textureCopyLayout;
  std::unique_ptr<rhi::RenderPipeline> msaaResolvePipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> msaaResolveLayout;
  std::unique_ptr<rhi::RenderPipeline> videoInterfaceLinearPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> videoInterfaceLinearLayout;
  std::unique_ptr<rhi::RenderPipeline> videoInterfaceNearestPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> videoInterfaceNearestLayout;
  std::unique_ptr<rhi::RenderPipeline> videoInterfacePixelScalingPipeline;
  std::unique_ptr<rhi::RenderPipelineLayout> videoInterfacePixelScalingLayout;
};

}  // namespace render
