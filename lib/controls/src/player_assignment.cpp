/*
 * Keeps two tables of player slots: a pending one, filled by button and key presses while players
 * are being assigned, and a committed one that says which device each player uses. Committing, or
 * restoring from saved text, first builds a plain list of slots, then copies it over the committed
 * table under the input mutex and the assignment lock. Profiles are planned under those locks but
 * applied once they are released. A cancel or commit only raises a close request, which the next
 * event passed to the handler turns into UI calls.
 */
#include "controls/player_assignment.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <mutex>

#include "controls/devices.h"
#include "controls/profiles.h"
#include "internal.h"
#include "platform/time.h"

namespace controls {
namespace {

constexpr int scancode_escape = 41;

// The game thread (pad reads) and the VI thread (rumble) read committed
// slots without the assignment lock, so every field is atomic; all writers
// hold the assignment lock.
struct Slot {
  std::atomic<SDL_GameController*> controller{nullptr};
  std::atomic<bool> keyboard{false};
  // Monotonic nanoseconds of the assignment; another press on a pending device moves it forward.
  // Zero in a cleared slot.
  std::atomic<std::uint64_t> assigned_at{0};
  // Committed slots only: where the pad stood among equal GUIDs when it was
  // assigned, so that an unplugged pad is found again for its player.
  std::string guid;
  // Counted from zero: the second of two pads with the same GUID has 1.
  int ordinal = 0;

  // Leaves guid and ordinal alone, so code filling a committed slot must write those two itself.
  void set(SDL_GameController* c, bool k, std::uint64_t at) {
    controller.store(c);
    keyboard.store(k);
    assigned_at.store(at);
  }
  void clear() {
    set(nullptr, false, 0);
    guid.clear();
    ordinal = 0;
  }
};

// The player number is the index, and the first count slots are in use. When a player is added,
// the slot is filled before count is raised, so a reader without the lock that sees the new count
// finds the slot filled.
struct Assignment {
  std::array<Slot, assignment_slots> slots;
  std::atomic<std::uint64_t> count{0};
};

// Plain twin of Slot: atomics cannot be copied or moved, so a Slot cannot be pushed into a vector.
struct TempSlot {
  SDL_GameController* controller = nullptr;
  bool keyboard = false;
  std::uint64_t at = 0;
  std::string guid;
  int ordinal = 0;
};

// Lock order: the device layer's input mutex, then this one, then the
// profile store. UI callbacks run with none of them held.
struct State {
  std::mutex mutex;
  std::atomic<bool> single_player{false};
  std::atomic<bool> assigning{false};
  // Not atomic, so touched only under the mutex. Set by cancel and commit, cleared by the event
  // that acts on it.
  bool close_request = false;
  Assignment committed;
  Assignment pending;
  // Copied out under the mutex and called after it is released.
  std::function<void()> players_changed;
};

// Built on first use, so that no static initialiser elsewhere can reach it
// unbuilt; tests replace it whole (detail::reset_*).
State*& st_slot() {
  static State* p = new State;
  return p;
}
State& st() { return *st_slot(); }

std::uint64_t now_ns() { return static_cast<std::uint64_t>(platform::time::monotonic_ns()); }

PlayerSlot read_slot(const Slot& s) {
  return {s.controller.load(), s.keyboard.load(), s.assigned_at.load()};
}

// Per committed player, what its profiles follow from; taken under the locks
// so that the SDL calls behind the identity see a handle nobody closes.
struct ProfilePlan {
  bool keyboard = false;
  bool controller = false;
  ControllerIdentity identity;
};

// The result's index is the player number, so a slot with no device still adds an empty plan;
// skipping it would shift the profiles of later players. A controller takes precedence over the
// keyboard flag.
std::vector<ProfilePlan> plan_profiles_locked(const Assignment& a) {
  std::vector<ProfilePlan> plan;
  const std::uint64_t n = a.count.load();
  for (std::uint64_t i = 0; i < n; ++i) {
    const Slot& s = a.slots[i];
    ProfilePlan p;
    SDL_GameController* c = s.controller.load();
    if (c != nullptr) {
      p.controller = true;
      p.identity = controller_identity(c);
    } else if (s.keyboard.load()) {
      p.keyboard = true;
    }
    plan.push_back(std::move(p));
  }
  return plan;
}

// Must run with neither lock held. A remembered profile of -1 means there is none for this pad,
// and the player's controller profile is then left as it is.
void apply_profiles(const std::vector<ProfilePlan>& plan) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const int player = static_cast<int>(i);
    if (plan[i].controller) {
      const int remembered = detail::remembered_profile(plan[i].identity);
      if (remembered != -1) set_player_profile(player, remembered, Controller);
      set_player_profile(player, -1, Keyboard);
    } else if (plan[i].keyboard) {
      set_player_profile(player, default_keyboard_profile(), Keyboard);
    }
  }
}

