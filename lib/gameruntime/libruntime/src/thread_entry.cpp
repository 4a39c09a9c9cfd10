/*
 * Runs a game thread's entry function on a CPU context of its own, after an optional setup
 * callback has worked on that same context.
 */
#include "runtime/thread_entry.h"

#include <atomic>

namespace runtime {
namespace {
std::atomic<GuestFunction*> g_thread_setup{nullptr};
}

void set_thread_setup_callback(GuestFunction* callback) { g_thread_setup.store(callback); }

void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t sp, std::uint32_t arg) {
  CpuContext ctx{};
  // Sign-extended like any 32-bit value in a wide register, so 0x80200000 becomes negative.
  ctx.r29 = static_cast<std::int32_t>(sp);
  ctx.r4 = static_cast<std::int32_t>(arg);
  set_float_mode(&ctx, false);
  // Runs after the registers are set, so the callback sees the stack and argument, and what it
  // changes in the context reaches the entry function.
  if (GuestFunction* setup = g_thread_setup.load()) setup(rdram, &ctx);
  get_function(static_cast<std::int32_t>(entry))(rdram, &ctx);
}
}  // namespace runtime
