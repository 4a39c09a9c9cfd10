// Frame-by-frame memory hashes, so that two runs fed the same inputs can be
// compared block by block, and the same hash for netplay's desync check.
// Game thread only.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "n64os/vi.h"
#include "platform/written_name.h"
#include "zvk/game/hooks.h"

namespace zvk::sync_test {
namespace {
constexpr std::uint64_t kBlockStart = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kPrime = 0x100000001B3ull;
constexpr std::uint32_t kRamBytes = 8u << 20;
constexpr std::uint32_t kBlockBytes = 64u << 10;
constexpr std::uint32_t kBlocks = kRamBytes / kBlockBytes;

// Ranges that differ between identical runs (the display-list buffers, the
// audio heap, words the host writes), as offsets from 0x80000000.
struct Range {
  std::uint32_t begin, end;
};
constexpr Range kLeftOut[] = {{0x00500000u, 0x00660000u}, {0x006E0000u, 0x00760000u}};
constexpr Range kZeroUnits[] = {{0x000FD310u, 0x000FD318u}, {0x000FD740u, 0x000FD748u}, {0x000FE5D0u, 0x000FE5D8u},
                                {0x000FF1D8u, 0x000FF1E0u}, {0x00104268u, 0x00104270u}, {0x00105718u, 0x00105720u},
                                {0x001195B0u, 0x001195B8u}, {0x001197E0u, 0x001197E8u}, {0x001409F8u, 0x00140A00u},
                                {0x006D2000u, 0x006E0000u}};

inline std::uint64_t step(std::uint64_t h, std::uint64_t u) {
  h = (h ^ u) * kPrime;
  return h ^ (h >> 29);
}

// The unit at game address A holds A's word low and A + 4's high: exactly
// the host's little-endian view of the two native words.
inline std::uint64_t unit_at(const std::uint8_t* p) {
  std::uint64_t u;
  std::memcpy(&u, p, 8);
  return u;
}

std::uint64_t hash_span(std::uint64_t h, const std::uint8_t* p, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i < bytes; i += 8) h = step(h, unit_at(p + i));
  return h;
}
std::uint64_t hash_zeros(std::uint64_t h, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i < bytes; i += 8) h = step(h, 0);
  return h;
}

bool left_out(std::uint32_t block_offset) {
  for (const Range& r : kLeftOut)
    if (block_offset >= r.begin && block_offset < r.end) return true;
  return false;
}
bool has_zero_units(std::uint32_t block_offset) {
  for (const Range& r : kZeroUnits)
    if (r.begin < block_offset + kBlockBytes && r.end > block_offset) return true;
  return false;
}

std::uint64_t hash_block_with_zeros(const std::uint8_t* ram, std::uint32_t offset) {
  std::uint64_t h = kBlockStart;
  std::uint32_t at = offset;
  const std::uint32_t end = offset + kBlockBytes;
  for (const Range& r : kZeroUnits) {  // sorted by address
    if (r.end <= at || r.begin >= end) continue;
    const std::uint32_t zb = std::max(r.begin, at), ze = std::min(r.end, end);
    h = hash_span(h, ram + at, zb - at);
    h = hash_zeros(h, ze - zb);
    at = ze;
  }
  return hash_span(h, ram + at, end - at);
}

// Blocks hashed side by side: each hash is a serial chain of multiplies, so
// interleaving independent chains keeps the multiplier busy. Eight chains
// fill it on current cores (four left it waiting on each multiply's latency);
// more spill out of the registers.
constexpr std::uint32_t kLanes = 8;