// GUID text and position among equal GUIDs in SDL's device order.
void locate(SDL_GameController* c, const std::vector<SDL_GameController*>& listed, std::string& guid, int& ordinal) {
  guid = controller_guid_text(c);
  ordinal = 0;
  // Stops at the pad itself, so only equals listed before it count: with GUIDs X, Y, X the last
  // pad gets ordinal 1. A pad that is not listed would end up with the number of all its equals.
  for (SDL_GameController* other : listed) {
    if (other == c) return;
    if (controller_guid_text(other) == guid) ++ordinal;
  }
}

// Writes every slot, so players beyond the new list are cleared instead of keeping an old handle.
// The list must not be longer than assignment_slots, since its size becomes the count.
void copy_into_committed_locked(State& s, const std::vector<TempSlot>& temp) {
  for (int i = 0; i < assignment_slots; ++i) {
    Slot& dst = s.committed.slots[static_cast<std::size_t>(i)];
    if (static_cast<std::size_t>(i) < temp.size()) {
      const TempSlot& t = temp[static_cast<std::size_t>(i)];
      dst.set(t.controller, t.keyboard, t.at);
      dst.guid = t.guid;
      dst.ordinal = t.ordinal;
    } else {
      dst.clear();
    }
  }
  s.committed.count.store(temp.size());
}

}  // namespace

bool is_single_player() { return st().single_player.load(); }
std::uint64_t max_player_count() { return is_single_player() ? 1 : max_assigned_players; }
std::uint64_t assigned_player_count() { return st().committed.count.load(); }
bool enough_players_assigned() { return assigned_player_count() >= min_assigned_players; }

// Checks the array bounds but not the count; a cleared slot reads as no controller, no keyboard
// and time zero.
PlayerSlot player_slot(int player, bool pending) {
  if (player < 0 || player >= assignment_slots) return {};
  auto& s = st();
  return read_slot((pending ? s.pending : s.committed).slots[static_cast<std::size_t>(player)]);
}

bool is_player_assigned(int player, bool pending) {
  auto& s = st();
  const auto& a = pending ? s.pending : s.committed;
  return player >= 0 && player < assignment_slots && static_cast<std::uint64_t>(player) < a.count.load();
}

// A slot within the count that has neither device also gives no_device.
int player_device_kind(int player, bool pending) {
  if (!is_player_assigned(player, pending)) return no_device;
  const PlayerSlot slot = player_slot(player, pending);
  if (slot.controller != nullptr) return Controller;
  if (slot.keyboard) return Keyboard;
  return no_device;
}

bool is_assigning_players() { return st().assigning.load(); }
bool pending_assignment_complete() { return st().pending.count.load() >= min_assigned_players; }
// Unlike the negation of pending_assignment_complete, this is false when no assignment is running.
bool pending_assignment_short() {
  return st().assigning.load() && st().pending.count.load() < min_assigned_players;
}
// The count is also the index of the slot filled next: with two players pending, slot 2 is the one
// waiting. Once the table is full, no valid slot matches.
bool is_next_pending_slot(int slot) {
  return st().assigning.load() && slot >= 0 && static_cast<std::uint64_t>(slot) == st().pending.count.load();
}

// May scan past the count because begin_player_assignment clears every pending slot.
bool pending_has_keyboard() {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  for (const Slot& slot : s.pending.slots)
    if (slot.keyboard.load()) return true;
  return false;
}

