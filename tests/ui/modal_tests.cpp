// Modals and tabbed modals in their own contexts, driven through the UI's
// frames: the prompt bar per input device, tab stepping with refusals, the
// body built one pass after a change, and a tabbed modal's picture.
#include <RmlUi/Core.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "ui/basic_elements.h"
#include "ui/modal.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "ui_host.h"

namespace {
using namespace ui;
using controls::InputField;
using controls::InputType;

InputField key(SDL_Scancode scancode) { return {InputType::Keyboard, scancode}; }
InputField pad(SDL_GameControllerButton button) { return {InputType::ControllerButton, button}; }

// Gives each test a keyboard and a controller profile with known menu bindings and a running UI
// without a launcher. Tests act on a modal inside in(), let frames pass, then read the result.
class ModalTest : public uihost::UiHostTest {
 protected:
  void SetUp() override {
    UiHostTest::SetUp();
    // A skip or fatal failure in the base setup only returns from that function, so it has to be
    // checked here before the rest goes on.
    if (IsSkipped() || HasFatalFailure()) return;
    keyboard = controls::get_or_add_profile("keyboard_sp", "Keyboard", controls::Keyboard, false);
    controller = controls::get_or_add_profile("controller_sp", "Controller", controls::Controller, false);
    controls::set_default_profiles(keyboard, controller);
    controls::set_single_player(true);
    // Two keys on the menu toggle let the Close prompt show that it lists each bound glyph.
    bind(keyboard, controls::TOGGLE_MENU, {key(SDL_SCANCODE_ESCAPE), key(SDL_SCANCODE_F1)});
    bind(keyboard, controls::BACK_MENU, {key(SDL_SCANCODE_BACKSPACE)});
    bind(keyboard, controls::TAB_LEFT_MENU, {key(SDL_SCANCODE_Q)});
    bind(keyboard, controls::TAB_RIGHT_MENU, {key(SDL_SCANCODE_E)});
    bind(controller, controls::TOGGLE_MENU, {pad(SDL_CONTROLLER_BUTTON_START)});
    bind(controller, controls::BACK_MENU, {pad(SDL_CONTROLLER_BUTTON_B)});
    bind(controller, controls::TAB_LEFT_MENU, {pad(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)});
    bind(controller, controls::TAB_RIGHT_MENU, {pad(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)});
    // No launcher: only what a test opens shows.
    start_ui();
  }

  void bind(int profile, int input, std::vector<InputField> fields) {
    // Clearing first removes bindings in slots beyond the new list. The position in the list
    // becomes the binding slot.
    controls::clear_input_bindings(profile, input);
    for (std::size_t i = 0; i < fields.size(); ++i) controls::set_profile_binding(profile, input, int(i), fields[i]);
  }

  // Runs with the modal's context open on this thread, closed again before
  // any frame (the frame opens it on the present thread).
  template <typename F>
  void in(Modal* modal, F&& f) {
    // A failed ASSERT inside f only leaves the lambda, so the context is still closed afterwards.
    modal->context_id.open();
    f();
    modal->context_id.close();
  }

  // Each prompt as "Label: glyph glyph".
  std::vector<std::string> prompts(Modal* modal) {
    std::vector<std::string> out;
    in(modal, [&] {
      for (Element* prompt : modal->prompt_bar->get_children()) {
        std::string text;
        for (Element* part : prompt->get_children()) {
          // The space goes in before each part but the first; the colon after the label is part of
          // the label's own markup.
          if (!text.empty()) text += " ";
          text += part->get_base()->GetInnerRML();
        }
        out.push_back(text);
      }
    });
    return out;
  }

  // The prompts are read back as markup, so the expected glyph is escaped the same way before
  // comparing.
  std::string glyph(InputField field) { return escape_text(field.to_string()); }

  TabbedModal* tabbed(std::vector<std::string> labels) {
    TabbedModal* modal = TabbedModal::create(ModalType::Plain);
    in(modal, [&] {
      for (const std::string& label : labels) {
        // The label serves as the tab's name and its title. Both callbacks copy it because the
        // loop's reference ends with the loop, and they write into the fixture, which must outlive
        // the modal.
        modal->add_tab(
            label, label,
            [this, label](ContextId context, Element* body) {
              ++builds[label];
              context.make<Label>(body, "Contents of " + label, LabelStyle::Large);
            },
            [this, label](TabCloseContext why) {
              // The question is logged before the answer is given, so a refusal also leaves its
              // entry.
              asked.push_back(label + (why == TabCloseContext::SwitchTab ? " switch" : " close"));
              return label != refusing;
            });
      }
    });
    return modal;
  }

