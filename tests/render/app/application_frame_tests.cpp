// The application set up over a fake device: its frame entry points, the
// developer keys and the antialiasing rebuild.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <vector>

#include "fake_device_application.h"
#include "fake_rhi.h"
#include "kit/game_memory.h"
#include "kit/temp_folder.h"
#include "render/application.h"
#include "render/native_dialogs.h"

namespace {
using namespace render;

// Fixture whose application runs over a fake device and whose interrupt and VI registers are plain
// members. Tests change the device's facts before start(), because setup reads them, and then
// drive the application through its entry points.
class ApplicationOnFakeDevice : public apptest::FakeDeviceApplication {
 protected:
  ApplicationOnFakeDevice() : FakeDeviceApplication("render app") {}

  void SetUp() override {
    FakeDeviceApplication::SetUp();
    // A fatal assertion in the base SetUp returns from that function alone, so without this check
    // the lines below would run on a half-made fixture.
    if (HasFatalFailure()) return;
    backend.device->description.name = "fake";
    // 12 GiB; the setup test expects a texture pool limit of 8 GiB from it.
    backend.device->description.dedicatedVideoMemory = 12ull << 30;
  }

  // Gives the application pointers to the fixture's registers, so what it writes there can be read
  // and reset by the tests.
  void start(bool developerMode) {
    Application::Core core;
    core.miInterruptRegister = &mi;
    for (std::size_t i = 0; i < vi.size(); ++i) core.viRegisters[i] = &vi[i];
    // Copies the register at the moment of the call. Bits add up in it, so looking at it
    // afterwards would hide the order in which they were raised.
    core.checkInterrupts = [this] { interrupts.push_back(mi); };
    startWith(core, developerMode);
  }

  // Hands a key press straight to the application, past SDL's queue and event filter. The result
  // tells whether the key was consumed, which is not the same as whether it switched something.
  bool press(SDL_Scancode scancode, bool repeat = false) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.repeat = repeat ? 1 : 0;
    return app->onSdlEvent(&event);
  }

  std::uint32_t mi = 0;
  std::array<std::uint32_t, 14> vi{};
  std::vector<std::uint32_t> interrupts;
};

TEST_F(ApplicationOnFakeDevice, SetupCreatesEveryPartFromTheDevicesFacts) {
  start(false);
  EXPECT_EQ(app->chosenGraphicsAPI, UserConfiguration::GraphicsAPI::Vulkan);
  std::uint64_t used = 0, cached = 0, limit = 0;
  app->textureCache->getTexturePoolStats(used, cached, limit);
  EXPECT_EQ(limit, 8ull << 30);
  EXPECT_TRUE(app->paths.dataPath == folder.path() / "native");
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "native"));
  // Setup makes the data folder but leaves the configuration file unwritten.
  EXPECT_FALSE(std::filesystem::exists(app->paths.userConfigPath));
  // The shared state is guarded by this mutex, so it is held for the remaining checks.
  std::lock_guard lock(app->sharedState->mutex);
  EXPECT_EQ(app->sharedState->swapChainHeight, 480u);
  EXPECT_TRUE(app->sharedState->swapChainSizeChanged);
  EXPECT_TRUE(app->sharedState->userConfigChanged);
  EXPECT_FALSE(app->sharedState->targetsResetRequested);
}

TEST_F(ApplicationOnFakeDevice, ADataFolderThatCannotBeCreatedLeavesThePathsEmpty) {
  // A regular file already bearing the folder's name makes creating the directory fail.
  kit::write_file(folder.path() / "native", "a file, not a folder");
  start(false);
  EXPECT_TRUE(app->paths.isEmpty());
  // Switched on after setup, as the inspector doesn't open outside developer mode. It must still
  // open here, just without a layout file.
  app->userConfig.developerMode = true;
  app->toggleDebugFeature(0);
  ASSERT_NE(app->presentStage->inspector, nullptr);
  EXPECT_TRUE(app->presentStage->inspector->iniPath.empty());
}

TEST_F(ApplicationOnFakeDevice, APausedListRaisesDPThenSPAndWalksNothing) {
  start(false);
  const std::uint64_t walks = app->emulatorState->displayListCounter;
  app->debuggerState.paused = true;
  app->processDisplayLists(memory.rdram(), 0x1000, 0, true);
  // DP sets 0x20 first, then SP adds 0x01 to it, giving 0x21. The reverse order would record 0x01
  // first.
  EXPECT_EQ(interrupts, (std::vector<std::uint32_t>{0x20, 0x21}));
  EXPECT_EQ(app->emulatorState->displayListCounter, walks);

  interrupts.clear();
  // Cleared along with the record, or the bits left from the paused list would be counted as
  // raised by the next one.
  mi = 0;
  app->debuggerState.paused = false;
  app->processDisplayLists(memory.rdram(), 0x1000, 0, true);
  EXPECT_EQ(app->emulatorState->displayListCounter, walks + 1);
  // The walk's own answer (a skipped list without microcode still answers
  // DP), then SP once the list is done.
  ASSERT_FALSE(interrupts.empty());
  EXPECT_EQ(interrupts.back(), 0x21u);

  // A raw RDP list raises nothing of its own.
  interrupts.clear();
  app->processDisplayLists(memory.rdram(), 0x1000, 0x1000, false);
  EXPECT_TRUE(interrupts.empty());
}

