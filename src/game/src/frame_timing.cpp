// Frame timing in the high frame-rate mode and the field of view. The game
// steps its world by the retraces its last frames took; at the high rate the
// port runs it once per retrace and halves what must stay at the old pace.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "game_words.h"
#include "zvk/game/input.h"
#include "zvk/config/getters.h"
#include "zvk/game/hooks.h"

namespace zvk::game {
namespace {
constexpr std::uint32_t kRetraceCounts[4] = {0x80140C34u, 0x80140CA4u, 0x801199F8u, 0x801408ACu};
constexpr std::uint32_t kRetracesPerFrame = 0x801408A8u;
constexpr std::uint32_t kStepDivisor = 0x80140C3Cu;  // float

struct Timing {
  FrameFlags flags;
  // Objects updated every other frame at the high rate, by address.
  std::unordered_map<std::uint32_t, bool> half_rate;
};
Timing& timing() {
  static Timing t;
  return t;
}
}  // namespace

FrameFlags& frame_flags() { return timing().flags; }

void reset_frame_timing() {
  timing().flags = FrameFlags{};
  timing().half_rate.clear();
}
}  // namespace zvk::game

namespace zvk::hooks {
using namespace zvk::game;

float frame_time_step(std::uint8_t* rdram, float game_step) {
  // The sync test compares runs frame by frame: a fixed step.
  if (zvk::sync_test::open_file()) return 0.5f;
  if (!frame_flags().high_frame_rate) return game_step;
  std::uint32_t sum = 0, largest = 0;
  for (std::uint32_t a : kRetraceCounts) {
    const std::uint32_t c = runtime::load_u32(rdram, a);
    sum += c;
    largest = std::max(largest, c);
  }
  const std::uint32_t n = sum - largest + 2;
  const std::uint32_t v = n >= 3 ? 15 * (n / 3) : 15;
  runtime::store_u32(rdram, kRetracesPerFrame, 1);
  return static_cast<float>(v) / load_float(rdram, kStepDivisor);
}

std::int32_t frame_count_scale() { return frame_flags().high_frame_rate ? 2 : 1; }

std::int32_t half_rate_gate(std::uint32_t key) {
  Timing& t = timing();
  if (!t.flags.high_frame_rate) {
    t.half_rate.clear();
    return 1;
  }
  bool& run = t.half_rate[key];  // a new key starts with a skip
  const bool answer = run;
  run = !run;
  return answer ? 1 : 0;
}

void frame_log_tick() { zvk::input::frame_log(); }

float scale_fov(std::uint8_t*, float game_fov) {
  const float b = zvk::config::field_of_view();
  if (b == 90.0f) return game_fov;
  // The game's view is built for 90 degrees: scale its half-angle tangent by
  // the chosen view's.
  constexpr float k = 0.017453292f;
  return 2.0f * std::atan(std::tan(b * 0.5f * k) * std::tan(game_fov * 0.5f * k)) / k;
}
}  // namespace zvk::hooks
