#pragma once
// The game-side input layer: where each controller port's input comes from
// (the netplay lockstep, a replay file or the bound devices), the players'
// profile names, the hold of the player records while an in-match menu is
// open, the SDL event watch, input recording and the frame-time log.
//
// Pad reads, the poll start and the hooks run on game threads (one at a
// time); the event watch on the main thread; the renderer interval on the
// graphics thread; profile_name on any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "zvk/game/menu_snapshot.h"

#include "zvk/game/player_input.h"

union SDL_Event;

// The runtime's input callbacks: the start of a read sweep, then one read
// per port 0-3; false when the port has no device.
void begin_pad_poll();
bool read_pad(std::uint32_t port, std::uint16_t* buttons, float* x, float* y);

namespace zvk::input {

enum class ScreenClass : std::int32_t {
  LowMode = 0,
  StartPanel = 1,
  Menu = 2,
  PauseMenuTarget = 3,
  Paused = 4,
  MatchNoView = 5,
  InPlay = 6,
};

// The game-init step hands over the emulated RAM; until then every step that
// reads game memory is skipped. nullptr forgets it.
void set_game_memory(std::uint8_t* rdram);
ScreenClass screen_class();

bool process_port(std::uint32_t player, std::uint16_t& buttons, float& x, float& y);
std::int32_t keyboard_player();  // -1 none
std::uint32_t player_record(std::uint32_t n);  // game address, 0 none
std::uint16_t player_buttons(std::uint32_t n);
std::string profile_name(std::uint32_t n);
// A player's drawing begins: the player hold runs when game memory is known.
void refresh_player_snapshot(std::uint8_t* rdram);
void capture_player_snapshot();
bool menu_mouse_position(float& x, float& y);  // fractions of the window
// The four entries the lockstep filled during port 0's read.
const PlayerInput& session_input(std::uint32_t port);

// What the event watch counts between reads, for the keyboard and mouse
// rules; all of it consumed (exchanged) by those rules.
struct EventInputs {
  std::atomic<std::int32_t> escape{0}, enter{0}, space{0}, q{0};
  std::atomic<std::int32_t> number_slot{-1};  // 0-7, -1 none
  std::atomic<std::int32_t> wheel{0};         // notches
  std::atomic<std::uint32_t> held_mask{0}, pressed_mask{0};  // bit n-1 for SDL button n
  std::atomic<float> cursor_x{0.0f}, cursor_y{0.0f};          // window pixels
  std::atomic<std::int32_t> window_width{0}, window_height{0};
  std::atomic<bool> cursor_mode{false}, cursor_active{false}, cursor_moved{false};
};
EventInputs& event_inputs();

// What the keyboard and mouse rules ask of the desktop; an empty member asks
// SDL (window size, relative mouse mode) or the input library (mouse_delta).
struct DesktopSeam {
  std::function<void(int& width, int& height)> window_pixel_size;
  std::function<bool()> relative_mouse_mode;
  std::function<void(float& dx, float& dy)> mouse_delta;
};
void set_desktop_seam(DesktopSeam seam);

// The menu cursor's pieces of the keyboard player's read. The hit test gives
// the index of the selectable item under the cursor, -1 when none; a press
// lasts three reads and 50 ms, and until the menu has been drawn twice more.
std::int32_t menu_item_at_cursor(const menu_cursor::MenuSnapshot& snapshot);
void press_menu_click(std::uint32_t kind, std::uint32_t sequence);  // 1 A, 2 right, 3 left
void press_menu_stick(float x, float y, std::uint32_t sequence);
void drive_menu_cursor(const menu_cursor::MenuSnapshot& snapshot, bool have_snapshot, std::uint16_t& buttons,
                       float& x, float& y);
// The keyboard and mouse rules, run for every read: only the keyboard
// player's read is changed.
void apply_keyboard_rules(std::uint32_t player, std::uint16_t& buttons, float& x, float& y);
// Aiming. The aim triple lives in the record's aim fields: built by the
// mouse record and the stick step, applied after a read on every machine,
// and the sums written into the views once a game frame.
void mouse_aim_record(PlayerInput& record, std::uint32_t port);
void stick_aim_rates(std::uint32_t port, float& x, float& y, std::uint32_t& flags, float& yaw_rate,
                     float& pitch_rate);
void add_stick_aim(std::uint32_t port, float& x, float& y, PlayerInput& record);
void apply_aim_record(std::uint32_t port, const PlayerInput& record);
void apply_frame_aim();
// The keyboard player's read names the record that mouse motion turns;
// converted motion added to a record's view.
void claim_mouse_target(std::uint32_t record, bool new_poll);
void apply_mouse_aim(std::uint32_t record, float x, float y);
std::uint32_t mouse_look_record(std::uint32_t player);
std::uint32_t look_spring_record(std::uint32_t player);
int event_watch(void* userdata, SDL_Event* event);
void install_event_watch();

// Input recording and replay (KORVANE_INPUTREC, KORVANE_INPUTPLAY) and the
// frame-time log (KORVANE_FRAMELOG). The aim triple travels in the
// aim_flags, aim_x and aim_y fields of a PlayerInput.
void open_recording();
bool is_replaying();
bool replay_read(std::uint32_t port, std::uint16_t& buttons, float& x, float& y, PlayerInput& aim);
void record_write(std::int32_t port, bool present, std::uint16_t buttons, float x, float y, const PlayerInput& aim);
void frame_log();              // game thread, once per game frame
void frame_log_to_renderer();  // graphics thread, a display list reached the renderer

// Start-up: the program's own default bindings (before the controls file is
// loaded), and the one-time move of controller profiles off the old layout
// (after it is loaded).
void set_default_keys();
void set_default_buttons();
void migrate_controller_layout(const std::filesystem::path& data_folder);

// Tests: the layer as at process start (files closed, environment read again).
void reset_for_tests();
}  // namespace zvk::input

