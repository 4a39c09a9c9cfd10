/*
 * Answers the game's controller and rumble calls from callbacks that the host program sets. The
 * callbacks sit behind a mutex and the port count is an atomic, both in one shared state. Until
 * controller_init sets the count to 4, queries and reads touch no port. The extern "C" functions
 * at the end take their arguments from the CPU registers, call the runtime functions, and put
 * results in the game's memory or the return register.
 */
#include "runtime/controllers.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "n64os/vi.h"

namespace runtime {
namespace {

constexpr std::uint32_t kPorts = 4;

struct ControllerState {
  std::mutex mutex;
  InputCallbacks callbacks;
  // 0 until the game initialises its controllers, then 4.
  std::atomic<std::uint32_t> port_count{0};
};

ControllerState& state() {
  static ControllerState s;
  return s;
}

// Returns a copy, so the callbacks run without the mutex held and one of them may call
// set_input_callbacks without a deadlock.
InputCallbacks callbacks() {
  std::lock_guard lock(state().mutex);
  return state().callbacks;
}

// Fills one status record; true when the port answered.
bool fill_status(std::uint8_t* rdram, std::uint32_t record, const InputCallbacks& cb, std::uint32_t port) {
  // The low 32 bits are the kind of device and the high 32 the accessory: 0x0000000100000001 is
  // kind 1 with accessory 1. Without a callback the port reads as empty.
  std::uint64_t info = cb.device_info ? cb.device_info(port) : 0;
  auto kind = static_cast<std::uint32_t>(info);
  auto accessory = static_cast<std::uint32_t>(info >> 32);
  if (kind == 0) {
    // Type and status keep what the game had: a real console leaves them too.
    store_u8(rdram, record + 3, kNoController);
    return false;
  }
  store_u16(rdram, record, kind == 1 ? 5 : 0);
  store_u8(rdram, record + 2, accessory != 0 ? 1 : 0);
  store_u8(rdram, record + 3, 0);
  return true;
}

}  // namespace

void set_input_callbacks(const InputCallbacks& cb) {
  std::lock_guard lock(state().mutex);
  state().callbacks = cb;
}

std::uint32_t controller_port_count() { return state().port_count.load(); }

void reset_controllers_for_tests() {
  set_input_callbacks({});
  state().port_count.store(0);
}

// Bit p of the pattern is set when port p answers, so pads in ports 0 and 2 give 1 + 4 = 5. Status
// records are 4 bytes apart.
std::int32_t controller_init(std::uint8_t* rdram, std::uint32_t, std::uint8_t* pattern, std::uint32_t status_array) {
  *pattern = 0;
  state().port_count.store(kPorts);
  InputCallbacks cb = callbacks();
  for (std::uint32_t p = 0; p < kPorts; ++p) {
    if (fill_status(rdram, status_array + 4 * p, cb, p)) *pattern = static_cast<std::uint8_t>(*pattern | (1u << p));
  }
  return 0;
}

// The event is posted at once, as there is nothing to wait for; the answers are gathered later, in
// controller_get_query.
std::int32_t controller_start_query(std::uint8_t*, std::uint32_t) {
  n64os::post_si_event();
  return 0;
}

void controller_get_query(std::uint8_t* rdram, std::uint32_t status_array) {
  InputCallbacks cb = callbacks();
  std::uint32_t n = state().port_count.load();
  for (std::uint32_t p = 0; p < n; ++p) fill_status(rdram, status_array + 4 * p, cb, p);
}

std::int32_t controller_start_read(std::uint8_t*, std::uint32_t) {
  InputCallbacks cb = callbacks();
  // Polled once here for all ports, before the event tells the game that the read is done;
  // controller_get_read then fetches each pad.
  if (cb.poll) cb.poll();
  n64os::post_si_event();
  return 0;
}

// Maps a stick position to an eight-sided range. Full right (1, 0) comes to about 82 on x; the
// full diagonal (1, 1) is cut to length 1, gets a radius of about 98.4, and ends as 69 on both
// axes. The radius stays below 127, so the casts to int8 can't overflow.
void map_stick(float x, float y, std::int8_t* out_x, std::int8_t* out_y) {
  float m = std::fmin(1.0f, std::sqrt(x * x + y * y));
  float a = std::atan2(y, x);
  // Folds the angle into 0 to 45 degrees, as the eight sides are alike. The full turn is added
  // first because fmod keeps the sign: -30 degrees becomes 330, then 60, and the next line makes
  // it 30.
  float b = std::fmod(a + 6.2831855f, 1.5707964f);
  if (b > 0.7853982f) b = 1.5707964f - b;
  float c = std::sin((3.1415927f - b) + (-1.3941457f));
  float r = (80.7239f / c) * m;
  *out_x = static_cast<std::int8_t>(static_cast<int>(std::cos(a) * r));
  *out_y = static_cast<std::int8_t>(static_cast<int>(std::sin(a) * r));
}

// Fills as many records as there are ports, so the array must hold 4. Before controller_init the
// count is 0 and the records keep what they had.
void controller_get_read(PadRecord pads[4]) {
  InputCallbacks cb = callbacks();
  std::uint32_t n = state().port_count.load();
  for (std::uint32_t p = 0; p < n; ++p) {
    std::uint16_t buttons = 0;
    float x = 0.0f, y = 0.0f;
    PadRecord& pad = pads[p];
    if (!cb.read_pad || !cb.read_pad(p, &buttons, &x, &y)) {
      // No buttons either: an unplugged pad must never hold its last state.
      pad = PadRecord{0, 0, 0, kNoController, 0};
      continue;
    }
    pad.buttons = buttons;
    map_stick(x, y, &pad.stick_x, &pad.stick_y);
    pad.error = 0;
  }
}

std::int32_t controller_stub_zero(std::uint8_t*, std::uint32_t, std::uint32_t) { return 0; }

// Fills in the handle that rumble_set reads later: flags at 0, queue at 4, channel at 8. The flags
// are cleared before the device is looked at, so after a failed call rumble_set refuses the
// handle, even if an earlier call had succeeded. Returns 4 if the device is not kind 1, 1 if it
// has no accessory, and 11 if the accessory is not number 1.
std::int32_t rumble_pak_init(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t handle, std::uint32_t channel) {
  store_u32(rdram, handle + 4, queue);
  store_u32(rdram, handle + 8, channel);
  store_u8(rdram, handle + 0x65, 0xFF);
  store_u32(rdram, handle, 0);
  InputCallbacks cb = callbacks();
  if (!cb.device_info) return 4;
  std::uint64_t info = cb.device_info(channel);
  if (static_cast<std::uint32_t>(info) != 1) return 4;
  auto accessory = static_cast<std::uint32_t>(info >> 32);
  if (accessory == 0) return 1;
  if (accessory != 1) return 11;
  // This is the bit that rumble_set tests.
  store_u32(rdram, handle, 8);
  return 0;
}

namespace {
// Returns 5 for a handle whose init did not succeed. Without a rumble callback it still returns 0,
// so the game carries on as if the motor had obeyed.
std::int32_t rumble_set(std::uint8_t* rdram, std::uint32_t handle, bool on) {
  if ((load_u32(rdram, handle) & 8u) == 0) return 5;
  InputCallbacks cb = callbacks();
  if (cb.rumble) cb.rumble(load_u32(rdram, handle + 8), on);
  return 0;
}
}  // namespace

std::int32_t rumble_start(std::uint8_t* rdram, std::uint32_t handle) { return rumble_set(rdram, handle, true); }
std::int32_t rumble_stop(std::uint8_t* rdram, std::uint32_t handle) { return rumble_set(rdram, handle, false); }

void controller_task_hook() {}

}  // namespace runtime

