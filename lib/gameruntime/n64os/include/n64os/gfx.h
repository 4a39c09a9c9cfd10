#pragma once
// The "Gfx Thread" (owns the renderer context, serves the work queue), the
// "SP Task Thread" (runs the other RSP tasks through translated microcode)
// and their start and stop.
#include <cstdint>
#include <string>
#include <vector>

#include "n64os/gfx_task.h"
#include "n64os/renderer.h"
#include "n64os/vi.h"
#include "platform/thread.h"

namespace n64os {

struct RspCallbacks {
  void (*init)() = nullptr;
  bool (*run_task)(std::uint8_t* rdram, const OSTask* task) = nullptr;  // true on success
};
void set_rsp_callbacks(const RspCallbacks& callbacks);
void run_rsp_init();
bool run_rsp_callback(std::uint8_t* rdram, const OSTask* task);

// The platform side that only the runtime start uses.
struct GfxCallbacks {
  std::uintptr_t (*start_graphics)() = nullptr;
  renderer::WindowHandle (*create_window)(std::uintptr_t start_value) = nullptr;
  void (*event_pump)(std::uintptr_t start_value) = nullptr;
};

// Graphics tasks go to the renderer (copied, so the game may reuse the
// record at once); every other task runs on the SP task thread.
void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task);
void queue_config_update();
// Screen updates the graphics thread has not taken yet, at most: one being
// shown and the next.
constexpr std::int32_t kScreenUpdatesWaiting = 2;
// Queues none while the bound is reached.
void queue_screen_update(const ViRegisters& registers);
void queue_blank_frame(std::uint32_t framebuffer);

// Starts the graphics and SP task threads, waits for the renderer, then the
// VI thread. A renderer that fails to start ends the process with status 1.
void start_runtime_threads(std::uint8_t* rdram, renderer::WindowHandle window);
void join_runtime_threads();
// Released once by the runtime start after its main loop; the graphics thread
// waits on it before it stops and destroys the renderer context.
platform::Semaphore& runtime_shutdown_signal();

// Values the graphics thread publishes.
std::int32_t display_refresh_rate();
float resolution_scale();
std::int32_t renderer_setup_status();
std::uint32_t renderer_graphics_api();

// The reason text for a failed renderer set-up ("" for an unknown status),
// and its display: "An error has been encountered on startup: " + reason.
std::string startup_error_reason(std::int32_t status, std::int32_t api);
void show_startup_error(std::int32_t status, std::int32_t api);

// Once the graphics and task threads are joined: drops the work they left,
// which points into the last run's game memory.
void discard_gfx_work();
// Tests: fresh queues, published values and threads state; the screen
// updates and blank frames queued while no graphics thread runs.
void reset_gfx_for_tests();
struct QueuedFrames {
  std::vector<ViRegisters> screen_updates;
  std::vector<std::uint32_t> blank_frames;
};
QueuedFrames take_queued_frames_for_tests();

}  // namespace n64os
