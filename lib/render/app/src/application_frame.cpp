// The frame entry points of the graphics thread and the window listener.
#include <SDL2/SDL.h>

#include <cstdio>

#include "render/application.h"
#include "render/native_dialogs.h"
#include "platform/test_status.h"

namespace render {
namespace {
constexpr std::uint32_t kWmKeyDown = 0x100;
constexpr std::uint64_t kVkF1 = 0x70, kVkF4 = 0x73;
constexpr int kScancodeF1 = 58, kScancodeF4 = 61;

enum DebugFeature : std::uint32_t { kInspector = 0, kReserved = 1, kTrackedFramebuffers = 2, kTextureReplacement = 3 };
}  // namespace

VIRegisters readVIRegisters(const std::array<std::uint32_t*, 14>& r) {
  auto read = [&](std::size_t i) { return r[i] != nullptr ? *r[i] : 0u; };
  VIRegisters vi;
  vi.status = read(0);
  vi.origin = read(1) & 0xFFFFFFu;
  vi.width = read(2) & 0xFFFu;
  vi.intr = read(3) & 0x3FFu;
  vi.current = read(4) & 0x3FFu;
  vi.burst = read(5);
  vi.vSync = read(6) & 0x3FFu;
  vi.hSync = read(7);
  vi.leap = read(8);
  vi.hStart = read(9);
  vi.vStart = read(10);
  vi.vBurst = read(11);
  vi.xScale = read(12);
  vi.yScale = read(13);
  return vi;
}

void Application::processDisplayLists(std::uint8_t* rdram, std::uint32_t startAddress, std::uint32_t endAddress,
                                      bool hle) {
  if (!emulatorState || !interpreter) return;
  // The game's own display lists have begun (the blank frames before them
  // come by the full sync alone): a warm-up still running ends after its step
  // under way, without being waited for.
  if (uberWarmUp) uberWarmUp->gameStarted();
  if (debuggerState.paused) {
    // The game must keep running while the debugger holds the picture: the
    // task still answers with its interrupts, DP before SP.
    emulatorState->raiseDPInterrupt();
    if (hle) emulatorState->raiseSPInterrupt();
  } else if (hle) {
    displayListTimes.lap();
    interpreter->runDisplayList(startAddress, reinterpret_cast<DisplayListCommand*>(rdram + startAddress));
    emulatorState->raiseSPInterrupt();
  } else {
    interpreter->runRDPCommands(startAddress, rdram + startAddress, endAddress != 0 ? rdram + endAddress : nullptr);
  }

  if (emulatorState->saveConfigurationRequested && sharedState) {
    bool applied = false;
    {
      std::lock_guard lock(sharedState->mutex);
      applied = sharedState->userConfigApplied;
    }
    // Saved only once the workload thread took the edited settings, so the
    // file never holds values the renderer refused.
    if (applied) {
      saveConfiguration();
      emulatorState->saveConfigurationRequested = false;
    }
  }
}

void Application::updateScreen() {
  if (!emulatorState) return;
  if (appWindow) appWindow->setupSdlEventFilter();
  screenUpdateTimes.lap();
  emulatorState->updateScreen(readVIRegisters(core.viRegisters), false);
}

void Application::applyAntialiasingChange() {
  if (!device || !device->deviceCapabilities().sampleLocations) return;
  if (workloadStage && emulatorState) workloadStage->blockUntilProcessed(emulatorState->workloadCounter);
  if (presentStage && emulatorState) presentStage->blockUntilPresented(emulatorState->presentCounter);
  if (workloadStage) workloadStage->syncWithThread();
  if (presentStage) presentStage->syncWithThread();
  if (rasterShaderCompiler) {
    rasterShaderCompiler->cancelPendingShaders();
    rasterShaderCompiler->clearSpecializedShaders();
  }
  const rhi::RenderMultisampling multisampling =
      describeMultisampling(userConfig.antialiasingSampleCount(), device->deviceCapabilities().sampleLocations);
  if (shaderLibrary) {
    shaderLibrary->createMultisamplePipelines(renderInterface.get(), device.get(), multisampling);
    fixedPasses = shaderLibrary->passes();
  }
  if (rasterShaderCompiler && renderInterface)
    rasterShaderCompiler->createUbershaders(device.get(), renderInterface->interfaceCapabilities().shaderFormat,
                                            shaderLibrary.get(), multisampling);
  if (sharedState) {
    {
      std::lock_guard lock(sharedState->framesMutex);
      for (InterpolatedFrameSet& set : sharedState->frameSets) set.complete = true;
    }
    sharedState->renderTargetTable.clear();
    sharedState->renderTargetTable.setMultisampling(multisampling);
  }
  if (workloadStage) workloadStage->resetRenderTargets();
  if (emulatorState) emulatorState->updateMultisampling(multisampling);
  if (rasterShaderCompiler && rasterShaderCompiler->ubershaders()) rasterShaderCompiler->ubershaders()->waitForPipelines();
}

bool Application::wantsWindowMessages() { return userConfig.developerMode; }

bool Application::onSdlEvent(SDL_Event* event) {
  if (userConfig.developerMode && presentStage && emulatorState && !NativeDialogs::dialogOpen.load()) {
    bool consumed = false;
    {
      std::lock_guard lock(presentStage->inspectorMutex);
      if (presentStage->inspector) consumed = presentStage->inspector->handleSdlEvent(*event);
    }
    if (consumed) return true;
  }
  // Repeats are not filtered: an auto-repeated key-down toggles again.
  if (event->type == SDL_KEYDOWN) {
    const int scancode = event->key.keysym.scancode;
    if (scancode >= kScancodeF1 && scancode <= kScancodeF4) {
      toggleDebugFeature(static_cast<std::uint32_t>(scancode - kScancodeF1));
      return true;
    }
  }
  return false;
}

bool Application::onWindowMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  if (userConfig.developerMode && presentStage && emulatorState && !NativeDialogs::dialogOpen.load()) {
    bool consumed = false;
    {
      std::lock_guard lock(presentStage->inspectorMutex);
      if (presentStage->inspector) consumed = presentStage->inspector->handleWindowMessage(message, wParam, lParam);
    }
    if (consumed) return true;
  }
  if (message == kWmKeyDown && wParam >= kVkF1 && wParam <= kVkF4) {
    toggleDebugFeature(static_cast<std::uint32_t>(wParam - kVkF1));
    return true;
  }
  return false;
}

