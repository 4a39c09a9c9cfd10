#pragma once
// What the rest of the program (and the tests) ask of the game integration's
// process-wide state, beside the hooks themselves.
#include <cstddef>
#include <cstdint>

namespace zvk::vm {
// The emulated RAM of the running game, remembered by setup_views; nullptr
// before the first game start. The renderer context reads it on the
// graphics thread.
std::uint8_t* rdram();
// The part of [address, address + count) that lies in writable game memory
// (the 512 MiB of game RAM, the code views and the ROM mappings), counted
// from address; 0 when address itself lies outside.
std::uint32_t writable_span(std::uint32_t address, std::uint32_t count);

// Tests: a fresh page counter and view list, and a stand-in for the
// protection change (nullptr: the platform's).
using ProtectFunction = bool(void* address, std::size_t size, unsigned access);
void set_protect_for_tests(ProtectFunction* protect);
void reset_for_tests();
}  // namespace zvk::vm

namespace zvk::pi {
void reset_for_tests();  // no completion recorded, the clip line prints again
}

namespace zvk::hooks {
// The applier's cheat step with the players' buttons handed in (the applier
// passes the input layer's last buttons of each port).
void apply_cheats(std::uint8_t* rdram, const std::uint16_t buttons[4]);
// Tests: every flag, save and rule state of the hooks as at program start.
void reset_for_tests();
// Tests: what the latest menu pass found, without a pass.
void set_menu_single_panel_for_tests(bool on);
void set_menu_focus_side_for_tests(std::int32_t side);
}  // namespace zvk::hooks

namespace zvk::dl_patch {
// Tests: whether the last frame drew a player view, without a frame.
void set_drew_player_for_tests(bool drew);
}

namespace zvk::reverb {
void reset_for_tests();
}
