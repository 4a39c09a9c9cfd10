// The game editor's view of an application set up over a fake device: what
// its publishing step puts into the shared render state.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <thread>

#include "fake_device_application.h"
#include "render/application.h"
#include "render/application_game_editor.h"
#include "render/fixed_pipeline_set.h"
#include "render/game_editor_configuration.h"
#include "render/post_effects.h"
#include "render/vi_registers.h"

namespace {
using namespace render;

// Checks what the game editor hands to the rest of the renderer. Each test calls start(), which
// sets the application up over the fake backend and then makes the editor from it. The publishing
// tests edit the application's own configurations, flag the edited parts in an EditorChanges, call
// publishEditorChanges and compare the copies in the shared state. Those copies are read under the
// shared mutex because the workload thread runs meanwhile. The other tests check that the editor's
// getters, setters and pick viewport agree with the stages they stand for.
class EditorOverTheApplication : public apptest::FakeDeviceApplication {
 protected:
  EditorOverTheApplication() : FakeDeviceApplication("render editor") {}

  void SetUp() override {
    FakeDeviceApplication::SetUp();
    // A fatal assertion returns only from the function it is in, so a failed base set-up has to be
    // noticed here.
    if (HasFatalFailure()) return;
    // Changed before any test calls start(), so the application is set up with this capability
    // already in place.
    backend.device->capabilities.sampleLocations = true;
  }
  void TearDown() override {
    // The editor was made from *app, so it goes before the base class tears the application down.
    editor.reset();
    FakeDeviceApplication::TearDown();
  }
  void start(bool developerMode = false) {
    startWith(Application::Core{}, developerMode);
    // Without this check a failed start would go on to dereference app.
    if (HasFatalFailure()) return;
    editor = makeApplicationGameEditor(*app);
  }

