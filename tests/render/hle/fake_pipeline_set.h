// Stand-in pipelines for every pass the tracker's framebuffer operations
// bind, told apart by address.
#pragma once

#include <memory>

#include "fake_passes.h"
#include "render/fixed_pipeline_set.h"

namespace fake_passes {

// Fills a real FixedPipelineSet with fake pipelines and layouts, seven pairs in all, so that code
// looking a pass up in the set gets a distinct non-null pointer. Nothing here touches a device.
struct FakePipelines {
  render::FixedPipelineSet set{false, false};
  FakePipelines() {
    // The set's own unique_ptrs hold the fakes, so their addresses stay valid and distinct for as
    // long as this struct lives.
    auto fill = [](std::unique_ptr<rhi::RenderPipeline>& p, std::unique_ptr<rhi::RenderPipelineLayout>& l) {
      p = std::make_unique<FakePipeline>();
      l = std::make_unique<FakeLayout>();
    };
    fill(set.textureCopyPipeline, set.textureCopyLayout);
    fill(set.framebufferReinterpretPipeline, set.framebufferReinterpretLayout);
    fill(set.framebufferChangesDrawColorPipeline, set.framebufferChangesDrawColorLayout);
    fill(set.framebufferChangesDrawDepthPipeline, set.framebufferChangesDrawDepthLayout);
    fill(set.depthToColorPipeline, set.depthToColorLayout);
    fill(set.colorToDepthPipeline, set.colorToDepthLayout);
    fill(set.msaaResolvePipeline, set.msaaResolveLayout);
  }
};

}  // namespace fake_passes
