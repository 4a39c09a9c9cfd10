// The game's clock and the timer thread.
#include "n64os/timers.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>
#include <cstring>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "n64os/vi.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "runtime/translated.h"

namespace n64os {
namespace {

std::atomic<std::int64_t>& start_instant() {
  static std::atomic<std::int64_t> t{platform::time::monotonic_ns()};
  return t;
}

// The timer thread waits in its queue's semaphore between expiries; a short
// spin is enough since actions are rare.
struct TimerQueueTraits : moodycamel::ConcurrentQueueDefaultTraits {
  static const int MAX_SEMA_SPINS = 100;
};

struct TimerAction {
  enum Kind { Add, Remove, Tick, Reset } kind;
  std::uint32_t timer = 0;
  std::uint64_t deadline = 0, interval = 0;
  std::uint32_t queue = 0, message = 0;
  platform::Semaphore* ack = nullptr;  // Tick and Reset: released once handled
  std::uint8_t* rdram = nullptr;       // Add: the memory the record lives in
};

struct Armed {
  std::uint64_t deadline, interval;
  std::uint32_t queue, message;
  std::uint8_t* rdram;
};

struct Timers {
  moodycamel::BlockingConcurrentQueue<TimerAction, TimerQueueTraits> actions{192};
  std::atomic<bool> started{false};
  // Owned by the timer thread alone. The ordered set holds its own copy of
  // each key, so a record the game re-arms meanwhile cannot reorder it.
  std::set<std::pair<std::uint64_t, std::uint32_t>> order;
  std::map<std::uint32_t, Armed> armed;
  std::vector<platform::Semaphore*> acks;
};

// Never destroyed: the detached timer thread waits in its queue until the
// process ends.
Timers& timers() {
  static Timers* t = new Timers;
  return *t;
}

// The runtime writes the 64-bit fields as single host values, which the
// timer thread and game threads may do at the same moment.
void store_host_u64(std::uint8_t* rdram, std::uint32_t a, std::uint64_t v) {
  auto* p = reinterpret_cast<std::uint64_t*>(runtime::host_address(rdram, a));
  if (reinterpret_cast<std::uintptr_t>(p) % alignof(std::uint64_t) == 0)
    std::atomic_ref<std::uint64_t>(*p).store(v, std::memory_order_relaxed);
  else
    std::memcpy(p, &v, 8);
}

void disarm(Timers& t, std::uint32_t timer) {
  auto it = t.armed.find(timer);
  if (it == t.armed.end()) return;
  t.order.erase({it->second.deadline, timer});
  t.armed.erase(it);
}

void apply(Timers& t, const TimerAction& a) {
  switch (a.kind) {
    case TimerAction::Add:
      disarm(t, a.timer);
      t.armed[a.timer] = {a.deadline, a.interval, a.queue, a.message, a.rdram};
      t.order.insert({a.deadline, a.timer});
      break;
    case TimerAction::Remove:
      disarm(t, a.timer);
      break;
    case TimerAction::Reset:
      t.order.clear();
      t.armed.clear();
      if (a.ack) t.acks.push_back(a.ack);
      break;
    case TimerAction::Tick:
      if (a.ack) t.acks.push_back(a.ack);
      break;
  }
}

void fire_head(Timers& t) {
  auto [deadline, timer] = *t.order.begin();
  t.order.erase(t.order.begin());
  Armed a = t.armed[timer];
  post_host_message(static_cast<std::int32_t>(a.queue), a.message, false, kTimerMessage);
  if (a.interval == 0) {
    t.armed.erase(timer);
    return;
  }
  // The next expiry counts from this one, not from the old deadline.
  a.deadline = count_since_start() + a.interval;
  store_host_u64(a.rdram, timer + timer_field::kDeadline, a.deadline);
  t.armed[timer] = a;
  t.order.insert({a.deadline, timer});
}

void release_acks(Timers& t) {
  for (platform::Semaphore* s : t.acks) s->release();
  t.acks.clear();
}

void timer_thread_proc() {
  name_host_thread("Timer Thread");
  check_host_priority(3);
  Timers& t = timers();
  TimerAction a;
  for (;;) {
    while (t.actions.try_dequeue(a)) apply(t, a);
    if (deterministic_time_enabled()) {
      // Deadlines are in the retrace-based count here: compare them with
      // it, so machines in lockstep fire at the same retrace.
      while (!t.order.empty() && t.order.begin()->first <= count_since_start()) fire_head(t);
      release_acks(t);
      t.actions.wait_dequeue(a);
      apply(t, a);
      continue;
    }
    release_acks(t);
    if (t.order.empty()) {
      t.actions.wait_dequeue(a);
      apply(t, a);
      continue;
    }
    std::uint64_t deadline = t.order.begin()->first;
    std::int64_t expiry = start_instant().load() + static_cast<std::int64_t>(deadline * 1000 / 46875) * 1000;
    std::int64_t remaining = expiry - platform::time::monotonic_ns();
    if (remaining >= 1000) {
      // Truncated to whole milliseconds: a timer may fire up to 1 ms early.
      if (t.actions.wait_dequeue_timed(a, std::chrono::milliseconds(remaining / 1000000))) {
        apply(t, a);
        continue;
      }
    }
    fire_head(t);
  }
}

void post_action(const TimerAction& a) { timers().actions.enqueue(a); }

// Sends a Tick or Reset and waits until the timer thread has handled it.
void round_trip(TimerAction::Kind kind) {
  if (!timers().started.load()) {
    if (kind == TimerAction::Reset) post_action({TimerAction::Reset});
    return;
  }
  platform::Semaphore ack{0, 100};
  post_action({kind, 0, 0, 0, 0, 0, &ack});
  ack.acquire();
}

}  // namespace

std::int64_t counter_to_ns(std::int64_t ticks, std::int64_t frequency) {
  if (frequency == 10000000) return ticks * 100;
  std::int64_t whole = ticks / frequency, part = ticks % frequency;
  return whole * 1000000000LL + part * 1000000000LL / frequency;
}

std::int64_t start_time() { return start_instant().load(); }
std::int64_t uptime_ns() { return platform::time::monotonic_ns() - start_instant().load(); }

std::uint64_t count_since_start() {
  if (deterministic_time_enabled()) return retrace_count() * kCountPerRetrace;
  std::int64_t up = uptime_ns();
  if (up < 0) up = 0;
  return static_cast<std::uint64_t>(up) / 1000 * 46875 / 1000;
}

std::uint64_t game_time() { return count_since_start(); }

std::int32_t arm_timer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                       std::uint32_t queue, std::uint32_t message) {
  std::uint64_t now = count_since_start();
  std::uint64_t deadline = now + (countdown != 0 ? countdown : interval);
  store_host_u64(rdram, timer + timer_field::kInterval, interval);
  store_host_u64(rdram, timer + timer_field::kDeadline, deadline);
  runtime::store_u32(rdram, timer + timer_field::kQueue, queue);
  runtime::store_u32(rdram, timer + timer_field::kMessage, message);
  post_action({TimerAction::Add, timer, deadline, interval, queue, message, nullptr, rdram});
  return 0;
}

void start_timer_thread(std::uint8_t*) {
  Timers& t = timers();
  if (t.started.exchange(true)) return;
  std::thread(timer_thread_proc).detach();
}

void timers_catch_up() {
  if (timers().started.load()) round_trip(TimerAction::Tick);
}

int speed_multiplier() { return 1; }

void sleep_milliseconds(std::uint32_t ms) { platform::time::sleep_ms(ms); }

void sleep_until(const std::int64_t* instant_ns) {
  std::int64_t left = *instant_ns - platform::time::monotonic_ns();
  if (left <= 0) return;
  platform::time::sleep_ms(static_cast<std::uint32_t>((left + 999999) / 1000000));
}

void reset_clock_for_tests() { start_instant().store(platform::time::monotonic_ns()); }
void stop_all_timers() { round_trip(TimerAction::Reset); }
void reset_timers_for_tests() { round_trip(TimerAction::Reset); }

}  // namespace n64os
