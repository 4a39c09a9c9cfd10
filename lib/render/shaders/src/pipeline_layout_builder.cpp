/*
 * Gathers push constant ranges and descriptor sets into one layout description. The calls go
 * reset, then the add methods, then end. Because the vectors may move their storage as they grow,
 * the add methods just copy and count, and end fills in the pointers once the sizes are final.
 * Those pointers lead into the builder's own vectors, so the builder must outlive any use of the
 * description.
 */
#include "render/pipeline_layout_builder.h"

namespace render {

void PipelineLayoutDescBuilder::reset(bool isLocal, bool allowInputLayout) {
  pushConstantRanges.clear();
  samplerArrays.clear();
  descriptorRanges.clear();
  setDescriptions.clear();
  setFirstRange.clear();
  rootDescriptors.clear();
  description = {};
  description.isLocal = isLocal;
  description.allowInputLayout = allowInputLayout;
  open = true;
}

void PipelineLayoutDescBuilder::addPushConstant(const rhi::RenderPushConstantRange& range) {
  pushConstantRanges.push_back(range);
  description.pushConstantRangesCount++;
}

std::uint32_t PipelineLayoutDescBuilder::addDescriptorSet(const rhi::RenderDescriptorSetSpec& set) {
  // Stored as an index because a pointer would dangle when descriptorRanges grows: sets of 2 and 3
  // ranges record 0 and 2.
  setFirstRange.push_back(static_cast<std::uint32_t>(descriptorRanges.size()));
  setDescriptions.push_back(set);
  for (std::uint32_t i = 0; i < set.descriptorRangesCount; i++) {
    rhi::RenderDescriptorRange range = set.descriptorRanges[i];
    if (range.immutableSampler != nullptr) {
      // The samplers are copied, so the caller's array is not needed after this call.
      samplerArrays.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
      range.immutableSampler = samplerArrays.back().data();
    }
    descriptorRanges.push_back(range);
  }
  return description.descriptorSetDescsCount++;
}

void PipelineLayoutDescBuilder::end() {
  if (!pushConstantRanges.empty()) description.pushConstantRanges = pushConstantRanges.data();
  if (!setDescriptions.empty()) {
    for (size_t i = 0; i < setDescriptions.size(); i++) {
      setDescriptions[i].descriptorRanges =
          setDescriptions[i].descriptorRangesCount > 0 ? descriptorRanges.data() + setFirstRange[i] : nullptr;
    }
    description.descriptorSetDescs = setDescriptions.data();
  }
  if (!rootDescriptors.empty()) {
    description.rootDescriptorDescs = rootDescriptors.data();
    description.rootDescriptorDescsCount = static_cast<std::uint32_t>(rootDescriptors.size());
  }
  open = false;
}

}  // namespace render
