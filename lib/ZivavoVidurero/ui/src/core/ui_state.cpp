/*
 * Keeps a stack of shown UI contexts and decides, from mouse or navigation input, which mode is
 * active and which element holds focus. Showing pushes onto the stack and hiding erases from it;
 * the last entry that captures the mouse counts as the top, and focus work is aimed at that one.
 * The stack and mode live in ui_state behind a recursive mutex, while the font names and restart
 * handler have their own mutex and the mouse flag is mirrored in an atomic. In a frame,
 * update_input_mode has to run before refocus_after_input, which reads the mode_changed it sets. A
 * key table translates between menu actions, game inputs and key codes.
 */
#include "ui/ui_state.h"

#include <RmlUi/Core.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "controls/profiles.h"
#include "platform/message_box.h"
#include "ui/programconfig.h"
#include "ui/rml_render_interface.h"
#include "ui/sdl_system_interface.h"
#include "ui/ui_message.h"

namespace ui {

UIState* ui_state = nullptr;

UIState::UIState() = default;
UIState::~UIState() = default;

// Recursive, so a thread already holding a StateLock can call another function here that takes
// one. The function-local static is built on first use, whatever the order of static
// initialisation.
std::recursive_mutex& ui_state_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// When the mutex is busy, the thread closes its current context before blocking, so it never waits
// here with a context open. The context is reopened once the mutex is held, which keeps the order
// mutex first, context second.
StateLock::StateLock() {
  if (ui_state_mutex().try_lock()) return;
  const ContextId held = close_current_context();
  ui_state_mutex().lock();
  if (!held.is_none()) held.open();
}

StateLock::~StateLock() { ui_state_mutex().unlock(); }

namespace {
// Other threads read the mode without the state lock.
std::atomic<bool> is_mouse_active_flag{true};

// Guarded by its own mutex rather than the state lock, so these values can be set and read while
// ui_state is still null.
struct Registered {
  std::mutex mutex;
  std::string font_file, font_family;
  std::function<void()> restart_handler;
};
Registered& registered() {
  static Registered r;
  return r;
}

// One row of the menu key table. Lookups scan from the top and the first match wins, so row order
// matters: Close has four rows, and a button bound to TOGGLE_MENU yields 13's neighbour 27 from
// the first of them, while keys 81, 107, 116 and 108 all lead back to Close.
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

// Searches from the most recently shown entry down. The result points into shown_contexts, so hold
// the state lock while using it and don't keep it across a push or erase.
const ShownContext* top_mouse_capturing(const UIState& state) {
  for (auto it = state.shown_contexts.rbegin(); it != state.shown_contexts.rend(); ++it)
    if (it->id.captures_mouse()) return &*it;
  return nullptr;
}

// Accepts null and answers false, so callers can pass a lookup result straight in.
bool is_tabbable(const Element* element) { return element && element->get_nav_focus_state() == 1; }

// Leaves focus alone when it sits on the document itself or in another document.
void blur_focused_leaf(Rml::ElementDocument* document) {
  Rml::Context* library = document->GetContext();
  Rml::Element* focused = library ? library->GetFocusElement() : nullptr;
  if (focused && focused != document && focused->GetOwnerDocument() == document) focused->Blur();
}

void publish_mouse_active(bool active) { is_mouse_active_flag.exchange(active); }
}  // namespace

void show_context(ContextId id) {
  // Declared before the lock, so the suspension begins before the mutex is taken and ends after it
  // is released.
  ContextSuspension suspended;
  StateLock lock;
  bool already = std::any_of(ui_state->shown_contexts.begin(), ui_state->shown_contexts.end(),
                             [&](const ShownContext& shown) { return shown.id == id; });
  if (already) message_box("Attemped to show the same context twice");
  Rml::ElementDocument* document = id.get_document();
  ui_state->shown_contexts.push_back({id, document});
  document->PullToFront();
  document->Show(Rml::ModalFlag::None, Rml::FocusFlag::Auto);
  // In mouse mode nothing is focused here; navigation needs a starting element.
  if (!ui_state->mouse_active) {
    if (Element* autofocus = id.get_autofocus_element()) autofocus->focus();
  }
}

void hide_context(ContextId id) {
  // The id is copied because a pointer to the entry would not survive the erase below.
  ContextId noted_top = no_context;
  {
    StateLock lock;
    if (const ShownContext* top = top_mouse_capturing(*ui_state)) noted_top = top->id;
  }
  {
    ContextSuspension suspended;
    StateLock lock;
    auto& stack = ui_state->shown_contexts;
    // Takes out each entry with this id, so duplicates go together.
    auto removed = std::remove_if(stack.begin(), stack.end(), [&](const ShownContext& shown) { return shown.id == id; });
    if (removed == stack.end()) message_box("Attemped to hide a context that isn't shown");
    stack.erase(removed, stack.end());
    id.get_document()->Hide();
  }
  // Focus moves only if the hidden context was on top. With A below B, both capturing the mouse,
  // hiding B returns focus to A, while hiding A leaves B's focus untouched.
  if (noted_top != id) return;
  StateLock lock;
  // Looked up afresh, since the mutex was released in between and the stack may have changed.
  const ShownContext* next = top_mouse_capturing(*ui_state);
  if (!next || next->id.is_none()) return;
  Element* last = next->id.get_last_focused_element();
  if (is_tabbable(last)) {
    last->focus();
  } else if (Element* autofocus = next->id.get_autofocus_element()) {
    autofocus->focus();
  }
}

// Uses the document pointers stored in the entries and does not move focus. Does nothing before
// ui_state exists.
void hide_all_contexts() {
  StateLock lock;
  if (!ui_state) return;
  for (const ShownContext& shown : ui_state->shown_contexts)
    if (shown.document) shown.document->Hide();
  ui_state->shown_contexts.clear();
}

bool is_context_shown(ContextId id) {
  StateLock lock;
  if (!ui_state) return false;
  return std::any_of(ui_state->shown_contexts.begin(), ui_state->shown_contexts.end(),
                     [&](const ShownContext& shown) { return shown.id == id; });
}

// One capturing context anywhere in the stack is enough, even if it lies below others.
bool is_input_captured() {
  StateLock lock;
  if (!ui_state) return false;
  return std::any_of(ui_state->shown_contexts.begin(), ui_state->shown_contexts.end(),
                     [](const ShownContext& shown) { return shown.id.captures_input(); });
}

bool is_mouse_captured() {
  StateLock lock;
  if (!ui_state) return false;
  return top_mouse_capturing(*ui_state) != nullptr;
}

// Throws std::runtime_error until the "main" context exists. The context owns the document it
// returns.
Rml::ElementDocument* create_empty_document() {
  StateLock lock;
  Rml::Context* context = Rml::GetContext("main");
  if (!context) throw std::runtime_error("The UI has not been started: there is no document context yet.");
  return context->CreateDocument("body");
}

bool is_mouse_active() { return is_mouse_active_flag.load(); }

bool is_controller_active() {
  StateLock lock;
  return ui_state && ui_state->controller_active;
}

// Navigation wins when both kinds of input arrive: with mouse_active true and both arguments true,
// the mode becomes navigation and mode_changed is true. mode_changed describes this call alone.
// The caller must hold the state lock, as none is taken here.
void update_input_mode(UIState& state, bool mouse_used, bool navigation_used) {
  state.mode_changed = false;
  if (navigation_used) {
    if (state.mouse_active) {
      state.mouse_active = false;
      state.mode_changed = true;
    }
    state.mode_known = true;
    publish_mouse_active(state.mouse_active);
  } else if (mouse_used) {
    if (!state.mouse_active) {
      state.mouse_active = true;
      state.mode_changed = true;
    }
    state.mode_known = true;
    publish_mouse_active(state.mouse_active);
  } else if (state.mode_known) {
    // Without new input the flag is published again, but not before some input has settled the
    // mode.
    publish_mouse_active(state.mouse_active);
  }
  // Every hovered element hears its hover end, as when the pointer leaves
  // the window; the frame keeps the hidden pointer's motion from the library.
  // Also after a frame whose motion counted but whose navigation won.
  if (!state.mouse_active && !state.pointer_withdrawn && state.context) {
    state.context->ProcessMouseLeave();
    // Keeps the leave event from being repeated on each later navigation frame.
    state.pointer_withdrawn = true;
  }
  const ShownContext* top = top_mouse_capturing(state);
  if (!top || !top->document) return;
  Rml::Element* window = top->document->GetElementById("window");
  if (!window) return;
  // The attribute mirrors the mode on the top document, and is touched only when it differs.
  bool marked = window->HasAttribute("mouse-active");
  if (state.mouse_active && !marked) window->SetAttribute("mouse-active", true);
  if (!state.mouse_active && marked) window->RemoveAttribute("mouse-active");
}

namespace {
// Acts only on the switch into mouse mode, so focus gained during later mouse frames stays. The
// document must not be null; both callers check that first.
void blur_if_entering_mouse_mode(UIState& state, const ShownContext& top) {
  if (state.mouse_active && state.mode_changed) blur_focused_leaf(top.document);
}
}  // namespace

// With navigation input, makes sure the top context has a tabbable element focused. Without it,
// focus is at most dropped on entering mouse mode, and an active controller prevents even that.
void refocus_after_input(UIState& state, bool navigation_used) {
  const ShownContext* top = top_mouse_capturing(state);
  if (!top || !top->document) return;
  if (!state.controller_active && !navigation_used) {
    blur_if_entering_mouse_mode(state, *top);
    return;
  }
  if (!navigation_used || top->id.is_none()) return;
  // The frame may already hold this context open.
  bool opened = top->id.open_unless_current();
  if (!is_tabbable(top->id.get_focused_element())) {
    // The last hovered element is preferred, so navigation carries on from where the pointer was;
    // autofocus is the fallback.
    Element* hovered = top->id.get_root_element()->get_last_hovered_element();
    if (is_tabbable(hovered)) {
      hovered->focus();
    } else if (Rml::Element* autofocus = find_autofocus_element(top->document)) {
      autofocus->Focus();
    }
  }
  // Closes only what this call opened, so a context the frame had open stays open.
  if (opened) top->id.close();
}

void switch_to_mouse_input() {
  StateLock lock;
  // Before the UI state exists, only the atomic can record the mode.
  if (!ui_state) {
    publish_mouse_active(true);
    return;
  }
  update_input_mode(*ui_state, true, false);
  if (ui_state->controller_active) return;
  if (const ShownContext* top = top_mouse_capturing(*ui_state); top && top->document)
    blur_if_entering_mouse_mode(*ui_state, *top);
}

MenuAction menu_action_for_key(std::uint32_t key_identifier) {
  for (const MenuKeyEntry& row : kMenuKeys)
    if (row.key == key_identifier) return row.action;
  return MenuAction::None;
}

// Gives COUNT for an action without a row, such as None.
controls::GameInput input_for_menu_action(MenuAction action) {
  for (const MenuKeyEntry& row : kMenuKeys)
    if (row.action == action) return row.input;
  return controls::COUNT;
}

// Checks both binding slots of each row and skips those of type 0, even if the id matches. A
// button bound to both ACCEPT_MENU and BACK_MENU gives 13, as the Accept row comes first. 0 means
// no match or a negative profile.
std::int32_t menu_keycode_for_button(int profile, int button) {
  if (profile < 0) return 0;
  for (const MenuKeyEntry& row : kMenuKeys) {
    for (int slot = 0; slot < 2; ++slot) {
      const controls::InputField binding = controls::profile_binding(profile, row.input, slot);
      if (binding.type != 0 && binding.id == button) return row.sdl_keycode;
    }
  }
  return 0;
}

// These are the scancodes behind the Back, TabLeft and TabRight rows: SDL keycode 0x4000006A is
// scancode 0x6A, or 106, with the scancode bit set.
bool is_reserved_menu_scancode(std::uint32_t scancode) { return scancode >= 106 && scancode <= 108; }

void register_primary_font(std::string file_name, std::string family_name) {
  std::lock_guard lock(registered().mutex);
  registered().font_file = std::move(file_name);
  registered().font_family = std::move(family_name);
}
// Returns a copy made under the lock, so a later registration cannot change it.
std::string get_primary_font_file() {
  std::lock_guard lock(registered().mutex);
  return registered().font_file;
}
std::string get_primary_font_family() {
  std::lock_guard lock(registered().mutex);
  return registered().font_family;
}

void set_restart_handler(std::function<void()> handler) {
  std::lock_guard lock(registered().mutex);
  registered().restart_handler = std::move(handler);
}
bool has_restart_handler() {
  std::lock_guard lock(registered().mutex);
  return static_cast<bool>(registered().restart_handler);
}
void run_restart_handler() {
  // Run unlocked: the handler may replace itself or ask whether one is set.
  std::function<void()> handler;
  {
    std::lock_guard lock(registered().mutex);
    // The copy also keeps the handler alive if it is replaced while running.
    handler = registered().restart_handler;
  }
  if (handler) handler();
}

// Follows the tab order until an element has the autofocus attribute; start itself qualifies. If
// the walk comes round to the first element it met, that one is returned: from start through a, b,
// c and back to a gives a. A walk that ends before wrapping gives null.
Rml::Element* find_autofocus_element(Rml::Element* start) {
  Rml::Element* first = nullptr;
  for (Rml::Element* element = start; element != nullptr; element = find_next_tab_element(element, true)) {
    if (element->HasAttribute("autofocus")) return element;
    if (element == start) continue;
    if (first == nullptr) {
      first = element;
    } else if (element == first) {
      return first;
    }
  }
  return nullptr;
}

void message_box(const char* text) {
  // The context errors end the process through here: a missing program name
  // must not turn them into an exception.
  std::string title;
  try {
    title = programconfig::get_program_name();
  } catch (const std::runtime_error&) {
  }
  // In the window the player looks at while the UI draws there; a box of
  // the desktop's otherwise (start-up, the UI's own errors); when the
  // desktop cannot show one, in the window once it draws.
  if (!show_message_in_ui(title, text) && !platform::message_box(platform::BoxIcon::Error, title, text))
    hold_message_for_window(title, text);
  // Printed whichever way the message was shown, and flushed so the text is not left in the
  // buffer.
  std::printf("[ERROR] %s\n", text);
  std::fflush(stdout);
}

// Leaves ui_state itself alone; the mouse flag returns to its initial true.
void reset_ui_state_for_tests() {
  {
    std::lock_guard lock(registered().mutex);
    registered().font_file.clear();
    registered().font_family.clear();
    registered().restart_handler = nullptr;
  }
  reset_held_messages_for_tests();
  publish_mouse_active(true);
}

}  // namespace ui
