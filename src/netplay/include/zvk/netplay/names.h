#pragma once
// Player names and addresses as the menus, the chat and the log show them.
// Names from peers are data: only a small set of characters survives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net.h"

namespace zvk::netplay {
struct Session;

// At most `length` bytes of the text, up to a NUL, keeping ASCII letters,
// digits and ' ! ? . , : ( ) _ - (no blank), at most 12 of them.
std::string sanitize_name(std::string_view text, std::size_t length);
// The seated name of player i, else "Player " and i + 1.
std::string player_name(const Session& session, std::uint32_t player);
std::string player_name(std::uint32_t player);
// "a.b.c.d:port", "-" when the address is no IPv4 one.
std::string address_text(const platform::net::Address& address);
}  // namespace zvk::netplay
