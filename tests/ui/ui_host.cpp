/*
 * Runs the UI against a real window: the fixture opens an X11 window, a virtual controller and a
 * swap chain, and two workers call the UI's hooks. A test adjusts the services, calls start_ui,
 * queues events from its own thread and asks for frames. Worker::run blocks until its task is
 * done, so the test thread and the workers take turns on the swap chain, the command list and the
 * framebuffers without a lock for them. After a frame the window is read back from the X server
 * and compared with a stored picture. TearDown stops the workers before it resets the shared UI
 * state and releases the graphics objects.
 */
#include "ui_host.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <RmlUi/Core.h>

#include "kit/build_path.h"
#include "controls/testing.h"
#include "render/render_hooks.h"
#include "ui/prompt.h"
#include "ui/programconfig.h"
#include "ui/ui_state.h"

// Last: Xlib's macros (from SDL's window-system header too) (None, Always, ...) would break the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace uihost {

// The thread member is declared last, so the mutex, the condition variable, the queue and the flag
// are all built before loop() first touches them.
Worker::Worker(std::string name) : thread([this] { loop(); }) { (void)name; }

Worker::~Worker() {
  {
    // The flag changes under the mutex; otherwise the worker could test it, miss the change and
    // the notification, and then sleep through the join.
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_all();
  thread.join();
}

// Hands the task to the loop and sleeps on a condition variable of this call alone. It must not be
// called from a task on the same worker, which would wait for itself. The task must not throw,
// since nothing in the loop catches it.
void Worker::run(std::function<void()> task) {
  std::mutex done_mutex;
  std::condition_variable done_wake;
  bool done = false;
  {
    std::lock_guard lock(mutex);
    // Capturing the locals by reference holds because this call does not return before the task
    // has set done.
    tasks.push_back([&] {
      task();
      std::lock_guard done_lock(done_mutex);
      done = true;
      // Notifying with done_mutex still held keeps the waiter from returning and destroying
      // done_wake while notify_all is using it.
      done_wake.notify_all();
    });
  }
  wake.notify_all();
  std::unique_lock done_lock(done_mutex);
  // The predicate covers a task that finished before this wait began, as well as spurious
  // wake-ups.
  done_wake.wait(done_lock, [&] { return done; });
}

void Worker::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return stopping || !tasks.empty(); });
      // An empty queue here means stopping was set. Tasks queued before that still run, because
      // the exit is taken only once the queue is drained.
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // The task runs with the mutex released, so run() can queue another one meanwhile.
    task();
  }
}