  void press(Modal* modal, MenuAction action) {
    // Calls the action directly, past the input queue and the bindings, so its effect can be
    // checked without a frame. An action the modal does not have makes at() throw.
    in(modal, [&] { modal->menu_actions.at(action).callback(); });
  }

  // One input sent to a tabbed modal and the tab it leaves current.
  struct TabStep {
    const char* what;
    std::function<void()> send;
    std::int32_t tab;
  };
  void expect_tabs(TabbedModal* modal, const std::vector<TabStep>& steps) {
    // The steps build on each other: each starts from the tab the previous one left, so reordering
    // them changes the expected numbers.
    for (const TabStep& step : steps) {
      step.send();
      frames(2);
      EXPECT_EQ(modal->current_tab, step.tab) << step.what;
    }
  }

  int keyboard = -1, controller = -1;
  std::map<std::string, int> builds;
  std::vector<std::string> asked;
  // Label of the tab that answers no. It is compared when the question is asked, so a test can
  // change it after the tabs are made.
  std::string refusing;
};

TEST_F(ModalTest, ANewModalPromptsCloseWithTheKeyboardGlyphsOfTheMenuToggle) {
  Modal* modal = Modal::create(ModalType::Plain);
  in(modal, [&] { modal->open(); });
  frame();
  EXPECT_EQ(prompts(modal), (std::vector<std::string>{"Close: " + glyph(key(SDL_SCANCODE_ESCAPE)) + " " +
                                                      glyph(key(SDL_SCANCODE_F1))}));
  EXPECT_EQ(modal->prompt_device, controls::Keyboard);
}

TEST_F(ModalTest, ATabbedModalPromptsItsFourActionsInOrderAndHidesKeysThatCarryControllerInputs) {
  TabbedModal* modal = tabbed({"One", "Two"});
  in(modal, [&] { modal->open(); });
  frame();
  const std::vector<std::string> shown = prompts(modal);
  ASSERT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown[0], "Back: " + glyph(key(SDL_SCANCODE_BACKSPACE)));
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the glyphs open.
  EXPECT_EQ(shown[1].rfind("Close: ", 0), 0u);
  EXPECT_EQ(shown[2], "Previous Tab: " + glyph(key(SDL_SCANCODE_Q)));
  EXPECT_EQ(shown[3], "Next Tab: " + glyph(key(SDL_SCANCODE_E)));

  // F15-F17 carry the controller's back and tab inputs as keys.
  bind(keyboard, controls::BACK_MENU, {key(SDL_SCANCODE_F15), key(SDL_SCANCODE_F16)});
  // Back keeps no visible key and loses its prompt, while Previous Tab loses only F17 and still
  // shows Q. Four prompts become three.
  bind(keyboard, controls::TAB_LEFT_MENU, {key(SDL_SCANCODE_F17), key(SDL_SCANCODE_Q)});
  // The device has not changed, so the bar is rebuilt by an explicit call after the new bindings.
  in(modal, [&] { modal->rebuild_action_prompts(); });
  frame();
  const std::vector<std::string> after = prompts(modal);
  ASSERT_EQ(after.size(), 3u) << "no Back prompt: both its keys are reserved";
  EXPECT_EQ(after[0].rfind("Close: ", 0), 0u);
  EXPECT_EQ(after[1], "Previous Tab: " + glyph(key(SDL_SCANCODE_Q)));
}

TEST_F(ModalTest, SwitchingToTheControllerSwapsTheGlyphsInTheNextPass) {
  Modal* modal = Modal::create(ModalType::Plain);
  in(modal, [&] { modal->open(); });
  frame();
  // The press alone is enough to make the controller the prompting device; no release is queued.
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  frames(2);
  EXPECT_EQ(modal->prompt_device, controls::Controller);
  EXPECT_EQ(prompts(modal), (std::vector<std::string>{"Close: " + glyph(pad(SDL_CONTROLLER_BUTTON_START))}));
  queue_key(SDL_SCANCODE_DOWN);
  frames(2);
  EXPECT_EQ(modal->prompt_device, controls::Keyboard) << "and back";
}

