/*
 * Manages the GPU textures of one colour or depth drawing surface and records the commands that
 * fill, convert, resolve and shrink it. setupColor and setupDepth, which resize calls on growth,
 * drop everything built on the old textures; framebuffers and descriptor sets are then made on
 * first use and kept until the next release. A drawing pass puts its textures into the layouts it
 * needs, binds a framebuffer and draws three vertices. A multisampled colour target is drawn in
 * one texture and read from a second, and resolvePending marks the second as stale until resolve
 * runs. When the device fails to create an object, the pass that needed it returns early and a
 * later call asks again.
 */
#include "render/render_target.h"

#include "render/texture_specs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

namespace render {

namespace {

using rhi::RenderTextureLayout;

// Keeps a requested texture size between 1 and kMaxSize, so a request of 0 still makes a one-pixel
// texture.
std::uint32_t clampSize(std::uint32_t size) { return std::clamp<std::uint32_t>(size, 1, RenderTarget::kMaxSize); }

// Takes the signed result of lround and compares it before narrowing: a negative value cast
// straight to unsigned would become huge and end at kMaxSize instead of 1.
std::uint32_t clampScaled(long value) {
  if (value < 2) return 1;
  if (value > long(RenderTarget::kMaxSize)) return RenderTarget::kMaxSize;
  return std::uint32_t(value);
}

// Barriers of one pass: it never touches more than four textures.
struct BarrierList {
  std::array<rhi::RenderTextureBarrier, 4> items{};
  std::uint32_t count = 0;
  // Null textures are skipped, so callers can pass an optional one without testing it. Entries
  // past the fourth are dropped silently, so a pass that needs more must enlarge the array.
  void add(rhi::RenderTexture* texture, RenderTextureLayout layout) {
    if (texture != nullptr && count < items.size()) items[count++] = {texture, layout};
  }
  // Submits all collected transitions in one call, which has to come before the draw, resolve or
  // dispatch that relies on the layouts.
  void record(rhi::RenderCommandList* list, rhi::RenderBarrierStages stages) const {
    list->insertBarriers(stages, nullptr, 0, items.data(), count);
  }
};

}  // namespace

RenderTarget::RenderTarget(std::uint32_t address_, std::uint32_t usage_,
                           const rhi::RenderMultisampling& multisampling_, bool highPrecision_)
    : multisampling(multisampling_), address(address_), usage(usage_), highPrecision(highPrecision_) {}

RenderTarget::~RenderTarget() { releaseTextures(); }

// Descriptor sets and framebuffers go first, then the views, then the textures they refer to.
// Width, height and downsampledMultiplier are left as they were, so callers that carry on using
// the target have to update them.
void RenderTarget::releaseTextures() {
  copySourceSet.reset();
  textureCopySet.reset();
  tileCopySourceSet.reset();
  downsampleSet.reset();
  rendererSets[0].reset();
  rendererSets[1].reset();
  framebuffer.reset();
  resolvedFramebuffer.reset();
  textureView.reset();
  resolvedTextureView.reset();
  texture.reset();
  resolvedTexture.reset();
  dummyTexture.reset();
  downsampledTexture.reset();
}

// Grows but does not shrink: each side keeps the larger of the old and new size, so a 320x240
// target asked for 256x480 becomes 320x480. The old contents are not carried over. A true result
// means the textures were replaced, not that the device delivered them.
bool RenderTarget::resize(CommandWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
  if (width >= newWidth && height >= newHeight) return false;
  const std::uint32_t w = std::max(newWidth, width);
  const std::uint32_t h = std::max(newHeight, height);
  if (usage == kDepthUsage) {
    setupDepth(worker, w, h);
  } else {
    setupColor(worker, w, h);
  }
  return true;
}

// Builds the drawing texture and, from two samples up, a single-sample partner of the same size
// and format for resolve to write. If either texture or its view is missing, keepMade discards
// both.
void RenderTarget::setupColor(CommandWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
  releaseTextures();
  const std::uint32_t w = clampSize(newWidth), h = clampSize(newHeight);
  // The downsampled texture has just been released, and 0 marks that none exists, whatever
  // multiplier is asked for next.
  downsampledMultiplier = 0;
  format = colorBufferFormat(highPrecision);
  rhi::RenderClearValue clear;
  clear.format = format;
  // Opaque black, the same value clearColor writes; keep the two equal, because the texture is
  // created with this as its expected clear value.
  clear.color = {0.0f, 0.0f, 0.0f, 1.0f};
  rhi::RenderDevice* device = worker->device;
  texture = device->createTexture(texture2DSpec(w, h, format, rhi::RenderTextureFlag::RENDER_TARGET, multisampling, &clear));
  if (texture != nullptr) textureView = viewOf(*texture, format);
  bool made = textureView != nullptr;
  if (made && multisampling.sampleCount >= 2) {
    resolvedTexture = device->createTexture(texture2DSpec(w, h, format, rhi::RenderTextureFlag::RENDER_TARGET, {}, &clear));
    if (resolvedTexture != nullptr) resolvedTextureView = viewOf(*resolvedTexture, format);
    made = resolvedTextureView != nullptr;
  }
  // The names are set after this test because a failure leaves the texture pointer null.
  if (!keepMade(made, w, h)) return;
  texture->setDebugName("Render Target Color #" + std::to_string(address));
  if (resolvedTexture != nullptr) resolvedTexture->setDebugName("Render Target Color Resolved #" + std::to_string(address));
}

// Depth gets no resolved partner even when multisampled. resolve therefore returns at once for it,
// and convertFromTarget reads the samples through the MS pipelines instead.
void RenderTarget::setupDepth(CommandWorker* worker, std::uint32_t newWidth, std::uint32_t newHeight) {
  releaseTextures();
  const std::uint32_t w = clampSize(newWidth), h = clampSize(newHeight);
  downsampledMultiplier = 0;
  format = depthBufferFormat();
  rhi::RenderClearValue clear;
  clear.format = format;
  // Matches the 1.0 that clearDepth writes.
  clear.depth = {1.0f, 0};
  texture = worker->device->createTexture(
      texture2DSpec(w, h, format, rhi::RenderTextureFlag::DEPTH_TARGET, multisampling, &clear));
  if (texture != nullptr) textureView = viewOf(*texture, format);
  if (!keepMade(textureView != nullptr, w, h)) return;
  texture->setDebugName("Render Target Depth #" + std::to_string(address));
}

// Common end of both setups. A partial result, such as a texture without its view, is thrown away
// whole, so later passes see either a complete target or an empty one. On success the recorded
// size is the clamped one that was really created, not the one requested.
bool RenderTarget::keepMade(bool made, std::uint32_t w, std::uint32_t h) {
  // The generation moves either way: whatever holds the old textures
  // (framebuffers, sets) is made again or dropped.
  textureGeneration++;
  if (!unmade.check(made, "The render target at 0x%08X gets no %s texture of %ux%u from the device; what draws into it "
                          "is skipped until it gets one.",
                    address, usage == kDepthUsage ? "depth" : "colour", w, h)) {
    // Empty and sizeless: every pass skips it and the next resize asks again.
    releaseTextures();
    width = height = 0;
    return false;
  }
  width = w;
  height = h;
  return true;
}

// Makes the colour attachment that a depth target's framebuffer carries beside its depth texture.
// It copies the target's size and sample count, since attachments of one framebuffer have to
// agree, and is released with the other textures so that it follows a resize.
void RenderTarget::setupDummy(CommandWorker* worker) {
  if (dummyTexture != nullptr || isEmpty()) return;
  dummyTexture = worker->device->createTexture(texture2DSpec(width, height, colorBufferFormat(highPrecision),
                                                             rhi::RenderTextureFlag::RENDER_TARGET, multisampling));
  if (dummyTexture != nullptr) dummyTexture->setDebugName("Render Target Dummy");
}

void RenderTarget::createFramebuffer(CommandWorker* worker) {
  if (framebuffer != nullptr) return;
  rhi::RenderFramebufferSpec spec;
  const rhi::RenderTexture* colors[1];
  if (usage == kDepthUsage) {
    setupDummy(worker);
    // Leaves framebuffer null, which framebufferMade then reports as a failure.
    if (dummyTexture == nullptr) return;
    colors[0] = dummyTexture.get();
    spec.depthAttachment = texture.get();
  } else {
    colors[0] = texture.get();
  }
  // The spec points at a local array, so it is valid only until this function returns.
  spec.colorAttachments = colors;
  spec.colorAttachmentsCount = 1;
  framebuffer = worker->device->createFramebuffer(spec);
}

// Creates the chosen framebuffer if it is absent and tells whether it can be bound. Failure is not
// remembered: the field stays null, so the next pass tries again. For a depth target this also
// creates the dummy texture.
bool RenderTarget::framebufferMade(CommandWorker* worker, bool resolved) {
  if (resolved) {
    createResolvedFramebuffer(worker);
  } else {
    createFramebuffer(worker);
  }
  return unmade.check((resolved ? resolvedFramebuffer : framebuffer) != nullptr,
                      "The render target at 0x%08X gets no framebuffer from the device; what draws into it is skipped "
                      "until it gets one.",
                      address);
}

// Tests the descriptor set inside a freshly made wrapper. On false, callers reset the wrapper too;
// otherwise the next call would find a non-null wrapper and use its missing set.
bool RenderTarget::setMade(DescriptorSetDescBuilder& set) {
  return unmade.check(set.descriptorSet != nullptr,
                      "The render target at 0x%08X gets no descriptor set from the device; what reads it is skipped "
                      "until it gets one.",
                      address);
}

// Requires resolvedTexture to exist; drawCopy asks for this framebuffer only after checking that.
void RenderTarget::createResolvedFramebuffer(CommandWorker* worker) {
  if (resolvedFramebuffer != nullptr) return;
  const rhi::RenderTexture* colors[] = {resolvedTexture.get()};
  rhi::RenderFramebufferSpec spec;
  spec.colorAttachments = colors;
  spec.colorAttachmentsCount = 1;
  resolvedFramebuffer = worker->device->createFramebuffer(spec);
}

// Expects the caller to have recorded the barriers and bound the framebuffer. No vertex buffer is
// bound here, so the pipeline has to produce its three vertices by itself, and the viewport places
// them on the target. The constants must match the layout of the given pass.
void RenderTarget::drawFullScreen(rhi::RenderCommandList* list, const rhi::RenderViewport& viewport,
                                  const rhi::RenderRect& scissor, const FixedPass& pass, const void* constants,
                                  std::uint32_t constantsSize, DescriptorSetDescBuilder& set) {
  list->setViewports(&viewport, 1);
  list->setScissors(&scissor, 1);
  list->bindPipeline(pass.pipeline);
  list->bindGraphicsLayout(pass.layout);
  list->pushGraphicsConstants(0, constants, 0, constantsSize);
  list->bindGraphicsDescriptorSet(set.descriptorSet.get(), 0);
  list->drawInstanced(3, 1, 0, 0);
}

// Redraws the source's pixels as the other kind, depth as colour or colour as depth, within the
// given rectangle of this target. The pipeline follows this target's usage and the source's sample
// count.
void RenderTarget::convertFromTarget(CommandWorker* worker, RenderTarget& source, std::uint32_t x, std::uint32_t y,
                                     std::uint32_t w, std::uint32_t h, const FixedPasses& passes) {
  // Only colour from depth and depth from colour exist as pipelines; between
  // targets of one kind the framebuffer would not match the pipeline.
  if (isEmpty() || source.isEmpty() || usage == source.usage) return;
  const bool multisampledSource = source.multisampling.sampleCount > 1;
  rhi::RenderCommandList* list = worker->commandList.get();
  BarrierList barriers;
  const FixedPass* pass;
  if (usage == kDepthUsage) {
    pass = multisampledSource ? &passes.colorToDepthMS : &passes.colorToDepth;
    // Has to run before the barriers are collected: a dummy that is still null would be skipped
    // and then drawn to without its transition.
    setupDummy(worker);
    barriers.add(texture.get(), RenderTextureLayout::DEPTH_WRITE);
    barriers.add(dummyTexture.get(), RenderTextureLayout::COLOR_WRITE);
  } else {
    pass = multisampledSource ? &passes.depthToColorMS : &passes.depthToColor;
    barriers.add(texture.get(), RenderTextureLayout::COLOR_WRITE);
  }
  // The barriers are still only collected here, so leaving now puts nothing in the command list.
  if (!framebufferMade(worker, false)) return;
  // The set is cached on the source because it refers to the source's texture. Any later
  // destination reuses it, and the source's own releaseTextures drops it when that texture goes.
  if (source.copySourceSet == nullptr) {
    source.copySourceSet = std::make_unique<RenderTargetCopyDescriptorSet>(worker->device);
    if (!source.setMade(*source.copySourceSet)) {
      source.copySourceSet.reset();
      return;
    }
    source.copySourceSet->descriptorSet->writeTexture(source.copySourceSet->gInput, source.texture.get(),
                                                      RenderTextureLayout::SHADER_READ, source.textureView.get());
  }
  barriers.add(source.texture.get(), RenderTextureLayout::SHADER_READ);
  barriers.record(list, rhi::RenderBarrierStage::GRAPHICS);
  list->bindFramebuffer(framebuffer.get());
  const std::uint32_t highPrecisionFlag = highPrecision ? 1 : 0;
  // The viewport takes a size but the scissor takes edges: x = 8 with w = 100 gives a scissor from
  // 8 to 108.
  drawFullScreen(list, {float(x), float(y), float(w), float(h), 0.0f, 1.0f},
                 {std::int32_t(x), std::int32_t(y), std::int32_t(x + w), std::int32_t(y + h)}, *pass,
                 &highPrecisionFlag, sizeof(highPrecisionFlag), *source.copySourceSet);
  resolvePending = true;
}

// Copies the area both targets share, from their top left corners, and takes over the source's
// scale settings. Nothing is stretched: 640x480 into 320x960 copies 320x480.
void RenderTarget::copyFromTarget(CommandWorker* worker, RenderTarget& source, const FixedPasses& passes) {
  if (isEmpty() || source.isEmpty()) return;
  const std::uint32_t w = std::min(width, source.width);
  const std::uint32_t h = std::min(height, source.height);
  rhi::RenderCommandList* list = worker->commandList.get();
  BarrierList barriers;
  // Resolving a region with a chosen mode needs the device's resolveModes capability as well as
  // the hardwareResolve setting. The whole-texture call in resolve depends on the setting alone.
  if (passes.hardwareResolve && worker->device->deviceCapabilities().resolveModes) {
    barriers.add(source.texture.get(), RenderTextureLayout::RESOLVE_SOURCE);
    barriers.add(texture.get(), RenderTextureLayout::RESOLVE_DEST);
    barriers.record(list, rhi::RenderBarrierStage::COPY);
    const rhi::RenderRect region{0, 0, std::int32_t(w), std::int32_t(h)};
    list->resolveTextureRegion(texture.get(), 0, 0, source.texture.get(), &region, rhi::RenderResolveMode::AVERAGE);
  } else {
    barriers.add(source.texture.get(), RenderTextureLayout::SHADER_READ);
    // drawCopy writes to the resolved texture where there is one, so that is the texture to move
    // to COLOR_WRITE.
    barriers.add(getResolvedTexture(), RenderTextureLayout::COLOR_WRITE);
    barriers.record(list, rhi::RenderBarrierStage::GRAPHICS);
    if (source.textureCopySet == nullptr) {
      source.textureCopySet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
      if (!source.setMade(*source.textureCopySet)) {
        source.textureCopySet.reset();
        return;
      }
      source.textureCopySet->descriptorSet->writeTexture(source.textureCopySet->gInput, source.texture.get(),
                                                         RenderTextureLayout::SHADER_READ, source.textureView.get());
    }
    // A multisampled source can only be read by the resolving copy.
    drawCopy(worker, *source.textureCopySet, 0, 0, w, h,
             source.multisampling.sampleCount > 1 ? passes.msaaResolve : passes.textureCopy);
  }
  // The pixels now have the source's scale, so its values must come along: applyRDRAMUpload places
  // rows by resolutionScale, and downsample uses downsampleMultiplier and offsetX.
  resolutionScale = source.resolutionScale;
  downsampleMultiplier = source.downsampleMultiplier;
  misalignmentX = source.misalignmentX;
  offsetX = source.offsetX;
}

// Records no barriers: the caller must already have the set's texture in SHADER_READ and the
// destination in COLOR_WRITE.
void RenderTarget::drawTextureCopy(CommandWorker* worker, DescriptorSetDescBuilder& set, std::uint32_t x,
                                   std::uint32_t y, std::uint32_t w, std::uint32_t h, const FixedPasses& passes) {
  drawCopy(worker, set, x, y, w, h, passes.textureCopy);
}

// Draws into the resolved texture if there is one, otherwise into the main texture. It leaves
// resolvePending alone, because setting it would make the next resolve overwrite this copy with
// the multisampled contents.
void RenderTarget::drawCopy(CommandWorker* worker, DescriptorSetDescBuilder& set, std::uint32_t x, std::uint32_t y,
                            std::uint32_t w, std::uint32_t h, const FixedPass& pass) {
  rhi::RenderCommandList* list = worker->commandList.get();
  const bool resolved = resolvedTexture != nullptr;
  if (!framebufferMade(worker, resolved)) return;
  list->bindFramebuffer(resolved ? resolvedFramebuffer.get() : framebuffer.get());
  const float rect[4] = {float(x), float(y), float(w), float(h)};
  drawFullScreen(list, {float(x), float(y), float(w), float(h), 0.0f, 1.0f},
                 {std::int32_t(x), std::int32_t(y), std::int32_t(x + w), std::int32_t(y + h)}, pass, rect, sizeof(rect), set);
}

// Draws uploaded values, with their mask, over this target. w, h and topRow are in unscaled
// pixels; resolutionScale turns them into target pixels.
void RenderTarget::applyRDRAMUpload(CommandWorker* worker, const RDRAMUpload& upload, std::uint32_t w,
                                    std::uint32_t h, std::uint32_t topRow, const FixedPasses& passes) {
  // A colour upload drawn into a depth target (or the reverse) would use a
  // pipeline its framebuffer does not match.
  if (isEmpty() || (upload.isDepth != 0) != (usage == kDepthUsage) || upload.readSet == nullptr) return;
  rhi::RenderCommandList* list = worker->commandList.get();
  BarrierList barriers;
  const FixedPass* pass;
  if (usage == kDepthUsage) {
    pass = &passes.writeBackDepth;
    setupDummy(worker);
    barriers.add(texture.get(), RenderTextureLayout::DEPTH_WRITE);
  } else {
    pass = &passes.writeBackColor;
    barriers.add(texture.get(), RenderTextureLayout::COLOR_WRITE);
  }
  if (!framebufferMade(worker, false)) return;
  barriers.add(upload.valueTexture.get(), RenderTextureLayout::SHADER_READ);
  barriers.add(upload.maskTexture.get(), RenderTextureLayout::SHADER_READ);
  // For depth this is the fourth entry and fills the BarrierList exactly. It is added after
  // framebufferMade has confirmed that the dummy exists.
  if (usage == kDepthUsage) barriers.add(dummyTexture.get(), RenderTextureLayout::COLOR_WRITE);
  barriers.record(list, rhi::RenderBarrierStage::GRAPHICS);

  // The upload keeps its proportions at the smaller scale, centred on the
  // axis whose scale is larger.
  const float sx = resolutionScale.x, sy = resolutionScale.y;
  rhi::RenderViewport viewport;
  if (sx <= sy) {
    viewport.width = float(w) * sx;
    viewport.height = float(h) * sx;
    viewport.x = 0.0f;
    // The centre of the scaled rows minus half the drawn height. With h = 240, topRow = 10, sx = 2
    // and sy = 3, the rows span 30 to 750 with centre 390; the drawn height is 480, so y is 150.
    viewport.y = (float(h) * sy * 0.5f + sy * float(topRow)) - (float(h) * sx) * 0.5f;
  } else {
    viewport.width = float(w) * sy;
    // The same centring sideways: w = 320 with sx = 4 and sy = 2 draws 640 pixels in a 1280 wide
    // span, starting at x = 320.
    viewport.x = float(w) * sx * 0.5f - (float(w) * sy) * 0.5f;
    viewport.height = float(h) * sy;
    viewport.y = float(topRow) * sy;
  }
  // Rounded outwards so that partly covered edge pixels are not cut off: y = 10.5 with height
  // 20.25 gives rows 10 to 31.
  const rhi::RenderRect scissor{std::int32_t(std::floor(viewport.x)), std::int32_t(std::floor(viewport.y)),
                                std::int32_t(std::ceil(viewport.x + viewport.width)),
                                std::int32_t(std::ceil(viewport.y + viewport.height))};
  list->bindFramebuffer(framebuffer.get());
  // The pass receives the unscaled size, while the viewport carries the scaling.
  const std::uint32_t size[2] = {w, h};
  drawFullScreen(list, viewport, scissor, *pass, size, sizeof(size), *upload.readSet);
  resolvePending = true;
}

void RenderTarget::clearColor(CommandWorker* worker) {
  if (isEmpty() || !framebufferMade(worker, false)) return;
  rhi::RenderCommandList* list = worker->commandList.get();
  BarrierList barriers;
  barriers.add(texture.get(), RenderTextureLayout::COLOR_WRITE);
  barriers.record(list, rhi::RenderBarrierStage::GRAPHICS);
  list->bindFramebuffer(framebuffer.get());
  // Acts on the framebuffer bound just above, so the bind has to come first.
  list->clearColorAttachment(0, {0.0f, 0.0f, 0.0f, 1.0f});
  resolvePending = true;
}

// Meant for a depth target. framebufferMade comes before the barriers because it is what creates
// the dummy texture they name.
void RenderTarget::clearDepth(CommandWorker* worker) {
  if (isEmpty() || !framebufferMade(worker, false)) return;
  rhi::RenderCommandList* list = worker->commandList.get();
  BarrierList barriers;
  barriers.add(texture.get(), RenderTextureLayout::DEPTH_WRITE);
  barriers.add(dummyTexture.get(), RenderTextureLayout::COLOR_WRITE);
  barriers.record(list, rhi::RenderBarrierStage::GRAPHICS);
  list->bindFramebuffer(framebuffer.get());
  list->clearDepthAttachment(true, false, 1.0f, 0);
  resolvePending = true;
}

// Brings the single-sample texture up to date with the multisampled one, and does nothing if no
// drawing has happened since the last time or the target has no such texture.
void RenderTarget::resolve(CommandWorker* worker, const FixedPasses& passes) {
  if (!resolvePending || resolvedTexture == nullptr) return;
  rhi::RenderCommandList* list = worker->commandList.get();
  BarrierList barriers;
  if (passes.hardwareResolve) {
    barriers.add(texture.get(), RenderTextureLayout::RESOLVE_SOURCE);
    barriers.add(resolvedTexture.get(), RenderTextureLayout::RESOLVE_DEST);
    barriers.record(list, rhi::RenderBarrierStage::COPY);
    list->resolveWholeTexture(resolvedTexture.get(), texture.get());
  } else {
    barriers.add(texture.get(), RenderTextureLayout::SHADER_READ);
    barriers.add(resolvedTexture.get(), RenderTextureLayout::COLOR_WRITE);
    barriers.record(list, rhi::RenderBarrierStage::GRAPHICS);
    // copyFromTarget fills this same field when this target is its source, so whichever runs first
    // makes the set for both.
    if (textureCopySet == nullptr) {
      textureCopySet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
      if (!setMade(*textureCopySet)) {
        textureCopySet.reset();
        // resolvePending stays set on this path, so the next call tries the resolve again.
        return;
      }
      textureCopySet->descriptorSet->writeTexture(textureCopySet->gInput, texture.get(),
                                                  RenderTextureLayout::SHADER_READ, textureView.get());
    }
    drawCopy(worker, *textureCopySet, 0, 0, width, height, passes.msaaResolve);
  }
  resolvePending = false;
}

// Shrinks the target into downsampledTexture with a compute box filter. Resolving comes first
// because the filter reads the single-sample texture where there is one.
void RenderTarget::downsample(CommandWorker* worker, const FixedPasses& passes) {
  if (isEmpty()) return;
  resolve(worker, passes);
  // A multiplier of 0 counts as 1, which also keeps the divisions below valid.
  const std::uint32_t multiplier = std::max<std::uint32_t>(downsampleMultiplier, 1);
  if (downsampledMultiplier != multiplier) {
    downsampledTexture.reset();
    downsampledMultiplier = 0;
  }
  // Division rounds down but not below one pixel: 641 / 2 gives 320, and 3 / 4 gives 1.
  const std::uint32_t downWidth = std::max<std::uint32_t>(width / multiplier, 1);
  const std::uint32_t downHeight = std::max<std::uint32_t>(height / multiplier, 1);
  if (downsampledTexture == nullptr) {
    downsampledTexture = worker->device->createTexture(
        texture2DSpec(downWidth, downHeight, colorBufferFormat(highPrecision),
                      rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
    if (!unmade.check(downsampledTexture != nullptr,
                      "The render target at 0x%08X gets no downsampled texture from the device; it is shown without "
                      "until it gets one.",
                      address)) {
      return;
    }
    downsampledTexture->setDebugName("Render Target Downsampled");
    // Recorded only once the texture exists, so it describes the texture actually held.
    downsampledMultiplier = multiplier;
  }
  if (downsampleSet == nullptr) downsampleSet = std::make_unique<TextureToImageDescriptorSet>(worker->device);
  if (!setMade(*downsampleSet)) {
    downsampleSet.reset();
    return;
  }
  rhi::RenderTexture* source = getResolvedTexture();
  rhi::RenderDescriptorSet* set = downsampleSet->descriptorSet.get();
  // Written on every call, not just at creation: a changed multiplier replaces downsampledTexture
  // while the set is kept, and the old entry would point at a released texture.
  set->writeTexture(downsampleSet->textureIndex, source, RenderTextureLayout::SHADER_READ, getResolvedTextureView());
  set->writeTexture(downsampleSet->imageIndex, downsampledTexture.get(), RenderTextureLayout::GENERAL, nullptr);

  rhi::RenderCommandList* list = worker->commandList.get();
  BarrierList barriers;
  barriers.add(source, RenderTextureLayout::SHADER_READ);
  barriers.add(downsampledTexture.get(), RenderTextureLayout::GENERAL);
  barriers.record(list, rhi::RenderBarrierStage::COMPUTE);
  list->bindPipeline(passes.boxFilter.pipeline);
  list->bindComputeLayout(passes.boxFilter.layout);
  // Pushed as raw bytes, six four-byte values in this order, so the order and types must stay in
  // step with what the box filter reads.
  struct {
    std::uint32_t width, height, multiplierX, multiplierY;
    std::int32_t offsetX;
    std::uint32_t zero;
  } constants{width, height, multiplier, multiplier, offsetX, 0};
  list->pushComputeConstants(0, &constants, 0, sizeof(constants));
  list->bindComputeDescriptorSet(set, 0);
  // Counts groups of eight pixels a side, rounded up so the remainder is covered: 320 gives 40
  // groups and 321 gives 41.
  list->dispatch((downWidth + 7) >> 3, (downHeight + 7) >> 3, 1);
}

// Gives the scaled texture size, rounded to the nearest pixel and held between 1 and kMaxSize,
// plus the shift that puts half of the extra width on a whole step of the vertical scale.
void RenderTarget::computeScaledSize(std::uint32_t nativeWidth, std::uint32_t nativeHeight, Float2 scale,
                                     std::uint32_t& outWidth, std::uint32_t& outHeight, std::int32_t& misalignment) {
  outWidth = clampScaled(std::lround(float(nativeWidth) * scale.x));
  outHeight = clampScaled(std::lround(float(nativeHeight) * scale.y));
  // The width the vertical scale would give: the extra width of a wider
  // horizontal scale is split evenly on the vertical scale's pixel grid.
  const std::int32_t verticalWidth = std::int32_t(clampScaled(std::lround(float(nativeWidth) * scale.y)));
  // The clamp keeps the grid at 1 or more, so a vertical scale below 0.5 cannot cause a modulo by
  // zero.
  const std::int32_t grid = std::int32_t(clampScaled(std::lround(scale.y)));
  // With native width 320 and scale 4 by 3, the widths are 1280 and 960, half the difference is
  // 160, and 160 % 3 = 1 gives a misalignment of 2, since 162 divides by 3. The outer modulo turns
  // a full grid step into 0 when the half already fits.
  misalignment = (grid - ((std::abs(std::int32_t(outWidth) - verticalWidth) >> 1) % grid)) % grid;
}

// Raises the horizontal scale just enough to make the scaled width even, changing the caller's
// scale as well as returning it; scale.y is untouched. Width 320 at 1.003 rounds to 321, becomes
// 322, and the scale ends at 1.00625. nativeWidth must not be 0, as it is the divisor.
Float2 RenderTarget::alignScaleToEvenWidth(std::uint32_t nativeWidth, Float2& scale) {
  const std::uint32_t scaled = clampScaled(std::lround(scale.x * float(nativeWidth)));
  scale.x = float(scaled + (scaled & 1)) / float(nativeWidth);
  return scale;
}

}  // namespace render
