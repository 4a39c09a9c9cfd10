#pragma once
// One player's input for one controller read sweep. Netplay peers exchange
// it byte for byte, so its layout is fixed: any change breaks the wire.
#include <cstdint>
#include <type_traits>

namespace zvk::input {

inline constexpr std::uint32_t AIM_MOUSE_LOOK = 1;     // the mouse drives this player's look
inline constexpr std::uint32_t AIM_RADIAL_SELECT = 2;  // a keyboard radial selection is running
inline constexpr std::uint32_t AIM_ACTIVITY = 4;       // keyboard or mouse activity in this read
inline constexpr std::uint32_t AIM_LOOK_SPRING = 8;    // look-spring override is on

struct PlayerInput {
  std::int32_t present = 0;   // nonzero when the port has a device
  std::uint32_t buttons = 0;  // N64 bits in the low 16, upper 16 zero
  float stick_x = 0.0f;       // -1..1
  float stick_y = 0.0f;       // -1..1, positive up
  std::uint32_t aim_flags = 0;
  float aim_x = 0.0f;  // yaw change, radians
  float aim_y = 0.0f;  // pitch change, radians
};
static_assert(sizeof(PlayerInput) == 28, "netplay sends PlayerInput as it stands");
static_assert(std::is_trivially_copyable_v<PlayerInput>);

// N64 button bits.
namespace button {
inline constexpr std::uint16_t A = 0x8000, B = 0x4000, Z = 0x2000, START = 0x1000;
inline constexpr std::uint16_t DPAD_UP = 0x0800, DPAD_DOWN = 0x0400, DPAD_LEFT = 0x0200, DPAD_RIGHT = 0x0100;
inline constexpr std::uint16_t L = 0x0020, R = 0x0010;
inline constexpr std::uint16_t C_UP = 0x0008, C_DOWN = 0x0004, C_LEFT = 0x0002, C_RIGHT = 0x0001;
}  // namespace button

}  // namespace zvk::input
