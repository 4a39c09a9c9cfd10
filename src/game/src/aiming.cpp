// Aiming written straight into the player records: mouse look for the
// keyboard player, the extra stick turn behind the stick sensitivity, and
// look-spring override. Outside deterministic time the turn is applied once a
// game frame from rates and mouse totals; under it every change first travels
// in the aim triple of the port's read, so that every netplay peer applies
// the same change at the same frame and nothing comes from its own clock or
// window.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "game_words.h"
#include "n64os/vi.h"
#include "platform/time.h"
#include "input_internal.h"
#include "zvk/config/getters.h"
#include "zvk/game/hooks.h"
#include "zvk/game/input.h"

namespace zvk::input {
namespace {
// Offsets to be added to a player record's address, as are the others here except kIdleTimer,
// which is an absolute address.
constexpr std::uint32_t kYaw = 0x6C;
constexpr std::uint32_t kPitch = 0x824;
constexpr std::uint32_t kIdleTimer = 0x800CD68Cu;
constexpr std::uint32_t kRadialOpen = 0x938;
constexpr std::uint32_t kMouseSteering = 0x11B4;
// A full turn in radians; the pitch limit below is a quarter turn, straight up or down.
constexpr float kTurn = 6.2831855f;
constexpr float kPitchLimit = 1.570796f;

// The three atomic arrays hold player record addresses, one per port and 0 for none. They are
// atomic because the hooks and setters use them without input_mutex.
struct Aim {
  std::atomic<std::uint32_t> mouse_look[4] = {};
  std::atomic<std::uint32_t> look_spring[4] = {};
  std::atomic<std::uint32_t> radial[4] = {};
  // Under input_mutex.
  float yaw_sum[4] = {}, pitch_sum[4] = {};
  // Smoothed seconds between two reads of a port, starting from a guess of 30 reads a second.
  float mean_interval[4] = {1.0f / 30, 1.0f / 30, 1.0f / 30, 1.0f / 30};
  // Monotonic nanoseconds; 0 means no read yet, and last_frame uses 0 the same way.
  std::int64_t last_read[4] = {};
  std::int64_t last_frame = 0;
  // The look-spring hook's, game thread.
  std::uint32_t spring_record[4] = {};
  float spring_value[4] = {};
};
Aim& aim() {
  static Aim a;
  return a;
}

bool in_match_view(const std::uint8_t* rdram) {
  return !game::is_menu_mode(game::game_mode(rdram)) && dl_patch::drew_player_last_frame();
}

// The record of the player's own match view, 0 outside one.
std::uint32_t own_record(const std::uint8_t* rdram, std::uint32_t port) {
  // The port and memory tests must come first, since in_match_view reads the game mode through the
  // pointer.
  if (port >= 4 || rdram == nullptr || !in_match_view(rdram)) return 0;
  return player_record(port);
}

// Turns mouse pixels into radians on an exponential scale. At sensitivity 50 the power is 1 for
// either base, so the halves meet there: 10 pixels give 0.03335 radians. At 100 the factor is 3,
// at 25 about 0.71, and zero or less switches the mouse off.
float radians(float pixels) {
  const double s = config::mouse_sensitivity();
  if (s <= 0.0) return 0.0f;
  const double base = s >= 50.0 ? 3.0 : 2.0;
  return static_cast<float>(pixels * 0.003335 * std::pow(base, (s - 50.0) / 50.0));
}

// Keeps yaw within one turn either way: 6.2 plus 0.2 becomes about 0.117. It wraps once, so a
// delta must stay below a full turn.
void add_yaw(std::uint8_t* rdram, std::uint32_t record, float delta) {
  float yaw = game::load_float(rdram, record + kYaw) + delta;
  if (yaw > kTurn)
    yaw -= kTurn;
  else if (yaw < -kTurn)
    yaw += kTurn;
  game::store_float(rdram, record + kYaw, yaw);
}
void add_pitch(std::uint8_t* rdram, std::uint32_t record, float delta) {
  const float pitch = game::load_float(rdram, record + kPitch) + delta;
  game::store_float(rdram, record + kPitch, std::clamp(pitch, -kPitchLimit, kPitchLimit));
}

// The stick curve: the game's own turn rate at each deflection, in radians
// per second.
float stick_curve(float f) {
  static constexpr float points[][2] = {{0.0f, 0.0f},   {0.2f, 0.02f}, {0.35f, 0.13f}, {0.5f, 0.44f}, {0.65f, 0.74f},
                                        {0.75f, 1.6f},  {0.85f, 2.3f}, {0.95f, 2.4f},  {1.0f, 4.0f}};
  // Interpolates in a straight line between neighbouring points: 0.8 lies halfway from 0.75 to
  // 0.85 and gives 1.95. Input is a magnitude, and anything above 1 gets the last rate.
  for (std::size_t i = 1; i < std::size(points); ++i) {
    if (f <= points[i][0]) {
      const float t = (f - points[i - 1][0]) / (points[i][0] - points[i - 1][0]);
      return points[i - 1][1] + t * (points[i][1] - points[i - 1][1]);
    }
  }
  return points[std::size(points) - 1][1];
}
}  // namespace

void set_mouse_look_record(std::uint32_t player, std::uint32_t record) {
  if (player < 4) aim().mouse_look[player].store(record);
}
void set_radial_record(std::uint32_t player, std::uint32_t record) {
  if (player < 4) aim().radial[player].store(record);
}
std::uint32_t mouse_look_record(std::uint32_t player) { return player < 4 ? aim().mouse_look[player].load() : 0; }
std::uint32_t look_spring_record(std::uint32_t player) { return player < 4 ? aim().look_spring[player].load() : 0; }

// Works out turn rates in radians per second that come on top of the game's own stick handling,
// and may take y away from the game. Every early return leaves the rates at zero.
void stick_aim_rates(std::uint32_t port, float& x, float& y, std::uint32_t& flags, float& yaw_rate,
                     float& pitch_rate) {
  flags = 0;
  yaw_rate = pitch_rate = 0.0f;
  if (port >= 4) return;
  Aim& a = aim();
  const std::uint8_t* rdram = game_memory();
  const std::uint32_t q = own_record(rdram, port);
  if (q == 0) {
    a.look_spring[port].store(0);
    return;
  }
  // All three words must be zero before the stick may add any turn.
  const bool gate = runtime::load_u32(rdram, game::kMenuOpen) == 0 &&
                    runtime::load_u32(rdram, q + kMouseSteering) == 0 &&
                    runtime::load_u32(rdram, q + kRadialOpen) == 0;
  const float c = config::stick_sensitivity();
  if (config::look_spring_override(port)) {
    // Record and flag are set before the gate is tested, so the override stays in force for
    // look_spring_pitch while the gate only holds back the turn.
    a.look_spring[port].store(q);
    flags |= AIM_LOOK_SPRING;
    if (!gate) return;
    // Drops the first tenth of the deflection and rescales the rest to 0 to 1 before the curve. At
    // y 0.55 and sensitivity 1 that is 0.5 to the power 1.6 times 2.4, about 0.79 radians per
    // second.
    const float rate = std::pow(std::max((std::fabs(y) - 0.1f) / 0.9f, 0.0f), 1.6f) * c * 2.4f;
    pitch_rate = y > 0.0f ? -rate : rate;
    // The deflection has been turned into a pitch rate, so y is emptied to keep the game from
    // acting on it a second time.
    y = 0.0f;
  } else {
    a.look_spring[port].store(0);
    if (!gate) return;
  }
  if (c == 1.0f || x == 0.0f) return;
  const float m = stick_curve(std::min(std::fabs(x), 1.0f));
  // The game already turns at rate m, so only the difference is added. At full deflection,
  // sensitivity 1.5 adds 2 radians per second and 0.5 takes 2 away.
  yaw_rate = (c - 1.0f) * m * (x > 0.0f ? 1.0f : -1.0f);
}

// Turns the rates into angles for one read and adds them to the record. mouse_aim_record clears
// the same fields, so it has to run before this.
void add_stick_aim(std::uint32_t port, float& x, float& y, PlayerInput& record) {
  if (port < 4) {
    Aim& a = aim();
    const std::int64_t now = platform::time::monotonic_ns();
    std::lock_guard lock(input_mutex());
    if (a.last_read[port] != 0) {
      // The clamp keeps a stall or two reads in quick succession from upsetting the mean, which
      // moves a twentieth of the way each time: from 1/30 s, a 1/15 s gap lifts it to 0.035 s.
      const float dt = std::clamp(static_cast<float>(now - a.last_read[port]) * 1e-9f, 1.0f / 120, 1.0f / 15);
      a.mean_interval[port] += (dt - a.mean_interval[port]) * 0.05f;
    }
    a.last_read[port] = now;
  }
  std::uint32_t flags = 0;
  float yaw_rate = 0.0f, pitch_rate = 0.0f;
  stick_aim_rates(port, x, y, flags, yaw_rate, pitch_rate);
  record.aim_flags |= flags;
  if (port < 4) {
    std::lock_guard lock(input_mutex());
    const float mean = aim().mean_interval[port];
    record.aim_x += mean * yaw_rate;
    record.aim_y += mean * pitch_rate;
  }
}

// Starts the port's aim fields afresh. The flags are filled for any valid port, the mouse turn
// only for the keyboard player's.
void mouse_aim_record(PlayerInput& record, std::uint32_t port) {
  record.aim_flags = 0;
  record.aim_x = record.aim_y = 0.0f;
  const std::uint8_t* rdram = game_memory();
  if (port >= 4 || rdram == nullptr) return;
  Aim& a = aim();
  if (a.mouse_look[port].load() != 0) record.aim_flags |= AIM_MOUSE_LOOK;
  const std::uint32_t q = own_record(rdram, port);
  if (q != 0 && q == a.radial[port].load()) record.aim_flags |= AIM_RADIAL_SELECT;
  if (layer_activity().load()) record.aim_flags |= AIM_ACTIVITY;
  if (static_cast<std::int32_t>(port) != keyboard_player()) return;
  float dx, dy;
  {
    std::lock_guard lock(input_mutex());
    mouse_totals(dx, dy);
    if (dx == 0.0f && dy == 0.0f) return;
    // Taking the totals empties them under the same lock, so a movement goes into one record only.
    clear_mouse_totals();
  }
  record.aim_x = radians(dx);
  record.aim_y = -radians(config::invert_mouse_y() ? -dy : dy);
}

// The receiving end of the record. Only flags and angles travel; the record's address is looked up
// here in this process's own game memory.
void apply_aim_record(std::uint32_t port, const PlayerInput& record) {
  std::uint8_t* rdram = game_memory();
  if (port >= 4 || rdram == nullptr) return;
  Aim& a = aim();
  const std::uint32_t q = own_record(rdram, port);
  a.mouse_look[port].store((record.aim_flags & AIM_MOUSE_LOOK) ? q : 0);
  a.look_spring[port].store((record.aim_flags & AIM_LOOK_SPRING) ? q : 0);
  if (record.aim_flags & AIM_RADIAL_SELECT)
    a.radial[port].store(q);
  else if (q != 0 && a.radial[port].load() == q)
    a.radial[port].store(0);
  if ((record.aim_flags & AIM_ACTIVITY) && game::game_mode(rdram) == 1) runtime::store_u32(rdram, kIdleTimer, 0);
  std::lock_guard lock(input_mutex());
  // Sums up, because more than one read may arrive before apply_frame_aim uses and clears the
  // totals.
  a.yaw_sum[port] += record.aim_x;
  a.pitch_sum[port] += record.aim_y;
}

// Takes motion already multiplied by sensitivity over 100 and undoes that first: at 50, 10 pixels
// arrive as 5 and are divided by 0.5. Returning early at zero sensitivity also avoids a division
// by zero.
void apply_mouse_aim(std::uint32_t record, float x, float y) {
  std::uint8_t* rdram = game_memory();
  const double s = config::mouse_sensitivity();
  if (rdram == nullptr || s <= 0.0) return;
  // The motion arrives scaled by the sensitivity; the conversion wants pixels.
  const float f = static_cast<float>(s / 100.0);
  x /= f;
  y /= f;
  add_yaw(rdram, record, radians(x));
  add_pitch(rdram, record, -radians(config::invert_mouse_y() ? -y : y));
}

void apply_frame_aim() {
  std::uint8_t* rdram = game_memory();
  Aim& a = aim();
  std::lock_guard lock(input_mutex());
  const bool view = rdram != nullptr && in_match_view(rdram);
  // Under deterministic time only the sums from the records count; the branch returns before the
  // clock or the mouse totals are read.
  if (n64os::deterministic_time_enabled()) {
    for (std::uint32_t p = 0; p < 4; ++p) {
      if (a.yaw_sum[p] == 0.0f && a.pitch_sum[p] == 0.0f) continue;
      if (view) {
        if (const std::uint32_t r = player_record(p); r != 0) {
          add_yaw(rdram, r, a.yaw_sum[p]);
          add_pitch(rdram, r, a.pitch_sum[p]);
        }
      }
      // Cleared even when there was no view or record to turn, so that old motion does not swing
      // the aim when a match view comes back.
      a.yaw_sum[p] = a.pitch_sum[p] = 0.0f;
    }
    return;
  }
  const std::int64_t now = platform::time::monotonic_ns();
  float dt = 0.0f;
  // The first frame only sets the start time. Later gaps are cut at 0.1 s, so after a long pause a
  // rate of 2 radians per second turns by 0.2 at most.
  if (a.last_frame != 0) dt = std::clamp(static_cast<float>(now - a.last_frame) * 1e-9f, 0.0f, 0.1f);
  a.last_frame = now;
  if (dt > 0.0f && view) {
    for (std::uint32_t p = 0; p < 4; ++p) {
      float yaw_rate, pitch_rate;
      stick_rates(p, yaw_rate, pitch_rate);
      if (yaw_rate == 0.0f && pitch_rate == 0.0f) continue;
      if (const std::uint32_t r = player_record(p); r != 0) {
        add_yaw(rdram, r, yaw_rate * dt);
        add_pitch(rdram, r, pitch_rate * dt);
      }
    }
  }
  float dx, dy;
  mouse_totals(dx, dy);
  const std::uint32_t target = mouse_target();
  // The target was stored by an earlier claim and may be gone by now, so it must still be a valid
  // pointer and in the player list before anything is written to it.
  if (view && game::valid_pointer(target) && hooks::player_in_list(rdram, target) != 0 &&
      (dx != 0.0f || dy != 0.0f)) {
    const float s = static_cast<float>(config::mouse_sensitivity() / 100.0);
    apply_mouse_aim(target, dx * s, dy * s);
  }
  // Motion that found no target is dropped as well; otherwise movement made in a menu would turn
  // the player later.
  clear_mouse_totals();
}

void claim_mouse_target(std::uint32_t record, bool new_poll) {
  if (new_poll) {
    std::uint8_t* rdram = game_memory();
    std::lock_guard lock(input_mutex());
    const std::uint32_t target = rdram != nullptr && in_match_view(rdram) ? record : 0;
    // Motion gathered for one target must not turn another, so a change of target discards it.
    if (target != mouse_target()) clear_mouse_totals();
    set_mouse_target(target);
  }
  layer_target_claimed().store(true);
}

void reset_aiming_for_tests() {
  Aim& a = aim();
  for (int p = 0; p < 4; ++p) {
    a.mouse_look[p] = a.look_spring[p] = a.radial[p] = 0;
    a.yaw_sum[p] = a.pitch_sum[p] = 0.0f;
    a.mean_interval[p] = 1.0f / 30;
    a.last_read[p] = 0;
    a.spring_record[p] = 0;
    a.spring_value[p] = 0.0f;
  }
  a.last_frame = 0;
}

}  // namespace zvk::input