TEST_F(ModalTest, InMultiplayerTheBarWaitsForPlayerOnesDeviceAndFillsInTheNextPass) {
  controls::set_single_player(false);
  Modal* modal = Modal::create(ModalType::Plain);
  in(modal, [&] { modal->open(); });
  frame();
  EXPECT_TRUE(prompts(modal).empty()) << "player 1 has no device";
  EXPECT_EQ(modal->prompt_device, controls::no_device);
  // The profile is set first, then the keyboard is added as pending, and the commit gives it to
  // player 1, who has index 0 here.
  controls::set_player_profile(0, keyboard, controls::Keyboard);
  controls::begin_player_assignment();
  controls::add_pending_keyboard();
  controls::commit_player_assignment();
  // Stops the test if the assignment itself failed, so that the bar is not blamed for it.
  ASSERT_EQ(controls::player_device_kind(0, false), controls::Keyboard);
  frame();
  EXPECT_EQ(modal->prompt_device, controls::Keyboard);
  EXPECT_EQ(prompts(modal).size(), 1u);
}

TEST_F(ModalTest, MakingAModalWithAnotherContextOpenLeavesThatContextOpen) {
  const ContextId mine = create_context();
  mine.open();
  Modal* modal = Modal::create(ModalType::Plain);
  // Making the modal creates a context of its own, and the one that was open before must be
  // current again afterwards.
  EXPECT_EQ(get_current_context(), mine);
  mine.close();
  EXPECT_NE(modal->context_id, mine);
}

TEST_F(ModalTest, PreviousTabWrapsPastDisabledTabs) {
  TabbedModal* modal = tabbed({"A", "B", "C", "D"});
  in(modal, [&] {
    modal->set_tab_enabled("D", false);
    modal->set_tab_enabled("C", false);
    // A name that matches no tab must neither throw nor disable another one.
    modal->set_tab_enabled("nothing", false);
    modal->open();
  });
  frame();
  EXPECT_EQ(modal->current_tab, 0);
  // From tab 0 the step wraps to 3 and 2, both disabled, and lands on 1. Next Tab from 1 passes
  // the same two and wraps to 0.
  press(modal, MenuAction::TabLeft);
  EXPECT_EQ(modal->current_tab, 1);
  EXPECT_EQ(modal->tab_set->active_tab, 1);
  press(modal, MenuAction::TabRight);
  EXPECT_EQ(modal->current_tab, 0) << "and Next Tab wraps the other way";
}

// The keys bound to the tab inputs step the tabs as the shoulders do.
TEST_F(ModalTest, KeysAndButtonsBoundToTheTabInputsStepTheTabs) {
  // Player 1 is on the controller, yet the keyboard's tab keys below have to work too.
  controls::set_player_profile(0, controller, controls::Controller);
  // F16 and F17 are the keyboard's own tab keys.
  bind(keyboard, controls::TAB_LEFT_MENU, {key(SDL_SCANCODE_Q), key(SDL_SCANCODE_F16)});
  bind(keyboard, controls::TAB_RIGHT_MENU, {key(SDL_SCANCODE_E), key(SDL_SCANCODE_F17)});
  TabbedModal* modal = tabbed({"A", "B", "C"});
  in(modal, [&] { modal->open(); });
  frames(2);
  // The release is queued as well, so a later press of the same button counts as a new one.
  const auto shoulder = [this](SDL_GameControllerButton button) {
    queue_button(button, true);
    queue_button(button, false);
  };
  expect_tabs(modal, {
      {"E", [&] { queue_key(SDL_SCANCODE_E); }, 1},
      {"right shoulder", [&] { shoulder(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER); }, 2},
      {"Q", [&] { queue_key(SDL_SCANCODE_Q); }, 1},
      {"left shoulder", [&] { shoulder(SDL_CONTROLLER_BUTTON_LEFTSHOULDER); }, 0},
      {"F17", [&] { queue_key(SDL_SCANCODE_F17); }, 1},
      {"F16", [&] { queue_key(SDL_SCANCODE_F16); }, 0},
  });
}

