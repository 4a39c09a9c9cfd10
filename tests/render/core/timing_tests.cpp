/*
 * Checks the time arithmetic, the duration ring and the learning sleep, mostly on clocks that move
 * only as the test decides. The duration log works in milliseconds built from whole microseconds,
 * while the sleep statistics are in seconds. The sleep tests reset the statistics first, since
 * these stay with the thread from one call to the next. One test runs a real second thread against
 * the log to check that reads and writes can overlap.
 */
#include "render/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "kit/fake_clock.h"

namespace {
// A clock for the sleep: every sleep takes a chosen time, and every reading
// moves a microsecond on so that a spin ends.
class SleepClock final : public platform::time::TestClock {
 public:
  // Installs itself as the process's clock and is removed on destruction, so it must outlive every
  // sleep that uses it, on other threads too.
  explicit SleepClock(std::int64_t sleepTakesNs) : sleepTakes_(sleepTakesNs) { platform::time::set_test_clock(this); }
  ~SleepClock() override { platform::time::set_test_clock(nullptr); }
  std::int64_t now_ns() override { return now_ += 1000; }
  // Ignores the requested length: the test decides how long a sleep really takes.
  void sleep_ns(std::int64_t) override {
    now_ += sleepTakes_;
    ++sleeps;
  }
  // Reads the time without moving it, unlike now_ns.
  std::int64_t peek() const { return now_; }
  int sleeps = 0;

 private:
  std::int64_t now_ = 1'000'000'000;
  std::int64_t sleepTakes_;
};

TEST(MonotonicTime, MicrosecondsSinceIsSignedAndTruncated) {
  kit::FakeClock clock;
  render::MonotonicTime start = render::MonotonicTime::now();
  clock.advance(2'999);
  EXPECT_EQ(render::MonotonicTime::microsecondsSince(start), 2);
  // Now is 2,999 ns past start, so the difference is -9,997,001 ns. Cutting towards zero gives
  // -9,997; rounding down would give -9,998.
  render::MonotonicTime future{start.ns + 10'000'000};
  EXPECT_EQ(render::MonotonicTime::microsecondsSince(future), -9'997);
}

TEST(DurationLog, IntervalsAccumulateAndCommitsWrapTheRing) {
  kit::FakeClock clock;
  render::DurationLog log(4);
  EXPECT_EQ(log.meanOfHistory(), 0.0);
  log.beginInterval();
  clock.advance(1'500'700);  // 1500 whole microseconds
  log.endInterval();
  log.beginInterval();
  clock.advance(500'000);
  log.endInterval();
  log.endInterval();  // nothing running: adds nothing
  // 1,500 and 500 whole microseconds add up to 2.0 ms; the odd 700 ns are dropped.
  EXPECT_EQ(log.accumulated(), 2.0);
  log.commitToHistory();
  // Clears only the running sum. The 2.0 already committed stays, and the next commit stores 0.0
  // in the following slot.
  log.resetAccumulated();
  log.commitToHistory();
  log.recordValue(6.0);
  EXPECT_EQ(log.historyIndex(), 3u);
  log.recordValue(4.0);
  EXPECT_EQ(log.historyIndex(), 0u);
  EXPECT_EQ(log.historyData(), (std::vector<double>{2.0, 0.0, 6.0, 4.0}));
  EXPECT_EQ(log.meanOfHistory(), 3.0);
  // The index has wrapped to 0, so this replaces the oldest sample, 2.0.
  log.recordValue(1.0);
  EXPECT_EQ(log.historyData()[0], 1.0);
}

TEST(DurationLog, LapMeasuresBetweenCalls) {
  kit::FakeClock clock;
  render::DurationLog log(120);
  // Time before the first lap must not show up in its sample.
  clock.advance(5'000'000);
  log.lap();  // fresh: about 0, and timing starts
  EXPECT_EQ(log.historyData()[0], 0.0);
  clock.advance(16'667'000);
  log.lap();
  EXPECT_EQ(log.historyData()[1], 16.667);
  clock.advance(3'000'900);  // whole microseconds only
  log.lap();
  EXPECT_EQ(log.historyData()[2], 3.0);
  EXPECT_EQ(log.historyLength(), 120u);
}

TEST(DurationLog, ReadersOnOtherThreadsSeeWholeSamples) {
  render::DurationLog log(120);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      // A slot holds either its initial zero or 8.25; another value would be a half-written
      // double.
      for (double v : log.historyData()) ASSERT_TRUE(v == 0.0 || v == 8.25) << v;
      ASSERT_LT(log.historyIndex(), 120u);
    }
  });
  // 20,000 writes go round the 120 slots many times, so no zero is left to lower the final mean.
  for (int i = 0; i < 20000; ++i) log.recordValue(8.25);
  done = true;
  reader.join();
  EXPECT_EQ(log.meanOfHistory(), 8.25);
}

TEST(PreciseSleep, PassedDeadlineReturnsAtOnceWithoutLearning) {
  SleepClock clock(150'000);
  render::resetPreciseSleepStatistics();
  render::preciseSleep(clock.peek() - 1);
  EXPECT_EQ(clock.sleeps, 0);
  // A count of 1 is what a reset leaves, so this shows that no sample was added.
  EXPECT_EQ(render::preciseSleepStatistics().count, 1u);
}

TEST(PreciseSleep, LearnsFineSleepsAndSpinsTheRest) {
  SleepClock clock(150'000);  // each sleep takes 0.15 ms
  render::resetPreciseSleepStatistics();
  std::int64_t deadline = clock.peek() + 5'000'000;
  render::preciseSleep(deadline);
  EXPECT_GE(clock.peek(), deadline);
  // One sleep takes 150 microseconds, so an overshoot below 5 means that the clock readings of the
  // spin ended the wait.
  EXPECT_LT(clock.peek(), deadline + 5'000);  // the spin, not a sleep, reached it
  auto stats = render::preciseSleepStatistics();
  EXPECT_GT(stats.count, 10u);
  // 150 microseconds of sleep plus the 1 microsecond that a clock reading adds, in seconds.
  EXPECT_NEAR(stats.mean, 0.000151, 0.00001);
  EXPECT_GT(stats.estimate, stats.mean);
  EXPECT_GE(clock.sleeps, 20);
}

TEST(PreciseSleep, CoarseSleepsAreNotLearnt) {
  SleepClock clock(15'000'000);  // a 15 ms system timer
  render::resetPreciseSleepStatistics();
  std::int64_t deadline = clock.peek() + 40'000'000;
  render::preciseSleep(deadline);
  EXPECT_GE(clock.peek(), deadline);
  auto stats = render::preciseSleepStatistics();
  EXPECT_EQ(stats.count, 1u);
  EXPECT_EQ(stats.estimate, 0.0001);
  // Two sleeps cover 30 of the 40 ms. The estimate is still 0.1 ms, so a third sleep starts and
  // ends past the deadline. Had 15 ms been learnt, the last 10 ms would be spun instead.
  EXPECT_EQ(clock.sleeps, 3);
}

TEST(PreciseSleep, StatisticsBelongToEachThread) {
  SleepClock clock(150'000);
  render::resetPreciseSleepStatistics();
  std::thread other([&] { render::preciseSleep(clock.peek() + 3'000'000); });
  other.join();
  // The other thread learnt from its own sleeps; this thread still has only what the reset left.
  EXPECT_EQ(render::preciseSleepStatistics().count, 1u);
}
}  // namespace
