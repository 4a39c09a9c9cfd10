// The renderer bridge: the settings mapping and the texture-pack switches as
// tables, the bridge over a fake device, and the real set-up on the software
// Vulkan driver with the validation layer on.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../render/app/fake_rhi.h"
#include "kit/game_memory.h"
#include "kit/temp_folder.h"
#include "n64os/vi.h"
#include "rhi/vulkan_backend.h"
#include "ui/config/tabs.h"
#include "ui/renderer/render_app_context.h"

namespace {
using render::UserConfiguration;
using ui::renderer::RenderAppContext;

// Fields not set here keep their defaults, so the rows of the table below differ in nothing but
// resolution and downsampling.
n64os::renderer::GraphicsConfig graphics(int res, int ds) {
  n64os::renderer::GraphicsConfig c;
  c.res_option = res;
  c.ds_option = ds;
  return c;
}

TEST(GraphicsConfigMapping, ResolutionAndDownsampling) {
  struct Row {
    int res, ds;
    UserConfiguration::Resolution resolution;
    double multiplier;
    int downsample;
  };
  for (const Row& row : {Row{0, 0, UserConfiguration::Resolution::Manual, 1.0, 1},
                         Row{0, 2, UserConfiguration::Resolution::Manual, 2.0, 2},
                         Row{1, 0, UserConfiguration::Resolution::Manual, 2.0, 1},
                         Row{1, 4, UserConfiguration::Resolution::Manual, 8.0, 4},
                         Row{2, 4, UserConfiguration::Resolution::WindowIntegerScale, 3.5, 1}}) {
    UserConfiguration user;
    user.resolutionMultiplier = 3.5;  // "Auto" keeps whatever was there
    ui::renderer::write_graphics_config(graphics(row.res, row.ds), user);
    EXPECT_EQ(user.resolution, row.resolution) << row.res << "/" << row.ds;
    EXPECT_EQ(user.resolutionMultiplier, row.multiplier) << row.res << "/" << row.ds;
    EXPECT_EQ(user.downsampleMultiplier, row.downsample) << row.res << "/" << row.ds;
    // No field of the row asks for this: triple buffering is written whatever the options.
    EXPECT_EQ(user.displayBuffering, UserConfiguration::DisplayBuffering::Triple);
  }
}

// One record sets several options at once, then single fields change and the same user settings
// are written over. A later check therefore also shows that a value left by the earlier call is
// replaced.
TEST(GraphicsConfigMapping, AspectColourAndRates) {
  n64os::renderer::GraphicsConfig c;
  c.hr_option = 1;
  c.ar_option = 1;
  c.msaa_option = 2;
  c.rr_option = 2;
  c.rr_manual_value = 144;
  c.hpfb_option = 2;
  c.api_option = 1;
  c.developer_mode = true;
  UserConfiguration user;
  ui::renderer::write_graphics_config(c, user);
  EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Manual);
  EXPECT_EQ(user.extAspectTarget, 16.0 / 9.0);
  // Guards the check above: were 16:9 also the default target, that check would pass without
  // anything being written.
  EXPECT_NE(user.extAspectTarget, UserConfiguration::kDefaultAspect);
  EXPECT_EQ(user.aspectRatio, UserConfiguration::AspectRatio::Expand);
  EXPECT_EQ(user.antialiasing, UserConfiguration::Antialiasing::MSAA4X);
  EXPECT_EQ(user.refreshRate, UserConfiguration::RefreshRate::Manual);
  EXPECT_EQ(user.refreshRateTarget, 144);
  EXPECT_EQ(user.internalColorFormat, UserConfiguration::InternalColorFormat::Standard);
  // The API and developer mode wait for the next start.
  EXPECT_EQ(user.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
  EXPECT_FALSE(user.developerMode);
  // The option does not follow one rule of order that could be read off the names, so the three
  // known values are pinned one by one with the 2 above. A 3 is carried over as the number it is.
  for (auto [hpfb, format] : {std::pair{0, UserConfiguration::InternalColorFormat::Automatic},
                              std::pair{1, UserConfiguration::InternalColorFormat::High},
                              std::pair{3, static_cast<UserConfiguration::InternalColorFormat>(3)}}) {
    c.hpfb_option = hpfb;
    ui::renderer::write_graphics_config(c, user);
    EXPECT_EQ(user.internalColorFormat, format) << hpfb;
  }
  // ar_option is still 1 here, yet the external ratio becomes Expand and then Original: hr_option
  // picks the mode, and the 16:9 choice matters only while that mode is Manual.
  c.hr_option = 2;
  ui::renderer::write_graphics_config(c, user);
  EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Expand);
  c.hr_option = 0;
  ui::renderer::write_graphics_config(c, user);
  EXPECT_EQ(user.extAspectRatio, UserConfiguration::AspectRatio::Original);
}