TEST_F(ApplicationOnFakeDevice, ASaveRequestWaitsUntilTheWorkloadThreadAppliedTheSettings) {
  start(false);
  app->emulatorState->saveConfigurationRequested = true;
  app->processDisplayLists(memory.rdram(), 0x1000, 0, true);
  // The request survives the list because the settings are not yet marked as applied; saving now
  // would be too early.
  EXPECT_TRUE(app->emulatorState->saveConfigurationRequested);
  {
    // Locked in a block of its own, so the mutex is free again before the next list is processed.
    std::lock_guard lock(app->sharedState->mutex);
    app->sharedState->userConfigApplied = true;
  }
  app->processDisplayLists(memory.rdram(), 0x1000, 0, true);
  EXPECT_FALSE(app->emulatorState->saveConfigurationRequested);
}

TEST(ScreenUpdate, ViRegistersKeepOnlyTheirHardwareBitsButScalesAsRead) {
  std::array<std::uint32_t, 14> words;
  // With each input bit set, what comes back is the mask itself: 24 bits for the origin, 12 for
  // the width and 10 for the interrupt, current line and vertical sync. The other registers
  // checked come through whole.
  for (auto& w : words) w = 0xFFFFFFFFu;
  std::array<std::uint32_t*, 14> pointers;
  for (std::size_t i = 0; i < words.size(); ++i) pointers[i] = &words[i];
  const VIRegisters vi = readVIRegisters(pointers);
  EXPECT_EQ(vi.status, 0xFFFFFFFFu);
  EXPECT_EQ(vi.origin, 0xFFFFFFu);
  EXPECT_EQ(vi.width, 0xFFFu);
  EXPECT_EQ(vi.intr, 0x3FFu);
  EXPECT_EQ(vi.current, 0x3FFu);
  EXPECT_EQ(vi.burst, 0xFFFFFFFFu);
  EXPECT_EQ(vi.vSync, 0x3FFu);
  EXPECT_EQ(vi.hSync, 0xFFFFFFFFu);
  EXPECT_EQ(vi.xScale, 0xFFFFFFFFu);
  EXPECT_EQ(vi.yScale, 0xFFFFFFFFu);
}

