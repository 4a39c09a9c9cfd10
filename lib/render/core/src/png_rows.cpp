#include "png_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>
#endif

#include <cstdlib>
#include <cstring>
#include <vector>

namespace render::png_rows {
namespace {

enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

std::uint32_t load4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// 3-byte pixels widened to RGBA, opaque.
void expandRgb(const std::uint8_t* row, std::uint8_t* out, std::size_t width) {
  for (std::size_t x = 0; x < width; x++) {
    out[x * 4] = row[x * 3];
    out[x * 4 + 1] = row[x * 3 + 1];
    out[x * 4 + 2] = row[x * 3 + 2];
    out[x * 4 + 3] = 0xFF;
  }
}

template <std::size_t bpp>
void putRow(const std::uint8_t* row, std::uint8_t* out, std::size_t n) {
  if constexpr (bpp == 4) std::memcpy(out, row, n);
  else expandRgb(row, out, n / 3);
}

#if defined(__SSE2__)
// Sub, average and Paeth make each pixel depend on the one to its left:
// one pixel a step in vector lanes, since the compiler cannot vectorise
// along such a row; Sub of 4-byte pixels is a prefix sum, four pixels a
// step. A 3-byte pixel is read and stored as four bytes, the fourth being
// the next pixel's, which its own store then replaces.

__m128i widen(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(load4(p))), _mm_setzero_si128());
}

void store4(std::uint8_t* p, __m128i bytes) {
  const std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(bytes));
  std::memcpy(p, &v, 4);
}

void storeLanes(std::uint8_t* p, __m128i lanes) { store4(p, _mm_packus_epi16(lanes, lanes)); }

template <std::size_t bpp>
void subRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, std::size_t n) {
  __m128i left = _mm_setzero_si128();
  std::size_t i = 0;
  if constexpr (bpp == 4) {
    for (; i + 16 <= n; i += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi8(x, left);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), x);
      left = _mm_shuffle_epi32(x, 0xFF);
    }
  }
  for (; i < n; i += bpp) {
    left = _mm_add_epi8(_mm_cvtsi32_si128(int(load4(in + i))), left);
    store4(row + i, left);
  }
}

void upRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
           std::size_t n) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                     _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i))));
  for (; i < n; i++) row[i] = std::uint8_t(in[i] + prior[i]);
}

// In 16-bit lanes, so that sums and differences of two samples do not wrap.
template <std::size_t bpp>
void averageRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                std::size_t n) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += bpp) {
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, widen(prior + i)), 1);
    a = _mm_add_epi8(mean, widen(in + i));  // high bytes zero, as in Paeth
    storeLanes(row + i, a);
  }
}

// What Paeth's chain is made of: SSE2 takes two or three instructions for
// each, SSSE3's absolute value and SSE4.1's blend one.
struct Sse2Ops {
  static __m128i absoluteDifference(__m128i x, __m128i y) {
    return _mm_max_epi16(_mm_sub_epi16(x, y), _mm_sub_epi16(y, x));
  }
  static __m128i blend(__m128i no, __m128i yes, __m128i mask) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
  }
};
struct Sse41Ops {
  [[gnu::target("sse4.1")]] static __m128i absoluteDifference(__m128i x, __m128i y) {
    return _mm_abs_epi16(_mm_sub_epi16(x, y));
  }
  [[gnu::target("sse4.1")]] static __m128i blend(__m128i no, __m128i yes, __m128i mask) {
    return _mm_blendv_epi8(no, yes, mask);
  }
};

template <std::size_t bpp, typename Ops>
void paethRowWith(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                  std::size_t n) {
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (std::size_t i = 0; i < n; i += bpp) {
    const __m128i b = widen(prior + i);
    // p = a + b - c, so |p - a| = |b - c|, |p - b| = |a - c| and
    // |p - c| = |a - (2c - b)|: all that does not involve the left pixel a
    // is worked out before it is known, since the chain from one pixel to
    // the next is what limits a row.
    const __m128i pa = Ops::absoluteDifference(b, c), twoCLessB = _mm_sub_epi16(_mm_add_epi16(c, c), b);
    const __m128i pb = Ops::absoluteDifference(a, c), pc = Ops::absoluteDifference(a, twoCLessB);
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)), notB = _mm_cmpgt_epi16(pb, pc);
    const __m128i nearest = Ops::blend(a, Ops::blend(b, c, notB), notA);
    // Both high bytes are zero: a bytewise sum wraps the low ones as PNG
    // does and leaves the high ones zero, one instruction for an add and a mask.
    a = _mm_add_epi8(nearest, widen(in + i));
    storeLanes(row + i, a);
    c = b;
  }
}

