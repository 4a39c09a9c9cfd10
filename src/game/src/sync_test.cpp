// Frame-by-frame memory hashes, so that two runs fed the same inputs can be
// compared block by block, and the same hash for netplay's desync check.
// Game thread only.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "n64os/vi.h"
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

// Four blocks hashed side by side: each hash is a serial chain of multiplies,
// so interleaving independent chains keeps the multiplier busy.
void hash_four_blocks(const std::uint8_t* ram, const std::uint32_t offsets[4], std::uint64_t out[4]) {
  std::uint64_t a = kBlockStart, b = kBlockStart, c = kBlockStart, d = kBlockStart;
  const std::uint8_t *pa = ram + offsets[0], *pb = ram + offsets[1], *pc = ram + offsets[2], *pd = ram + offsets[3];
  for (std::uint32_t i = 0; i < kBlockBytes; i += 8) {
    a = step(a, unit_at(pa + i));
    b = step(b, unit_at(pb + i));
    c = step(c, unit_at(pc + i));
    d = step(d, unit_at(pd + i));
  }
  out[0] = a, out[1] = b, out[2] = c, out[3] = d;
}

void block_hashes(const std::uint8_t* rdram, std::uint64_t out[kBlocks]) {
  const std::uint8_t* ram = runtime::host_address(rdram, 0x80000000u);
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
  for (; k + 4 <= plain_count; k += 4) {
    const std::uint32_t offsets[4] = {plain[k] * kBlockBytes, plain[k + 1] * kBlockBytes, plain[k + 2] * kBlockBytes,
                                      plain[k + 3] * kBlockBytes};
    std::uint64_t h[4];
    hash_four_blocks(ram, offsets, h);
    for (int j = 0; j < 4; ++j) out[plain[k + j]] = h[j];
  }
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
  std::FILE* f = std::fopen(name, "wb");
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
      s.file = std::fopen(path, "wb");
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