// The scale is the height over 240 rounded up, and at least 1. So 480 gives exactly 2, one line
// more (481) gives 3, and 1080 / 240 = 4.5 gives 5. A height of 0, as before a swap chain has a
// size, must still give a usable 1.
TEST(RenderScale, WindowScaleCountsStartedUnitsOf240Lines) {
  UserConfiguration user;
  user.resolution = UserConfiguration::Resolution::WindowIntegerScale;
  for (auto [height, scale] : {std::pair{0u, 1.0f}, std::pair{200u, 1.0f}, std::pair{480u, 2.0f},
                               std::pair{481u, 3.0f}, std::pair{1080u, 5.0f}})
    EXPECT_EQ(ui::renderer::render_scale_for(user, height), scale) << height;
  // Outside the window mode the height no longer counts: 1080 lines would give 5, but the
  // multiplier of 3.0 is taken as it is. Original then ignores that multiplier too, which is still
  // set.
  user.resolution = UserConfiguration::Resolution::Manual;
  user.resolutionMultiplier = 3.0;
  EXPECT_EQ(ui::renderer::render_scale_for(user, 1080), 3.0f);
  user.resolution = UserConfiguration::Resolution::Original;
  EXPECT_EQ(ui::renderer::render_scale_for(user, 1080), 1.0f);
}

TEST(RuntimeApiCodes, EachRendererApiHasItsCode) {
  EXPECT_EQ(ui::renderer::runtime_api_code(UserConfiguration::GraphicsAPI::D3D12), 1u);
  EXPECT_EQ(ui::renderer::runtime_api_code(UserConfiguration::GraphicsAPI::Vulkan), 2u);
  EXPECT_EQ(ui::renderer::runtime_api_code(UserConfiguration::GraphicsAPI::Metal), 3u);
  EXPECT_EQ(ui::renderer::runtime_api_code(UserConfiguration::GraphicsAPI::Automatic), 0u);
  // A number past the listed APIs must come back as a result that tests false, not as some API's
  // code.
  EXPECT_FALSE(ui::renderer::runtime_api_code(static_cast<UserConfiguration::GraphicsAPI>(4)));
}

// An empty result means there is no reload to do. It differs from a result holding an empty list,
// which asks for a reload that ends with no packs.
TEST(TexturePackActions, NothingQueuedChangesNothing) {
  ui::renderer::TexturePackSets sets;
  EXPECT_FALSE(ui::renderer::drain_texture_pack_actions(sets));
}

