// The UI framework's small services, kept here until the UI framework lands.
#include "ui/services.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "platform/message_box.h"
#include "ui/assign_players_modal.h"
#include "ui/basic_elements.h"
#include "ui/config_page_controls.h"
#include "ui/config/modal.h"
#include "ui/config/tabs.h"
#include "zvk/app_callbacks.h"

namespace ui {
namespace {
struct State {
  std::mutex mutex;
  LauncherCallback launcher_setup = nullptr;
  LauncherCallback launcher_frame = nullptr;
  bool launcher_built = false;
  bool contexts_hidden = false;
};
State& state() {
  static State s;
  return s;
}

// Until the launcher menus exist: a title and three entries in a vertical
// list; the last asks whether to quit.
ContextId standin_launcher;

void build_standin_launcher() {
  ContextSuspension caller;
  standin_launcher = create_context();
  standin_launcher.open();
  Element* column = standin_launcher.make<Container>(standin_launcher.get_root_element(), FlexDirection::Column,
                                                     JustifyContent::Center, 0u);
  column->set_as_navigation_container(NavigationType::Vertical);
  column->set_align_items(AlignItems::Center);
  column->set_height(100, Unit::Percent);
  column->set_gap(16);
  standin_launcher.make<Label>(column, "Korvane: Skarnel PC", LabelStyle::Huge);
  for (const char* text : {"Start Game", "Settings"}) standin_launcher.make<Button>(column, text, ButtonStyle(0), 0);
  Button* quit = standin_launcher.make<Button>(column, "Quit", ButtonStyle(0), 0);
  quit->add_pressed_callback([] { open_quit_game_prompt(); });
  standin_launcher.close();
}
}  // namespace

void set_launcher_setup_callback(LauncherCallback callback) {
  std::lock_guard lock(state().mutex);
  state().launcher_setup = callback;
}
void set_launcher_frame_callback(LauncherCallback callback) {
  std::lock_guard lock(state().mutex);
  state().launcher_frame = callback;
}

void run_launcher_frame() {
  LauncherCallback setup = nullptr, frame = nullptr;
  {
    std::lock_guard lock(state().mutex);
    if (state().contexts_hidden) return;
    if (!state().launcher_built) {
      state().launcher_built = true;
      setup = state().launcher_setup;
    }
    frame = state().launcher_frame;
  }
  // The menus have no launcher page yet: the routines get none.
  if (setup) setup(nullptr);
  if (frame) frame(nullptr);
}

void end_launcher() {
  std::lock_guard lock(state().mutex);
  state().contexts_hidden = true;
}

void install_menu_services() {
  MenuServices services;
  services.program_window = [] { return zvk::program_window; };
  services.init_launcher = build_standin_launcher;
  services.launcher_context_id = [] { return standin_launcher; };
  // The launcher's frame runs on the main thread (run_launcher_frame): its
  // "--boot" start must happen even when the UI cannot start.
  services.init_assign_players_modal = init_assign_players_modal;
  config::set_controls_page_builder(build_controls_page);
  services.init_config_modal = config::init_modal;
  services.config_modal_context_id = config::modal_context_id;
  services.open_config_modal = config::open_modal;
  services.select_config_tab = [](const std::string& id) { config::select_tab(id); };
  services.current_config_tab_id = config::current_tab_id;
  services.config_hotkey_tab = [] { return config::hotkey_tab(); };
  services.background_input_enabled = [] { return config::background_input_enabled(); };
  services.debug_mode_enabled = [] { return config::debug_mode_enabled(); };
  set_menu_services(std::move(services));
}

void reset_for_tests() {
  std::lock_guard lock(state().mutex);
  State& s = state();
  programconfig::reset_for_tests();
  reset_ui_state_for_tests();
  s.launcher_setup = s.launcher_frame = nullptr;
  s.launcher_built = s.contexts_hidden = false;
}
}  // namespace ui

// The event pump's calls, until the UI framework and the menus take them.
namespace ui {
void queue_mod_menu_update() {}
}  // namespace ui
