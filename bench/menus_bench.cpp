// Settings screens: the controls page's binding refresh of the whole mapping
// list when nothing changed (what every end of a scan and every device toggle
// costs), and the graphics page's own per-frame work (its predicates polled,
// no notices waiting).
#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include <filesystem>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "runtime/config/config.h"
#include "ui/config/tabs.h"
#include "ui/config_page_controls.h"
#include "ui/config_page_options.h"
#include "ui/ui_context.h"

namespace {

void BM_RefreshUnchangedBindings(benchmark::State& state) {
  Rml::Initialise();
  Rml::CreateContext("main", {1280, 720});
  controls::set_single_player(true);
  const int keyboard = controls::get_or_add_profile("keyboard_sp", "Keyboard", controls::Keyboard, false);
  const int controller = controls::get_or_add_profile("controller_sp", "Controller", controls::Controller, false);
  controls::set_default_profiles(keyboard, controller);
  controls::reset_profile_bindings(keyboard, controls::Keyboard);
  controls::reset_profile_bindings(controller, controls::Controller);

  ui::ContextId context = ui::create_context();
  context.open();
  auto* page = context.make<ui::ConfigPageControls>(context.get_root_element());
  page->update_control_mappings();
  for (auto _ : state) {
    page->update_control_mappings();
    benchmark::ClobberMemory();
  }
  state.counters["rows"] = double(page->game_input_rows.size());
  context.close();
  ui::destroy_all_contexts();
  Rml::Shutdown();
}
BENCHMARK(BM_RefreshUnchangedBindings)->Unit(benchmark::kMicrosecond);

// The graphics section with the program's extra options and the predicates
// that lock four of them during a session, over an empty data folder.
void BM_GraphicsPageFrame(benchmark::State& state) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zvk_menus_bench";
  std::filesystem::create_directories(folder);
  ui::config::reset_for_tests();
  runtime::config::set_data_folder(folder);
  runtime::config::Config& graphics = ui::config::create_graphics_tab("Graphics");
  graphics.define_number_option("field_of_view", "Field of View", "", 60, 120, 1, 0, false, 90);
  graphics.define_bool_option("no_menu_scanlines", "Clear Menu Panels", "", true);
  graphics.define_bool_option("weapon_reverb", "Weapon Reverb", "", true);
  for (const char* id : {"ar_option", "field_of_view", "no_menu_scanlines", "weapon_reverb"})
    ui::config::set_option_change_callback(id, [] { return false; });
  ui::config::finalize();

  Rml::Initialise();
  Rml::CreateContext("main", {1280, 720});
  ui::ContextId context = ui::create_context();
  context.open();
  auto* page = context.make<ui::ConfigPageOptionsMenu>(context.get_root_element(), &graphics, true);
  context.process_updates();  // every new element's first Update
  for (auto _ : state) context.process_updates();
  state.counters["rows"] = double(page->option_elements.size());
  context.close();
  ui::destroy_all_contexts();
  Rml::Shutdown();
  ui::config::reset_for_tests();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_GraphicsPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
