// Do-nothing stand-ins; each says which feature replaces it.
#include "stand_ins.h"

namespace zvk::input {
void apply_keyboard_rules(std::uint32_t, std::uint16_t&, float&, float&) {}  // keyboard and mouse rules
// Aiming: until it lands no read changes a player's view.
void mouse_aim_record(PlayerInput&, std::uint32_t) {}
void stick_aim_rates(std::uint32_t, float&, float&, std::uint32_t& flags, float& yaw_rate, float& pitch_rate) {
  flags = 0;
  yaw_rate = 0.0f;
  pitch_rate = 0.0f;
}
void add_stick_aim(std::uint32_t, float&, float&, PlayerInput&) {}
void apply_aim_record(std::uint32_t, const PlayerInput&) {}
void apply_frame_aim() {}
}
