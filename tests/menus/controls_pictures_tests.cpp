// The single-player controls page and the assign-players modal, drawn by the
// document library's reference rasteriser and compared with golden pictures.
#include <RmlUi/Core/CpuRenderInterface.h>

#include <cstdlib>
#include <filesystem>

#include "controls_page_fixture.h"
#include "cpu_golden.h"
#include "kit/build_path.h"
#include "ui/styling.h"

namespace {
using namespace controls_page_fixture;

class ControlsPictures : public ControlsPageTest {
 protected:
  void SetUp() override {
    // The documents name their icons as "assets/icons/...": draw from the
    // source tree, which carries them.
    previous_folder = std::filesystem::current_path();
    std::filesystem::current_path(kit::build_path(MENUS_TEST_SOURCE_DIR) / ".." / "..");
    cpu = std::make_unique<Rml::CpuRenderInterface>(kW, kH);
    Rml::SetRenderInterface(cpu->GetAdaptedInterface());
    ControlsPageTest::SetUp();
    ui::register_color_element();
    ui::install_color_parser();
    ui::register_primary_font("DejaVuSans.ttf", "DejaVu Sans");
    ui::init_styling("assets/ui.rcss");
    library->SetDensityIndependentPixelRatio(float(kH) / 1080.0f);
  }
  void TearDown() override {
    ControlsPageTest::TearDown();
    Rml::SetRenderInterface(nullptr);
    cpu.reset();
    std::filesystem::current_path(previous_folder);
  }
  void draw_and_compare(const char* name) {
    frame();
    library->Update();
    frame();
    library->Update();
    cpu->Clear(Rml::Colourb(0, 0, 0, 255));
    library->Render();
    const std::string golden = (kit::build_path(MENUS_TEST_SOURCE_DIR) / "golden" / (std::string(name) + ".png")).string();
    const std::string actual = (kit::build_path(MENUS_TEST_BINARY_DIR) / (std::string(name) + ".actual.png")).string();
    uitest::expect_cpu_golden(*cpu, kW, kH, golden, actual);
  }

  static constexpr int kW = 1280, kH = 720;
  std::unique_ptr<Rml::CpuRenderInterface> cpu;
  std::filesystem::path previous_folder;
};

TEST_F(ControlsPictures, SinglePlayerPage) {
  build(true);
  // One changed binding and a focused row, as a player leaves them.
  controls::set_profile_binding(controls::default_controller_profile(), controls::A, 1,
                                {controls::InputType::ControllerButton, 2});
  in_modal([&] {
    page()->update_control_mappings();
    page()->game_input_rows[1]->binding_buttons[0]->focus();
  });
  draw_and_compare("controls_page");
}

TEST_F(ControlsPictures, AssignPlayersModalDuringAnAssignment) {
  build(false);
  controls::begin_player_assignment();
  controls::add_pending_keyboard();
  in_modal([] { ui::open_assign_players_modal(); });
  draw_and_compare("assign_players_modal");
}

}  // namespace
