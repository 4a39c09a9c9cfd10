#pragma once
// The application's callbacks that the runtime calls through the start-up
// record, other than sound output and game-side input.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <SDL2/SDL.h>

#include "n64os/gfx_task.h"
#include "n64os/renderer.h"
#include "runtime/rsp.h"

namespace zvk {
// The program's window, created by open_window and kept for the whole run.
extern SDL_Window* program_window;

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};
// The first window: two thirds of the usable display height (at least 720)
// at 16:9, no wider than nine tenths of the usable width. No usable area
// known: 1280 x 720.
WindowSize first_window_size(std::optional<WindowSize> usable);

// Sets a window's icon from an encoded picture (RGBA after decoding); false,
// and the window keeps its icon, when the picture does not decode.
bool set_window_icon(SDL_Window* window, std::span<const std::uint8_t> png);
}  // namespace zvk

// RSP task thread: the translated microcode for a task, or null.
runtime::RspUcodeFunc* microcode_for_task(const n64os::OSTask* task);
// Graphics thread: the renderer's context wrapped in the port's own.
void make_render_context(std::unique_ptr<n64os::renderer::RendererContext>& out, std::uint8_t* rdram,
                         n64os::renderer::WindowHandle window, bool developer_mode);
// Main thread, once each during the runtime's start.
std::uintptr_t start_graphics();
n64os::renderer::WindowHandle open_window(std::uintptr_t graphics_data);
// Main thread, after every 1 ms sleep of the runtime's main loop.
void pump_window_events(std::uintptr_t graphics_data);
// Game threads. Low word: 1 when a controller is connected; high word: 1
// when an accessory is plugged into it.
std::uint64_t pad_device_info(std::uint32_t port);
// A new game thread's host thread, naming itself.
void game_thread_name(std::string& name, const std::uint8_t* thread_record);
// Whichever renderer thread notices the loss; ends the process.
[[noreturn]] void gpu_lost_message(const char* api_name, std::uint32_t error_code, std::uint32_t reason_code);
// The words gpu_lost_message uses for an error or reason code.
const char* graphics_error_name(std::uint32_t code);
