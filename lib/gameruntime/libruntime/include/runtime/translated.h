#pragma once
// The contract between translated game code and everything else.
//
// Every translated function, native and hook has the GuestFunction signature;
// arguments and results travel in the CpuContext, never in host arguments.
//
// Game memory ("rdram") is the base of a 4 GiB reservation. A game address A
// lies at rdram + int32(A) + 0x80000000, so KSEG0 RAM (0x80000000...) starts at
// the base and user-segment addresses (0x00000000...) fall in the upper 2 GiB.
// Memory is held in 32-bit words in host byte order: bytes are reached at
// A ^ 3 and halfwords at A ^ 2, words as they are; a 64-bit value is two words,
// the high one at A and the low one at A + 4.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace runtime {

// One 64-bit floating-point register slot. A single lives in the low 32 bits.
union FloatReg {
  double d;
  float fl;
  std::uint64_t u64;
  std::uint32_t u32l;
};
static_assert(sizeof(FloatReg) == 8);

struct CpuContext {
  std::int64_t r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, r13, r14, r15, r16, r17, r18, r19, r20, r21,
      r22, r23, r24, r25, r26, r27, r28, r29, r30, r31;
  FloatReg f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22,
      f23, f24, f25, f26, f27, f28, f29, f30, f31;
  // The live recompiler's: where a jump goes, taken before its delay slot
  // (which may change the register it names) runs.
  std::uint64_t held_target;
  std::uint64_t reserved;
  // Where single-precision f1 lives; f(2k+1) is k register pairs further on.
  // FR = 0: the high half of f0's slot. FR = 1: f1's own slot.
  float* f_odd;
  std::uint32_t status;
  std::uint8_t mips3_float_mode;  // the FR flag

  // General register n, in register order (r0 first).
  std::int64_t& gpr(unsigned n) { return (&r0)[n]; }
  FloatReg& fpr(unsigned n) { return (&f0)[n]; }
};
static_assert(offsetof(CpuContext, f0) == 32 * 8);
static_assert(offsetof(CpuContext, held_target) == 64 * 8);

using GuestFunction = void(std::uint8_t* rdram, CpuContext* ctx);

// Marks a translated function: mods redirect one by writing a 12-byte jump
// over its first bytes, so it begins with 16 bytes of no-ops that hold the
// jump. Generated code gets the same from -fpatchable-function-entry=16.
#define ZVK_TRANSLATED_FUNCTION __attribute__((patchable_function_entry(16)))

// The coprocessor-0 status bit that selects the float register mode.
constexpr std::uint32_t kStatusFR = 0x04000000u;

// Points the odd-float pointer where single-precision f1 lives in a mode:
// FR = 0 pairs registers (f1 is the high half of f0's slot), FR = 1 gives each
// register its own slot. Host order is little-endian, so the high half of a
// slot is its second float.
inline void set_float_mode(CpuContext* ctx, bool fr) {
  ctx->mips3_float_mode = fr ? 1 : 0;
  ctx->f_odd = fr ? &ctx->f1.fl : reinterpret_cast<float*>(&ctx->f0) + 1;
}

// ---- memory access -------------------------------------------------------

constexpr std::uint64_t kRdramOffset = 0x80000000ull;
// The 4 GiB window is reserved with this much inaccessible memory on either
// side: recompiled mod code reaches the stack at its pointer's place in the
// window plus a 16-bit offset, which near an edge of the window lands in the
// guard (and faults) instead of wrapping to the other end.
constexpr std::size_t kWindowGuard = 0x10000;

inline std::uint8_t* host_address(std::uint8_t* rdram, std::uint32_t game_address) {
  return rdram + (static_cast<std::int64_t>(static_cast<std::int32_t>(game_address)) + 0x80000000LL);
}
inline const std::uint8_t* host_address(const std::uint8_t* rdram, std::uint32_t game_address) {
  return rdram + (static_cast<std::int64_t>(static_cast<std::int32_t>(game_address)) + 0x80000000LL);
}

