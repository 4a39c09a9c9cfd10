/*
 * Builds, configures and tears down the renderer that sits around one graphics device. The
 * constructor takes in the configuration and prepares the data folder; setup() then makes the
 * interpreter, window, device, workers, pipelines and caches in order of dependence, fills the
 * shared record and starts the workload and present stages. Later changes to the settings reach
 * that record as copies made under its mutex. Teardown has two steps, stopStages() and then
 * releaseDevice(), because the stages work with raw pointers to objects that the second step
 * destroys.
 */
#include "render/application.h"

#include <cstdio>
#include <thread>

#include "platform/vm.h"
#include "render/descriptor_sets.h"
#include "render/native_dialogs.h"
#include "render/render_hooks.h"

namespace render {

// At a load factor of 1, eight or more buckets take at least eight addresses before the set has to
// rehash.
SharedRenderState::SharedRenderState() {
  seenPairAddresses.max_load_factor(1.0f);
  seenPairAddresses.rehash(8);
}

// Empties the containers in a fixed order that does not depend on how the members are declared;
// the generated frame targets go before the render target table.
SharedRenderState::~SharedRenderState() {
  generatedFrameTargets.clear();
  seenPairAddresses.clear();
  candidateColorAddresses.clear();
  renderTargetTable.clear();
}

Application::Application(const Core& core_, const ApplicationConfiguration& configuration,
                         RenderInterfaceOpeners openers_)
    : core(core_), appConfig(configuration), openers(std::move(openers_)) {
  comInitialized = NativeDialogs::initialize();
  const unsigned hardware = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown; one thread is then assumed, so
  // threadCountsFor() is never given zero.
  threadsAvailable = hardware == 0 ? 1 : hardware;
  // Detection replaces whatever appDataPath the caller supplied.
  if (appConfig.detectDataPath) appConfig.appDataPath = localAppDataPath(appConfig.appId.string());
  // A folder that cannot be created leaves the paths empty: the renderer
  // then runs without a data folder instead of writing beside a missing one.
  if (!appConfig.appDataPath.empty()) paths.setAndCreateDataPath(appConfig.appDataPath);
}

Application::~Application() {
  // end() has normally run and this finds nothing left. After a set-up that
  // stopped part way it releases what was made, in the same order as end():
  // the render interface goes last, as the device and every object made on
  // it must be gone before it.
  stopStages();
  releaseDevice();
  // The swap chain was made on this window's handle and is already gone by now, so the window can
  // follow it.
  appWindow.reset();
  interpreter.reset();
  // end() clears the flag after its own shutdown(), so a successful initialize() is matched by one
  // shutdown() whichever path runs.
  if (comInitialized) NativeDialogs::shutdown();
}

// False covers a disabled file, a missing data folder and a failed load alike; setup() answers
// each of them by trying to save.
bool Application::loadConfiguration() {
  if (!appConfig.useConfigurationFile || paths.isEmpty()) return false;
  return loadUserConfigurationFile(paths.userConfigPath, userConfig);
}

// The directories are ensured before each write, and if that fails no write is attempted.
bool Application::saveConfiguration() {
  if (!appConfig.useConfigurationFile || paths.isEmpty()) return false;
  if (!createDataDirectories(paths)) return false;
  return saveUserConfigurationFile(paths.userConfigPath, userConfig);
}

// Does nothing before setup() has made the shared record; setup() publishes the settings itself at
// that point.
void Application::updateUserConfig(bool targetsReset) {
  if (!sharedState) return;
  std::lock_guard lock(sharedState->mutex);
  sharedState->userConfig = userConfig;
  sharedState->userConfigChanged = true;
  sharedState->userConfigVersion += 1;
  sharedState->targetsResetRequested = targetsReset;
  // processDisplayLists() holds back a requested save until this flag is set again, so clearing it
  // ties the save to the values just published.
  sharedState->userConfigApplied = false;
}

void Application::updateEnhancementConfig() {
  if (!sharedState) return;
  std::lock_guard lock(sharedState->mutex);
  sharedState->enhancementConfig = enhancementConfig;
}

void Application::setFullScreen(bool on) {
  if (appWindow) appWindow->setFullScreen(on);
}

// Each step hands raw pointers to objects made by earlier steps, so the order matters. A failure
// return leaves what was already made in place, and end() or the destructor releases it.
SetupResult Application::setup(std::uint32_t threadId) {
  if (!preloadShaderCompilerLibraries()) {
    std::fprintf(stderr, "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n");
    return SetupResult::DynamicLibrariesNotLoaded;
  }
  // On a first run the load fails and the current userConfig is written out. With the file
  // disabled or no data folder, both calls return false and the settings in memory are used.
  if (!loadConfiguration()) saveConfiguration();

  interpreter = std::make_unique<DisplayListInterpreter>();
  std::function<void()> check = core.checkInterrupts;
  // The callback is captured by value, so the lambda depends on neither this object nor core; an
  // empty one is skipped.
  emulatorState = std::make_unique<EmulatorState>(core.rdram, core.miInterruptRegister, [check](EmulatorState&) {
    if (check) check();
  });
  // The host and the interpreter point at each other, so stopStages() detaches the interpreter
  // before it destroys the host.
  emulatorStateHost = std::make_unique<EmulatorStateHost>(*emulatorState, interpreter.get());
  interpreter->setEmulatorState(emulatorStateHost.get());

  appWindow = std::make_unique<ApplicationWindow>();
  if (core.window != nullptr)
    appWindow->setupHooked(core.window, this, threadId);
  else
    appWindow->setupStandalone("Render", this);
  appWindow->detectRefreshRate();

  chosenGraphicsAPI = UserConfiguration::pickGraphicsAPI(userConfig.graphicsAPI);
  bool hardwareResolve = true;
  // A device that is already present is kept, and renderInterface and chosenGraphicsAPI are then
  // left as they stand.
  if (!device) {
    GraphicsDeviceChoice choice =
        openGraphicsDeviceWithWorkarounds(chosenGraphicsAPI, userConfig, openers, hardwareResolve);
    // The API that was opened replaces the one requested, because the swap chain latency and both
    // stages go by this value.
    chosenGraphicsAPI = choice.api;
    if (choice.result != SetupResult::Success) return choice.result;
    renderInterface = std::move(choice.renderInterface);
    device = std::move(choice.device);
  }
  const rhi::RenderDeviceCapabilities& capabilities = device->deviceCapabilities();
  const bool highPrecision = highPrecisionColorFor(userConfig.internalColorFormat, capabilities.preferHDR);

  // The hook runs once the device exists but before any worker, swap chain or pipeline has been
  // made on it.
  if (DeviceCreatedHook hook = get_device_created_hook()) hook(renderInterface.get(), device.get());

  // Workers 0 to 2 serve the emulator state through the full sync services, and 3 to 5 go to the
  // workload stage below, so the two sides do not share one.
  for (auto& worker : bufferUploadWorkers) worker = std::make_unique<BufferUploadWorker>(device.get());
  framebufferGraphicsWorker = std::make_unique<CommandWorker>(device.get(), kFramebufferGraphicsWorker, kDirectCommandList);
  textureDirectWorker = std::make_unique<CommandWorker>(device.get(), kTextureDirectWorker, kDirectCommandList);
  textureCopyWorker = std::make_unique<CommandWorker>(device.get(), kTextureCopyWorker, kCopyCommandList);
  workloadGraphicsWorker = std::make_unique<CommandWorker>(device.get(), kWorkloadGraphicsWorker, kDirectCommandList);
  presentGraphicsWorker = std::make_unique<CommandWorker>(device.get(), kPresentGraphicsWorker, kDirectCommandList);

  rhi::RenderSwapChainSpec swapSpec;
  swapSpec.window = appWindow->windowHandle;
  swapSpec.format = rhi::RenderFormat::B8G8R8A8_UNORM;
  swapSpec.textureCount = userConfig.displayBuffering == UserConfiguration::DisplayBuffering::Triple ? 3 : 2;
  swapSpec.presentIdEnabled = capabilities.presentWait;
  // With present wait, Vulkan gets a latency of 2 frames and other APIs get 1; without it the
  // field is 0.
  swapSpec.maxFrameLatency =
      capabilities.presentWait ? (chosenGraphicsAPI == UserConfiguration::GraphicsAPI::Vulkan ? 2 : 1) : 0;
  // The chain is created from the present worker's queue, so releaseDevice() drops it before that
  // worker.
  swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapSpec);

