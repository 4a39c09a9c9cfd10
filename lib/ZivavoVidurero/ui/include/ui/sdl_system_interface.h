#pragma once
// RmlUi's system interface over SDL2 (clock, cursors, clipboard) and the
// translation of SDL events and keycodes into RmlUi's input calls.
#include <SDL2/SDL.h>

#include <cstdint>

#include <RmlUi/Core/Input.h>
#include <RmlUi/Core/SystemInterface.h>

namespace Rml {
class Context;
}

namespace ui {

class SystemInterface_SDL : public Rml::SystemInterface {
 public:
  SystemInterface_SDL();
  ~SystemInterface_SDL() override;
  SystemInterface_SDL(const SystemInterface_SDL&) = delete;
  SystemInterface_SDL& operator=(const SystemInterface_SDL&) = delete;

  void set_window(SDL_Window* window);

  double GetElapsedTime() override;
  // Unknown names leave the cursor as it is.
  void SetMouseCursor(const Rml::String& cursor_name) override;
  void SetClipboardText(const Rml::String& text) override;
  void GetClipboardText(Rml::String& text) override;

  SDL_Window* window = nullptr;  // not owned
  SDL_Cursor* cursor_default = nullptr;
  SDL_Cursor* cursor_move = nullptr;
  SDL_Cursor* cursor_pointer = nullptr;
  SDL_Cursor* cursor_resize = nullptr;
  SDL_Cursor* cursor_cross = nullptr;
  SDL_Cursor* cursor_text = nullptr;
  SDL_Cursor* cursor_unavailable = nullptr;
};

// The cursor a name selects, null for names outside the table.
SDL_Cursor* cursor_for_name(const SystemInterface_SDL& system, const Rml::String& cursor_name);

// Gives one SDL event to the context; true when RmlUi did not consume it (and
// for event types it ignores).
bool translate_sdl_event(Rml::Context* context, const SDL_Event& event);

// RmlUi's key identifier for an SDL keycode; 0 for keys without one.
Rml::Input::KeyIdentifier convert_sdl_key(std::int32_t sdl_key);

// RmlUi's modifier bits for SDL's modifier state.
int convert_sdl_modifiers(SDL_Keymod state);

// RmlUi's button for an SDL button (1 left, 2 middle, 3 right).
int convert_sdl_mouse_button(std::uint8_t sdl_button);

}  // namespace ui
