#include "zvk/app_callbacks.h"

// Before SDL_syswm.h: its X11 headers define None and the like as macros.
#include "ui/renderer/render_app_context.h"
#include "ui/services.h"

#include <SDL2/SDL_syswm.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "controls/event_pump.h"
#include "controls/player_assignment.h"
#include "n64os/threads.h"
#include "platform/display_errors.h"
#include "platform/fs.h"
#include "platform/stop_signals.h"
#include "platform/thread.h"
#include "runtime/game_start.h"
#include "zvk/config/getters.h"
#include "zvk/launcher.h"
#include "zvk/neighbours.h"
#include "zvk/program.h"
#include "zvk/renderer_context.h"
#include "zvk/virtual_pad.h"

namespace zvk {
SDL_Window* program_window = nullptr;

bool set_window_icon(SDL_Window* window, std::span<const std::uint8_t> png) {
  int w = 0, h = 0, channels = 0;
  // A picture that does not decode leaves the system's default icon.
  stbi_uc* pixels = png.empty() ? nullptr
                                : stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
  if (pixels == nullptr) return false;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, 4 * w, SDL_PIXELFORMAT_RGBA32);
  if (surface != nullptr) {
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
  }
  stbi_image_free(pixels);
  return surface != nullptr;
}

WindowSize first_window_size(std::optional<WindowSize> usable) {
  if (!usable || usable->height <= 0) return {1280, 720};
  // 64-bit products: a display's pixel counts times 16 stay far from overflow.
  std::int64_t height = std::max<std::int64_t>(2 * std::int64_t{usable->height} / 3, 720);
  std::int64_t width = 16 * height / 9;
  std::int64_t limit = 9 * std::int64_t{usable->width} / 10;
  if (width > limit) {
    width = limit;
    height = 9 * limit / 16;
  }
  return {static_cast<int>(width), static_cast<int>(height)};
}

namespace {
// Why the program was asked from outside to end, or empty while it was not.
std::string outside_end_reason() {
  if (const int signal = platform::stop_signals::requested())
    return std::string(platform::stop_signals::name(signal)) + " received";
  if (platform::display_errors::window_gone()) return "the window was destroyed";
  if (platform::display_errors::connection_lost()) return "the display connection was lost";
  return {};
}

// Runs inside SDL's event pump, on the thread that owns the window.
int note_window_system_event(void*, SDL_Event* event) {
  if (event != nullptr && event->type == SDL_SYSWMEVENT && event->syswm.msg != nullptr &&
      event->syswm.msg->subsystem == SDL_SYSWM_X11)
    platform::display_errors::note_event(&event->syswm.msg->msg.x11.event);
  return 0;
}

// A stop signal or a window destroyed under the program ends the run the
// way the quit prompt's "Quit" does: there is nobody left to ask, and the
// game's saves are written on the way out.
void end_when_asked_from_outside() {
  static bool ending = false;
  if (ending) return;
  const std::string reason = outside_end_reason();
  if (reason.empty()) return;
  ending = true;
  std::fprintf(stderr, "[ZVK] %s: closing\n", reason.c_str());
  runtime::request_exit();
}
}  // namespace
}  // namespace zvk

runtime::RspUcodeFunc* microcode_for_task(const n64os::OSTask* task) {
  if (task->type == 2) return aspMain;
  std::fprintf(stderr, "No RSP microcode registered for task type %u.\n", task->type);
  return nullptr;
}

void make_render_context(std::unique_ptr<n64os::renderer::RendererContext>& out, std::uint8_t* rdram,
                         n64os::renderer::WindowHandle window, bool developer_mode) {
  std::unique_ptr<n64os::renderer::RendererContext> inner =
      ui::renderer::create_render_app_context(rdram, window, ui::renderer::PresentationMode::PresentEarly,
                                              developer_mode);
  // Should the wrapper fail to allocate, unwinding frees the renderer's context.
  out = std::make_unique<zvk::ZvkRendererContext>(rdram, std::move(inner));
}

std::uintptr_t start_graphics() {
  SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
  SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
  SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");

  std::string mappings = "assets/gamecontrollerdb.txt";
  if (char* base = SDL_GetBasePath()) {
    std::filesystem::path beside = std::filesystem::path(base) / mappings;
    SDL_free(base);
    std::error_code ec;
    bool found = std::filesystem::exists(beside, ec);
    // A folder we may not look into is no reason to stop: the relative path
    // (or SDL's built-in mappings) will do.
    if (ec && !platform::fs::is_not_found(ec))
      std::fprintf(stderr, "[ZVK] can't look for %s: %s\n", beside.c_str(), ec.message().c_str());
    if (found) mappings = beside.string();
  }
  if (zvk::mappings_file_usable(mappings)) SDL_SetHint("SDL_GAMECONTROLLERCONFIG_FILE", mappings.c_str());

  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0)
    zvk::exit_error("Failed to initialize SDL2: %s", SDL_GetError());
  zvk::virtual_pad::attach_from_environment();
  std::fprintf(stderr, "[ZVK] controller mappings from %s: %d known in all\n", mappings.c_str(),
               SDL_GameControllerNumMappings());
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    const char* name = SDL_JoystickNameForIndex(i);
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
    std::fprintf(stderr, "[ZVK] joystick %d: %s (%s)%s\n", i, name != nullptr ? name : "?", guid,
                 SDL_IsGameController(i) ? "" : " - not a known game controller, not used");
  }
  zvk::input::install_event_watch();
  return 0;
}

