// The game editor's native dialogs inside the running application: a dialog
// waits with the present stage's lock released, so the present thread goes
// on and F1 is ignored meanwhile; and the toggle, the window listener, the
// editor and the present thread together (also a ThreadSanitizer suite).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_rhi.h"
#include "kit/game_memory.h"
#include "kit/temp_folder.h"
#include "platform/dialogs.h"
#include "platform/init.h"
#include "render/application.h"
#include "render/emulator_state.h"
#include "render/game_editor_textures.h"
#include "render/inspected_texture_cache.h"
#include "render/inspector_actions.h"
#include "render/native_dialogs.h"
#include "render/texture_cache.h"

namespace {
using namespace render;
using namespace std::chrono_literals;

// A swap chain that hands out its one image and counts the presents.
struct PresentingSwapChain : fake_rhi::FakeSwapChain {
  std::atomic<std::uint64_t> presents{0};
  bool acquireNextTexture(rhi::RenderCommandSemaphore*, uint32_t* index) override {
    *index = 0;
    return true;
  }
  uint32_t textureCount() const override { return 1; }
  bool presentImage(uint32_t, rhi::RenderCommandSemaphore**, uint32_t) override {
    ++presents;
    return true;
  }
};

struct PresentingQueue : fake_rhi::FakeQueue {
  explicit PresentingQueue(std::atomic<PresentingSwapChain*>& made) : made(made) {}
  std::unique_ptr<rhi::RenderSwapChain> createSwapChain(const rhi::RenderSwapChainSpec& spec) override {
    auto chain = std::make_unique<PresentingSwapChain>();
    chain->spec = spec;
    made = chain.get();
    return chain;
  }
  std::atomic<PresentingSwapChain*>& made;
};

struct PresentingDevice : fake_rhi::FakeDevice {
  PresentingDevice(fake_rhi::DeviceFacts facts, std::atomic<PresentingSwapChain*>& made)
      : FakeDevice(std::move(facts)), made(made) {}
  std::unique_ptr<rhi::RenderCommandQueue> createCommandQueue(rhi::RenderCommandListType) override {
    return std::make_unique<PresentingQueue>(made);
  }
  std::atomic<PresentingSwapChain*>& made;
};

struct PresentingInterface : fake_rhi::FakeInterface {
  explicit PresentingInterface(std::atomic<PresentingSwapChain*>& made)
      : FakeInterface(fake_rhi::DeviceFacts{}), made(made) {}
  std::unique_ptr<rhi::RenderDevice> createDevice(const std::string&) override {
    return std::make_unique<PresentingDevice>(*facts, made);
  }
  std::atomic<PresentingSwapChain*>& made;
};

// A scripted dialog that stays up until the test lets it go.
struct HeldDialogs {
  std::mutex mutex;
  std::condition_variable changed;
  int waiting = 0;
  bool hold = true;

  HeldDialogs() {
    platform::dialogs::observe_script([this](std::string_view, std::span<const platform::dialogs::Filter>) {
      std::unique_lock lock(mutex);
      ++waiting;
      changed.notify_all();
      changed.wait(lock, [this] { return !hold; });
      --waiting;
    });
  }
  ~HeldDialogs() {
    release();
    platform::dialogs::observe_script({});
  }
  bool waitUntilUp() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [this] { return waiting > 0; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }
};

// A thread of the test that calls into SDL (through ImGui's SDL back end):
// SDL keeps per-thread data that only its own threads free by themselves.
template <typename Body>
std::thread sdlThread(Body body) {
  return std::thread([body] {
    body();
    SDL_TLSCleanup();
  });
}

class EditorDialogs : public testing::Test {
 protected:
  void SetUp() override {
    platform::set_headless_for_tests(true);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("editor dialogs", 0, 0, 640, 480, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    Application::Core core;
    core.window = window;
    core.rdram = memory.rdram();
    core.miInterruptRegister = &mi;
    for (std::size_t i = 0; i < vi.size(); ++i) core.viRegisters[i] = &vi[i];
    core.checkInterrupts = [] {};
    ApplicationConfiguration configuration;
    configuration.detectDataPath = false;
    configuration.appDataPath = folder.path() / "native";
    configuration.useConfigurationFile = false;
    RenderInterfaceOpeners openers;
    openers.vulkan = [this] { return std::make_unique<PresentingInterface>(chain); };
    app = std::make_unique<Application>(core, configuration, openers);
    app->userConfig.developerMode = true;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app->setup(0), SetupResult::Success);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(chain.load(), nullptr);
    textures = std::make_unique<TextureCacheInspection>(*app->textureCache);
  }

