#pragma once
#include <cstdint>
namespace platform::time {
// Monotonic nanoseconds; lock-free, callable from any thread.
std::int64_t monotonic_ns();
void sleep_ms(std::uint32_t ms);
void sleep_us(std::uint32_t us);
// Sleeps until monotonic_ns() has reached the deadline.
void sleep_until_ns(std::int64_t deadline_ns);

// A replacement clock for tests; sleeps go through it too.
struct TestClock {
  virtual std::int64_t now_ns() = 0;
  virtual void sleep_ns(std::int64_t ns) = 0;
  virtual ~TestClock() = default;
};
void set_test_clock(TestClock* clock);  // nullptr: the real clock
}  // namespace platform::time
