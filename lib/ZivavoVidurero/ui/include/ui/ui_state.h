#pragma once
// The UI's one process-wide state record and the operations on it: the stack
// of shown contexts with the focus rules that go with it, the input mode
// (mouse or keyboard and controller navigation), the menu key table, the
// primary font, the restart handler and the maker of empty documents.
//
// Lock order: that of ui_context.h. Every operation here takes the state
// through StateLock, so it may be called with a context open; showing and
// hiding run with the calling thread's context closed throughout.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/game_input.h"
#include "ui/event.h"
#include "ui/message_box.h"
#include "ui/ui_context.h"

namespace Rml {
class Context;
class Element;
class ElementDocument;
}  // namespace Rml

namespace ui {

class SystemInterface_SDL;
class RmlRenderInterface_Render;

struct ShownContext {
  ContextId id;
  Rml::ElementDocument* document;  // not owned
};

struct UIState {
  UIState();
  ~UIState();
  UIState(const UIState&) = delete;
  UIState& operator=(const UIState&) = delete;

  bool mode_changed = false;
  std::vector<ShownContext> shown_contexts;  // the last entry is the top
  bool mode_known = false;
  bool mouse_active = true;
  bool controller_active = false;
  // The library's pointer was taken out of the window when navigation hid
  // it; the next mouse event the library hears puts it back first.
  bool pointer_withdrawn = false;
  bool stick_x_held = false;
  bool stick_y_held = false;
  std::int32_t last_mouse_x = 0;
  std::int32_t last_mouse_y = 0;
  std::unique_ptr<SystemInterface_SDL> system_interface;
  std::unique_ptr<RmlRenderInterface_Render> render_interface;
  Rml::Context* context = nullptr;  // the library's "main" context, owned by the library
};

// Null before the UI's start-up and after its shutdown; guarded by
// ui_state_mutex(), which is recursive: the frame holds it throughout and the
// code it runs re-enters it.
extern UIState* ui_state;
std::recursive_mutex& ui_state_mutex();

// Holds ui_state_mutex for its lifetime without breaking the lock order: a
// free or re-entered lock is taken at once (no wait, so no inversion);
// otherwise the thread's open context is closed while it waits and opened
// again, after the state, before the constructor returns.
class StateLock {
 public:
  StateLock();
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
};

// Shown contexts. The queries answer false while there is no state record.
void show_context(ContextId id);
void hide_context(ContextId id);
void hide_all_contexts();
bool is_context_shown(ContextId id);
bool is_input_captured();
bool is_mouse_captured();

// A new empty "body" document in the library context "main", under the UI
// state lock. Throws std::runtime_error when that context does not exist yet.
Rml::ElementDocument* create_empty_document();

// Input mode. is_mouse_active reads a published copy: any thread.
bool is_mouse_active();
bool is_controller_active();
void switch_to_mouse_input();
// One frame's input: which kinds were used decides the mode, and the top
// mouse-capturing context's "#window" carries "mouse-active" in mouse mode.
// Entering navigation takes the library's pointer out of the window, so
// nothing stays hovered under a pointer the player cannot see.
void update_input_mode(UIState& state, bool mouse_used, bool navigation_used);
// Navigation makes sure the top mouse-capturing context has a focused
// element; entering mouse mode takes the focus away.
void refocus_after_input(UIState& state, bool navigation_used);

// The menu key table: library key identifier -> menu action, 0 (none) for
// keys outside it.
MenuAction menu_action_for_key(std::uint32_t key_identifier);
// The game input of the first row with that action; COUNT (no input) for none.
controls::GameInput input_for_menu_action(MenuAction action);
// The SDL keycode of the first menu row whose game input the profile binds to
// the controller button; 0 when none does (or for profile -1).
std::int32_t menu_keycode_for_button(int profile, int button);
// F15, F16 and F17 carry controller menu inputs; no binding is shown on them.
bool is_reserved_menu_scancode(std::uint32_t scancode);

// Must be called before the UI starts.
void register_primary_font(std::string file_name, std::string family_name);
std::string get_primary_font_file();
std::string get_primary_font_family();

void set_restart_handler(std::function<void()> handler);
bool has_restart_handler();
void run_restart_handler();

// The first element with "autofocus" in tab order from start, else the first
// focusable one; null when there is nothing to focus.
Rml::Element* find_autofocus_element(Rml::Element* start);

// Tests: font, restart handler and the published input mode as at start.
void reset_ui_state_for_tests();

}  // namespace ui
