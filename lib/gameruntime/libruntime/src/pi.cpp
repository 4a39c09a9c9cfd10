// Cartridge DMA and the cartridge natives.
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "n64os/errors.h"
#include "n64os/message_queue.h"
#include "runtime/game_registry.h"
#include "runtime/pi.h"
#include "save_memory.h"

namespace runtime {
namespace {
// do_dma sends physical addresses from 0x08000000 up to 0x0FFFFFFF to the save memory and those
// from 0x10000000 up to the ROM.
constexpr std::uint32_t kRomBase = 0x10000000u, kSaveBase = 0x08000000u;
// Game RAM as the runtime opens it: 512 MiB from 0x80000000.
constexpr std::uint64_t kRamStart = 0x80000000u, kRamEnd = 0xA0000000u;

std::atomic<bool> g_ram_clip_logged{false};

// exchange sets the flag and tells whether it was set before, so one caller prints even when
// several clip at once, and later clips stay silent.
void log_once(std::atomic<bool>& flag, const char* what, std::uint32_t address, std::uint32_t count) {
  if (!flag.exchange(true))
    std::fprintf(stderr, "[ZVK PI] DMA of 0x%X bytes at 0x%08X reaches past the end of %s; it is clipped\n", count,
                 address, what);
}

// The part of [ram, ram + count) that lies in game RAM.
std::uint32_t ram_span(std::uint32_t ram, std::uint32_t count) {
  if (ram < kRamStart || ram >= kRamEnd) {
    log_once(g_ram_clip_logged, "game RAM", ram, count);
    return 0;
  }
  // Added in 64 bits because the sum can pass 32: 0x9FFFFFF0 with a count of 0x20 ends at
  // 0xA0000010 and is cut to 0x10 bytes.
  if (std::uint64_t(ram) + count > kRamEnd) {
    log_once(g_ram_clip_logged, "game RAM", ram, count);
    return static_cast<std::uint32_t>(kRamEnd - ram);
  }
  return count;
}

[[noreturn]] void wrong_save_type() {
  n64os::show_error("Attempted to use SRAM saving with other save type");
  n64os::exit_with_status("pi", __LINE__, "do_dma", 1);
}
}  // namespace

// Carries out one transfer on the calling thread: direction 0 copies into game RAM, another value
// copies out of it. The completion is posted even when clipping left nothing to copy, but an
// address below the save region returns before that.
void do_dma(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t ram_address, std::uint32_t physical,
            std::uint32_t count, std::uint32_t direction) {
  const bool to_ram = direction == 0;
  if (physical < kSaveBase) {
    std::fprintf(stderr,
                 to_ram ? "[WARN] PI DMA read from unknown region, phys address 0x%08X\n"
                        : "[WARN] PI DMA write to unknown region, phys address 0x%08X\n",
                 physical);
    return;
  }
  std::uint32_t n = ram_span(ram_address, count);
  if (physical >= kRomBase) {
    if (!to_ram) throw std::runtime_error("ROM DMA write unimplemented");
    copy_rom_to_rdram(rdram, ram_address, physical, n);
  } else {
    // Checked for reads as well as writes; wrong_save_type does not return.
    if (!save_region_allowed(save_type())) wrong_save_type();
    if (to_ram)
      save_read(rdram, ram_address, physical - kSaveBase, n);
    else
      save_write(rdram, ram_address, physical - kSaveBase, n);
  }
  // The copy is complete before the game can see the completion.
  n64os::post_host_message(static_cast<std::int32_t>(queue), 0, false, n64os::kPiMessage);
}

void reset_pi_for_tests() { g_ram_clip_logged.store(false); }

}  // namespace runtime

extern "C" {

// Keeps the low 28 bits of the device address and places them in the ROM range, so 0xB0001000
// becomes physical 0x10001000. The answer is 0 even if the transfer was clipped.
void pi_start_dma_native(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  std::uint32_t direction = runtime::argument_u32(rdram, ctx, 2);
  std::uint32_t device = runtime::argument_u32(rdram, ctx, 3);
  std::uint32_t ram = runtime::argument_u32(rdram, ctx, 4);
  std::uint32_t count = runtime::argument_u32(rdram, ctx, 5);
  std::uint32_t queue = runtime::argument_u32(rdram, ctx, 6);
  // Every transfer the game starts here is a ROM transfer.
  runtime::do_dma(rdram, queue, ram, (device & 0x0FFFFFFFu) | 0x10000000u, count, direction);
  runtime::return_s32(ctx, 0);
}

void cart_rom_handle_native(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  constexpr std::uint32_t kHandle = 0x80800000u;  // just past the first 8 MiB of game RAM
  runtime::store_u8(rdram, kHandle + 4, 0);
  runtime::store_u8(rdram, kHandle + 9, 0);
  // The base that pi_start_dma_native turns into physical 0x10000000, the start of the ROM.
  runtime::store_u32(rdram, kHandle + 0xC, 0xB0000000u);
  runtime::return_s32(ctx, static_cast<std::int32_t>(kHandle));
}

// Leaves the registers and game RAM as they were, the return value included.
void noop_native_002b8d00(std::uint8_t*, runtime::CpuContext*) {}

}  // extern "C"
