/*
 * Builds the settings tabs first and loads saved values only afterwards, because finalize() loads
 * the configs registered by then and throws on a second call.
 */
#include "zvk/config/settings_startup.h"

#include "ui/config/tabs.h"
#include "zvk/config/options.h"
#include "zvk/config/presets.h"

namespace zvk::config {
void create_settings_tabs() {
  Config& general = ui::config::create_general_tab({true, false, true}, "General");
  add_general_options(general);
  // Both hooks are handed over before create_graphics_tab() is called, since a tab built earlier
  // couldn't use them.
  ui::config::set_extra_options_after_aspect_ratio(add_field_of_view_option);
  ui::config::set_extra_options_after_msaa(add_bloom_option);
  add_graphics_options(ui::config::create_graphics_tab("Graphics"));
  ui::config::create_controls_tab("Controls");
  ui::config::create_sound_tab("Sound");
  add_extra_tabs();
  ui::config::create_mods_tab("Mods");
}

void load_settings() {
  create_settings_tabs();
  presets::first_run();
  ui::config::finalize();
  presets::apply_on_first_run();
}
}  // namespace zvk::config
