/*
 * Connects RmlUi to SDL in both directions. The system interface gives the library its clock,
 * mouse cursors and clipboard, while the free functions feed SDL events into an Rml::Context. An
 * event enters at translate_sdl_event, which works out the modifiers first, runs key symbols and
 * button numbers through the converters and, for input, returns the context's answer. The cursors
 * are created with the interface object, picked by name on each change and freed with it, so SDL's
 * video part must be running for as long as the object lives.
 */
#include "ui/sdl_system_interface.h"

#include <RmlUi/Core/Context.h>

#include "platform/display_errors.h"

namespace ui {
namespace {

// Both values come from the first GetElapsedTime call. The frequency is in ticks per second, so a
// difference of 5,000,000 ticks at a frequency of 10,000,000 is 0.5 seconds.
struct ClockStart {
  std::uint64_t counter;
  std::uint64_t frequency;
};

}  // namespace

// SDL returns null for a cursor shape it cannot create. Such a null is kept: the destructor skips
// it, and SetMouseCursor then leaves the present cursor showing.
SystemInterface_SDL::SystemInterface_SDL()
    : cursor_default(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW)),
      cursor_move(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL)),
      cursor_pointer(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND)),
      cursor_resize(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE)),
      cursor_cross(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR)),
      cursor_text(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM)),
      cursor_unavailable(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO)) {}

SystemInterface_SDL::~SystemInterface_SDL() {
  for (SDL_Cursor* cursor : {cursor_default, cursor_move, cursor_pointer, cursor_resize, cursor_cross, cursor_text,
                             cursor_unavailable}) {
    if (cursor != nullptr) SDL_FreeCursor(cursor);
  }
}

// The window is only referred to, not owned; the destructor frees the cursors and nothing else.
void SystemInterface_SDL::set_window(SDL_Window* new_window) { window = new_window; }

double SystemInterface_SDL::GetElapsedTime() {
  // Being a function-local static, the start is set once, on the first call, and shared by all
  // instances. Time zero is therefore that call, not the start of the program.
  static const ClockStart start{SDL_GetPerformanceCounter(), SDL_GetPerformanceFrequency()};
  return double(SDL_GetPerformanceCounter() - start.counter) / double(start.frequency);
}

// The result stays owned by the interface, so callers must not free it. An empty name means the
// arrow, and an unknown name gives null, which SetMouseCursor takes as no change.
SDL_Cursor* cursor_for_name(const SystemInterface_SDL& system, const Rml::String& name) {
  if (name.empty() || name == "arrow") return system.cursor_default;
  if (name == "move") return system.cursor_move;
  if (name == "pointer") return system.cursor_pointer;
  if (name == "resize") return system.cursor_resize;
  if (name == "cross") return system.cursor_cross;
  if (name == "text") return system.cursor_text;
  if (name == "unavailable") return system.cursor_unavailable;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: it covers every name that begins this way, whatever follows.
  if (name.rfind("rmlui-scroll", 0) == 0) return system.cursor_move;
  return nullptr;
}

void SystemInterface_SDL::SetMouseCursor(const Rml::String& cursor_name) {
  if (SDL_Cursor* cursor = cursor_for_name(*this, cursor_name)) SDL_SetCursor(cursor);
}

// The UI's frame runs beside the thread that pumps the window's events:
// the display has carried out the copy before the key counts as taken, so
// that another program pasting right after gets the text.
void SystemInterface_SDL::SetClipboardText(const Rml::String& text) {
  SDL_SetClipboardText(text.c_str());
  platform::display_errors::finish_requests();
}

void SystemInterface_SDL::GetClipboardText(Rml::String& text) {
  // SDL hands over a buffer the caller must release, so the text is copied out before SDL_free. A
  // null result turns into an empty string.
  char* clipboard = SDL_GetClipboardText();
  text = clipboard != nullptr ? clipboard : "";
  SDL_free(clipboard);
}

