#pragma once
// The UI inside the renderer's frame: three hooks that the renderer calls
// (device created, every present, teardown), the queue that carries SDL
// events from the main thread to the present thread, and the menus' calls
// that the hooks make, reached through one record the program installs so
// that the framework never links the menus.
//
// No exception leaves a hook: each one prints "[ERROR] <text>" once per
// distinct text and gives up what it was doing (a failed start-up leaves no
// UI state; a failed frame draws nothing more).
#include <SDL2/SDL_events.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/ui_context.h"

struct SDL_Window;

namespace rhi {
struct RenderInterface;
struct RenderDevice;
struct RenderCommandList;
struct RenderFramebuffer;
}  // namespace rhi

namespace ui {

// What the hooks ask of the menus and of the program. An empty entry does
// nothing and answers "none" (no context, empty text, false), so a program
// without some screen still runs. Entries may throw std::runtime_error with
// the menus' sentences; the hooks catch them.
struct MenuServices {
  std::function<void()> init_launcher;
  std::function<ContextId()> launcher_context_id;
  std::function<void()> update_launcher;
  std::function<void()> init_assign_players_modal;
  std::function<void()> init_config_modal;
  std::function<ContextId()> config_modal_context_id;
  std::function<void()> open_config_modal;
  std::function<void(const std::string&)> select_config_tab;
  std::function<std::string()> current_config_tab_id;
  std::function<std::string()> config_hotkey_tab;
  std::function<bool()> background_input_enabled;
  std::function<bool()> debug_mode_enabled;
  std::function<void(bool rescan)> request_mod_menu_refresh;
  // Every frame, whatever is shown, before the shown contexts' updates: the
  // place for changes other threads hand over (no context open, the UI lock
  // held).
  std::function<void()> update_every_frame;
  // The program's one window (read, never changed); null without one.
  std::function<SDL_Window*()> program_window;
};
// Before the renderer starts (the hooks read it on their threads).
void set_menu_services(MenuServices services);
const MenuServices& menu_services();

// render::set_hooks(ui_init_hook, ui_update_hook, ui_shutdown_hook).
void install_ui_hooks();
// Graphics thread, once the device exists.
void ui_init_hook(rhi::RenderInterface* render_interface, rhi::RenderDevice* device);
// Present thread, once per presented image: the list is recording with the
// swap chain's framebuffer bound and the game image drawn.
void ui_update_hook(rhi::RenderCommandList* command_list, rhi::RenderFramebuffer* framebuffer);
// Graphics thread, when the renderer context stops.
void ui_shutdown_hook();

// Any thread, lock-free; the frame drains them in order per producer. A
// queue that no frame drains stops at 65,536 events (one line says so).
void queue_event(const SDL_Event& event);
bool try_pop_event(SDL_Event& event);

void get_window_pixel_size(int* width, int* height);

// Images by source name for documents ("?/..."): any thread, no lock.
// Dropped while the UI is not running.
void queue_image_from_file_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes);
void queue_image_from_rgba32(const std::string& name, const std::vector<std::uint8_t>& bytes, std::uint32_t width,
                             std::uint32_t height);
// True when the library had a texture loaded under that name.
bool release_image(const std::string& name);

// The menu-navigation state of the frames, as a test wants to see it.
struct HookStateForTests {
  std::int32_t repeat_key = 0;
  std::int64_t next_repeat_ns = 0;
  bool opened_by_hotkey = false;
  std::string remembered_tab_id;
  bool hint_set = false;
  bool hint_value = false;
};
HookStateForTests hook_state_for_tests();
// Tests: queue emptied, frame state as at start, printed errors forgotten,
// services cleared.
void reset_hooks_for_tests();

}  // namespace ui