void hash_blocks_side_by_side(const std::uint8_t* ram, const std::uint32_t* blocks, std::uint64_t* out) {
  std::uint64_t h[kLanes];
  const std::uint8_t* p[kLanes];
  for (std::uint32_t l = 0; l < kLanes; ++l) {
    h[l] = kBlockStart;
    p[l] = ram + blocks[l] * kBlockBytes;
  }
  for (std::uint32_t i = 0; i < kBlockBytes; i += 8)
    for (std::uint32_t l = 0; l < kLanes; ++l) h[l] = step(h[l], unit_at(p[l] + i));
  for (std::uint32_t l = 0; l < kLanes; ++l) out[blocks[l]] = h[l];
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen chains in two 512-bit registers, eight blocks in each. Each
// 64-byte row of eight blocks is loaded whole and transposed so that one
// register holds the same unit of all eight, and one multiply steps eight
// chains; two registers keep the multiplier busy through its latency.
constexpr std::uint32_t kVectorBlocks = 16;

// GCC 12's own intrinsics start their results from an undefined register
// (_mm512_undefined_epi32), which its uninitialized-use checks flag once
// they are inlined here; the values are all written before they are read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::target("avx512f,avx512dq")]] void hash_sixteen_blocks(const std::uint8_t* const* p, std::uint64_t* out) {
  const __m512i prime = _mm512_set1_epi64(static_cast<long long>(kPrime));
  __m512i h[2] = {_mm512_set1_epi64(static_cast<long long>(kBlockStart)),
                  _mm512_set1_epi64(static_cast<long long>(kBlockStart))};
  for (std::uint32_t i = 0; i < kBlockBytes; i += 64) {
    __m512i unit[2][8];
    for (std::uint32_t g = 0; g < 2; ++g) {
      // Pairs of rows interleaved: 128-bit lane k of t[2m] holds unit 2k of
      // rows 2m and 2m+1, that of t[2m+1] unit 2k+1.
      __m512i t[8];
      for (std::uint32_t m = 0; m < 8; m += 2) {
        const __m512i a = _mm512_loadu_si512(p[8 * g + m] + i), b = _mm512_loadu_si512(p[8 * g + m + 1] + i);
        t[m] = _mm512_unpacklo_epi64(a, b);
        t[m + 1] = _mm512_unpackhi_epi64(a, b);
      }
      // Then the 128-bit lanes gathered: units 0, 4, 2, 6 from the even t,
      // 1, 5, 3, 7 from the odd.
      for (std::uint32_t odd = 0; odd < 2; ++odd) {
        const __m512i u0 = _mm512_shuffle_i64x2(t[odd], t[2 + odd], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512i u1 = _mm512_shuffle_i64x2(t[odd], t[2 + odd], _MM_SHUFFLE(3, 1, 3, 1));
        const __m512i u2 = _mm512_shuffle_i64x2(t[4 + odd], t[6 + odd], _MM_SHUFFLE(2, 0, 2, 0));
        const __m512i u3 = _mm512_shuffle_i64x2(t[4 + odd], t[6 + odd], _MM_SHUFFLE(3, 1, 3, 1));
        unit[g][0 + odd] = _mm512_shuffle_i64x2(u0, u2, _MM_SHUFFLE(2, 0, 2, 0));
        unit[g][4 + odd] = _mm512_shuffle_i64x2(u0, u2, _MM_SHUFFLE(3, 1, 3, 1));
        unit[g][2 + odd] = _mm512_shuffle_i64x2(u1, u3, _MM_SHUFFLE(2, 0, 2, 0));
        unit[g][6 + odd] = _mm512_shuffle_i64x2(u1, u3, _MM_SHUFFLE(3, 1, 3, 1));
      }
    }
    for (std::uint32_t j = 0; j < 8; ++j)
      for (std::uint32_t g = 0; g < 2; ++g) {
        h[g] = _mm512_mullo_epi64(_mm512_xor_si512(h[g], unit[g][j]), prime);
        h[g] = _mm512_xor_si512(h[g], _mm512_srli_epi64(h[g], 29));
      }
  }
  _mm512_storeu_si512(out, h[0]);
  _mm512_storeu_si512(out + 8, h[1]);
}
#pragma GCC diagnostic pop

std::atomic<bool> scalar_for_tests{false};
bool vector_lanes() {
  static const bool usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return usable && !scalar_for_tests.load(std::memory_order_relaxed);
}

// Every hashed block in the vector lanes. A block with units counted as
// zero is hashed from a copy with those units cleared, which gives its
// chain exactly; the last group is filled up with repeats of its first.
void block_hashes_in_vectors(const std::uint8_t* ram, std::uint64_t out[kBlocks]) {
  constexpr std::size_t kZeroRanges = sizeof kZeroUnits / sizeof kZeroUnits[0];
  thread_local std::vector<std::uint8_t> copies(kZeroRanges * kBlockBytes);
  const std::uint8_t* start[kBlocks + kVectorBlocks];
  std::uint32_t index[kBlocks];
  std::uint32_t count = 0, copied = 0;
  for (std::uint32_t i = 0; i < kBlocks; ++i) {
    const std::uint32_t offset = i * kBlockBytes;
    if (left_out(offset)) {
      out[i] = kBlockStart;
      continue;
    }
    const std::uint8_t* p = ram + offset;
    if (has_zero_units(offset)) {  // at most one block per range
      std::uint8_t* copy = copies.data() + static_cast<std::size_t>(copied++) * kBlockBytes;
      std::memcpy(copy, p, kBlockBytes);
      for (const Range& r : kZeroUnits)
        if (r.end > offset && r.begin < offset + kBlockBytes) {
          const std::uint32_t b = std::max(r.begin, offset), e = std::min(r.end, offset + kBlockBytes);
          std::memset(copy + (b - offset), 0, e - b);
        }
      p = copy;
    }
    start[count] = p;
    index[count++] = i;
  }
  for (std::uint32_t k = count; k % kVectorBlocks != 0; ++k) start[k] = start[count - count % kVectorBlocks];
  for (std::uint32_t k = 0; k < count; k += kVectorBlocks) {
    std::uint64_t h[kVectorBlocks];
    hash_sixteen_blocks(start + k, h);
    for (std::uint32_t l = 0; l < kVectorBlocks && k + l < count; ++l) out[index[k + l]] = h[l];
  }
}
#else
std::atomic<bool> scalar_for_tests{false};
bool vector_lanes() { return false; }
void block_hashes_in_vectors(const std::uint8_t*, std::uint64_t*) {}
#endif

void block_hashes(const std::uint8_t* rdram, std::uint64_t out[kBlocks]) {
  const std::uint8_t* ram = runtime::host_address(rdram, 0x80000000u);
  if (vector_lanes()) {
    block_hashes_in_vectors(ram, out);
    return;
  }
  std::uint32_t plain[kBlocks];
  std::uint32_t plain_count = 0;
  for (std::uint32_t i = 0; i < kBlocks; ++i) {
    const std::uint32_t offset = i * kBlockBytes;
    if (left_out(offset))
      out[i] = kBlockStart;
    else if (has_zero_units(offset))
      out[i] = hash_block_with_zeros(ram, offset);
    else
      plain[plain_count++] = i;
  }
  std::uint32_t k = 0;
  for (; k + kLanes <= plain_count; k += kLanes) hash_blocks_side_by_side(ram, plain + k, out);
  for (; k < plain_count; ++k) out[plain[k]] = hash_span(kBlockStart, ram + plain[k] * kBlockBytes, kBlockBytes);
}

std::uint64_t combine(const std::uint64_t blocks[kBlocks]) {
  std::uint64_t h = 0;
  for (std::uint32_t i = 0; i < kBlocks; ++i) h = (h ^ blocks[i]) * kPrime;
  return h;
}

struct State {
  std::uint8_t* rdram = nullptr;
  bool opened_once = false;
  std::FILE* file = nullptr;
  std::string path;
  std::uint32_t frame = 0;
  std::vector<unsigned long> dumps;
  std::mutex dumps_mutex;  // the list is read once per run, whoever asks first
  bool dumps_read = false;
};
State& state() {
  static State s;
  return s;
}

// Decimal numbers separated by single commas, up to the first text that is
// not one.
std::vector<unsigned long> parse_dump_list(const char* text) {
  std::vector<unsigned long> out;
  if (text == nullptr) return out;
  const char* p = text;
  while (*p >= '0' && *p <= '9') {
    unsigned long v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<unsigned long>(*p++ - '0');
    out.push_back(v);
    if (*p != ',') break;
    ++p;
  }
  return out;
}

void write_dump(const std::uint8_t* rdram, unsigned long frame) {
  char name[1024];
  const int n = std::snprintf(name, sizeof name, "%s.%lu", state().path.c_str(), frame);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof name) return;
  std::FILE* f = platform::fs::open_written_stream(name, platform::fs::NameOwner::User);
  if (f == nullptr) return;
  std::fwrite(runtime::host_address(rdram, 0x80000000u), 1, kRamBytes, f);
  std::fclose(f);
}
}  // namespace