using runtime::CpuContext;

namespace {
// Counts registers from r4, so arg(ctx, 2) is r6. This needs the argument registers to stay next
// to each other, in order, in CpuContext.
std::uint32_t arg(const CpuContext* ctx, unsigned n) { return static_cast<std::uint32_t>((&ctx->r4)[n]); }
}  // namespace

extern "C" {
void controller_init_native(std::uint8_t* rdram, CpuContext* ctx) {
  // The pattern goes to a local byte first because controller_init wants a host pointer, while the
  // game passed an address in its own memory.
  std::uint8_t pattern = 0;
  std::int32_t r = runtime::controller_init(rdram, arg(ctx, 0), &pattern, arg(ctx, 2));
  runtime::store_u8(rdram, arg(ctx, 1), pattern);
  runtime::return_s32(ctx, r);
}
void controller_start_query_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, runtime::controller_start_query(rdram, arg(ctx, 0)));
}
void controller_get_query_native(std::uint8_t* rdram, CpuContext* ctx) { runtime::controller_get_query(rdram, arg(ctx, 0)); }
void controller_start_read_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, runtime::controller_start_read(rdram, arg(ctx, 0)));
}
void controller_get_read_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::PadRecord pads[4]{};
  runtime::controller_get_read(pads);
  std::uint32_t base = arg(ctx, 0);
  // Ports that were read are all written, an unplugged one as no buttons with
  // error 8, so the game never sees the last buttons of a pad pulled out.
  std::uint32_t n = runtime::controller_port_count();
  for (std::uint32_t p = 0; p < n; ++p) {
    // Records are 6 bytes apart, so port 2 starts at base + 12; the sixth byte is left as it was.
    std::uint32_t a = base + 6 * p;
    if (pads[p].error != 0) {
      runtime::store_u16(rdram, a, 0);
      runtime::store_u8(rdram, a + 2, 0);
      runtime::store_u8(rdram, a + 3, 0);
      runtime::store_u8(rdram, a + 4, runtime::kNoController);
      continue;
    }
    runtime::store_u16(rdram, a, pads[p].buttons);
    // The cast keeps the bits of a negative value: -82 is stored as 0xAE.
    runtime::store_u8(rdram, a + 2, static_cast<std::uint8_t>(pads[p].stick_x));
    runtime::store_u8(rdram, a + 3, static_cast<std::uint8_t>(pads[p].stick_y));
    runtime::store_u8(rdram, a + 4, 0);
  }
}
void rumble_start_native(std::uint8_t* rdram, CpuContext* ctx) { runtime::return_s32(ctx, runtime::rumble_start(rdram, arg(ctx, 0))); }
void rumble_stop_native(std::uint8_t* rdram, CpuContext* ctx) { runtime::return_s32(ctx, runtime::rumble_stop(rdram, arg(ctx, 0))); }
void controller_stub_zero_native(std::uint8_t* rdram, CpuContext* ctx) {
  runtime::return_s32(ctx, runtime::controller_stub_zero(rdram, arg(ctx, 0), arg(ctx, 1)));
}
}