// The queue holds only changes; the sets passed in hold the state between drains, so the three
// drains below build on each other. Byte order puts "Zeta" before "alpha" because 'Z' (0x5A) sorts
// below 'a' (0x61). The pack "mid" is enabled but its own option is off, so it is left out.
TEST(TexturePackActions, EnabledPacksLoadSortedByteWiseUnlessSwitchedOffByTheirOption) {
  ui::renderer::TexturePackSets sets;
  ui::renderer::queue_texture_pack_enable("zeta");
  ui::renderer::queue_texture_pack_enable("Zeta");
  ui::renderer::queue_texture_pack_enable("alpha");
  ui::renderer::queue_texture_pack_enable("mid");
  ui::renderer::queue_texture_pack_secondary_disable("mid");
  auto ids = ui::renderer::drain_texture_pack_actions(sets);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"Zeta", "alpha", "zeta"}));

  // An update alone reloads the same list.
  ui::renderer::queue_texture_pack_update();
  ids = ui::renderer::drain_texture_pack_actions(sets);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"Zeta", "alpha", "zeta"}));

  // "mid" comes back without being enabled again: its enabling and its option are remembered
  // apart, and a pack is listed only when it is enabled and not switched off by the option.
  ui::renderer::queue_texture_pack_secondary_enable("mid");
  ui::renderer::queue_texture_pack_disable("zeta");
  ids = ui::renderer::drain_texture_pack_actions(sets);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"Zeta", "alpha", "mid"}));
}

TEST(TexturePackActions, ASecondaryDisableOfANeverEnabledModStillReloads) {
  ui::renderer::TexturePackSets sets;
  ui::renderer::queue_texture_pack_secondary_disable("never");
  auto ids = ui::renderer::drain_texture_pack_actions(sets);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());  // an empty list unloads every pack
}

// The last argument decides whether a refusal is explained on stderr; the answer itself is the
// same either way.
TEST(TexturePackOption, OnlyABooleanOrTwoValuedEnumWithTheSpecialIdCounts) {
  using runtime::mods::ConfigOption;
  using Type = runtime::mods::ConfigOptionType;
  const std::string id = "_runtime_texture_pack_enabled";
  const std::string opening =
      "Mod has the special config option id for enabling an HD texture pack (\"_runtime_texture_pack_enabled\"), ";
  EXPECT_TRUE(ui::renderer::check_texture_pack_option(ConfigOption{id, Type::Bool, {}}, true));
  EXPECT_TRUE(ui::renderer::check_texture_pack_option(ConfigOption{id, Type::Enum, {"Off", "On"}}, true));
  EXPECT_FALSE(ui::renderer::check_texture_pack_option(ConfigOption{"other", Type::Bool, {}}, true));

  // Each capture is read back before the next begins, since googletest allows one stderr capture
  // at a time.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(ui::renderer::check_texture_pack_option(ConfigOption{id, Type::Enum, {"a", "b", "c"}}, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  testing::internal::CaptureStderr();
  EXPECT_FALSE(ui::renderer::check_texture_pack_option(ConfigOption{id, Type::Enum, {"a", "b", "c"}}, true));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                opening + "but the config option doesn't have exactly 2 values."),
            std::string::npos);
  testing::internal::CaptureStderr();
  // The Number option has no values either, so it would fail the count of 2 as well; the expected
  // line shows that the type is judged first.
  EXPECT_FALSE(ui::renderer::check_texture_pack_option(ConfigOption{id, Type::Number, {}}, true));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(opening + "but the config option is not an enum."),
            std::string::npos);
}

// The bridge reports device facts to the graphics page, which must exist.
void ensure_graphics_tab() {
  // Tests share one process and one of them clears the configuration, so every set-up looks for
  // the page again and creates it only when it is missing.
  if (ui::config::find_config_by_id("graphics") == nullptr) ui::config::create_graphics_tab("Graphics");
}