inline std::uint32_t load_u32(const std::uint8_t* rdram, std::uint32_t a) {
  std::uint32_t v;
  std::memcpy(&v, host_address(rdram, a), 4);
  return v;
}
inline void store_u32(std::uint8_t* rdram, std::uint32_t a, std::uint32_t v) { std::memcpy(host_address(rdram, a), &v, 4); }
inline std::uint16_t load_u16(const std::uint8_t* rdram, std::uint32_t a) {
  std::uint16_t v;
  std::memcpy(&v, host_address(rdram, a ^ 2u), 2);
  return v;
}
inline void store_u16(std::uint8_t* rdram, std::uint32_t a, std::uint16_t v) { std::memcpy(host_address(rdram, a ^ 2u), &v, 2); }
inline std::uint8_t load_u8(const std::uint8_t* rdram, std::uint32_t a) { return *host_address(rdram, a ^ 3u); }
inline void store_u8(std::uint8_t* rdram, std::uint32_t a, std::uint8_t v) { *host_address(rdram, a ^ 3u) = v; }
inline std::uint64_t load_u64(const std::uint8_t* rdram, std::uint32_t a) {
  return (std::uint64_t(load_u32(rdram, a)) << 32) | load_u32(rdram, a + 4);
}
inline void store_u64(std::uint8_t* rdram, std::uint32_t a, std::uint64_t v) {
  store_u32(rdram, a, static_cast<std::uint32_t>(v >> 32));
  store_u32(rdram, a + 4, static_cast<std::uint32_t>(v));
}
inline float load_f32(const std::uint8_t* rdram, std::uint32_t a) {
  std::uint32_t bits = load_u32(rdram, a);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
inline double load_f64(const std::uint8_t* rdram, std::uint32_t a) {
  std::uint64_t bits = load_u64(rdram, a);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

// Copies host bytes into game memory byte by byte under the byte rule, as DMA
// and the ROM copy do.
inline void copy_to_rdram(std::uint8_t* rdram, std::uint32_t a, const std::uint8_t* src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) store_u8(rdram, a + static_cast<std::uint32_t>(i), src[i]);
}
inline void copy_from_rdram(std::uint8_t* dst, const std::uint8_t* rdram, std::uint32_t a, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dst[i] = load_u8(rdram, a + static_cast<std::uint32_t>(i));
}

// ---- results of natives --------------------------------------------------

inline void return_u32(CpuContext* ctx, std::uint32_t v) { ctx->r2 = static_cast<std::int64_t>(std::uint64_t(v)); }
inline void return_s32(CpuContext* ctx, std::int32_t v) { ctx->r2 = v; }
inline void return_s64(CpuContext* ctx, std::int64_t v) { ctx->r2 = static_cast<std::int32_t>(static_cast<std::uint64_t>(v) >> 32); ctx->r3 = static_cast<std::int32_t>(v); }
// A 64-bit result is split: high word in v0, low word in v1, each sign-extended.
inline void return_u64(CpuContext* ctx, std::uint64_t v) {
  ctx->r2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(v >> 32));
  ctx->r3 = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
// Argument n (0-based) of a native: a0-a3, then words on the stack at sp + 0x10.
inline std::uint32_t argument_u32(const std::uint8_t* rdram, const CpuContext* ctx, unsigned n) {
  if (n < 4) return static_cast<std::uint32_t>((&ctx->r4)[n]);
  return load_u32(rdram, static_cast<std::uint32_t>(ctx->r29) + 0x10u + 4u * (n - 4));
}

// ---- the section table ---------------------------------------------------

struct FunctionEntry {
  GuestFunction* func;
  std::uint32_t offset;  // from the section's start
  std::uint32_t size;    // bytes of MIPS code; 0 marks a native
};

// One relocation of a translated section, sorted by offset within its
// section; the hook recompiler copies those inside a hooked function.
struct RelocEntry {
  std::uint32_t offset;          // from the section's start
  std::uint32_t target_section;  // runtime section index (low 16 bits), or 0xFFFC for an event
  std::uint16_t type;            // MIPS ELF relocation type
  std::uint32_t target_offset;   // within the target section (the event number for an event)
};

struct SectionEntry {
  std::uint32_t rom_addr;
  std::uint32_t ram_addr;  // the vram the section was translated at
  std::uint32_t size;
  FunctionEntry* funcs;
  std::size_t num_funcs;
  RelocEntry* relocs;
  std::size_t num_relocs;
  std::size_t index;  // slot in the section-address array
};

}  // namespace runtime

// Handlers that translated code (and mod code) calls by name. All end the
// process with status 1 on the paths that translated code cannot recover from.
extern "C" {
// The host function registered for a game address; unknown addresses are fatal.
runtime::GuestFunction* get_function(std::int32_t game_address);
// Only the FR bit may change at run time; any other changed bit is fatal.
void cop0_status_write(runtime::CpuContext* ctx, std::int32_t value);
std::int32_t cop0_status_read(runtime::CpuContext* ctx);
[[noreturn]] void switch_error(const char* func, std::uint32_t vram, std::uint32_t jtbl);
[[noreturn]] void do_break(std::uint32_t vram);
}