  // The mode has to suit both the colour and the depth format, and the colour format depends on
  // highPrecision. The result is written back to userConfig, so the sample count below and the
  // published copy agree with it.
  userConfig.antialiasing =
      supportedAntialiasing(userConfig.antialiasing, device->supportedSampleCounts(colorBufferFormat(highPrecision)),
                            device->supportedSampleCounts(depthBufferFormat()));
  // This one description goes to the pipelines, ubershaders, warm-up, render target table and
  // emulator state, which must all agree on it.
  const rhi::RenderMultisampling multisampling =
      describeMultisampling(userConfig.antialiasingSampleCount(), capabilities.sampleLocations);

  shaderLibrary = std::make_unique<FixedPipelineSet>(highPrecision, hardwareResolve);
  shaderLibrary->createPipelines(renderInterface.get(), device.get());
  shaderLibrary->createMultisamplePipelines(renderInterface.get(), device.get(), multisampling);
  // Taken after both creation calls. The present stage and the emulator context keep the address
  // of this member, so it has to be refreshed in place when the multisampled pipelines are
  // rebuilt, as applyAntialiasingChange() does.
  fixedPasses = shaderLibrary->passes();

  const ThreadCounts threads = threadCountsFor(threadsAvailable);
  rasterShaderCompiler = std::make_unique<RasterShaderCompiler>(threads.shaderCompile, threads.ubershaderBuild);
  rasterShaderCompiler->createUbershaders(device.get(), renderInterface->interfaceCapabilities().shaderFormat,
                                          shaderLibrary.get(), multisampling);
  if (appConfig.warmUpUberShaders)
    uberWarmUp = startUberWarmUp(renderInterface.get(), *device, multisampling, highPrecision, paths.uberWarmUpPath);

