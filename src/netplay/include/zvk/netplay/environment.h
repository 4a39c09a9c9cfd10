#pragma once
// The environment variables that start netplay without the menus, read one
// by one. KORVANE_NETPLAY is host:<port> or join:<address>:<port>.
#include <cstdint>
#include <string>
#include <string_view>

namespace zvk::netplay {
struct NetplayRequest {
  enum class Kind { Off, Malformed, Host, Join };
  Kind kind = Kind::Off;
  std::string address;  // joining only
  std::string port;
};
// nullptr (unset) and "" leave netplay off.
NetplayRequest parse_netplay(const char* value);
// KORVANE_NETDELAY: its leading decimal digits (0 when none), below 2 giving
// 1; very long numbers saturate.
std::uint32_t delay_from(std::string_view text);
// KORVANE_NETPLAYERS: 2 to 4; nullptr (unset) gives 2.
std::uint32_t players_from(const char* value);
// KORVANE_UNLOCK_ALL: on unless it starts with "0"; nullptr keeps `current`.
bool unlock_all_from(const char* value, bool current);

// A larger delay than a joiner accepts from the host's start.
inline constexpr std::uint32_t kMaxStartDelay = 30;
}  // namespace zvk::netplay
