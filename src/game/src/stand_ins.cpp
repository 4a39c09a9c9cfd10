// Do-nothing stand-ins; each says which feature replaces it.
#include "stand_ins.h"

namespace zvk::input {
void refresh_player_snapshot(std::uint8_t*) {}             // game-side input layer
std::uint16_t player_buttons(std::uint32_t) { return 0; }  // game-side input layer
void frame_log() {}                                         // frame-time log
}
namespace zvk::music {
// Custom music.
void set_options(bool, bool, float) {}
void set_randomize_game_music(bool) {}
bool set_match_state(bool, bool) { return false; }
}
namespace zvk::crosshair {
void update(bool) {}  // crosshair
}
