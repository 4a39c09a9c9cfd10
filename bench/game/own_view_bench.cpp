// The own view's rewrite of one full display-list buffer of four views on
// the graphics thread (goal: under 1 ms).
#include <benchmark/benchmark.h>

#include <vector>

#include "kit/game_memory.h"
#include "zvk/game/own_view.h"

namespace {
// Fills a display-list buffer to its last command with a four-way split screen and a closing
// full-screen group, then times the rewrite of that buffer. The rewrite happens in place, so a
// saved copy is put back, untimed, before each pass. A check after the loop makes the run fail if
// the list was left as it was.
constexpr std::uint32_t kBuffer = 0x806D2000u, kSize = 0x17000;
constexpr std::uint32_t kViewports = 0x80400000u, kMatrices = 0x80401000u;

struct Frame {
  kit::GameMemory memory;
  std::uint32_t at = kBuffer;
  void cmd(std::uint32_t w0, std::uint32_t w1) {
    memory.set_u32(at, w0);
    memory.set_u32(at + 4, w1);
    at += 8;
  }
  // Pixels to quarter pixels, the unit of the viewport and rectangle fields: 160 becomes 640.
  static std::uint32_t q(std::uint32_t px) { return px * 4; }
  void viewport(std::uint32_t a, std::uint32_t sx, std::uint32_t sy, std::uint32_t tx, std::uint32_t ty) {
    memory.set_u32(a, q(sx) << 16 | q(sy));
    memory.set_u32(a + 8, q(tx) << 16 | q(ty));
  }
  void rectangles(std::uint32_t left, std::uint32_t top, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
      // The offsets keep each rectangle inside a 160 x 120 view: the right edge reaches at most 99
      // + 16 = 115, the bottom 79 + 16 = 95.
      const std::uint32_t x = left + i % 100, y = top + i % 80;
      if (i % 2 == 0) {
        cmd(0xF6000000u | q(x + 10) << 12 | q(y + 10), q(x) << 12 | q(y));
      } else {
        // A texture rectangle takes three consecutive commands. With the syncs, an even and an odd
        // step emit 2 + 4 = 6 commands, three per rectangle on average.
        cmd(0xE4000000u | q(x + 16) << 12 | q(y + 16), q(x) << 12 | q(y));
        cmd(0xE1000000u, 0);
        cmd(0xF1000000u, 0x04000400u);
      }
      cmd(0xE7000000u, 0);
    }
  }
  Frame() {
    for (std::uint32_t k = 0; k < 6; ++k) memory.set_u16(kMatrices + 64 * k + 22, 0xFFFF);  // m23 = -1
    viewport(kViewports, 160, 120, 160, 120);
    cmd(0xDC080008u, kViewports);
    // (11776 - 64) / 5 / 3 = 780 rectangles, or 2340 commands, for each of five groups.
    const std::uint32_t per_view = (kSize / 8 - 64) / 5 / 3;  // commands per group of rectangles
    for (std::uint32_t k = 0; k < 4; ++k) {
      const std::uint32_t left = 160 * (k % 2), top = 120 * (k / 2), vp = kViewports + 16 * (k + 1);
      // Half size, then centre: view 3 has its centre at (240, 180) and covers 160 to 320 by 120
      // to 240.
      viewport(vp, 80, 60, left + 80, top + 60);
      cmd(0xDA380007u, kMatrices + 64 * k);
      cmd(0xDC080008u, vp);
      cmd(0xED000000u | q(left) << 12 | q(top), q(left + 160) << 12 | q(top + 120));
      rectangles(left, top, per_view);
    }
    cmd(0xDA380007u, kMatrices + 64 * 4);
    cmd(0xDC080008u, kViewports);
    rectangles(0, 0, (kBuffer + kSize - 8 - at) / 8 / 3);
    while (at < kBuffer + kSize - 8) cmd(0xE7000000u, 0);
    cmd(0xDF000000u, 0);
  }
};

void BM_OwnViewFullFrame(benchmark::State& state) {
  Frame f;
  std::vector<std::uint32_t> pristine;
  for (std::uint32_t p = kBuffer; p < kBuffer + kSize; p += 4) pristine.push_back(f.memory.u32(p));
  for (auto _ : state) {
    state.PauseTiming();
    f.memory.write_words(kBuffer, pristine);
    state.ResumeTiming();
    zvk::own_view::process_frame(f.memory.rdram(), kBuffer, 2);
  }
  // View 0's projection load (after the full-screen viewport) is branched over.
  if (f.memory.u32(kBuffer + 8) != 0xDE010000u) state.SkipWithError("the frame was not rewritten");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kSize / 8));
}
BENCHMARK(BM_OwnViewFullFrame)->Unit(benchmark::kMicrosecond);
}  // namespace
