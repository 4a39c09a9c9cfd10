// A settings-like tabbed modal of option rows of all four kinds, as the
// renderer runs the UI, driven by keys and a controller and compared with a
// golden picture.
#include <string>
#include <vector>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "runtime/config/config.h"
#include "ui/config_option.h"
#include "ui/modal.h"
#include "ui_host.h"

namespace {
using namespace ui;
using runtime::config::OptionValue;

// Holds two option sets and builds a modal with one tab for each. Rows write changes straight into
// these sets, so a test can send input, run frames and then read the stored values. The fixture
// members are captured by the row and tab callbacks and must stay alive while the modal is in use.
class SettingsModal : public uihost::UiHostTest {
 protected:
  void SetUp() override {
    UiHostTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    const int keyboard = controls::get_or_add_profile("keyboard_sp", "Keyboard", controls::Keyboard, false);
    const int controller = controls::get_or_add_profile("controller_sp", "Controller", controls::Controller, false);
    controls::set_default_profiles(keyboard, controller);
    controls::set_single_player(true);
    bind(keyboard, controls::TOGGLE_MENU, {SDL_SCANCODE_ESCAPE});
    bind(keyboard, controls::TAB_LEFT_MENU, {SDL_SCANCODE_Q});
    bind(keyboard, controls::TAB_RIGHT_MENU, {SDL_SCANCODE_E});
    bind_pad(controller, controls::TOGGLE_MENU, SDL_CONTROLLER_BUTTON_START);
    bind_pad(controller, controls::TAB_LEFT_MENU, SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    bind_pad(controller, controls::TAB_RIGHT_MENU, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    bind_pad(controller, controls::ACCEPT_MENU, SDL_CONTROLLER_BUTTON_A);
    // The menus read player 1's controller profile for the pad's menu buttons.
    controls::set_player_profile(0, controller, controls::Controller);
    // The same player gets a profile for each kind of device, because the test mixes keys with
    // controller buttons.
    controls::set_player_profile(0, keyboard, controls::Keyboard);

    // The order of definition is the order of the rows, and the test walks them with Down: window,
    // fov, name, vsync. Moving one changes the path it expects.
    graphics.define_enum_option("window", "Window Mode", "",
                                {{0, "windowed", "Windowed"}, {1, "full", "Fullscreen"}, {2, "borderless", "Borderless"}},
                                0);
    // Runs from 60 to 120 in steps of 5 and starts at 90.
    graphics.define_number_option("fov", "Field of View", "", 60, 120, 5, 0, false, 90);
    graphics.define_string_option("name", "Player Name", "", "Skarnel");
    graphics.define_bool_option("vsync", "Vsync", "", true);
    sound.define_percent_option("music", "Music Volume", "", 40);
    sound.define_bool_option("mono", "Mono", "", false);
    // Comes last, so the UI starts with the profiles, bindings and options already in place.
    start_ui();
  }

  // Clears the input's old bindings first, then puts keys[i] in slot i. An empty list therefore
  // only clears.
  void bind(int profile, int input, std::vector<SDL_Scancode> keys) {
    controls::clear_input_bindings(profile, input);
    for (std::size_t i = 0; i < keys.size(); ++i)
      controls::set_profile_binding(profile, input, int(i), {controls::InputType::Keyboard, keys[i]});
  }
  void bind_pad(int profile, int input, SDL_GameControllerButton button) {
    controls::clear_input_bindings(profile, input);
    controls::set_profile_binding(profile, input, 0, {controls::InputType::ControllerButton, button});
  }

  // One row per option, picked by kind; changes are stored as the pages store them.
  void build_rows(ContextId context, Element* body, runtime::config::Config& config) {
    // Keeps a reference to config, and the rows hold on to this callback, so config must outlive
    // them.
    auto store = [&config](const std::string& who, OptionValue v) { config.set_value(who, std::move(v)); };
    auto hover = [this](const std::string& who) { hovered.push_back(who); };
    Element* list = context.make_div(body);
    list->set_width(100, Unit::Percent);
    // Lets up and down move the focus from row to row.
    list->set_as_navigation_container(NavigationType::Vertical);
    for (std::size_t i = 0; i < config.option_count(); ++i) {
      const auto& def = config.option_at(i);
      ConfigOptionElement* row = nullptr;
      // Each case must set row, which the calls after the switch use.
      switch (def.kind) {
        case runtime::config::OptionKind::Enum:
          row = context.make<ConfigOptionEnum>(list, def.id, i, &config, store, hover);
          break;
        case runtime::config::OptionKind::Number:
          row = context.make<ConfigOptionNumber>(list, def.id, i, &config, store, hover);
          break;
        case runtime::config::OptionKind::String:
          row = context.make<ConfigOptionString>(list, def.id, i, &config, store, hover);
          break;
        case runtime::config::OptionKind::Bool:
          row = context.make<ConfigOptionBool>(list, def.id, i, &config, store, hover);
          break;
      }
      // Brings a new row in line with its option's disabled and hidden state at once, without
      // waiting for a change.
      row->update_disabled();
      row->update_hidden();
    }
  }

  // The modal's context stays open while tabs are added and the modal is opened, then is closed
  // again before frames run. The tab builders may run more than once, as a body is rebuilt when
  // its tab is shown again.
  TabbedModal* settings() {
    TabbedModal* modal = TabbedModal::create(ModalType::Plain);
    modal->context_id.open();
    modal->add_tab("Graphics", "graphics", [this](ContextId c, Element* body) { build_rows(c, body, graphics); });
    modal->add_tab("Sound", "sound", [this](ContextId c, Element* body) { build_rows(c, body, sound); });
    modal->open();
    modal->context_id.close();
    return modal;
  }
  // The type name is copied into a string while the context is open. With nothing focused the
  // result is "none", so a lost focus shows up as a plain mismatch.
  std::string focused(TabbedModal* modal) {
    modal->context_id.open();
    Element* e = modal->context_id.get_focused_element();
    std::string name = e ? std::string(e->get_type_name()) : "none";
    modal->context_id.close();
    return name;
  }
  void key(SDL_Scancode k) {
    queue_key(k);
    frames(2);
  }
  // Press and release are queued together, then two frames let the UI take them in and react.
  void button(int b) {
    queue_button(b, true);
    queue_button(b, false);
    frames(2);
  }

  runtime::config::Config graphics{"Graphics", "graphics", false};
  runtime::config::Config sound{"Sound", "sound", false};
  std::vector<std::string> hovered;
};

TEST_F(SettingsModal, KeysAndAControllerChangeTheOptionsAndThePageMatchesTheGolden) {
  TabbedModal* modal = settings();
  frames(3);
  // To the Sound tab and back by the shoulder buttons: the rows are built again.
  button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
  // Tab indexes follow the add_tab order: 0 is Graphics, 1 is Sound.
  EXPECT_EQ(modal->current_tab, 1);
  button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
  EXPECT_EQ(modal->current_tab, 0);

  // Records the type of the focused widget at three stops, which proves that keys and controller
  // move one shared focus.
  std::vector<std::string> path;
  key(SDL_SCANCODE_DOWN);  // into the rows
  path.push_back(focused(modal));
  key(SDL_SCANCODE_RIGHT);  // "Fullscreen"
  key(SDL_SCANCODE_RETURN);
  button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);  // the field of view slider
  path.push_back(focused(modal));
  // Each press adds one step: 90, 95, 100.
  button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
  button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);  // 100
  key(SDL_SCANCODE_DOWN);                    // the name field
  key(SDL_SCANCODE_DOWN);                    // the vsync toggle
  path.push_back(focused(modal));
  button(SDL_CONTROLLER_BUTTON_A);           // off
  // Half a second passes on the test clock so the picture shows the toggle at rest, not partway
  // through its slide.
  clock.advance(500'000'000);                // the knob slides home
  frames(3);

  EXPECT_EQ(path, (std::vector<std::string>{"LabelRadioOption", "Slider", "Toggle"}));
  // The stored type counts as well as the number: the enum is kept as a 32-bit unsigned value,
  // where 1 is "Fullscreen", and the slider's number as a double.
  EXPECT_EQ(graphics.value_of("window"), OptionValue(std::uint32_t(1)));
  EXPECT_EQ(graphics.value_of("fov"), OptionValue(100.0));
  EXPECT_EQ(graphics.value_of("vsync"), OptionValue(false));
  EXPECT_FALSE(hovered.empty());
  expect_golden("settings_modal");
}

}  // namespace

