/*
 * Bridges game code to the host OS layer. Each wrapper reads its arguments through the CPU
 * context, passes them to an n64os function and, where there is a result, writes it back with a
 * runtime return helper. No state is kept here: threads, queues and timers live behind the n64os
 * calls. The table at the end ties game addresses to these wrappers and is handed out by
 * os_native_table. Thread and message calls may switch game threads, so a wrapper can return long
 * after it was entered.
 */
#include "n64os/natives.h"

#include <iterator>

#include "n64os/audio.h"
#include "n64os/gfx.h"
#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "n64os/timers.h"
#include "n64os/vi.h"
#include "runtime/controllers.h"

using runtime::CpuContext;

namespace {
// n counts 32-bit argument words from 0, so a 64-bit argument takes two indexes, high word first.
std::uint32_t a(const std::uint8_t* rdram, const CpuContext* ctx, unsigned n) { return runtime::argument_u32(rdram, ctx, n); }
// Same word read as signed, so 0xFFFFFFFF arrives as -1; thread priorities and queue capacities
// are compared as signed numbers.
std::int32_t s(const std::uint8_t* rdram, const CpuContext* ctx, unsigned n) {
  return static_cast<std::int32_t>(runtime::argument_u32(rdram, ctx, n));
}
// A block-mode argument blocks only when it is exactly 1.
std::int32_t block_mode(const std::uint8_t* rdram, const CpuContext* ctx, unsigned n) { return a(rdram, ctx, n) == 1 ? 1 : 0; }
}  // namespace

extern "C" {

// Returns once the new host thread has reported ready. That thread then stays parked until it is
// started, so no game code runs in it yet.
void create_thread_native(std::uint8_t* rdram, CpuContext* ctx) {
  n64os::thread_create(rdram, a(rdram, ctx, 0), s(rdram, ctx, 1), a(rdram, ctx, 2), a(rdram, ctx, 3), a(rdram, ctx, 4),
                       s(rdram, ctx, 5));
}
// From a game thread, the started thread takes over before this returns only if its priority is
// strictly higher; at equal priority it waits in the run queue.
void start_thread_native(std::uint8_t* rdram, CpuContext* ctx) { n64os::thread_start(rdram, a(rdram, ctx, 0)); }
// Zero means the calling thread. Destroying oneself throws thread_terminated through this wrapper,
// so nothing after the call runs.
void destroy_thread_native(std::uint8_t* rdram, CpuContext* ctx) { n64os::thread_destroy(rdram, a(rdram, ctx, 0)); }
// Zero means the calling thread. If a caller at 10 raises a runnable thread from 5 to 12, that
// thread is moved up the run queue and runs before this returns.
void set_thread_priority_native(std::uint8_t* rdram, CpuContext* ctx) {
  n64os::thread_set_priority(rdram, a(rdram, ctx, 0), s(rdram, ctx, 1));
}
void get_thread_priority_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, n64os::thread_get_priority(rdram, a(rdram, ctx, 0)));
}
void get_thread_id_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, n64os::thread_get_id(rdram, a(rdram, ctx, 0)));
}

// The array needs room for as many 4-byte messages as the capacity. Both waiter lists are zeroed,
// so no thread may be waiting on the queue at this point.
void create_message_queue_native(std::uint8_t* rdram, CpuContext* ctx) {
  n64os::mq_init(rdram, a(rdram, ctx, 0), a(rdram, ctx, 1), s(rdram, ctx, 2));
}
// Gives 0 when the message went in and -1 when a non-blocking send met a full queue. A host thread
// gets 0 at once, as its message is only posted for later delivery.
void send_message_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, n64os::mq_send(rdram, a(rdram, ctx, 0), a(rdram, ctx, 1), block_mode(rdram, ctx, 2)));
}
// Puts the message ahead of the waiting ones by stepping the first index back: with capacity 8 and
// first 0, it lands in slot (8 + 0 - 1) % 8 = 7.
void jam_message_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, n64os::mq_jam(rdram, a(rdram, ctx, 0), a(rdram, ctx, 1), block_mode(rdram, ctx, 2)));
}
// An output address of 0 takes the message and drops its value; -1 means a non-blocking receive
// found the queue empty.
void receive_message_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, n64os::mq_receive(rdram, a(rdram, ctx, 0), a(rdram, ctx, 1), block_mode(rdram, ctx, 2)));
}
void set_event_message_native(std::uint8_t* rdram, CpuContext* ctx) {
  n64os::set_event_message(a(rdram, ctx, 0), a(rdram, ctx, 1), a(rdram, ctx, 2));
}