TEST_F(ApplicationOnFakeDevice, F1OutsideDeveloperModePrintsItsLineAndOpensNothing) {
  start(false);
  testing::internal::CaptureStdout();
  app->toggleDebugFeature(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Inspector is not available: developer mode is not enabled in the configuration.\n");
  EXPECT_EQ(app->presentStage->inspector, nullptr);
  // Outside developer mode the window routes no input at all.
  app->updateScreen();
  EXPECT_FALSE(app->appWindow->eventFilterInstalled);
}

TEST_F(ApplicationOnFakeDevice, F1TogglesTheInspectorWithAFreshLayoutFile) {
  start(true);
  EXPECT_TRUE(press(SDL_SCANCODE_F1));
  ASSERT_NE(app->presentStage->inspector, nullptr);
  EXPECT_TRUE(app->presentStage->inspector->iniPath == folder.path() / "native" / "render-imgui.ini");
  EXPECT_EQ(app->presentStage->inspector->window, window);
  EXPECT_TRUE(app->freshInspector);
  // Reset by hand, so finding it set after the third press proves that reopening sets it again.
  app->freshInspector = false;
  EXPECT_TRUE(press(SDL_SCANCODE_F1));
  // The second press destroys the inspector rather than hiding it, so the third has to build a new
  // one.
  EXPECT_EQ(app->presentStage->inspector, nullptr);
  EXPECT_TRUE(press(SDL_SCANCODE_F1));
  EXPECT_NE(app->presentStage->inspector, nullptr);
  EXPECT_TRUE(app->freshInspector);
}

TEST_F(ApplicationOnFakeDevice, TheFullSyncDrawsTheEditorOnlyWhileTheInspectorIsOpen) {
  start(true);
  ASSERT_NE(app->fullSyncServices, nullptr);
  app->fullSyncServices->drawGameEditor();  // closed: no ImGui context to draw in
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  // Set before the inspector opens, so finding it off later shows that it was reset.
  app->debuggerState.camera.enabled = true;
  EXPECT_TRUE(press(SDL_SCANCODE_F1));
  // Read after F1, because ImGui has no context to count frames in until the inspector is open.
  const int frames = ImGui::GetFrameCount();
  app->fullSyncServices->drawGameEditor();
  EXPECT_EQ(ImGui::GetFrameCount(), frames + 1);
  EXPECT_NE(ImGui::FindWindowByName("Game editor"), nullptr);
  // A freshly opened inspector starts with the free camera off.
  EXPECT_FALSE(app->debuggerState.camera.enabled);
  // The first drawing uses up the flag, so the setup for a fresh inspector isn't repeated on later
  // frames.
  EXPECT_FALSE(app->freshInspector);
  EXPECT_TRUE(press(SDL_SCANCODE_F1));
}

TEST_F(ApplicationOnFakeDevice, F1IsIgnoredWhileANativeDialogIsUp) {
  start(true);
  NativeDialogs::dialogOpen = true;
  // The key is still reported as consumed; what the dialog prevents is the toggle.
  EXPECT_TRUE(press(SDL_SCANCODE_F1));
  // The flag is static and would carry over into later tests if left set.
  NativeDialogs::dialogOpen = false;
  EXPECT_EQ(app->presentStage->inspector, nullptr);
  EXPECT_TRUE(press(SDL_SCANCODE_F1));
  EXPECT_NE(app->presentStage->inspector, nullptr);
}

TEST_F(ApplicationOnFakeDevice, AKeyTheInspectorConsumesTogglesNothing) {
  start(true);
  app->toggleDebugFeature(0);
  ImGui::GetIO().WantCaptureKeyboard = true;  // as over a focused inspector field
  EXPECT_TRUE(press(SDL_SCANCODE_F3));
  EXPECT_TRUE(press(SDL_SCANCODE_F4));
  // Both switches keep their starting values, 0 and 1, although the two presses were consumed.
  EXPECT_EQ(app->presentStage->ignoreTrackedFramebuffers.load(), 0);
  EXPECT_EQ(app->textureCache->replacementEnabled.load(), 1);
  // While a native dialog is open the inspector gets nothing and the keys act.
  NativeDialogs::dialogOpen = true;
  EXPECT_TRUE(press(SDL_SCANCODE_F3));
  NativeDialogs::dialogOpen = false;
  EXPECT_EQ(app->presentStage->ignoreTrackedFramebuffers.load(), 1);
}

TEST_F(ApplicationOnFakeDevice, AutoRepeatTogglesAgainAndOtherKeysPassThrough) {
  start(true);
  EXPECT_TRUE(press(SDL_SCANCODE_F4));
  EXPECT_EQ(app->textureCache->replacementEnabled.load(), 0);
  // The repeat flag doesn't hold the toggle back: replacement goes from 1 to 0 on the press and
  // back to 1 on the repeat.
  EXPECT_TRUE(press(SDL_SCANCODE_F4, true));
  EXPECT_EQ(app->textureCache->replacementEnabled.load(), 1);
  EXPECT_TRUE(press(SDL_SCANCODE_F2));  // reserved: consumed, switches nothing
  EXPECT_FALSE(press(SDL_SCANCODE_F5));
  // The same key arriving as a window message: 0x100, key down, toggles and is consumed, while
  // 0x101, key up, passes through.
  EXPECT_TRUE(app->onWindowMessage(0x100, 0x72, 0));  // VK_F3
  EXPECT_EQ(app->presentStage->ignoreTrackedFramebuffers.load(), 1);
  EXPECT_FALSE(app->onWindowMessage(0x101, 0x72, 0));
}

TEST_F(ApplicationOnFakeDevice, TheEventFilterRoutesInputAndIsTakenOutWithTheWindow) {
  // Static, so the lambda needs no capture and can convert to SDL's plain function pointer.
  static int previousCalls = 0;
  SDL_EventFilter previous = [](void*, SDL_Event*) {
    ++previousCalls;
    return 1;
  };
  // Installed before the application starts, so that the window's own filter finds one to pass
  // events on to and to put back.
  SDL_SetEventFilter(previous, nullptr);
  start(true);
  app->updateScreen();
  ASSERT_TRUE(app->appWindow->eventFilterInstalled);
  SDL_Event f3{};
  f3.type = SDL_KEYDOWN;
  f3.key.keysym.scancode = SDL_SCANCODE_F3;
  // A filter returns 0 to drop an event and 1 to let it through. F3 is dropped here without
  // reaching the earlier filter, so the single call counted below comes from the A key.
  EXPECT_EQ(ApplicationWindow::sdlEventFilter(app->appWindow.get(), &f3), 0);
  SDL_Event other{};
  other.type = SDL_KEYDOWN;
  other.key.keysym.scancode = SDL_SCANCODE_A;
  EXPECT_EQ(ApplicationWindow::sdlEventFilter(app->appWindow.get(), &other), 1);
  EXPECT_EQ(previousCalls, 1);

  app->end();
  app.reset();
  SDL_EventFilter now = nullptr;
  void* data = nullptr;
  // Asked after the window is gone: a filter left behind would be called with a pointer to a
  // destroyed object.
  ASSERT_EQ(SDL_GetEventFilter(&now, &data), SDL_TRUE);
  EXPECT_EQ(now, previous);
  // SDL keeps one filter for the whole process, so it is removed for the tests that follow.
  SDL_SetEventFilter(nullptr, nullptr);
}

TEST_F(ApplicationOnFakeDevice, AntialiasingChangeWithoutSampleLocationsReturnsAtOnce) {
  start(false);
  app->rasterShaderCompiler->ubershaders()->waitForPipelines();  // its builder threads are done
  const auto& pipelines = static_cast<fake_rhi::FakeDevice*>(app->device.get())->graphicsSampleCounts;
  // Counted after the builder threads have finished, so later growth can come only from the
  // antialiasing change. `pipelines` is a reference and shows the device's live list.
  const size_t built = pipelines.size();
  app->userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
  app->applyAntialiasingChange();
  EXPECT_EQ(pipelines.size(), built) << "no pass is rebuilt";
  // The table stays at one sample although the configuration now asks for four.
  EXPECT_EQ(app->sharedState->renderTargetTable.currentMultisampling().sampleCount, 1u);
}

TEST_F(ApplicationOnFakeDevice, AntialiasingChangeRebuildsForTheNewSampleCount) {
  // The difference from the case before, and set ahead of start() so that setup sees it.
  backend.device->capabilities.sampleLocations = true;
  start(false);
  app->rasterShaderCompiler->ubershaders()->waitForPipelines();  // its builder threads are done
  const auto& pipelines = static_cast<fake_rhi::FakeDevice*>(app->device.get())->graphicsSampleCounts;
  const size_t built = pipelines.size();
  EXPECT_EQ(std::count(pipelines.begin(), pipelines.end(), 4u), 0);
  app->userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
  app->applyAntialiasingChange();
  ASSERT_GT(pipelines.size(), built) << "the multisampled passes are rebuilt";
  // Looks just at entries past the old size, the ones added by the rebuild.
  EXPECT_GT(std::count(pipelines.begin() + built, pipelines.end(), 4u), 0);
  EXPECT_EQ(app->sharedState->renderTargetTable.currentMultisampling().sampleCount, 4u);
  // The index is the power of two: 1 << 2 is 4 samples.
  EXPECT_EQ(app->emulatorState->sampleCountIndex, 2u);
}

TEST_F(ApplicationOnFakeDevice, UnsupportedAntialiasingFallsToNoneAtSetup) {
  // The mask is 7, which offers 1, 2 and 4 samples but not 8.
  backend.device->depthSampleCounts = 1 | 2 | 4;
  Application::Core core;
  start(false);
  EXPECT_EQ(app->userConfig.antialiasing, UserConfiguration::Antialiasing::None);
  // The first application is taken down before others are set up on the same window and fake
  // backend.
  app->end();
  app.reset();
  // With the configured 8x the same device drops to none, 4x stays.
  for (auto [configured, expected] :
       {std::pair{UserConfiguration::Antialiasing::MSAA8X, UserConfiguration::Antialiasing::None},
        std::pair{UserConfiguration::Antialiasing::MSAA4X, UserConfiguration::Antialiasing::MSAA4X}}) {
    core.window = window;
    core.rdram = memory.rdram();
    ApplicationConfiguration configuration;
    configuration.detectDataPath = false;
    // Neither a detected folder nor a file takes part, so the antialiasing set below is what setup
    // gets to judge.
    configuration.useConfigurationFile = false;
    RenderInterfaceOpeners openers;
    openers.vulkan = fake_rhi::opener(backend);
    // Built directly instead of through start(), because the settings have to be changed between
    // construction and setup.
    Application local(core, configuration, openers);
    local.userConfig.antialiasing = configured;
    local.userConfig.displayBuffering = UserConfiguration::DisplayBuffering::Triple;
    testing::internal::CaptureStdout();
    ASSERT_EQ(local.setup(0), SetupResult::Success);
    testing::internal::GetCapturedStdout();
    // 8x is missing from the mask and falls to none, not to the next lower count; 4x is in it and
    // stays.
    EXPECT_EQ(local.userConfig.antialiasing, expected);
    EXPECT_EQ(local.swapChain->textureCount(), 3u);
    // Ended in each round, before the next application opens the same backend.
    local.end();
  }
}

}  // namespace