namespace zvk::hooks {
// Replaces the pitch the game is about to set while the override is on. With 0.30 on the last
// call, 0.25 now and an own pitch of 0.50, the result is 0.45. The first call for a record sees no
// change and returns the own pitch.
float look_spring_pitch(std::uint8_t* rdram, std::uint32_t record, float pitch) {
  using namespace zvk::input;
  Aim& a = aim();
  std::int32_t k = -1;
  if (record != 0) {
    // Counts down and stops at the first match, so the highest port wins if two hold the same
    // record.
    for (std::int32_t p = 3; p >= 0 && k < 0; --p)
      if (a.mouse_look[p].load() == record || a.look_spring[p].load() == record) k = p;
  }
  if (k >= 0 && config::look_spring_override(static_cast<unsigned>(k)) && in_match_view(rdram)) {
    float previous = pitch;
    if (a.spring_record[k] == record)
      previous = a.spring_value[k];
    else
      a.spring_record[k] = record;
    a.spring_value[k] = pitch;
    // The game's change since its last call moves the player's own pitch
    // instead of pulling it back to level.
    const float own = game::load_float(rdram, record + kPitch);
    return std::clamp(pitch - previous + own, -kPitchLimit, kPitchLimit);
  }
  // Forgets the record once the override does not apply, so that the next time starts afresh and
  // not with a jump from an old value.
  for (std::uint32_t& remembered : a.spring_record)
    if (remembered == record) remembered = 0;
  return pitch;
}

bool is_player_object(std::uint32_t object) {
  // Unused radial entries hold 0, so a null object would match one of them without this test.
  if (object == 0) return false;
  for (const std::atomic<std::uint32_t>& record : zvk::input::aim().radial)
    if (record.load() == object) return true;
  return false;
}
}  // namespace zvk::hooks
