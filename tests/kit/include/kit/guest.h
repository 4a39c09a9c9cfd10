#pragma once
// Helpers for writing and calling small functions in the translated-code
// scheme by hand: a fresh register record, arguments in a0-a3 and on the game
// stack, results from v0/v1.
#include <cstdint>
#include <initializer_list>

#include "runtime/translated.h"

namespace kit {
// A zeroed context in the mode every game thread runs in (FR = 1), with a
// stack pointer in game RAM.
inline runtime::CpuContext fresh_context(std::uint32_t sp = 0x803FFF00u) {
  runtime::CpuContext ctx{};
  ctx.mips3_float_mode = 1;
  ctx.status = 0x04000000u;
  ctx.f_odd = &ctx.f1.fl;
  ctx.r29 = static_cast<std::int32_t>(sp);
  return ctx;
}

// Places arguments as the calling scheme does: the first four in a0-a3
// (sign-extended, as 32-bit values are held), the rest as words at sp + 0x10.
inline void set_arguments(std::uint8_t* rdram, runtime::CpuContext& ctx, std::initializer_list<std::uint32_t> args) {
  unsigned n = 0;
  for (std::uint32_t a : args) {
    if (n < 4)
      (&ctx.r4)[n] = static_cast<std::int32_t>(a);
    else
      runtime::store_u32(rdram, static_cast<std::uint32_t>(ctx.r29) + 0x10u + 4u * (n - 4), a);
    ++n;
  }
}

// Calls fn with the arguments and returns v0 as it stands (64 bits).
inline std::int64_t call_guest(runtime::GuestFunction* fn, std::uint8_t* rdram, runtime::CpuContext& ctx,
                               std::initializer_list<std::uint32_t> args = {}) {
  set_arguments(rdram, ctx, args);
  fn(rdram, &ctx);
  return ctx.r2;
}
}  // namespace kit
