#pragma once
// Save-buffer transfers for cartridge DMA (inside the runtime only).
#include <cstdint>

namespace runtime {
// Under the save mutex; bytes past the buffer's end are clipped (reads give zero).
void save_read(std::uint8_t* rdram, std::uint32_t ram_address, std::uint32_t offset, std::uint32_t count);
void save_write(const std::uint8_t* rdram, std::uint32_t ram_address, std::uint32_t offset, std::uint32_t count);
}  // namespace runtime
