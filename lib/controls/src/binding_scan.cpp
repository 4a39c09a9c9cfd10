/*
 * Keeps one process-wide binding scan: a request that the next suitable input become a given
 * player's binding. A start packs its target into one atomic word. Finishing reads that word back,
 * stores the binding in the profile the player has for that device at that moment, and swaps the
 * word to idle. A second flag records that a scan ended and stays up until it is cleared or
 * another scan starts.
 */
#include "controls/binding_scan.h"

#include <atomic>
#include <cstdio>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "internal.h"

namespace controls {
namespace {
// The whole scan in one word, so that the main thread never sees the fields
// of one start with the flag of another: bit 63 scanning, bits 32..39 the
// device, 40..47 the input, 48..55 the slot + 1, 0..31 the player.
using Packed = std::uint64_t;

// The narrow unsigned casts keep a negative value from spreading into the neighbouring fields, and
// a slot of -1 is held as 0. Player 0, input 4, slot 1, keyboard packs to 0x8002040100000000.
constexpr Packed pack(const ScanState& s) {
  return (s.scanning ? Packed{1} << 63 : 0) | (Packed(static_cast<std::uint8_t>(s.device)) << 32) |
         (Packed(static_cast<std::uint8_t>(s.input)) << 40) | (Packed(static_cast<std::uint8_t>(s.slot + 1)) << 48) |
         Packed(static_cast<std::uint32_t>(s.player));
}

// Must undo pack exactly for states a start can publish, since finish_scan packs its snapshot
// again and compares it with the stored word.
constexpr ScanState unpack(Packed p) {
  ScanState s;
  s.scanning = (p >> 63) != 0;
  s.device = static_cast<int>((p >> 32) & 0xFF);
  s.input = static_cast<int>((p >> 40) & 0xFF);
  s.slot = static_cast<int>((p >> 48) & 0xFF) - 1;
  s.player = static_cast<int>(static_cast<std::int32_t>(p & 0xFFFFFFFFu));
  return s;
}

constexpr Packed idle = pack(ScanState{});

struct Scan {
  std::atomic<Packed> state{idle};
  std::atomic<bool> just_finished{false};
};
Scan& scan() {
  static Scan s;
  return s;
}

const char* device_name(int device) { return device == Keyboard ? "keyboard" : "controller"; }
}  // namespace

void start_binding_scan(int player, int input, int slot, int device) {
  // The range check also keeps each field within its byte. A refused request ends a scan already
  // running.
  if (player < 0 || player >= max_players || input < 0 || input >= game_input_count || slot < 0 || slot > 1 ||
      (device != Controller && device != Keyboard)) {
    std::fprintf(stderr, "[ZVK] Binding scan not started: player %d, input %d, slot %d, device %d is out of range\n",
                 player, input, slot, device);
    stop_binding_scan();
    return;
  }
  // Cleared before the scan is published; the other way round, a scan finishing in between would
  // have its flag wiped.
  scan().just_finished.store(false, std::memory_order_relaxed);
  scan().state.store(pack(ScanState{true, player, input, slot, device}), std::memory_order_release);
}

// Raises the flag even when no scan was running, and writes no binding.
void stop_binding_scan() {
  scan().state.store(idle, std::memory_order_release);
  scan().just_finished.store(true, std::memory_order_release);
}

namespace detail {
void finish_scan(const ScanState& seen, InputField binding) {
  if (!seen.scanning) return;
  const int profile = player_profile(seen.player, seen.device);
  if (profile < 0 || profile >= profile_count()) {
    std::fprintf(stderr, "[ZVK] Binding scan for player %d ended without a binding: the player has no %s profile\n",
                 seen.player + 1, device_name(seen.device));
  } else {
    set_profile_binding(profile, seen.input, seen.slot, binding);
  }
  // A start on the UI thread since the scan was read keeps its new scan.
  Packed expected = pack(seen);
  // The binding is already stored here, so a reader that sees idle finds it in the profile. A
  // player without a profile still has the scan ended.
  if (scan().state.compare_exchange_strong(expected, idle, std::memory_order_acq_rel))
    scan().just_finished.store(true, std::memory_order_release);
}
}  // namespace detail

void finish_binding_scan(InputField binding) { detail::finish_scan(scan_state(), binding); }

ScanState scan_state() { return unpack(scan().state.load(std::memory_order_acquire)); }
bool is_scanning_binding() { return scan_state().scanning; }
int scan_device() { return scan_state().device; }
int scan_input() { return scan_state().input; }
bool scan_just_finished() { return scan().just_finished.load(std::memory_order_acquire); }
void clear_scan_finished() { scan().just_finished.store(false, std::memory_order_release); }

namespace detail {
// In single-player mode every controller may answer; otherwise only the one committed to the
// scanning player.
bool scan_accepts(const ScanState& s, int instance_id) {
  if (!s.scanning || s.device != Controller) return false;
  if (is_single_player()) return true;
  std::lock_guard lock(input_mutex());  // the slot's handle stays open while it is asked
  SDL_GameController* c = committed_controller(s.player);
  SDL_Joystick* j = c != nullptr ? SDL_GameControllerGetJoystick(c) : nullptr;
  return j != nullptr && SDL_JoystickInstanceID(j) == instance_id;
}

// Unlike a stop, leaves the finished flag down.
void reset_scan() {
  scan().state.store(idle);
  scan().just_finished.store(false);
}
}  // namespace detail

bool scan_accepts_controller(int instance_id) { return detail::scan_accepts(scan_state(), instance_id); }

}  // namespace controls
