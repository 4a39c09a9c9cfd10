/*
 * Turns the mode bits of a RenderParams key into a graphics pipeline. describeRasterPipeline
 * decodes omL and flags into a plain description, the caller adds the device, layout and shaders,
 * and createRasterPipeline expands that through rasterPipelineSpec and asks the device for the
 * pipeline. Separate helpers choose the sample positions and the shader modules that suit a key
 * and sample count. Nothing here keeps state between calls.
 */
#include "render/raster_pipeline.h"
#include "render/unmade_notice.h"

#include "render/descriptor_sets.h"
#include "render/raster_shaders.h"

namespace render {

namespace {
constexpr std::uint32_t kFramebufferColor = 1;  // blender colour selector
constexpr std::uint32_t kZeroFactor = 3;        // blender factor selector
}  // namespace

// Decides whether blending must be switched on. Each cycle has two colour selectors, p and m, with
// factors a and b; a selector of 1 paired with factor 3 does not count as a read when blending is
// forced. For example, in one-cycle mode with bit 14 set, p0 = 1 and a0 = 3 give false unless m0 =
// 1 with b0 other than 3.
bool blenderReadsFramebuffer(const RenderParams& key) {
  const std::uint32_t omL = key.omL;
  const std::uint32_t p0 = (omL >> 30) & 3, a0 = (omL >> 26) & 3, m0 = (omL >> 22) & 3, b0 = (omL >> 18) & 3;
  const std::uint32_t p1 = (omL >> 28) & 3, a1 = (omL >> 24) & 3, m1 = (omL >> 20) & 3, b1 = (omL >> 16) & 3;
  const bool force = (omL >> 14) & 1;
  const std::uint32_t cycle = cycleType(key);
  if (cycle == kCycleTwo) {
    // Without a hit here, two-cycle mode still goes on to test the first cycle's selectors below.
    if (!force && p1 == kFramebufferColor) return true;
    if (force && ((p1 == kFramebufferColor && a1 != kZeroFactor) || (m1 == kFramebufferColor && b1 != kZeroFactor)))
      return true;
  }
  if (cycle == kCycleOne && !force) return p0 == kFramebufferColor;
  if (cycle == kCycleOne || cycle == kCycleTwo)
    return (p0 == kFramebufferColor && a0 != kZeroFactor) || (m0 == kFramebufferColor && b0 != kZeroFactor);
  return false;
}

RasterPipelineDescription describeRasterPipeline(const RenderParams& key, const rhi::RenderMultisampling& multisampling) {
  RasterPipelineDescription d;
  // Copy mode skips these fields, so blending, culling and depth keep the description's defaults.
  if (cycleType(key) != kCycleCopy) {
    d.blendEnabled = blenderReadsFramebuffer(key);
    d.cullFront = (key.flags >> 2) & 1;
    // Both bits 10 and 11 set means decal, which turns off the depth comparison but leaves the
    // depth write as the key asks.
    const bool decal = ((key.omL >> 10) & 3) == 3;
    d.depthCompare = ((key.omL >> 4) & 1) && !decal;
    d.depthWrite = (key.omL >> 5) & 1;
  }
  d.noDepthClip = (key.flags >> 1) & 1;
  d.alphaAdd = (key.omL >> 8) & 1;
  d.usesHDR = (key.flags >> 29) & 1;
  d.multisampling = multisampling;
  return d;
}

// One tightly packed stream per attribute: four floats make a stride of 16 and two make 8. Slots,
// elements and the vertex shader's inputs must change together.
const rhi::RenderInputSlot kRasterInputSlots[3] = {
    {0, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
    {1, 8, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
    {2, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
};
const rhi::RenderInputElement kRasterInputElements[3] = {
    {"POSITION", 0, 0, rhi::RenderFormat::R32G32B32A32_FLOAT, 0, 0},
    {"TEXCOORD", 0, 1, rhi::RenderFormat::R32G32_FLOAT, 1, 0},
    {"COLOR", 0, 2, rhi::RenderFormat::R32G32B32A32_FLOAT, 2, 0},
};

// The result borrows the specialization constants from d, so d must outlive it and stay unchanged
// while it is in use.
rhi::RenderGraphicsPipelineSpec rasterPipelineSpec(const RasterPipelineDescription& d) {
  rhi::RenderGraphicsPipelineSpec spec;
  spec.pipelineLayout = d.pipelineLayout;
  spec.vertexShader = d.vertexShader;
  spec.pixelShader = d.pixelShader;
  spec.primitiveTopology = rhi::RenderPrimitiveTopology::TRIANGLE_LIST;
  spec.cullMode = d.cullFront ? rhi::RenderCullMode::FRONT : rhi::RenderCullMode::NONE;
  spec.frontFace = rhi::RenderFrontFace::CLOCKWISE;
  spec.depthClipEnabled = !d.noDepthClip;
  // Writing depth needs the depth stage enabled even without a comparison, hence ALWAYS for a key
  // that writes but does not compare.
  spec.depthEnabled = d.depthCompare || d.depthWrite;
  spec.depthFunction = d.depthCompare ? rhi::RenderComparisonFunction::LESS : rhi::RenderComparisonFunction::ALWAYS;
  spec.depthWriteEnabled = d.depthWrite;
  spec.stencilEnabled = false;
  spec.stencilReadMask = 0xFF;
  spec.stencilWriteMask = 0xFF;
  spec.multisampling = d.multisampling;
  spec.alphaToCoverageEnabled = false;
  spec.renderTargetCount = 1;
  spec.renderTargetFormat[0] = colorBufferFormat(d.usesHDR);
  spec.depthTargetFormat = depthBufferFormat();
  spec.logicOpEnabled = false;
  rhi::RenderBlendSpec& blend = spec.renderTargetBlend[0];
  blend = rhi::RenderBlendSpec{};
  blend.renderTargetWriteMask = rhi::RenderColorWriteEnable::ALL;
  if (d.blendEnabled) {
    // The pixel stage writes the blender's factor as the second output's alpha.
    blend.blendEnabled = true;
    blend.srcBlend = rhi::RenderBlend::SRC1_ALPHA;
    blend.dstBlend = rhi::RenderBlend::INV_SRC1_ALPHA;
  }
  // Applied after the blender's setup so that both can hold: the colour factors chosen above stay,
  // and the target's alpha is kept in full.
  if (d.alphaAdd) {
    blend.blendEnabled = true;
    blend.dstBlendAlpha = rhi::RenderBlend::ONE;
  }
  spec.inputSlots = kRasterInputSlots;
  spec.inputSlotsCount = 3;
  spec.inputElements = kRasterInputElements;
  spec.inputElementsCount = 3;
  spec.specConstants = d.specConstants.empty() ? nullptr : d.specConstants.data();
  spec.specConstantsCount = static_cast<std::uint32_t>(d.specConstants.size());
  return spec;
}

void createRasterPipeline(std::unique_ptr<rhi::RenderPipeline>& pipeline, const RasterPipelineDescription& d) {
  // Without a device any pipeline held from before is released, so the caller sees null.
  if (d.device == nullptr) {
    pipeline = nullptr;
    return;
  }
  const rhi::RenderGraphicsPipelineSpec spec = rasterPipelineSpec(d);
  pipeline = askTwice("raster pipeline", [&] { return d.device->createGraphicsPipeline(spec); });
}

rhi::RenderMultisampling describeMultisampling(std::uint32_t sampleCount, bool programmable) {
  rhi::RenderMultisampling ms;
  if (!programmable) return ms;
  ms.sampleCount = sampleCount;
  // A single sample has no pattern to set, so custom locations stay off.
  if (sampleCount < 2) return ms;
  using Location = rhi::RenderMultisamplingLocation;
  static constexpr Location two[] = {{2, 2}, {6, 6}};
  static constexpr Location four[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
  static constexpr Location eight[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
  ms.sampleLocationsEnabled = true;
  auto copy = [&](const auto& table) {
    for (std::size_t i = 0; i < std::size(table); i++) ms.sampleLocations[i] = table[i];
  };
  if (sampleCount == 2) copy(two);
  if (sampleCount == 4) copy(four);
  if (sampleCount == 8) copy(eight);
  return ms;
}

// Slots 4 to 7 have no module here and yield null, so callers must check the result.
const ShaderBlob* specializedRasterModule(std::uint32_t slot) {
  switch (slot) {
    case 0: return &shaders::rasterVS;
    case 1: return &shaders::rasterVSFlat;
    case 2: return &shaders::rasterPS;
    case 3: return &shaders::rasterPSMS;
    case 8: return &shaders::rasterPSFlat;
    case 9: return &shaders::rasterPSFlatMS;
    default: return nullptr;
  }
}

// Bit 3 of flags drops the flat colour, and two or more samples select the MS pixel module. Flags
// of 0 with 4 samples give slots 1 and 9; flags of 8 with 1 sample give 0 and 2.
RasterModuleSlots rasterModuleSlots(std::uint32_t flags, std::uint32_t sampleCount) {
  const bool noFlat = (flags >> 3) & 1;
  const bool ms = sampleCount >= 2;
  return {noFlat ? 0u : 1u, noFlat ? (ms ? 3u : 2u) : (ms ? 9u : 8u)};
}

}  // namespace render