// Nanoseconds since the slot's last press, or 0 for a slot not filled yet. The lock keeps a newer
// time from being stored between the two reads, which would make the unsigned difference wrap to a
// huge age.
std::uint64_t pending_slot_age(int slot) {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  if (slot < 0 || slot >= assignment_slots || static_cast<std::uint64_t>(slot) >= s.pending.count.load()) return 0;
  return now_ns() - s.pending.slots[static_cast<std::size_t>(slot)].assigned_at.load();
}

void set_single_player(bool on) {
  // Done only when leaving single-player mode, and before the flag changes, so the profiles are
  // created while the mode still reads as single-player.
  if (!on && is_single_player()) create_pending_controller_profiles();
  st().single_player.store(on);
}

// The committed table is untouched, so the current players keep their devices until a commit.
void begin_player_assignment() {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  s.assigning.store(true);
  for (Slot& slot : s.pending.slots) slot.clear();
  s.pending.count.store(0);
}

// The pending slots keep their contents until the next begin clears them; the committed table does
// not change.
void cancel_player_assignment() {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  s.assigning.store(false);
  s.close_request = true;
}

void commit_player_assignment() {
  auto& s = st();
  std::vector<ProfilePlan> plan;
  std::function<void()> callback;
  {
    // Held across the whole exchange, so no handle is closed while its GUID and identity are read.
    std::lock_guard input(detail::input_mutex());
    {
      std::lock_guard lock(s.mutex);
      s.assigning.store(false);
      s.close_request = true;
      const auto listed = list_open_controllers();
      std::vector<TempSlot> temp;
      const std::uint64_t n = s.pending.count.load();
      for (std::uint64_t i = 0; i < n; ++i) {
        const Slot& p = s.pending.slots[i];
        TempSlot t{p.controller.load(), p.keyboard.load(), p.assigned_at.load(), {}, 0};
        // Recorded now, while the pad is in the device list; after an unplug its position could no
        // longer be worked out.
        if (t.controller != nullptr) locate(t.controller, listed, t.guid, t.ordinal);
        temp.push_back(std::move(t));
      }
      copy_into_committed_locked(s, temp);
      plan = plan_profiles_locked(s.committed);
      callback = s.players_changed;
    }
    // The assignment lock is already released here, because slot_holds takes it and the mutex is
    // not recursive. The input mutex is still held, as the sweep requires.
    detail::sweep_detached_locked();
  }
  // Both locks are released by now, so the callback can call back into the assignment functions
  // without deadlocking.
  apply_profiles(plan);
  if (callback) callback();
}

void set_players_changed_callback(std::function<void()> callback) {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  s.players_changed = std::move(callback);
}

// One text per player in player order, either "keyboard" or "pad:", the GUID, a colon and the
// ordinal, which is the form restore_player_assignment reads. A slot with no device adds no text.
std::vector<std::string> describe_player_assignment() {
  auto& s = st();
  std::lock_guard input(detail::input_mutex());
  std::lock_guard lock(s.mutex);
  const auto listed = list_open_controllers();
  std::vector<std::string> out;
  const std::uint64_t n = s.committed.count.load();
  for (std::uint64_t i = 0; i < n; ++i) {
    const Slot& slot = s.committed.slots[i];
    SDL_GameController* c = slot.controller.load();
    if (c == nullptr) {
      if (slot.keyboard.load()) out.emplace_back("keyboard");
      continue;
    }
    std::string guid;
    int ordinal = 0;
    if (std::find(listed.begin(), listed.end(), c) != listed.end()) {
      locate(c, listed, guid, ordinal);
    } else {
      // Unplugged right now: keep the place it had when it was assigned.
      guid = slot.guid.empty() ? controller_guid_text(c) : slot.guid;
      ordinal = slot.ordinal;
    }
    out.push_back("pad:" + guid + ":" + std::to_string(ordinal));
  }
  return out;
}