namespace {

// Tries up to 100 times, 20 ms apart, so it gives up after about two seconds. SDL_GetError then
// holds the reason for the caller's message.
bool open_video() {
  // An X server with no client left resets itself and refuses connections
  // meanwhile: another test process may just have closed the last one.
  for (int attempt = 0; attempt < 100; attempt++) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void copy_into(const std::filesystem::path& from, const std::filesystem::path& to) {
  // copy_file does not create missing folders, so the parent must exist first. Both calls throw on
  // failure.
  std::filesystem::create_directories(to.parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// Counts pixels, not channels: the break leaves a pixel after its first channel beyond step. Alpha
// is skipped. With step 12, 100 against 112 still matches and 100 against 113 counts.
int count_differing(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels, int step) {
  int differing = 0;
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    for (int c = 0; c < 3; c++) {
      if (std::abs(int(a[i + c]) - int(b[i + c])) > step) {
        differing++;
        break;
      }
    }
  }
  return differing;
}

}  // namespace

void UiHostTest::make_assets_folder() {
  // Saved before anything can fail, since TearDown takes a non-empty previous_folder as the sign
  // that there is a folder to go back to.
  previous_folder = std::filesystem::current_path();
  work_folder = std::filesystem::temp_directory_path() /
                ("zvk_ui_host_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  // Clears what an earlier run may have left under the same name.
  std::filesystem::remove_all(work_folder);
  std::filesystem::create_directories(work_folder / "assets");
  const std::filesystem::path dejavu = "/usr/share/fonts/truetype/dejavu";
  copy_into(kit::build_path(ZVK_PRIMARY_FONT), work_folder / "assets" / "Exo2.ttf");
  copy_into(dejavu / "DejaVuSans.ttf", work_folder / "assets" / "NotoEmoji-Regular.ttf");
  copy_into(kit::build_path(ZVK_PROMPT_FONT), work_folder / "assets" / "promptfont" / "promptfont.ttf");
  // The temporary stream closes at the end of this statement, so the sheet is on disk before the
  // UI starts.
  std::ofstream(work_folder / "assets" / "ui.rcss") << "body { color: Text; }\n";
  // The working folder belongs to the whole process; relative paths on the worker threads resolve
  // here too.
  std::filesystem::current_path(work_folder);
}

void UiHostTest::SetUp() {
  // A skip returns from SetUp only. TearDown still runs and leaves at once because window is null.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
  // Must come before the video subsystem starts, and the override priority beats a driver named in
  // the environment.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  ASSERT_TRUE(open_video()) << SDL_GetError();
  window = SDL_CreateWindow("ui host", 0, 0, kWidth, kHeight, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    // Other windows of the run may cover ours: with backing store the X
    // server keeps our own pixels for the read-back.
    SDL_SysWMinfo info;
    // SDL reads this version to learn the layout of the struct, so it has to be filled before the
    // query.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    XSetWindowAttributes attributes{};
    attributes.backing_store = Always;
    XChangeWindowAttributes(info.info.x11.display, info.info.x11.window, CWBackingStore, &attributes);
    // Waits until the server has handled the attribute change, so backing store is asked for
    // before the first image.
    XSync(info.info.x11.display, False);
  }
  SDL_PumpEvents();

  virtual_joystick = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                               SDL_CONTROLLER_BUTTON_MAX, 0);
  // Without a virtual device the set-up goes on, and controller_instance keeps its -1.
  if (virtual_joystick >= 0) {
    controller = SDL_GameControllerOpen(virtual_joystick);
    controller_instance = SDL_JoystickGetDeviceInstanceID(virtual_joystick);
  }

  VulkanTest::SetUp();
  // A fatal assertion in the base SetUp returns from that function only, so it has to be checked
  // here before queue and device are used.
  if (HasFatalFailure()) return;
  rhi::RenderSwapChainSpec spec;
  spec.window = window;
  spec.format = rhi::RenderFormat::B8G8R8A8_UNORM;
  spec.textureCount = 2;
  swap_chain = queue->createSwapChain(spec);
  ASSERT_NE(swap_chain, nullptr);
  acquired = device->createCommandSemaphore();
  rendered = device->createCommandSemaphore();
  fence = device->createCommandFence();
  list = queue->createCommandList();

  make_assets_folder();
  // These modules keep state for the whole process; each test starts by dropping what an earlier
  // one left there.
  controls::testing::reset_all();
  ui::reset_hooks_for_tests();
  ui::reset_ui_state_for_tests();
  ui::programconfig::set_program_name("Korvane: Skarnel PC");
  ui::register_primary_font("Exo2.ttf", "Exo 2");
  services.program_window = [w = window] { return w; };
  // The workers come last, so a non-null graphics tells TearDown that the set-up got this far.
  graphics = std::make_unique<Worker>("Gfx Thread");
  present = std::make_unique<Worker>("Render Present");
}

void UiHostTest::start_ui() { ASSERT_TRUE(run_init_hook()) << "the start-up hook left no UI state"; }

// Passes the services on before the hooks are installed, then runs the start-up hook on the
// graphics worker and waits for it.
bool UiHostTest::run_init_hook() {
  ui::set_menu_services(services);
  graphics->run([&] {
    ui::install_ui_hooks();
    if (auto hook = render::get_device_created_hook()) hook(renderInterface.get(), device.get());
  });
  // Set even when the hook left no state, so the teardown hook still runs for a start that failed.
  ui_started = true;
  // ui_state is shared between threads and is read under its mutex.
  std::lock_guard lock(ui::ui_state_mutex());
  return ui::ui_state != nullptr;
}

void UiHostTest::stop_ui() {
  // Makes a second call harmless: a test may stop the UI itself and TearDown calls this again.
  if (!ui_started) return;
  // Whatever the test showed, every character came from a face that has it:
  // a prompt glyph or a label that draws as the missing-glyph box fails here.
  EXPECT_EQ(Rml::GetMissingGlyphs(), std::vector<char32_t>{}) << "characters drawn as the missing-glyph box";
  graphics->run([] {
    if (auto hook = render::get_teardown_hook()) hook();
  });
  ui_started = false;
}

void UiHostTest::TearDown() {
  if (window == nullptr) return;
  if (graphics) stop_ui();
  // Joining both workers first means no hook can be running while the slots and the UI state are
  // reset.
  present.reset();
  graphics.reset();
  render::set_hooks({}, {}, {});
  ui::reset_hooks_for_tests();
  ui::reset_ui_state_for_tests();
  ui::reset_prompt_for_tests();
  ui::programconfig::reset_for_tests();
  controls::testing::reset_all();
  // The GPU may still be using the objects released below, so the device has to be idle first.
  if (vulkan != nullptr) vkDeviceWaitIdle(vulkan->vk);
  // The framebuffers go before the swap chain because they were built on its textures.
  framebuffers.clear();
  list.reset();
  fence.reset();
  rendered.reset();
  acquired.reset();
  swap_chain.reset();
  VulkanTest::TearDown();
  // The controller is closed before the virtual device beneath it is detached.
  if (controller) SDL_GameControllerClose(controller);
  if (virtual_joystick >= 0) SDL_JoystickDetachVirtual(virtual_joystick);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER);
  if (!previous_folder.empty()) {
    // Steps out of the work folder before deleting it.
    std::filesystem::current_path(previous_folder);
    std::filesystem::remove_all(work_folder);
  }
}

// Records, submits and presents one image; frame() runs it on the present worker.
void UiHostTest::present_once() {
  if (swap_chain->sizeChanged() || framebuffers.empty()) {
    // Framebuffers refer to the old textures, so they go before the swap chain is recreated. An
    // empty list also leads the first frame through here. They are rebuilt in texture order, so
    // the acquired index picks the matching one.
    framebuffers.clear();
    ASSERT_TRUE(swap_chain->recreate());
    for (std::uint32_t i = 0; i < swap_chain->textureCount(); ++i) {
      const rhi::RenderTexture* attachments[] = {swap_chain->textureAt(i)};
      rhi::RenderFramebufferSpec spec;
      spec.colorAttachments = attachments;
      spec.colorAttachmentsCount = 1;
      framebuffers.push_back(device->createFramebuffer(spec));
    }
  }
  std::uint32_t index = 0;
  ASSERT_TRUE(swap_chain->acquireNextTexture(acquired.get(), &index));
  rhi::RenderTexture* texture = swap_chain->textureAt(index);
  list->beginRecording();
  const rhi::RenderTextureBarrier to_color{texture, rhi::RenderTextureLayout::COLOR_WRITE};
  list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
  list->bindFramebuffer(framebuffers[index].get());
  list->clearColorAttachment(0, rhi::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
  // With no present hook set, the image stays black.
  if (auto hook = render::get_present_hook()) hook(list.get(), framebuffers[index].get());
  const rhi::RenderTextureBarrier to_present{texture, rhi::RenderTextureLayout::PRESENT};
  list->insertBarriers(rhi::RenderBarrierStage::NONE, nullptr, 0, &to_present, 1);
  list->endRecording();
  const rhi::RenderCommandList* lists[] = {list.get()};
  rhi::RenderCommandSemaphore* waits[] = {acquired.get()};
  rhi::RenderCommandSemaphore* signals[] = {rendered.get()};
  // The draw waits for the acquired image and signals rendered, which the present below waits for.
  queue->submitCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
  rhi::RenderCommandSemaphore* present_waits[] = {rendered.get()};
  swap_chain->presentImage(index, present_waits, 1);
  // There is just one command list and one pair of semaphores; waiting here lets the next frame
  // record into the list again.
  queue->waitForFence(fence.get());
}

void UiHostTest::frame() {
  // Pumped on the test's thread because SDL wants events handled on the thread that opened the
  // video.
  SDL_PumpEvents();
  present->run([this] { present_once(); });
}

// One event struct is reused throughout: with repeats = 2 it queues a press, two presses flagged
// as repeats and a release, four events in all.
void UiHostTest::queue_key(SDL_Scancode scancode, int repeats) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.keysym.scancode = scancode;
  event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
  event.key.state = SDL_PRESSED;
  ui::queue_event(event);
  event.key.repeat = 1;
  for (int i = 0; i < repeats; ++i) ui::queue_event(event);
  // Cleared again so the release does not carry the repeat flag.
  event.key.repeat = 0;
  event.type = SDL_KEYUP;
  event.key.state = SDL_RELEASED;
  ui::queue_event(event);
}

void UiHostTest::queue_mouse_motion(int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  ui::queue_event(event);
}

void UiHostTest::queue_mouse_button(bool down, int x, int y) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = x;
  event.button.y = y;
  event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  ui::queue_event(event);
}