bool open_file() {
  State& s = state();
  if (!s.opened_once) {
    s.opened_once = true;
    const char* path = std::getenv("KORVANE_SYNCTEST");
    if (path != nullptr && path[0] != '\0') {
      s.path = path;
      // The user's path: a pipe there would hold the game thread in its open.
      s.file = platform::fs::open_written_stream(path, platform::fs::NameOwner::User);
      if (s.file == nullptr) std::fprintf(stderr, "[ZVK] sync test: can't write %s\n", path);
    }
  }
  return s.file != nullptr;
}

void write_frame(std::uint8_t* rdram) {
  State& s = state();
  s.rdram = rdram;
  if (!open_file()) return;
  n64os::wait_for_submitted_tasks();
  const std::uint32_t frame = s.frame++;
  const std::uint32_t mode = runtime::load_u32(rdram, 0x801407B8u);
  const std::uint64_t retraces = n64os::retrace_count();
  std::uint64_t blocks[kBlocks];
  block_hashes(rdram, blocks);
  std::fwrite(&frame, 4, 1, s.file);
  std::fwrite(&mode, 4, 1, s.file);
  std::fwrite(&retraces, 8, 1, s.file);
  std::fwrite(blocks, 8, kBlocks, s.file);
  if (s.frame % 64 == 0) std::fflush(s.file);
  if (frame == 0) {
    std::lock_guard<std::mutex> lock(s.dumps_mutex);
    if (!s.dumps_read) s.dumps = parse_dump_list(std::getenv("KORVANE_SYNCDUMP"));
    s.dumps_read = true;
  }
  for (unsigned long v : s.dumps)
    if (v == frame) write_dump(rdram, v);
}