void vi_set_mode_native(std::uint8_t* rdram, CpuContext* ctx) { n64os::store_vi_mode(rdram, a(rdram, ctx, 0)); }
void vi_set_event_native(std::uint8_t* rdram, CpuContext* ctx) {
  n64os::set_vi_event(a(rdram, ctx, 0), a(rdram, ctx, 1), s(rdram, ctx, 2));
}
void vi_swap_buffer_native(std::uint8_t* rdram, CpuContext* ctx) { n64os::queue_framebuffer_swap(a(rdram, ctx, 0)); }
void vi_set_features_native(std::uint8_t* rdram, CpuContext* ctx) { n64os::set_vi_features(a(rdram, ctx, 0)); }
// Only the low 8 bits count: 0x100 arrives as 0.
void vi_black_native(std::uint8_t* rdram, CpuContext* ctx) {
  n64os::set_vi_black(static_cast<std::uint8_t>(a(rdram, ctx, 0)));
}
void vi_current_framebuffer_native(std::uint8_t*, CpuContext* ctx) {
  runtime::return_s32(ctx, static_cast<std::int32_t>(n64os::displayed_framebuffer()));
}
void ignore_float_native(std::uint8_t*, CpuContext*) {}

// Keeps the low 32 bits, so the value wraps; an unsigned difference still holds across the wrap,
// as 0x10 - 0xFFFFFFF0 = 0x20.
void get_count_native(std::uint8_t*, CpuContext* ctx) {
  runtime::return_u32(ctx, static_cast<std::uint32_t>(n64os::count_since_start()));
}
void get_time_native(std::uint8_t*, CpuContext* ctx) { runtime::return_u64(ctx, n64os::game_time()); }
void set_timer_native(std::uint8_t* rdram, CpuContext* ctx) {
  // a1 is the padding before the 64-bit countdown in a2/a3.
  std::uint64_t countdown = (std::uint64_t(a(rdram, ctx, 2)) << 32) | a(rdram, ctx, 3);
  // High word first, like the countdown: words 1 and 0 give 4294967296, words 0 and 5000 give
  // 5000.
  std::uint64_t interval = (std::uint64_t(a(rdram, ctx, 4)) << 32) | a(rdram, ctx, 5);
  runtime::return_s32(ctx, n64os::arm_timer(rdram, a(rdram, ctx, 0), countdown, interval, a(rdram, ctx, 6), a(rdram, ctx, 7)));
}
void virtual_to_physical_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_u32(ctx, n64os::kseg_to_physical(a(rdram, ctx, 0)));
}

// Returns the requested rate unchanged, so the game sees no rounding.
void ai_set_frequency_native(std::uint8_t* rdram, CpuContext* ctx) {
  std::uint32_t rate = a(rdram, ctx, 0);
  n64os::set_audio_frequency(rate);
  runtime::return_u32(ctx, rate);
}
void ai_set_next_buffer_native(std::uint8_t* rdram, CpuContext* ctx) {
  n64os::queue_audio_samples(rdram, a(rdram, ctx, 0), a(rdram, ctx, 1));
  runtime::return_s32(ctx, 0);
}
void start_sp_task_native(std::uint8_t* rdram, CpuContext* ctx) { n64os::submit_rsp_task(rdram, a(rdram, ctx, 0)); }

// The body leaves the context alone, so the result register keeps its old value; a call whose
// result must be 0 needs a return_zero wrapper instead.
#define ZVK_NOOP(name) \
  void name(std::uint8_t*, CpuContext*) {}