void Application::toggleDebugFeature(std::uint32_t feature) {
  switch (feature) {
    case kInspector: {
      if (!userConfig.developerMode) {
        std::printf("Inspector is not available: developer mode is not enabled in the configuration.\n");
        std::fflush(stdout);
        return;
      }
      // A native dialog keeps the inspector's lock for as long as it is up;
      // waiting for it here would stall the event thread.
      if (!presentStage || NativeDialogs::dialogOpen.load()) return;
      std::lock_guard lock(presentStage->inspectorMutex);
      if (presentStage->inspector) {
        presentStage->inspector.reset();
        return;
      }
      presentStage->inspector =
          std::make_unique<Inspector>(device.get(), swapChain.get(), static_cast<std::uint32_t>(chosenGraphicsAPI),
                                      appWindow ? appWindow->sdlWindow : nullptr);
      // It said why on its own line.
      if (!presentStage->inspector->valid()) {
        presentStage->inspector.reset();
        return;
      }
      if (!paths.isEmpty()) presentStage->inspector->setIniPath(paths.imguiPath);
      freshInspector = true;
      // A whole-program test waits for this before it looks for the
      // inspector's windows over the game.
      platform::test_status::say("inspector open");
      return;
    }
    case kReserved:
      return;
    case kTrackedFramebuffers:
      if (presentStage) presentStage->ignoreTrackedFramebuffers.fetch_xor(1);
      return;
    case kTextureReplacement:
      if (textureCache) textureCache->replacementEnabled.fetch_xor(1);
      return;
    default:
      return;
  }
}

}  // namespace render