// SetUp prepares the window and the fake device but builds no bridge. A test calls start() itself,
// so it can first change what the bridge will find, such as removing the graphics page.
class BridgeOnFakeDevice : public testing::Test {
 protected:
  void SetUp() override {
    ensure_graphics_tab();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("bridge", 0, 0, 320, 240, 0);
    ASSERT_NE(window, nullptr);
    backend.device = fake_rhi::DeviceFacts{};
    backend.device->capabilities.sampleLocations = true;
    // A mask of sample counts: 1, 2 and 4 are offered for depth and 8 is not, which caps the MSAA
    // level at 2 (2^2 = 4 samples).
    backend.device->depthSampleCounts = 1 | 2 | 4;
  }
  void TearDown() override {
    // The bridge was given the window, so it is stopped and destroyed before the window goes; left
    // to the member's destructor, that would happen after TearDown. The test for null is needed
    // because TearDown also runs when SetUp or start() failed early.
    if (bridge) bridge->stop();
    bridge.reset();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void start() {
    render::RenderInterfaceOpeners openers;
    // The Vulkan opener hands out the fake backend, so these tests need no driver.
    openers.vulkan = fake_rhi::opener(backend);
    // The constructor prints the device's facts; capturing them keeps the test log short.
    testing::internal::CaptureStdout();
    bridge = std::make_unique<RenderAppContext>(memory.rdram(), n64os::renderer::WindowHandle{window, 0},
                                                ui::renderer::PresentationMode::PresentEarly, false, openers);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bridge->is_ready());
  }
  // Valid only after start(). Tests hold the record's mutex while they touch its fields and
  // release it before they call the bridge.
  render::SharedRenderState& shared() { return *bridge->application()->sharedState; }

  // The order of these members matters: data_home reads the folder's path as it is built, and the
  // memory and backend must outlive the bridge, which is declared last and so destroyed first.
  kit::TempFolder folder;
  kit::EnvOverride data_home{"XDG_DATA_HOME", folder.path().string()};
  kit::GameMemory memory;
  SDL_Window* window = nullptr;
  fake_rhi::Backend backend;
  std::unique_ptr<RenderAppContext> bridge;
};

