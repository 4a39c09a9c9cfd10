#pragma once
// The runtime's clock in the game's count units (46.875 MHz) and the timer
// thread that turns armed game timers into timer messages.
#include <cstdint>

namespace n64os {

constexpr std::uint64_t kCountPerSecond = 46875000;
constexpr std::uint64_t kCountPerRetrace = 781250;  // one 60 Hz retrace

namespace timer_field {
constexpr std::uint32_t kInterval = 0x08;  // 64-bit, one host value
constexpr std::uint32_t kDeadline = 0x10;  // 64-bit, one host value
constexpr std::uint32_t kQueue = 0x18;
constexpr std::uint32_t kMessage = 0x1C;
}  // namespace timer_field

// A performance-counter reading in nanoseconds, without overflow for any
// counter frequency.
std::int64_t counter_to_ns(std::int64_t ticks, std::int64_t frequency);

std::int64_t uptime_ns();
std::int64_t start_time();
// Under deterministic time: retrace count x 781250; otherwise wall time.
std::uint64_t count_since_start();
std::uint64_t game_time();

std::int32_t arm_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t queue, std::uint32_t message);
// Starts the detached timer thread once per process.
void start_timer_thread(std::uint8_t* rdram);
// Under deterministic time: lets the timer thread fire every timer whose
// deadline the retrace count has reached, and returns once it has posted them.
void timers_catch_up();
// At shutdown, before game memory goes away: drops every armed timer and
// returns once the timer thread will touch no timer record again.
void stop_all_timers();

int speed_multiplier();
void sleep_milliseconds(std::uint32_t ms);
void sleep_until(const std::int64_t* instant_ns);

// Tests: the clock restarts now (under an installed fake clock too) and the
// armed set is emptied.
void reset_clock_for_tests();
void reset_timers_for_tests();

}  // namespace n64os
