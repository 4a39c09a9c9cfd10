/*
 * Builds descriptor set layouts range by range and creates the set from them. A builder is
 * restarted, given its ranges, then ended; the two sets below do this in their constructors and
 * keep the index each range returns.
 */
#include "render/descriptor_sets.h"

#include <algorithm>

namespace render {

DescriptorSetDescBuilder::~DescriptorSetDescBuilder() {
  descriptorSet.reset();
  ranges.clear();
  samplerArrays.clear();
}

// Leaves an already created descriptorSet in place; it is replaced when end is given a device.
void DescriptorSetDescBuilder::restart() {
  description = {};
  ranges.clear();
  samplerArrays.clear();
  open = true;
  descriptorCount = 0;
}

// Returns the index of the range's first descriptor within the set, which is not its binding: in
// TextureToImageDescriptorSet, bindings 1 and 2 get indices 0 and 1.
std::uint32_t DescriptorSetDescBuilder::addRange(rhi::RenderDescriptorRangeType type, std::uint32_t count,
                                                 std::uint32_t binding) {
  ranges.push_back({type, count, binding, nullptr});
  const std::uint32_t first = descriptorCount;
  descriptorCount += count;
  return first;
}

std::uint32_t DescriptorSetDescBuilder::appendSamplerRange(std::uint32_t binding,
                                                           const rhi::RenderSampler* const* samplers,
                                                           std::uint32_t count) {
  // The range keeps a bare pointer, so the caller's array is copied and owned here. Moving the
  // owner into samplerArrays does not move the array itself.
  auto copy = std::make_unique<const rhi::RenderSampler*[]>(count);
  if (count > 0) std::copy(samplers, samplers + count, copy.get());
  ranges.push_back({rhi::RenderDescriptorRangeType::SAMPLER, count, binding, copy.get()});
  samplerArrays.push_back(std::move(copy));
  const std::uint32_t first = descriptorCount;
  descriptorCount += count;
  return first;
}

void DescriptorSetDescBuilder::end(rhi::RenderDevice* device) {
  // Points into ranges, so adding a range after this could leave the description dangling. Without
  // a device only the description is filled in.
  description = {ranges.data(), static_cast<std::uint32_t>(ranges.size()), false, 0};
  open = false;
  if (device != nullptr) descriptorSet = device->createDescriptorSet(description);
}

TextureToImageDescriptorSet::TextureToImageDescriptorSet(rhi::RenderDevice* device) {
  restart();
  textureIndex = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 1);
  imageIndex = addRange(rhi::RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 2);
  end(device);
}

// Indices follow the order of the calls, here 0 to 4 for bindings 1 to 5, so reordering them
// changes the stored indices.
VideoOutputDescriptorSet::VideoOutputDescriptorSet(const rhi::RenderSampler* filter,
                                                   const rhi::RenderSampler* bloom, rhi::RenderDevice* device) {
  restart();
  frameTexture = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 1);
  frameSampler = appendSamplerRange(2, &filter, 1);
  bloomTexture1 = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 3);
  bloomTexture2 = addRange(rhi::RenderDescriptorRangeType::TEXTURE, 1, 4);
  bloomSampler = appendSamplerRange(5, &bloom, 1);
  end(device);
}

}  // namespace render
