#pragma once
// One raster pipeline with a draw key built into its shaders. On Vulkan the
// key's five words patch the specialization constants of the embedded raster
// modules through the program's own specializer, which also removes the code
// they disable; on D3D12 a short HLSL entry text per key is compiled and
// linked with the precompiled stage libraries.
#include <cstdint>
#include <memory>

#include "render/dxc_compiler_wrapper.h"
#include "render/raster_shaders.h"
#include "render/spirv_specializer.h"
#include "render/workload_records.h"
#include "rhi/render_interface.h"

namespace render {

struct RasterShader {
  RenderParams params;
  rhi::RenderDevice* device = nullptr;  // not owned
  std::unique_ptr<rhi::RenderPipeline> pipeline;
};

// Parses the six embedded modules into their slots (0, 1, 2, 3, 8 and 9 of
// kRasterModuleSlotCount); returns the last parse's result.
bool parseSpecializationSPIRV(SpirvSpecializer* specializers);

// Runs on a compile thread. Null when the key could not be built: the
// specializer or the compiler has printed why, and the key keeps drawing
// with the uber pipelines.
std::unique_ptr<RasterShader> buildSpecializedShader(rhi::RenderDevice* device, const RenderParams& key,
                                                     const rhi::RenderPipelineLayout* pipelineLayout,
                                                     rhi::RenderShaderFormat format,
                                                     const rhi::RenderMultisampling& multisampling,
                                                     DxcCompilerWrapper* dxcCompiler,
                                                     const SpirvSpecializer* specializers);

}  // namespace render