  void TearDown() override {
    platform::dialogs::script({});
    // What a closed inspector's editor never ran must not outlive the cache view.
    inspectorActions().clear();
    if (app) app->end();
    textures.reset();
    app.reset();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  bool sendKey(SDL_Scancode scancode) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    return app->onSdlEvent(&event);
  }
  // As the "Start dumping textures" button pressed in the frame to come.
  void pressStartDumping() {
    TexturesTabPresses presses;
    presses.dumping = true;
    actOnTexturesTab({textures.get(), &app->emulatorState->textureDumpFolder,
                      &app->emulatorState->tmemHashSet.dumpedHashes},
                     presses);
  }
  bool presentsGoOn() {
    const std::uint64_t before = chain.load()->presents.load();
    for (int i = 0; i < 1000; ++i) {
      if (chain.load()->presents.load() >= before + 3) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  kit::TempFolder folder;
  kit::GameMemory memory;
  std::uint32_t mi = 0;
  std::array<std::uint32_t, 14> vi{};
  SDL_Window* window = nullptr;
  std::atomic<PresentingSwapChain*> chain{nullptr};
  std::unique_ptr<Application> app;
  std::unique_ptr<TextureCacheInspection> textures;
};

TEST_F(EditorDialogs, WhileADialogWaitsPresentsGoOnAndF1IsIgnored) {
  ASSERT_TRUE(sendKey(SDL_SCANCODE_F1));
  ASSERT_NE(app->presentStage->inspector, nullptr);
  app->emulatorState->tmemHashSet.dumpedHashes = {1, 2};
  platform::dialogs::script({{false, {}}});
  testing::internal::CaptureStderr();
  {
    HeldDialogs held;
    pressStartDumping();
    std::thread graphics = sdlThread([&] { app->fullSyncServices->drawGameEditor(); });
    ASSERT_TRUE(held.waitUntilUp());
    EXPECT_TRUE(NativeDialogs::dialogOpen.load());
    EXPECT_TRUE(presentsGoOn());
    EXPECT_TRUE(sendKey(SDL_SCANCODE_F1));
    EXPECT_NE(app->presentStage->inspector, nullptr);
    held.release();
    graphics.join();
  }
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(NativeDialogs::dialogOpen.load());
  // The cancelled dialog left dumping off and emptied the dumped set.
  EXPECT_TRUE(app->emulatorState->textureDumpFolder.empty());
  EXPECT_TRUE(app->emulatorState->tmemHashSet.dumpedHashes.empty());
  // With the dialog gone F1 toggles again.
  EXPECT_TRUE(sendKey(SDL_SCANCODE_F1));
  EXPECT_EQ(app->presentStage->inspector, nullptr);
}

// The event thread toggles and routes input, the graphics thread draws the
// editor and runs its dialogs, the present thread presents, all at once.
TEST_F(EditorDialogs, ToggleListenerEditorAndPresentThreadsRunTogether) {
  testing::internal::CaptureStderr();
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread events = sdlThread([&] {
    for (int i = 0; i < 40; ++i) {
      sendKey(SDL_SCANCODE_F1);
      for (int j = 0; j < 10; ++j) {
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = 10 * j;
        motion.motion.y = 5 * j;
        app->onSdlEvent(&motion);
        SDL_Event key{};
        key.type = SDL_KEYUP;
        key.key.keysym.scancode = SDL_SCANCODE_A;
        app->onSdlEvent(&key);
      }
      std::this_thread::sleep_for(2ms);
    }
    stop = true;
  });
  std::thread graphics = sdlThread([&] {
    while (!stop.load()) {
      // Now and then a dialog, answered at once.
      if (frames.load() % 7 == 0) {
        platform::dialogs::script({{true, {folder.path() / "dumps"}}});
        pressStartDumping();
      }
      app->fullSyncServices->drawGameEditor();
      ++frames;
    }
  });
  events.join();
  graphics.join();
  testing::internal::GetCapturedStderr();
  EXPECT_GT(frames.load(), 0);
  EXPECT_GT(chain.load()->presents.load(), 0u);
  EXPECT_FALSE(NativeDialogs::dialogOpen.load());
}

}  // namespace