// A click leaves nothing focused once the pointer takes over; the tab keys
// act on the whole modal all the same, from the tab the click chose.
TEST_F(ModalTest, TheFirstTabKeyAfterAClickOnATabStepsFromThatTab) {
  controls::set_player_profile(0, controller, controls::Controller);
  TabbedModal* modal = tabbed({"A", "B", "C", "D"});
  in(modal, [&] { modal->open(); });
  frames(2);
  const auto click_tab = [&](int index) {
    int x = 0, y = 0;
    // The layout is read with the context open, while the input is queued after it is closed
    // again, as the frames open it themselves.
    in(modal, [&] {
      Rml::Element* tab = modal->tab_set->tabs[std::size_t(index)]->get_base();
      x = int(tab->GetAbsoluteLeft() + tab->GetBox().GetSize().x / 2);
      y = int(tab->GetAbsoluteTop() + tab->GetBox().GetSize().y / 2);
    });
    // The motion comes first so that the pointer is over the tab when the button goes down.
    queue_mouse_motion(x, y);
    queue_mouse_button(true, x, y);
    queue_mouse_button(false, x, y);
    frames(2);
  };
  // The clicks choose tabs that a stale position would give away: after the click on B the
  // shoulder must reach 2, where a step from the old tab 0 would give 1. After the click on D, Q
  // must reach 2 and not 1.
  expect_tabs(modal, {
      {"a key: the keys navigate", [&] { queue_key(SDL_SCANCODE_DOWN); }, 0},
      {"a click on B", [&] { click_tab(1); }, 1},
      {"the right shoulder after it", [&] {
         queue_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
         queue_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
       }, 2},
      {"a click on D", [&] { click_tab(3); }, 3},
      {"Q after it", [&] { queue_key(SDL_SCANCODE_Q); }, 2},
  });
}

TEST_F(ModalTest, ARefusingTabKeepsItsPlaceAndItsHighlightAndCloseAnswersFalse) {
  TabbedModal* modal = tabbed({"A", "B"});
  int closed = 0;
  in(modal, [&] {
    modal->set_on_close([&] { ++closed; });
    modal->open();
  });
  frame();
  refusing = "A";
  // Drops questions asked so far, so the list below holds exactly one entry per refused attempt.
  asked.clear();
  press(modal, MenuAction::TabRight);
  EXPECT_EQ(modal->current_tab, 0);
  // The modal and its tab set each keep their own index, and a refusal must leave both where they
  // were.
  EXPECT_EQ(modal->tab_set->active_tab, 0);
  in(modal, [&] {
    EXPECT_TRUE(modal->tab_set->tabs[0]->is_style_enabled("checked"));
    EXPECT_FALSE(modal->tab_set->tabs[1]->is_style_enabled("checked"));
    EXPECT_FALSE(modal->close());
  });
  EXPECT_TRUE(is_context_shown(modal->context_id));
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(asked, (std::vector<std::string>{"A switch", "A close"}));

  refusing.clear();
  in(modal, [&] { EXPECT_TRUE(modal->close()); });
  EXPECT_FALSE(is_context_shown(modal->context_id));
  // The callback did not run for the refused close, so the count shows one run for the one that
  // went through.
  EXPECT_EQ(closed, 1);
}

TEST_F(ModalTest, TheBodyIsRebuiltInThePassAfterEveryChange) {
  TabbedModal* modal = tabbed({"A", "B"});
  in(modal, [&] { modal->open(); });
  frame();
  EXPECT_EQ(builds["A"], 1);
  // Only the choice of tab changes here; the body is built by the next frame. The tab can be given
  // by name, as here, or by index, as below.
  in(modal, [&] { modal->set_active_tab(std::string("B")); });
  EXPECT_EQ(builds["B"], 0) << "not before the pass";
  frame();
  EXPECT_EQ(builds["B"], 1);
  in(modal, [&] {
    ASSERT_EQ(modal->body->get_children().size(), 1u);
    EXPECT_EQ(modal->body->get_children()[0]->get_base()->GetInnerRML(), "Contents of B");
    modal->set_active_tab(0);
  });
  frame();
  EXPECT_EQ(builds["A"], 2) << "returning builds it again";
  // Choosing the tab that is already active must not queue another build, so the count stays at 2.
  in(modal, [&] { modal->set_active_tab(0); });
  frame();
  EXPECT_EQ(builds["A"], 2) << "the active tab again: no change";
}