  std::unique_ptr<GameEditorRenderer> editor;
};

TEST_F(EditorOverTheApplication, AChangedUserConfigurationIsClampedPublishedAndSaved) {
  start();
  std::uint64_t version = 0;
  {
    // The block releases the mutex before publishing; a lock taken on it inside that call would
    // otherwise deadlock. userConfigApplied is set to true so that finding it false later proves
    // the publish cleared it.
    std::lock_guard lock(app->sharedState->mutex);
    version = app->sharedState->userConfigVersion;
    app->sharedState->userConfigApplied = true;
  }
  app->userConfig.resolution = UserConfiguration::Resolution::Manual;
  app->userConfig.resolutionMultiplier = 50.0;
  app->userConfig.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
  EditorChanges changes;
  // The resolution flag alone must bring the clamp, the save request and the new version. The
  // multiplier 50.0 has to end as 32.0 in both the application's configuration and the shared one.
  changes.resolution = true;
  publishEditorChanges(*editor, changes, app->userConfig.antialiasingSampleCount());
  EXPECT_EQ(app->userConfig.resolutionMultiplier, 32.0);
  EXPECT_TRUE(app->emulatorState->saveConfigurationRequested);
  std::lock_guard lock(app->sharedState->mutex);
  const SharedRenderState& shared = *app->sharedState;
  EXPECT_EQ(shared.userConfig.resolutionMultiplier, 32.0);
  EXPECT_EQ(shared.userConfig.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
  // Compared with the version read after start(), so the test does not depend on how many pushes
  // set-up made.
  EXPECT_EQ(shared.userConfigVersion, version + 1);
  EXPECT_FALSE(shared.userConfigApplied);
  // The workload thread may have taken the push already; then it saw both flags.
  if (shared.userConfigChanged) {
    EXPECT_TRUE(shared.targetsResetRequested);
  }
}

TEST_F(EditorOverTheApplication, TheRunsConfigurationsAreCopiedOnlyWhenChanged) {
  start();
  // Both values are the opposite of what the shared state holds after start(), so a copy made
  // without its flag would show at once.
  app->emulatorConfig.renderToRAM = false;
  app->enhancementConfig.scaleLOD = true;
  publishEditorChanges(*editor, EditorChanges{}, app->userConfig.antialiasingSampleCount());
  {
    std::lock_guard lock(app->sharedState->mutex);
    EXPECT_TRUE(app->sharedState->emulatorConfig.renderToRAM);
    EXPECT_FALSE(app->sharedState->enhancementConfig.scaleLOD);
  }
  // Checked after both publishes: neither the unflagged nor the flagged one may ask for a save,
  // unlike a change of the user configuration.
  EXPECT_FALSE(app->emulatorState->saveConfigurationRequested);
  EditorChanges changes;
  changes.emulator = true;
  changes.enhancement = true;
  publishEditorChanges(*editor, changes, app->userConfig.antialiasingSampleCount());
  std::lock_guard lock(app->sharedState->mutex);
  EXPECT_FALSE(app->sharedState->emulatorConfig.renderToRAM);
  EXPECT_TRUE(app->sharedState->enhancementConfig.scaleLOD);
  EXPECT_FALSE(app->emulatorState->saveConfigurationRequested);  // never saved
}

TEST_F(EditorOverTheApplication, AnAntialiasingChoiceRebuildsTheMultisampledTargets) {
  start();
  // Lets the ubershader pipelines begun by start() finish before the sample count changes under
  // them.
  app->rasterShaderCompiler->ubershaders()->waitForPipelines();
  // Taken before the edit, because antialiasingSampleCount() follows the configuration. Here the
  // publish gets 1 as the old count while the configuration already says 4; read after the edit,
  // both would be 4 and no change would be visible.
  const std::uint32_t before = app->userConfig.antialiasingSampleCount();
  ASSERT_EQ(before, 1u);
  app->userConfig.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
  EditorChanges changes;
  changes.user = true;
  publishEditorChanges(*editor, changes, before);
  EXPECT_EQ(app->sharedState->renderTargetTable.currentMultisampling().sampleCount, 4u);
  std::lock_guard lock(app->sharedState->mutex);
  EXPECT_EQ(app->sharedState->userConfig.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
}

TEST_F(EditorOverTheApplication, HardwareResolveReachesTheWorkloadThreadsPassesAtOnce) {
  start();
  // No publishEditorChanges is involved: the setter itself must reach the passes. Going to false
  // and then to true shows both directions, whatever value start() left.
  editor->setHardwareResolve(false);
  EXPECT_FALSE(app->shaderLibrary->passes().hardwareResolve);
  editor->setHardwareResolve(true);
  EXPECT_TRUE(app->shaderLibrary->passes().hardwareResolve);
}

TEST_F(EditorOverTheApplication, TheTenLinesComeFromTheirLogs) {
  start();
  const EditorTimingLogs logs = editor->timingLogs();
  // The order is part of what is tested. Entries are compared by position and by address, so a log
  // that merely holds equal times does not pass. The loop is bounded by logs.size(), so a line
  // added to the editor needs its entry here too.
  const DurationLog* expected[] = {
      &app->presentStage->presentLog,    &app->workloadStage->frameCpuLog,   &app->workloadStage->gpuTimeLog,
      &app->workloadStage->interpolationLog, &app->workloadStage->workloadLog, &app->displayListTimes,
      &app->emulatorState->displayListLog, &app->screenUpdateTimes,          &app->emulatorState->viChangeLog,
      &app->emulatorState->screenUpdateLog,
  };
  for (std::size_t i = 0; i < logs.size(); ++i) EXPECT_EQ(logs[i], expected[i]) << i;
  // Comparing addresses shows that the editor hands out the stage's own switches and not copies of
  // them.
  EXPECT_EQ(&editor->ubershadersOnly(), &app->workloadStage->ubershadersOnly);
  EXPECT_EQ(&editor->ubershadersVisible(), &app->workloadStage->ubershadersVisible);
}

// The present thread detects the rates again when the window moves; the
// editor reads them meanwhile (clean under ThreadSanitizer).
TEST_F(EditorOverTheApplication, RefreshRatesAreReadWhileThePresentThreadDetectsThem) {
  start();
  std::atomic<bool> done{false};
  std::thread detecting([&] {
    while (!done.load()) app->appWindow->detectRefreshRate();
  });
  std::uint32_t rate = 0;
  for (int i = 0; i < 200; ++i) rate = editor->displayRefreshRate();
  // Must come before join(), since the thread loops until it sees the flag. After the join no
  // detection is running, so the comparison below reads a settled rate.
  done = true;
  detecting.join();
  EXPECT_EQ(rate, app->appWindow->displayRefreshRate());
  // The fake swap chain has no display timing: its rate stays unknown.
  EXPECT_EQ(editor->swapChainRefreshRate(), 0u);
}

// A right click picks where the present stage shows the image: at the
// render threads' scale and black-border switch, and the downsample.
TEST_F(EditorOverTheApplication, ThePickViewportIsThePresentStagesFit) {
  start();
  VIRegisters vi;
  vi.width = 320;
  vi.vStart = (37u << 16) | 517u;
  vi.xScale = 512;
  vi.yScale = 1024;
  // The fit at scale 1 without downsampling or border removal, kept only as the contrast for the
  // last check.
  const OutputViewport native = fitOutputViewport(app->swapChain.get(), vi, {1.0f, 1.0f}, 1, false);
  {
    std::lock_guard lock(app->sharedState->mutex);
    // The two axes get different scales so that a swapped or dropped axis shows. The expected
    // aspect correction follows from them: 4.0 / 2.0 = 2.0.
    app->sharedState->resolutionScale[0] = 4.0f;
    app->sharedState->resolutionScale[1] = 2.0f;
    app->sharedState->enhancementConfig.removeBlackBorders = true;
  }
  app->userConfig.downsampleMultiplier = 2;
  const OutputViewport fit = fitOutputViewport(app->swapChain.get(), vi, {4.0f, 2.0f}, 2, true);
  // Two empty fits would agree with each other and prove nothing.
  ASSERT_FALSE(fit.empty());
  const EditorViewport viewport = editorViewportOf(*app, vi);
  EXPECT_FLOAT_EQ(viewport.x, fit.viewport.x);
  EXPECT_FLOAT_EQ(viewport.y, fit.viewport.y);
  EXPECT_FLOAT_EQ(viewport.width, fit.viewport.width);
  EXPECT_FLOAT_EQ(viewport.height, fit.viewport.height);
  EXPECT_FLOAT_EQ(viewport.aspectCorrection, 2.0f);
  EXPECT_NE(fit.viewport.height, native.viewport.height);  // the fixture tells the two apart
}

TEST_F(EditorOverTheApplication, TheFullSyncsEditorHasAllItsTabs) {
  start(true);
  SDL_Event f1{};
  f1.type = SDL_KEYDOWN;
  f1.key.keysym.scancode = SDL_SCANCODE_F1;
  app->onSdlEvent(&f1);
  ASSERT_NE(app->presentStage->inspector, nullptr);
  app->fullSyncServices->drawGameEditor();
  // The second draw runs with the window and its tab bar already present in ImGui's context.
  app->fullSyncServices->drawGameEditor();
  const ImGuiWindow* editorWindow = ImGui::FindWindowByName("Game editor");
  ASSERT_NE(editorWindow, nullptr);
  // ImGui seeds an ID with the one enclosing it: the bar's label is hashed with the window's ID,
  // and each tab's label with the bar's ID. The lookups therefore fail if a label changes or if
  // the bar is begun under another pushed ID.
  const ImGuiID barId = ImHashStr("##tabs", 0, editorWindow->ID);
  ImGuiTabBar* bar = ImGui::GetCurrentContext()->TabBars.GetByKey(barId);
  ASSERT_NE(bar, nullptr);
  for (const char* tab : {"Configuration", "Textures", "Debugger", "Render"})
    EXPECT_NE(ImGui::TabBarFindTabByID(bar, ImHashStr(tab, 0, barId)), nullptr) << tab;
  app->onSdlEvent(&f1);
}

}  // namespace
