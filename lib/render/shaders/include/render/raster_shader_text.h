#pragma once
// The HLSL text that binds a draw key into the raster stages as literal
// constants: the entry points a D3D12 build compiles per key and links with
// the precompiled stage libraries, and what the renderer inspector shows.
#include <string>

#include "render/workload_records.h"

namespace render {

struct RasterShaderText {
  std::string vertexShader;
  std::string pixelShader;
};

// The statements that set a local `rp` to the key.
std::string writeRenderParamsHlsl(const RenderParams& key);
RasterShaderText generateRasterShaderText(const RenderParams& key);

}  // namespace render
