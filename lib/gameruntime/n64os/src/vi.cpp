// The VI thread, the VI states and their latch, the OS event table and
// deterministic time.
#include "n64os/vi.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "n64os/audio.h"
#include "n64os/gfx.h"
#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "n64os/timers.h"
#include "platform/time.h"
#include "runtime/run_state.h"
#include "runtime/translated.h"

namespace n64os {
namespace {

// One of two copies of the VI settings. Setters write the next copy, and latch_vi_registers makes
// it the shown one at a retrace.
struct ViState {
  const std::uint8_t* mode = nullptr;  // host view of a VI mode record
  std::uint32_t framebuffer = 0;
  std::uint32_t queue = 0;
  std::uint32_t message = 0;
  std::uint32_t flags = 0;
  std::uint32_t control = 0;
  // Retraces per VI message; 1 or less posts at each retrace.
  std::int32_t retrace_interval = 1;
};

struct EventSlot {
  std::uint32_t queue = 0, message = 0;
};

// The VI mode record as the game keeps it, word offsets on the game side.
namespace mode {
constexpr std::uint32_t kControl = 0x04, kWidth = 0x08, kBurst = 0x0C, kVSync = 0x10, kHSync = 0x14, kLeap = 0x18,
                        kHStart = 0x1C, kXScale = 0x20, kOrigin = 0x28, kYScale = 0x2C, kVStart = 0x30,
                        kVBurst = 0x34, kVIntr = 0x38;
}

// The record shown before the game starts: 320 wide, 16-bit, NTSC timing.
struct IdleMode {
  // Ten common words come first, then two identical five-word field records at offsets 0x28 and
  // 0x3C. The latch reads the first field record only.
  std::uint32_t words[20];
  IdleMode() {
    const std::uint32_t field[5] = {0x280, 0x400, 0x002501FF, 0x000E0204, 2};
    const std::uint32_t head[10] = {0x02000000u, 0x311E, 320, 0x03E52239, 0x20D, 0xC15, 0x0C150C15, 0x006C02EC, 0x200, 0};
    std::memcpy(words, head, sizeof head);
    std::memcpy(words + 10, field, sizeof field);
    std::memcpy(words + 15, field, sizeof field);
  }
};
const IdleMode kIdleMode;

// A mode record's word at a game-side offset; both views hold host-order words.
std::uint32_t mode_word(const std::uint8_t* m, std::uint32_t offset) {
  std::uint32_t v;
  std::memcpy(&v, m + offset, 4);
  return v;
}

struct Vi {
  std::mutex mutex;  // the VI mutex
  ViState states[2];
  int current = 0;
  EventSlot events[4];  // 4 SP, 5 SI, 6 AI, 9 DP
  ViRegisters latched{};
  std::uint32_t presented[14] = {};
  std::int32_t countdown = 1;
  std::uint64_t vi_counter = 0;
  bool idle_toggle = false;
  EventCallbacks callbacks;
  std::thread thread;

  std::atomic<bool> deterministic{false};
  std::atomic<std::uint64_t> retraces{0};
  std::atomic<std::int32_t> pending_tasks{0};
  bool base_set = false;  // deterministic retraces run on one game thread at a time
  std::int64_t base_ns = 0;
  std::int32_t det_countdown = 1;