n64os::renderer::WindowHandle open_window(std::uintptr_t) {
  std::optional<zvk::WindowSize> usable;
  SDL_Rect bounds{};
  if (SDL_GetDisplayUsableBounds(0, &bounds) == 0) usable = zvk::WindowSize{bounds.w, bounds.h};
  zvk::WindowSize size = zvk::first_window_size(usable);
  std::string title(zvk::program_name);
  auto create = [&](Uint32 flags) {
    return SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                            size.width, size.height, flags);
  };
  // The renderer draws through a Vulkan surface of this window. Without a
  // usable Vulkan driver SDL refuses such a window; a plain one lets the
  // renderer's set-up report the missing driver in its own words.
  zvk::program_window = create(SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
  if (zvk::program_window == nullptr) zvk::program_window = create(SDL_WINDOW_RESIZABLE);
  if (zvk::program_window == nullptr) zvk::exit_error("Failed to create window: %s", SDL_GetError());
  zvk::set_window_icon(zvk::program_window, zvk::launcher::built_in_art().icon_png);
  SDL_SetHint(SDL_HINT_FORCE_RAISEWINDOW, "1");
  SDL_RaiseWindow(zvk::program_window);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(zvk::program_window, &info) != SDL_TRUE)
    zvk::exit_error("Failed to get window info: %s", SDL_GetError());
  // After SDL's video set-up, which puts its own error handler in place; a
  // window that another client destroys must not end the process from
  // inside Xlib.
  if (info.subsystem == SDL_SYSWM_X11) {
    platform::display_errors::install(info.info.x11.display);
    platform::display_errors::watch_window(static_cast<std::uint64_t>(info.info.x11.window));
    // SDL hands on every X event once asked to; among them the window's
    // destroy notice, which SDL itself does not act on.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_AddEventWatch(zvk::note_window_system_event, nullptr);
  }
  // The renderer takes the SDL window; the id says which thread owns it.
  return {zvk::program_window, static_cast<std::uint32_t>(platform::thread::current_id())};
}

void pump_window_events(std::uintptr_t) {
  zvk::end_when_asked_from_outside();
  zvk::virtual_pad::pump();
  sdl_event_pump();
  ui::run_launcher_frame_without_ui();
}

std::uint64_t pad_device_info(std::uint32_t port) {
  std::uint64_t device = 0, accessory = 0;
  if (zvk::netplay::is_active()) {
    int players = zvk::netplay::player_count();
    if (players > 0 && port < static_cast<std::uint32_t>(players)) device = 1;
  } else {
    std::uint64_t count = controls::is_single_player() ? 1 : std::max<std::uint64_t>(controls::assigned_player_count(), 1);
    if (port < count) {
      device = 1;
      accessory = zvk::config::accessory(port) == 2 ? 0 : 1;  // 2: none plugged
    }
  }
  return device | accessory << 32;
}

void game_thread_name(std::string& name, const std::uint8_t* thread_record) {
  // Records are held in 32-bit host-order units: an aligned word reads as is.
  std::int32_t id = 0;
  std::memcpy(&id, thread_record + n64os::thread_field::kId, sizeof id);
  name = "Game " + std::to_string(id);
}

const char* graphics_error_name(std::uint32_t code) {
  switch (code) {
    case 0x887A0001u: return "an invalid call";
    case 0x887A0005u: return "device removed";
    case 0x887A0006u: return "the GPU stopped responding (hung)";
    case 0x887A0007u: return "the driver reset the GPU";
    case 0x887A0020u: return "a driver internal error";
    case 0xFFFFFFFCu: return "device lost";
    default: return "unknown";
  }
}

void gpu_lost_message(const char* api_name, std::uint32_t error_code, std::uint32_t reason_code) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "The graphics driver stopped responding, so Korvane has to close.\n\n"
                "Try updating your graphics driver. On a laptop with two GPUs, set Korvane to run on the faster "
                "one (Windows: Settings > System > Display > Graphics). You can also try the other Graphics API in "
                "Settings > Graphics.\n\n(%s error 0x%08X: %s; reason 0x%08X: %s)",
                api_name, error_code, graphics_error_name(error_code), reason_code, graphics_error_name(reason_code));
  zvk::exit_error(text);
}