// All or nothing: every text is parsed and matched to an open pad before the committed table is
// written, so a false result leaves the old assignment in place. The players-changed callback is
// not called from here.
bool restore_player_assignment(const std::vector<std::string>& texts) {
  if (texts.empty() || texts.size() > max_assigned_players) return false;
  auto& s = st();
  std::vector<ProfilePlan> plan;
  {
    std::lock_guard input(detail::input_mutex());
    {
      std::lock_guard lock(s.mutex);
      const auto listed = list_open_controllers();
      std::vector<std::string> guids;
      for (SDL_GameController* c : listed) guids.push_back(controller_guid_text(c));
      std::vector<TempSlot> temp;
      for (const std::string& text : texts) {
        if (text == "keyboard") {
          if (temp.size() < assignment_slots) temp.push_back({nullptr, true, now_ns(), {}, 0});
          continue;
        }
        if (text.empty()) return false;
        const std::size_t colon = text.rfind(':');
        // The last colon must sit at index 5 or later, which leaves at least one GUID character:
        // "pad::0" fails with its colon at 4, while "pad:ab:1" has it at 6 and yields "ab".
        if (text.rfind("pad:", 0) != 0 || colon == std::string::npos || colon < 5) return false;
        const std::string guid = text.substr(4, colon - 4);
        // Leading decimal digits only; anything after them is ignored. The
        // count is capped so that a long run of digits cannot overflow.
        long long n = 0;
        for (std::size_t k = colon + 1; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
          n = std::min<long long>(n * 10 + (text[k] - '0'), INT_MAX);
        SDL_GameController* chosen = nullptr;
        long long seen = 0;
        // Finds the pad with ordinal n among equal GUIDs, the reverse of locate: with X, Y, X
        // listed, "pad:X:1" picks the third. If fewer equals are open, no other pad stands in and
        // the restore fails.
        for (std::size_t k = 0; k < listed.size(); ++k) {
          if (guids[k] != guid) continue;
          if (seen++ == n) {
            chosen = listed[k];
            break;
          }
        }
        if (chosen == nullptr) return false;
        if (temp.size() < assignment_slots)
          temp.push_back({chosen, false, now_ns(), guid, static_cast<int>(n)});
      }
      copy_into_committed_locked(s, temp);
      plan = plan_profiles_locked(s.committed);
    }
    detail::sweep_detached_locked();
  }
  apply_profiles(plan);
  return true;
}

// Takes one more slot on each call, even if a keyboard is already pending; a full table ignores
// it.
void add_pending_keyboard() {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  const std::uint64_t n = s.pending.count.load();
  if (n >= assignment_slots) return;
  s.pending.slots[n].set(nullptr, true, now_ns());
  s.pending.count.store(n + 1);
}

void handle_assignment_event(const SDL_Event& event) {
  auto& s = st();
  bool close = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.close_request) {
      s.close_request = false;
      close = true;
    }
  }
  // The event that finds the request is used up by closing and takes no part in an assignment. The
  // UI callbacks run after the lock's scope has ended, and each may be empty.
  if (close) {
    const Services ui = detail::services();
    if (ui.close_assign_players_modal) ui.close_assign_players_modal();
    if (ui.request_controls_rerender) ui.request_controls_rerender();
    return;
  }
  // A cheap early exit without the lock; the branches that add a player from a pad check again
  // once they hold it.
  if (!s.assigning.load()) return;

  if (event.type == SDL_CONTROLLERBUTTONDOWN) {
    // Looked up before the assignment lock is taken, since the device layer's input mutex comes
    // first in the lock order.
    SDL_GameController* c = controller_from_instance_id(event.cbutton.which);
    // An id that is not open (yet) names no device; an empty handle would
    // otherwise match every unused slot.
    if (c == nullptr) return;
    std::lock_guard lock(s.mutex);
    // A commit or cancel may have ended the assignment since the first check.
    if (!s.assigning.load()) return;
    // A pad that already has a slot only renews its time, so pressing twice does not add a second
    // player.
    for (Slot& slot : s.pending.slots) {
      if (slot.controller.load() == c) {
        slot.assigned_at.store(now_ns());
        return;
      }
    }
    const std::uint64_t n = s.pending.count.load();
    if (n < assignment_slots) {
      s.pending.slots[n].set(c, false, now_ns());
      s.pending.count.store(n + 1);
    }
  } else if (event.type == SDL_KEYDOWN) {
    const int scancode = event.key.keysym.scancode;
    if (scancode >= 79 && scancode <= 82) return;  // arrows navigate the modal
    if (scancode == scancode_escape) {
      std::lock_guard lock(s.mutex);
      s.assigning.store(false);
      return;
    }
    std::lock_guard lock(s.mutex);
    // The first key press adds the keyboard as a player; later ones only renew its time.
    bool has_keyboard = false;
    for (const Slot& slot : s.pending.slots) has_keyboard = has_keyboard || slot.keyboard.load();
    if (!has_keyboard) {
      const std::uint64_t n = s.pending.count.load();
      if (n < assignment_slots) {
        s.pending.slots[n].set(nullptr, true, now_ns());
        s.pending.count.store(n + 1);
      }
      return;
    }
    for (Slot& slot : s.pending.slots)
      if (slot.keyboard.load() && slot.controller.load() == nullptr) slot.assigned_at.store(now_ns());
  }
}

