#pragma once
// Descriptor-set descriptions built range by range, and the two sets of the
// present thread's passes. A builder constructed without a device only
// describes its bindings (pipeline layouts are made from that); with a device
// it also owns the created set. Descriptor indices count across all ranges
// in the order they were added, samplers included.
#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/render_interface.h"

namespace render {

// The render targets' formats; pipelines that draw into targets are built for these.
inline rhi::RenderFormat colorBufferFormat(bool highPrecision) {
  return highPrecision ? rhi::RenderFormat::R16G16B16A16_UNORM : rhi::RenderFormat::R8G8B8A8_UNORM;
}
inline rhi::RenderFormat depthBufferFormat() { return rhi::RenderFormat::D32_FLOAT; }

class DescriptorSetDescBuilder {
 public:
  DescriptorSetDescBuilder() = default;
  virtual ~DescriptorSetDescBuilder();
  // description points into ranges: neither may be copied or moved apart.
  DescriptorSetDescBuilder(const DescriptorSetDescBuilder&) = delete;
  DescriptorSetDescBuilder& operator=(const DescriptorSetDescBuilder&) = delete;

  void restart();
  // Returns the index of the range's first descriptor.
  std::uint32_t addRange(rhi::RenderDescriptorRangeType type, std::uint32_t count, std::uint32_t binding);
  // The sampler pointers are copied: the caller's array may go away at once.
  std::uint32_t appendSamplerRange(std::uint32_t binding, const rhi::RenderSampler* const* samplers,
                                   std::uint32_t count);
  // Closes the description; with a device also creates the set (replacing any held).
  void end(rhi::RenderDevice* device);

  std::vector<std::unique_ptr<const rhi::RenderSampler*[]>> samplerArrays;
  std::vector<rhi::RenderDescriptorRange> ranges;
  rhi::RenderDescriptorSetSpec description;
  bool open = false;
  std::uint32_t descriptorCount = 0;
  std::unique_ptr<rhi::RenderDescriptorSet> descriptorSet;
};

// A sampled texture at binding 1 and a writable image at binding 2: the
// bloom steps and the render targets' downsample.
class TextureToImageDescriptorSet : public DescriptorSetDescBuilder {
 public:
  explicit TextureToImageDescriptorSet(rhi::RenderDevice* device = nullptr);

  std::uint32_t textureIndex = 0;
  std::uint32_t imageIndex = 0;
};

// The VI output pass: the frame with the filter's sampler, the two bloom
// levels with the bloom sampler. Both samplers are immutable, so a pipeline
// layout must be described with the same two.
class VideoOutputDescriptorSet : public DescriptorSetDescBuilder {
 public:
  VideoOutputDescriptorSet(const rhi::RenderSampler* filterSampler, const rhi::RenderSampler* bloomSampler,
                           rhi::RenderDevice* device = nullptr);

  std::uint32_t frameTexture = 0;   // binding 1
  std::uint32_t frameSampler = 0;   // binding 2
  std::uint32_t bloomTexture1 = 0;  // binding 3
  std::uint32_t bloomTexture2 = 0;  // binding 4
  std::uint32_t bloomSampler = 0;   // binding 5
};

}  // namespace render
