#pragma once
// The chat line of an online session: typed with the keyboard, opened with
// the Chat game input, sent through the netplay wire; the recent lines of
// every player; the overlay in the lower left corner of the picture.
#include <SDL_events.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "controls/game_input.h"

namespace zvk::chat {

struct ChatLine {
  std::int32_t sender = -1;  // player 0..3, -1 for a local notice
  std::string name;
  std::string text;
  std::int64_t time = 0;  // steady-clock nanoseconds when added
};

inline constexpr std::size_t kMaxLineLength = 255;
inline constexpr std::size_t kMaxHistory = 50;

// Start-up, before the controls file is loaded: the Chat input's text and
// its keyboard defaults, Return and T.
void register_chat_input();
// Once at start-up: moves the chat keys of older versions (Return and Y on
// the keyboard, Y on controllers) to the current defaults.
void migrate_chat_keys(const std::filesystem::path& data_folder);

// 0: the line cannot open (an open one closes); 1: opens with its keys
// except Return and keypad Enter; 2: opens with every bound key.
void set_chat_available(int level);
bool is_chat_open();
// N64 button bits whose bindings share a held chat key.
std::uint16_t buttons_on_chat_keys();
// True when the chat took the event; main thread.
bool handle_key(const SDL_Event& event);
// A text another player sent; any thread that runs the receive pump.
void receive_line(std::uint32_t author, const std::string& text);
// The overlay, redrawn once per read sweep of a session; game thread.
void draw_overlay();

// Where a player's loaded game profile name comes from (empty: none).
void set_profile_name_source(std::function<std::string(std::uint32_t)> source);

// Pieces of the line's rules, kept apart so that each can be checked.
std::string sanitize_text(std::string_view text);
bool is_chat_key(controls::InputField field);

namespace testing {
// Fresh chat state (closed, empty, availability 0) and no overlay.
void reset();
std::deque<ChatLine> history();
std::string line();
// The overlay's UI context, 0xFFFFFFFF before it is made.
std::uint32_t overlay_context_id();
}  // namespace testing

}  // namespace zvk::chat
