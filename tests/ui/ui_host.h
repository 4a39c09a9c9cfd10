#pragma once
// The UI as the renderer runs it: a Vulkan device and a swap chain on an SDL
// window under X (Xvfb), the UI's hooks read from the renderer's slots and
// called on a graphics thread of their own (start-up, shutdown) and a present
// thread of their own (one call per presented image, between the clear to
// black and the present). The test's own thread plays the main thread: it
// queues SDL events with ui::queue_event and asks for frames.
//
// The working folder is a fresh temporary folder with "assets/" holding
// DejaVu faces under the program's text font names and the prompt font the
// build draws, so start-up finds its fonts. Stopping the UI fails the test
// when any character it showed drew as the missing-glyph box.
#include <gtest/gtest.h>

#include <SDL.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/fake_clock.h"
#include "ui/ui_hooks.h"
#include "vulkan_fixture.h"

namespace uihost {

// One thread that runs what it is handed, in order, and waits for nothing else.
class Worker {
 public:
  explicit Worker(std::string name);
  ~Worker();
  // Runs the task on the worker and returns when it has finished.
  void run(std::function<void()> task);

 private:
  void loop();
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;
};

struct WindowPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

class UiHostTest : public rhi_test::VulkanTest {
 protected:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 360;

  void SetUp() override;
  void TearDown() override;

  // The menu services every test starts with: the window and nothing else.
  // Tests change `services` before start_ui().
  void start_ui();
  // The graphics thread's start-up hook; false when it left no UI state.
  bool run_init_hook();
  void stop_ui();

  // One presented image with the UI's present hook; events queued before
  // are drained by it.
  void frame();
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // A press and its release; held, with `repeats` repeats between them.
  void queue_key(SDL_Scancode scancode, int repeats = 0);
  void queue_mouse_motion(int x, int y);
  void queue_mouse_button(bool down, int x = 0, int y = 0);
  void queue_axis(int axis, float value);
  void queue_button(int button, bool down);

  // The window as the X server holds it after the last frame.
  WindowPicture read_window();
  // Against golden/<name>.png: at most `limit` pixels with a channel off by
  // more than 12; the actual picture goes beside the build on failure.
  void expect_golden(const std::string& name, int limit = 200);

  ui::MenuServices services;
  kit::FakeClock clock;
  SDL_Window* window = nullptr;
  SDL_JoystickID controller_instance = -1;

 private:
  void present_once();
  void make_assets_folder();

  std::unique_ptr<Worker> graphics;
  std::unique_ptr<Worker> present;
  std::unique_ptr<rhi::RenderSwapChain> swap_chain;
  std::unique_ptr<rhi::RenderCommandSemaphore> acquired, rendered;
  std::unique_ptr<rhi::RenderCommandFence> fence;
  std::unique_ptr<rhi::RenderCommandList> list;
  std::vector<std::unique_ptr<rhi::RenderFramebuffer>> framebuffers;
  std::filesystem::path previous_folder;
  std::filesystem::path work_folder;
  int virtual_joystick = -1;
  SDL_GameController* controller = nullptr;
  bool ui_started = false;
};

}  // namespace uihost