  textureCache = std::make_unique<TextureCache>(
      textureDirectWorker.get(), textureCopyWorker.get(), threads.textureStream,
      TextureDecodePass{shaderLibrary->textureDecodePipeline.get(), shaderLibrary->textureDecodeLayout.get()});
  const TextureCache::PoolLimit poolLimit =
      TextureCache::texturePoolLimitFor(device->deviceDescription(), platform::vm::physical_memory_bytes());
  textureCache->setTexturePoolLimit(poolLimit.bytes);
  // The shift by 20 turns bytes into MiB: 2147483648 bytes print as 2048.
  std::fprintf(stderr, "[ZVK] Texture pool limit %llu MiB: %s.\n",
               static_cast<unsigned long long>(poolLimit.bytes >> 20), poolLimit.reason.c_str());

  // Both stages are constructed before either starts, since each start() is given a pointer to the
  // other.
  workloadStage = std::make_unique<WorkloadStage>();
  presentStage = std::make_unique<PresentStage>();
  sharedState = std::make_unique<SharedRenderState>();
  {
    // The stages have not started: nobody reads the record yet, but its
    // fields are only ever written under its lock.
    std::lock_guard lock(sharedState->mutex);
    sharedState->userConfig = userConfig;
    sharedState->userConfigChanged = true;
    sharedState->userConfigVersion += 1;
    sharedState->targetsResetRequested = false;
    sharedState->userConfigApplied = false;
    sharedState->emulatorConfig = emulatorConfig;
    sharedState->enhancementConfig = enhancementConfig;
    const std::uint32_t width = swapChain ? swapChain->width() : 0;
    const std::uint32_t height = swapChain ? swapChain->height() : 0;
    // Without a swap chain the size counts as 0 by 0, and the change flag is raised only when the
    // size differs from what the record holds.
    if (width != sharedState->swapChainWidth || height != sharedState->swapChainHeight) {
      sharedState->swapChainWidth = width;
      sharedState->swapChainHeight = height;
      sharedState->swapChainSizeChanged = true;
    }
    sharedState->displayRefreshRate = appWindow->displayRefreshRate();
  }
  // Both settings have to be in place before the stages start and use the table.
  sharedState->renderTargetTable.setMultisampling(multisampling);
  sharedState->renderTargetTable.setHighPrecisionColor(highPrecision);