// Flattened, so that the blend and absolute value are inlined as the
// instructions they are.
template <std::size_t bpp>
[[gnu::flatten, gnu::target("sse4.1")]] void paethRowSse41(const std::uint8_t* in, std::uint8_t* row,
                                                           const std::uint8_t* prior, std::size_t n) {
  paethRowWith<bpp, Sse41Ops>(in, row, prior, n);
}

template <std::size_t bpp>
void paethRow(const std::uint8_t* in, std::uint8_t* row, const std::uint8_t* prior, std::size_t n) {
  static const bool sse41 = __builtin_cpu_supports("sse4.1");
  if (sse41) paethRowSse41<bpp>(in, row, prior, n);
  else paethRowWith<bpp, Sse2Ops>(in, row, prior, n);
}

template <std::size_t bpp>
void unfilterRow(std::uint8_t type, const std::uint8_t* in, std::uint8_t* row, const std::uint8_t* prior,
                 std::size_t n) {
  switch (type) {
    case kSub: subRow<bpp>(in, row, n); break;
    case kUp: upRow(in, row, prior, n); break;
    case kAverage: averageRow<bpp>(in, row, prior, n); break;
    default: paethRow<bpp>(in, row, prior, n); break;
  }
}
#else
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

template <std::size_t bpp>
void unfilterRow(std::uint8_t type, const std::uint8_t* __restrict in, std::uint8_t* __restrict row,
                 const std::uint8_t* __restrict prior, std::size_t n) {
  switch (type) {
    case kSub:
      for (std::size_t i = 0; i < bpp; i++) row[i] = in[i];
      for (std::size_t i = bpp; i < n; i++) row[i] = std::uint8_t(in[i] + row[i - bpp]);
      break;
    case kUp:
      for (std::size_t i = 0; i < n; i++) row[i] = std::uint8_t(in[i] + prior[i]);
      break;
    case kAverage:
      for (std::size_t i = 0; i < bpp; i++) row[i] = std::uint8_t(in[i] + (prior[i] >> 1));
      for (std::size_t i = bpp; i < n; i++) row[i] = std::uint8_t(in[i] + ((row[i - bpp] + prior[i]) >> 1));
      break;
    default:
      for (std::size_t i = 0; i < bpp; i++) row[i] = std::uint8_t(in[i] + prior[i]);
      for (std::size_t i = bpp; i < n; i++) row[i] = std::uint8_t(in[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
      break;
  }
}
#endif

// The rows are unfiltered into two rows of their own, each the next one's
// prior: small enough to stay in the first-level cache, and the inflated
// rows are only ever read, so none of them is written back to memory.
template <std::size_t bpp>
void unfilterRows(const std::uint8_t* filtered, std::uint32_t width, std::uint32_t height, std::uint8_t* out,
                  std::size_t outPitch) {
  const std::size_t n = std::size_t(width) * bpp, stride = n + kSlackBytes;
  // The row above the first is zeros.
  std::vector<std::uint8_t> rows(3 * stride, 0);
  const std::uint8_t* prior = rows.data() + 2 * stride;
  for (std::size_t y = 0; y < height; y++) {
    const std::uint8_t* in = filtered + y * (n + 1) + 1;
    if (in[-1] == kNone) {
      // Its rows are what was inflated.
      putRow<bpp>(in, out + y * outPitch, n);
      prior = in;
      continue;
    }
    std::uint8_t* row = rows.data() + (y & 1) * stride;
    unfilterRow<bpp>(in[-1], in, row, prior, n);
    putRow<bpp>(row, out + y * outPitch, n);
    prior = row;
  }
}

}  // namespace

bool filterTypesKnown(const std::uint8_t* filtered, std::size_t rowBytes, std::uint32_t height) {
  for (std::size_t y = 0; y < height; y++)
    if (filtered[y * (rowBytes + 1)] > kPaeth) return false;
  return true;
}

void unfilterToRgba(const std::uint8_t* filtered, std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                    std::uint8_t* out, std::size_t outPitch) {
  if (channels == 4) unfilterRows<4>(filtered, width, height, out, outPitch);
  else unfilterRows<3>(filtered, width, height, out, outPitch);
}

}  // namespace render::png_rows
