#pragma once
// An injectable clock: time moves only by sleeps or advance(). Installing it
// routes platform::time through it until the fixture is destroyed.
#include <atomic>
#include <cstdint>

#include "platform/time.h"

namespace kit {
class FakeClock final : public platform::time::TestClock {
 public:
  explicit FakeClock(std::int64_t start_ns = 1'000'000'000);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  std::int64_t now_ns() override { return now_.load(); }
  void sleep_ns(std::int64_t ns) override;
  void advance(std::int64_t ns) { now_.fetch_add(ns); }
  std::int64_t slept_ns() const { return slept_.load(); }

 private:
  std::atomic<std::int64_t> now_;
  std::atomic<std::int64_t> slept_{0};
};
}  // namespace kit