void UiHostTest::queue_axis(int axis, float value) {
  SDL_Event event{};
  event.type = SDL_CONTROLLERAXISMOTION;
  event.caxis.which = controller_instance;
  event.caxis.axis = static_cast<std::uint8_t>(axis);
  // Full deflection is a case of its own because 1.0 * 32768 does not fit in 16 bits. So 1.0 gives
  // 32767, 0.5 gives 16384 and -1.0 gives -32768; values below -1.0 are out of range.
  event.caxis.value = static_cast<std::int16_t>(value >= 1.0f ? 32767 : value * 32768.0f);
  ui::queue_event(event);
}

void UiHostTest::queue_button(int button, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
  event.cbutton.which = controller_instance;
  event.cbutton.button = static_cast<std::uint8_t>(button);
  event.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
  ui::queue_event(event);
}

// An empty rgba tells the caller that nothing could be read.
WindowPicture UiHostTest::read_window() {
  WindowPicture picture;
  swap_chain->waitForPresent();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return picture;
  Display* display = info.info.x11.display;
  SDL_GetWindowSize(window, &picture.width, &picture.height);
  // Mesa hands the image to the X server from a thread of its own: read
  // until two reads agree.
  std::vector<std::uint8_t> previous;
  // The first read has nothing to agree with, so at least two are made. After 100 reads, some
  // three seconds of pauses, the last one is returned as it is.
  for (int attempt = 0; attempt < 100; ++attempt) {
    XSync(display, False);
    XImage* image =
        XGetImage(display, info.info.x11.window, 0, 0, picture.width, picture.height, AllPlanes, ZPixmap);
    if (image == nullptr) break;
    // Filling with 255 makes every pixel opaque, as the loop writes only the three colour bytes.
    picture.rgba.assign(std::size_t(picture.width) * picture.height * 4, 255);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        std::uint8_t* out = &picture.rgba[(std::size_t(y) * picture.width + x) * 4];
        // Takes the pixel as red, green, blue from the high byte down: 0x123456 gives 0x12, 0x34,
        // 0x56.
        out[0] = std::uint8_t(pixel >> 16);
        out[1] = std::uint8_t(pixel >> 8);
        out[2] = std::uint8_t(pixel);
      }
    }
    XDestroyImage(image);
    if (picture.rgba == previous) break;
    previous = picture.rgba;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return picture;
}

