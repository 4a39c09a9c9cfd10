#pragma once
// Host replacements for the game's OS routines. Each has the translated
// function signature and is listed in the function table under the game
// address of the routine it replaces (size 0), so calls by address find it.
// Arguments are a0-a3 and the stack words at sp + 0x10...; results go to v0
// (and v1 for 64-bit values), sign-extended unless noted.
#include <cstddef>
#include <cstdint>

#include "runtime/translated.h"

#define ZVK_NATIVE(name) void name(std::uint8_t* rdram, runtime::CpuContext* ctx)

extern "C" {
ZVK_NATIVE(create_thread_native);
ZVK_NATIVE(start_thread_native);
ZVK_NATIVE(destroy_thread_native);
ZVK_NATIVE(set_thread_priority_native);
ZVK_NATIVE(get_thread_priority_native);
ZVK_NATIVE(get_thread_id_native);

ZVK_NATIVE(create_message_queue_native);
ZVK_NATIVE(send_message_native);
ZVK_NATIVE(jam_message_native);
ZVK_NATIVE(receive_message_native);
ZVK_NATIVE(set_event_message_native);

ZVK_NATIVE(vi_set_mode_native);
ZVK_NATIVE(vi_set_event_native);
ZVK_NATIVE(vi_swap_buffer_native);
ZVK_NATIVE(vi_set_features_native);
ZVK_NATIVE(vi_black_native);
ZVK_NATIVE(vi_current_framebuffer_native);
ZVK_NATIVE(ignore_float_native);

ZVK_NATIVE(get_count_native);
ZVK_NATIVE(get_time_native);
ZVK_NATIVE(set_timer_native);
ZVK_NATIVE(virtual_to_physical_native);

ZVK_NATIVE(ai_set_frequency_native);
ZVK_NATIVE(ai_set_next_buffer_native);
ZVK_NATIVE(start_sp_task_native);

ZVK_NATIVE(noop_native_002bad70);
ZVK_NATIVE(noop_native_002bcea0);
ZVK_NATIVE(noop_native_002bcf40);
ZVK_NATIVE(noop_native_002bd1b0);
ZVK_NATIVE(noop_native_002bd220);
ZVK_NATIVE(noop_native_002bd0a0);
ZVK_NATIVE(noop_native_002b9da8);
ZVK_NATIVE(noop_native_002ba050);
ZVK_NATIVE(noop_native_002ba000);
ZVK_NATIVE(noop_native_002ba280);
ZVK_NATIVE(noop_native_002b7ac0);
ZVK_NATIVE(noop_native_002bce60);
ZVK_NATIVE(noop_native_002bce80);
ZVK_NATIVE(return_zero_native_002bd090);
ZVK_NATIVE(return_zero_native_002ba070);
ZVK_NATIVE(noop_direct_native);
}

namespace n64os {
// One row of the function table: the routine's game address and its native.
struct NativeEntry {
  std::uint32_t address;
  runtime::GuestFunction* native;
};
// Every OS and controller native that replaces a routine, in address order.
const NativeEntry* os_native_table(std::size_t* count);
}  // namespace n64os

#undef ZVK_NATIVE