// Each SDL mask covers the left and the right key, so either one sets the single RmlUi flag. Left
// Shift with Caps Lock on gives KM_SHIFT | KM_CAPSLOCK.
int convert_sdl_modifiers(SDL_Keymod state) {
  int modifiers = 0;
  if (state & KMOD_CTRL) modifiers |= Rml::Input::KM_CTRL;
  if (state & KMOD_SHIFT) modifiers |= Rml::Input::KM_SHIFT;
  if (state & KMOD_ALT) modifiers |= Rml::Input::KM_ALT;
  if (state & KMOD_CAPS) modifiers |= Rml::Input::KM_CAPSLOCK;
  if (state & KMOD_NUM) modifiers |= Rml::Input::KM_NUMLOCK;
  return modifiers;
}

// SDL counts left, middle, right while RmlUi counts left, right, middle, so a plain subtraction
// would swap two buttons. Side buttons all become 3, which Element::translate drops.
int convert_sdl_mouse_button(std::uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return 3;
  }
}

// True means the UI did not use the event, which is RmlUi's own convention. A null context, window
// events and event types not listed here therefore all answer true.
bool translate_sdl_event(Rml::Context* context, const SDL_Event& event) {
  if (context == nullptr) return true;
  // A key carries the modifiers held when it was pressed: the UI drains its
  // queued events in its own frame, after the main thread has read the keys
  // that came next, and by then a quick Ctrl+C has often let go of Ctrl.
  // Mouse events carry none and take the keyboard's state as it stands.
  const bool key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
  const int modifiers = convert_sdl_modifiers(key ? SDL_Keymod(event.key.keysym.mod) : SDL_GetModState());
  switch (event.type) {
    case SDL_MOUSEMOTION:
      return context->ProcessMouseMove(event.motion.x, event.motion.y, modifiers);
    case SDL_MOUSEBUTTONDOWN: {
      const bool result = context->ProcessMouseButtonDown(convert_sdl_mouse_button(event.button.button), modifiers);
      // The window keeps the mouse while a button is held outside it.
      SDL_CaptureMouse(SDL_TRUE);
      return result;
    }
    case SDL_MOUSEBUTTONUP:
      SDL_CaptureMouse(SDL_FALSE);
      return context->ProcessMouseButtonUp(convert_sdl_mouse_button(event.button.button), modifiers);
    case SDL_MOUSEWHEEL:
      // SDL counts scrolling up as positive and RmlUi counts scrolling down as positive, hence the
      // sign: one notch up, y = 1, is passed on as -1.
      return context->ProcessMouseWheel(-float(event.wheel.y), modifiers);
    case SDL_KEYDOWN: {
      bool result = context->ProcessKeyDown(convert_sdl_key(event.key.keysym.sym), modifiers);
      // SDL sends no text event for Enter, so the newline is supplied here. The text call stands
      // on the left of && so that it runs even when the key press was already consumed.
      if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)
        result = context->ProcessTextInput(Rml::Character('\n')) && result;
      return result;
    }
    case SDL_KEYUP:
      return context->ProcessKeyUp(convert_sdl_key(event.key.keysym.sym), modifiers);
    case SDL_TEXTINPUT:
      return context->ProcessTextInput(Rml::String(event.text.text));
    case SDL_WINDOWEVENT:
      // SIZE_CHANGED is sent for resizes by the user and by the program alike, with the new width
      // and height in data1 and data2.
      if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        context->SetDimensions(Rml::Vector2i(event.window.data1, event.window.data2));
      } else if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
        context->ProcessMouseLeave();
      }
      return true;
    default:
      return true;
  }
}