void UiHostTest::expect_golden(const std::string& name, int limit) {
  const WindowPicture picture = read_window();
  ASSERT_FALSE(picture.rgba.empty()) << "the window could not be read back";
  const std::filesystem::path golden = kit::build_path(UI_TEST_SOURCE_DIR) / "golden" / (name + ".png");
  const std::filesystem::path actual = kit::build_path(UI_TEST_BINARY_DIR) / (name + ".actual.png");
  int w = 0, h = 0, channels = 0;
  // Asking for four channels gives the file the same layout as the picture read back, whatever the
  // PNG holds.
  stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
  // The size is checked before comparing, because count_differing walks both buffers with one
  // pixel count.
  if (expected == nullptr || w != picture.width || h != picture.height) {
    if (expected != nullptr) stbi_image_free(expected);
    stbi_write_png(actual.c_str(), picture.width, picture.height, 4, picture.rgba.data(), picture.width * 4);
    ADD_FAILURE() << "no golden picture of that size at " << golden << "; the actual one is at " << actual;
    return;
  }
  const int differing = count_differing(expected, picture.rgba.data(), std::size_t(w) * h, 12);
  stbi_image_free(expected);
  // Exactly limit differing pixels still pass. The default of 200 is under 0.1% of the 230400
  // pixels in a 640 by 360 window.
  if (differing > limit) {
    stbi_write_png(actual.c_str(), w, h, 4, picture.rgba.data(), w * 4);
    ADD_FAILURE() << differing << " pixels differ from " << golden << "; the actual picture is at " << actual;
  }
}

}  // namespace uihost
