#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kit/fake_clock.h"
#include "platform/time.h"

TEST(Time, MonotonicNeverGoesBackAndSleepsAtLeastAsked) {
  std::int64_t a = platform::time::monotonic_ns();
  platform::time::sleep_ms(2);
  std::int64_t b = platform::time::monotonic_ns();
  platform::time::sleep_us(100);
  std::int64_t c = platform::time::monotonic_ns();
  EXPECT_GE(b - a, 2'000'000);
  EXPECT_GE(c - b, 100'000);
}

TEST(Time, SleepUntilPastDeadlineReturnsAtOnce) {
  // An hour in the past: a sleep that took the distance for a duration
  // would outlast the wait's safety net by far.
  // Detached, so that a failing sleep fails the test instead of holding it.
  auto woke = std::make_shared<std::promise<void>>();
  std::future<void> slept = woke->get_future();
  std::thread([woke] {
    platform::time::sleep_until_ns(platform::time::monotonic_ns() - 3'600'000'000'000);
    woke->set_value();
  }).detach();
  EXPECT_EQ(slept.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(Time, FakeClockMovesOnlyBySleepsAndAdvance) {
  kit::FakeClock clock(5'000);
  EXPECT_EQ(platform::time::monotonic_ns(), 5'000);
  platform::time::sleep_ms(3);
  EXPECT_EQ(platform::time::monotonic_ns(), 5'000 + 3'000'000);
  platform::time::sleep_until_ns(10'000'000);
  EXPECT_EQ(platform::time::monotonic_ns(), 10'000'000);
  platform::time::sleep_until_ns(1);  // in the past: no movement
  clock.advance(7);
  EXPECT_EQ(platform::time::monotonic_ns(), 10'000'007);
}

TEST(Time, RealClockIsBackAfterTheFakeIsGone) {
  { kit::FakeClock clock(1); }
  EXPECT_GT(platform::time::monotonic_ns(), 1'000'000);
}