// Lists only pads that have been opened, as SDL returns null for the others. The order is SDL's
// device order, on which the stored ordinals depend.
std::vector<SDL_GameController*> list_open_controllers() {
  std::vector<SDL_GameController*> out;
  const int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    if (!SDL_IsGameController(i)) continue;
    SDL_GameController* c = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
    if (c != nullptr) out.push_back(c);
  }
  return out;
}

std::string controller_guid_text(SDL_GameController* controller) {
  SDL_Joystick* j = controller != nullptr ? SDL_GameControllerGetJoystick(controller) : nullptr;
  if (j == nullptr) return {};
  // SDL writes a GUID as 32 hex digits, plus the terminating zero.
  char text[33] = {};
  SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(j), text, sizeof text);
  return text;
}

// Each new profile is remembered for its identity, so that a later lookup by identity can find it.
void create_pending_controller_profiles() {
  for (const ControllerIdentity& id : detail::take_unprofiled_controllers()) {
    const int profile = get_or_create_controller_profile(id);
    remember_controller_profile(id, profile);
  }
}

namespace detail {

// Reads without the assignment lock and ignores the count; a cleared slot gives null.
SDL_GameController* committed_controller(int player) {
  if (player < 0 || player >= assignment_slots) return nullptr;
  return st().committed.slots[static_cast<std::size_t>(player)].controller.load();
}

// Pending slots count too, since a pad chosen in a running assignment may not be committed yet. A
// null handle would match any empty slot.
bool slot_holds(SDL_GameController* controller) {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  for (const Slot& slot : s.committed.slots)
    if (slot.controller.load() == controller) return true;
  for (const Slot& slot : s.pending.slots)
    if (slot.controller.load() == controller) return true;
  return false;
}

// Orders by ordinal first, then by player: ordinal 0 in the last slot still ranks ahead of ordinal
// 1 in slot 0. The product is computed in long long because a restored ordinal can be as large as
// INT_MAX. A handle in no committed slot gets LLONG_MAX and so ranks last.
long long slot_rank(SDL_GameController* controller) {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  long long best = LLONG_MAX;
  for (int i = 0; i < assignment_slots; ++i) {
    const Slot& slot = s.committed.slots[static_cast<std::size_t>(i)];
    if (slot.controller.load() == controller)
      best = std::min(best, static_cast<long long>(slot.ordinal) * assignment_slots + i);
  }
  return best;
}

// Swaps only the handle, so the player keeps the time, GUID and ordinal recorded at assignment.
// Both tables are updated, or a running assignment would keep the old handle.
void reattach(SDL_GameController* old_handle, SDL_GameController* fresh) {
  auto& s = st();
  std::lock_guard lock(s.mutex);
  for (Slot& slot : s.committed.slots)
    if (slot.controller.load() == old_handle) slot.controller.store(fresh);
  for (Slot& slot : s.pending.slots)
    if (slot.controller.load() == old_handle) slot.controller.store(fresh);
}

// Deletes the old state together with its mutex, so no other thread may be using the assignment or
// holding its lock during the call.
void reset_assignment() {
  State* old = st_slot();
  st_slot() = new State;
  delete old;
}

}  // namespace detail
}  // namespace controls
