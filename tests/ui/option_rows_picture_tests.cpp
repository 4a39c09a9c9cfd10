// A settings page of option rows of all four kinds, driven by the arrow and
// enter keys as a player would, drawn by the reference renderer and compared
// with a golden picture.
#include <RmlUi/Core/CpuRenderInterface.h>

#include <cstdlib>

#include "cpu_golden.h"
#include "kit/build_path.h"
#include "runtime/config/config.h"
#include "ui/config_option.h"
#include "ui/styling.h"
#include "ui_fixture.h"

namespace {
using namespace ui;
using runtime::config::OptionValue;

class OptionRowsPicture : public uitest::UiFixture {
 protected:
  // The renderer is installed before the base fixture starts and taken out after it has ended, so
  // it is there for everything in between. The library holds only a plain pointer to it, so cpu is
  // freed last.
  void SetUp() override {
    cpu = std::make_unique<Rml::CpuRenderInterface>(kW, kH);
    Rml::SetRenderInterface(cpu->GetAdaptedInterface());
    UiFixture::SetUp();
  }
  void TearDown() override {
    UiFixture::TearDown();
    Rml::SetRenderInterface(nullptr);
    cpu.reset();
  }
  // Each key is pressed, released and followed by a frame, so its effect has settled before the
  // next key is sent.
  void key(Rml::Input::KeyIdentifier k) {
    library->ProcessKeyDown(k, 0);
    library->ProcessKeyUp(k, 0);
    frame();
  }
  // A UI frame: the context's update pass, then the document's.
  void frame() {
    // The context is open only for its own pass and is closed again before the library updates.
    id.open();
    id.process_updates();
    id.close();
    library->Update();
  }

  static constexpr int kW = 640, kH = 600;
  std::unique_ptr<Rml::CpuRenderInterface> cpu;
  ContextId id;
};

TEST_F(OptionRowsPicture, KeysDriveThePageAndItMatchesTheGolden) {
  // Needed before the document's colours are set below: "Text" and "Background1" are theme names
  // that standard colour parsing does not know.
  install_color_parser();
  runtime::config::Config config("Graphics", "graphics", false);
  config.define_enum_option("window", "Window Mode", "",
                            {{0, "windowed", "Windowed"}, {1, "full", "Fullscreen"}, {2, "borderless", "Borderless"}}, 0);
  // The range is 60 to 120 in steps of 5 from a default of 90, so two presses of right give 95 and
  // then 100.
  config.define_number_option("fov", "Field of View", "", 60, 120, 5, 0, false, 90);
  config.define_percent_option("volume", "Music Volume", "", 40);
  config.define_string_option("name", "Player Name", "", "Skarnel");
  config.define_bool_option("vsync", "Vsync", "", true);
  config.define_enum_option("aa", "Anti-Aliasing", "", {{0, "off", "Off"}, {2, "x2", "2x"}, {4, "x4", "4x"}}, 2);
  config.set_enum_value_disabled("aa", 2, true);
  config.set_disabled_reason("aa", "Not on this device");

  id = ui::create_context();
  Rml::ElementDocument* document = id.get_document();
  document->SetProperty("font-family", "DejaVu Sans");
  document->SetProperty("color", "Text");
  document->SetProperty("width", "100%");
  document->SetProperty("height", "100%");
  document->SetProperty("background-color", "Background1");
  document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  id.open();
  Element* page = id.make_div(id.get_root_element());
  page->set_width(100, Unit::Percent);
  page->set_padding(8);
  page->set_as_navigation_container(NavigationType::Vertical);
  std::vector<ConfigOptionElement*> rows;
  std::vector<std::string> hovered;
  // Writes each choice straight back to config, so the checks at the end read what the rows really
  // stored.
  std::function<void(const std::string&, OptionValue)> store = [&](const std::string& who, OptionValue v) {
    config.set_value(who, std::move(v));
  };
  auto hover = [&](const std::string& who) { hovered.push_back(who); };
  // Rows follow the order of definition, so rows[i] belongs to option i and down visits window,
  // fov, volume, name, vsync and aa in turn.
  for (std::size_t i = 0; i < config.option_count(); ++i) {
    const auto& def = config.option_at(i);
    // Stays null for a kind without a case, and the lines after the switch use it unconditionally,
    // so a new kind needs a case here.
    ConfigOptionElement* row = nullptr;
    switch (def.kind) {
      case runtime::config::OptionKind::Enum: row = id.make<ConfigOptionEnum>(page, def.id, i, &config, store, hover); break;
      case runtime::config::OptionKind::Number:
        row = id.make<ConfigOptionNumber>(page, def.id, i, &config, store, hover);
        break;
      case runtime::config::OptionKind::String:
        row = id.make<ConfigOptionString>(page, def.id, i, &config, store, hover);
        break;
      case runtime::config::OptionKind::Bool: row = id.make<ConfigOptionBool>(page, def.id, i, &config, store, hover); break;
    }
    row->update_disabled();
    row->update_hidden();
    rows.push_back(row);
  }
  // The cast holds because "window", the first option defined, is an enum. The keys below count
  // from its first choice.
  static_cast<ConfigOptionEnum*>(rows[0])->get_radio()->get_options()[0]->focus();
  id.close();
  frame();

  // Right only moves the focus along the choices; the return key that follows makes the choice.
  key(Rml::Input::KI_RIGHT);   // to "Fullscreen"
  key(Rml::Input::KI_RETURN);  // chosen
  key(Rml::Input::KI_DOWN);    // the field of view slider
  key(Rml::Input::KI_RIGHT);
  key(Rml::Input::KI_RIGHT);   // 100
  key(Rml::Input::KI_DOWN);    // the volume slider
  key(Rml::Input::KI_LEFT);    // 39
  // The text field is only passed through, so the picture shows the name it was defined with.
  key(Rml::Input::KI_DOWN);    // the name field
  key(Rml::Input::KI_DOWN);    // the vsync toggle
  key(Rml::Input::KI_RETURN);  // off
  // Time moves only by hand here, and the frame must come after the step, or the picture would
  // catch the toggle halfway.
  clock.advance(500'000'000);  // the knob reaches its place
  frame();
  key(Rml::Input::KI_DOWN);  // the anti-aliasing choices, "4x" disabled

  EXPECT_EQ(config.value_of("window"), OptionValue(std::uint32_t(1)));
  EXPECT_EQ(config.value_of("fov"), OptionValue(100.0));
  EXPECT_EQ(config.value_of("volume"), OptionValue(39.0));
  EXPECT_EQ(config.value_of("vsync"), OptionValue(false));
  EXPECT_FALSE(hovered.empty());
  // The last row reached by key reports itself, so the callback follows the keyboard focus and not
  // only a pointer.
  EXPECT_EQ(hovered.back(), "aa");

  // Starts from opaque black, so the picture does not depend on what the renderer held before.
  cpu->Clear(Rml::Colourb(0, 0, 0, 255));
  library->Render();
  // The golden is read from the source tree, while the path for the actual picture lies in the
  // build tree.
  const std::string golden = (kit::build_path(UI_TEST_SOURCE_DIR) / "golden" / "option_rows.png").string();
  const std::string actual = (kit::build_path(UI_TEST_BINARY_DIR) / "option_rows.actual.png").string();
  uitest::expect_cpu_golden(*cpu, kW, kH, golden, actual);
}

}  // namespace
