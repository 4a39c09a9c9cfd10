#pragma once
// The input layer's shared lock: the mouse totals and target, the stick
// rates and the frame-log state. Never held together with the names' lock.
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
}  // namespace zvk::input
