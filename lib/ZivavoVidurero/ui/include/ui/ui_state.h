#pragma once
// The UI's process-wide services that contexts and elements lean on: the
// maker of empty documents, the menu key table and the error box.
#include <cstdint>

#include "controls/game_input.h"
#include "ui/event.h"
#include "ui/message_box.h"

namespace Rml {
class ElementDocument;
}

namespace ui {

// A new empty "body" document in the library context "main", under the UI
// state lock. Throws std::runtime_error when that context does not exist yet.
Rml::ElementDocument* create_empty_document();

// The menu key table: library key identifier -> menu action, 0 (none) for
// keys outside it.
MenuAction menu_action_for_key(std::uint32_t key_identifier);
// The game input of the first row with that action; COUNT (no input) for none.
controls::GameInput input_for_menu_action(MenuAction action);

// Hides every shown context before the UI shutdown destroys them.
void hide_all_shown_contexts();

}  // namespace ui
