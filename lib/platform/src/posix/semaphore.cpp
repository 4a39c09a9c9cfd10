#include <semaphore.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "platform/thread.h"

namespace platform {
static_assert(sizeof(sem_t) <= 32, "opaque semaphore storage too small");

namespace {
sem_t* os(unsigned char* storage) { return std::launder(reinterpret_cast<sem_t*>(storage)); }
}  // namespace

// The atomic count goes negative by the number of sleepers; only then is the
// OS semaphore touched, so an uncontended release/acquire is two atomics.
Semaphore::Semaphore(int initial, int spin) : count_(initial), spin_(spin) {
  sem_init(reinterpret_cast<sem_t*>(sem_), 0, 0);
}

Semaphore::~Semaphore() { sem_destroy(os(sem_)); }

void Semaphore::release(int n) {
  int old = count_.fetch_add(n, std::memory_order_release);
  int to_wake = old < 0 ? (-old < n ? -old : n) : 0;
  while (to_wake-- > 0) sem_post(os(sem_));
}

bool Semaphore::try_acquire() {
  int old = count_.load(std::memory_order_relaxed);
  while (old > 0) {
    if (count_.compare_exchange_weak(old, old - 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
  return false;
}

void Semaphore::acquire() {
  if (!try_acquire()) wait_slow(-1);
}

bool Semaphore::acquire_for(std::chrono::microseconds timeout) {
  if (try_acquire()) return true;
  return wait_slow(timeout.count() < 0 ? 0 : timeout.count());
}

bool Semaphore::wait_slow(std::int64_t timeout_us) {
  for (int i = 0; i < spin_; ++i) {
    if (try_acquire()) return true;
  }
  int old = count_.fetch_sub(1, std::memory_order_acquire);
  if (old > 0) return true;
  if (timeout_us < 0) {
    while (sem_wait(os(sem_)) != 0 && errno == EINTR) {
    }
    return true;
  }
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += timeout_us / 1000000;
  deadline.tv_nsec += (timeout_us % 1000000) * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  for (;;) {
    if (sem_clockwait(os(sem_), CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno == EINTR) continue;
    break;
  }
  // Timed out: take back our place in the count, unless a release already
  // handed us a post, which we must then consume.
  int cur = count_.load(std::memory_order_relaxed);
  while (cur < 0) {
    if (count_.compare_exchange_weak(cur, cur + 1, std::memory_order_relaxed)) return false;
  }
  while (sem_wait(os(sem_)) != 0 && errno == EINTR) {
  }
  return true;
}
}  // namespace platform