TEST_F(ModalTest, ATabbedModalLooksAsItShould) {
  TabbedModal* modal = tabbed({"General", "Graphics", "Sound"});
  in(modal, [&] {
    // The tab is chosen before the modal opens, so the picture shows the middle one as active.
    modal->set_active_tab(1);
    modal->open();
  });
  frames(3);
  expect_golden("tabbed_modal");
}

}  // namespace

// Whichever input answered a prompt over the settings, and whichever input
// led before it, the way out closes the settings at the next press: the
// answer leaves no focus behind on the prompt's hidden page.
TEST_F(ModalTest, TheWayOutClosesTheModalAtOnceHoweverThePromptOverItWasAnswered) {
  controls::set_player_profile(0, controller, controls::Controller);
  TabbedModal* modal = tabbed({"One"});
  int cancels = 0;
  const auto click_cancel = [&] {
    // The prompt has its own context, which is open only while the button's position is read. The
    // click aims at the button's middle: its corner plus half its size.
    PromptParts parts = get_prompt_parts_for_tests();
    parts.context.open();
    Rml::Element* base = parts.cancel->get_base();
    const Rml::Vector2f at = base->GetAbsoluteOffset(Rml::BoxArea::Border) + base->GetBox().GetSize() * 0.5f;
    parts.context.close();
    queue_mouse_motion(int(at.x), int(at.y));
    queue_mouse_button(true, int(at.x), int(at.y));
    queue_mouse_button(false, int(at.x), int(at.y));
  };
  const auto escape = [&] { queue_key(SDL_SCANCODE_ESCAPE); };
  const auto pad_back = [&] {
    queue_button(SDL_CONTROLLER_BUTTON_B, true);
    queue_button(SDL_CONTROLLER_BUTTON_B, false);
  };
  const auto pad_menu = [&] {
    queue_button(SDL_CONTROLLER_BUTTON_START, true);
    queue_button(SDL_CONTROLLER_BUTTON_START, false);
  };
  const auto pointer = [&] {
    // Two different positions make sure the pointer really moves, wherever the previous case left
    // it.
    queue_mouse_motion(0, 0);
    queue_mouse_motion(300, 200);
  };
  const auto keys = [&] { queue_key(SDL_SCANCODE_DOWN); };
  struct Case {
    const char* what;
    std::function<void()> lead, answer, close;
  };
  // Each row pairs the input that led before the prompt with the one that answers it and the one
  // that closes the modal. All the answers end in the cancel callback.
  const Case cases[] = {
      {"pointer, answered by click, Escape", pointer, click_cancel, escape},
      {"pointer, answered by Escape, Escape", pointer, escape, escape},
      {"pointer, answered by the pad's Back, the pad's menu button", pointer, pad_back, pad_menu},
      {"keys, answered by click, Escape", keys, click_cancel, escape},
      {"keys, answered by Escape, Escape", keys, escape, escape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same modal is opened again for each case, so every round relies on the one before having
    // closed it.
    in(modal, [&] { modal->open(); });
    frames(2);
    c.lead();
    frames(2);
    open_choice_prompt("Keep both?", "Text", "Move it", "Keep both", {}, [&] { ++cancels; }, ButtonStyle(3),
                       ButtonStyle(5), prompt_focus_confirm);
    frames(2);
    ASSERT_TRUE(is_prompt_open());
    // The counter runs on over the cases, so each one compares with its own starting value and
    // expects exactly one more.
    const int before = cancels;
    c.answer();
    frames(2);
    ASSERT_FALSE(is_prompt_open());
    EXPECT_EQ(cancels, before + 1);
    ASSERT_TRUE(is_context_shown(modal->context_id)) << "the answer closes only the prompt";
    c.close();
    frames(2);
    EXPECT_FALSE(is_context_shown(modal->context_id)) << "the first press closes the settings";
    // If the press did not close it, the modal is closed here so that the failure does not spill
    // into the next case.
    if (is_context_shown(modal->context_id)) in(modal, [&] { modal->close(); });
  }
}
