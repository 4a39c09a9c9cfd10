#include "ui/ui_state.h"

#include <RmlUi/Core.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/message_box.h"
#include "ui/programconfig.h"

namespace ui {
namespace {
std::recursive_mutex ui_state_mutex;

struct MenuKeyEntry {
  MenuAction action;
  controls::GameInput input;
  std::int32_t sdl_keycode;
  std::uint32_t key;
};

// Controller buttons bound to the menu inputs arrive as these keys, so every
// menu action reaches the elements as a key press.
constexpr MenuKeyEntry kMenuKeys[] = {
    {MenuAction::Accept, controls::ACCEPT_MENU, 13, 72},
    {MenuAction::Apply, controls::APPLY_MENU, 102, 17},
    {MenuAction::Back, controls::BACK_MENU, 0x4000006A, 121},
    {MenuAction::Close, controls::TOGGLE_MENU, 27, 81},
    {MenuAction::Close, controls::TOGGLE_MENU, 0x4000003A, 107},
    {MenuAction::Close, controls::TOGGLE_MENU, 0x40000043, 116},
    {MenuAction::Close, controls::TOGGLE_MENU, 0x4000003B, 108},
    {MenuAction::TabLeft, controls::TAB_LEFT_MENU, 0x4000006B, 122},
    {MenuAction::TabRight, controls::TAB_RIGHT_MENU, 0x4000006C, 123},
};
}  // namespace

Rml::ElementDocument* create_empty_document() {
  std::lock_guard lock(ui_state_mutex);
  Rml::Context* context = Rml::GetContext("main");
  if (!context) throw std::runtime_error("The UI has not been started: there is no document context yet.");
  return context->CreateDocument("body");
}

MenuAction menu_action_for_key(std::uint32_t key_identifier) {
  for (const MenuKeyEntry& row : kMenuKeys)
    if (row.key == key_identifier) return row.action;
  return MenuAction::None;
}

controls::GameInput input_for_menu_action(MenuAction action) {
  for (const MenuKeyEntry& row : kMenuKeys)
    if (row.action == action) return row.input;
  return controls::COUNT;
}

void message_box(const char* text) {
  // The context errors end the process through here: a missing program name
  // must not turn them into an exception.
  std::string title;
  try {
    title = programconfig::get_program_name();
  } catch (const std::runtime_error&) {
  }
  platform::message_box(platform::BoxIcon::Error, title, text);
  std::printf("[ERROR] %s\n", text);
  std::fflush(stdout);
}

// Nothing can be shown until the shown-context stack lives in this library.
void hide_all_shown_contexts() {}

}  // namespace ui