void close_file() {
  State& s = state();
  if (s.file == nullptr) return;
  std::fclose(s.file);
  s.file = nullptr;
}

std::uint64_t hash_game_memory() {
  const State& s = state();
  if (s.rdram == nullptr) return 0;
  n64os::wait_for_submitted_tasks();
  std::uint64_t blocks[kBlocks];
  block_hashes(s.rdram, blocks);
  return combine(blocks);
}

std::uint16_t game_mode_code() {
  const State& s = state();
  if (s.rdram == nullptr) return 0;
  return static_cast<std::uint16_t>((runtime::load_u32(s.rdram, 0x8014BD9Cu) & 0xFF) << 8 |
                                    (runtime::load_u32(s.rdram, 0x801407B8u) & 0xFF));
}

void block_hashes_for_tests(const std::uint8_t* rdram, std::uint64_t out[128]) { block_hashes(rdram, out); }
std::uint64_t memory_hash_for_tests(const std::uint8_t* rdram) {
  std::uint64_t blocks[kBlocks];
  block_hashes(rdram, blocks);
  return combine(blocks);
}

void use_scalar_lanes_for_tests(bool scalar) { scalar_for_tests.store(scalar); }

void reset_for_tests() {
  State& s = state();
  if (s.file != nullptr) std::fclose(s.file);
  s.file = nullptr;
  s.rdram = nullptr;
  s.opened_once = false;
  s.path.clear();
  s.frame = 0;
  s.dumps.clear();
  s.dumps_read = false;
}
}  // namespace zvk::sync_test
