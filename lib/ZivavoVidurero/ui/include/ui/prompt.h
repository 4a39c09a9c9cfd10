#pragma once
// The one small dialog the program shares for questions, messages and
// "please wait" notices: a header, a paragraph and up to three buttons, in a
// context of its own drawn over everything. A request while a prompt shows
// replaces it, and the replaced prompt counts as cancelled.
//
// Any thread, with or without a context open. Replaced prompts' cancel
// actions and the actions of pressed buttons run with no prompt lock held,
// so they may open another prompt.
#include <cstdint>
#include <functional>
#include <string>

#include "ui/basic_elements.h"
#include "ui/ui_context.h"

namespace ui {

// Focus index: 0 the confirm button, 1 the cancel button.
inline constexpr std::uint8_t prompt_focus_confirm = 0;
inline constexpr std::uint8_t prompt_focus_cancel = 1;

// Once, at UI start-up, before any other call here.
void init_prompt_context();

void open_choice_prompt(const std::string& header, const std::string& text, const std::string& confirm_label,
                        const std::string& cancel_label, std::function<void()> confirm_action,
                        std::function<void()> cancel_action, ButtonStyle confirm_style, ButtonStyle cancel_style,
                        std::uint8_t focus_index);
void open_three_choice_prompt(const std::string& header, const std::string& text, const std::string& confirm_label,
                              const std::string& middle_label, const std::string& cancel_label,
                              std::function<void()> confirm_action, std::function<void()> middle_action,
                              std::function<void()> cancel_action, ButtonStyle confirm_style,
                              ButtonStyle middle_style, ButtonStyle cancel_style, std::uint8_t focus_index);
// Whether the prompt's button takes the focus whatever the input mode, or
// only while keys or a pad navigate (as every shown context's autofocus).
enum class PromptFocus { AsTheModeHas, AtOnce };
// One button, the cancel one: its action is the cancel action.
void open_info_prompt(const std::string& header, const std::string& text, const std::string& button_label,
                      std::function<void()> action, ButtonStyle style,
                      PromptFocus focus = PromptFocus::AsTheModeHas);
// No buttons; stays until replaced or closed.
void open_notification_prompt(const std::string& header, const std::string& text);
// When shown: hides the prompt and runs its cancel action.
void close_prompt();
bool is_prompt_open();
// The menu's way back (Escape, the menu key, the pad's Back) answers a shown
// prompt as its cancel button does, however the prompt was opened; a notice
// without buttons stays. True when the prompt took it. UI frame only.
bool cancel_prompt_by_key();

void open_quit_game_prompt();
void open_restart_game_prompt();

// Tests: the prompt's elements and its context.
struct PromptParts {
  ContextId context;
  Label* header;
  Label* body;
  Element* button_row;
  Button* confirm;
  Button* cancel;
  Button* middle;
};
PromptParts get_prompt_parts_for_tests();
// Tests: the prompt forgets its context (destroyed with all contexts).
void reset_prompt_for_tests();

}  // namespace ui
