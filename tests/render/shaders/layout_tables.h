#pragma once
// Every descriptor-set layout class with the bindings its shaders expect, for
// the description, device and shader-interface tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "render/fixed_descriptor_sets.h"

namespace shaders_test {

struct ExpectedBinding {
  rhi::RenderDescriptorRangeType kind;
  std::uint32_t binding;
};

struct LayoutClass {
  std::string name;
  std::function<std::unique_ptr<render::DescriptorSetDescBuilder>(rhi::RenderDevice*, const render::SamplerSet&,
                                                                  const render::SamplerSet&)>
      make;
  std::vector<ExpectedBinding> bindings;  // in append order
  // The index members in binding order.
  std::function<std::vector<std::uint32_t>(const render::DescriptorSetDescBuilder&)> indices;
};

const std::vector<LayoutClass>& layoutClasses();
const LayoutClass& layoutClass(const std::string& name);

}  // namespace shaders_test
