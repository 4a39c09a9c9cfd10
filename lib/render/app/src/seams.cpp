#include "render/app_seams.h"

namespace render {

rhi::RenderMultisampling describeMultisampling(std::uint32_t sampleCount, bool customSamplePositions) {
  rhi::RenderMultisampling ms;
  ms.sampleCount = sampleCount;
  ms.sampleLocationsEnabled = customSamplePositions && sampleCount > 1;
  return ms;
}

}  // namespace render
