#pragma once
// A stage for game-thread scenarios: a fresh game memory, a boot thread that
// plays the game start thread (marked as a game thread, no record of its
// own), a step log in game memory, and a clean shutdown that releases every
// parked game thread and joins it.
#include <gtest/gtest.h>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kit/game_memory.h"
#include "n64os/gfx.h"
#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "n64os/vi.h"
#include "platform/thread.h"
#include "runtime/sections.h"
#include "runtime/translated.h"

namespace scenario {

// The step log: a count word, then one word per step.
constexpr std::uint32_t kLog = 0x80010000u;

inline void log_step(std::uint8_t* rdram, std::uint32_t step) {
  std::uint32_t n = runtime::load_u32(rdram, kLog);
  runtime::store_u32(rdram, kLog + 4 + 4 * n, step);
  runtime::store_u32(rdram, kLog, n + 1);
}

// Thread records, queues and message arrays at fixed places in game RAM.
constexpr std::uint32_t thread_record(int n) { return 0x80020000u + 0x100u * static_cast<std::uint32_t>(n); }
constexpr std::uint32_t queue_record(int n) { return 0x80030000u + 0x100u * static_cast<std::uint32_t>(n); }
constexpr std::uint32_t queue_array(int n) { return 0x80030080u + 0x100u * static_cast<std::uint32_t>(n); }
constexpr std::uint32_t stack_top(int n) { return 0x80400000u + 0x1000u * static_cast<std::uint32_t>(n); }

// Entry functions are registered under game addresses, as translated code is.
constexpr std::uint32_t entry_address(int n) { return 0x80600000u + 0x40u * static_cast<std::uint32_t>(n); }

class Stage : public ::testing::Test {
 protected:
  kit::GameMemory mem;
  std::uint8_t* rdram = mem.rdram();
  std::thread boot;
  // The library's semaphore waits with sem_timedwait, which the thread
  // sanitizer sees as the synchronisation it is.
  static inline moodycamel::LightweightSemaphore* done_signal = nullptr;
  static inline moodycamel::LightweightSemaphore* ready_signal = nullptr;
  moodycamel::LightweightSemaphore done{0, 100};
  moodycamel::LightweightSemaphore ready{0, 100};

  void SetUp() override {
    n64os::reset_scheduler_for_tests();
    n64os::reset_host_messages_for_tests();
    n64os::reset_vi_for_tests();
    n64os::reset_gfx_for_tests();
    done_signal = &done;
    ready_signal = &ready;
  }
  void TearDown() override {
    n64os::release_parked_threads();
    if (boot.joinable()) boot.join();
    n64os::join_joiner_thread();
    EXPECT_EQ(n64os::live_game_threads(), 0);
    n64os::reset_scheduler_for_tests();
    n64os::reset_host_messages_for_tests();
    n64os::set_deterministic_time(false);
    n64os::reset_vi_for_tests();
    n64os::reset_gfx_for_tests();
    done_signal = nullptr;
  }

  // Runs fn on the boot thread, which then parks as the game start thread does.
  void run_boot(std::function<void(std::uint8_t*)> fn) {
    boot = std::thread([this, fn] {
      n64os::mark_game_thread();
      fn(rdram);
      try {
        n64os::yield_forever(rdram);
      } catch (const n64os::thread_terminated&) {
      }
    });
  }

 public:
  static void finish() { done_signal->signal(); }
  // A game thread tells the test that it may act from outside now.
  static void signal_ready() { ready_signal->signal(); }
  bool wait_ready() { return ready.wait(5000000); }

 protected:
  bool wait_done(std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    return done.wait(std::chrono::duration_cast<std::chrono::microseconds>(limit).count());
  }
  std::vector<std::uint32_t> steps() const {
    std::vector<std::uint32_t> out;
    std::uint32_t n = mem.u32(kLog);
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(mem.u32(kLog + 4 + 4 * i));
    return out;
  }
};

inline void create(std::uint8_t* rdram, int n, std::int32_t priority, runtime::GuestFunction* entry,
                   std::uint32_t arg = 0) {
  runtime::set_function_at(entry_address(n), entry);
  n64os::thread_create(rdram, thread_record(n), n, entry_address(n), arg, stack_top(n), priority);
}

// Delivers pending host messages as a running game thread would.
inline void deliver_now(std::uint8_t* rdram) {
  std::thread([rdram] {
    n64os::mark_game_thread();
    n64os::deliver_host_messages(rdram);
  }).join();
}

// The messages a queue holds, oldest first, taken out of it.
inline std::vector<std::uint32_t> drain_queue(std::uint8_t* rdram, std::uint32_t queue) {
  std::vector<std::uint32_t> out;
  std::thread([&] {
    n64os::mark_game_thread();
    n64os::deliver_host_messages(rdram);
    constexpr std::uint32_t kOut = 0x80058000u;
    while (n64os::mq_take(rdram, queue, kOut, false)) out.push_back(runtime::load_u32(rdram, kOut));
  }).join();
  return out;
}

inline void make_queue(std::uint8_t* rdram, int n, std::int32_t capacity) {
  n64os::mq_init(rdram, queue_record(n), queue_array(n), capacity);
}

}  // namespace scenario
