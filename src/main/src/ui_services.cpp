// The menus' entries of the UI hooks and the program's seams into the menus.
#include "ui/services.h"

#include "ui/assign_players_modal.h"
#include "ui/config_page_controls.h"
#include "ui/config/modal.h"
#include "ui/config/tabs.h"
#include "ui/renderer/render_app_context.h"
#include "ui/renderer/texture_pack_mods.h"
#include "zvk/app_callbacks.h"
#include "zvk/render_app_seams.h"
#include "zvk/screens/online_menu.h"

namespace ui {

// Registers the launcher callbacks, page builders and texture pack hooks directly, and gathers the
// other entries in a table of functions that is handed over in one call at the end.
void install_menu_services() {
  set_launcher_setup_callback(launcher_init);
  set_launcher_frame_callback(launcher_update);
  config::set_mods_page_builder([](const ContextId& context, Element* parent) { context.make<ModMenu>(parent); });
  // These are the same test and queue calls that apply a pack's own switch when its mod is
  // enabled, so the menu and that path treat the option alike.
  set_mod_menu_texture_packs({renderer::is_texture_pack_option, renderer::queue_texture_pack_secondary_enable,
                              renderer::queue_texture_pack_secondary_disable});

  MenuServices services;
  // Reads the variable at each call, so a window set after this installation is still seen; a
  // value stored here would stay as it was.
  services.program_window = [] { return zvk::program_window; };
  services.init_launcher = init_launcher;
  services.launcher_context_id = launcher_context_id;
  services.update_launcher = update_launcher;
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
  services.request_mod_menu_refresh = request_mod_menu_refresh;
  services.update_every_frame = zvk::online_menu::update_notice;
  // The table is moved away here, so an entry must be set above this line to take effect.
  set_menu_services(std::move(services));
}

void run_launcher_frame_without_ui() {
  // Until the UI has built the launcher (and for good when it cannot start)
  // the requests still act from here, "--boot" above all.
  if (launcher_built()) return;
  // The same function is registered as the launcher's frame callback; null stands in for the
  // launcher that isn't built yet.
  launcher_update(nullptr);
}

void reset_for_tests() {
  programconfig::reset_for_tests();
  reset_ui_state_for_tests();
  ui::reset_launcher_for_tests();
}
}  // namespace ui
