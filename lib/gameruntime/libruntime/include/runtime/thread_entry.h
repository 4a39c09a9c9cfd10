#pragma once
// The body of every game thread once its host thread runs: a fresh register
// record on the host stack, then the translated entry function.
#include <cstdint>

#include "runtime/translated.h"

namespace runtime {
// Runs on the game thread's own host thread (called by the OS layer's host
// entry). Returns when the entry function returns.
void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t sp, std::uint32_t arg);

// The registered game's per-thread callback (it sets the float mode every game
// thread runs in). Set by the game start; null runs threads in FR = 0.
void set_thread_setup_callback(GuestFunction* callback);
}  // namespace runtime
