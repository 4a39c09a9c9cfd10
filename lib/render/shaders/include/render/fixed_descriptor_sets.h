#pragma once
// Descriptor-set layouts of the fixed passes and the raster shaders. Without
// a device a class only describes its bindings (pipeline layouts are built
// from that); with one it also creates the set. Each index member is the
// descriptor index of the binding named after the shader resource. The two
// single-texture copy layouts (TextureCopyDescriptorSet,
// RenderTargetCopyDescriptorSet) live with the renderer core's fixed passes,
// and the framebuffer transfer layouts with the core's RDRAM uploads, which
// hold their sets.
#include <cstdint>

#include "render/descriptor_sets.h"
#include "render/fixed_passes.h"
#include "render/framebuffer_sets.h"
#include "render/sampler_set.h"

namespace render {

class FixedPipelineSet;

class FramebufferReinterpretDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferReinterpretDescriptorSet(rhi::RenderDevice* device = nullptr);
  std::uint32_t gInputColor = 0, gInputTLUT = 0, gOutput = 0;
};

class RSPModifyDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit RSPModifyDescriptorSet(rhi::RenderDevice* device = nullptr);
  std::uint32_t srcModifyPos = 0, screenPos = 0;
};

class RSPProcessDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit RSPProcessDescriptorSet(rhi::RenderDevice* device = nullptr);
  std::uint32_t srcPos = 0, srcVel = 0, srcTc = 0, srcTcVel = 0, srcCol = 0, srcNorm = 0, srcViewProjIndices = 0,
                srcWorldIndices = 0, srcFogIndices = 0, srcLightIndices = 0, srcLightCounts = 0,
                srcLookAtIndices = 0;
  std::uint32_t rspViewportVector = 0, rspFogVector = 0, rspLightVector = 0, rspLookAtVector = 0,
                viewProjTransforms = 0, worldTransforms = 0;
  std::uint32_t dstPos = 0, dstTc = 0, dstCol = 0;
};

class RSPWorldDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit RSPWorldDescriptorSet(rhi::RenderDevice* device = nullptr);
  std::uint32_t srcPos = 0, srcVel = 0, srcNorm = 0, srcIndices = 0;
  std::uint32_t worldMats = 0, invTWorldMats = 0, prevWorldMats = 0;
  std::uint32_t dstPos = 0, dstNorm = 0, dstVel = 0;
};

// Set 0 of every raster shader: the per-workload buffers and, as immutable
// samplers, the first nine of each sampler set (linear first).
class FramebufferRendererDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferRendererDescriptorSet(const FixedPipelineSet& pipelineSet, rhi::RenderDevice* device = nullptr);
  FramebufferRendererDescriptorSet(const SamplerSet& linearSamplers, const SamplerSet& nearestSamplers,
                                   rhi::RenderDevice* device = nullptr);
  std::uint32_t FrParams = 0, instanceRDPParams = 0, RDPTiles = 0, GPUTiles = 0, instanceRenderIndices = 0,
                DynamicRenderParams = 0;
  std::uint32_t gLinearWrapWrapSampler = 0, gLinearWrapMirrorSampler = 0, gLinearWrapClampSampler = 0,
                gLinearMirrorWrapSampler = 0, gLinearMirrorMirrorSampler = 0, gLinearMirrorClampSampler = 0,
                gLinearClampWrapSampler = 0, gLinearClampMirrorSampler = 0, gLinearClampClampSampler = 0;
  std::uint32_t gNearestWrapWrapSampler = 0, gNearestWrapMirrorSampler = 0, gNearestWrapClampSampler = 0,
                gNearestMirrorWrapSampler = 0, gNearestMirrorMirrorSampler = 0, gNearestMirrorClampSampler = 0,
                gNearestClampWrapSampler = 0, gNearestClampMirrorSampler = 0, gNearestClampClampSampler = 0;
};

// The raster shaders' texture array: one boundless range of textures, seen
// as 2D float textures through one set and as 1D uint textures through another.
class TextureArrayDescriptorSet : public DescriptorSetDescBuilder {
 public:
  static constexpr std::uint32_t kMaxTextures = 8192;
  // upperBound above kMaxTextures is clamped to it: the binding holds no more.
  explicit TextureArrayDescriptorSet(rhi::RenderDevice* device = nullptr, std::uint32_t upperBound = 0);
  std::uint32_t upperBound = 0;
  std::uint32_t gTextures = 0, gTMEM = 0;
};

class FramebufferParamsDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit FramebufferParamsDescriptorSet(rhi::RenderDevice* device = nullptr);
  std::uint32_t FbParams = 0, backgroundColor = 0, gBackgroundDepth = 0;
};

class VertexTestZDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit VertexTestZDescriptorSet(rhi::RenderDevice* device = nullptr);
  std::uint32_t screenPos = 0, srcFaceIndices = 0, dstFaceIndices = 0;
};

class TextureDecodeDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit TextureDecodeDescriptorSet(rhi::RenderDevice* device = nullptr);
  std::uint32_t TMEM = 0, RGBA32 = 0;
};

}  // namespace render
