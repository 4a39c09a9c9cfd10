// Game threads on host threads. Exactly one game thread runs game code at any
// time; a switch is one release of the next thread's resume semaphore and one
// acquire of the caller's own. The records, the run queue and every list are
// touched only by the running game thread, ordered by those hand-overs.
#include "n64os/threads.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "n64os/message_queue.h"
#include "platform/thread.h"
#include "runtime/run_state.h"
#include "runtime/thread_entry.h"
#include "runtime/translated.h"

namespace n64os {

struct UltraThreadContext {
  // A switch touches only these two: the thread handing over writes the
  // resume count, the woken one takes it and reads the flag. They share a
  // cache line of their own, so a wake-up moves that one line between cores
  // and never the line of another thread's context that happens to follow.
  alignas(64) platform::Semaphore resume{0, 10000};
  // Set by another thread that destroyed this one (or by shutdown) before it
  // releases the resume semaphore. The woken thread reads this flag rather
  // than its record, which the destroyer may already be reusing.
  std::atomic<bool> destroyed{false};
  alignas(64) std::thread host;
  platform::Semaphore ready{0, 10000};
  std::uint64_t handle = 0;
};

namespace {
using runtime::load_u32;
using runtime::store_u32;
namespace f = thread_field;

struct Scheduler {
  std::atomic<ThreadNameCallback*> name_callback{nullptr};
  moodycamel::BlockingConcurrentQueue<UltraThreadContext*> ended{192};
  std::thread joiner;
  std::mutex live_mutex;  // guards live and next_handle
  // Thread records hold a handle, not the context's address: the records
  // are game memory, which the sync test and netplay hash, and two runs or
  // two peers must hash alike whatever their heaps look like. Handles count
  // up in creation order, which the game decides.
  std::unordered_map<std::uint64_t, UltraThreadContext*> live;
  std::uint64_t next_handle = 1;
  std::atomic<int> live_count{0};
  // Contexts of threads that ended once the program began to end, kept
  // until every game thread has: until then the one still running may look
  // a thread up by its record, which still names it (a thread in the run
  // queue, say), and must find it there, not freed. Guarded by live_mutex.
  std::vector<UltraThreadContext*> held;
};

Scheduler& sched() {
  static Scheduler s;
  return s;
}

// What every switch reads or writes lives outside the scheduler, in
// variables set up before any code runs, so reaching them is a plain load
// with no check of a function-local static on the way.
//
// The head of the run queue (a game address): rewritten by the running
// thread at nearly every switch, so it has a cache line to itself and its
// moves between cores drag nothing else along.
alignas(64) constinit std::uint32_t g_run_queue = 0;
alignas(64) constinit std::atomic<bool> g_shutting_down{false};
// Every switch finds the next thread's context by its handle; through the
// map alone that is a lock and a hash each time. Each live context also sits
// in the slot its handle picks, the slot naming the handle it holds so that
// a reader can tell it from a later thread's; only a slot shared by two live
// threads sends a lookup to the map. Written under live_mutex, read without.
struct Slot {
  std::atomic<std::uint64_t> handle{0};
  std::atomic<UltraThreadContext*> context{nullptr};
};
constexpr std::size_t kSlots = 256;
constinit Slot g_slots[kSlots];

thread_local bool t_game_thread = false;
thread_local std::uint32_t t_current = 0;
thread_local UltraThreadContext* t_context = nullptr;  // the context of t_current, on its own host thread

std::int32_t priority_of(std::uint8_t* rdram, std::uint32_t t) {
  return static_cast<std::int32_t>(load_u32(rdram, t + f::kPriority));
}
UltraThreadContext* context_of(std::uint8_t* rdram, std::uint32_t t) {
  std::uint64_t handle;
  std::memcpy(&handle, runtime::host_address(rdram, t + f::kContext), sizeof handle);
  if (handle == 0) return nullptr;
  Slot& slot = g_slots[handle % kSlots];
  if (slot.handle.load(std::memory_order_acquire) == handle) {
    UltraThreadContext* c = slot.context.load(std::memory_order_acquire);
    // Still the same handle: c was not replaced after the first look.
    if (slot.handle.load(std::memory_order_relaxed) == handle) return c;
  }
  std::lock_guard lock(sched().live_mutex);
  auto it = sched().live.find(handle);
  return it == sched().live.end() ? nullptr : it->second;
}
// Both under live_mutex.
void fill_slot(UltraThreadContext* c) {
  Slot& slot = g_slots[c->handle % kSlots];
  if (slot.handle.load(std::memory_order_relaxed) != 0) return;  // another live thread keeps it
  slot.context.store(c, std::memory_order_release);
  slot.handle.store(c->handle, std::memory_order_release);
}
void clear_slot(UltraThreadContext* c) {
  Slot& slot = g_slots[c->handle % kSlots];
  if (slot.handle.load(std::memory_order_relaxed) != c->handle) return;
  slot.handle.store(0, std::memory_order_release);
  slot.context.store(nullptr, std::memory_order_release);
}
void set_context(std::uint8_t* rdram, std::uint32_t t, UltraThreadContext* c) {
  const std::uint64_t handle = c ? c->handle : 0;
  std::memcpy(runtime::host_address(rdram, t + f::kContext), &handle, sizeof handle);
}
void set_state(std::uint8_t* rdram, std::uint32_t t, std::uint16_t s) { runtime::store_u16(rdram, t + f::kState, s); }

// The head word of a list: a host variable for the run queue, else a word in
// game memory.
std::uint32_t head_of(std::uint8_t* rdram, std::uint32_t list) {
  return list == kRunQueue ? g_run_queue : load_u32(rdram, list);
}
void set_head(std::uint8_t* rdram, std::uint32_t list, std::uint32_t t) {
  if (list == kRunQueue)
    g_run_queue = t;
  else
    store_u32(rdram, list, t);
}

std::uint32_t resolve(std::uint32_t t) { return t ? t : t_current; }

// Asks for a line in the state a write needs, so that reading a field and
// then writing it costs one transfer from the core that last wrote it, not
// two; a hint only.
inline void want_for_write(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
#else
  __builtin_prefetch(p, 1);
#endif
}

// A woken thread goes on to rewrite its own record, the list it waited in
// and the run queue, all last written on the core that woke it. Asking for
// them together overlaps the transfers that would otherwise come one by one.
void claim_after_wake(std::uint8_t* rdram, std::uint32_t waited) {
  if (t_current == 0) return;
  want_for_write(runtime::host_address(rdram, t_current));
  if (waited != 0 && waited != kRunQueue) want_for_write(runtime::host_address(rdram, waited));
  want_for_write(&g_run_queue);
}

void free_context(UltraThreadContext* c) {
  if (c->host.joinable()) c->host.join();
  {
    std::lock_guard lock(sched().live_mutex);
    clear_slot(c);
    sched().live.erase(c->handle);
  }
  delete c;
  sched().live_count.fetch_sub(1);
}

// An ended thread's context: freed at once while the game runs (its record
// no longer names it), held while the program ends.
void retire(UltraThreadContext* c) {
  if (!g_shutting_down.load()) {
    free_context(c);
    return;
  }
  if (c->host.joinable()) c->host.join();
  std::lock_guard lock(sched().live_mutex);
  sched().held.push_back(c);
}

void free_held() {
  std::vector<UltraThreadContext*> held;
  {
    std::lock_guard lock(sched().live_mutex);
    held.swap(sched().held);
  }
  for (UltraThreadContext* c : held) free_context(c);
}

std::size_t held_count() {
  std::lock_guard lock(sched().live_mutex);
  return sched().held.size();
}

// Once no game thread is left: no run queue, no shutdown in progress.
void reset_scheduler() {
  Scheduler& s = sched();
  UltraThreadContext* c = nullptr;
  while (s.ended.try_dequeue(c)) free_context(c);
  free_held();
  g_run_queue = 0;
  g_shutting_down.store(false);
}

// Hands the processor on from a thread that has ended: the next runnable
// thread, waiting for host messages while there is none.
void run_next_after_end(std::uint8_t* rdram) {
  while (thread_list_empty(rdram, kRunQueue)) wait_host_message(rdram);
  std::uint32_t next = thread_list_pop(rdram, kRunQueue);
  context_of(rdram, next)->resume.release();
}

void guest_host_entry(std::uint8_t* rdram, std::uint32_t t, std::uint32_t entry, std::uint32_t arg,
                      UltraThreadContext* ctx) {
  t_current = t;
  t_context = ctx;
  t_game_thread = true;
  std::string name;
  if (ThreadNameCallback* cb = sched().name_callback.load())
    cb(name, runtime::host_address(rdram, t));
  else
    name = "Game Thread " + std::to_string(static_cast<std::int32_t>(load_u32(rdram, t + f::kId)));
  name_host_thread(name);
  ctx->ready.release();

  bool hand_on = false;
  try {
    await_resume(rdram, ctx);
    runtime::run_thread_entry(rdram, entry, load_u32(rdram, t + f::kStack), arg);
    hand_on = true;
  } catch (const thread_terminated&) {
    // Destroyed by another thread: that thread is still running and must not
    // be disturbed. Destroyed by itself: this thread still holds the processor.
    hand_on = !ctx->destroyed.load(std::memory_order_acquire) && !g_shutting_down.load();
  }
  if (hand_on) {
    set_context(rdram, t, nullptr);
    try {
      run_next_after_end(rdram);
    } catch (const thread_terminated&) {
      // The program is ending while this thread waited for a runnable thread.
    }
  }
  sched().ended.enqueue(ctx);
}

void joiner_thread_proc() {
  name_host_thread("Thread Joiner");
  UltraThreadContext* c = nullptr;
  while (!runtime::exit_requested()) {
    if (sched().ended.wait_dequeue_timed(c, std::chrono::milliseconds(10))) retire(c);
  }
}

}  // namespace

void set_thread_name_callback(ThreadNameCallback* callback) { sched().name_callback.store(callback); }

void thread_list_insert(std::uint8_t* rdram, std::uint32_t list, std::uint32_t t) {
  std::int32_t p = priority_of(rdram, t);
  std::uint32_t head = head_of(rdram, list);
  if (head == 0 || priority_of(rdram, head) <= p) {
    store_u32(rdram, t + f::kNext, head);
    set_head(rdram, list, t);
  } else {
    std::uint32_t prev = head;
    for (std::uint32_t next = load_u32(rdram, prev + f::kNext); next && priority_of(rdram, next) > p;
         next = load_u32(rdram, prev + f::kNext))
      prev = next;
    store_u32(rdram, t + f::kNext, load_u32(rdram, prev + f::kNext));
    store_u32(rdram, prev + f::kNext, t);
  }
  store_u32(rdram, t + f::kQueue, list);
}

std::uint32_t thread_list_pop(std::uint8_t* rdram, std::uint32_t list) {
  std::uint32_t t = head_of(rdram, list);
  if (t == 0) return 0;
  set_head(rdram, list, load_u32(rdram, t + f::kNext));
  store_u32(rdram, t + f::kQueue, 0);
  return t;
}

bool thread_list_remove(std::uint8_t* rdram, std::uint32_t list, std::uint32_t t) {
  if (list == 0) return false;
  std::uint32_t prev = 0;
  for (std::uint32_t cur = head_of(rdram, list); cur; prev = cur, cur = load_u32(rdram, cur + f::kNext)) {
    if (cur != t) continue;
    std::uint32_t next = load_u32(rdram, cur + f::kNext);
    if (prev)
      store_u32(rdram, prev + f::kNext, next);
    else
      set_head(rdram, list, next);
    store_u32(rdram, t + f::kNext, 0);
    store_u32(rdram, t + f::kQueue, 0);
    return true;
  }
  return false;
}

bool thread_list_empty(std::uint8_t* rdram, std::uint32_t list) { return head_of(rdram, list) == 0; }
std::uint32_t thread_list_head(std::uint8_t* rdram, std::uint32_t list) { return head_of(rdram, list); }

void thread_create(std::uint8_t* rdram, std::uint32_t t, std::int32_t id, std::uint32_t entry, std::uint32_t arg,
                   std::uint32_t sp, std::int32_t priority) {
  store_u32(rdram, t + f::kNext, 0);
  store_u32(rdram, t + f::kQueue, 0);
  store_u32(rdram, t + f::kPriority, static_cast<std::uint32_t>(priority));
  store_u32(rdram, t + f::kId, static_cast<std::uint32_t>(id));
  set_state(rdram, t, 0);
  store_u32(rdram, t + f::kStack, sp - 16);
  auto* ctx = new UltraThreadContext;
  {
    std::lock_guard lock(sched().live_mutex);
    ctx->handle = sched().next_handle++;
    sched().live.emplace(ctx->handle, ctx);
    fill_slot(ctx);
  }
  set_context(rdram, t, ctx);
  sched().live_count.fetch_add(1);
  ctx->host = std::thread(guest_host_entry, rdram, t, entry, arg, ctx);
  ctx->ready.acquire();
  // Made after the end began wakes the threads: it ends at its first wait.
  if (g_shutting_down.load()) ctx->resume.release();
}

void thread_start(std::uint8_t* rdram, std::uint32_t t) {
  if (t_current != 0) {
    make_runnable(rdram, t);
    preempt_check(rdram);
    return;
  }
  // The game start thread starting the game's first thread: it runs at once,
  // without passing through the run queue.
  set_state(rdram, t, 1);
  if (UltraThreadContext* c = context_of(rdram, t)) c->resume.release();
}

void thread_destroy(std::uint8_t* rdram, std::uint32_t t) {
  t = resolve(t);
  if (t == 0) return;
  if (t == t_current) throw thread_terminated{};
  if (runtime::load_u16(rdram, t + f::kState) != 0) thread_list_remove(rdram, load_u32(rdram, t + f::kQueue), t);
  UltraThreadContext* c = context_of(rdram, t);
  if (!c) return;
  set_context(rdram, t, nullptr);
  c->destroyed.store(true, std::memory_order_release);
  c->resume.release();
}

void thread_set_priority(std::uint8_t* rdram, std::uint32_t t, std::int32_t priority) {
  t = resolve(t);
  if (t == 0 || priority_of(rdram, t) == priority) return;
  store_u32(rdram, t + f::kPriority, static_cast<std::uint32_t>(priority));
  if (t != t_current && runtime::load_u16(rdram, t + f::kState) != 0) {
    std::uint32_t list = load_u32(rdram, t + f::kQueue);
    if (thread_list_remove(rdram, list, t)) thread_list_insert(rdram, list, t);
  }
  preempt_check(rdram);
}

std::int32_t thread_get_priority(std::uint8_t* rdram, std::uint32_t t) {
  t = resolve(t);
  return t ? priority_of(rdram, t) : 0;
}

std::int32_t thread_get_id(std::uint8_t* rdram, std::uint32_t t) {
  t = resolve(t);
  return t ? static_cast<std::int32_t>(load_u32(rdram, t + f::kId)) : 0;
}

void make_runnable(std::uint8_t* rdram, std::uint32_t t) {
  thread_list_insert(rdram, kRunQueue, t);
  set_state(rdram, t, 1);
}

void preempt_check(std::uint8_t* rdram) {
  std::uint32_t self = t_current;
  if (self == 0) return;  // the game start thread has no record to queue
  std::uint32_t head = g_run_queue;
  if (head == 0 || priority_of(rdram, head) <= priority_of(rdram, self)) return;
  thread_list_pop(rdram, kRunQueue);
  make_runnable(rdram, self);
  hand_over_to(rdram, head);
}

void block_and_run_next(std::uint8_t* rdram) {
  UltraThreadContext* self = t_context;
  const std::uint32_t waited = t_current ? load_u32(rdram, t_current + f::kQueue) : 0;
  while (thread_list_empty(rdram, kRunQueue)) wait_host_message(rdram);
  std::uint32_t next = thread_list_pop(rdram, kRunQueue);
  // The next thread may be this one: a host message made it runnable again.
  context_of(rdram, next)->resume.release();
  await_resume(rdram, self);
  claim_after_wake(rdram, waited);
}

void hand_over_to(std::uint8_t* rdram, std::uint32_t t) {
  UltraThreadContext* self = t_context;
  context_of(rdram, t)->resume.release();
  await_resume(rdram, self);
}

void await_resume(std::uint8_t*, UltraThreadContext* ctx) {
  ctx->resume.acquire();
  if (ctx->destroyed.load(std::memory_order_acquire) || g_shutting_down.load()) throw thread_terminated{};
}

void yield_forever(std::uint8_t* rdram) {
  if (t_current == 0) {
    // No game thread of its own (the game start thread after the boot code):
    // it must not compete with the game threads for the processor.
    g_shutting_down.wait(false);
    throw thread_terminated{};
  }
  for (;;) {
    wait_host_message(rdram);
    // A message delivered while the program ends may have made a thread
    // runnable that has ended already: nothing is handed on any more.
    if (g_shutting_down.load()) throw thread_terminated{};
    std::uint32_t head = g_run_queue;
    if (head && priority_of(rdram, head) > priority_of(rdram, t_current)) {
      thread_list_pop(rdram, kRunQueue);
      make_runnable(rdram, t_current);
      hand_over_to(rdram, head);
    }
  }
}

std::uint32_t current_guest_thread() { return t_current; }
bool on_game_thread() { return t_game_thread; }
void mark_game_thread() { t_game_thread = true; }

void start_joiner_thread() {
  Scheduler& s = sched();
  if (!s.joiner.joinable()) s.joiner = std::thread(joiner_thread_proc);
}

void release_parked_threads() {
  Scheduler& s = sched();
  g_shutting_down.store(true);
  g_shutting_down.notify_all();
  int count = 0;
  {
    std::lock_guard lock(s.live_mutex);
    for (auto& [handle, c] : s.live) {
      c->resume.release();
      ++count;
    }
  }
  wake_host_message_waiters(count + 1);
}

void join_joiner_thread() {
  Scheduler& s = sched();
  release_parked_threads();
  if (s.joiner.joinable()) s.joiner.join();
  // Threads that ended after the joiner stopped. A thread still running game
  // code that makes no OS call cannot be stopped; it is left to the process end.
  UltraThreadContext* c = nullptr;
  for (int waited_ms = 0; unended_game_threads() > 0 && waited_ms < 2000;) {
    if (s.ended.wait_dequeue_timed(c, std::chrono::milliseconds(10)))
      retire(c);
    else
      waited_ms += 10;
  }
  if (const int running = unended_game_threads(); running > 0) {
    // Such a thread may still make an OS call: it must find the shutdown,
    // and every context it may look up stays.
    std::fprintf(stderr, "[ZVK] %d game thread(s) did not end at shutdown\n", running);
    return;
  }
  free_held();
  // Every game thread is gone: the next run in this process starts from the
  // scheduler and host-message queue a fresh process has, not from the wake
  // records of this shutdown, which would end its threads at their first call.
  reset_scheduler();
  discard_host_messages();
}

void name_host_thread(std::string_view name) { platform::thread::set_current_name(name); }

void check_host_priority(int level) {
  if (level < 0 || level > 4) throw std::runtime_error("Invalid thread priority!");
}

void reset_scheduler_for_tests() { reset_scheduler(); }

int live_game_threads() { return sched().live_count.load(); }

int unended_game_threads() { return sched().live_count.load() - static_cast<int>(held_count()); }

}  // namespace n64os
