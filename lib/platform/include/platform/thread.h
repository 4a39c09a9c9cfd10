#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace platform::thread {
// Names the calling thread. The OS keeps 15 bytes (cut at a UTF-8 boundary);
// the full name stays readable through current_name().
void set_current_name(std::string_view utf8);
// The full name last given to this thread ("" when never named).
// Async-signal-safe: it reads a thread-local buffer.
const char* current_name();
std::uint64_t current_id();
// Levels 0 (idle) to 5 (highest); above 5 means normal. Levels 4 and 5 need
// privileges Linux rarely grants: false, and the thread stays as it was.
bool set_current_priority(int level);
unsigned hardware_threads();
}  // namespace platform::thread

namespace platform {
// A counting semaphore that spins briefly on an atomic count before it
// sleeps on the OS semaphore, so hand-offs between busy threads stay cheap.
class Semaphore {
 public:
  explicit Semaphore(int initial = 0, int spin = 10000);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void release(int n = 1);
  void acquire();
  bool try_acquire();
  bool acquire_for(std::chrono::microseconds timeout);

 private:
  bool wait_slow(std::int64_t timeout_us);  // < 0: forever
  std::atomic<int> count_;
  int spin_;
  alignas(8) unsigned char sem_[32];  // sem_t, kept opaque so no OS header leaks
};
}  // namespace platform
