/*
 * Fills a FixedPasses set from members of the same object: each pass gets the pipeline and layout
 * at its own position in two parallel arrays. The set holds addresses into the object, so a Passes
 * must outlive whatever records with it, and a copy's set would still point at the original.
 */
#pragma once
// Distinct stand-in pipelines, layouts and samplers for every fixed pass, so
// that recording tests can tell which pass a render pass bound.
#include <string>

#include "render/fixed_passes.h"

namespace fake_passes {

struct FakePipeline : rhi::RenderPipeline {
  void setDebugName(const std::string&) override {}
  rhi::RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct FakeLayout : rhi::RenderPipelineLayout {};
struct FakeSampler : rhi::RenderSampler {};

struct Passes {
  // Must match the number of entries listed in the constructor; with fewer entries the rest would
  // be null and the loop would write through them.
  static constexpr int kCount = 13;
  FakePipeline pipelines[kCount];
  FakeLayout layouts[kCount];
  FakeSampler nearest, linear, bloom;
  render::FixedPasses set;

  explicit Passes(bool hardwareResolve = false) {
    // The position in this list decides which fakes a pass gets: bloom is tenth, so it is bound to
    // pipelines[9] and layouts[9].
    render::FixedPass* all[kCount] = {&set.depthToColor, &set.depthToColorMS, &set.colorToDepth,
                                      &set.colorToDepthMS, &set.textureCopy, &set.msaaResolve,
                                      &set.writeBackColor, &set.writeBackDepth, &set.boxFilter,
                                      &set.bloom, &set.videoInterfaceNearest, &set.videoInterfaceLinear,
                                      &set.videoInterfacePixelScaling};
    for (int i = 0; i < kCount; i++) *all[i] = {&pipelines[i], &layouts[i]};
    set.viNearestSampler = &nearest;
    set.viLinearSampler = &linear;
    set.bloomSampler = &bloom;
    set.hardwareResolve = hardwareResolve;
  }
};

}  // namespace fake_passes
