#pragma once
// The pad read's steps that the keyboard and mouse rules and the aiming
// fill in; the pad read calls them in this order.
#include <cstdint>

#include "zvk/game/player_input.h"

namespace zvk::input {
// The keyboard and mouse rules, for every read: only the keyboard player's
// read is changed.
void apply_keyboard_rules(std::uint32_t player, std::uint16_t& buttons, float& x, float& y);
// The aim pipeline; the aim triple lives in the record's aim fields.
void mouse_aim_record(PlayerInput& record, std::uint32_t port);
void stick_aim_rates(std::uint32_t port, float& x, float& y, std::uint32_t& flags, float& yaw_rate,
                     float& pitch_rate);
void add_stick_aim(std::uint32_t port, float& x, float& y, PlayerInput& record);
void apply_aim_record(std::uint32_t port, const PlayerInput& record);
void apply_frame_aim();  // once per game frame
}  // namespace zvk::input
