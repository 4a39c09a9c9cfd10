#pragma once
// Reads what a SPIR-V module exposes to a pipeline layout: its descriptor
// bindings with their kinds and the size of its push-constant block, and
// the locations of its stage inputs and outputs.
#include <cstdint>
#include <set>
#include <vector>

#include "rhi/render_types.h"

namespace shaders_test {

struct ModuleBinding {
  std::uint32_t set = 0, binding = 0;
  rhi::RenderDescriptorRangeType kind = rhi::RenderDescriptorRangeType::UNKNOWN;
  bool multisampled = false;
};

struct ModuleInterface {
  bool valid = false;
  std::vector<ModuleBinding> bindings;
  std::uint32_t pushConstantSize = 0;  // 0 without a block
  std::set<std::uint32_t> inputLocations, outputLocations;  // built-ins have none
};

ModuleInterface readModuleInterface(const void* bytes, std::uint64_t size);

}  // namespace shaders_test
