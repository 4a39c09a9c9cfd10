#pragma once
// RDRAM rows uploaded for one framebuffer, as a render target draws them:
// the value texture, the mask of changed pixels and the set that holds both
// (colour at binding 1, depth at 2, mask at 3). The upload pool fills these.
#include <cstdint>
#include <memory>

#include "render/descriptor_sets.h"
#include "rhi/render_interface.h"

namespace render {

struct RDRAMUpload {
  std::uint64_t id = 0;
  bool depth = false;
  std::uint32_t width = 0, height = 0;  // rounded up to 32
  std::unique_ptr<rhi::RenderTexture> valueTexture;
  std::unique_ptr<rhi::RenderTexture> changedMaskTexture;
  std::unique_ptr<DescriptorSetDescBuilder> descriptorSet;
};

}  // namespace render
