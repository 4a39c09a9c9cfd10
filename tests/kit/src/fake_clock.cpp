/*
 * While it lives this is the platform's test clock; a positive sleep advances time at once instead
 * of waiting.
 */
#include "kit/fake_clock.h"

namespace kit {
FakeClock::FakeClock(std::int64_t start_ns) : now_(start_ns) { platform::time::set_test_clock(this); }
FakeClock::~FakeClock() { platform::time::set_test_clock(nullptr); }

void FakeClock::sleep_ns(std::int64_t ns) {
  if (ns <= 0) return;
  now_.fetch_add(ns);
  slept_.fetch_add(ns);
}
}  // namespace kit
