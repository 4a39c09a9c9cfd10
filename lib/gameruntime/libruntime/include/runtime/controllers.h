#pragma once
// The game's controller calls, answered from the application's input
// callbacks. Records are written into game memory in the N64's layout:
// status {u16 type, u8 status, u8 error} and pad {u16 buttons, s8 x, s8 y,
// u8 error, pad}, four ports each.
#include <cstdint>

#include "runtime/translated.h"

namespace runtime {

struct InputCallbacks {
  void (*poll)() = nullptr;
  bool (*read_pad)(std::uint32_t port, std::uint16_t* buttons, float* x, float* y) = nullptr;
  void (*rumble)(std::uint32_t port, bool on) = nullptr;
  // Low word: device kind (0 none, 1 standard controller); high word:
  // accessory (0 none, 1 Rumble Pak).
  std::uint64_t (*device_info)(std::uint32_t port) = nullptr;
};

// One pad as the host reads it, before it is copied into the game's array.
struct PadRecord {
  std::uint16_t buttons;
  std::int8_t stick_x;
  std::int8_t stick_y;
  std::uint8_t error;
  std::uint8_t spare;
};

constexpr std::uint8_t kNoController = 8;

void set_input_callbacks(const InputCallbacks& callbacks);

std::int32_t controller_init(std::uint8_t* rdram, std::uint32_t queue, std::uint8_t* pattern,
                             std::uint32_t status_array);
std::int32_t controller_start_query(std::uint8_t* rdram, std::uint32_t queue);
void controller_get_query(std::uint8_t* rdram, std::uint32_t status_array);
std::int32_t controller_start_read(std::uint8_t* rdram, std::uint32_t queue);
void controller_get_read(PadRecord pads[4]);
std::int32_t controller_stub_zero(std::uint8_t* rdram, std::uint32_t a, std::uint32_t b);
std::int32_t rumble_pak_init(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t handle, std::uint32_t channel);
std::int32_t rumble_start(std::uint8_t* rdram, std::uint32_t handle);
std::int32_t rumble_stop(std::uint8_t* rdram, std::uint32_t handle);
void controller_task_hook();
// 0 before the game initialised its controllers, then 4.
std::uint32_t controller_port_count();

// Maps a stick position (about -1..1 per axis, y up) onto the N64 stick's
// octagonal range: 82 on the axes, 69 per component on the diagonals.
void map_stick(float x, float y, std::int8_t* out_x, std::int8_t* out_y);

// Tests: no callbacks, port count 0.
void reset_controllers_for_tests();

}  // namespace runtime

extern "C" {
void controller_init_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void controller_start_query_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void controller_get_query_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void controller_start_read_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void controller_get_read_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void rumble_start_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void rumble_stop_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void controller_stub_zero_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
}
