#pragma once
// Steady-clock time points, the rings of timing samples behind the
// inspector's frame-time plots, and the precise sleep that paces presents.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace render {

// Nanoseconds of the platform's monotonic clock.
struct MonotonicTime {
  std::uint64_t ns = 0;
  static MonotonicTime now();
  // (now - stored) / 1000, truncated; negative for a stored time in the future.
  static std::int64_t microsecondsSince(MonotonicTime stored);
};

// A ring of millisecond samples. One thread writes; the inspector reads the
// history from its own thread, so the ring slots and the index are atomics
// (a reader may see a sample of the previous lap, never a torn value).
class DurationLog {
 public:
  explicit DurationLog(std::uint32_t length);
  DurationLog(const DurationLog&) = delete;
  DurationLog& operator=(const DurationLog&) = delete;

  // Writer thread only.
  void resetAccumulated() { accumulated_ = 0.0; }
  void beginInterval();
  // Adds the running interval to the accumulated time; without a running
  // interval it adds nothing.
  void endInterval();
  void commitToHistory();
  void recordValue(double milliseconds);
  // Records the time since the previous lap plus what was accumulated.
  void lap();
  double accumulated() const { return accumulated_; }

  // Any thread.
  std::uint32_t historyIndex() const { return historyIndex_.load(std::memory_order_acquire); }
  std::uint32_t historyLength() const { return length_; }
  std::vector<double> historyData() const;
  double meanOfHistory() const;

 private:
  void push(double value);

  std::uint32_t length_;
  std::unique_ptr<std::atomic<double>[]> history_;
  std::atomic<std::uint32_t> historyIndex_{0};
  double accumulated_ = 0.0;
  std::uint64_t startTime_ = 0;  // 0: not started
};

// Sleeps to a deadline in monotonic nanoseconds: short sleeps while the time
// left is safely above what a sleep is observed to take on this thread, then
// a spin for the rest. A deadline already passed returns at once.
void preciseSleep(std::int64_t deadlineNs);

// The calling thread's learnt sleep length (seconds), for tests and plots.
struct PreciseSleepStatistics {
  double estimate = 0.0001;
  double mean = 0.0001;
  double m2 = 0.0;
  std::uint64_t count = 1;
};
PreciseSleepStatistics preciseSleepStatistics();
void resetPreciseSleepStatistics();

// The platform sleep; the idle thread's pause between its dispatches.
void sleepMilliseconds(std::uint32_t milliseconds);

}  // namespace render
