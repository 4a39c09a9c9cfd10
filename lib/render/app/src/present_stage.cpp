#include "render/present_stage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "platform/test_status.h"
#include "platform/time.h"
#include "render/application.h"
#include "render/render_hooks.h"
#include "render/texture_specs.h"
#include "render/thread_naming.h"

namespace render {
namespace {

constexpr std::uint32_t kUnknownRate = 0xFFFFFFFFu;

void textureBarrier(rhi::RenderCommandList* list, rhi::RenderTexture* texture, rhi::RenderTextureLayout layout) {
  const rhi::RenderTextureBarrier barrier{texture, layout};
  list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
}

// The smaller of two rates, 0 standing for an unknown one.
std::uint32_t smallerKnownRate(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t x = a == 0 ? kUnknownRate : a, y = b == 0 ? kUnknownRate : b;
  const std::uint32_t r = std::min(x, y);
  return r == kUnknownRate ? 0 : r;
}

// A candidate of the workload thread also matches one of the last VIs that
// showed it, so a game that queues its framebuffers shows the newest one.
bool matchesRecentVI(const Framebuffer& candidate, const RecentVIs& recent, const VIRegisters& vi) {
  for (std::uint32_t i = 0; i < 3; ++i) {
    const RecentVIs::Entry& e = recent.entry(i);
    if (candidate.address == e.registers.displayedAddress() && candidate.width == e.value &&
        candidate.siz == e.registers.pixelSizeCode() && e.registers.sameOutput(vi))
      return true;
  }
  return false;
}

}  // namespace

PresentStage::~PresentStage() { stopThread(); }

void PresentStage::stopThread() {
  stop();
  if (context.sharedState != nullptr) {
    { std::lock_guard lock(context.sharedState->framesMutex); }
    context.sharedState->framesChanged.notify_all();
  }
  if (presentThread.joinable()) presentThread.join();
  presentedCondition.notify_all();
}

void PresentStage::start(const Setup& setup) {
  context = setup;
  postEffects = std::make_unique<PostEffects>();
  running = true;
  presentThread = std::thread([this] { run(); });
}

bool PresentStage::swapChainEmpty() const {
  return context.swapChain == nullptr || context.swapChain->width() == 0 || context.swapChain->height() == 0;
}

void PresentStage::run() {
  nameCurrentThread("Render Present");
  rhi::RenderDevice* device = context.device;
  rhi::RenderSwapChain* swapChain = context.swapChain;
  acquireSemaphore = device->createCommandSemaphore();
  if (swapChain != nullptr)
    while (releaseSemaphores.size() < swapChain->textureCount())
      releaseSemaphores.push_back(device->createCommandSemaphore());
  presentWaitCapable = device->deviceCapabilities().presentWait;
  displayTimingCapable = device->deviceCapabilities().displayTiming;
  swapChainUsable = swapChain != nullptr && !swapChain->sizeChanged();

  std::uint32_t index = 0;
  bool moreQueued = false;
  bool stalled = false;
  for (;;) {
    // Before the first request frames of its own come every idle interval;
    // after one, only once the game has sent nothing for the stall time.
    std::uint32_t wait = 0;
    if (context.idleFrameMilliseconds != 0) {
      if (!requestTaken || stalled) wait = context.idleFrameMilliseconds;
      else wait = context.stallMilliseconds;
    }
    bool timedOut = false;
    const bool taken = wait != 0 ? takeRequestWithin(index, moreQueued, std::chrono::milliseconds(wait), timedOut)
                                 : takeRequest(index, moreQueued);
    if (taken) {
      requestTaken = true;
      stalled = false;
      handleRequest(index, moreQueued);
    } else if (timedOut) {
      stalled = requestTaken;
      presentIdleFrame();
    } else {
      break;
    }
  }

  // Leave the last acquired image in the present layout so the swap chain
  // can be destroyed; it is not shown.
  std::uint32_t textureIndex = 0;
  if (!swapChainEmpty() && swapChainUsable && swapChain->acquireNextTexture(acquireSemaphore.get(), &textureIndex)) {
    rhi::RenderCommandList* list = context.worker->commandList.get();
    list->beginRecording();
    textureBarrier(list, swapChain->textureAt(textureIndex), rhi::RenderTextureLayout::PRESENT);
    list->endRecording();
    rhi::RenderCommandSemaphore* wait[] = {acquireSemaphore.get()};
    context.worker->commandQueue->submitCommandLists(&list, 1, wait, 1, nullptr, 0, context.worker->commandFence.get());
    context.worker->awaitFence();
  }
}

void PresentStage::refreshDisplayRate() {
  std::uint32_t windowRate = 0;
  if (context.window != nullptr) {
    context.window->detectRefreshRate();
    windowRate = context.window->displayRefreshRate();
  }
  const std::uint32_t rate = smallerKnownRate(windowRate, cachedSwapChainRate == kUnknownRate ? 0 : cachedSwapChainRate.load());
  std::lock_guard lock(context.sharedState->mutex);
  context.sharedState->displayRefreshRate = rate;
}

void PresentStage::resizeSwapChain() {
  rhi::RenderSwapChain* swapChain = context.swapChain;
  if (swapChain == nullptr) return;
  // Nothing may still use the old images.
  { CommandWorkerRun idle(*context.worker); }
  swapChainUsable = swapChain->recreate();
  swapFramebuffers.clear();
  if (swapChainUsable) {
    const std::uint32_t width = swapChain->width(), height = swapChain->height();
    {
      std::lock_guard lock(context.sharedState->mutex);
      if (width != context.sharedState->swapChainWidth || height != context.sharedState->swapChainHeight) {
        context.sharedState->swapChainWidth = width;
        context.sharedState->swapChainHeight = height;
        context.sharedState->swapChainSizeChanged = true;
      }
    }
    while (releaseSemaphores.size() < swapChain->textureCount())
      releaseSemaphores.push_back(context.device->createCommandSemaphore());
  }
  refreshDisplayRate();
}

void PresentStage::markSetPresented() {
  SharedRenderState& shared = *context.sharedState;
  {
    std::lock_guard lock(shared.framesMutex);
    InterpolatedFrameSet& set = shared.frameSets[shared.currentFrameSet];
    set.presentedCount = set.frameCount;
  }
  shared.framesChanged.notify_all();
}

void PresentStage::handleRequest(std::uint32_t index, bool moreQueued) {
  std::lock_guard presenting(presentingMutex);
  PresentRequest& request = requests[index];
  rhi::RenderSwapChain* swapChain = context.swapChain;

  if (swapChain != nullptr && (swapChain->sizeChanged() || !swapChainUsable)) {
    resizeSwapChain();
  } else if (context.window != nullptr && context.window->detectWindowMoved()) {
    refreshDisplayRate();
  }
  if (displayTimingCapable && swapChain != nullptr) {
    std::uint32_t rate = swapChain->refreshRate();
    if (rate == 0) rate = kUnknownRate;
    if (rate != cachedSwapChainRate) {
      const std::uint32_t windowRate = context.window != nullptr ? context.window->displayRefreshRate() : 0;
      {
        std::lock_guard lock(context.sharedState->mutex);
        context.sharedState->displayRefreshRate = smallerKnownRate(rate == kUnknownRate ? 0 : rate, windowRate);
      }
      cachedSwapChainRate = rate;
    }
  }

  const bool skip = moreQueued || swapChainEmpty();
  if (context.workloadStage != nullptr) context.workloadStage->blockUntilProcessed(request.workloadId);
  if (running.load()) {
    performFramebufferOperations(request);
    if (skip) {
      markSetPresented();
      markPresented(request.presentId);
    } else {
      present(request);
    }
  }

  if (!request.replay) {
    if (!request.framebufferOperations.empty()) {
      std::lock_guard lock(rdramMutex);
      for (const FramebufferOperation& op : request.framebufferOperations)
        if (op.type == FramebufferOperation::Type::WriteChanges) operationsPool.release(op.writeChanges.uploadId);
      request.framebufferOperations.clear();
    }
    advanceReleasedCursor();
  }
}

// The CPU's writes into the displayed framebuffer, as the screen update found
// them, drawn into the render side's target of it. A skipped request's are
// drawn too: each change mask was taken against what the one before left in
// the emulator's copy, so a mask left out would keep its pixels stale under
// the later ones, and the CPU's bytes count as seen once handed over.
void PresentStage::performFramebufferOperations(PresentRequest& request) {
  if (request.framebufferOperations.empty() || context.pipelines == nullptr) return;
  SharedRenderState& shared = *context.sharedState;
  Float2 scale;
  {
    std::lock_guard lock(shared.mutex);
    scale = {shared.resolutionScale[0], shared.resolutionScale[1]};
  }
  // The workload thread draws the same tracker's targets under presentMutex.
  std::lock_guard present(shared.presentMutex);
  std::lock_guard lock(rdramMutex);
  CommandWorkerRun run(*context.worker);
  std::set<RenderTarget*> resized;
  shared.framebufferTracker.performOperations(context.worker, operationsPool, nullptr, *context.pipelines, nullptr,
                                              request.framebufferOperations, shared.renderTargetTable, scale, 0, 0,
                                              resized);
}

RenderTarget* PresentStage::showFallbackImage(PresentRequest& request) {
  const VIRegisters& vi = request.vi;
  const VIRegisters::Size size = vi.outputSize();
  fallbackFramebuffer.address = vi.displayedAddress();
  fallbackFramebuffer.width = size.width;
  fallbackFramebuffer.height = size.height;
  fallbackFramebuffer.siz = vi.pixelSizeCode();
  RenderTarget& target = context.sharedState->renderTargetTable.getOrCreate(
      {fallbackFramebuffer.address, size.width, fallbackFramebuffer.siz, RenderTarget::kColorUsage}, true);
  {
    CommandWorkerRun run(*context.worker);
    target.resize(context.worker, size.width, size.height);
    target.resolutionScale = {1.0f, 1.0f};
    target.downsampleMultiplier = 1;
    fallbackFramebuffer.storage.resetUploadSlots();
    target.clearColor(context.worker);
    // Only the rows the copy holds: a VI of another pixel size than its
    // image, or one past the RAM's end, leaves the rest black.
    const std::uint32_t rowBytes = fallbackFramebuffer.rowBytes(size.width);
    const std::uint32_t rows =
        rowBytes == 0 ? 0 : std::min<std::uint32_t>(size.height, std::uint32_t(request.rdramCopy.size() / rowBytes));
    if (rows != 0 && fallbackFramebuffer.siz >= 2) {
      RDRAMUpload* upload = fallbackFramebuffer.uploadRows(context.worker, rdramPool, RenderTarget::kColorUsage, 0,
                                                           request.rdramCopy.data(), rows, *context.passes);
      if (upload != nullptr) target.applyRDRAMUpload(context.worker, *upload, size.width, rows, 0, *context.passes);
    }
    rdramPool.releaseAll();
  }
  if (!request.replay && vi.differsFrom(recentVIs.latest().registers)) recentVIs.pushRegisters(vi, size.width);
  return target.isEmpty() ? nullptr : &target;
}

bool PresentStage::ensureSwapFramebuffers() {
  rhi::RenderSwapChain* swapChain = context.swapChain;
  if (swapChain == nullptr) return false;
  if (swapFramebuffers.empty()) swapFramebuffers.resize(swapChain->textureCount());
  bool made = true;
  // Only those the device gave none for last time are asked for again.
  for (std::uint32_t i = 0; i < swapFramebuffers.size(); ++i) {
    if (swapFramebuffers[i] != nullptr) continue;
    const rhi::RenderTexture* color[] = {swapChain->textureAt(i)};
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = color;
    spec.colorAttachmentsCount = 1;
    swapFramebuffers[i] = context.device->createFramebuffer(spec);
    made = made && swapFramebuffers[i] != nullptr;
  }
  return swapNotice.check(made, "The window's images get no framebuffers from the device; they are shown undrawn "
                                "until they get them.");
}

void PresentStage::keepLastImage(rhi::RenderCommandList* list, rhi::RenderTexture* texture, rhi::RenderFormat format,
                                 const VideoOutputParams& params) {
  if (!lastShown.texture || lastShown.format != format || lastShown.params.textureWidth != params.textureWidth ||
      lastShown.params.textureHeight != params.textureHeight) {
    lastShown.texture = context.device->createTexture(
        texture2DSpec(params.textureWidth, params.textureHeight, format, rhi::RenderTextureFlag::NONE));
    lastShown.format = format;
    if (lastShown.texture) lastShown.texture->setDebugName("Present Last Image");
  }
  lastShown.params = params;
  lastShown.shown = lastShown.texture != nullptr;
  if (!lastShown.shown) return;
  lastShown.params.frameTexture = lastShown.texture.get();
  const rhi::RenderTextureBarrier toCopy[] = {{texture, rhi::RenderTextureLayout::COPY_SOURCE},
                                              {lastShown.texture.get(), rhi::RenderTextureLayout::COPY_DEST}};
  list->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
  list->copyWholeTexture(lastShown.texture.get(), texture);
  textureBarrier(list, lastShown.texture.get(), rhi::RenderTextureLayout::SHADER_READ);
}

void PresentStage::drawFrame(const VIRegisters& vi, RenderTarget* target, const UserConfiguration::Filtering filtering,
                             bool useViSize, bool& acquired, std::uint32_t& textureIndex, bool fromLastImage) {
  rhi::RenderSwapChain* swapChain = context.swapChain;
  ensureSwapFramebuffers();
  acquired = swapChain->acquireNextTexture(acquireSemaphore.get(), &textureIndex);
  swapChainUsable = acquired;
  if (!acquired || textureIndex >= swapFramebuffers.size() || textureIndex >= releaseSemaphores.size()) {
    acquired = swapChainUsable = false;
    return;
  }
  CommandWorker& worker = *context.worker;
  rhi::RenderCommandList* list = worker.commandList.get();
  rhi::RenderTexture* swapTexture = swapChain->textureAt(textureIndex);
  list->beginRecording();
  textureBarrier(list, swapTexture, rhi::RenderTextureLayout::COLOR_WRITE);

  VideoOutputParams params;
  params.device = context.device;
  params.commandList = list;
  params.swapChain = swapChain;
  params.passes = context.passes;
  params.filtering = filtering;
  params.viRegisters = vi;
  params.useViSize = useViSize;
  rhi::RenderTexture* texture = nullptr;
  if (fromLastImage) {
    if (lastShown.shown) {
      params = lastShown.params;
      params.device = context.device;
      params.commandList = list;
      params.swapChain = swapChain;
      params.passes = context.passes;
      texture = lastShown.texture.get();
      postEffects->applyBloom(params);
    } else if (!requestTaken && !standInTexture && firstFramePassesAllowed.load()) {
      prepareFirstFramePasses(list, params);
      texture = params.frameTexture;
    }
  } else if (target != nullptr) {
    params.resolutionScale = target->resolutionScale;
    params.downsampleMultiplier = target->downsampleMultiplier;
    if (target->downsampleMultiplier >= 2) {
      target->downsample(context.worker, *context.passes);
      texture = target->downsampledTexture.get();
      params.textureWidth = target->width / target->downsampleMultiplier;
      params.textureHeight = target->height / target->downsampleMultiplier;
    }
    // Without its downsampled texture (the device gave none) the target is
    // shown at its own size.
    if (texture == nullptr) {
      params.downsampleMultiplier = 1;
      target->resolve(context.worker, *context.passes);
      texture = target->getResolvedTexture();
      params.textureWidth = target->width;
      params.textureHeight = target->height;
    }
    params.frameTexture = texture;
    if (texture != nullptr) postEffects->applyBloom(params);
    if (texture != nullptr && context.stallMilliseconds != 0) keepLastImage(list, texture, target->format, params);
  }
  if (!fromLastImage && texture == nullptr) lastShown.shown = false;
  // An image without its framebuffer (the device gave none, and it was
  // said) is still given back and presented, so that the swap chain and
  // whoever waits for presents go on; nothing is drawn into it.
  rhi::RenderFramebuffer* framebuffer = swapFramebuffers[textureIndex].get();
  if (framebuffer != nullptr) {
    list->bindFramebuffer(framebuffer);
    list->clearColorAttachment(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    if (texture != nullptr) {
      textureBarrier(list, texture, rhi::RenderTextureLayout::SHADER_READ);
      postEffects->drawVideoOutput(params);
    }
  }
  // The stand-in is black: the frame shows no image.
  shownTexture = framebuffer == nullptr || (texture != nullptr && texture == standInTexture.get()) ? nullptr : texture;
  if (PresentHook hook = get_present_hook()) hook(list, framebuffer);
  {
    std::lock_guard lock(inspectorMutex);
    if (inspector) inspector->drawToCommandList(list);
    textureBarrier(list, swapTexture, rhi::RenderTextureLayout::PRESENT);
    list->endRecording();
    rhi::RenderCommandSemaphore* wait[] = {acquireSemaphore.get()};
    rhi::RenderCommandSemaphore* signal[] = {releaseSemaphores[textureIndex].get()};
    const rhi::RenderCommandList* lists[] = {list};
    worker.commandQueue->submitCommandLists(lists, 1, wait, 1, signal, 1, worker.commandFence.get());
    worker.awaitFence();
  }
}

// The VI output at the configured filtering and the bloom chain over a black
// 320 x 240 image of the game's target format, as a game frame takes them.
void PresentStage::prepareFirstFramePasses(rhi::RenderCommandList* list, VideoOutputParams& params) {
  SharedRenderState& shared = *context.sharedState;
  const VIRegisters::Size size{320, 240};
  const rhi::RenderFormat format = colorBufferFormat(shared.renderTargetTable.currentHighPrecisionColor());
  standInTexture = context.device->createTexture(
      texture2DSpec(size.width, size.height, format, rhi::RenderTextureFlag::RENDER_TARGET));
  if (!standInTexture) return;
  standInTexture->setDebugName("Present First Frame Stand-In");
  const rhi::RenderTexture* color[] = {standInTexture.get()};
  rhi::RenderFramebufferSpec spec;
  spec.colorAttachments = color;
  spec.colorAttachmentsCount = 1;
  standInFramebuffer = context.device->createFramebuffer(spec);
  textureBarrier(list, standInTexture.get(), rhi::RenderTextureLayout::COLOR_WRITE);
  list->bindFramebuffer(standInFramebuffer.get());
  list->clearColorAttachment(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
  textureBarrier(list, standInTexture.get(), rhi::RenderTextureLayout::SHADER_READ);
  {
    std::lock_guard lock(shared.mutex);
    params.filtering = shared.userConfig.filtering;
  }
  // What the VI shows of a 320 x 240 picture on NTSC.
  params.viRegisters.status = 2;
  params.viRegisters.width = size.width;
  params.viRegisters.hStart = (0x6Cu << 16) | 0x2ECu;
  params.viRegisters.vStart = (35u << 16) | 511u;
  params.viRegisters.xScale = 0x200;
  params.viRegisters.yScale = 0x400;
  params.textureWidth = size.width;
  params.textureHeight = size.height;
  params.frameTexture = standInTexture.get();
  postEffects->applyBloom(params);
}

void PresentStage::presentFrame(std::uint32_t textureIndex, std::uint32_t targetRate, std::uint32_t workloadRate) {
  // Pacing only spreads interpolated frames; at the game's own rate the
  // swap chain's own timing is better.
  if (lastPresentTime != 0 && targetRate != 0 && targetRate > workloadRate)
    preciseSleep(static_cast<std::int64_t>(lastPresentTime + 1000000000ull / targetRate));
  if (presentWaitCapable) context.swapChain->waitForPresent();
  lastPresentTime = MonotonicTime::now().ns;
  rhi::RenderCommandSemaphore* wait[] = {releaseSemaphores[textureIndex].get()};
  swapChainUsable = context.swapChain->presentImage(textureIndex, wait, 1);
  presentLog.lap();
}

void PresentStage::presentIdleFrame() {
  std::lock_guard presenting(presentingMutex);
  rhi::RenderSwapChain* swapChain = context.swapChain;
  if (swapChain == nullptr) return;
  if (swapChain->sizeChanged() || !swapChainUsable) resizeSwapChain();
  if (!swapChainUsable || swapChainEmpty()) return;
  // Before the first image the frame is black under the UI; after a stall
  // it is the last image shown (black when that was black).
  bool acquired = false;
  std::uint32_t textureIndex = 0;
  drawFrame(VIRegisters{}, nullptr, UserConfiguration::Filtering::Linear, false, acquired, textureIndex, true);
  if (acquired && swapChainUsable) presentFrame(textureIndex, 0, 0);
}

void PresentStage::present(PresentRequest& request) {
  SharedRenderState& shared = *context.sharedState;
  const std::uint32_t sampleCount = shared.renderTargetTable.currentMultisampling().sampleCount;
  EnhancementConfiguration::PresentationMode mode;
  bool removeBlackBorders;
  UserConfiguration::Filtering filtering;
  std::uint32_t workloadRate, targetRate;
  {
    std::lock_guard lock(shared.mutex);
    mode = shared.enhancementConfig.presentationMode;
    removeBlackBorders = shared.enhancementConfig.removeBlackBorders;
    filtering = shared.userConfig.filtering;
    workloadRate = shared.lastWorkloadRate;
    targetRate = shared.targetRate;
  }

  std::uint32_t setIndex;
  {
    std::lock_guard lock(shared.framesMutex);
    setIndex = shared.currentFrameSet;
  }
  InterpolatedFrameSet& frameSet = shared.frameSets[setIndex];

  // presentMutex keeps the workload thread from changing the game's target
  // until this request's first frame is shown. Taken at most once per
  // request, whichever path chooses the target.
  std::unique_lock presentLock(shared.presentMutex, std::defer_lock);
  std::uint32_t framesToPresent = 1;
  RenderTarget* target = nullptr;
  const VIRegisters& vi = request.vi;
  const VIRegisters::Size outputSize = vi.outputSize();
  if (vi.showsImage() && outputSize.width != 0 && outputSize.height != 0) {
    FramebufferTracker& tracker = shared.framebufferTracker;
    Framebuffer* viFramebuffer =
        ignoreTrackedFramebuffers.load() != 0 ? nullptr : tracker.findFramebuffer(vi.displayedAddress());
    Framebuffer* shown = viFramebuffer;
    if (request.hasOverride)
      if (Framebuffer* overridden = tracker.findFramebuffer(request.overrideAddress)) shown = overridden;

    if (viFramebuffer != nullptr && shown != nullptr) {
      std::lock_guard lock(shared.targetsMutex);
      for (std::uint32_t address : shared.candidateColorAddresses) {
        Framebuffer* candidate = tracker.findFramebuffer(address);
        if (candidate == nullptr) continue;
        candidate->displayed = 0;
        bool matched = candidate == shown;
        if (!matched && mode == EnhancementConfiguration::PresentationMode::SkipBuffering && !request.hasOverride &&
            matchesRecentVI(*candidate, recentVIs, vi)) {
          matched = true;
          shown = candidate;
        }
        if (matched) {
          candidate->displayed = 1;
          break;
        }
      }
    }
    if (shown != nullptr) {
      if (shown->displayed != 0) {
        {
          std::lock_guard lock(shared.framesMutex);
          framesToPresent = std::max<std::uint32_t>(frameSet.frameCount, 1);
        }
        // The first frame draws the game's own target unless multisampled
        // sets begin with a generated one: under the lock as below, which
        // the workload thread also takes to drop targets after a resize
        // (its wait for the set covers generated frames only, and none when
        // they were all skipped). Nothing waits while it is held.
        if (framesToPresent == 1 || sampleCount < 2) presentLock.lock();
      } else {
        presentLock.lock();
        framesToPresent = 1;
      }
      RenderTargetTable& table = shared.renderTargetTable;
      RenderTarget& color =
          table.getOrCreate({shown->address, shown->width, shown->siz, RenderTarget::kColorUsage}, true);
      target = color.isEmpty() ? nullptr : &color;
      if (target != nullptr && shown->lastWriteKind == 2) {
        RenderTarget& depth =
            table.getOrCreate({shown->address, shown->width, shown->siz, RenderTarget::kDepthUsage}, true);
        if (!depth.isEmpty()) {
          const SubpixelRect& area = shown->drawArea;
          CommandWorkerRun run(*context.worker);
          target->convertFromTarget(context.worker, depth, std::uint32_t(std::max(area.ulx, 0) / 4),
                                    std::uint32_t(std::max(area.uly, 0) / 4),
                                    std::uint32_t(std::max(area.lrx - area.ulx, 0) / 4),
                                    std::uint32_t(std::max(area.lry - area.uly, 0) / 4), *context.passes);
        }
      }
    }
    if (!request.replay && viFramebuffer != nullptr && vi.differsFrom(recentVIs.latest().registers))
      recentVIs.pushRegisters(vi, viFramebuffer->width);

    if (viFramebuffer == nullptr || shown == nullptr) {
      if (!presentLock.owns_lock()) presentLock.lock();
      target = showFallbackImage(request);
      framesToPresent = 1;
    }
  }


  for (std::uint32_t p = 0; p < framesToPresent; ++p) {
    RenderTarget* frameTarget = p == 0 ? target : nullptr;
    bool writePresented = false;
    std::uint32_t newPresented = 0;
    if (framesToPresent >= 2 && (sampleCount >= 2 || p > 0)) {
      std::unique_lock lock(shared.framesMutex);
      const std::uint32_t g = sampleCount < 2 ? p - 1 : p;
      shared.framesChanged.wait(lock, [&] {
        return !running.load() || frameSet.producedCount > g || (frameSet.producedCount == g && frameSet.complete);
      });
      if (frameSet.producedCount <= g) {
        // The set ended early: nothing more comes for it.
        framesToPresent = std::min(p + 1, g);
        newPresented = frameSet.frameCount;
      } else {
        newPresented = frameSet.presentedCount + 1;
      }
      writePresented = true;
      frameTarget = nullptr;
      if (p < framesToPresent && g < shared.generatedFrameTargets.size())
        frameTarget = shared.generatedFrameTargets[g].get();
    } else if (framesToPresent == 1) {
      std::lock_guard lock(shared.framesMutex);
      newPresented = frameSet.frameCount;
      writePresented = true;
    }

    bool acquired = false;
    std::uint32_t textureIndex = 0;
    if (p < framesToPresent && swapChainUsable)
      drawFrame(request.vi, frameTarget, filtering, removeBlackBorders, acquired, textureIndex);
    if (presentLock.owns_lock()) presentLock.unlock();
    if (writePresented) {
      {
        std::lock_guard lock(shared.framesMutex);
        frameSet.presentedCount = newPresented;
      }
      shared.framesChanged.notify_all();
    }
    if (p == 0) markPresented(request.presentId);
    if (acquired && swapChainUsable) {
      presentFrame(textureIndex, targetRate, workloadRate);
      // A waiting test learns that the game's picture is on the screen, and
      // every 30 frames after the first how long it has stood there. Each
      // present also carries its time taken here, so that a benchmark reading
      // the lines times the presents themselves, not the lines' way to it.
      if (shownTexture != nullptr && platform::test_status::enabled()) {
        const std::int64_t presentedAt = platform::time::monotonic_ns();
        ++gameFramesShown;
        platform::test_status::say("presented " + std::to_string(gameFramesShown) + " at " +
                                   std::to_string(presentedAt));
        if (gameFramesShown == 1 || gameFramesShown % 30 == 0)
          platform::test_status::say("game frames " + std::to_string(gameFramesShown));
      }
    }
  }
}

}  // namespace render
