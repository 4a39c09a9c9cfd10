#pragma once
// Which game runs: launches from the launcher, netplay or the command line,
// and the exit request that ends the program. The start state and exit flag
// themselves are in run_state.h.
#include <cstdint>
#include <string>

#include "runtime/translated.h"

namespace runtime {

// Stores the ids, moves the start state to 1 and wakes the game start.
void launch_game(const std::string& game_id, const std::string& game_mode_id);
// Sets the exit flag and, before any launch, moves the start state to 2.
// The current game id stays as it was: game threads still being created or
// started while the program winds down look it up.
void request_exit();
// The launched game's id; throws std::bad_optional_access before any launch.
std::string current_game_id();
std::string current_game_mode_id();
// Blocks until the start state is not 0 and returns it.
std::uint32_t wait_for_launch();

// One attempt to start the launched game on the game start thread: waits for
// a launch, loads the game's first code, the heap and the save memory, and
// runs the entry function. True when the game ran (or exit came before any
// launch); false when the launch failed and the next one should be awaited.
bool game_entry(std::uint8_t* rdram, CpuContext* ctx);

// The runtime's own switches "--game ID" and "--game-mode ID"; every other
// argument belongs to the application. Messages go to standard error.
void command_line_game_options(int argc, const char* const* argv);

// Tests: no game, start state 0, exit flag clear.
void reset_game_start_for_tests();

}  // namespace runtime
