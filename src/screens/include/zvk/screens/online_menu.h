#pragma once
// The netplay screens: the Netplay modal the launcher opens, the Netplay tab
// of the settings modal during a session, and the notice banner netplay
// writes to from the game thread.
#include <cstdint>
#include <string>

namespace zvk::online_menu {

// The launcher's entry points and its per-frame call; UI thread, with a UI
// context open.
void open(const std::string& game_id);
void open_and_host(const std::string& game_id);
void open_and_join(const std::string& game_id, const std::string& code);
void update();

// Registers the Netplay tab, hidden; main thread at start-up.
void add_netplay_tab();
// The settings modal's session layout: mods off, the tabs that would make
// the players' games differ hidden, Netplay shown and on F2.
void enter_netplay_mode();
// Set by Leave Game; main starts the program again on the Netplay screen.
bool relaunch_requested();

// The banner. show_notice: for `seconds` (0 or less: until replaced); an
// empty text takes it down. Any thread: they only hand the text over, and
// never wait for a UI frame.
void show_notice(std::string text, int seconds);
// Needs the notice mutex held: only show_notice and expire_notice call it
// from outside.
void set_notice_text(const std::string& text);
void expire_notice();
// UI thread, every UI frame with the UI lock held and no context open, even
// while nothing shows: puts the text last handed over on the banner. The UI
// draws the banner's elements without their context's lock, so only the
// drawing thread may change them.
void update_notice();

// A player card's two lines.
std::string card_title(const std::string& name, const std::string& profile, bool is_host);
std::string card_state(const std::string& status, std::int32_t ping_ms, const std::string& address);

// Tests: the banner's context and elements, and a fresh banner after the
// UI's contexts were destroyed.
struct NoticeParts {
  std::uint32_t context = 0xFFFFFFFFu;
  void* box = nullptr;  // ui::Element*
  void* label = nullptr;
  std::string shown;
};
NoticeParts notice_parts_for_tests();
// Tests: the modal's context and a few of its elements (ui::Element*), all
// null before the modal is built.
struct ModalParts {
  std::uint32_t context = 0xFFFFFFFFu;
  bool open = false;
  void* error_line = nullptr;
  void* status_line = nullptr;
  void* host = nullptr;
  void* start = nullptr;
  void* lobby_panel = nullptr;
  void* first_entry = nullptr;
  void* port = nullptr;
};
ModalParts modal_parts_for_tests();
void reset_notice_for_tests();

}  // namespace zvk::online_menu
