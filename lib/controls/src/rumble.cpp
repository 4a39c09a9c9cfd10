#include "controls/rumble.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "controls/player_assignment.h"
#include "internal.h"

namespace controls {
namespace {

constexpr int rumble_players = 128;

struct Rumble {
  std::array<std::atomic<bool>, rumble_players> on{};  // written by the game thread
  std::array<float, rumble_players> strength{};        // VI thread only
};
// Built on first use, so that no static initialiser elsewhere can reach it
// unbuilt; tests replace it whole (detail::reset_*).
Rumble*& rs_slot() {
  static Rumble* p = new Rumble;
  return p;
}
Rumble& rs() { return *rs_slot(); }

}  // namespace

void set_rumble(int port, bool on) {
  if (port < 0 || port >= rumble_players) return;
  rs().on[static_cast<std::size_t>(port)].store(on);
}

void update_rumble() {
  if (!detail::rumble_option_present()) return;
  const bool single = is_single_player();
  const std::uint64_t players =
      single ? 1 : std::min<std::uint64_t>(assigned_player_count(), static_cast<std::uint64_t>(rumble_players));
  auto& r = rs();
  for (std::uint64_t i = 0; i < players; ++i) {
    float& s = r.strength[i];
    if (r.on[i].load()) {
      s = std::min(s + 0.17f, 1.0f);
    } else {
      s = std::max(s * 0.92f - 0.01f, 0.0f);
    }
    const float intensity = (3.0f - 2.0f * s) * s * s;
    // The setting is a percentage; out-of-range or non-numeric values are
    // held to the motor's range rather than wrapped.
    double amplitude = detail::rumble_percent() * 65535.0 / 100.0 * static_cast<double>(intensity);
    if (!(amplitude > 0.0)) amplitude = 0.0;
    amplitude = std::min(amplitude, 65535.0);
    detail::rumble_player(static_cast<int>(i), single, static_cast<std::uint16_t>(amplitude));
  }
}

namespace detail {
void reset_rumble() {
  Rumble* old = rs_slot();
  rs_slot() = new Rumble;
  delete old;
}
}  // namespace detail
}  // namespace controls