TEST_F(BridgeOnFakeDevice, ConstructionSetsTheRenderersOverridesAndTheMsaaLevel) {
  start();
  render::Application& app = *bridge->application();
  EXPECT_EQ(bridge->setup_status(), 0);
  EXPECT_EQ(bridge->active_graphics_api(), 2);
  EXPECT_TRUE(app.enhancementConfig.forceBranch);
  EXPECT_TRUE(app.enhancementConfig.scaleLOD);
  EXPECT_EQ(app.enhancementConfig.presentationMode, ui::renderer::PresentationMode::PresentEarly);
  // The bridge runs on Vulkan (code 2), but the setting stays Automatic: the API in use is not
  // written back as if the player had chosen it.
  EXPECT_EQ(app.userConfig.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
  EXPECT_EQ(ui::renderer::get_max_msaa_level(), 2);  // 8x in colour but not in depth
  EXPECT_TRUE(std::filesystem::is_directory(folder.path() / "native"));
  // Set-up makes the data folder but saves no settings file in it.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "native" / "render.json"));
}

TEST_F(BridgeOnFakeDevice, WithoutTheGraphicsPageTheDeviceFactsAreKeptAndNothingThrows) {
  // SetUp has just made sure of the page, so the reset has to come after it and before start(),
  // where the device's facts are reported.
  ui::config::reset_for_tests();
  // An ASSERT that fails inside start() returns only from start(); this wrapper makes the test end
  // there too.
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(ui::renderer::get_max_msaa_level(), 2);
  {
    std::lock_guard lock(shared().mutex);
    shared().displayRefreshRate = 75;
  }
  // Presenting a frame is the step after which the bridge reports the rate placed in the shared
  // record.
  EXPECT_NO_THROW(bridge->present_vi_frame());
  EXPECT_EQ(bridge->display_refresh_rate(), 75);
}

TEST_F(BridgeOnFakeDevice, EqualRecordsChangeNothing) {
  start();
  {
    std::lock_guard lock(shared().mutex);
    // Cleared first, so that a true found afterwards could only come from apply_config.
    shared().userConfigChanged = false;
  }
  n64os::renderer::GraphicsConfig a, b;
  a.res_option = b.res_option = 1;
  EXPECT_FALSE(bridge->apply_config(a, b));
  std::lock_guard lock(shared().mutex);
  EXPECT_FALSE(shared().userConfigChanged);
}

TEST_F(BridgeOnFakeDevice, AnApiChangeAlonePushesTheSettingsWithoutResettingTargets) {
  start();
  n64os::renderer::GraphicsConfig old_config, new_config;
  // Both fields wait for the next start, so the push is seen in the return value and the changed
  // flag, while the shared settings keep Automatic and no developer mode. Render targets do not
  // depend on either, hence no reset.
  new_config.api_option = 1;
  new_config.developer_mode = true;
  EXPECT_TRUE(bridge->apply_config(old_config, new_config));
  {
    std::lock_guard lock(shared().mutex);
    EXPECT_TRUE(shared().userConfigChanged);
    EXPECT_FALSE(shared().targetsResetRequested);
    EXPECT_EQ(shared().userConfig.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_FALSE(shared().userConfig.developerMode);
  }
  // The first change becomes the old record, so the second call differs in MSAA alone and the
  // reset that follows can be put down to it.
  old_config = new_config;
  new_config.msaa_option = 1;
  // The cast holds because start() opened the fake device. This is a reference to the device's own
  // list, which grows as pipelines are built; the size noted next separates those of the set-up
  // from those the MSAA change adds.
  const auto& pipelines =
      static_cast<fake_rhi::FakeDevice*>(bridge->application()->device.get())->graphicsSampleCounts;
  const size_t built = pipelines.size();
  EXPECT_TRUE(bridge->apply_config(old_config, new_config));
  std::lock_guard lock(shared().mutex);
  EXPECT_TRUE(shared().targetsResetRequested);
  // Option 1 means 2 samples, as option 2 means 4.
  EXPECT_EQ(shared().renderTargetTable.currentMultisampling().sampleCount, 2u);
  ASSERT_GT(pipelines.size(), built) << "the multisampled passes are rebuilt";
  EXPECT_GT(std::count(pipelines.begin() + built, pipelines.end(), 2u), 0);
}

TEST_F(BridgeOnFakeDevice, TexturePacksReachTheTextureCacheFromTheNextDisplayList) {
  start();
  // Disabling an unknown pack is enough to force a reload with an empty list, which must then
  // clear the stale location planted in the cache on the next line.
  ui::renderer::queue_texture_pack_secondary_disable("gone");
  bridge->application()->textureCache->packLocations.emplace_back("stale", "");
  n64os::OSTask task{};
  task.data_ptr = 0x80001000u;
  bridge->run_display_list(task);
  // The list is inspected only once the pack work begun by the display list is finished, and then
  // under the cache's mutex.
  bridge->wait_for_texture_packs();
  std::lock_guard lock(bridge->application()->textureCache->textureMapMutex);
  EXPECT_TRUE(bridge->application()->textureCache->packLocations.empty());
}

TEST_F(BridgeOnFakeDevice, ScaleAndRefreshRateComeFromTheSharedRecord) {
  start();
  bridge->application()->userConfig.resolution = UserConfiguration::Resolution::WindowIntegerScale;
  {
    std::lock_guard lock(shared().mutex);
    // 481 lines is one past two units of 240, so the scale must be 3; an old or rounded-down
    // height would give 2.
    shared().swapChainHeight = 481;
    shared().displayRefreshRate = 0;
  }
  EXPECT_EQ(bridge->render_scale(), 3.0f);
  bridge->present_vi_frame();
  EXPECT_EQ(bridge->display_refresh_rate(), 0);
  bridge->refresh_screen_paused();
  EXPECT_FALSE(bridge->application()->debuggerState.paused);
}

// The real set-up: the software Vulkan driver, an SDL window under X.
class BridgeOnVulkan : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before SDL or the window exists, and TearDown still runs, so it
    // has to cope with a null window.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    ensure_graphics_tab();
    // The override priority makes x11 win even over an SDL_VIDEODRIVER set in the environment.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    bool video = false;
    // An X server with no client left resets itself and refuses connections
    // for a moment.
    for (int attempt = 0; attempt < 100 && !video; ++attempt) {
      video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      // 100 attempts 20 ms apart give the server about two seconds to come back.
      if (!video) SDL_Delay(20);
    }
    ASSERT_TRUE(video) << SDL_GetError();
    window = SDL_CreateWindow("bridge on vulkan", 0, 0, 320, 240, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    // Validation is switched on before a test builds its bridge, and the count is zeroed so that
    // errors of an earlier test are not charged to this one.
    rhi::setVulkanValidation(true);
    rhi::resetVulkanValidationErrorCount();
  }
  void TearDown() override {
    rhi::setVulkanValidation(false);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Linux lists one entry in this folder for each live thread of the process.
  static std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  }

  kit::TempFolder folder;
  kit::EnvOverride data_home{"XDG_DATA_HOME", folder.path().string()};
  kit::GameMemory memory;
  SDL_Window* window = nullptr;
};

TEST_F(BridgeOnVulkan, SetsUpRunsAndStopsLeavingNoThreadAndNoValidationError) {
  // Counted once SDL and the window are up, so threads they started are in both counts and only
  // the bridge's own can make a difference.
  const std::size_t threads = thread_count();
  {
    testing::internal::CaptureStdout();
    RenderAppContext bridge(memory.rdram(), {window, 0}, ui::renderer::PresentationMode::PresentEarly, false);
    // The capture ends before the first ASSERT, so a failure's own message is not swallowed by it.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bridge.is_ready());
    EXPECT_EQ(bridge.setup_status(), 0);
    EXPECT_EQ(bridge.active_graphics_api(), 2);
    // Only the labels and their line starts are checked, because the values depend on the driver
    // installed.
    EXPECT_NE(out.find("Device Name: "), std::string::npos) << out;
    EXPECT_NE(out.find("\nDevice Vendor: 0x"), std::string::npos) << out;
    EXPECT_NE(out.find("\nDriver Version: 0x"), std::string::npos) << out;
    n64os::OSTask task{};
    task.data_ptr = 0x80001000u;
    bridge.run_display_list(task);
    bridge.show_blank_frame(0x80100000u);
    bridge.present_vi_frame();
    EXPECT_GE(bridge.render_scale(), 1.0f);
    // Stopped by hand here and then destroyed at the end of the block, so the destructor also has
    // to cope with a bridge already stopped. The thread count comes after both.
    bridge.stop();
  }
  EXPECT_EQ(thread_count(), threads);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "native" / "render.json"));
  EXPECT_EQ(rhi::vulkanValidationErrorCount(), 0u);
}

