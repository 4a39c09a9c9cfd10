/*
 * Checks the Controls page of the settings modal by clicking its elements and comparing what it
 * shows with the input layer's profiles, scan state and players. A click on a binding button
 * starts a scan, finish_binding_scan() hands in the result as a device would, and the page takes
 * it up at its next frame(). Players travel a similar path: an assignment is committed, pump()
 * asks for a redraw, and frame() draws it. Single player goes straight to the binding list with a
 * device toggle, while multiplayer starts from player cards and reaches the list through a card's
 * edit button. The page object outlives redraws but its cards do not, so pointers to cards have to
 * be fetched again after one.
 */
#include <atomic>
#include <thread>

#include "controls/binding_scan.h"
#include "controls/default_bindings.h"
#include "controls_page_fixture.h"
#include "controls_fixture.h"  // the input layer's virtual pads
#include "ui/name_text.h"

namespace {
using namespace controls_page_fixture;
using controls::InputField;
using controls::InputType;
using Rml::PropertyId;

class ControlsPage : public ControlsPageTest {
 protected:
  // Gives null for an input that has no row. The callers use the result unchecked, so they may ask
  // only for inputs the page lists.
  ui::GameInputRow* row_of(int input) {
    for (ui::GameInputRow* r : page()->game_input_rows)
      if (r->input == input) return r;
    return nullptr;
  }
  // The event goes straight to the element with no pointer position involved. What the page defers
  // to its update still needs a frame() afterwards.
  void click(ui::Element* e) {
    in_modal([&] { e->process_event(uitest::click()); });
  }
  // Every row shows the profile's two bindings.
  void expect_rows_show(int profile) {
    for (ui::GameInputRow* r : page()->game_input_rows)
      for (int slot = 0; slot < 2; ++slot) {
        // Both the row's stored binding and the button's text are compared, so a button left
        // behind by a refresh is noticed even when the row is right.
        const InputField b = controls::profile_binding(profile, r->input, slot);
        EXPECT_EQ(r->shown_bindings[std::size_t(slot)], b) << "input " << r->input << " slot " << slot;
        EXPECT_EQ(r->binding_buttons[std::size_t(slot)]->get_binding(), b.to_string());
      }
  }
  // The ids come in drawing order, so comparing the list checks the order of the options as well
  // as their presence.
  std::vector<std::string> option_ids() {
    std::vector<std::string> ids;
    for (ui::ConfigOptionElement* o : page()->option_rows) ids.push_back(o->get_option_id());
    return ids;
  }
  static float margin(ui::Style& s, PropertyId id) { return uitest::length(s, id); }
};

TEST_F(ControlsPage, SinglePlayerShowsTheControllerProfileWithToggleAndReset) {
  build(true);
  ui::ConfigPageControls* p = page();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(uitest::is_hidden(*p->header));
  EXPECT_FALSE(uitest::is_hidden(*p->footer));
  ASSERT_NE(p->device_toggle, nullptr);
  EXPECT_EQ(p->device_toggle->get_parent(), p->footer->left);
  EXPECT_FALSE(p->device_toggle->is_checked());
  ASSERT_EQ(p->footer->right->get_children().size(), 1u);
  // The reset button is reached by its place in the footer, hence the check just before that it is
  // the only child there.
  auto* reset = dynamic_cast<ui::Button*>(p->footer->right->get_children()[0]);
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(text_of(ui::config::modal_context_id(), reset->get_label()), "Reset to defaults");
  EXPECT_EQ(p->body->right->get_display(), ui::Display::Flex);
  ASSERT_NE(p->description_box, nullptr);

  EXPECT_EQ(p->selected_profile, controls::default_controller_profile());
  EXPECT_EQ(p->game_input_rows.size(), 25u);
  expect_rows_show(controls::default_controller_profile());
  // Both sections: the first spaced above, the last below.
  ASSERT_EQ(p->group_sections.size(), 2u);
  EXPECT_FALSE(uitest::is_hidden(*p->group_sections[1]));
  EXPECT_FLOAT_EQ(margin(*p->group_sections[0], PropertyId::MarginTop), 8);
  EXPECT_FLOAT_EQ(margin(*p->group_sections[0], PropertyId::MarginBottom), 0);
  EXPECT_FLOAT_EQ(margin(*p->group_sections[1], PropertyId::MarginTop), 0);
  EXPECT_FLOAT_EQ(margin(*p->group_sections[1], PropertyId::MarginBottom), 8);
  // The inputs that must keep a binding reset instead of clearing.
  EXPECT_EQ(row_of(controls::TOGGLE_MENU)->clear_button->get_icon()->get_base()->GetAttribute<Rml::String>("src", ""),
            "icons/Reset.svg");
  EXPECT_EQ(row_of(controls::A)->clear_button->get_icon()->get_base()->GetAttribute<Rml::String>("src", ""),
            "icons/Trash.svg");
}

TEST_F(ControlsPage, TheToggleSwapsBindingsWithoutRebuildingTheList) {
  build(true);
  ui::ConfigPageControls* p = page();
  // A copy of the row pointers: finding the same pointers in the same order after the toggle shows
  // that the rows were refilled, not made again.
  const std::vector<ui::GameInputRow*> rows = p->game_input_rows;
  in_modal([&] { p->device_toggle->set_checked_internal(true, false, false, true); });
  EXPECT_TRUE(p->keyboard_view);
  EXPECT_EQ(p->game_input_rows, rows);
  EXPECT_EQ(p->selected_profile, controls::default_keyboard_profile());
  expect_rows_show(controls::default_keyboard_profile());
  // The keyboard's menu inputs show as the pad's do (its menu key is rebound
  // there): the first section spaced above, the last below.
  EXPECT_FALSE(uitest::is_hidden(*p->group_sections[1]));
  EXPECT_EQ(row_of(controls::TOGGLE_MENU)->shown_bindings[0],
            controls::profile_binding(controls::default_keyboard_profile(), controls::TOGGLE_MENU, 0).get());
  EXPECT_FLOAT_EQ(margin(*p->group_sections[0], PropertyId::MarginTop), 8);
  EXPECT_FLOAT_EQ(margin(*p->group_sections[0], PropertyId::MarginBottom), 0);
  EXPECT_FLOAT_EQ(margin(*p->group_sections[1], PropertyId::MarginBottom), 8);
  // Reset to defaults resets the keyboard profile shown.
  controls::set_profile_binding(controls::default_keyboard_profile(), controls::A, 0, {InputType::Keyboard, 30});
  auto* reset = static_cast<ui::Button*>(p->footer->right->get_children()[0]);
  // The binding was changed in the profile behind the page's back. After the click the row has to
  // show the keyboard default again, so the reset must both restore the profile and refresh the
  // rows.
  click(reset);
  EXPECT_EQ(row_of(controls::A)->shown_bindings[0], controls::default_mapping(controls::Keyboard, controls::A)[0]);
  // Toggling back must bring the controller's bindings into the same rows, untouched by the reset
  // of the keyboard profile.
  in_modal([&] { p->device_toggle->set_checked_internal(false, false, false, true); });
  EXPECT_FALSE(uitest::is_hidden(*p->group_sections[1]));
  EXPECT_FLOAT_EQ(margin(*p->group_sections[0], PropertyId::MarginBottom), 0);
  expect_rows_show(controls::default_controller_profile());
}

TEST_F(ControlsPage, AScanShowsItsResultOnTheNextUpdateAndTouchesNothingElse) {
  build(true);
  ui::ConfigPageControls* p = page();
  // Both row pointers are used until the end of the test, which holds because taking up a scan
  // result refreshes buttons and does not rebuild the list.
  ui::GameInputRow* a = row_of(controls::A);
  ui::GameInputRow* b = row_of(controls::B);
  click(a->binding_buttons[1]);
  const controls::ScanState scan = controls::scan_state();
  EXPECT_TRUE(scan.scanning);
  EXPECT_EQ(scan.player, 0);
  EXPECT_EQ(scan.input, controls::A);
  EXPECT_EQ(scan.slot, 1);
  // The device follows the toggle, which is still off, so the scan listens for a controller.
  EXPECT_EQ(scan.device, controls::Controller);
  EXPECT_TRUE(p->scan_pending);
  EXPECT_TRUE(a->binding_buttons[1]->is_recording());
  // A frame without a result must leave the scan pending and the button recording.
  frame();
  EXPECT_TRUE(a->binding_buttons[1]->is_recording());  // still scanning
  // While it waits the page says what to press and how to give up.
  EXPECT_EQ(text_of(ui::config::modal_context_id(), p->description_box),
            "Press the button for A. Escape or the button bound to Toggle Menu cancels.");

  // What an untouched button shows is marked in the document: a refresh that
  // wrote it again would replace the mark.
  ui::ContextId c = ui::config::modal_context_id();
  c.open();
  // Updates still waiting are run before the marks are written, otherwise one of them could
  // replace a mark and look like a refresh caused by the scan.
  c.process_updates();
  // Written to the document element beneath the UI's own object, so the UI does not know that the
  // text has changed.
  b->binding_buttons[0]->get_glyph()->get_base()->SetInnerRML("mark");
  a->binding_buttons[0]->get_glyph()->get_base()->SetInnerRML("mark");
  c.close();

  // The left stick's press, which no other input has: no question first.
  const InputField fresh{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_LEFTSTICK};
  // Only hands over the result; the page shows nothing of it until the frame that follows.
  controls::finish_binding_scan(fresh);
  frame();
  EXPECT_FALSE(ui::is_prompt_open());
  EXPECT_FALSE(p->scan_pending);
  EXPECT_EQ(text_of(c, p->description_box), "");
  EXPECT_FALSE(a->binding_buttons[1]->is_recording());
  EXPECT_EQ(a->binding_buttons[1]->get_binding(), fresh.to_string());
  EXPECT_EQ(text_of(c, a->binding_buttons[1]->get_glyph()), fresh.to_string());
  // The other slot of the same row keeps its mark too: the refresh works button by button, not row
  // by row.
  EXPECT_EQ(text_of(c, a->binding_buttons[0]->get_glyph()), "mark");
  EXPECT_EQ(text_of(c, b->binding_buttons[0]->get_glyph()), "mark");
}

TEST_F(ControlsPage, TheDeviceToggleClearsWhatThePanelSaidOfTheOtherList) {
  build(true);
  ui::ConfigPageControls* p = page();
  // Calls the row's callback directly, which puts the description in the panel without a focus or
  // hover event.
  in_modal([&] { row_of(controls::TOGGLE_MENU)->focus_callback(); });  // the row focused or hovered
  ASSERT_EQ(text_of(ui::config::modal_context_id(), p->description_box),
            controls::input_description(controls::TOGGLE_MENU));
  in_modal([&] { p->device_toggle->set_checked_internal(true, false, false, true); });
  EXPECT_EQ(text_of(ui::config::modal_context_id(), p->description_box), "");
}

// A binding another input of the same context has is said where it is
// made, naming that input, and the player's answer decides; two menu actions
// are never left sharing one input.
TEST_F(ControlsPage, AClashingBindingIsSaidAndTheAnswerDecidesWhoKeepsIt) {
  build(true);
  const int pad = controls::default_controller_profile();
  const InputField y{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y};
  const InputField a{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_A};
  const InputField stick{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_LEFTSTICK};
  const InputField shoulder{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
  // Cancel and Escape are told apart because they take different ways in: one clicks the prompt's
  // button, the other goes through the key handler. None is for the case that raises no prompt.
  enum class Answer { None, Confirm, Cancel, Escape };
  struct Case {
    const char* what;
    int input, slot;
    InputField pressed;
    const char* header;  // nullptr: no prompt
    Answer answer;
    // What the two inputs hold after the answer: the scanned slot, and the other's.
    InputField made_after;
    // Checked in every case, also where no prompt appears: there the other input must simply still
    // hold what it had.
    int other, other_slot;
    InputField other_after;
  };
  // Cancel means different things by kind of input. Tab Right := Y leaves Tab Right on the right
  // shoulder and Y on Apply, since two menu actions may not share an input. A := Y leaves Y on
  // both A and C Left, since game inputs may. Confirm moves the binding in either kind and empties
  // the other input's slot.
  const Case cases[] = {
      {"Tab Right := Y, moved from Apply", controls::TAB_RIGHT_MENU, 0, y, "Apply (Menu) has this binding too",
       Answer::Confirm, y, controls::APPLY_MENU, 0, InputField{}},
      {"Tab Right := Y, kept on Apply", controls::TAB_RIGHT_MENU, 0, y, "Apply (Menu) has this binding too",
       Answer::Cancel, shoulder, controls::APPLY_MENU, 0, y},
      {"Tab Right := Y, Escape on the question", controls::TAB_RIGHT_MENU, 0, y,
       "Apply (Menu) has this binding too", Answer::Escape, shoulder, controls::APPLY_MENU, 0, y},
      {"Tab Right := A, Accept's only binding", controls::TAB_RIGHT_MENU, 0, a, "Accept (Menu) has this binding too",
       Answer::Cancel, shoulder, controls::ACCEPT_MENU, 0, a},
      {"A := Y, kept on C Left too", controls::A, 1, y, "C Left has this binding too", Answer::Cancel, y,
       controls::C_LEFT, 1, y},
      {"A := Y, moved from C Left", controls::A, 1, y, "C Left has this binding too", Answer::Confirm, y,
       controls::C_LEFT, 1, InputField{}},
      {"Tab Right := the left stick's press, no one's", controls::TAB_RIGHT_MENU, 0, stick, nullptr, Answer::None,
       stick, controls::APPLY_MENU, 0, y},
  };
  // Fetched once for the whole loop, so the test counts on the prompt using the same elements each
  // time it opens.
  const ui::PromptParts prompt = ui::get_prompt_parts_for_tests();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from the defaults. Without this the first case would leave Apply without
    // Y, and the second would find no clash to ask about.
    controls::reset_profile_bindings(pad, controls::Controller);
    // The reset went to the profile and not through the page, so the rows have to be told to read
    // it again.
    in_modal([&] { page()->update_control_mappings(); });
    click(row_of(c.input)->binding_buttons[std::size_t(c.slot)]);
    controls::finish_binding_scan(c.pressed);
    frame();
    // An assertion, not an expectation: the steps below press buttons of the prompt and make no
    // sense if it is missing.
    ASSERT_EQ(ui::is_prompt_open(), c.header != nullptr);
    if (c.header) {
      EXPECT_EQ(text_of(prompt.context, prompt.header), c.header);
      const std::string body = text_of(prompt.context, prompt.body);
      EXPECT_NE(body.find(controls::input_display_name(c.input)), std::string::npos);
      EXPECT_EQ(body.find("it)"), std::string::npos) << "no parentheses around a name with its own: " << body;
      // While the question is open, the old binding must stand in the profile as well as in the
      // row.
      EXPECT_NE(controls::profile_binding(pad, c.input, c.slot).get(), c.pressed) << "nothing changes before the answer";
      EXPECT_NE(row_of(c.input)->shown_bindings[std::size_t(c.slot)], c.pressed);
    }
    // Picks a button for every answer, but it is pressed only for Confirm and Cancel.
    ui::Button* button = c.answer == Answer::Confirm ? prompt.confirm : prompt.cancel;
    if (c.answer == Answer::Confirm || c.answer == Answer::Cancel) {
      // The prompt lives in a context of its own, so click(), which works in the settings modal,
      // does not serve here.
      prompt.context.open();
      button->process_event(uitest::click());
      prompt.context.close();
    } else if (c.answer == Answer::Escape) {
      ASSERT_TRUE(ui::cancel_prompt_by_key());
    }
    // Lets the page take up the answer before the profile and both rows are compared.
    frame();
    EXPECT_FALSE(ui::is_prompt_open());
    EXPECT_EQ(controls::profile_binding(pad, c.input, c.slot).get(), c.made_after);
    EXPECT_EQ(controls::profile_binding(pad, c.other, c.other_slot).get(), c.other_after);
    EXPECT_EQ(row_of(c.input)->shown_bindings[std::size_t(c.slot)], c.made_after) << "the row shows the answer";
    EXPECT_EQ(row_of(c.other)->shown_bindings[std::size_t(c.other_slot)], c.other_after);
  }
}

// A binding that two other inputs have names both, and moving it takes it
// from both.
TEST_F(ControlsPage, AClashWithTwoInputsNamesBothAndMovingTakesItFromBoth) {
  build(true);
  const int pad = controls::default_controller_profile();
  const InputField y{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y};
  controls::reset_profile_bindings(pad, controls::Controller);
  // Start is given Y by hand, while C Left has it in its second slot by default, as the next line
  // makes sure. The scan for A therefore meets two holders at once.
  controls::set_profile_binding(pad, controls::START, 1, y);
  ASSERT_EQ(controls::profile_binding(pad, controls::C_LEFT, 1).get(), y);
  in_modal([&] { page()->update_control_mappings(); });
  click(row_of(controls::A)->binding_buttons[1]);
  controls::finish_binding_scan(y);
  frame();
  const ui::PromptParts prompt = ui::get_prompt_parts_for_tests();
  ASSERT_TRUE(ui::is_prompt_open());
  EXPECT_EQ(text_of(prompt.context, prompt.header), "Start and C Left have this binding too");
  EXPECT_NE(text_of(prompt.context, prompt.body).find("Start and C Left lose it"), std::string::npos);
  prompt.context.open();
  prompt.confirm->process_event(uitest::click());
  prompt.context.close();
  frame();
  // The pressed button ends on A alone: one Confirm empties the slots of both earlier holders.
  EXPECT_EQ(controls::profile_binding(pad, controls::A, 1).get(), y);
  EXPECT_EQ(controls::profile_binding(pad, controls::START, 1).get(), InputField{});
  EXPECT_EQ(controls::profile_binding(pad, controls::C_LEFT, 1).get(), InputField{});
}

TEST_F(ControlsPage, AMenuInputScanRebuildsTheModalsPrompts) {
  build(true);
  state->controller_active = true;  // the prompt bar shows the controller profile
  const controls::GameInput close_input = ui::input_for_menu_action(ui::MenuAction::Close);
  // The rest needs a real input with a row on the page, so the test stops here if the action has
  // none.
  ASSERT_NE(close_input, controls::COUNT);
  ui::Element* bar = ui::config::get_modal()->prompt_bar;
  // Built once more after the controller was made active, so that the list copied next already
  // belongs to that state and a later difference can come only from the scan.
  in_modal([] { ui::config::get_modal()->rebuild_action_prompts(); });
  // Copies the pointers for comparison only. After the rebuild they must not be followed.
  const std::vector<ui::Element*> before = bar->get_children();

  click(row_of(close_input)->binding_buttons[0]);
  // Noted when the scan starts, because the prompts need rebuilding only if a menu input may have
  // changed.
  EXPECT_TRUE(page()->scan_of_menu_input);
  const InputField fresh{InputType::ControllerButton, 14};
  controls::finish_binding_scan(fresh);
  frame();
  ASSERT_FALSE(bar->get_children().empty());
  EXPECT_NE(bar->get_children(), before);
  bool shown = false;
  ui::ContextId c = ui::config::modal_context_id();
  // The new binding's text is looked for under every prompt, so the test does not depend on where
  // the Close prompt stands in the bar.
  for (ui::Element* prompt : bar->get_children())
    for (ui::Element* label : prompt->get_children()) shown = shown || text_of(c, label) == fresh.to_string();
  EXPECT_TRUE(shown);
}

TEST_F(ControlsPage, TrashClearsBothSlotsAndResetRestoresOneInputsDefaults) {
  build(true);
  const int profile = controls::default_controller_profile();
  click(row_of(controls::A)->clear_button);
  for (int slot = 0; slot < 2; ++slot) {
    // A cleared slot holds a default-made InputField, and the button shows it as empty text.
    EXPECT_EQ(controls::profile_binding(profile, controls::A, slot).get(), InputField{});
    EXPECT_EQ(row_of(controls::A)->binding_buttons[std::size_t(slot)]->get_binding(), "");
  }
  const InputField moved{InputType::ControllerButton, 3};
  controls::set_profile_binding(profile, controls::TOGGLE_MENU, 0, moved);
  // B gets the same binding as Toggle Menu, so a reset that reached further than its own row would
  // show up as a change in B.
  controls::set_profile_binding(profile, controls::B, 0, moved);
  click(row_of(controls::TOGGLE_MENU)->clear_button);
  const auto& defaults = controls::default_mapping(controls::Controller, controls::TOGGLE_MENU);
  // The defaults may list no binding for the input, in which case the reset slot is expected to be
  // empty.
  EXPECT_EQ(controls::profile_binding(profile, controls::TOGGLE_MENU, 0).get(),
            defaults.empty() ? InputField{} : defaults[0]);
  EXPECT_EQ(controls::profile_binding(profile, controls::B, 0).get(), moved);
  // A was cleared earlier and must stay so: the reset of one input restores nothing else in the
  // profile.
  EXPECT_EQ(controls::profile_binding(profile, controls::A, 0).get(), InputField{});
  expect_rows_show(profile);
}

TEST_F(ControlsPage, OptionsShowByPlayerAndKind) {
  // Single player: every-player options and player 0's; never player 1's;
  // the string option and the one the section lacks are not drawn.
  build(true);
  // Seven options were added to the page. Leaving out nickname, absent and look_p2 gives these
  // four, in the order they were added.
  EXPECT_EQ(option_ids(), (std::vector<std::string>{"menu_cursor", "stick", "background", "look"}));
  // A change is stored in its section; hovering shows the description as markup.
  ui::ConfigPageControls* p = page();
  in_modal([&] {
    // The first row is menu_cursor by the list just checked, and that is a bool option, which the
    // cast relies on.
    auto* bool_row = static_cast<ui::ConfigOptionBool*>(p->option_rows[0]);
    bool_row->get_toggle()->set_checked_internal(false, false, false, true);
    p->option_rows[0]->process_event(uitest::flag_event(ui::EventType::Hover, true));
  });
  // Read from the section's stored value and not from the row, to show that the toggle's change
  // got through.
  EXPECT_EQ(ui::config::get_config_by_id("general").value_of("menu_cursor"), OptionValue(false));
  EXPECT_EQ(text_of(ui::config::modal_context_id(), p->description_box), "Shows <b>the</b> cursor.");
  // A row's focus shows its input's description as plain text.
  controls::set_input_description(controls::A, "Fires <b>");
  // The new description is picked up by building the input rows again. The row is then looked up
  // in a second step, since the earlier ones are gone.
  in_modal([&] { p->build_game_input_contexts(); });
  in_modal([&] { row_of(controls::A)->process_event(uitest::flag_event(ui::EventType::Focus, true)); });
  // The angle brackets come out escaped, unlike in the option's description above, where the same
  // kind of tag stays markup.
  EXPECT_EQ(text_of(ui::config::modal_context_id(), p->description_box), "Fires &lt;b&gt;");
  EXPECT_TRUE(row_of(controls::A)->is_style_enabled("cont_opt_active"));
}

TEST_F(ControlsPage, PlayerOptionsFollowTheEditedPlayer) {
  build(false);
  commit_keyboards(2);
  pump();
  // The commit changes the players, the pump asks for the redraw and this frame draws it. Before
  // that the edit buttons still show the state without players.
  frame();
  // Player 1 comes first, so the list has to change from one player's options to the other's and
  // not just keep what player 0 would see.
  for (int player : {1, 0}) {
    // The cards are fetched through the page on every pass, because returning from a profile draws
    // new ones.
    click(page()->player_cards[std::size_t(player)]->get_edit_profile_button());
    frame();
    // The options added for player -1 appear for both players; only the last entry depends on the
    // one being edited.
    std::vector<std::string> expected{"menu_cursor", "stick", "background", player == 0 ? "look" : "look_p2"};
    EXPECT_EQ(option_ids(), expected) << "player " << player;
    click(page()->go_back_button);
    // Brings the cards back before the next pass clicks on one.
    frame();
  }
}

TEST_F(ControlsPage, AnUnknownSectionAmongTheOptionsThrowsItsSentence) {
  build(true);
  // Added after build(), so the first page is made without trouble and only the second build meets
  // the unknown section.
  ui::config::add_controls_page_option("nosuch", "x", -1);
  std::string error = "no error";
  in_modal([&] {
    // Caught inside the callback, so that in_modal() returns in the ordinary way and the context
    // is not left open by the exception.
    try {
      ui::build_controls_page(ui::config::modal_context_id(), ui::config::get_modal()->body);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  EXPECT_EQ(error, "Could not find config with ID 'nosuch'.");
  // The page that failed is not left behind as the one to redraw.
  ui::request_controls_rerender();
}

TEST_F(ControlsPage, MultiplayerShowsOneRowOfCards) {
  build(false);
  commit_keyboards(2);
  pump();
  frame();
  ui::ConfigPageControls* p = page();
  EXPECT_TRUE(p->multiplayer);
  EXPECT_FALSE(p->editing);
  // Every possible player has a card; the unassigned ones are disabled.
  ASSERT_EQ(p->player_cards.size(), controls::max_player_count());
  // All cards share one row, which as the only row has no margin below it.
  ASSERT_EQ(p->body->left->get_children().size(), 1u);
  ui::Element* row = p->body->left->get_children()[0];
  EXPECT_EQ(row->get_children().size(), p->player_cards.size());
  EXPECT_FLOAT_EQ(uitest::length(*row, PropertyId::MarginBottom), 0);
  EXPECT_TRUE(p->player_cards[0]->is_nav_selected());
  EXPECT_FALSE(p->player_cards[1]->is_nav_selected());
  EXPECT_TRUE(p->player_cards[1]->get_edit_profile_button()->is_enabled());
  // Two keyboards were committed, so players 0 and 1 can be edited and index 2 is the first
  // without a device.
  EXPECT_FALSE(p->player_cards[2]->get_edit_profile_button()->is_enabled());
  EXPECT_TRUE(uitest::is_hidden(*p->footer));
  EXPECT_TRUE(uitest::is_hidden(*p->body->right));
  EXPECT_FALSE(uitest::is_hidden(*p->header));
  ASSERT_NE(p->assign_players_button, nullptr);
  EXPECT_EQ(ui::get_name_text(*p->assign_players_button), "AssignPlayersButton");
  // The back button does not exist until a profile is edited for the first time; from then on it
  // is hidden and shown.
  EXPECT_EQ(p->go_back_button, nullptr);
}

TEST_F(ControlsPage, EditProfileThenGoBack) {
  build(false);
  commit_keyboards(2);
  const int custom = controls::get_or_add_profile("mine", "My Keys", controls::Keyboard, true);
  // Gives player 1 a profile that no default can be mistaken for. Showing the default keyboard
  // profile, or player 0's, would fail the checks below.
  controls::set_player_profile(1, custom, controls::Keyboard);
  pump();
  frame();
  // The same page object serves through editing and going back; only what it draws is replaced.
  ui::ConfigPageControls* p = page();
  const ui::ContextId c = ui::config::modal_context_id();

  click(p->player_cards[1]->get_edit_profile_button());
  frame();
  EXPECT_TRUE(p->editing);
  EXPECT_EQ(p->selected_player, 1);
  EXPECT_EQ(p->selected_profile, custom);
  EXPECT_EQ(text_of(c, p->editing_label), "Editing: My Keys");
  EXPECT_FALSE(uitest::is_hidden(*p->go_back_button));
  EXPECT_TRUE(uitest::is_hidden(*p->assign_players_button));
  EXPECT_FALSE(uitest::is_hidden(*p->footer));
  EXPECT_TRUE(p->footer->left->get_children().empty());
  // No toggle here: the player's own device decides which bindings are edited.
  EXPECT_EQ(p->device_toggle, nullptr);
  EXPECT_EQ(focused(c), p->game_input_rows.front()->binding_buttons[0]);
  expect_rows_show(custom);
  // A keyboard player's page shows its menu inputs too.
  EXPECT_FALSE(uitest::is_hidden(*p->group_sections[1]));
  // A scan binds the edited player's own profile on the player's device.
  click(row_of(controls::B)->binding_buttons[0]);
  EXPECT_EQ(controls::scan_state().player, 1);
  EXPECT_EQ(controls::scan_state().device, controls::Keyboard);
  // Ends the scan, so that going back is tested without a binding still being waited for.
  controls::stop_binding_scan();

  ui::Button* back = p->go_back_button;
  click(back);
  frame();
  EXPECT_FALSE(p->editing);
  EXPECT_TRUE(uitest::is_hidden(*p->editing_label));
  EXPECT_TRUE(uitest::is_hidden(*back));
  EXPECT_FALSE(uitest::is_hidden(*p->assign_players_button));
  frame();  // the card takes the focus on its own Update
  EXPECT_EQ(focused(c), p->player_cards[1]->get_edit_profile_button());
  // Both header buttons were made once.
  EXPECT_EQ(p->header->right->get_children().size(), 2u);
}

TEST_F(ControlsPage, APadPlayersProfileShowsTheMenuInputsAndScansThePad) {
  build(false);
  // The pad must stay in scope for the whole test, since the player's device and the later scan
  // both refer to it.
  ctltest::VirtualPad pad("Pad A", 1, 1);
  ASSERT_NE(pad.plug(), nullptr);
  controls::begin_player_assignment();
  SDL_Event press{};
  press.type = SDL_CONTROLLERBUTTONDOWN;
  // SDL button events name a controller by its instance id, not by its device index, and this is
  // what ties the press to the virtual pad.
  press.cbutton.which = pad.instance_id();
  controls::handle_assignment_event(press);
  controls::commit_player_assignment();
  pump();
  frame();
  ui::ConfigPageControls* p = page();
  // Makes sure the press really gave player 0 a controller; otherwise the profile read next would
  // not be the one the page edits.
  ASSERT_EQ(controls::player_device_kind(0, false), controls::Controller);
  const int profile = controls::player_profile(0, controls::Controller);
  click(p->player_cards[0]->get_edit_profile_button());
  frame();
  ASSERT_TRUE(p->editing);
  EXPECT_EQ(p->selected_profile, profile);
  EXPECT_EQ(text_of(ui::config::modal_context_id(), p->editing_label), "Editing: " + controls::profile_name(profile));
  EXPECT_FALSE(uitest::is_hidden(*p->group_sections[1]));
  expect_rows_show(profile);
  click(row_of(controls::BACK_MENU)->binding_buttons[1]);
  EXPECT_EQ(controls::scan_state().device, controls::Controller);
  // The scan must listen to the edited player's own pad, not merely to controllers as a kind.
  EXPECT_TRUE(controls::scan_accepts_controller(pad.instance_id()));
  controls::stop_binding_scan();
  // Stopping a scan does not touch the page. The button leaves its recording state in this frame.
  frame();
  EXPECT_FALSE(row_of(controls::BACK_MENU)->binding_buttons[1]->is_recording());
}

TEST_F(ControlsPage, APlayerWithoutADeviceChangesNothing) {
  build(false);
  commit_keyboards(1);
  pump();
  frame();
  ui::ConfigPageControls* p = page();
  // Taken after the redraw above, so that any later rise can come only from the two calls under
  // test.
  const std::int32_t counter = p->change_counter;
  const int kept = controls::player_profile(3, controls::Keyboard);
  in_modal([&] {
    // Only player 0 has a device, so both calls for player 3 must return without selecting,
    // storing or asking for a redraw.
    p->edit_profile(3);
    p->choose_profile(3, controls::default_keyboard_profile());
  });
  EXPECT_FALSE(p->editing);
  EXPECT_EQ(p->selected_player, 0);
  EXPECT_EQ(p->change_counter, counter);
  EXPECT_EQ(controls::player_profile(3, controls::Keyboard), kept);
  // An assigned player's choice is stored for its device.
  in_modal([&] { p->choose_profile(0, controls::default_controller_profile()); });
  EXPECT_EQ(controls::player_profile(0, controls::Keyboard), controls::default_controller_profile());
}

TEST_F(ControlsPage, SeveralRedrawRequestsBetweenFramesRedrawOnce) {
  build(false);
  // Runs whatever build() left to do, so that the card remembered next is replaced only by the
  // requests below.
  frame();
  ui::ConfigPageControls* p = page();
  ui::PlayerCard* before = p->player_cards[0];
  for (int i = 0; i < 3; ++i) ui::request_controls_rerender();
  frame();
  ui::PlayerCard* after = p->player_cards[0];
  EXPECT_NE(after, before);
  // The drawn count catches up with the three requests in a single frame, and the next frame, with
  // nothing new asked, keeps the same card.
  EXPECT_EQ(p->drawn_change_count, 3);
  frame();
  EXPECT_EQ(p->player_cards[0], after);
}

TEST_F(ControlsPage, AssignPlayersStartsAnAssignmentOnlyWhenTooFewArePlayers) {
  build(false);
  ui::ConfigPageControls* p = page();
  // There are no players yet, so the button both starts an assignment and opens the modal.
  click(p->assign_players_button);
  EXPECT_TRUE(controls::is_assigning_players());
  EXPECT_TRUE(ui::is_context_shown(ui::assign_players_modal_context()));
  // Confirming ends it; the event pump closes the modal and redraws the page.
  controls::add_pending_keyboard();
  // The modal enables Confirm in this frame, after it has seen the pending keyboard; the click has
  // to come later.
  frame();
  in_assign_modal([] { ui::get_assign_players_modal()->confirm_button->process_event(uitest::click()); });
  pump();
  EXPECT_FALSE(ui::is_context_shown(ui::assign_players_modal_context()));
  frame();
  EXPECT_TRUE(p->player_cards[0]->get_edit_profile_button()->is_enabled());

  // One player is now assigned, which is enough, so the modal opens for a look at the players
  // without starting over.
  click(p->assign_players_button);
  EXPECT_FALSE(controls::is_assigning_players());
  EXPECT_TRUE(ui::is_context_shown(ui::assign_players_modal_context()));
}

// The input layer asks for a redraw from the main thread while the UI thread
// builds and destroys pages; the lock keeps it from a page being destroyed.
TEST_F(ControlsPage, RedrawRequestsFromAnotherThreadNeverReachADestroyedPage) {
  build(true);
  std::atomic<bool> done{false};
  std::thread input_layer([&] {
    while (!done.load()) ui::request_controls_rerender();
  });
  const ui::ContextId c = ui::config::modal_context_id();
  ui::Element* parent = ui::config::get_modal()->body;
  for (int i = 0; i < 30; ++i) {
    c.open();
    // Destroys the current page while the other thread keeps asking for redraws, and the line
    // after puts a new one in its place. Thirty rounds give the two threads many chances to meet
    // at that moment.
    parent->clear_children();
    ui::build_controls_page(c, parent);
    c.close();
  }
  // Must come before the join, because the other thread loops until it sees this flag.
  done = true;
  input_layer.join();
  EXPECT_NE(page(), nullptr);
}

}  // namespace
