// The keyboard and mouse in the game's own screens. The game knows only
// pads, so every rule here turns a key, a wheel notch or a click into a few
// reads of buttons and stick: short pulses for Escape, Enter and Space, the
// stick for WASD and the wheel, a cursor that steps the game's highlight onto
// the item it points at, and in play the slot keys and the radial menu.
// Game thread (the keyboard player's pad read); the counts come from the
// event watch as atomics and are taken by exchange or decrement.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "controls/devices.h"
#include "game_words.h"
#include "n64os/vi.h"
#include "platform/time.h"
#include "input_internal.h"
#include "zvk/config/getters.h"
#include "zvk/game/hooks.h"
#include "zvk/game/input.h"
#include "zvk/game/neighbours.h"

namespace zvk::input {
namespace {
using menu_cursor::MenuSnapshot;

// Zeroed by note_activity when the keyboard player does something in game mode 1.
constexpr std::uint32_t kIdleTimer = 0x800CD68Cu;
// Bit positions follow SDL's button masks (left is bit 0, right is bit 2), so these test the
// pressed and held masks directly.
constexpr std::uint32_t kLeftButton = 1u << 0, kRightButton = 1u << 2;
// Nanoseconds in a millisecond; the deadlines here are compared with now_ns.
constexpr std::int64_t kMs = 1000000;

// Record words of the radial weapon menu.
constexpr std::uint32_t kRecordAction = 0x62C;     // low half 0x10/0x11: no slot change now
constexpr std::uint32_t kRadialOpen = 0x938;
constexpr std::uint32_t kRadialSlot = 0xCB4;       // the slot the menu points at, below 8
constexpr std::uint32_t kRadialSteer = 0xCC8;      // negative while the menu follows the mouse
constexpr std::uint32_t kMouseSteering = 0x11B4;
// Number of two-byte loadout entries that slot_usable scans in the player's record.
constexpr std::uint32_t kLoadoutEntries = 22;

enum Scancode : int {
  kA = SDL_SCANCODE_A, kD = SDL_SCANCODE_D, kQ = SDL_SCANCODE_Q, kR = SDL_SCANCODE_R, kS = SDL_SCANCODE_S,
  kW = SDL_SCANCODE_W, k1 = SDL_SCANCODE_1, k4 = SDL_SCANCODE_4, kReturn = SDL_SCANCODE_RETURN,
  kEscape = SDL_SCANCODE_ESCAPE, kKeypadEnter = SDL_SCANCODE_KP_ENTER,
};

// State that lets run_pulse turn one counted key press into a fixed run of pad reads. hold counts
// the reads still to give, cooldown the released reads owed afterwards, and started_in is the
// screen the press belongs to.
struct KeyPulse {
  std::int32_t hold = 0, cooldown = 0;
  ScreenClass started_in = ScreenClass::Menu;
};
// Started marks the single read that took a press from the count, so a one-time action can hang on
// it; On covers the reads after it.
enum class Pulse { Off, Started, On };

// Progress of the walk to the pause menu's target item. hold counts the reads that give output,
// wait the quiet reads after them, and steps limits how often the stick is pushed.
struct EscapeSequence {
  bool running = false, press_a = false;
  std::int32_t hold = 0, wait = 0, steps = 0;
  float stick = 0.0f;
};

// One synthetic press of A or of the stick, kept down by drive_menu_cursor over several reads. The
// release fields are not touched by start_press; they space the next highlight step from the end
// of the last press.
struct MenuPress {
  bool active = false, is_a = false;
  float x = 0.0f, y = 0.0f;
  std::int32_t reads_left = 0;
  std::int64_t deadline = 0;
  std::uint32_t sequence = 0;
  std::uint32_t release_sequence = 0;
  std::int64_t release_time = 0;
};

// A slot change made by working the radial menu. direction is 0 when slot names the wanted slot,
// and 1 or -1 when run_radial must look for the next or previous usable one.
struct Radial {
  int state = 0;  // 0 idle, 1 opening, 2 pointing, 3 releasing
  std::int32_t reads = 0, direction = 0, slot = -1;
};

// Everything the rules remember between reads. An element of 0 in click_target means no target,
// and bits in masked are mouse buttons ignored until they are released.
struct Rules {
  std::uint32_t masked = 0;
  bool masked_in_menu = true;
  bool click_hold = false;
  KeyPulse escape, enter, space;
  EscapeSequence sequence;
  std::int32_t wheel_hold = 0, wheel_gap = 0;
  float wheel_direction = 0.0f;
  std::uint32_t click_target = 0;
  std::uint32_t click_kind = 0;
  std::int32_t steps = 0, last_direction = -1;
  std::uint32_t last_step_item = 0, blocked = 0;
  MenuPress press;
  Radial radial;
  float steer_x = 0.0f, steer_y = 0.0f;
  std::int64_t hold_a_deadline = 0;
};
Rules& rules() {
  static Rules r;
  return r;
}

// Replacements for the SDL queries; an empty entry falls back to the real call.
DesktopSeam& seam() {
  static DesktopSeam s;
  return s;
}

std::int64_t now_ns() { return platform::time::monotonic_ns(); }

// One from a count the event watch raises; false when it is empty.
bool take_one(std::atomic<std::int32_t>& count) {
  std::int32_t c = count.load();
  while (c >= 1) {
    // A failed exchange reloads c, so a press the event watch adds in between is kept and the loop
    // tries again with the new count.
    if (count.compare_exchange_weak(c, c - 1)) return true;
  }
  return false;
}
// One notch toward zero; the sign of the notch taken, 0 when none.
int take_notch(std::atomic<std::int32_t>& count) {
  std::int32_t c = count.load();
  while (c != 0) {
    // A successful exchange leaves c at the old value, so its sign still tells which way the notch
    // went even when the count is now 0.
    if (count.compare_exchange_weak(c, c > 0 ? c - 1 : c + 1)) return c > 0 ? 1 : -1;
  }
  return 0;
}

bool shift_held() {
  return (controls::keyboard_modifiers() & KMOD_SHIFT) != 0 || controls::is_key_held(SDL_SCANCODE_LSHIFT) ||
         controls::is_key_held(SDL_SCANCODE_RSHIFT);
}
bool enter_held() { return controls::is_key_held(kReturn) || controls::is_key_held(kKeypadEnter); }

// Advances one key by one read. A press gives Started, then On three times, then Off for three
// cooldown reads, so a second press already counted starts on the eighth read. Call it on each
// read where the key matters, even if the result is ignored, because hold and cooldown move only
// here.
Pulse run_pulse(KeyPulse& p, std::atomic<std::int32_t>& count, ScreenClass now) {
  // A screen change cuts the pulse short, so an Escape that closed one screen does not go on to
  // act in the next.
  if (p.hold > 0 && p.started_in != now) {
    p.hold = 0;
    p.cooldown = 3;
    return Pulse::Off;
  }
  if (p.hold > 0) {
    if (p.hold == 1) p.cooldown = 3;
    --p.hold;
    return Pulse::On;
  }
  if (p.cooldown > 0) {
    --p.cooldown;
    return Pulse::Off;
  }
  if (take_one(count)) {
    p.hold = 3;
    p.started_in = now;
    return Pulse::Started;
  }
  return Pulse::Off;
}

// Leaves 0 by 0 when no window has mouse or keyboard focus; the caller then keeps the size it had.
void window_pixel_size(int& w, int& h) {
  w = h = 0;
  if (seam().window_pixel_size) {
    seam().window_pixel_size(w, h);
    return;
  }
  if (SDL_Window* window = SDL_GetMouseFocus() ? SDL_GetMouseFocus() : SDL_GetKeyboardFocus())
    SDL_GetWindowSize(window, &w, &h);
}

void clear_click(Rules& r) {
  r.click_target = 0;
  r.click_kind = 0;
}
// Only a different id resets the step budget and the blocked directions. Aiming again at the same
// item therefore cannot stretch the limit of 24 steps.
void set_click_target(Rules& r, std::uint32_t id) {
  if (id != r.click_target) {
    r.steps = 0;
    r.last_direction = -1;
    r.blocked = 0;
    r.last_step_item = 0;
  }
  r.click_target = id;
}

void restart_sequence(EscapeSequence& s) {
  s = EscapeSequence{};
  s.running = true;
}

// The escape sequence steps the pause menu's highlight onto its target
// item and presses A there; the menu hook says on which side the target lies.
void run_sequence(EscapeSequence& s, std::uint16_t& buttons, float& y) {
  // Output from the last decision comes first, then the quiet reads; only when both have run out
  // is the menu asked again. The read that decides gives no output itself.
  if (s.hold > 0) {
    --s.hold;
    if (s.press_a)
      buttons |= button::A;
    else
      y = s.stick;
    return;
  }
  if (s.wait > 0) {
    --s.wait;
    return;
  }
  const std::int32_t side = hooks::menu_focus_side();
  // The highlight is on the target: A for three reads, then 30 quiet reads before the side is
  // asked again.
  if (side == 0) {
    s.press_a = true;
    s.hold = 3;
    s.wait = 30;
  } else if (side == -1 || side == 1) {
    // Gives up after 16 pushes if the highlight does not reach the target. Each push costs seven
    // reads: one to decide, two with the stick out, four to let the menu settle.
    if (s.steps >= 16) {
      s.running = false;
      return;
    }
    s.stick = side == -1 ? -1.0f : 1.0f;
    ++s.steps;
    s.hold = 2;
    s.wait = 4;
  } else {
    s.running = false;
  }
}

// Turns a wheel notch into three reads of full stick and two of rest, so five reads per notch;
// further notches wait in the count. pushed is true only on the read that took a notch.
void wheel_step(Rules& r, float& y, bool& pushed) {
  pushed = false;
  if (r.wheel_hold == 0 && r.wheel_gap > 0) {
    --r.wheel_gap;
    return;
  }
  if (r.wheel_hold == 0) {
    const int notch = take_notch(event_inputs().wheel);
    if (notch == 0) return;
    r.wheel_direction = notch > 0 ? 1.0f : -1.0f;
    r.wheel_hold = 3;
    pushed = true;
  }
  y = r.wheel_direction;
  if (--r.wheel_hold == 0) r.wheel_gap = 2;
}

// Replaces whatever press was running. The press lasts at least three reads and 50 ms, and longer
// if the menu has not caught up with the given sequence; a sequence of 0 turns that last condition
// off.
void start_press(MenuPress& p, bool is_a, float x, float y, std::uint32_t sequence) {
  p.active = true;
  p.is_a = is_a;
  p.x = x;
  p.y = y;
  p.reads_left = 3;
  p.deadline = now_ns() + 50 * kMs;
  p.sequence = sequence;
}

// Under deterministic time the game's memory is not written from here; a flag is raised instead.
// Otherwise the idle word is cleared, and only in game mode 1.
void note_activity(const std::uint8_t* rdram) {
  if (n64os::deterministic_time_enabled()) {
    layer_activity().store(true);
  } else if (rdram != nullptr && game::game_mode(rdram) == 1) {
    runtime::store_u32(const_cast<std::uint8_t*>(rdram), kIdleTimer, 0);
  }
}

// A slot of the radial menu is usable when the player carries a weapon in it.
bool slot_usable(const std::uint8_t* rdram, std::uint32_t record, std::int32_t slot) {
  for (std::uint32_t i = 0; i < kLoadoutEntries; ++i) {
    const std::uint32_t e = record + game::record::kLoadout + 2 * i;
    // Each entry is a weapon byte followed by its slot byte; a weapon byte of 0 is an empty entry.
    if (runtime::load_u8(rdram, e) != 0 && runtime::load_u8(rdram, e + 1) == slot) return true;
  }
  return false;
}

// Keeps a virtual stick that mouse movement pushes around and that stays put when the mouse rests.
// Movement is added only on a new poll; reads in between repeat the last position.
void steer(Rules& r, bool new_poll, float& x, float& y) {
  if (new_poll) {
    float dx = 0.0f, dy = 0.0f;
    if (seam().mouse_delta)
      seam().mouse_delta(dx, dy);
    else
      controls::mouse_delta(dx, dy);
    float sx = std::clamp(r.steer_x + 0.02f * dx, -1.0f, 1.0f);
    // Mouse y grows downwards and the stick's upwards, hence the minus. At 0.02 per unit, 50 units
    // of movement go from the centre to full deflection.
    float sy = std::clamp(r.steer_y - 0.02f * dy, -1.0f, 1.0f);
    const float length = std::sqrt(sx * sx + sy * sy);
    // Keeps the stick inside the unit circle: a corner of 1, 1 becomes about 0.71, 0.71.
    if (length > 1.0f) {
      sx /= length;
      sy /= length;
    }
    r.steer_x = sx;
    r.steer_y = sy;
  }
  x = r.steer_x;
  y = r.steer_y;
}

// Works the radial menu as a player would: hold A until it opens, point the stick at the slot, let
// go. One call is one read, and a state that changes goes straight on into the next block, except
// that pointing returns before the release block.
void run_radial(Rules& r, const std::uint8_t* rdram, std::uint32_t record, bool open, std::uint16_t& buttons,
                float& x, float& y) {
  Radial& s = r.radial;
  ++s.reads;
  if (s.state == 1) {
    buttons |= button::A;
    x = y = 0.0f;
    // A is held for at least three reads even if the menu opens sooner; if it is still closed at
    // the thirteenth, the change is given up.
    if (s.reads >= 3 && open) {
      if (s.direction == 0) {
        s.state = s.slot >= 0 ? 2 : 3;
      } else {
        const std::int32_t d = s.direction;
        const std::uint32_t shown = runtime::load_u32(rdram, record + kRadialSlot);
        // A word of 8 or more means no slot is shown. The start is then chosen so that the first
        // candidate is slot 0 going forward and slot 7 going back.
        const std::int32_t j = shown < 8 ? static_cast<std::int32_t>(shown) : (d > 0 ? -1 : 0);
        // Walks away from the shown slot in the wanted direction. From slot 6 going forward the
        // candidates are 7, 0, 1, 2, 3, 4, 5; from slot 2 going back they are 1, 0, 7, 6, 5, 4, 3.
        const std::int32_t order[] = {j + d, j + 2 * d, j + 3 * d, j + 4, j - 3 * d, j - 2 * d, j - d};
        // Stands if no candidate is usable: the menu is then released without pointing anywhere.
        s.state = 3;
        for (std::int32_t candidate : order) {
          // The remainder of a negative number is negative in C++, so 8 is added before the second
          // one: -1 becomes 7.
          const std::int32_t slot = ((candidate % 8) + 8) % 8;
          if (slot_usable(rdram, record, slot)) {
            s.slot = slot;
            s.state = 2;
            break;
          }
        }
      }
      s.reads = 0;
    } else if (s.reads >= 13 && !open) {
      s.state = 3;
      s.reads = 0;
    }
  }
  if (s.state == 2) {
    buttons |= button::A;
    // Eight slots an eighth of a turn apart, counted anticlockwise from the right: slot 0 is stick
    // right, slot 2 stick up.
    const float angle = static_cast<float>(s.slot) * 0.7853982f;
    x = std::cos(angle);
    y = std::sin(angle);
    // reads was set to 0 on entry and that read already points, so the stick is held out for six
    // reads.
    if (s.reads > 4) {
      s.state = 3;
      s.reads = -1;  // the next read is the first released one
    }
    return;
  }
  if (s.state == 3) {
    buttons = static_cast<std::uint16_t>(buttons & ~button::A);
    x = y = 0.0f;
    // The release also lasts two reads with A up and the stick centred, before the state goes back
    // to idle.
    if (s.reads >= 1) s = Radial{};
  }
}

// Applies the rules of a menu screen in order of rising priority: wheel, then WASD, then mouse
// clicks, and last any synthetic press, which may overwrite the stick.
void menu_rules(Rules& r, ScreenClass screen, std::uint32_t press, std::uint32_t down, std::uint16_t& buttons,
                float& x, float& y) {
  EventInputs& ev = event_inputs();
  bool pushed = false;
  wheel_step(r, y, pushed);
  // For each of the four keys the matching C button is removed, so the key acts as stick only.
  if (controls::is_key_held(kW)) {
    buttons = static_cast<std::uint16_t>(buttons & ~button::C_UP);
    y = 1.0f;
  }
  if (controls::is_key_held(kS)) {
    buttons = static_cast<std::uint16_t>(buttons & ~button::C_DOWN);
    y = -1.0f;
  }
  if (controls::is_key_held(kA)) {
    buttons = static_cast<std::uint16_t>(buttons & ~button::C_LEFT);
    x = -1.0f;
  }
  if (controls::is_key_held(kD)) {
    buttons = static_cast<std::uint16_t>(buttons & ~button::C_RIGHT);
    x = 1.0f;
  }
  // Must follow the W rule, which clears the same C button.
  if (controls::is_key_held(kR)) buttons |= button::C_UP;
  // Slot keys pressed in a menu are dropped, or they would change the weapon once play resumes.
  ev.q.store(0);
  ev.number_slot.store(-1);
  r.radial = Radial{};
  const bool shift = shift_held();
  // With the cursor in use Shift only picks the direction of a click, so it must not act as L too.
  if (shift && ev.cursor_active.load()) buttons = static_cast<std::uint16_t>(buttons & ~button::L);

  MenuSnapshot snapshot;
  const bool have = ev.cursor_active.load() && game::menu_cursor().latest_menu(snapshot);
  const std::int32_t index = have ? menu_item_at_cursor(snapshot) : -1;
  // Taken on each read, whether or not an item is under the cursor. Because hovering needs
  // movement, a resting cursor does not drag the highlight back after the wheel has moved it.
  const bool moved = ev.cursor_moved.exchange(false);
  if (pushed) clear_click(r);
  if (index >= 0 && index != snapshot.hovered && moved)
    set_click_target(r, snapshot.items[static_cast<std::size_t>(index)].element);

  if (press & kLeftButton) {
    std::uint32_t kind = 1;
    // Items with this flag take a click as stick right, or stick left with Shift, instead of A.
    if (index >= 0 && snapshot.items[static_cast<std::size_t>(index)].second_flag == 1) kind = shift ? 3 : 2;
    const std::uint32_t sequence = have ? snapshot.sequence : 0;
    if (index < 0) {
      r.click_hold = true;
      press_menu_click(1, sequence);
    } else if (index != snapshot.hovered) {
      // The highlight is elsewhere: the item becomes the target, and drive_menu_cursor makes the
      // click when the highlight arrives.
      set_click_target(r, snapshot.items[static_cast<std::size_t>(index)].element);
      r.click_kind = kind;
      r.click_hold = false;
    } else {
      // Only an A click may be held on; a stick click stays a single push however long the button
      // is down.
      r.click_hold = kind == 1;
      press_menu_click(kind, sequence);
    }
  }
  if (down & kLeftButton) {
    if (r.click_hold) buttons |= button::A;
  } else {
    r.click_hold = false;
  }

  const bool has_target = hooks::menu_focus_side() != 2;
  if (screen != ScreenClass::PauseMenuTarget || !has_target) {
    // Without a pause menu target the right button is B for as long as it is down.
    if (down & kRightButton) {
      buttons |= button::B;
      clear_click(r);
    }
  } else if (press & kRightButton) {
    // With a target it starts the same walk as Escape, but a second click does not restart one
    // already running.
    if (!r.sequence.running) restart_sequence(r.sequence);
    clear_click(r);
  }
  drive_menu_cursor(snapshot, have, buttons, x, y);
}

void play_rules(Rules& r, const std::uint8_t* rdram, std::uint32_t k, std::uint32_t press, std::uint32_t down,
                std::uint16_t& buttons, float& x, float& y) {
  EventInputs& ev = event_inputs();
  // The scancodes of 1 to 4 are consecutive. A held number key loses its D-pad buttons here, since
  // its slot arrives through number_slot.
  for (int key = k1; key <= k4; ++key) {
    if (controls::is_key_held(key)) {
      buttons = static_cast<std::uint16_t>(
          buttons & ~(button::DPAD_UP | button::DPAD_DOWN | button::DPAD_LEFT | button::DPAD_RIGHT));
      break;
    }
  }
  // Q is cleared of B before R adds it, so R still gives B while Q is held.
  if (controls::is_key_held(kQ)) buttons = static_cast<std::uint16_t>(buttons & ~button::B);
  if (controls::is_key_held(kR)) buttons |= button::B;

  const std::uint32_t record = rdram != nullptr ? player_record(k) : 0;
  Radial& radial = r.radial;
  // New requests are taken only when no slot change is running; those made meanwhile stay in the
  // counts.
  if (record != 0 && radial.state == 0) {
    const std::uint32_t action = runtime::load_u32(rdram, record + kRecordAction) & 0xFFFFu;
    if (action == 0x10 || action == 0x11) {
      ev.number_slot.store(-1);
      ev.q.store(0);
      ev.wheel.store(0);
    }
    // A number key wins over Q, and Q over the wheel. Only the winning request is used up, so the
    // others remain for a later read.
    const std::int32_t slot = ev.number_slot.exchange(-1);
    int direction = 2;  // none
    if (slot >= 0 && slot <= 7) {
      direction = 0;
    } else if (take_one(ev.q)) {
      direction = 1;
    } else if (const int notch = take_notch(ev.wheel); notch != 0) {
      direction = notch < 0 ? -1 : 1;
    }
    if (direction != 2) {
      radial = Radial{1, 0, direction, direction == 0 ? slot : -1};
    }
  }

  const bool open = record != 0 && runtime::load_u32(rdram, record + kRadialOpen) != 0;
  const bool mouse_steers = record != 0 && runtime::load_u32(rdram, record + kMouseSteering) != 0 &&
                            static_cast<std::int32_t>(runtime::load_u32(rdram, record + kRadialSteer)) < 0;
  const bool relative = relative_mouse_mode();
  set_mouse_look_record(k, mouse_steers ? 0 : (relative ? record : 0));
  // The flag is tested second so that it is consumed only in relative mouse mode.
  const bool new_poll = relative && layer_new_poll().exchange(false);

  if (record == 0) {
    radial = Radial{};
    set_radial_record(k, 0);
  } else if (!open || radial.state != 0) {
    set_radial_record(k, radial.state != 0 ? record : 0);
  }

  // A slot change owns the pad until it ends: mouse buttons are ignored and the virtual stick is
  // recentred.
  if (radial.state != 0) {
    run_radial(r, rdram, record, open, buttons, x, y);
    r.steer_x = r.steer_y = 0.0f;
    claim_mouse_target(record, new_poll);
    return;
  }
  if (!mouse_steers) {
    // While the menu is held open with A the mouse moves the stick; otherwise the virtual stick is
    // recentred, so the next opening starts from the middle.
    if (open && (buttons & button::A) != 0) {
      steer(r, new_poll, x, y);
    } else {
      r.steer_x = r.steer_y = 0.0f;
      claim_mouse_target(record, new_poll);
    }
    if (down & kLeftButton) buttons |= button::Z;
    if (down & kRightButton) buttons |= button::B;
    return;
  }
  float sx = 0.0f, sy = 0.0f;
  steer(r, new_poll, sx, sy);
  // The mouse takes the stick over only beyond half deflection (0.5 squared is 0.25); below that
  // the stick keeps what it already had.
  if (sx * sx + sy * sy > 0.25f) {
    x = sx;
    y = sy;
  }
  const std::int64_t now = now_ns();
  // A click gives A for at least 250 ms, even if the button is let go at once.
  if (press & kLeftButton) r.hold_a_deadline = now + 250 * kMs;
  if (now < r.hold_a_deadline || (down & kLeftButton)) buttons |= button::A;
  if (down & kRightButton) buttons |= button::B;
}

}  // namespace

void set_desktop_seam(DesktopSeam s) { seam() = std::move(s); }

bool relative_mouse_mode() {
  if (seam().relative_mouse_mode) return seam().relative_mouse_mode();
  return SDL_GetRelativeMouseMode() == SDL_TRUE;
}


// Index of the selectable item nearest to the cursor, or -1. A cursor in a gap between items still
// finds one, as long as it is within 3 units of the box around all selectable items.
std::int32_t menu_item_at_cursor(const MenuSnapshot& s) {
  EventInputs& ev = event_inputs();
  const float width = static_cast<float>(ev.window_width.load());
  const float height = static_cast<float>(ev.window_height.load());
  if (width <= 0.0f || height <= 0.0f || !ev.cursor_active.load() || s.selectable_count == 0) return -1;
  // The game's 4:3 picture, centred in the window.
  const float h = std::min(0.75f * width, height);
  const float w = 4.0f * h / 3.0f;
  // Window position to the game's screen units. In a 1920 by 1080 window the picture is 1440 wide
  // with 240 on each side, so x 960 gives (960 - 240) / 1440, half the screen width.
  const float px = (ev.cursor_x.load() - (width - w) / 2.0f) / w * s.screen_width;
  const float py = (ev.cursor_y.load() - (height - h) / 2.0f) / h * s.screen_height;
  std::int32_t nearest = -1;
  float best = 0.0f;
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  const std::int32_t count = std::clamp(s.item_count, 0, MenuSnapshot::kMaxItems);
  for (std::int32_t i = 0; i < count; ++i) {
    const auto& item = s.items[static_cast<std::size_t>(i)];
    if (item.selectable != 1) continue;
    // Zero on an axis where the cursor lies within the item, so an item under the cursor has
    // distance 0. On a tie the earlier item stays.
    const float dx = std::max({item.left - px, 0.0f, px - item.right});
    const float dy = std::max({item.top - py, 0.0f, py - item.bottom});
    const float d = dx * dx + dy * dy;
    if (nearest < 0) {
      x0 = item.left;
      y0 = item.top;
      x1 = item.right;
      y1 = item.bottom;
    } else {
      x0 = std::min(x0, item.left);
      y0 = std::min(y0, item.top);
      x1 = std::max(x1, item.right);
      y1 = std::max(y1, item.bottom);
    }
    if (nearest < 0 || d < best) {
      nearest = i;
      best = d;
    }
  }
  if (nearest < 0) return -1;
  if (px < x0 - 3.0f || px > x1 + 3.0f || py < y0 - 3.0f || py > y1 + 3.0f) return -1;
  return nearest;
}

// Kind 1 is A, 2 stick right, 3 stick left. Any other kind does nothing, which is why a target
// with kind 0 moves the highlight without pressing.
void press_menu_click(std::uint32_t kind, std::uint32_t sequence) {
  MenuPress& p = rules().press;
  if (kind == 1)
    start_press(p, true, 0.0f, 0.0f, sequence);
  else if (kind == 2)
    start_press(p, false, 1.0f, 0.0f, sequence);
  else if (kind == 3)
    start_press(p, false, -1.0f, 0.0f, sequence);
}

void press_menu_stick(float x, float y, std::uint32_t sequence) { start_press(rules().press, false, x, y, sequence); }

// Carries one synthetic press through to its release, then takes the next step towards the click
// target. At most one press runs at a time, and each step is decided from a fresh snapshot.
void drive_menu_cursor(const MenuSnapshot& s, bool have_snapshot, std::uint16_t& buttons, float& x, float& y) {
  Rules& r = rules();
  MenuPress& p = r.press;
  const std::int64_t now = now_ns();
  if (p.active) {
    // A press begun at sequence 10 is held until snapshot 12, so a slowly running menu still sees
    // it.
    const bool waiting_for_menu = have_snapshot && p.sequence != 0 && s.sequence < p.sequence + 2;
    if (p.reads_left > 0 || now < p.deadline || waiting_for_menu) {
      if (p.is_a) {
        buttons |= button::A;
      } else {
        x = p.x;
        y = p.y;
      }
      --p.reads_left;
      return;
    }
    p.active = false;
    p.release_sequence = have_snapshot ? s.sequence : 0;
    p.release_time = now;
  }
  if (r.click_target == 0 || !have_snapshot) return;
  // Waits three snapshots and 60 ms after a release, so that the highlight read next already shows
  // the effect of the last step.
  if (s.sequence < p.release_sequence + 3 || now < p.release_time + 60 * kMs) return;
  const std::int32_t count = std::clamp(s.item_count, 0, MenuSnapshot::kMaxItems);
  const std::int32_t g = s.hovered < count ? s.hovered : -1;
  std::int32_t l = -1;
  for (std::int32_t i = 0; i < count; ++i)
    if (s.items[static_cast<std::size_t>(i)].element == r.click_target) l = i;
  // The highlight or the target is no longer in the list, or 24 steps did not reach it.
  if (g < 0 || l < 0 || r.steps >= 24) {
    clear_click(r);
    return;
  }
  if (g == l) {
    press_menu_click(r.click_kind, s.sequence);
    clear_click(r);
    return;
  }
  const auto& here = s.items[static_cast<std::size_t>(g)];
  const auto& there = s.items[static_cast<std::size_t>(l)];
  // The highlight has not moved since the last step, so that direction leads nowhere from this
  // item and is ruled out. Once it moves, all four directions are open again.
  if (here.element == r.last_step_item) {
    if (r.last_direction >= 0) r.blocked |= 1u << r.last_direction;
  } else {
    r.blocked = 0;
  }
  r.last_step_item = here.element;
  const float dx = (there.left + there.right) / 2.0f - (here.left + here.right) / 2.0f;
  const float dy = (there.top + there.bottom) / 2.0f - (here.top + here.bottom) / 2.0f;
  // Right, left, down, up: screen y grows downwards, the stick's upwards.
  const float scores[4] = {dx, -dx, dy, -dy};
  const float sticks[4][2] = {{1.0f, 0.0f}, {-1.0f, 0.0f}, {0.0f, -1.0f}, {0.0f, 1.0f}};
  std::int32_t chosen = -1;
  // Takes the open direction with the greatest gain. For a target 40 right and 10 below that is
  // right; if right is blocked, down, then up, then left. A direction that leads away can be
  // chosen, as a way round.
  for (std::int32_t d = 0; d < 4; ++d) {
    if (r.blocked & (1u << d)) continue;
    if (chosen < 0 || scores[d] > scores[chosen]) chosen = d;
  }
  if (chosen < 0) {
    clear_click(r);
    return;
  }
  press_menu_stick(sticks[chosen][0], sticks[chosen][1], s.sequence);
  ++r.steps;
  r.last_direction = chosen;
}

// Rewrites one pad read in place. Only the keyboard player's read consumes events; reads for other
// players leave early and leave the counts alone.
void apply_keyboard_rules(std::uint32_t player, std::uint16_t& buttons, float& x, float& y) {
  Rules& r = rules();
  EventInputs& ev = event_inputs();
  const std::int32_t k = keyboard_player();
  if (k < 0 || controls::is_menu_open()) {
    // With no keyboard player or with the overlay menu open, these inputs are dropped so they do
    // not fire later.
    ev.wheel.store(0);
    ev.pressed_mask.store(0);
    ev.escape.store(0);
    ev.enter.store(0);
    ev.q.store(0);
    ev.number_slot.store(-1);
    for (std::uint32_t p = 0; p < 4; ++p) set_mouse_look_record(p, 0);
    return;
  }
  if (static_cast<std::int32_t>(player) != k) return;
  std::uint8_t* rdram = game_memory();

  // 1. Mouse buttons: one held across a switch between menu and play acts
  //    only once released and pressed again.
  const std::uint32_t pressed = ev.pressed_mask.exchange(0);
  const std::uint32_t held = ev.held_mask.load();
  // Without game memory the screen counts as a menu, so the play rules are not reached with a null
  // pointer.
  const bool in_menu = rdram == nullptr || game::is_menu_mode(game::game_mode(rdram)) ||
                       runtime::load_u32(rdram, game::kMenuOpen) != 0;
  if (in_menu != r.masked_in_menu) {
    r.masked = held;
    r.masked_in_menu = in_menu;
    r.click_hold = false;
  }
  // A masked button leaves the mask once it is up; from then on its next press counts.
  r.masked &= held;
  const std::uint32_t press = pressed & ~r.masked;
  // Includes presses since the last read, so a click shorter than one read still shows as down
  // once.
  const std::uint32_t down = (pressed | held) & ~r.masked;

  // 2-4.
  if (enter_held()) buttons = static_cast<std::uint16_t>(buttons & ~button::START);
  const ScreenClass screen = screen_class();
  const bool shift = shift_held();
  // L that comes with Shift is not counted as keyboard use, or Shift-clicking would switch the
  // cursor off.
  const std::uint16_t device_buttons = shift ? static_cast<std::uint16_t>(buttons & ~button::L) : buttons;
  const bool keyboard_active = device_buttons != 0 || std::fabs(x) > 0.5f || std::fabs(y) > 0.5f || enter_held() ||
                               controls::is_key_held(kEscape) || controls::is_key_held(kW) ||
                               controls::is_key_held(kA) || controls::is_key_held(kS) || controls::is_key_held(kD);

  // 5. The cursor exists only in the menu screens, when the option asks.
  const bool cursor_screen =
      screen == ScreenClass::Menu || screen == ScreenClass::PauseMenuTarget || screen == ScreenClass::Paused;
  const bool want_cursor = cursor_screen && config::menu_cursor_enabled();
  if (want_cursor && !ev.cursor_mode.load()) {
    int w = 0, h = 0;
    window_pixel_size(w, h);
    if (w > 0 && h > 0) {
      ev.window_width.store(w);
      ev.window_height.store(h);
    }
    // On entry the cursor is centred in the last known window size and starts inactive.
    ev.cursor_x.store(static_cast<float>(ev.window_width.load()) / 2.0f);
    ev.cursor_y.store(static_cast<float>(ev.window_height.load()) / 2.0f);
    ev.cursor_mode.store(true);
    ev.cursor_active.store(false);
  } else if (!want_cursor && ev.cursor_mode.load()) {
    ev.cursor_mode.store(false);
    ev.cursor_active.store(false);
  }
  if (!cursor_screen) ev.cursor_active.store(false);
  if (keyboard_active) ev.cursor_active.store(false);
  if (!ev.cursor_active.load()) clear_click(r);
  if (screen != ScreenClass::PauseMenuTarget) r.sequence.running = false;

  switch (screen) {
    case ScreenClass::LowMode: {
      // A left click is counted as a press of Space and so becomes the same pulse.
      if (press & kLeftButton) ++ev.space;
      // The pulses are run into variables first; joined directly with || a later one would be
      // skipped and its hold would stand still.
      const bool escape = run_pulse(r.escape, ev.escape, screen) != Pulse::Off;
      const bool enter = run_pulse(r.enter, ev.enter, screen) != Pulse::Off;
      if (run_pulse(r.space, ev.space, screen) != Pulse::Off) {
        buttons |= button::START;
        note_activity(rdram);
        return;
      }
      const bool start = escape || enter;
      if (start) buttons |= button::START;
      if (start || buttons != 0 || down != 0) note_activity(rdram);
      return;
    }
    case ScreenClass::StartPanel:
    case ScreenClass::MatchNoView: {
      if (press & kLeftButton) ++ev.space;
      const bool escape = run_pulse(r.escape, ev.escape, screen) != Pulse::Off;
      const bool enter = run_pulse(r.enter, ev.enter, screen) != Pulse::Off;
      const bool space = run_pulse(r.space, ev.space, screen) != Pulse::Off;
      if (escape || enter || space) buttons |= button::START;
      return;
    }
    default:
      break;
  }

  // Space has no rule on the remaining screens; presses left here would otherwise fire at the next
  // start screen.
  ev.space.store(0);
  const Pulse escape = run_pulse(r.escape, ev.escape, screen);
  if (screen == ScreenClass::PauseMenuTarget) {
    const bool has_target = hooks::menu_focus_side() != 2;
    // Only the first read of an Escape restarts the walk; the rest of its pulse falls through to
    // run_sequence. Without a target the whole pulse is B.
    if (escape == Pulse::Started && (r.sequence.running || has_target)) {
      restart_sequence(r.sequence);
    } else if (escape != Pulse::Off && !r.sequence.running) {
      buttons |= button::B;
    } else if (r.sequence.running) {
      run_sequence(r.sequence, buttons, y);
    }
  } else if (escape != Pulse::Off) {
    buttons |= screen == ScreenClass::Menu ? button::B : button::START;
  }
  // The pulse is run before the screen test, so Enter presses made in play are used up and do not
  // press A in the next menu.
  if (run_pulse(r.enter, ev.enter, screen) != Pulse::Off && screen != ScreenClass::InPlay) buttons |= button::A;
  if (buttons != 0 || down != 0) note_activity(rdram);
  if (in_menu)
    menu_rules(r, screen, press, down, buttons, x, y);
  else
    play_rules(r, rdram, static_cast<std::uint32_t>(k), press, down, buttons, x, y);
}

// The seam stays: whoever installed it removes it.
void reset_keyboard_rules_for_tests() { rules() = Rules{}; }

}  // namespace zvk::input
