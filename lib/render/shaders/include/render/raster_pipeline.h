#pragma once
// The state of every pipeline that draws N64 triangles and rectangles,
// specialized and uber alike: one small description, derived from a draw key
// or set by hand, and the routine that turns it into a pipeline.
#include <cstdint>
#include <memory>
#include <vector>

#include "render/workload_records.h"
#include "rhi/render_interface.h"

namespace render {

struct RasterPipelineDescription {
  rhi::RenderDevice* device = nullptr;
  const rhi::RenderPipelineLayout* pipelineLayout = nullptr;
  const rhi::RenderShader* vertexShader = nullptr;
  const rhi::RenderShader* pixelShader = nullptr;
  bool blendEnabled = false;  // the RDP blender reads the framebuffer colour
  bool cullFront = false;
  bool noDepthClip = false;
  bool depthCompare = false;
  bool depthWrite = false;
  bool alphaAdd = false;  // the alpha channel accumulates coverage
  bool usesHDR = false;   // high-precision colour target
  std::vector<rhi::RenderSpecConstant> specConstants;
  rhi::RenderMultisampling multisampling;
};

// Cycle types of other-mode high bits 20-21.
inline constexpr std::uint32_t kCycleOne = 0, kCycleTwo = 1, kCycleCopy = 2, kCycleFill = 3;
inline std::uint32_t cycleType(const RenderParams& key) { return (key.omH >> 20) & 3u; }

// Whether the key's blender takes the framebuffer colour, so that the
// pipeline has to blend with the target.
bool blenderReadsFramebuffer(const RenderParams& key);

// The switches a key sets; device, layout and shaders are left for the caller.
RasterPipelineDescription describeRasterPipeline(const RenderParams& key, const rhi::RenderMultisampling& multisampling);

// The vertex streams every raster pipeline reads: position, texture
// coordinates and colour, each from its own slot.
extern const rhi::RenderInputSlot kRasterInputSlots[3];
extern const rhi::RenderInputElement kRasterInputElements[3];

// The pipeline state the description asks for; the caller owns the result.
rhi::RenderGraphicsPipelineSpec rasterPipelineSpec(const RasterPipelineDescription& description);
void createRasterPipeline(std::unique_ptr<rhi::RenderPipeline>& pipeline, const RasterPipelineDescription& description);

// Without programmable sample locations the renderer draws single-sampled,
// whatever count was asked for.
rhi::RenderMultisampling describeMultisampling(std::uint32_t sampleCount, bool programmable);

}  // namespace render