  const auto api = static_cast<std::uint32_t>(chosenGraphicsAPI);
  workloadStage->start({device.get(), workloadGraphicsWorker.get(),
                        {bufferUploadWorkers[3].get(), bufferUploadWorkers[4].get(), bufferUploadWorkers[5].get()},
                        presentStage.get(), sharedState.get(), rasterShaderCompiler.get(), textureCache.get(),
                        shaderLibrary.get(), api});
  // Frames of the present thread's own at about 60 a second until the first
  // present request, so the UI shows while the game's renderer warms up,
  // and again, over the last image, whenever the game sends nothing for
  // longer than its slowest frames take.
  presentStage->start({appWindow.get(), device.get(), swapChain.get(), presentGraphicsWorker.get(),
                       workloadStage.get(), sharedState.get(), &fixedPasses, api, 16, 100, shaderLibrary.get()});

  // Comes last because the context collects pointers to the stages, caches and pipelines made
  // above.
  setupEmulatorState(multisampling);
  return SetupResult::Success;
}

// Hands the emulator state addresses of members and raw pointers to owned objects. These must
// outlive it, which is why stopStages() destroys the emulator state before the others go.
void Application::setupEmulatorState(const rhi::RenderMultisampling& multisampling) {
  EmulatorContext context;
  context.emulatorConfig = &emulatorConfig;
  context.enhancementConfig = &enhancementConfig;
  context.developerMode = &userConfig.developerMode;
  context.framebufferWorker = framebufferGraphicsWorker.get();
  context.fixedPasses = &fixedPasses;
  context.fixedPipelines = shaderLibrary.get();
  context.multisampling = multisampling;
  TextureCache* cache = textureCache.get();
  if (cache != nullptr) context.packsContainHash = [cache](std::uint64_t hash) { return cache->packsContainHash(hash); };
  context.textureCache = cache;
  context.debuggerState = &debuggerState;
  context.presentStage = presentStage.get();
  // The link and, below, the full sync services are owned by the application; the context gets
  // plain pointers, so both are made before setup(context).
  if (workloadStage) workloadStageLink = makeWorkloadStageLink(*workloadStage);
  context.workloadStage = workloadStageLink.get();
  context.userConfig = &userConfig;
  fullSyncServices = makeApplicationFullSync(*this);
  context.fullSync = fullSyncServices.get();
  emulatorState->setup(context);
  // Display lists fill the ring's write slot; the full sync commits it.
  if (workloadStage) emulatorState->setWorkload(&workloadStage->writeSlot());
  emulatorState->rdp->setupCommandTable(interpreter->gbiRegistry().getRDPCommandTable());
}

// The teardown hook runs between the two steps, when the stages are gone but the device and render
// interface still exist. The window and interpreter stay until the destructor.
void Application::end() {
  stopStages();
  if (TeardownHook hook = get_teardown_hook()) hook();
  releaseDevice();
  if (comInitialized) {
    NativeDialogs::shutdown();
    comInitialized = false;
  }
}

// Takes things down in reverse of who points at whom: the emulator state goes before the services
// and link it was given. The present thread stops before the workload stage is destroyed, since it
// was given a pointer to that stage, and the present stage object stays until the workload stage,
// which points back at it, is gone.
void Application::stopStages() {
  if (interpreter) interpreter->setEmulatorState(nullptr);
  emulatorStateHost.reset();
  emulatorState.reset();
  fullSyncServices.reset();
  workloadStageLink.reset();
  if (presentStage) presentStage->stopThread();
  workloadStage.reset();
  presentStage.reset();
}

// Needs stopStages() first. Holders go before what they were given: the texture cache before its
// two workers, the shader compiler before the shader library, everything before the device.
// Resetting an empty pointer does nothing, so this also works after a partial set-up or a second
// call.
void Application::releaseDevice() {
  // Its device is its own, but made by the render interface.
  uberWarmUp.reset();
  for (auto& worker : bufferUploadWorkers) worker.reset();
  sharedState.reset();
  rasterShaderCompiler.reset();
  textureCache.reset();
  framebufferGraphicsWorker.reset();
  textureDirectWorker.reset();
  textureCopyWorker.reset();
  swapChain.reset();
  workloadGraphicsWorker.reset();
  presentGraphicsWorker.reset();
  shaderLibrary.reset();
  device.reset();
  renderInterface.reset();
}

}  // namespace render