ZVK_NOOP(noop_native_002bad70)
ZVK_NOOP(noop_native_002bcea0)
ZVK_NOOP(noop_native_002bcf40)
ZVK_NOOP(noop_native_002bd1b0)
ZVK_NOOP(noop_native_002bd220)
ZVK_NOOP(noop_native_002bd0a0)
ZVK_NOOP(noop_native_002b9da8)
ZVK_NOOP(noop_native_002ba050)
ZVK_NOOP(noop_native_002ba000)
ZVK_NOOP(noop_native_002ba280)
ZVK_NOOP(noop_native_002b7ac0)
// The game hands whatever v0 holds after the first of this pair to the
// second; neither touches it.
ZVK_NOOP(noop_native_002bce60)
ZVK_NOOP(noop_native_002bce80)
ZVK_NOOP(noop_direct_native)
#undef ZVK_NOOP
void return_zero_native_002bd090(std::uint8_t*, CpuContext* ctx) { runtime::return_s32(ctx, 0); }
void return_zero_native_002ba070(std::uint8_t*, CpuContext* ctx) { runtime::return_s32(ctx, 0); }
}

namespace n64os {
namespace {
// Rows are in ascending address order with no address twice; keep both when adding one. A hex
// suffix in a wrapper's name repeats its row's address, so change them together.
constexpr NativeEntry kNatives[] = {
    {0x002B7210, ai_set_frequency_native},
    {0x002B7330, ai_set_next_buffer_native},
    {0x002B73E0, controller_start_query_native},
    {0x002B7468, controller_get_query_native},
    {0x002B7490, controller_start_read_native},
    {0x002B7524, controller_get_read_native},
    {0x002B77B0, controller_init_native},
    {0x002B7AC0, noop_native_002b7ac0},
    {0x002B7B80, rumble_stop_native},
    {0x002B7D44, rumble_start_native},
    {0x002B9DA8, noop_native_002b9da8},
    {0x002B9EAC, start_sp_task_native},
    {0x002BA000, noop_native_002ba000},
    {0x002BA050, noop_native_002ba050},
    {0x002BA070, return_zero_native_002ba070},
    {0x002BA0E0, vi_black_native},
    {0x002BA240, vi_current_framebuffer_native},
    {0x002BA280, noop_native_002ba280},
    {0x002BA580, vi_set_event_native},
    {0x002BA5E0, vi_set_mode_native},
    {0x002BA630, vi_set_features_native},
    {0x002BA7A0, ignore_float_native},
    {0x002BA7F0, vi_swap_buffer_native},
    {0x002BAB90, create_message_queue_native},
    {0x002BABC0, create_thread_native},
    {0x002BACB0, get_thread_id_native},
    {0x002BACD0, get_thread_priority_native},
    {0x002BACF0, get_time_native},
    {0x002BAD70, noop_native_002bad70},
    {0x002BB090, jam_message_native},
    {0x002BB1D0, receive_message_native},
    {0x002BB350, send_message_native},
    {0x002BB480, set_event_message_native},
    {0x002BB520, set_thread_priority_native},
    {0x002BB5F0, set_timer_native},
    {0x002BB680, start_thread_native},
    {0x002BBAF0, virtual_to_physical_native},
    {0x002BCD50, destroy_thread_native},
    {0x002BCE30, get_count_native},
    {0x002BCE60, noop_native_002bce60},
    {0x002BCE80, noop_native_002bce80},
    {0x002BCEA0, noop_native_002bcea0},
    {0x002BCF40, noop_native_002bcf40},
    {0x002BD090, return_zero_native_002bd090},
    {0x002BD0A0, noop_native_002bd0a0},
    {0x002BD1B0, noop_native_002bd1b0},
    {0x002BD220, noop_native_002bd220},
};
}  // namespace

// count is written unconditionally and must not be null. The array is static, so the caller must
// not free it.
const NativeEntry* os_native_table(std::size_t* count) {
  *count = std::size(kNatives);
  return kNatives;
}
}  // namespace n64os
