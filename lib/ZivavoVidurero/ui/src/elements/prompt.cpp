/*
 * Runs one modal prompt whose elements are built once and reused: init_prompt_context makes the
 * overlay, labels and buttons, and later openings only replace texts, styles and actions. An
 * opening first asks answered_without_ui, then goes through request, which fills the shared
 * PromptState, shows the context and runs the cancel action of a prompt it replaced. Answers come
 * back through on_pressed or close_prompt, which hide the prompt before running an action. Actions
 * run with prompt_mutex released, so they may open another prompt.
 */
#include "ui/prompt.h"

#include <array>
#include <cstdio>
#include <mutex>

#include "platform/test_status.h"
#include "runtime/game_start.h"
#include "ui/ui_state.h"

namespace ui {
namespace {

using Action = std::function<void()>;

struct PromptState {
  ContextId prompt_context;
  Label* header_label = nullptr;
  Label* body_label = nullptr;
  Element* button_row = nullptr;
  std::array<Button*, 3> buttons{};  // confirm, cancel, middle: a focus index picks one
  // cancel_action is also the answer when a shown prompt is replaced, closed by close_prompt or
  // cancelled by key. An empty action means that the prompt just goes away.
  Action confirm_action, middle_action, cancel_action;
  // Tells cancel_prompt_by_key whether the prompt can be dismissed. It is true for the info prompt
  // too, whose single button is the cancel one, and false for a notification.
  bool has_cancel_button = false;
  std::mutex prompt_mutex;
};
// The state is made on first use, and C++ guarantees that this happens once even if threads race
// here. Taking the reference locks nothing; callers lock prompt_mutex themselves.
PromptState& prompt() {
  static PromptState state;
  return state;
}
Button*& confirm_button() { return prompt().buttons[0]; }
Button*& cancel_button() { return prompt().buttons[1]; }
Button*& middle_button() { return prompt().buttons[2]; }

// Opens the prompt's context on this thread for the duration.
class PromptOpen {
 public:
  PromptOpen() { prompt().prompt_context.open(); }
  ~PromptOpen() { prompt().prompt_context.close(); }
  PromptOpen(const PromptOpen&) = delete;
  PromptOpen& operator=(const PromptOpen&) = delete;
};

void show_or_hide(Element* element, bool shown) { element->set_display(shown ? Display::Flex : Display::None); }

// One request. Lock order as the UI frame's: the UI state lock, then the
// prompt's context, then prompt_mutex; the mutex is let go before the prompt
// shows, and the replaced prompt's cancel action runs with no lock held.
using Focus = PromptFocus;

// `fill` writes the new prompt with the prompt's context open and prompt_mutex held. It must not
// call anything that locks that mutex again, such as is_prompt_open, because std::mutex is not
// recursive.
template <typename Fill>
void request(const std::string& header, Fill&& fill, std::uint8_t focus_index, Focus focus = Focus::AsTheModeHas) {
  Action previous_cancel;
  bool replaced = false;
  {
    ContextSuspension caller;
    std::lock_guard state_lock(ui_state_mutex());
    {
      PromptOpen open;
      std::lock_guard lock(prompt().prompt_mutex);
      previous_cancel = std::move(prompt().cancel_action);
      prompt().cancel_action = nullptr;
      fill(prompt());
    }
    // prompt_focus_confirm gives buttons[0] and any other value gives buttons[1], the cancel
    // button, so no focus index reaches the middle button.
    Button* focused = prompt().buttons[focus_index == prompt_focus_confirm ? 0 : 1];
    prompt().prompt_context.set_autofocus_element(focused);
    // Read before show_context, or a fresh prompt would look like a replacement and a leftover
    // cancel action would run. A prompt already on screen is simply refilled in place.
    replaced = is_context_shown(prompt().prompt_context);
    if (!replaced) show_context(prompt().prompt_context);
    if (focus == Focus::AtOnce) {
      // The context was closed at the end of the filling block, so it is opened again around the
      // focus call.
      PromptOpen open;
      focused->focus();
    }
    // Under the UI lock, so a waiting test's next key reaches this prompt.
    platform::test_status::say("prompt " + header);
  }
  // A prompt left hidden after a press keeps no claim: its leftover cancel goes unrun.
  if (replaced && previous_cancel) previous_cancel();
}

// The pressed button's action runs once the prompt is hidden, so an action
// that opens another prompt gets it shown.
void on_pressed(Action PromptState::*slot) {
  // Moved to a local so that it can run after the mutex is released: an action that opens a prompt
  // locks prompt_mutex again on this same thread. The emptied slot gives a second press nothing to
  // run.
  Action action;
  {
    std::lock_guard lock(prompt().prompt_mutex);
    action = std::move(prompt().*slot);
    prompt().*slot = nullptr;
  }
  hide_context(prompt().prompt_context);
  if (action) action();
}

// Before the UI has started there is nothing to draw on: the request is
// logged and answered as cancelled.
bool answered_without_ui(const std::string& header, const std::string& text, const Action& cancel) {
  {
    ContextSuspension caller;
    std::lock_guard state_lock(ui_state_mutex());
    std::lock_guard lock(prompt().prompt_mutex);
    // A UI state alone is not enough, since the labels and buttons exist only once
    // init_prompt_context has run. The locks end with this block, so the cancel action below runs
    // without them.
    if (ui_state && !prompt().prompt_context.is_none()) return false;
  }
  std::fprintf(stderr, "[ZVK] prompt before the UI started, taken as cancelled: %s: %s\n", header.c_str(), text.c_str());
  if (cancel) cancel();
  return true;
}

// The elements are shared by all prompts, so this sets the visibility of the row and of all three
// buttons again instead of relying on what the previous prompt left.
void fill_choice(PromptState& p, const std::string& header, const std::string& text, const std::string& confirm_label,
                 const std::string& cancel_label, Action confirm_action, Action cancel_action,
                 ButtonStyle confirm_style, ButtonStyle cancel_style) {
  p.header_label->set_text(header);
  p.body_label->set_text(text);
  show_or_hide(p.button_row, true);
  show_or_hide(confirm_button(), true);
  show_or_hide(cancel_button(), true);
  show_or_hide(middle_button(), false);
  p.has_cancel_button = true;
  p.middle_action = nullptr;
  confirm_button()->set_text(confirm_label);
  cancel_button()->set_text(cancel_label);
  p.confirm_action = std::move(confirm_action);
  p.cancel_action = std::move(cancel_action);
  confirm_button()->set_style(confirm_style);
  cancel_button()->set_style(cancel_style);
}

// The callback captures the slot, not an action. It is registered once, and a press looks up
// whatever action the latest request stored in that slot.
Button* make_prompt_button(ContextId context, Element* row, ButtonStyle style, Action PromptState::*slot) {
  Button* button = context.make<Button>(row, "", style, 72);
  button->set_min_width(185);
  button->add_pressed_callback([slot] { on_pressed(slot); });
  return button;
}

// The two buttons' fill, then `more` on the same state, in one request.
template <typename More>
void request_choice(const std::string& header, const std::string& text, const std::string& confirm_label,
                    const std::string& cancel_label, Action confirm_action, Action cancel_action,
                    ButtonStyle confirm_style, ButtonStyle cancel_style, std::uint8_t focus_index, Focus focus,
                    More&& more) {
  // Must come before the moves below, as it needs cancel_action intact to run it.
  if (answered_without_ui(header, text, cancel_action)) return;
  request(
      header, [&](PromptState& p) {
        // The captures are by reference, which holds because request calls the fill once, before
        // it returns. The moves would leave empty actions for a second call.
        fill_choice(p, header, text, confirm_label, cancel_label, std::move(confirm_action), std::move(cancel_action),
                    confirm_style, cancel_style);
        // Comes after fill_choice, which hides the middle button and clears its action; run
        // earlier, these changes would be undone.
        more(p);
      },
      focus_index, focus);
}

// The plain two-button form, with an empty `more`. The eleventh argument selects the template
// overload, so this does not call itself.
void request_choice(const std::string& header, const std::string& text, const std::string& confirm_label,
                    const std::string& cancel_label, Action confirm_action, Action cancel_action,
                    ButtonStyle confirm_style, ButtonStyle cancel_style, std::uint8_t focus_index, Focus focus) {
  request_choice(header, text, confirm_label, cancel_label, std::move(confirm_action), std::move(cancel_action),
                 confirm_style, cancel_style, focus_index, focus, [](PromptState&) {});
}

void request_three_choice(const std::string& header, const std::string& text, const std::string& confirm_label,
                          const std::string& middle_label, const std::string& cancel_label, Action confirm_action,
                          Action middle_action, Action cancel_action, ButtonStyle confirm_style,
                          ButtonStyle middle_style, ButtonStyle cancel_style, std::uint8_t focus_index, Focus focus) {
  // One request, so the middle button never shows the previous prompt's label.
  request_choice(header, text, confirm_label, cancel_label, std::move(confirm_action), std::move(cancel_action),
                 confirm_style, cancel_style, focus_index, focus, [&](PromptState& p) {
                   show_or_hide(middle_button(), true);
                   middle_button()->set_text(middle_label);
                   middle_button()->set_style(middle_style);
                   p.middle_action = std::move(middle_action);
                 });
}

}  // namespace

// Has to run before a prompt can be shown. It only builds the elements; the context is shown later
// by request. prompt_mutex is held until the end, so other threads taking it see either no context
// or a complete prompt.
void init_prompt_context() {
  ContextId context = create_context();
  ContextSuspension caller;
  // The context before prompt_mutex, in the order every request takes them.
  context.open();
  std::lock_guard lock(prompt().prompt_mutex);
  PromptState& p = prompt();
  p.prompt_context = context;
  Element* overlay = context.make_div(context.get_root_element());
  overlay->set_display(Display::Flex);
  overlay->set_flex_direction(FlexDirection::Column);
  overlay->set_background_color(ThemeColor::Transparent);

  Element* backdrop = context.make_div(overlay);
  backdrop->set_background_color(ThemeColor::BGOverlay);
  backdrop->set_position(Position::Absolute);
  backdrop->set_inset(0);

  Element* centre = context.make_div(overlay);
  centre->set_display(Display::Flex);
  centre->set_position(Position::Absolute);
  centre->set_inset(0);
  centre->set_align_items(AlignItems::Center);
  centre->set_justify_content(JustifyContent::Center);

  Element* window = context.make_div(centre);
  window->set_display(Display::Flex);
  window->set_position(Position::Relative);
  window->set_flex(1, 1);
  window->set_flex_basis(100, Unit::Percent);
  window->set_flex_direction(FlexDirection::Column);
  window->set_width(100, Unit::Percent);
  window->set_max_width(700);
  window->set_height_auto();
  window->set_margin_auto();
  window->set_border_width(theme_border_width);
  window->set_border_radius(theme_border_radius_large);
  window->set_border_color(ThemeColor::WhiteA20);
  // Opaque: a prompt stands over another menu (the settings modal's pages),
  // whose text must not show through the prompt's own.
  window->set_background_color(ThemeColor::Background1);

  p.header_label = context.make<Label>(window, "", LabelStyle::Huge);
  p.header_label->set_margin(24);
  p.body_label = context.make<Label>(window, "", LabelStyle::Normal);
  p.body_label->set_margin(24);
  p.body_label->set_margin_top(0);
  // A message may hold a path or a name with no place to break that fits:
  // it still stays inside the box.
  p.header_label->set_word_break(WordBreak::BreakWord);
  p.body_label->set_word_break(WordBreak::BreakWord);

  p.button_row = context.make_div(window);
  p.button_row->set_display(Display::Flex);
  p.button_row->set_flex_direction(FlexDirection::Row);
  p.button_row->set_as_navigation_container(NavigationType::Horizontal);
  p.button_row->set_justify_content(JustifyContent::SpaceBetween);
  p.button_row->set_align_items(AlignItems::Center);
  p.button_row->set_padding(24);
  p.button_row->set_border_top_width(theme_border_width);
  p.button_row->set_border_top_color(ThemeColor::BorderSoft);

  // Created in display order: the middle button stands between the other two in the row, although
  // it is index 2 in buttons.
  confirm_button() = make_prompt_button(context, p.button_row, 3, &PromptState::confirm_action);
  middle_button() = make_prompt_button(context, p.button_row, 2, &PromptState::middle_action);
  middle_button()->set_display(Display::None);
  cancel_button() = make_prompt_button(context, p.button_row, 5, &PromptState::cancel_action);
  context.close();
}

void open_choice_prompt(const std::string& header, const std::string& text, const std::string& confirm_label,
                        const std::string& cancel_label, Action confirm_action, Action cancel_action,
                        ButtonStyle confirm_style, ButtonStyle cancel_style, std::uint8_t focus_index) {
  request_choice(header, text, confirm_label, cancel_label, std::move(confirm_action), std::move(cancel_action),
                 confirm_style, cancel_style, focus_index, Focus::AsTheModeHas);
}

void open_three_choice_prompt(const std::string& header, const std::string& text, const std::string& confirm_label,
                              const std::string& middle_label, const std::string& cancel_label,
                              Action confirm_action, Action middle_action, Action cancel_action,
                              ButtonStyle confirm_style, ButtonStyle middle_style, ButtonStyle cancel_style,
                              std::uint8_t focus_index) {
  request_three_choice(header, text, confirm_label, middle_label, cancel_label, std::move(confirm_action),
                       std::move(middle_action), std::move(cancel_action), confirm_style, middle_style, cancel_style,
                       focus_index, Focus::AsTheModeHas);
}

// The only button is the cancel one and the action sits in the cancel slot, so the action runs
// however the prompt ends: by button, by key, by close_prompt, by replacement, or at once if the
// UI has not started.
void open_info_prompt(const std::string& header, const std::string& text, const std::string& button_label,
                      Action action, ButtonStyle style, PromptFocus focus) {
  if (answered_without_ui(header, text, action)) return;
  request(
      header, [&](PromptState& p) {
        p.header_label->set_text(header);
        p.body_label->set_text(text);
        show_or_hide(p.button_row, true);
        show_or_hide(cancel_button(), true);
        show_or_hide(confirm_button(), false);
        show_or_hide(middle_button(), false);
        p.has_cancel_button = true;
        p.middle_action = nullptr;
        cancel_button()->set_text(button_label);
        p.confirm_action = nullptr;
        p.cancel_action = std::move(action);
        cancel_button()->set_style(style);
      },
      prompt_focus_cancel, focus);
}

// A message with no buttons and no actions. The cancel key leaves it up; it goes when close_prompt
// is called or when another request refills the prompt.
void open_notification_prompt(const std::string& header, const std::string& text) {
  if (answered_without_ui(header, text, {})) return;
  request(
      header, [&](PromptState& p) {
        p.header_label->set_text(header);
        p.body_label->set_text(text);
        show_or_hide(p.button_row, false);
        for (Button* button : p.buttons) show_or_hide(button, false);
        p.has_cancel_button = false;
        p.confirm_action = p.middle_action = p.cancel_action = nullptr;
      },
      prompt_focus_confirm);
}

void close_prompt() {
  Action cancel;
  {
    ContextSuspension caller;
    std::lock_guard state_lock(ui_state_mutex());
    if (!ui_state || !is_context_shown(prompt().prompt_context)) return;
    {
      std::lock_guard lock(prompt().prompt_mutex);
      // Copied, not moved. The one left in the slot is not run by a later request, because the
      // context is hidden by then and request sees nothing to replace.
      cancel = prompt().cancel_action;
    }
    hide_context(prompt().prompt_context);
  }
  // Runs after both locks are released, so the action may open a prompt, which takes them again.
  if (cancel) cancel();
}

bool is_prompt_open() {
  ContextId context;
  {
    std::lock_guard lock(prompt().prompt_mutex);
    context = prompt().prompt_context;
  }
  return is_context_shown(context);
}

// Returns true when the prompt used the key, false when none is open or it has no cancel button.
// The mutex is taken here only after is_prompt_open has released it and is let go before
// on_pressed, as both lock it themselves.
bool cancel_prompt_by_key() {
  if (!is_prompt_open()) return false;
  {
    std::lock_guard lock(prompt().prompt_mutex);
    if (!prompt().has_cancel_button) return false;
  }
  on_pressed(&PromptState::cancel_action);
  return true;
}

// The cancel action is empty, so cancelling only hides the prompt. Before the UI has started the
// request counts as cancelled, so no exit is requested then.
void open_quit_game_prompt() {
  const std::string header = "Are you sure you want to quit?";
  const std::string text = "Any progress since your last save will be lost.";
  // Asked for by the window's close button while the game plays: the
  // player may well answer by key or pad, and sees from the first picture
  // which button that answer takes.
  if (has_restart_handler()) {
    request_three_choice(header, text, "Quit", "Restart", "Cancel", runtime::request_exit, run_restart_handler, {}, 5,
                         4, 2, prompt_focus_cancel, Focus::AtOnce);
  } else {
    request_choice(header, text, "Quit", "Cancel", runtime::request_exit, {}, 5, 2, prompt_focus_cancel,
                   Focus::AtOnce);
  }
}

void open_restart_game_prompt() {
  open_choice_prompt("Are you sure you want to restart?",
                     "The game closes and starts again. Any progress since your last save will be lost.", "Restart",
                     "Cancel", run_restart_handler, {}, 4, 2, prompt_focus_cancel);
}

PromptParts get_prompt_parts_for_tests() {
  std::lock_guard lock(prompt().prompt_mutex);
  PromptState& p = prompt();
  return {p.prompt_context, p.header_label, p.body_label, p.button_row, confirm_button(), cancel_button(),
          middle_button()};
}

// Forgets the pointers and drops the waiting actions unrun; it neither hides nor destroys the old
// context. Showing a prompt again takes a new init_prompt_context.
void reset_prompt_for_tests() {
  std::lock_guard lock(prompt().prompt_mutex);
  PromptState& p = prompt();
  p.prompt_context = no_context;
  p.header_label = p.body_label = nullptr;
  p.button_row = nullptr;
  p.buttons = {};
  p.confirm_action = p.middle_action = p.cancel_action = nullptr;
  p.has_cancel_button = false;
}

}  // namespace ui
