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

// Rows are unfiltered into RGBA8 rows of their own, 3-byte pixels given
// their opaque alpha there, so that each is the next one's prior as it is
// and goes out by a plain copy.
#if defined(__SSE2__)
// Sub, average and Paeth make each pixel depend on the one to its left:
// one pixel a step in vector lanes, since the compiler cannot vectorise
// along such a row; Sub of 4-byte pixels is a prefix sum, four pixels a
// step. A 3-byte pixel is read as four bytes, the fourth being the next
// pixel's: its lane is worked out to no use and stored as the alpha.

std::uint32_t load4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

__m128i widen(const std::uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(load4(p))), _mm_setzero_si128());
}

template <std::size_t bpp>
void storePixel(std::uint8_t* p, __m128i bytes) {
  std::uint32_t v = std::uint32_t(_mm_cvtsi128_si32(bytes));
  if constexpr (bpp == 3) v |= 0xFF000000u;
  std::memcpy(p, &v, 4);
}

template <std::size_t bpp>
void storeLanes(std::uint8_t* p, __m128i lanes) {
  storePixel<bpp>(p, _mm_packus_epi16(lanes, lanes));
}

__m128i pixelBytes(const std::uint8_t* p) { return _mm_cvtsi32_si128(int(load4(p))); }

template <std::size_t bpp>
void noneRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, std::size_t width) {
  for (std::size_t x = 0; x < width; x++) storePixel<bpp>(row + x * 4, pixelBytes(in + x * bpp));
}

template <std::size_t bpp>
void subRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, std::size_t width) {
  __m128i left = _mm_setzero_si128();
  std::size_t x = 0;
  if constexpr (bpp == 4) {
    for (; x + 4 <= width; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x * 4));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi8(v, left);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x * 4), v);
      left = _mm_shuffle_epi32(v, 0xFF);
    }
  }
  for (; x < width; x++) {
    left = _mm_add_epi8(pixelBytes(in + x * bpp), left);
    storePixel<bpp>(row + x * 4, left);
  }
}

template <std::size_t bpp>
void upRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
           std::size_t width) {
  if constexpr (bpp == 4) {
    const std::size_t n = width * 4;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i),
                       _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i))));
    for (; i < n; i++) row[i] = std::uint8_t(in[i] + prior[i]);
  } else {
    for (std::size_t x = 0; x < width; x++)
      storePixel<bpp>(row + x * 4, _mm_add_epi8(pixelBytes(in + x * bpp), pixelBytes(prior + x * 4)));
  }
}

// In 16-bit lanes, so that sums and differences of two samples do not wrap.
template <std::size_t bpp>
void averageRow(const std::uint8_t* __restrict in, std::uint8_t* __restrict row, const std::uint8_t* __restrict prior,
                std::size_t width) {
  __m128i a = _mm_setzero_si128();
  for (std::size_t x = 0; x < width; x++) {
    const __m128i mean = _mm_srli_epi16(_mm_add_epi16(a, widen(prior + x * 4)), 1);
    a = _mm_add_epi8(mean, widen(in + x * bpp));  // high bytes zero, as in Paeth
    storeLanes<bpp>(row + x * 4, a);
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
                  std::size_t width) {
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  for (std::size_t x = 0; x < width; x++) {
    const __m128i b = widen(prior + x * 4);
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
    a = _mm_add_epi8(nearest, widen(in + x * bpp));
    storeLanes<bpp>(row + x * 4, a);
    c = b;
  }
}

// Flattened, so that the blend and absolute value are inlined as the
// instructions they are.
template <std::size_t bpp>
[[gnu::flatten, gnu::target("sse4.1")]] void paethRowSse41(const std::uint8_t* in, std::uint8_t* row,
                                                           const std::uint8_t* prior, std::size_t width) {
  paethRowWith<bpp, Sse41Ops>(in, row, prior, width);
}

template <std::size_t bpp>
void paethRow(const std::uint8_t* in, std::uint8_t* row, const std::uint8_t* prior, std::size_t width) {
  static const bool sse41 = __builtin_cpu_supports("sse4.1");
  if (sse41) paethRowSse41<bpp>(in, row, prior, width);
  else paethRowWith<bpp, Sse2Ops>(in, row, prior, width);
}

template <std::size_t bpp>
void unfilterRow(std::uint8_t type, const std::uint8_t* in, std::uint8_t* row, const std::uint8_t* prior,
                 std::size_t width) {
  switch (type) {
    case kNone: noneRow<bpp>(in, row, width); break;
    case kSub: subRow<bpp>(in, row, width); break;
    case kUp: upRow<bpp>(in, row, prior, width); break;
    case kAverage: averageRow<bpp>(in, row, prior, width); break;
    default: paethRow<bpp>(in, row, prior, width); break;
  }
}
#else
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

template <std::size_t bpp>
void unfilterRow(std::uint8_t type, const std::uint8_t* __restrict in, std::uint8_t* __restrict row,
                 const std::uint8_t* __restrict prior, std::size_t width) {
  for (std::size_t x = 0; x < width; x++) {
    for (std::size_t k = 0; k < bpp; k++) {
      const int a = x > 0 ? row[(x - 1) * 4 + k] : 0, b = prior[x * 4 + k], c = x > 0 ? prior[(x - 1) * 4 + k] : 0;
      const int predictor = type == kSub       ? a
                            : type == kUp      ? b
                            : type == kAverage ? (a + b) >> 1
                            : type == kPaeth   ? paeth(a, b, c)
                                               : 0;
      row[x * 4 + k] = std::uint8_t(in[x * bpp + k] + predictor);
    }
    if constexpr (bpp == 3) row[x * 4 + 3] = 0xFF;
  }
}
#endif

// The two rows unfiltered into stay in the first-level cache, and the
// inflated rows are only ever read, so none of them is written back to
// memory.
template <std::size_t bpp>
void unfilterRows(const std::uint8_t* filtered, std::uint32_t width, std::uint32_t height, std::uint8_t* out,
                  std::size_t outPitch) {
  const std::size_t n = std::size_t(width) * bpp, outBytes = std::size_t(width) * 4, stride = outBytes + kSlackBytes;
  // The row above the first is zeros.
  std::vector<std::uint8_t> rows(3 * stride, 0);
  const std::uint8_t* prior = rows.data() + 2 * stride;
  for (std::size_t y = 0; y < height; y++) {
    const std::uint8_t* in = filtered + y * (n + 1) + 1;
    if (bpp == 4 && in[-1] == kNone) {
      // Its pixels are what was inflated.
      std::memcpy(out + y * outPitch, in, outBytes);
      prior = in;
      continue;
    }
    std::uint8_t* row = rows.data() + (y & 1) * stride;
    unfilterRow<bpp>(in[-1], in, row, prior, width);
    std::memcpy(out + y * outPitch, row, outBytes);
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
