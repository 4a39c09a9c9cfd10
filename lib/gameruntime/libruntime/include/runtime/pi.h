#pragma once
// Cartridge DMA (PI), the cartridge natives and the save memory with its
// writer thread. ROM reads come from the ROM image; save-memory transfers go
// to a save buffer that the writer copies to the save file shortly after the
// game stops writing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "runtime/translated.h"

namespace runtime {

// Save types of the registered game and what they allow.
std::size_t save_size_for(std::uint32_t save_type);
bool save_region_allowed(std::uint32_t save_type);
std::uint32_t save_type();
void set_save_type(std::uint32_t save_type);

// A transfer between game RAM and the cartridge (direction 0: to RAM), then
// a PI completion message to the queue. Transfers never reach outside the
// ROM image, the save buffer or game RAM: they are clipped (reads past an
// end give zero bytes) and the first clip of each kind is logged.
void do_dma(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t ram_address, std::uint32_t physical,
            std::uint32_t count, std::uint32_t direction);

// At game start: sizes the save buffer for the save type, reads the game's
// save file (data folder / "saves" / game id + ".bin") and starts the writer.
void init_save(std::uint8_t* rdram, std::string_view game_id);
// Flushes pending data to the old file, then switches to data folder /
// "saves" / subfolder / name + ".bin" and reads it.
void switch_save_file(std::string_view subfolder, std::string_view name);
std::filesystem::path save_file_path();
// Shutdown: the writer writes pending data before it ends.
void join_save_writer();
bool write_save_file();
void read_save_file();
// Writes pending save data at once; the fatal-exit paths call it.
void flush_save_now();

// Tests.
std::vector<std::uint8_t> save_buffer_copy();
std::uint64_t save_file_writes();
void reset_save_for_tests();
void reset_pi_for_tests();  // the clip diagnostics print again

}  // namespace runtime

extern "C" {
// Natives of the function table for the game's PI routines.
void pi_start_dma_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void cart_rom_handle_native(std::uint8_t* rdram, runtime::CpuContext* ctx);
void noop_native_002b8d00(std::uint8_t* rdram, runtime::CpuContext* ctx);
}
