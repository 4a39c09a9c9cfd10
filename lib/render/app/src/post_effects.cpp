/*
 * Turns a finished frame texture into the picture in the window, by optional compute bloom and one
 * graphics pass. applyBloom must run before drawVideoOutput for each frame, since it makes the two
 * bloom levels and sets bloomIntensity, which the draw then reads. Both record into the caller's
 * command list; the caller binds the framebuffer, makes the frame texture readable before the
 * draw, and submits. fitOutputViewport does the placement and touches no GPU state. The filter and
 * bloom modes are process-wide atomics, so another thread can change them between frames.
 */
#include "render/post_effects.h"

#include "render/texture_specs.h"
#include "render/unmade_notice.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace render {

namespace {

// Written once per game frame by the settings hook, read per presented frame.
std::atomic<std::int32_t> gScreenFilterMode{0};
std::atomic<std::int32_t> gBloomMode{0};

constexpr rhi::RenderFormat kBloomFormat = rhi::RenderFormat::R16G16B16A16_FLOAT;

// Pushed to the shader as raw bytes, so member order and the 20-byte size are a contract with it;
// the same holds for VideoOutputConstants below.
struct BloomConstants {
  std::uint32_t sourceWidth, sourceHeight, destinationWidth, destinationHeight, mode;
};
static_assert(sizeof(BloomConstants) == 20);

struct VideoOutputConstants {
  float outputWidth, outputHeight;
  float textureWidth, textureHeight;
  float gamma;
  std::int32_t screenFilter;
  float viWidth, viHeight;
  float bloomIntensity;
};
static_assert(sizeof(VideoOutputConstants) == 36);

// The compute steps write these textures as images, which is why they carry the storage flags.
std::unique_ptr<rhi::RenderTexture> bloomTexture(rhi::RenderDevice* device, std::uint32_t width,
                                                 std::uint32_t height) {
  return device->createTexture(texture2DSpec(width, height, kBloomFormat,
                                             rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
}

// Makes both textures of a level again when its size changed.
void ensureLevel(rhi::RenderDevice* device, std::unique_ptr<rhi::RenderTexture>& texture,
                 std::unique_ptr<rhi::RenderTexture>& temp, std::uint32_t& width, std::uint32_t& height,
                 std::uint32_t newWidth, std::uint32_t newHeight) {
  // The null checks matter as much as the sizes: after a failed creation the old width and height
  // remain, and the missing textures are what force another try.
  if (texture != nullptr && temp != nullptr && width == newWidth && height == newHeight) return;
  // Replacing a texture frees the old one at once, so no submitted list may still use it.
  // PresentStage meets this by waiting for the fence after every submit.
  texture = bloomTexture(device, newWidth, newHeight);
  temp = bloomTexture(device, newWidth, newHeight);
  if (texture == nullptr || temp == nullptr) {
    // Asked for again at the next frame; the bloom is left out until then.
    texture.reset();
    temp.reset();
    return;
  }
  texture->setDebugName("VI Bloom");
  temp->setDebugName("VI Bloom Temp");
  width = newWidth;
  height = newHeight;
}

UnmadeNotice bloomNotice;

// Size of the output after supersampling is taken back out, fractions cut off. A 320-wide output
// at scale 4 with multiplier 2 gives 320 * 4 / 2 = 640. A multiplier of 0 counts as 1.
VIRegisters::Size scaledOutputSize(const VideoOutputParams& params) {
  const VIRegisters::Size out = params.viRegisters.outputSize();
  const float multiplier = float(std::max<std::uint32_t>(params.downsampleMultiplier, 1));
  return {std::uint32_t(float(out.width) * params.resolutionScale.x / multiplier),
          std::uint32_t(float(out.height) * params.resolutionScale.y / multiplier)};
}

}  // namespace

// Relaxed order is enough because each mode is a lone integer that publishes no other data.
void setScreenFilterMode(std::int32_t mode) { gScreenFilterMode.store(mode, std::memory_order_relaxed); }
void setBloomMode(std::int32_t mode) { gBloomMode.store(mode, std::memory_order_relaxed); }
std::int32_t screenFilterMode() { return gScreenFilterMode.load(std::memory_order_relaxed); }
std::int32_t bloomMode() { return gBloomMode.load(std::memory_order_relaxed); }

// Places the image centred in the window with its aspect kept, and returns a default, empty fit
// for a missing or zero-sized window, a zero VI size or an unusable result. Callers must test
// empty() before drawing.
OutputViewport fitOutputViewport(const rhi::RenderSwapChain* swapChain, const VIRegisters& registers,
                                 Float2 resolutionScale, std::uint32_t downsampleMultiplier, bool useViSize) {
  OutputViewport fit;
  if (swapChain == nullptr || swapChain->width() == 0 || swapChain->height() == 0) return fit;
  VIRegisters::Size viSize{320, 240};
  if (useViSize) viSize = registers.outputSize();
  if (viSize.width == 0 || viSize.height == 0) return fit;
  const float vx = float(viSize.width), vy = float(viSize.height);
  const float multiplier = float(std::max<std::uint32_t>(downsampleMultiplier, 1));
  // Only the ratio of the x and y scales affects the result, since f below divides the common
  // factor out again.
  const float sx = resolutionScale.x * vx / multiplier, sy = resolutionScale.y * vy / multiplier;
  const float kx = sx / vx, ky = sy / vy;
  const float w = float(swapChain->width()), h = float(swapChain->height());
  // Fill the height when the image is narrower than the window, else the width.
  const float f = (sx / sy < w / h) ? h / sy : w / sx;
  const VIRegisters::Scale rect = registers.defaultScale();
  // The registers' offset and scale pick the part of the VI area the image covers. With a full
  // rectangle (offset 0, scale 1), 320 x 240 at scale 4 in a 1920 x 1080 window gives sx = 1280,
  // sy = 960 and f = 1080 / 960 = 1.125, so x runs from (0 - 640) * 1.125 + 960 = 240 to 1680 and
  // y from 0 to 1080.
  const float ox = rect.offsetX, oy = rect.offsetY, ow = vx * rect.scaleX, oh = vy * rect.scaleY;
  const float x0 = (ox * kx - sx / 2.0f) * f + w / 2.0f;
  const float y0 = (oy * ky - sy / 2.0f) * f + h / 2.0f;
  const float x1 = ((ox + ow) * kx - sx / 2.0f) * f + w / 2.0f;
  const float y1 = ((oy + oh) * ky - sy / 2.0f) * f + h / 2.0f;
  // A zero or broken scale must not reach the command list as NaN or infinity.
  for (float v : {x0, y0, x1, y1}) {
    if (!std::isfinite(v)) return fit;
  }
  if (!(x1 > x0) || !(y1 > y0)) return fit;
  fit.viewport = {x0, y0, x1 - x0, y1 - y0, 0.0f, 1.0f};
  // The viewport holds a position and a size, but the scissor holds its right and bottom edges.
  fit.scissor = {std::int32_t(std::lround(x0)), std::int32_t(std::lround(y0)), std::int32_t(std::lround(x1)),
                 std::int32_t(std::lround(y1))};
  return fit;
}

// Nothing here waits for the GPU, so lists that use these objects must have finished before
// destruction.
PostEffects::~PostEffects() {
  for (auto& set : bloomSets) set.reset();
  bloom1.reset();
  bloom1Temp.reset();
  bloom2.reset();
  bloom2Temp.reset();
  outputSet.reset();
}

void PostEffects::applyBloom(const VideoOutputParams& params) {
  const VIRegisters::Size scaled = scaledOutputSize(params);
  // Never larger than the texture or the scaled output, and at least 1, which also keeps the
  // division by height below from being by zero.
  const std::uint32_t width = std::max<std::uint32_t>(std::min(params.textureWidth, scaled.width), 1);
  const std::uint32_t height = std::max<std::uint32_t>(std::min(params.textureHeight, scaled.height), 1);

  // Read once, so that the level sizes and the intensity of a frame agree even if the mode is
  // changed meanwhile. Values other than 1 and 2 turn bloom off.
  const std::int32_t mode = bloomMode();
  bloomIntensity = mode == 1 ? 0.6f : mode == 2 ? 1.2f : 0.0f;

  // The bloom works on at most 240 lines whatever the output resolution.
  std::uint32_t w1 = 1, h1 = 1, w2 = 1, h2 = 1;
  if (bloomIntensity > 0.0f) {
    // The first level keeps the aspect and the second halves it: 1280 x 960 gives h1 = 240, w1 =
    // 1280 * 240 / 960 = 320, then 160 x 120. Each side stays at least 1. With bloom off both
    // levels remain 1 x 1, just enough to have something to bind.
    h1 = std::min<std::uint32_t>(height, 240);
    const std::uint32_t f = std::uint32_t(float(width) * float(h1) / float(height) + 0.5f);
    w1 = f < 2 ? 1 : f;
    w2 = f < 2 ? 1 : f / 2;
    h2 = height < 2 ? 1 : h1 / 2;
  }
  rhi::RenderDevice* device = params.device;
  ensureLevel(device, bloom1, bloom1Temp, bloom1Width, bloom1Height, w1, h1);
  ensureLevel(device, bloom2, bloom2Temp, bloom2Width, bloom2Height, w2, h2);
  // Zero intensity skips the compute steps and is also what the output shader receives. The next
  // call works it out from the mode again, so bloom returns by itself once the textures exist.
  if (!bloomNotice.check(bloom1 != nullptr && bloom1Temp != nullptr && bloom2 != nullptr && bloom2Temp != nullptr,
                         "The bloom gets no textures from the device; frames are shown without it until it gets them."))
    bloomIntensity = 0.0f;

  rhi::RenderCommandList* list = params.commandList;
  if (bloomIntensity > 0.0f) {
    // Each step needs its own set: the list runs only after recording, so rewriting one shared set
    // would point the earlier dispatches at the last step's textures. The array must hold at least
    // as many sets as there are steps.
    for (auto& set : bloomSets) {
      if (set == nullptr) set = std::make_unique<TextureToImageDescriptorSet>(device);
    }
    list->bindPipeline(params.passes->bloom.pipeline);
    list->bindComputeLayout(params.passes->bloom.layout);
    struct Step {
      rhi::RenderTexture* source;
      std::uint32_t sourceWidth, sourceHeight;
      rhi::RenderTexture* destination;
      std::uint32_t destinationWidth, destinationHeight;
      std::uint32_t mode;
    };
    // The order is a chain in which each step reads what the one before wrote. Modes 2 and 3 go
    // through the temp texture and back, so no step reads and writes the same texture, and each
    // level's result ends in its main texture. The second level starts from the finished first.
    const Step steps[6] = {
        {params.frameTexture, width, height, bloom1.get(), w1, h1, 0},
        {bloom1.get(), w1, h1, bloom1Temp.get(), w1, h1, 2},
        {bloom1Temp.get(), w1, h1, bloom1.get(), w1, h1, 3},
        {bloom1.get(), w1, h1, bloom2.get(), w2, h2, 1},
        {bloom2.get(), w2, h2, bloom2Temp.get(), w2, h2, 2},
        {bloom2Temp.get(), w2, h2, bloom2.get(), w2, h2, 3},
    };
    for (int i = 0; i < 6; i++) {
      const Step& step = steps[i];
      TextureToImageDescriptorSet& set = *bloomSets[i];
      set.descriptorSet->writeTexture(set.textureIndex, step.source, rhi::RenderTextureLayout::SHADER_READ);
      set.descriptorSet->writeTexture(set.imageIndex, step.destination, rhi::RenderTextureLayout::GENERAL);
      const rhi::RenderTextureBarrier barriers[] = {{step.source, rhi::RenderTextureLayout::SHADER_READ},
                                                    {step.destination, rhi::RenderTextureLayout::GENERAL}};
      // Besides changing layouts, this makes the previous dispatch's writes visible before they
      // are read.
      list->insertBarriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
      const BloomConstants constants{step.sourceWidth, step.sourceHeight, step.destinationWidth,
                                     step.destinationHeight, step.mode};
      list->pushComputeConstants(0, &constants, 0, sizeof(constants));
      list->bindComputeDescriptorSet(set.descriptorSet.get(), 0);
      // Rounds up to whole groups of 8, so a partial group at the edge is still run: a height of
      // 60 gives 67 / 8 = 8 groups.
      list->dispatch((step.destinationWidth + 7) / 8, (step.destinationHeight + 7) / 8, 1);
    }
  }
  // The output pass samples both levels whether bloom is on or not.
  const rhi::RenderTextureBarrier toRead[] = {{bloom1.get(), rhi::RenderTextureLayout::SHADER_READ},
                                              {bloom2.get(), rhi::RenderTextureLayout::SHADER_READ}};
  list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 2);
}

void PostEffects::drawVideoOutput(const VideoOutputParams& params) {
  const FixedPasses& passes = *params.passes;
  const FixedPass* pass = &passes.videoInterfaceLinear;
  const rhi::RenderSampler* sampler = passes.viLinearSampler;
  if (params.filtering == UserConfiguration::Filtering::Nearest) {
    pass = &passes.videoInterfaceNearest;
    sampler = passes.viNearestSampler;
  } else if (params.filtering == UserConfiguration::Filtering::AntiAliasedPixelScaling) {
    // The linear sampler stays in use here, so switching between this filter and the linear one
    // keeps the same descriptor set.
    pass = &passes.videoInterfacePixelScaling;
  }

  const OutputViewport fit = fitOutputViewport(params.swapChain, params.viRegisters, params.resolutionScale,
                                               params.downsampleMultiplier, params.useViSize);
  // Nothing is drawn then, and the window keeps the black that the caller cleared it to.
  if (fit.empty()) return;

  // The samplers are immutable in the set: another filter needs another set.
  if (outputSet == nullptr || outputSetSampler != sampler) {
    outputSet = std::make_unique<VideoOutputDescriptorSet>(sampler, passes.bloomSampler, params.device);
    outputSetSampler = sampler;
  }
  rhi::RenderDescriptorSet* set = outputSet->descriptorSet.get();
  set->writeTexture(outputSet->frameTexture, params.frameTexture, rhi::RenderTextureLayout::SHADER_READ);
  set->writeTexture(outputSet->bloomTexture1, bloom1.get(), rhi::RenderTextureLayout::SHADER_READ);
  set->writeTexture(outputSet->bloomTexture2, bloom2.get(), rhi::RenderTextureLayout::SHADER_READ);

  rhi::RenderCommandList* list = params.commandList;
  list->setViewports(&fit.viewport, 1);
  list->setScissors(&fit.scissor, 1);
  list->bindPipeline(pass->pipeline);
  list->bindGraphicsLayout(pass->layout);
  list->bindGraphicsDescriptorSet(set, 0);

  // This is the unscaled VI size; a height of 480 reaches the shader as 240, while 240 is passed
  // unchanged.
  const VIRegisters::Size out = params.viRegisters.outputSize();
  const float multiplier = float(std::max<std::uint32_t>(params.downsampleMultiplier, 1));
  // Interlaced line counts are given to the screen filter per field.
  const float viHeight = out.height >= 301 ? float(out.height) / 2.0f : float(out.height);
  const VideoOutputConstants constants{float(out.width) * params.resolutionScale.x / multiplier,
                                       float(out.height) * params.resolutionScale.y / multiplier,
                                       float(params.textureWidth),
                                       float(params.textureHeight),
                                       params.viRegisters.gammaDitherScale(),
                                       screenFilterMode(),
                                       float(out.width),
                                       viHeight,
                                       bloomIntensity};
  list->pushGraphicsConstants(0, &constants, 0, sizeof(constants));
  // One triangle without a vertex buffer bound here; the viewport and scissor set above confine it
  // to the fitted area.
  list->drawInstanced(3, 1, 0, 0);
}

}  // namespace render
