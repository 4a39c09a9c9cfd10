#pragma once
// The launcher, its game mode page and the mods menu over the real mod
// registry: a temporary data folder with folder mods written by the test, a
// registered game over a test ROM, the settings modal with a general, a
// controls and a mods tab, scripted file dialogs and a recording shell, and
// UI frames run as the UI's per-frame hook runs them (each shown context's
// update pass, then the document library's).
#include <gtest/gtest.h>

#include <RmlUi/Core/CpuRenderInterface.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/registered_game.h"
#include "kit/rom_builder.h"
#include "mod_fixtures.h"
#include "platform/dialogs.h"
#include "platform/shell.h"
#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "runtime/run_state.h"
#include "ui/config/modal.h"
#include "ui/config/tabs.h"
#include "ui/launcher.h"
#include "ui/mod_menu.h"
#include "ui/prompt.h"
#include "ui/styling.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace screens {

inline constexpr const char* kGameId = "zvk.n64.us.1.0";

class ScreensTest : public uitest::UiFixture {
 protected:
  static constexpr int kWidth = 960, kHeight = 540;

  void SetUp() override {
    cpu = std::make_unique<Rml::CpuRenderInterface>(kWidth, kHeight);
    Rml::SetRenderInterface(cpu->GetAdaptedInterface());
    UiFixture::SetUp();
    library->SetDimensions({kWidth, kHeight});
    library->SetDensityIndependentPixelRatio(float(kHeight) / 1080.0f);
    ui::install_color_parser();
    state = std::make_unique<ui::UIState>();
    ui::ui_state = state.get();
    data = std::make_unique<mods_kit::DataFolder>();

    runtime::reset_game_registry_for_tests();
    runtime::set_data_folder(data->data);
    runtime::set_program_version({0, 1, 9, ""});
    rom.name("GRAEL SKARNEL").words(0x1000, std::vector<std::uint32_t>{0x27BDFFE8, 0xAFBF0014});
    runtime::register_game(kit::grael_registration(rom, kGameId));
    runtime::reset_game_start_for_tests();

    runtime::mods::reset_mods_for_tests(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(runtime::mods::api_mutex());
      runtime::mods::registry().register_game_id("zvk");
    }
    runtime::mods::init_mod_folders();

    ui::config::reset_for_tests();
    ui::config::create_general_tab({}, "General");
    ui::config::create_controls_tab("Controls");
    ui::config::set_mods_page_builder([](const ui::ContextId& c, ui::Element* parent) { c.make<ui::ModMenu>(parent); });
    ui::config::create_mods_tab("Mods");

    platform::dialogs::script({});
    platform::shell::set_test_sink([this](std::string_view url) { opened_urls.emplace_back(url); });
    ui::set_mod_menu_texture_packs({[](const runtime::config::OptionDef& o) { return o.id == "_runtime_texture_pack_enabled"; },
                                    [this](const std::string& id) { packs.push_back("on " + id); },
                                    [this](const std::string& id) { packs.push_back("off " + id); }});
  }

  void TearDown() override {
    platform::dialogs::script({});
    platform::shell::set_test_sink({});
    ui::reset_mod_menu_for_tests();
    ui::reset_launcher_for_tests();
    ui::config::reset_modal_for_tests();
    ui::reset_prompt_for_tests();
    UiFixture::TearDown();
    Rml::SetRenderInterface(nullptr);
    cpu.reset();
    ui::ui_state = nullptr;
    state.reset();
    ui::reset_ui_state_for_tests();
    ui::config::reset_for_tests();
    runtime::mods::reset_mods_for_tests();
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
    data.reset();
  }

  // After the mods are written: opens them, then the UI as its start-up does.
  void start(bool with_launcher = true) {
    runtime::mods::open_all_mods();
    ui::config::finalize();
    if (with_launcher) ui::init_launcher();
    ui::init_prompt_context();
    ui::config::init_modal();
  }
  void store_rom() { ASSERT_EQ(kit::import_rom(data->folder, rom, kGameId), runtime::kRomOk); }
  void verify_rom() { runtime::add_verified_rom(kGameId); }

  // One UI frame as the per-frame hook runs it.
  void frame() {
    const ui::ContextId launcher = ui::launcher_context_id();
    if (state->shown_contexts.empty() && !runtime::game_started() && !launcher.is_none()) ui::show_context(launcher);
    if (!launcher.is_none() && ui::is_context_shown(launcher)) ui::update_launcher();
    std::vector<ui::ContextId> shown;
    for (const ui::ShownContext& entry : state->shown_contexts) shown.push_back(entry.id);
    for (ui::ContextId id : shown) {
      id.open();
      id.process_updates();
      id.close();
    }
    library->Update();
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // A synthetic event delivered as the UI's dispatch delivers it: with the
  // element's context open.
  void send(ui::ContextId context, ui::Element* element, const ui::Event& event) {
    context.open();
    element->process_event(event);
    context.close();
  }
  ui::ContextId settings() { return ui::config::modal_context_id(); }
  ui::ModMenu* menu() { return ui::current_mod_menu(); }
  // The text a label shows once its queued text is written.
  std::string text_of(ui::ContextId context, ui::Element* element) {
    context.open();
    std::string t = uitest::shown_text(context, element);
    context.close();
    return t;
  }
  void write_mods_json(const std::string& json) { kit::write_file(data->data / "mods.json", json); }
  std::string read(const std::filesystem::path& p) { return kit::read_file(p); }

  // The picture of the shown documents against tests/menus/golden/<name>.png.
  void expect_golden(const std::string& name);

  std::unique_ptr<Rml::CpuRenderInterface> cpu;
  std::unique_ptr<ui::UIState> state;
  std::unique_ptr<mods_kit::DataFolder> data;
  kit::RomBuilder rom{0x4000};
  std::vector<std::string> opened_urls;
  std::vector<std::string> packs;
};

}  // namespace screens
