#pragma once
// The compiled raster shaders carried in the program (SPIR-V only in this
// build, as for the fixed passes). The uber forms read each draw's key from
// DynamicRenderParams; the specialized modules take it as specialization
// constants 0 to 4 (other-mode low and high, combiner low and high, flags;
// the vertex modules only 0, 1 and 4) and are laid out for the program's own
// specializer, which is why they are built without optimisation.
#include <cstdint>

#include "render/fixed_shaders.h"

namespace render {

namespace shaders {
// Uber forms: the vertex shader outputs the flat colour as well; the pixel
// shaders read it, one for single-sample and one for multisampled targets.
extern const ShaderBlob rasterUberVS;
extern const ShaderBlob rasterUberPS;
extern const ShaderBlob rasterUberPSMS;
// The three noise passes (pixel stage only; drawn with rasterUberVS).
extern const ShaderBlob rasterNoiseAddPS;
extern const ShaderBlob rasterNoiseSubtractPS;
extern const ShaderBlob rasterNoiseSubtractAltPS;
// Specialized modules; "Flat" ones carry the flat colour, "MS" ones read a
// multisampled background depth.
extern const ShaderBlob rasterVS;
extern const ShaderBlob rasterVSFlat;
extern const ShaderBlob rasterPS;
extern const ShaderBlob rasterPSMS;
extern const ShaderBlob rasterPSFlat;
extern const ShaderBlob rasterPSFlatMS;
}  // namespace shaders

// Specializer slots of the specialized modules: 0 and 1 vertex, 2, 3, 8 and
// 9 pixel; the others hold nothing.
inline constexpr std::uint32_t kRasterModuleSlotCount = 10;
const ShaderBlob* specializedRasterModule(std::uint32_t slot);

struct RasterModuleSlots {
  std::uint32_t vertex = 0;
  std::uint32_t pixel = 0;
};
// The modules a key is built from: flags bit 3 (no flat colour) picks the
// variants without it, two or more samples the multisampled pixel module.
RasterModuleSlots rasterModuleSlots(std::uint32_t flags, std::uint32_t sampleCount);

}  // namespace render
