/*
 * Computes in plain C++ what a set of guest functions should return, behind the same signature as
 * translated code, so a test can call either in the same way. Inputs come through arg() and
 * results leave through set_v0() and set_v1(), except in copy_unaligned(), whose result is the
 * memory it writes. all() is the lookup by name, so a new function must be entered there to be
 * found.
 */
#pragma once
// The fixture mod's functions written by hand in the translated-code scheme:
// arguments from a0-a3, results in v0/v1, memory through the game's byte
// order. The end-to-end test runs each beside its compiled MIPS.
#include <cstdint>
#include <map>
#include <string>

#include "runtime/translated.h"

namespace xlate_test::counterparts {
using runtime::CpuContext;

// Indexes onward from r4, so n must be 0 to 3 and the context must keep r4 to r7 side by side.
inline std::uint32_t arg(const CpuContext* ctx, unsigned n) { return std::uint32_t((&ctx->r4)[n]); }
// The signed cast makes a wider register receive the value sign-extended, as MIPS holds 32-bit
// results.
inline void set_v0(CpuContext* ctx, std::uint32_t v) { ctx->r2 = std::int32_t(v); }
inline void set_v1(CpuContext* ctx, std::uint32_t v) { ctx->r3 = std::int32_t(v); }

inline std::uint32_t fib_of(std::uint32_t n) { return n < 2 ? n : fib_of(n - 1) + fib_of(n - 2); }
inline void fib(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, fib_of(arg(ctx, 0))); }
inline void switch_case(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, 10 + arg(ctx, 0)); }
inline void likely_branch(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, arg(ctx, 0) == arg(ctx, 1) ? 1 : 100); }
inline void plain_branch(std::uint8_t*, CpuContext* ctx) {
  set_v0(ctx, arg(ctx, 0) == arg(ctx, 1) ? 0 : 100);
  set_v1(ctx, arg(ctx, 0) + 1);
}
inline void slot_copy(std::uint8_t*, CpuContext* ctx) {
  set_v0(ctx, arg(ctx, 1));
  set_v1(ctx, arg(ctx, 1) + 1);
}
inline void spin(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, 5); }  // for a zero argument
inline void tail(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, arg(ctx, 0) + 3); }
// The game addresses it is given stand for "add ten" and "double".
inline std::uint32_t game_call(std::uint32_t address, std::uint32_t value) {
  return address == 0x80001000u ? value + 10 : value * 2;
}
inline void indirect(std::uint8_t*, CpuContext* ctx) {
  // The address in a0 is applied first, to 7, and the one in a1 to its result. With "add ten" then
  // "double" this gives 34; the other way round it gives 24.
  set_v0(ctx, game_call(arg(ctx, 1), game_call(arg(ctx, 0), 7)));
}
inline void call_import(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, arg(ctx, 0) + 1 + 1000); }
inline void tail_import(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, arg(ctx, 0) + 2 + 1000); }
inline void call_game(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, arg(ctx, 0) * 2); }
inline void float_sum(std::uint8_t*, CpuContext* ctx) {
  float sum = 0;
  // Adds from the largest term down, an order that matters once float rounding sets in. The result
  // is truncated: 2 gives 1.0 + 0.5, so v0 is 1.
  for (std::uint32_t i = arg(ctx, 0); i != 0; --i) sum += float(std::int32_t(i)) * 0.5f;
  set_v0(ctx, std::uint32_t(std::int32_t(double(sum))));
}
inline void copy_unaligned(std::uint8_t* rdram, CpuContext* ctx) {
  // a2 counts four-byte words, but the copy goes byte by byte and upwards, so neither address
  // needs alignment.
  for (std::uint32_t i = 0; i < 4 * arg(ctx, 2); ++i)
    runtime::store_u8(rdram, arg(ctx, 0) + i, runtime::load_u8(rdram, arg(ctx, 1) + i));
}
inline void read_status(std::uint8_t*, CpuContext* ctx) { set_v0(ctx, ctx->status); }

inline const std::map<std::string, runtime::GuestFunction*>& all() {
  static const std::map<std::string, runtime::GuestFunction*> functions = {
      {"fib", &fib},           {"switch_case", &switch_case}, {"likely_branch", &likely_branch},
      {"plain_branch", &plain_branch}, {"slot_copy", &slot_copy}, {"spin", &spin},
      {"tail", &tail},         {"indirect", &indirect},       {"call_import", &call_import},
      {"tail_import", &tail_import},
      {"call_game", &call_game}, {"float_sum", &float_sum},   {"copy_unaligned", &copy_unaligned},
      {"read_status", &read_status}};
  return functions;
}

}  // namespace xlate_test::counterparts
