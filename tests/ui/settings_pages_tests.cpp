// The program's settings modal with its General and Graphics tabs, built by
// the UI's start-up and driven through the queued SDL events as a player
// would drive it; each page is compared with a golden picture.
#include <string>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "registry_fixture.h"
#include "ui/config/modal.h"
#include "ui/config_page_options.h"
#include "ui_host.h"

namespace {
using registry_fixture::Registry;
using runtime::config::OptionValue;

class SettingsPages : public uihost::UiHostTest {
 protected:
  void SetUp() override {
    UiHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    registry = std::make_unique<Registry>();
    controls::set_single_player(true);
    ui::config::create_general_tab({}, "General");
    ui::config::create_graphics_tab("Graphics");
    ui::config::finalize();
    // The menus read player 1's controller profile for the pad's menu buttons.
    controls::set_player_profile(0, controls::default_controller_profile(), controls::Controller);
    services.init_config_modal = ui::config::init_modal;
    services.config_modal_context_id = ui::config::modal_context_id;
    services.open_config_modal = ui::config::open_modal;
    services.current_config_tab_id = ui::config::current_tab_id;
    start_ui();
  }
  void TearDown() override {
    UiHostTest::TearDown();
    ui::config::reset_modal_for_tests();
    registry.reset();
  }
  // As the launcher's Settings entry opens it.
  void open_settings() {
    ui::ContextId c = ui::config::modal_context_id();
    c.open();
    ui::config::open_modal();
    c.close();
  }
  void key(SDL_Scancode k) {
    queue_key(k);
    frames(2);
  }
  void button(int b) {
    queue_button(b, true);
    queue_button(b, false);
    frames(2);
  }
  ui::ConfigPageOptionsMenu* shown_page() {
    auto& children = ui::config::get_modal()->body->get_children();
    return children.empty() ? nullptr : dynamic_cast<ui::ConfigPageOptionsMenu*>(children.front());
  }

  std::unique_ptr<Registry> registry;
};

TEST_F(SettingsPages, GeneralThenGraphicsDrivenByKeys) {
  open_settings();
  frames(3);
  ASSERT_EQ(ui::config::current_tab_id(), "general");
  ASSERT_NE(shown_page(), nullptr);
  key(SDL_SCANCODE_DOWN);  // into the rows: the rumble slider
  key(SDL_SCANCODE_LEFT);
  key(SDL_SCANCODE_LEFT);
  EXPECT_EQ(ui::config::get_general_config().value_of("rumble_strength"), OptionValue(23.0));
  frames(2);
  expect_golden("general_page");

  button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);  // the next tab
  ASSERT_EQ(ui::config::current_tab_id(), "graphics");
  // The general section is written when its tab is left.
  EXPECT_TRUE(std::filesystem::exists(registry->folder.path() / "general.json"));
  ui::ConfigPageOptionsMenu* page = shown_page();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->apply_button, nullptr);
  EXPECT_FALSE(page->apply_button->is_enabled());
  key(SDL_SCANCODE_DOWN);   // into the rows: the resolution choices
  key(SDL_SCANCODE_LEFT);  // from "Auto" to "Original 2x"
  key(SDL_SCANCODE_RETURN);
  ui::config::Config& graphics = ui::config::get_graphics_config();
  EXPECT_TRUE(graphics.has_pending_changes());
  EXPECT_TRUE(page->apply_button->is_enabled());
  frames(2);
  expect_golden("graphics_page");

  button(SDL_CONTROLLER_BUTTON_Y);  // the apply action
  EXPECT_FALSE(graphics.has_pending_changes());
  EXPECT_TRUE(std::filesystem::exists(registry->folder.path() / "graphics.json"));
  frames(1);
  EXPECT_FALSE(page->apply_button->is_enabled());
}

}  // namespace
