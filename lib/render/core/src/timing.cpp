/*
 * Reads a monotonic clock, keeps a ring of recent durations in milliseconds and waits for
 * deadlines more closely than a plain sleep can. Intervals add up in a running total that is
 * pushed on commit, while a lap pushes the time since the last lap. The waiting part learns, per
 * thread, how long short sleeps take, and spins through the rest.
 */
#include "render/timing.h"

#include <cmath>

#include "platform/time.h"

namespace render {

MonotonicTime MonotonicTime::now() { return {static_cast<std::uint64_t>(platform::time::monotonic_ns())}; }

std::int64_t MonotonicTime::microsecondsSince(MonotonicTime stored) {
  return (static_cast<std::int64_t>(now().ns) - static_cast<std::int64_t>(stored.ns)) / 1000;
}

// At least one slot is kept, so the wrapping index and the division in the mean hold.
DurationLog::DurationLog(std::uint32_t length)
    : length_(length == 0 ? 1 : length), history_(std::make_unique<std::atomic<double>[]>(length_)) {
  for (std::uint32_t i = 0; i < length_; ++i) history_[i].store(0.0, std::memory_order_relaxed);
}

void DurationLog::beginInterval() { startTime_ = MonotonicTime::now().ns; }

void DurationLog::endInterval() {
  // A start of zero means no interval is open, so an end without a begin adds nothing.
  if (startTime_ != 0) accumulated_ += double(MonotonicTime::microsecondsSince({startTime_})) / 1000.0;
  startTime_ = 0;
}

// The index is loaded and stored in separate steps, so pushes must not overlap each other.
void DurationLog::push(double value) {
  std::uint32_t index = historyIndex_.load(std::memory_order_relaxed);
  history_[index].store(value, std::memory_order_relaxed);
  index += 1;
  if (index >= length_) index = 0;
  historyIndex_.store(index, std::memory_order_release);
}

void DurationLog::commitToHistory() { push(accumulated_); }

void DurationLog::recordValue(double milliseconds) { push(milliseconds); }

void DurationLog::lap() {
  // The first lap has no start yet, so its sample is close to zero.
  if (startTime_ == 0) {
    accumulated_ = 0.0;
    startTime_ = MonotonicTime::now().ns;
  }
  MonotonicTime now = MonotonicTime::now();
  double sample = double((static_cast<std::int64_t>(now.ns) - static_cast<std::int64_t>(startTime_)) / 1000) / 1000.0 +
                  accumulated_;
  push(sample);
  accumulated_ = 0.0;
  // The next lap starts from the same reading, so no time falls between two laps.
  startTime_ = now.ns;
}

std::vector<double> DurationLog::historyData() const {
  std::vector<double> out(length_);
  for (std::uint32_t i = 0; i < length_; ++i) out[i] = history_[i].load(std::memory_order_relaxed);
  return out;
}

// Unfilled slots count as zero: two samples of 10 in four slots give 5.
double DurationLog::meanOfHistory() const {
  double sum = 0.0;
  for (std::uint32_t i = 0; i < length_; ++i) sum += history_[i].load(std::memory_order_relaxed);
  return sum / double(length_);
}

namespace {
// Each pacing thread learns the length of its own short sleeps.
thread_local PreciseSleepStatistics t_sleep;
}  // namespace

PreciseSleepStatistics preciseSleepStatistics() { return t_sleep; }
void resetPreciseSleepStatistics() { t_sleep = PreciseSleepStatistics(); }

void preciseSleep(std::int64_t deadlineNs) {
  std::int64_t remaining = deadlineNs - platform::time::monotonic_ns();
  if (remaining < 0) return;
  double seconds = double(remaining) / 1e9;
  std::int64_t start = platform::time::monotonic_ns();
  // Sleeping goes on only while more time is left than a sleep is expected to take.
  while (seconds > t_sleep.estimate) {
    platform::time::sleep_us(100);
    std::int64_t now = platform::time::monotonic_ns();
    double observed = double(now - start) / 1e9;
    seconds -= observed;
    start = now;
    // A coarse timer's long sleep says nothing about the fine ones: not learnt.
    if (observed < 0.002) {
      // Running mean and variance, updated without storing samples. The estimate is the mean plus
      // two standard deviations; dividing by count - 1 requires the count to start at 1 or more.
      t_sleep.count += 1;
      double delta = observed - t_sleep.mean;
      t_sleep.mean += delta / double(t_sleep.count);
      t_sleep.m2 += delta * (observed - t_sleep.mean);
      t_sleep.estimate = t_sleep.mean + 2.0 * std::sqrt(t_sleep.m2 / double(t_sleep.count - 1));
    }
  }
  while (platform::time::monotonic_ns() < deadlineNs) {
  }
}

void sleepMilliseconds(std::uint32_t milliseconds) { platform::time::sleep_ms(milliseconds); }

}  // namespace render
