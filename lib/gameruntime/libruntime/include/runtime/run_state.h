#pragma once
// The program's run state, read without locks from many threads.
// Exit flag: bit 0 set means the program is ending; polled by the main loop
// and every runtime worker (VI, graphics, save writer, joiner).
// Start state: 0 waiting for a game, 1 a game was launched, 2 exit was
// requested before any launch; waiters block on it with an address wait.
#include <atomic>
#include <cstdint>

namespace runtime {
std::atomic<std::uint8_t>& exit_flag();
inline bool exit_requested() { return (exit_flag().load(std::memory_order_acquire) & 1) != 0; }

std::atomic<std::uint32_t>& start_state();
inline bool game_started() { return start_state().load(std::memory_order_acquire) != 0; }
}  // namespace runtime
