#pragma once
// The renderer's top object: set up once on the runtime's graphics thread,
// it owns the display-list interpreter and the emulator state, the window,
// the device and swap chain, the GPU work channels, the shaders, the texture
// cache, the two render stages and the record those stages share.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "render/app_seams.h"
#include "render/application_paths.h"
#include "render/application_setup.h"
#include "render/application_window.h"
#include "render/command_worker.h"
#include "render/display_list_interpreter.h"
#include "render/emulator_configuration.h"
#include "render/emulator_state.h"
#include "render/emulator_state_host.h"
#include "render/framebuffer_tracker.h"
#include "render/present_stage.h"
#include "render/timing.h"
#include "render/uber_warm_up.h"
#include "render/user_configuration.h"
#include "render/vi_registers.h"
#include "render/workload_stage.h"

namespace render {

struct ApplicationConfiguration {
  std::filesystem::path appId = "native";
  std::filesystem::path appDataPath;
  bool detectDataPath = true;
  bool useConfigurationFile = true;
  // Set-up may warm the driver's shader cache for the uber pipelines on a
  // second device (render/uber_warm_up.h): for a program that shows a
  // launcher before the game, which gives that warm-up its time.
  bool warmUpUberShaders = false;
};

// What the graphics thread, the workload thread and the present thread all
// touch. Every scalar and the three configuration copies are guarded by
// `mutex`.
class SharedRenderState {
 public:
  SharedRenderState();
  ~SharedRenderState();
  SharedRenderState(const SharedRenderState&) = delete;
  SharedRenderState& operator=(const SharedRenderState&) = delete;

  std::uint32_t swapChainWidth = 0;
  std::uint32_t swapChainHeight = 0;
  std::uint32_t displayRefreshRate = 0;
  float resolutionScale[2] = {1.0f, 1.0f};
  std::uint32_t targetRate = 0;
  UserConfiguration userConfig;
  EnhancementConfiguration enhancementConfig;
  EmulatorConfiguration emulatorConfig;
  bool swapChainSizeChanged = false;
  bool userConfigChanged = true;
  // Advances with every push of userConfig, so the workload thread marks as
  // applied only the push it read.
  std::uint64_t userConfigVersion = 0;
  bool targetsResetRequested = true;
  bool userConfigApplied = false;
  std::mutex mutex;

  FramebufferTracker framebufferTracker;
  RenderTargetTable renderTargetTable;
  std::mutex targetsMutex;
  std::uint32_t lastWorkloadRate = 0;
  std::vector<std::uint32_t> candidateColorAddresses;
  std::unordered_set<std::uint32_t> seenPairAddresses;
  std::vector<std::unique_ptr<RenderTarget>> generatedFrameTargets;
  InterpolatedFrameSet frameSets[2];
  std::uint32_t currentFrameSet = 0;
  std::mutex framesMutex;
  std::condition_variable framesChanged;
  std::mutex presentMutex;
};

class Application final : public ApplicationWindow::Listener {
 public:
  // All pointers are borrowed: the bridge owns what they point at.
  struct Core {
    void* window = nullptr;  // the SDL window; null: the application makes its own
    std::uint8_t* header = nullptr;
    std::uint8_t* rdram = nullptr;
    std::uint8_t* dmem = nullptr;
    std::uint8_t* imem = nullptr;
    std::uint32_t* miInterruptRegister = nullptr;
    // DP start, end, current, status, clock, buffer-busy, pipe-busy, TMEM.
    std::array<std::uint32_t*, 8> dpCommandRegisters{};
    // Hardware order: status, origin, width, interrupt line, current line,
    // burst, vertical sync, horizontal sync, leap, horizontal video, vertical
    // video, vertical burst, X scale, Y scale.
    std::array<std::uint32_t*, 14> viRegisters{};
    std::function<void()> checkInterrupts;
  };

