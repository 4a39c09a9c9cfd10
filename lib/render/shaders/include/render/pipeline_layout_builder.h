#pragma once
// Assembles the description createPipelineLayout takes. Everything added is
// deep-copied, immutable-sampler arrays included, so layouts can be described
// from descriptor-set objects that are released right after. One builder
// serves many layouts: reset, add, end, create, reset again.
#include <cstdint>
#include <list>
#include <vector>

#include "rhi/render_types.h"

namespace render {

class PipelineLayoutDescBuilder {
 public:
  void reset(bool isLocal, bool allowInputLayout);
  void addPushConstant(const rhi::RenderPushConstantRange& range);
  // Returns the set's index in the layout (0 for the first after reset).
  std::uint32_t addDescriptorSet(const rhi::RenderDescriptorSetSpec& set);
  // Points the description into the lists; valid until the next reset.
  void end();

  std::vector<rhi::RenderPushConstantRange> pushConstantRanges;
  // A list, so that the ranges' pointers into its arrays never move.
  std::list<std::vector<const rhi::RenderSampler*>> samplerArrays;
  std::vector<rhi::RenderDescriptorRange> descriptorRanges;
  std::vector<rhi::RenderDescriptorSetSpec> setDescriptions;
  std::vector<std::uint32_t> setFirstRange;
  std::vector<rhi::RenderRootDescriptorSpec> rootDescriptors;
  rhi::RenderPipelineLayoutSpec description;
  bool open = false;
};

}  // namespace render
