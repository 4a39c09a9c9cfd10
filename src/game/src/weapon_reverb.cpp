// Extra reverb on weapon sounds. The game's sound starts tell us which sound
// is starting; the voice set-up between a start's entry and exit asks for the
// level, so only the voices of that one sound get the extra.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"

namespace zvk::reverb {
namespace {
constexpr std::int32_t kMaxLevel = 127;

struct State {
  // Written by the applier each frame; atomics so that any game thread
  // sees a whole value.
  std::atomic<bool> enabled{false};
  std::atomic<std::int32_t> amount{0};  // 0-38
  // Game thread: only one runs at a time.
  bool weapon_mark = false;
  bool other_mark = false;
  bool decision = false;
};
State& state() {
  static State s;
  return s;
}

bool is_weapon_sound(std::int32_t id) {
  const std::int16_t s = static_cast<std::int16_t>(id);
  return (s >= 800 && s <= 2999) || (s >= 3100 && s <= 3309);
}
}  // namespace

void set_options(bool enabled, float amount) {
  // Single precision as the game's level math; 38.1 rounds to at most 38.
  const float clamped = std::min(std::max(amount, 0.0f), 1.0f);
  state().enabled.store(enabled);
  state().amount.store(static_cast<std::int32_t>(std::lroundf(38.1f * clamped)));
}

void mark_weapon_sound() { state().weapon_mark = true; }
void mark_other_sound() { state().other_mark = true; }

void begin_sound(std::int32_t sound_id) {
  State& s = state();
  s.decision = s.other_mark ? false : (s.weapon_mark || is_weapon_sound(sound_id));
  s.weapon_mark = false;
  s.other_mark = false;
}

void end_sound() { state().decision = false; }

std::int32_t adjust_level(std::int32_t level) {
  const State& s = state();
  if (!s.decision || !s.enabled.load()) return level;
  return std::min(level + s.amount.load(), kMaxLevel);
}

void reset_for_tests() {
  State& s = state();
  s.enabled.store(false);
  s.amount.store(0);
  s.weapon_mark = s.other_mark = s.decision = false;
}
}  // namespace zvk::reverb
