#pragma once
// The settings modal with a Controls tab and the assign-players modal, built
// in the headless document library as the UI's start-up builds them, over a
// fresh input layer whose services are the menus' own.
#include <SDL.h>

#include <memory>
#include <string>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "controls/services.h"
#include "controls/testing.h"
#include "registry_fixture.h"
#include "settings_modal_fixture.h"
#include "runtime/game_start.h"
#include "ui/assign_players_modal.h"
#include "ui/config/modal.h"
#include "ui/config_page_controls.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "widget_helpers.h"

namespace controls_page_fixture {
using namespace registry_fixture;

class ControlsPageTest : public settings_modal_fixture::SettingsModalTest {
 protected:
  void SetUp() override {
    SettingsModalTest::SetUp();
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    controls::testing::reset_all();
    controls::Services services;
    services.close_assign_players_modal = ui::close_assign_players_modal;
    services.request_controls_rerender = ui::request_controls_rerender;
    controls::set_services(std::move(services));
  }
  void TearDown() override {
    ui::reset_assign_players_modal_for_tests();
    SettingsModalTest::TearDown();
    controls::testing::reset_all();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }

  // The general section with the page's options (one of each kind, two for
  // single players, one in another section's id that it lacks), the Controls
  // tab, then both modals.
  void build(bool single_player) {
    controls::set_single_player(single_player);
    Config& g = ui::config::create_config_tab("General", "general", false);
    g.define_bool_option("menu_cursor", "Mouse in Menus", "Shows <b>the</b> cursor.", true);
    g.define_number_option("stick", "Stick Sensitivity", "", 50, 300, 5, 0, true, 100);
    g.define_string_option("nickname", "Nickname", "", "P");
    g.define_enum_option("background", "Background Input", "", {{0, "Off", "Off"}, {1, "On", "On"}}, 1);
    g.define_bool_option("look", "Look Spring Override", "", true);
    g.define_bool_option("look_p2", "Look Spring Override", "", true);
    ui::config::add_controls_page_option("general", "menu_cursor", -1);
    ui::config::add_controls_page_option("general", "stick", -1);
    ui::config::add_controls_page_option("general", "nickname", -1);
    ui::config::add_controls_page_option("general", "absent", -1);
    ui::config::add_controls_page_option("general", "background", -1);
    ui::config::add_controls_page_option("general", "look", 0);
    ui::config::add_controls_page_option("general", "look_p2", 1);
    ui::config::create_controls_tab("Controls");
    ui::config::set_controls_page_builder(ui::build_controls_page);
    ui::config::finalize();
    ui::init_assign_players_modal();
    ui::config::init_modal();
    in_modal([] {
      ui::config::open_modal();
      ui::config::get_modal()->set_active_tab(std::string("controls"));
    });
    frame();
  }

  // One UI frame of every shown context, in show order, as the frame hook runs it.
  void frame() {
    std::vector<ui::ContextId> shown;
    for (const ui::ShownContext& entry : state->shown_contexts) shown.push_back(entry.id);
    for (ui::ContextId c : shown) {
      c.open();
      c.process_updates();
      c.close();
    }
  }
  template <class F>
  void in_assign_modal(F&& f) {
    ui::ContextId c = ui::assign_players_modal_context();
    c.open();
    f();
    c.close();
  }
  ui::ConfigPageControls* page() {
    auto& children = ui::config::get_modal()->body->get_children();
    return children.empty() ? nullptr : dynamic_cast<ui::ConfigPageControls*>(children.front());
  }
  ui::Element* focused(ui::ContextId c) {
    c.open();
    ui::Element* e = c.get_focused_element();
    c.close();
    return e;
  }
  std::string text_of(ui::ContextId c, ui::Element* e) {
    c.open();
    std::string t = uitest::shown_text(c, e);
    c.close();
    return t;
  }
  // Keyboard players, committed as the assign-players modal's Confirm does;
  // the event pump's next pass then asks the page for a redraw.
  static void commit_keyboards(int n) {
    controls::begin_player_assignment();
    for (int i = 0; i < n; ++i) controls::add_pending_keyboard();
    controls::commit_player_assignment();
  }
  // One pass of the event pump's assignment step: it closes the modal and
  // asks the page for a redraw once an assignment has ended.
  static void pump(int scancode = 4) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    controls::handle_assignment_event(e);
  }

};

}  // namespace controls_page_fixture
