#pragma once
// The game's RSP task record, 16 words in game memory (host-order words, so
// a host copy of its 64 bytes reads field by field).
#include <cstdint>

namespace n64os {
struct OSTask {
  std::uint32_t type;  // 1 graphics, 2 audio
  std::uint32_t flags;
  std::uint32_t ucode_boot, ucode_boot_size;
  std::uint32_t ucode, ucode_size;
  std::uint32_t ucode_data, ucode_data_size;
  std::uint32_t dram_stack, dram_stack_size;
  std::uint32_t output_buff, output_buff_size;
  std::uint32_t data_ptr, data_size;  // a graphics task's display list
  std::uint32_t yield_data_ptr, yield_data_size;
};
static_assert(sizeof(OSTask) == 64);
constexpr std::uint32_t kGraphicsTask = 1;
}  // namespace n64os
