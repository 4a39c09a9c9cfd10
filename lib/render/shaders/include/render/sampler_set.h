#pragma once
// Ten samplers, one per pair of address modes (U, then V), shared by the
// fixed passes' layouts and the raster shaders.
#include <memory>

#include "rhi/render_interface.h"

namespace render {

struct SamplerSet {
  std::unique_ptr<rhi::RenderSampler> wrapWrap, wrapMirror, wrapClamp, mirrorWrap, mirrorMirror, mirrorClamp,
      clampWrap, clampMirror, clampClamp, borderBorder;
};

// Fills the ten samplers in member order, replacing any already there.
void createSamplerSet(rhi::RenderDevice* device, SamplerSet& set, rhi::RenderFilter filter, bool anisotropy);

// The renderer's two sets: linear with anisotropic filtering, nearest
// without. The raster layout holds them as immutable samplers, so every
// device that draws with that layout makes them alike.
void createRendererSamplerSets(rhi::RenderDevice* device, SamplerSet& linear, SamplerSet& nearest);

}  // namespace render