// The range tests rely on both sides numbering these groups without gaps: SDLK_c is 2 past SDLK_a,
// so it becomes KI_A + 2, which is KI_C. F13 to F15 need their own range because SDL's codes jump
// after F12, and keypad 0 is in the switch because SDL places it after keypad 9.
Rml::Input::KeyIdentifier convert_sdl_key(std::int32_t key) {
  using namespace Rml::Input;
  auto offset = [](int base, std::int32_t from, std::int32_t k) { return KeyIdentifier(base + (k - from)); };
  if (key >= SDLK_a && key <= SDLK_z) return offset(KI_A, SDLK_a, key);
  if (key >= SDLK_0 && key <= SDLK_9) return offset(KI_0, SDLK_0, key);
  if (key >= SDLK_F1 && key <= SDLK_F12) return offset(KI_F1, SDLK_F1, key);
  if (key >= SDLK_F13 && key <= SDLK_F15) return offset(KI_F13, SDLK_F13, key);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return offset(KI_NUMPAD1, SDLK_KP_1, key);
  switch (key) {
    case SDLK_KP_0: return KI_NUMPAD0;
    case SDLK_BACKSPACE: return KI_BACK;
    case SDLK_TAB: return KI_TAB;
    case SDLK_RETURN: return KI_RETURN;
    case SDLK_ESCAPE: return KI_ESCAPE;
    case SDLK_SPACE: return KI_SPACE;
    case SDLK_QUOTEDBL: return KI_OEM_7;
    case SDLK_PLUS: return KI_OEM_PLUS;
    case SDLK_COMMA: return KI_OEM_COMMA;
    case SDLK_MINUS: return KI_OEM_MINUS;
    case SDLK_PERIOD: return KI_OEM_PERIOD;
    case SDLK_SLASH: return KI_OEM_2;
    case SDLK_SEMICOLON: return KI_OEM_1;
    case SDLK_LEFTBRACKET: return KI_OEM_4;
    case SDLK_BACKSLASH: return KI_OEM_5;
    case SDLK_RIGHTBRACKET: return KI_OEM_6;
    case SDLK_BACKQUOTE: return KI_OEM_3;
    case SDLK_DELETE: return KI_DELETE;
    case SDLK_CAPSLOCK: return KI_CAPITAL;
    case SDLK_SCROLLLOCK: return KI_SCROLL;
    case SDLK_PAUSE: return KI_PAUSE;
    case SDLK_INSERT: return KI_INSERT;
    case SDLK_HOME: return KI_HOME;
    case SDLK_PAGEUP: return KI_PRIOR;
    case SDLK_END: return KI_END;
    case SDLK_PAGEDOWN: return KI_NEXT;
    case SDLK_RIGHT: return KI_RIGHT;
    case SDLK_LEFT: return KI_LEFT;
    case SDLK_DOWN: return KI_DOWN;
    case SDLK_UP: return KI_UP;
    case SDLK_NUMLOCKCLEAR: return KI_NUMLOCK;
    case SDLK_KP_DIVIDE: return KI_DIVIDE;
    case SDLK_KP_MULTIPLY: return KI_MULTIPLY;
    case SDLK_KP_MINUS: return KI_SUBTRACT;
    case SDLK_KP_PLUS: return KI_ADD;
    case SDLK_KP_ENTER: return KI_NUMPADENTER;
    case SDLK_KP_PERIOD: return KI_DECIMAL;
    case SDLK_KP_EQUALS: return KI_OEM_NEC_EQUAL;
    case SDLK_HELP: return KI_HELP;
    case SDLK_CLEAR: return KI_CLEAR;
    case SDLK_LCTRL: return KI_LCONTROL;
    case SDLK_LSHIFT: return KI_LSHIFT;
    case SDLK_LALT: return KI_LMENU;
    case SDLK_LGUI: return KI_LMETA;
    case SDLK_RCTRL: return KI_RCONTROL;
    case SDLK_RSHIFT: return KI_RSHIFT;
    case SDLK_RALT: return KI_RMENU;
    case SDLK_RGUI: return KI_RMETA;
    default: return KI_UNKNOWN;
  }
}

}  // namespace ui
