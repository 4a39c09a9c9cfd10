// The small handlers that translated code calls by name. Each fatal path
// prints one line and ends the process through the ordinary exit, so
// exit-time clean-up (save flush, log close) still runs.
#include <cstdio>
#include <cstdlib>

#include "platform/process.h"
#include "runtime/mods.h"
#include "runtime/translated.h"

extern "C" {

void cop0_status_write(runtime::CpuContext* ctx, std::int32_t value) {
  std::uint32_t v = static_cast<std::uint32_t>(value);
  std::uint32_t changed = v ^ ctx->status;
  if (changed & runtime::kStatusFR) runtime::set_float_mode(ctx, (v & runtime::kStatusFR) != 0);
  if (std::uint32_t other = changed & ~runtime::kStatusFR) {
    std::printf("Unhandled status register bits changed: 0x%08X\n", other);
    std::exit(1);
  }
  ctx->status = v;
}

std::int32_t cop0_status_read(runtime::CpuContext* ctx) { return static_cast<std::int32_t>(ctx->status); }

void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl) {
  std::printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
  std::exit(1);
}

void do_break(std::uint32_t vram) {
  std::printf("Encountered break at original vram 0x%08X\n", vram);
  std::exit(1);
}

}  // extern "C"

namespace runtime::mods {

void stop_at_trap(const char* mod_id, const char* function, std::uint32_t vram, std::uint32_t code) {
  // gcc guards every division by a variable with "teq divisor, zero, 7".
  std::fprintf(stderr, "[ZVK] Game trap: mod %s, function %s at 0x%08X, trap code %u%s\n", mod_id, function, vram,
               code, code == 7 ? " (division by zero)" : "");
  // As after a fault in game memory, nothing else of the run is trusted to
  // end cleanly: the process ends here.
  std::fflush(nullptr);
  platform::process::terminate_now(1);
}

void stop_at_stray_return(const char* mod_id, const char* function, std::uint32_t vram, std::uint32_t target) {
  std::fprintf(stderr,
               "[ZVK] Game stopped: mod %s, function %s at 0x%08X returns to 0x%08X, not to where it was called "
               "from, which recompiled code cannot follow\n",
               mod_id, function, vram, target);
  std::fflush(nullptr);
  platform::process::terminate_now(1);
}

void stop_at_missing_function(const char* mod_id, const char* function, std::uint32_t vram, std::uint32_t target) {
  std::fprintf(stderr,
               "[ZVK] Game stopped: mod %s, function %s at 0x%08X jumps to 0x%08X, where no function starts\n",
               mod_id, function, vram, target);
  std::fflush(nullptr);
  platform::process::terminate_now(1);
}

}  // namespace runtime::mods
