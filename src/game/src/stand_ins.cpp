// Do-nothing stand-ins; each says which feature replaces it.
#include "stand_ins.h"

namespace zvk::input {
void refresh_player_snapshot(std::uint8_t*) {}             // game-side input layer
std::uint16_t player_buttons(std::uint32_t) { return 0; }  // game-side input layer
void frame_log() {}                                         // frame-time log
}
