/*
 * Pairs each pass's name with the addresses of its pipeline and layout owners inside one given
 * set, so that a test can walk the passes in a loop and name the one that failed.
 */
#pragma once
// The fixed pipeline set's 27 passes in declaration order, for tests that
// look at all of them.
#include <memory>
#include <vector>

#include "render/fixed_pipeline_set.h"

namespace shaders_test {

// The pointers lead to the set's own unique_ptr members, so an entry shows the set's current
// state, null included, and must not outlive the set.
struct PassMembers {
  const char* name;
  const std::unique_ptr<rhi::RenderPipeline>* pipeline;
  const std::unique_ptr<rhi::RenderPipelineLayout>* layout;
};

inline std::vector<PassMembers> passMembers(const render::FixedPipelineSet& s) {
// The argument is both quoted and pasted: bloom gives the string "bloom", &s.bloomPipeline and
// &s.bloomLayout. A pass whose members break this naming fails to compile.
#define ZVK_PASS(n) {#n, &s.n##Pipeline, &s.n##Layout}
  return {ZVK_PASS(bloom),
          ZVK_PASS(boxFilter),
          ZVK_PASS(outputCountClear),
          ZVK_PASS(framebufferChangesDrawColor),
          ZVK_PASS(framebufferChangesDrawDepth),
          ZVK_PASS(framebufferCompare),
          ZVK_PASS(framebufferChangesFromNew),
          ZVK_PASS(framebufferReinterpret),
          ZVK_PASS(framebufferWriteColor),
          ZVK_PASS(framebufferWriteDepth),
          ZVK_PASS(framebufferWriteDepthMS),
          ZVK_PASS(idle),
          ZVK_PASS(rspModify),
          ZVK_PASS(rspProcess),
          ZVK_PASS(vertexTestZ),
          ZVK_PASS(vertexTestZMS),
          ZVK_PASS(rspWorld),
          ZVK_PASS(colorToDepth),
          ZVK_PASS(depthToColor),
          ZVK_PASS(colorToDepthMS),
          ZVK_PASS(depthToColorMS),
          ZVK_PASS(textureDecode),
          ZVK_PASS(textureCopy),
          ZVK_PASS(msaaResolve),
          ZVK_PASS(videoInterfaceLinear),
          ZVK_PASS(videoInterfaceNearest),
          ZVK_PASS(videoInterfacePixelScaling)};
#undef ZVK_PASS
}

}  // namespace shaders_test
