// The controls page's binding refresh of the whole mapping list when nothing
// changed: what every end of a scan and every device toggle costs.
#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "ui/config_page_controls.h"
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

}  // namespace

BENCHMARK_MAIN();
