#include "platform/time.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace platform::time {
namespace {
std::atomic<TestClock*> g_test_clock{nullptr};

std::int64_t real_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void real_sleep_until(std::int64_t deadline) {
  timespec ts{};
  ts.tv_sec = deadline / 1000000000LL;
  ts.tv_nsec = deadline % 1000000000LL;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void sleep_ns(std::int64_t ns) {
  if (TestClock* c = g_test_clock.load(std::memory_order_acquire)) {
    c->sleep_ns(ns);
    return;
  }
  if (ns > 0) real_sleep_until(real_now() + ns);
}
}  // namespace

std::int64_t monotonic_ns() {
  if (TestClock* c = g_test_clock.load(std::memory_order_acquire)) return c->now_ns();
  return real_now();
}

void sleep_ms(std::uint32_t ms) { sleep_ns(std::int64_t(ms) * 1000000LL); }
void sleep_us(std::uint32_t us) { sleep_ns(std::int64_t(us) * 1000LL); }

void sleep_until_ns(std::int64_t deadline_ns) {
  if (TestClock* c = g_test_clock.load(std::memory_order_acquire)) {
    std::int64_t left = deadline_ns - c->now_ns();
    if (left > 0) c->sleep_ns(left);
    return;
  }
  real_sleep_until(deadline_ns);
}

void set_test_clock(TestClock* clock) { g_test_clock.store(clock, std::memory_order_release); }
}  // namespace platform::time
