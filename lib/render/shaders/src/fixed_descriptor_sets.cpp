/*
 * Declares the descriptor ranges of the fixed compute and graphics passes and of the raster
 * shaders. Each constructor follows the same order: restart, one addRange or appendSamplerRange
 * per binding, then end. The index each call returns is kept in a member, through which users
 * later address that binding. The binding numbers are a contract with the shaders, so a range may
 * not be moved or renumbered on one side alone. The resulting description also serves pipeline
 * layout creation, where the set objects are built without a device.
 */
#include "render/fixed_descriptor_sets.h"

#include <algorithm>

#include "render/fixed_pipeline_set.h"

namespace render {

using Kind = rhi::RenderDescriptorRangeType;

FramebufferReinterpretDescriptorSet::FramebufferReinterpretDescriptorSet(rhi::RenderDevice* device) {
  restart();
  gInputColor = addRange(Kind::TEXTURE, 1, 1);
  gInputTLUT = addRange(Kind::TEXTURE, 1, 2);
  gOutput = addRange(Kind::READ_WRITE_TEXTURE, 1, 3);
  end(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(rhi::RenderDevice* device) {
  restart();
  srcModifyPos = addRange(Kind::FORMATTED_BUFFER, 1, 1);
  screenPos = addRange(Kind::READ_WRITE_STRUCTURED_BUFFER, 1, 2);
  end(device);
}

// Bindings follow list order, so inserting a name shifts every later one. The twelve formatted
// buffers take 1 to 12, the six structured buffers 13 to 18 and the three outputs 19 to 21.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(rhi::RenderDevice* device) {
  restart();
  std::uint32_t binding = 1;
  for (std::uint32_t* index : {&srcPos, &srcVel, &srcTc, &srcTcVel, &srcCol, &srcNorm, &srcViewProjIndices,
                               &srcWorldIndices, &srcFogIndices, &srcLightIndices, &srcLightCounts,
                               &srcLookAtIndices}) {
    *index = addRange(Kind::FORMATTED_BUFFER, 1, binding++);
  }
  for (std::uint32_t* index : {&rspViewportVector, &rspFogVector, &rspLightVector, &rspLookAtVector,
                               &viewProjTransforms, &worldTransforms}) {
    *index = addRange(Kind::STRUCTURED_BUFFER, 1, binding++);
  }
  for (std::uint32_t* index : {&dstPos, &dstTc, &dstCol}) {
    *index = addRange(Kind::READ_WRITE_STRUCTURED_BUFFER, 1, binding++);
  }
  end(device);
}

// The same running count as in RSPProcessDescriptorSet: formatted inputs at 1 to 4, matrices at 5
// to 7, outputs at 8 to 10.
RSPWorldDescriptorSet::RSPWorldDescriptorSet(rhi::RenderDevice* device) {
  restart();
  std::uint32_t binding = 1;
  for (std::uint32_t* index : {&srcPos, &srcVel, &srcNorm, &srcIndices}) {
    *index = addRange(Kind::FORMATTED_BUFFER, 1, binding++);
  }
  for (std::uint32_t* index : {&worldMats, &invTWorldMats, &prevWorldMats}) {
    *index = addRange(Kind::STRUCTURED_BUFFER, 1, binding++);
  }
  for (std::uint32_t* index : {&dstPos, &dstNorm, &dstVel}) {
    *index = addRange(Kind::READ_WRITE_STRUCTURED_BUFFER, 1, binding++);
  }
  end(device);
}

// The pipeline set must have created its samplers already; before createPipelines runs, its two
// sampler sets hold null pointers.
FramebufferRendererDescriptorSet::FramebufferRendererDescriptorSet(const FixedPipelineSet& pipelineSet,
                                                                   rhi::RenderDevice* device)
    : FramebufferRendererDescriptorSet(pipelineSet.linearSamplers, pipelineSet.nearestSamplers, device) {}

FramebufferRendererDescriptorSet::FramebufferRendererDescriptorSet(const SamplerSet& linearSamplers,
                                                                   const SamplerSet& nearestSamplers,
                                                                   rhi::RenderDevice* device) {
  restart();
  // FrParams sits at binding 1 and the running count starts after it: the structured buffers take
  // 2 to 6, the linear samplers 7 to 15 and the nearest samplers 16 to 24.
  FrParams = addRange(Kind::CONSTANT_BUFFER, 1, 1);
  std::uint32_t binding = 2;
  for (std::uint32_t* index : {&instanceRDPParams, &RDPTiles, &GPUTiles, &instanceRenderIndices,
                               &DynamicRenderParams}) {
    *index = addRange(Kind::STRUCTURED_BUFFER, 1, binding++);
  }
  // The raster shaders bind every sampler but borderBorder.
  auto addNine = [&](const SamplerSet& set, std::uint32_t* const (&indices)[9]) {
    // This order has to match the index lists in both calls below, since samplers and indices are
    // paired by position alone. Swapping two entries on one side would make a member name the
    // wrong address mode.
    const rhi::RenderSampler* samplers[] = {set.wrapWrap.get(),     set.wrapMirror.get(),   set.wrapClamp.get(),
                                            set.mirrorWrap.get(),   set.mirrorMirror.get(), set.mirrorClamp.get(),
                                            set.clampWrap.get(),    set.clampMirror.get(),  set.clampClamp.get()};
    // binding is captured by reference, so the second call continues where the first stopped.
    for (int i = 0; i < 9; i++) *indices[i] = appendSamplerRange(binding++, &samplers[i], 1);
  };
  addNine(linearSamplers, {&gLinearWrapWrapSampler, &gLinearWrapMirrorSampler, &gLinearWrapClampSampler,
                           &gLinearMirrorWrapSampler, &gLinearMirrorMirrorSampler, &gLinearMirrorClampSampler,
                           &gLinearClampWrapSampler, &gLinearClampMirrorSampler, &gLinearClampClampSampler});
  addNine(nearestSamplers, {&gNearestWrapWrapSampler, &gNearestWrapMirrorSampler, &gNearestWrapClampSampler,
                            &gNearestMirrorWrapSampler, &gNearestMirrorMirrorSampler, &gNearestMirrorClampSampler,
                            &gNearestClampWrapSampler, &gNearestClampMirrorSampler, &gNearestClampClampSampler});
  end(device);
}

TextureArrayDescriptorSet::TextureArrayDescriptorSet(rhi::RenderDevice* device, std::uint32_t bound)
    : upperBound(std::min(bound, kMaxTextures)) {
  restart();
  // The range is declared with kMaxTextures whatever `bound` was; the smaller size is given
  // separately through boundlessRangeSize.
  gTextures = addRange(Kind::TEXTURE, kMaxTextures, 0);
  // Both names index the same range, so a descriptor written through one is seen through the
  // other.
  gTMEM = gTextures;
  // end gets no device here because the boundless fields must be in the description before the set
  // is created from it. The creation therefore happens explicitly below, and is skipped when there
  // is no device.
  end(nullptr);
  description.lastRangeIsBoundless = true;
  description.boundlessRangeSize = upperBound;
  if (device != nullptr) descriptorSet = device->createDescriptorSet(description);
}

// Bindings start at 0 in this set, unlike the sets above that begin at 1.
FramebufferParamsDescriptorSet::FramebufferParamsDescriptorSet(rhi::RenderDevice* device) {
  restart();
  FbParams = addRange(Kind::CONSTANT_BUFFER, 1, 0);
  backgroundColor = addRange(Kind::TEXTURE, 1, 1);
  gBackgroundDepth = addRange(Kind::TEXTURE, 1, 2);
  end(device);
}

// The positions and source faces are read only; the surviving or changed faces go to a separate
// buffer at binding 3.
VertexTestZDescriptorSet::VertexTestZDescriptorSet(rhi::RenderDevice* device) {
  restart();
  screenPos = addRange(Kind::STRUCTURED_BUFFER, 1, 1);
  srcFaceIndices = addRange(Kind::STRUCTURED_BUFFER, 1, 2);
  dstFaceIndices = addRange(Kind::READ_WRITE_STRUCTURED_BUFFER, 1, 3);
  end(device);
}

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(rhi::RenderDevice* device) {
  restart();
  TMEM = addRange(Kind::TEXTURE, 1, 1);
  RGBA32 = addRange(Kind::READ_WRITE_TEXTURE, 1, 2);
  end(device);
}

}  // namespace render
