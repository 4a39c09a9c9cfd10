/*
 * Creates the renderer's samplers, one for each pairing of wrap, mirror and clamp plus a border
 * one. Both sets run through the same table and differ in filter and anisotropy alone.
 */
#include "render/sampler_set.h"
#include "render/unmade_notice.h"

#include <limits>

namespace render {

void createSamplerSet(rhi::RenderDevice* device, SamplerSet& set, rhi::RenderFilter filter, bool anisotropy) {
  using Mode = rhi::RenderTextureAddressMode;
  // Points at the set's owning member, so the loop can fill it and release any sampler held there
  // before.
  struct Entry {
    std::unique_ptr<rhi::RenderSampler>* member;
    Mode u, v;
  };
  const Entry entries[] = {
      {&set.wrapWrap, Mode::WRAP, Mode::WRAP},       {&set.wrapMirror, Mode::WRAP, Mode::MIRROR},
      {&set.wrapClamp, Mode::WRAP, Mode::CLAMP},     {&set.mirrorWrap, Mode::MIRROR, Mode::WRAP},
      {&set.mirrorMirror, Mode::MIRROR, Mode::MIRROR}, {&set.mirrorClamp, Mode::MIRROR, Mode::CLAMP},
      {&set.clampWrap, Mode::CLAMP, Mode::WRAP},     {&set.clampMirror, Mode::CLAMP, Mode::MIRROR},
      {&set.clampClamp, Mode::CLAMP, Mode::CLAMP},   {&set.borderBorder, Mode::BORDER, Mode::BORDER},
  };
  for (const Entry& e : entries) {
    rhi::RenderSamplerSpec spec;
    spec.minFilter = filter;
    spec.magFilter = filter;
    // Mip levels are blended in both sets, even where the filter is nearest.
    spec.mipmapMode = rhi::RenderMipmapMode::LINEAR;
    spec.addressU = e.u;
    spec.addressV = e.v;
    spec.addressW = Mode::CLAMP;
    spec.mipLODBias = -0.25f;
    // Takes effect only where anisotropyEnabled is set, which is the linear set.
    spec.maxAnisotropy = 16;
    spec.anisotropyEnabled = anisotropy;
    spec.comparisonEnabled = false;
    spec.borderColor = rhi::RenderBorderColor::OPAQUE_BLACK;
    spec.minLOD = 0.0f;
    // Leaves the mip chain without an upper limit.
    spec.maxLOD = std::numeric_limits<float>::max();
    spec.shaderVisibility = 0;
    *e.member = askTwice("sampler of the renderer", [&] { return device->createSampler(spec); });
  }
}

void createRendererSamplerSets(rhi::RenderDevice* device, SamplerSet& linear, SamplerSet& nearest) {
  createSamplerSet(device, nearest, rhi::RenderFilter::NEAREST, false);
  createSamplerSet(device, linear, rhi::RenderFilter::LINEAR, true);
}

}  // namespace render
