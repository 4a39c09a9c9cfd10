// Host routines for the float-to-integer conversions that need a rounding
// other than truncation, and the coprocessor-1 rounding field.
#include <xmmintrin.h>
#include <emmintrin.h>

#include <cfenv>
#include <cmath>
#include <cstdint>

#include "live_state.h"

namespace xlate {
namespace {
// The host conversion instructions give the "integer indefinite" value for
// NaN and out-of-range inputs instead of undefined behaviour.
std::int32_t to_w(double d) { return _mm_cvttsd_si32(_mm_set_sd(d)); }
std::int64_t to_l(double d) { return _mm_cvttsd_si64(_mm_set_sd(d)); }

// Current mode: the conversion instructions round as the float environment says.
std::int32_t cvt_w_s(float f) { return _mm_cvtss_si32(_mm_set_ss(f)); }
std::int32_t cvt_w_d(double d) { return _mm_cvtsd_si32(_mm_set_sd(d)); }
std::int64_t cvt_l_s(float f) { return _mm_cvtss_si64(_mm_set_ss(f)); }
std::int64_t cvt_l_d(double d) { return _mm_cvtsd_si64(_mm_set_sd(d)); }
// To nearest with halfway cases to even, whatever the current mode, as the
// VR4300's round does. Halving is exact, so a tie rounds its half.
double nearest_even(double d) {
  if (std::fabs(d - std::trunc(d)) == 0.5) return 2.0 * std::round(d / 2.0);
  return std::round(d);
}
std::int32_t round_w_s(float f) { return to_w(nearest_even(f)); }
std::int32_t round_w_d(double d) { return to_w(nearest_even(d)); }
std::int64_t round_l_s(float f) { return to_l(nearest_even(f)); }
std::int64_t round_l_d(double d) { return to_l(nearest_even(d)); }
std::int32_t ceil_w_s(float f) { return to_w(std::ceil(f)); }
std::int32_t ceil_w_d(double d) { return to_w(std::ceil(d)); }
std::int64_t ceil_l_s(float f) { return to_l(std::ceil(f)); }
std::int64_t ceil_l_d(double d) { return to_l(std::ceil(d)); }
std::int32_t floor_w_s(float f) { return to_w(std::floor(f)); }
std::int32_t floor_w_d(double d) { return to_w(std::floor(d)); }
std::int64_t floor_l_s(float f) { return to_l(std::floor(f)); }
std::int64_t floor_l_d(double d) { return to_l(std::floor(d)); }

template <typename F>
const void* address(F* f) {
  return reinterpret_cast<const void*>(f);
}
}  // namespace

const void* conversion_routine(UnaryKind kind) {
  switch (kind) {
    case UnaryKind::cvt_w_from_s: return address(&cvt_w_s);
    case UnaryKind::cvt_w_from_d: return address(&cvt_w_d);
    case UnaryKind::cvt_l_from_s: return address(&cvt_l_s);
    case UnaryKind::cvt_l_from_d: return address(&cvt_l_d);
    case UnaryKind::round_w_from_s: return address(&round_w_s);
    case UnaryKind::round_w_from_d: return address(&round_w_d);
    case UnaryKind::round_l_from_s: return address(&round_l_s);
    case UnaryKind::round_l_from_d: return address(&round_l_d);
    case UnaryKind::ceil_w_from_s: return address(&ceil_w_s);
    case UnaryKind::ceil_w_from_d: return address(&ceil_w_d);
    case UnaryKind::ceil_l_from_s: return address(&ceil_l_s);
    case UnaryKind::ceil_l_from_d: return address(&ceil_l_d);
    case UnaryKind::floor_w_from_s: return address(&floor_w_s);
    case UnaryKind::floor_w_from_d: return address(&floor_w_d);
    case UnaryKind::floor_l_from_s: return address(&floor_l_s);
    default: return address(&floor_l_d);
  }
}

std::int32_t read_rounding_mode() {
  switch (std::fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
  }
}

void set_rounding_mode(std::uint32_t value) {
  static constexpr int kModes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
  std::fesetround(kModes[value & 3]);
}

namespace {
// Flags (2-6), enables (7-11), cause (12-17) and the flush bit (24): what
// the thread wrote beyond the rounding field and the condition bit.
constexpr std::uint32_t kKeptFields = 0x0103FFFCu;
constexpr std::uint32_t kFlushBit = 1u << 24;
constexpr unsigned kHostFlushToZero = 0x8000;  // MXCSR.FTZ
thread_local std::uint32_t t_fpcsr_fields = 0;
}  // namespace

std::uint32_t read_fpcsr() { return t_fpcsr_fields | static_cast<std::uint32_t>(read_rounding_mode()); }

void write_fpcsr(std::uint32_t value) {
  set_rounding_mode(value);
  t_fpcsr_fields = value & kKeptFields;
  const unsigned mxcsr = _mm_getcsr();
  _mm_setcsr((value & kFlushBit) ? (mxcsr | kHostFlushToZero) : (mxcsr & ~kHostFlushToZero));
}

}  // namespace xlate
