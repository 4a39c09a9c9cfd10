#pragma once
// The input layer's shared lock: the mouse totals and target, the stick
// rates and the frame-log state. Never held together with the names' lock.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace zvk::input {
std::mutex& input_mutex();
std::uint8_t* game_memory();  // nullptr until the game-init step
void reset_recording_for_tests();
// The pad read's own pieces (input_layer.cpp).
struct Layer;
Layer& layer();
void capture_player_snapshot_in(std::uint8_t* rdram);
void netplay_sweep(std::uint8_t* rdram);
// The layer's flags and mouse state as the keyboard rules and the aiming
// use them; the totals, the target and the rates only under input_mutex.
std::atomic<bool>& layer_activity();
std::atomic<bool>& layer_new_poll();
std::atomic<bool>& layer_target_claimed();
void mouse_totals(float& dx, float& dy);
void clear_mouse_totals();
std::uint32_t mouse_target();
void set_mouse_target(std::uint32_t record);
void stick_rates(std::uint32_t port, float& yaw, float& pitch);
bool relative_mouse_mode();  // through the desktop seam
// The aiming's per-player records (atomics).
void set_mouse_look_record(std::uint32_t player, std::uint32_t record);
void set_radial_record(std::uint32_t player, std::uint32_t record);
void reset_keyboard_rules_for_tests();
void reset_aiming_for_tests();
}  // namespace zvk::input
