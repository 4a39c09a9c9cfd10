#pragma once
// The video interface, the OS event table and deterministic time.
//
// Two VI states: the current one (what is shown) and the next one, which the
// game's VI calls edit; each retrace latches the next state into the 14 VI
// register values the renderer reads. The VI mutex guards both states, their
// index and the event table, and is held while event messages are posted.
#include <array>
#include <cstdint>

namespace n64os {

using ViRegisters = std::array<std::uint32_t, 14>;
// Register order of the N64 VI register file.
enum ViRegister : unsigned {
  kViStatus, kViOrigin, kViWidth, kViIntr, kViCurrent, kViBurst, kViVSync, kViHSync, kViLeap, kViHStart,
  kViVStart, kViVBurst, kViXScale, kViYScale,
};

constexpr std::uint32_t kViBlackFlag = 0x20;

struct EventCallbacks {
  void (*per_retrace)() = nullptr;
  void (*renderer_ready)() = nullptr;
};
void set_event_callbacks(const EventCallbacks& callbacks);
const EventCallbacks& event_callbacks();

// OS events with a message: 4 SP, 5 SI, 6 audio interface (every retrace), 9 DP.
void set_event_message(std::uint32_t event, std::uint32_t queue, std::uint32_t message);
// Posts an event's message as a host message of the given kind, under the
// VI mutex, when a queue is registered for it.
void post_event_message(std::uint32_t event, std::int32_t kind);
void post_si_event();

void set_vi_event(std::uint32_t queue, std::uint32_t message, std::int32_t retrace_interval);
void store_vi_mode(std::uint8_t* rdram, std::uint32_t mode_record);
void queue_framebuffer_swap(std::uint32_t framebuffer);
void set_vi_features(std::uint32_t features);
void set_vi_black(std::uint8_t black);
std::uint32_t displayed_framebuffer();
void latch_vi_registers();
ViRegisters latched_vi_registers();
// The block the graphics thread writes from each screen update just before it
// presents it; the renderer reads it.
std::uint32_t* vi_register_block();
void resend_screen_update();

std::uint32_t kseg_to_physical(std::uint32_t address);

void set_deterministic_time(bool on);
bool deterministic_time_enabled();
std::uint64_t retrace_count();
void wait_for_submitted_tasks();
void add_submitted_task();
void finish_submitted_task();
// One retrace under deterministic time, run by an idle game thread.
void deterministic_retrace();

// The "VI Thread"; started once the graphics side is ready, ends on the exit flag.
void start_vi_thread();
void join_vi_thread();
// One pass of the VI thread's loop after its sleep: idle frame or screen
// update, latch, messages, per-retrace callback.
void vi_retrace_step();

// Once the VI thread is joined: both VI states and the event table as at
// start, so the next run's retraces post nothing to the last game's queues.
// Deterministic time, chosen before the runtime starts, stays.
void reset_vi_after_run();
// Tests: the same, and deterministic time off.
void reset_vi_for_tests();

}  // namespace n64os
