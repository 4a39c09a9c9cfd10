#pragma once
// Stand-ins for the parts of the renderer that set-up creates but that are
// built elsewhere: the shader compiler, the present stage, the inspector
// and the emulator state's screen update. Each
// keeps the name and the calls the application makes, and does no GPU work
// and starts no thread, so that set-up, the frame entry points and teardown
// run end to end until the real parts replace these.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/raster_pipeline.h"
#include "render/render_target_table.h"
#include "render/texture_cache.h"
#include "render/vi_registers.h"
#include "rhi/render_interface.h"

union SDL_Event;
struct SDL_Window;

namespace render {

class EmulatorState;

class RasterShaderCompiler {
 public:
  RasterShaderCompiler(std::uint32_t compileThreads, std::uint32_t ubershaderThreads)
      : compileThreads(compileThreads), ubershaderThreads(ubershaderThreads) {}
  void createUbershaders(rhi::RenderDevice*, rhi::RenderShaderFormat, FixedPipelineSet*,
                         const rhi::RenderMultisampling&) {}
  void cancelPendingShaders() {}
  void clearSpecializedShaders() {}
  void waitForPipelines() {}
  std::uint32_t compileThreads;
  std::uint32_t ubershaderThreads;
};

class Inspector {
 public:
  Inspector(rhi::RenderDevice*, rhi::RenderSwapChain*, std::uint32_t, SDL_Window* window)
      : window(window) {}
  void setIniPath(const std::filesystem::path& path) { iniPath = path; }
  bool handleSdlEvent(const SDL_Event&) { return consumesInput; }
  bool handleWindowMessage(std::uint32_t, std::uint64_t, std::uint64_t) { return consumesInput; }
  SDL_Window* window;
  std::filesystem::path iniPath;
  bool consumesInput = false;  // whether it wants the mouse and keyboard
};

// The debugger's state as the frame entry points read it.
struct DebuggerState {
  bool paused = false;
};

class SharedRenderState;
class PresentStage;

class WorkloadStage;
class ApplicationWindow;

class PresentStage {
 public:
  struct Setup {
    ApplicationWindow* window;
    rhi::RenderDevice* device;
    rhi::RenderSwapChain* swapChain;
    CommandWorker* worker;
    WorkloadStage* workloadStage;
    SharedRenderState* sharedState;
    FixedPipelineSet* shaderLibrary;
    std::uint32_t graphicsAPI;
  };
  void start(const Setup&) {}
  void blockUntilPresented(std::uint64_t) {}
  void syncWithThread() {}
  // Held by the present thread while it draws the inspector, and by the
  // input routing while it hands the inspector an event.
  std::mutex inspectorMutex;
  std::unique_ptr<Inspector> inspector;
  // The F3 switch: one byte, inverted with an atomic exchange.
  std::atomic<std::uint8_t> ignoreTrackedFramebuffers{0};
};

// The emulator state's screen update (the paused replay and the new frame).
void emulatorStateUpdateScreen(EmulatorState& state, const VIRegisters& registers, bool paused);

}  // namespace render