  // Creates nothing on the GPU; creates the data folder when asked to find it.
  Application(const Core& core, const ApplicationConfiguration& configuration,
              RenderInterfaceOpeners openers = defaultRenderInterfaceOpeners());
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Graphics thread, once. A failure leaves no thread of the renderer running.
  SetupResult setup(std::uint32_t threadId);
  // Releases every component in a fixed order; all renderer threads joined.
  void end();
  // The last step of set-up: the emulator state gets the context of what
  // was made before it (device, workers, shaders, texture cache, stages).
  void setupEmulatorState(const rhi::RenderMultisampling& multisampling);

  bool loadConfiguration();
  bool saveConfiguration();
  void updateUserConfig(bool targetsReset);
  void updateEnhancementConfig();
  void setFullScreen(bool on);

  // Frame entry points (graphics thread).
  void processDisplayLists(std::uint8_t* rdram, std::uint32_t startAddress, std::uint32_t endAddress, bool hle);
  void updateScreen();
  void applyAntialiasingChange();

  // Listener operations (the thread that pumps SDL's events).
  bool wantsWindowMessages() override;
  bool onSdlEvent(SDL_Event* event) override;
  bool onWindowMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) override;
  void toggleDebugFeature(std::uint32_t feature);

  Core core;
  UserConfiguration userConfig;
  EmulatorConfiguration emulatorConfig;
  EnhancementConfiguration enhancementConfig;
  ApplicationConfiguration appConfig;
  // Written by set-up; Vulkan until then, so a failed set-up still answers
  // with a known API.
  UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
  // Raised by F1 on the input thread, cleared by the game editor.
  std::atomic<bool> freshInspector{false};
  ApplicationPaths paths;
  std::unique_ptr<DisplayListInterpreter> interpreter;
  // Outlives the emulator state that calls it.
  std::unique_ptr<FullSyncServices> fullSyncServices;
  std::unique_ptr<WorkloadStageLink> workloadStageLink;
  std::unique_ptr<EmulatorState> emulatorState;
  std::unique_ptr<EmulatorStateHost> emulatorStateHost;
  DebuggerState debuggerState;
  std::unique_ptr<ApplicationWindow> appWindow;
  std::unique_ptr<rhi::RenderDevice> device;
  std::unique_ptr<rhi::RenderSwapChain> swapChain;
  std::unique_ptr<CommandWorker> framebufferGraphicsWorker;
  std::array<std::unique_ptr<BufferUploadWorker>, 6> bufferUploadWorkers;
  std::unique_ptr<CommandWorker> textureDirectWorker;
  std::unique_ptr<CommandWorker> textureCopyWorker;
  std::unique_ptr<CommandWorker> workloadGraphicsWorker;
  std::unique_ptr<CommandWorker> presentGraphicsWorker;
  std::unique_ptr<RasterShaderCompiler> rasterShaderCompiler;
  std::unique_ptr<TextureCache> textureCache;
  std::unique_ptr<FixedPipelineSet> shaderLibrary;
  // The set's passes as the emulator state's RDRAM uploads read them;
  // refreshed whenever the multisampled passes are rebuilt.
  FixedPasses fixedPasses;
  std::unique_ptr<WorkloadStage> workloadStage;
  std::unique_ptr<PresentStage> presentStage;
  std::unique_ptr<SharedRenderState> sharedState;
  std::unique_ptr<rhi::RenderInterface> renderInterface;
  // On a device of its own; told to stop by the game's first display list,
  // joined before the render interface goes.
  std::unique_ptr<UberWarmUp> uberWarmUp;
  std::uint32_t threadsAvailable = 1;
  DurationLog displayListTimes{120};
  DurationLog screenUpdateTimes{120};

 private:
  // The two halves of end(): the emulator state and the stages with their
  // threads, then everything made on the device and the device itself.
  void stopStages();
  void releaseDevice();

  RenderInterfaceOpeners openers;
  bool comInitialized = false;
};

// What the emulator state's full sync reaches of the application.
std::unique_ptr<FullSyncServices> makeApplicationFullSync(Application& app);
std::unique_ptr<WorkloadStageLink> makeWorkloadStageLink(WorkloadStage& stage);

// The VI registers as the screen update takes them: origin, width and the
// line registers masked to the bits the hardware keeps, the rest as read.
VIRegisters readVIRegisters(const std::array<std::uint32_t*, 14>& registers);

}  // namespace render
