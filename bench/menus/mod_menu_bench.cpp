// One UI frame of a 100-mod menu while an entry is dragged back and forth:
// the drag event, the context's update pass (spacers animating) and the
// document library's update with its layout. Drawing is left out: it belongs
// to the renderer.
#include <benchmark/benchmark.h>

#include <RmlUi/Core.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/console.h"
#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"
#include "ui/mod_menu.h"
#include "ui/programconfig.h"
#include "ui/ui_state.h"

namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The mods here carry no thumbnail, so every entry's picture is reported
// missing each time the benchmark sets its menu up; warnings and errors are
// dropped, anything else still shows.
class DropWarnings : public Rml::SystemInterface {
 public:
  bool LogMessage(Rml::Log::Type type, const Rml::String& message) override {
    if (type == Rml::Log::LT_WARNING || type == Rml::Log::LT_ERROR) return true;
    return Rml::SystemInterface::LogMessage(type, message);
  }
};

void BM_ModMenuFrameWhileDragging(benchmark::State& state) {
  char pattern[] = "/tmp/zvk-menus-bench-XXXXXX";
  const fs::path folder = mkdtemp(pattern);
  runtime::set_data_folder(folder);
  runtime::config::set_data_folder(folder);
  runtime::mods::reset_mods_for_tests();
  {
    std::lock_guard lock(runtime::mods::api_mutex());
    runtime::mods::registry().register_game_id("zvk");
  }
  runtime::mods::init_mod_folders();
  for (int i = 0; i < 100; ++i) {
    const std::string id = "mod" + std::to_string(i);
    write(folder / "mods" / id / "mod.json",
          R"({"game_id": "zvk", "id": ")" + id + R"(", "display_name": "Mod number )" + std::to_string(i) +
              R"(", "short_description": "A mod that does things", "version": "1.0.0", "authors": ["Ann"],
              "minimum_runtime_version": "0.1.0"})");
  }
  {
    // Each mod says it is opened; the set-up runs once per measured run.
    platform::console::QuietStdout quiet;
    runtime::mods::open_all_mods();
  }

  ui::programconfig::set_program_name("bench");
  DropWarnings system;
  Rml::SetSystemInterface(&system);
  Rml::Initialise();
  Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  Rml::Context* library = Rml::CreateContext("main", {1920, 1080});
  ui::UIState ui_state;
  ui::ui_state = &ui_state;
  {
    ui::ContextId context = ui::create_context();
    context.get_document()->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    context.open();
    ui::update_game_mod_id("zvk");
    ui::ModMenu* menu = context.make<ui::ModMenu>(context.get_root_element());
    context.process_updates();
    context.close();
    library->Update();

    ui::ModEntryButton* entry = menu->entry_buttons[10];
    const float step = menu->entry_buttons[11]->get_offset_top() - entry->get_offset_top();
    context.open();
    entry->process_event({ui::EventType::Drag, ui::EventDrag{10, 500, ui::DragPhase::Start}});
    context.close();
    int n = 0;
    for (auto _ : state) {
      // Every frame the pointer crosses into the next entry's place and back.
      const float y = 500 + step * float(1 + (n++ % 8));
      context.open();
      entry->process_event({ui::EventType::Drag, ui::EventDrag{10, y, ui::DragPhase::Move}});
      context.process_updates();
      context.close();
      library->Update();
    }
    context.open();
    entry->process_event({ui::EventType::Drag, ui::EventDrag{10, 500, ui::DragPhase::End}});
    context.close();
  }
  ui::destroy_all_contexts();
  ui::reset_mod_menu_for_tests();
  Rml::Shutdown();
  Rml::SetSystemInterface(nullptr);
  ui::ui_state = nullptr;
  runtime::mods::reset_mods_for_tests();
  fs::remove_all(folder);
  state.SetLabel("100 mods, update and layout");
}
BENCHMARK(BM_ModMenuFrameWhileDragging)->Unit(benchmark::kMicrosecond);
}  // namespace