  // Both accessors change meaning when a latch flips the index, so take them under the VI mutex.
  ViState& next() { return states[current ^ 1]; }
  ViState& shown() { return states[current]; }
};

Vi& vi() {
  static Vi v;
  return v;
}

// Folds the sparse event numbers into four array slots; the public functions drop an event that
// gives -1 before they index with it.
int event_slot(std::uint32_t event) {
  switch (event) {
    case 4: return 0;
    case 5: return 1;
    case 6: return 2;
    case 9: return 3;
    default: return -1;
  }
}

// Under the VI mutex.
void post_event_locked(Vi& v, std::uint32_t event, std::int32_t kind) {
  // The event must have a slot here, since -1 would index before the array. Queue 0 means nobody
  // registered, and nothing is posted.
  const EventSlot& e = v.events[event_slot(event)];
  if (e.queue) post_host_message(static_cast<std::int32_t>(e.queue), e.message, false, kind);
}

// Reads the shown state, so a queue given to set_vi_event gets its first message only after a
// latch.
void post_vi_message_locked(Vi& v) {
  const ViState& s = v.shown();
  if (s.queue) post_host_message(static_cast<std::int32_t>(s.queue), s.message, false, kViMessage);
}

}  // namespace

void set_event_callbacks(const EventCallbacks& callbacks) { vi().callbacks = callbacks; }
const EventCallbacks& event_callbacks() { return vi().callbacks; }

void set_event_message(std::uint32_t event, std::uint32_t queue, std::uint32_t message) {
  int slot = event_slot(event);
  if (slot < 0) return;
  std::lock_guard lock(vi().mutex);
  vi().events[slot] = {queue, message};
}

void post_event_message(std::uint32_t event, std::int32_t kind) {
  if (event_slot(event) < 0) return;
  std::lock_guard lock(vi().mutex);
  post_event_locked(vi(), event, kind);
}

void post_si_event() { post_event_message(5, kSiMessage); }

void set_vi_event(std::uint32_t queue, std::uint32_t message, std::int32_t retrace_interval) {
  std::lock_guard lock(vi().mutex);
  ViState& n = vi().next();
  n.queue = queue;
  n.message = message;
  n.retrace_interval = retrace_interval;
}

// The control word is copied now, which discards earlier feature changes. The other words are read
// through the kept pointer at each latch, so the record must stay in place, and edits to it show
// up later.
void store_vi_mode(std::uint8_t* rdram, std::uint32_t mode_record) {
  std::lock_guard lock(vi().mutex);
  ViState& n = vi().next();
  n.mode = runtime::host_address(rdram, mode_record);
  n.control = mode_word(n.mode, mode::kControl);
}

void queue_framebuffer_swap(std::uint32_t framebuffer) {
  std::lock_guard lock(vi().mutex);
  vi().next().framebuffer = framebuffer;
}

void set_vi_features(std::uint32_t features) {
  std::lock_guard lock(vi().mutex);
  ViState& n = vi().next();
  std::uint32_t& c = n.control;
  // Each feature has an on bit and an off bit. Off is tested second and wins if both are set; with
  // neither set, the feature keeps its state.
  if (features & 0x01) c |= 0x08;  // gamma on
  if (features & 0x02) c &= ~0x08u;
  if (features & 0x04) c |= 0x04;  // gamma dither on
  if (features & 0x08) c &= ~0x04u;
  if (features & 0x10) c |= 0x10;  // divot on
  if (features & 0x20) c &= ~0x10u;
  if (features & 0x40) {  // dither filter on, anti-alias mode cleared
    c |= 0x10000;
    c &= ~0x300u;
  }
  if (features & 0x80) {  // dither filter off, the mode's anti-alias mode back
    c &= ~0x10000u;
    if (n.mode) c = (c & ~0x300u) | (mode_word(n.mode, mode::kControl) & 0x300u);
  }
}

void set_vi_black(std::uint8_t black) {
  std::lock_guard lock(vi().mutex);
  std::uint32_t& f = vi().next().flags;
  f = black ? (f | kViBlackFlag) : (f & ~kViBlackFlag);
}

// A swap still waiting for its latch is not reported here.
std::uint32_t displayed_framebuffer() {
  std::lock_guard lock(vi().mutex);
  return vi().shown().framebuffer;
}

// Turns the next state into register values, then makes it the shown state. It takes the VI mutex
// itself, so callers must not hold it.
void latch_vi_registers() {
  Vi& v = vi();
  std::lock_guard lock(v.mutex);
  ViState& n = v.next();
  // Before any mode is set nothing flips, so swaps and queue settings stay pending in the next
  // state.
  if (!n.mode) return;
  const std::uint8_t* m = n.mode;
  std::uint32_t width = mode_word(m, mode::kWidth), field_origin = mode_word(m, mode::kOrigin);
  // With the idle record, framebuffer 0x80700000 becomes 0x00700000, and field origin 0x280 (640
  // bytes, one line of 320 two-byte pixels) gives 0x00700280.
  std::uint32_t origin = kseg_to_physical(n.framebuffer) + field_origin;
  // Without an origin of its own, a mode skips the first line of the buffer.
  if (field_origin == 0 && (n.control & 3) >= 2) origin += width * ((n.control & 3) == 2 ? 2 : 4);
  ViRegisters& r = v.latched;
  r[kViStatus] = n.control;
  r[kViOrigin] = origin;
  r[kViWidth] = width;
  r[kViBurst] = mode_word(m, mode::kBurst);
  r[kViVSync] = mode_word(m, mode::kVSync);
  r[kViHSync] = mode_word(m, mode::kHSync);
  r[kViLeap] = mode_word(m, mode::kLeap);
  r[kViXScale] = mode_word(m, mode::kXScale);
  // Blacking the screen zeroes only the horizontal start; the flag carries over from latch to
  // latch until set_vi_black(0).
  r[kViHStart] = (n.flags & kViBlackFlag) ? 0 : mode_word(m, mode::kHStart);
  r[kViVStart] = mode_word(m, mode::kVStart);
  r[kViVBurst] = mode_word(m, mode::kVBurst);
  r[kViIntr] = mode_word(m, mode::kVIntr);
  r[kViYScale] = mode_word(m, mode::kYScale);
  v.current ^= 1;
  // The new next state starts as a copy of the shown one. Otherwise a setter that changes one
  // field would build on settings from the latch before.
  v.next() = v.shown();
}

ViRegisters latched_vi_registers() {
  std::lock_guard lock(vi().mutex);
  return vi().latched;
}

std::uint32_t* vi_register_block() { return vi().presented; }

void resend_screen_update() { queue_screen_update(latched_vi_registers()); }

// Both 0x80700000 and 0xA0700000 give 0x00700000; addresses outside that range pass unchanged.
std::uint32_t kseg_to_physical(std::uint32_t address) {
  return (address >= 0x80000000u && address <= 0xBFFFFFFFu) ? (address & 0x1FFFFFFFu) : address;
}

void set_deterministic_time(bool on) {
  vi().deterministic.store(on);
  timers_catch_up();  // the timer thread changes which clock it compares with
}
bool deterministic_time_enabled() { return vi().deterministic.load(std::memory_order_acquire); }
std::uint64_t retrace_count() { return vi().retraces.load(std::memory_order_acquire); }

void add_submitted_task() {
  if (deterministic_time_enabled()) vi().pending_tasks.fetch_add(1);
}
// A task submitted before deterministic time was switched on was never
// counted; the counter must not go below 0 for it, or later waits end early.
void finish_submitted_task() {
  if (!deterministic_time_enabled()) return;
  std::int32_t cur = vi().pending_tasks.load();
  // A failed exchange reloads cur, so the loop ends either with one task taken off or with the
  // count seen at 0.
  while (cur > 0 && !vi().pending_tasks.compare_exchange_weak(cur, cur - 1)) {
  }
}
void wait_for_submitted_tasks() {
  while (vi().pending_tasks.load() > 0) platform::time::sleep_us(100);
}

void deterministic_retrace() {
  Vi& v = vi();
  // The count goes up first because the game clock derives from it: timers due at this retrace are
  // then already due in timers_catch_up.
  std::uint64_t n = v.retraces.fetch_add(1) + 1;
  std::int64_t now = platform::time::monotonic_ns();
  if (!v.base_set) {
    v.base_ns = now;
    v.base_set = true;
  }
  // Multiplying before dividing keeps rounding from adding up: n = 1 gives 16666 microseconds
  // after the base, n = 60 exactly 1000000.
  std::int64_t target = v.base_ns + static_cast<std::int64_t>(n * 1000000 / 60) * 1000;
  // After a stall the game is not made to catch up: pacing restarts from now.
  if (now - target > 100000000) {
    // Moving the base by the lateness puts the next target one sixtieth of a second from now.
    // Lateness of 100 ms or less leaves the base alone.
    v.base_ns += now - target;
    target = now;
  }
  platform::time::sleep_until_ns(target);
  // Timers due at this retrace post their messages before the pass collects.
  timers_catch_up();
  // Sends the registers of the previous latch, then latches anew, so a swap queued before this
  // retrace reaches the screen update at the next one.
  queue_screen_update(latched_vi_registers());
  latch_vi_registers();
  {
    // Runs after the latch, so the message uses the newest queue and interval. With interval 2 the
    // countdown goes 1 (post), 2, 1 (post), which is every second retrace.
    std::lock_guard lock(v.mutex);
    if (v.det_countdown <= 1) {
      post_vi_message_locked(v);
      v.det_countdown = v.shown().retrace_interval;
    } else {
      --v.det_countdown;
    }
    post_event_locked(v, 6, kEvent6Message);
  }
  // The mutex is released by now; it is not recursive, so a callback that uses the VI functions
  // would deadlock under it.
  drain_virtual_audio();
  if (v.callbacks.per_retrace) v.callbacks.per_retrace();
}

// One real-time retrace. Until the game starts it supplies its own mode and framebuffer and posts
// no messages; afterwards the idle settings stay in force until the game replaces them.
void vi_retrace_step() {
  Vi& v = vi();
  bool started = runtime::game_started();
  if (!started) {
    // The two idle buffers lie 0x25800 bytes apart, room for 320 by 240 two-byte pixels.
    std::uint32_t fb = v.idle_toggle ? 0x80725800u : 0x80700000u;
    v.idle_toggle = !v.idle_toggle;
    {
      // Scoped, because latched_vi_registers and latch_vi_registers below lock the same mutex.
      std::lock_guard lock(v.mutex);
      ViState& n = v.next();
      n.mode = reinterpret_cast<const std::uint8_t*>(kIdleMode.words);
      n.control = 0x311E;
      n.framebuffer = fb;
    }
    queue_blank_frame(fb);
  }
  queue_screen_update(latched_vi_registers());
  latch_vi_registers();
  if (started) {
    std::lock_guard lock(v.mutex);
    if (--v.countdown <= 0) {
      post_vi_message_locked(v);
      v.countdown = v.shown().retrace_interval;
    }
    post_event_locked(v, 6, kEvent6Message);
  }
  if (v.callbacks.per_retrace) v.callbacks.per_retrace();
}

namespace {
void vi_thread_proc() {
  name_host_thread("VI Thread");
  check_host_priority(4);
  Vi& v = vi();
  while (!runtime::exit_requested()) {
    std::int64_t now = platform::time::monotonic_ns();
    std::int64_t target = start_time() + static_cast<std::int64_t>(v.vi_counter * 1000000 / 60) * 1000;
    // A target already past, or 2 s or more ahead as after the start time is moved, means a
    // retrace at once.
    if (target < now || target - now >= 2000000000) target = now;
    sleep_until(&target);
    // Taken from the clock, not incremented, so retraces missed in a stall are skipped. At 100 ms
    // uptime this gives 6 + 1 = 7, for a target at 116666 microseconds.
    v.vi_counter = static_cast<std::uint64_t>(60 * uptime_ns()) / 1000000000 + 1;
    // In deterministic time a started game gets its retraces from deterministic_retrace; this loop
    // then only keeps pace.
    if (deterministic_time_enabled() && runtime::game_started()) continue;
    vi_retrace_step();
  }
}
}  // namespace

void start_vi_thread() {
  Vi& v = vi();
  if (!v.thread.joinable()) v.thread = std::thread(vi_thread_proc);
}

// Returns only once the thread sees the exit request, so that must be made first. A later
// start_vi_thread can then start a new thread.
void join_vi_thread() {
  if (vi().thread.joinable()) vi().thread.join();
}

// Call it with the VI thread joined, since that thread uses vi_counter and idle_toggle without the
// mutex. The callbacks and the deterministic switch survive.
void reset_vi_after_run() {
  Vi& v = vi();
  std::lock_guard lock(v.mutex);
  v.states[0] = v.states[1] = ViState{};
  v.current = 0;
  for (EventSlot& e : v.events) e = {};
  v.latched = {};
  std::memset(v.presented, 0, sizeof v.presented);
  v.countdown = 1;
  v.det_countdown = 1;
  v.vi_counter = 0;
  v.idle_toggle = false;
  v.retraces.store(0);
  v.pending_tasks.store(0);
  v.base_set = false;
}

void reset_vi_for_tests() {
  reset_vi_after_run();
  vi().deterministic.store(false);
}

}  // namespace n64os
