// Stand-ins for subsystems that are not built yet; each says which one
// replaces it. None of them shows anything.
#include "zvk/neighbours.h"

#include <SDL2/SDL.h>

#include "controls/devices.h"
#include "runtime/game_start.h"
#include "zvk/netplay/upnp.h"

namespace zvk::chat {
void migrate_chat_keys(const std::filesystem::path&) {}  // netplay: chat keys
}
namespace zvk::online_menu {
void add_netplay_tab() {}                     // menus: netplay tab
bool relaunch_requested() { return false; }   // menus: netplay relaunch
}
namespace zvk::netplay {
// netplay: lobby. Until then no session or lobby exists to leave; a router
// mapping, should one have been made, still goes.
void leave_at_exit() { zvk::upnp::unmap_at_exit(); }
bool in_session() { return false; }
}
namespace zvk::input {
void set_default_keys() {}                                        // game-side input: default bindings
void set_default_buttons() {}
void migrate_controller_layout(const std::filesystem::path&) {}   // game-side input: controls migration
void install_event_watch() {}                                     // game-side input: event watch
void frame_log_to_renderer() {}                                   // game-side input: frame-time log
}

// Game-side input: reads the bound devices of the port's player.
void begin_pad_poll() { controls::poll_inputs(); }
bool read_pad(std::uint32_t port, std::uint16_t* buttons, float* x, float* y) {
  if (port >= 4) return false;
  return controls::read_player_pad(static_cast<int>(port), *buttons, *x, *y);
}

#if defined(ZVK_SYNTHETIC_GAME)
// The synthetic game's audio task carries no microcode of its own; a normal
// end is all it waits for. The recompiler's output provides the real one.
extern "C" std::uint32_t aspMain(std::uint8_t*, std::uint32_t) { return 1; }
#endif