TEST_F(BridgeOnVulkan, WithoutADriverSetUpFailsWithStatusThreeAndLeavesNoThread) {
  // The Vulkan loader knows both variables, the second being the newer name, so both point at a
  // file that isn't there and no installed driver is found.
  kit::EnvOverride icd{"VK_ICD_FILENAMES", "/nonexistent/icd.json"};
  kit::EnvOverride driver_files{"VK_DRIVER_FILES", "/nonexistent/icd.json"};
  rhi::setVulkanValidation(false);
  const std::size_t threads = thread_count();
  testing::internal::CaptureStderr();
  {
    // A failed set-up does not throw: the object exists and tells its state through is_ready() and
    // setup_status(). It is destroyed here without a call to stop(), and must still leave no
    // thread.
    RenderAppContext bridge(memory.rdram(), {window, 0}, ui::renderer::PresentationMode::PresentEarly, false);
    EXPECT_FALSE(bridge.is_ready());
    EXPECT_EQ(bridge.setup_status(), 3);
    // The API that was tried is reported even though it failed, so this code is no sign of
    // success.
    EXPECT_EQ(bridge.active_graphics_api(), 2);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to initialize graphics API.\n"), std::string::npos) << err;
  EXPECT_EQ(thread_count(), threads);
}

}  // namespace
