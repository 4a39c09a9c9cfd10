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

}  // namespace render
