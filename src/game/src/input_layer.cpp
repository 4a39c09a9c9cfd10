// The pad read and what it keeps around each read: the session array, the A
// hold after a menu closes, the player hold, the profile names and the
// event watch's counters.
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "game_words.h"
#include "input_internal.h"
#include "n64os/vi.h"
#include "zvk/game/hooks.h"
#include "zvk/game/input.h"
#include "zvk/game/neighbours.h"

namespace zvk::input {
namespace {
using runtime::load_u32;

// With a menu open, a screen-width word of exactly 284 gives PauseMenuTarget; a menu at another
// width gives Paused.
constexpr std::uint32_t kScreenWidthFrontEnd = 284;
constexpr std::uint32_t kProfileNames = 0x800D1FB4u;  // 17 words
constexpr std::uint32_t kProfileSlots = 17;
constexpr std::uint32_t kMenuId = 0x80144E18u;
constexpr std::uint32_t kMenuStack = 0x80144E00u;
constexpr std::uint32_t kSweepClearedByte = 0x80140227u;
constexpr std::uint32_t kRamEnd = 0x807FF800u;
constexpr std::uint32_t kHoldOffset = 0x938;
// A whole number of 32-bit words, since the hold copies word by word: 224 words, covering record
// offsets 0x938 up to but not including 0xCB8.
constexpr std::uint32_t kHoldBytes = 896;
constexpr std::uint32_t kProfileSlotOffset = 0x5E0;
constexpr std::size_t kNameLimit = 256;
constexpr std::uint16_t kStartOnly = button::START;

// Pointers read from game memory are followed only inside the game's RAM,
// short of its top 2 KiB, and word aligned.
bool valid_game_pointer(std::uint64_t a) { return a >= 0x80000400u && a < kRamEnd && a % 4 == 0; }

}  // namespace
// The one state object behind layer(). The mouse totals, target, rates and motion_sum need
// input_mutex, the names need names_mutex. The A hold, the player hold, the automation counters
// and the session array have no lock, so using them from another thread would race with the pad
// read.
struct Layer {
  std::atomic<std::uint8_t*> rdram{nullptr};
  std::mutex input_mutex;
  float mouse_dx = 0.0f, mouse_dy = 0.0f;  // pixels, for the aiming
  std::uint32_t mouse_target = 0;
  float yaw_rate[4] = {}, pitch_rate[4] = {};
  float motion_sum = 0.0f;  // of an inactive cursor

  std::mutex names_mutex;
  std::string names[4];

  bool hold_a[4] = {};  // per player: A is held back after a menu closed
  // The menu state at each player's previous read, so that process_port can see the change from
  // open to closed.
  bool last_menu_open[4] = {};
  std::atomic<std::uint16_t> last_buttons[4] = {};
  std::uint8_t a_held[4] = {};  // per port: bit 15 of the last buttons

  std::atomic<bool> new_poll{false}, activity{false}, target_claimed{false};
  std::atomic<bool> start_panel_seen{false};  // shared with the keyboard rules

  // Game address of the record whose bytes are in held_block; 0 means that nothing is held and the
  // block's content is stale.
  std::uint32_t held_record[4] = {};
  std::array<std::uint32_t, kHoldBytes / 4> held_block[4] = {};

  // Sweeps spent so far in menu 29 and in menu 26. Each goes back to 0 when its menu is left, so
  // the press pattern starts from the beginning next time.
  std::uint32_t automation_a = 0, automation_b = 0;
  // One entry per port, filled by the port 0 sweep and then edited by after_exchange. The later
  // ports' reads only copy from it.
  PlayerInput session[4] = {};
  EventInputs events;
};
// A function-local static is built on first use, and the language makes that construction
// thread-safe, so the event watch and the pad read may both come first.
Layer& layer() {
  static Layer l;
  return l;
}
namespace {

std::uint32_t word(const std::uint8_t* rdram, std::uint32_t a) { return load_u32(rdram, a); }

bool menu_open(const std::uint8_t* rdram) { return word(rdram, game::kMenuOpen) != 0; }

// The entry of the menu stack's current menu: a + 28 i, with its id word at
// + 4. The index has no upper bound in the game, so the whole address is
// checked before anything is read from it.
std::optional<std::uint32_t> menu_stack_entry(const std::uint8_t* rdram) {
  std::uint32_t p = word(rdram, kMenuStack);
  if (!valid_game_pointer(p)) return std::nullopt;
  // Read as signed, so that an index with its top bit set is refused as negative rather than
  // scaled into a huge offset.
  auto i = static_cast<std::int32_t>(word(rdram, p + 4));
  std::uint32_t a = word(rdram, p + 12);
  if (i < 0 || !valid_game_pointer(a)) return std::nullopt;
  // The sum is kept in 64 bits because a large index would wrap in 32: index 0x40000000 times 28
  // is a multiple of 2^32 and would land exactly on entry 0. A normal index 3 from 0x80200000
  // gives 0x80200054.
  std::uint64_t e = std::uint64_t{a} + 28ull * static_cast<std::uint64_t>(i);
  if (!valid_game_pointer(e + 4)) return std::nullopt;
  return static_cast<std::uint32_t>(e);
}

// The id word wins while it is zero or positive; a negative one sends the lookup to the stack's
// current entry. An empty result compares unequal to every menu number, so callers take their
// "some other menu" branch.
std::optional<std::int32_t> current_menu_id(const std::uint8_t* rdram) {
  auto id = static_cast<std::int32_t>(word(rdram, kMenuId));
  if (id >= 0) return id;
  auto e = menu_stack_entry(rdram);
  if (!e) return std::nullopt;
  return static_cast<std::int32_t>(word(rdram, *e + 4));
}

// The order of the tests matters: the mode decides first, then the remembered start panel, then
// the menu flag, and the last frame's drawing only when none of these applied. Without game memory
// the answer is Menu.
ScreenClass screen_class_of(const std::uint8_t* rdram) {
  Layer& l = layer();
  if (!rdram) return ScreenClass::Menu;
  std::uint32_t m = game::game_mode(rdram);
  if (m <= 4) return ScreenClass::LowMode;
  if (m == 20) return ScreenClass::Menu;
  if (m == 8) {
    bool panel = hooks::menu_single_panel() != 0;
    // Remembered because the panel outlives mode 8: in later modes the check below still answers
    // StartPanel, until another look in mode 8 stores false.
    l.start_panel_seen.store(panel);
    return panel ? ScreenClass::StartPanel : ScreenClass::Menu;
  }
  if (l.start_panel_seen.load()) return ScreenClass::StartPanel;
  if (menu_open(rdram)) {
    return word(rdram, game::kScreenWidth) == kScreenWidthFrontEnd ? ScreenClass::PauseMenuTarget
                                                                    : ScreenClass::Paused;
  }
  return dl_patch::drew_player_last_frame() ? ScreenClass::InPlay : ScreenClass::MatchNoView;
}

// Finds player n's record, or 0. The array slot n is tried first and must carry the right index
// and be in play; otherwise the linked list is searched. Either way the hook must confirm that the
// record is in the player list.
std::uint32_t player_record_in(std::uint8_t* rdram, std::uint32_t n) {
  std::uint32_t b = word(rdram, game::kPlayerBase);
  if (!valid_game_pointer(b)) return 0;
  std::uint32_t found = 0;
  if (n < 4) {
    std::uint64_t d = std::uint64_t{b} + std::uint64_t{game::kRecordStride} * n;
    if (valid_game_pointer(d) && word(rdram, static_cast<std::uint32_t>(d) + game::record::kIndex) == n &&
        word(rdram, static_cast<std::uint32_t>(d) + game::record::kInPlay) != 0) {
      found = static_cast<std::uint32_t>(d);
    }
  }
  // The four-step limit ends the walk even if the links form a circle, and each link is checked
  // before it is followed. A match here needs only the index, not the in-play word.
  for (std::uint32_t r = b, step = 0; found == 0 && step < 4 && valid_game_pointer(r); ++step) {
    if (word(rdram, r + game::record::kIndex) == n) found = r;
    r = word(rdram, r + game::record::kNextInList);
  }
  if (found != 0 && hooks::player_in_list(rdram, found) != 0) return found;
  return 0;
}

}  // namespace
// Freezes part of each player's record while a menu is open: the first call saves the block, later
// calls write it back over whatever the game changed in between.
void capture_player_snapshot_in(std::uint8_t* rdram) {
  Layer& l = layer();
  if (game::is_menu_mode(game::game_mode(rdram)) || !dl_patch::drew_player_last_frame()) {
    // Addresses from an earlier match must not survive into the next one, where the same address
    // could receive old bytes.
    for (std::uint32_t& r : l.held_record) r = 0;
    return;
  }
  bool open = menu_open(rdram);
  for (std::uint32_t n = 0; n < 4; ++n) {
    std::uint32_t r = player_record_in(rdram, n);
    // With the menu closed the hold normally ends. It stays on while the last delivered buttons
    // had A, so the press that closed the menu does not act on the player. As a_held is taken
    // after process_port has masked A, the hold then ends on the following call.
    if (!open && !(l.held_record[n] != 0 && l.a_held[n] == 1)) {
      l.held_record[n] = 0;
      continue;
    }
    // Written back only to the record it came from. If the player's record is at another address,
    // the branch below saves the new one first.
    if (r != 0 && r == l.held_record[n]) {
      for (std::uint32_t i = 0; i < kHoldBytes / 4; ++i) runtime::store_u32(rdram, r + kHoldOffset + 4 * i, l.held_block[n][i]);
    } else {
      if (r != 0) {
        for (std::uint32_t i = 0; i < kHoldBytes / 4; ++i) l.held_block[n][i] = word(rdram, r + kHoldOffset + 4 * i);
      }
      // Also stores 0 when no record was found, so that a record appearing later is saved before
      // anything is written to it.
      l.held_record[n] = r;
    }
  }
}

namespace {
// "THE LORD OF THE HILL" reads "The Lord of the Hill": every word capitalised,
// the two small words lower case after the first.
std::string title_case(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (true) {
    // Two spaces in a row give an empty word, which is kept, so the spacing of the text survives.
    // Empty text passes once through the loop and comes back empty.
    std::size_t end = text.find(' ', start);
    std::string w = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (std::size_t i = 0; i < w.size(); ++i) {
      // The character functions are undefined for negative values, which a plain char above 0x7F
      // can be.
      auto c = static_cast<unsigned char>(w[i]);
      w[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    // The comparison comes after capitalising, so it catches the small words however they were
    // written.
    if (!first && (w == "The" || w == "Of")) w[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[0])));
    if (!first) out += ' ';
    out += w;
    first = false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// A player whose record, slot or text pointer fails a check is skipped and keeps the name read
// before.
void read_profile_names(std::uint8_t* rdram) {
  Layer& l = layer();
  for (std::uint32_t n = 0; n < 4; ++n) {
    std::uint32_t r = player_record_in(rdram, n);
    if (r == 0) continue;
    std::uint32_t s = word(rdram, r + kProfileSlotOffset);
    if (s >= kProfileSlots) continue;
    std::uint32_t text = word(rdram, kProfileNames + 4 * s);
    if (!valid_game_pointer(text)) continue;
    std::string name;
    // Stops at the zero byte, at the end of the accepted RAM or after 256 bytes, so text without a
    // terminator cannot run on.
    for (std::uint32_t a = text; a < kRamEnd && name.size() < kNameLimit; ++a) {
      std::uint8_t c = runtime::load_u8(rdram, a);
      if (c == 0) break;
      name += static_cast<char>(c);
    }
    name = title_case(name);
    // The name is built before the lock is taken, so a reader of profile_name waits only for the
    // move.
    std::lock_guard lock(l.names_mutex);
    l.names[n] = std::move(name);
  }
}

// Leaves the present field alone: the port still counts as connected, but idle.
void clear_input(PlayerInput& e) {
  e.buttons = 0;
  e.stick_x = 0.0f;
  e.stick_y = 0.0f;
  e.aim_flags = 0;
  e.aim_x = 0.0f;
  e.aim_y = 0.0f;
}

// The session's player count goes into the player-count entry of the menu
// that the automation walks; every step is checked, so nothing outside the
// entry's own words is written.
void write_player_count(std::uint8_t* rdram, std::uint32_t entry, std::int32_t n) {
  if (word(rdram, entry + 4) != 26) return;
  std::uint32_t g = word(rdram, entry + 8);
  // Follows the link at + 8 twice. Each pointer is checked before it is read; the last one is
  // checked by the loop below.
  for (int i = 0; i < 2; ++i) {
    if (!valid_game_pointer(g)) return;
    g = word(rdram, g + 8);
  }
  bool found = false;
  // Searches at most four siblings along the link at + 4, which also ends a circular chain.
  for (int i = 0; i < 4 && valid_game_pointer(g); ++i) {
    if (runtime::load_u16(rdram, g + 0x0E) == 4) {
      found = true;
      break;
    }
    g = word(rdram, g + 4);
  }
  if (!found || n < 1 || n > 4) return;
  std::uint32_t t = word(rdram, g + 0x38);
  // Both ends are checked, since the words written lie on either side of t, at t - 8 and t + 12.
  if (!valid_game_pointer(t) || !valid_game_pointer(std::uint64_t{t} - 8)) return;
  auto in_range = [](std::uint32_t v) { return v >= 1 && v <= 4; };
  std::uint8_t c = runtime::load_u8(rdram, t);
  // The three places must already hold a count from 1 to 4, as numbers and as a digit, or nothing
  // is written. A count of 3 then stores 3, 3 and the character '3'.
  if (!in_range(word(rdram, t - 8)) || !in_range(word(rdram, t + 12)) || c < '1' || c > '4') return;
  runtime::store_u32(rdram, t + 12, static_cast<std::uint32_t>(n));
  runtime::store_u32(rdram, t - 8, static_cast<std::uint32_t>(n));
  runtime::store_u8(rdram, t, static_cast<std::uint8_t>('0' + n));
}

// Edits the exchanged inputs before the game sees them. Port 0 is settled first, because a player
// standing in for the host is copied from ports 1 to 3, which the last loop may clear.
void after_exchange(std::uint8_t* rdram) {
  Layer& l = layer();
  game::NetplayPort& net = game::netplay();
  PlayerInput* e = l.session;
  std::uint32_t mode = game::game_mode(rdram);
  bool menu_mode = game::is_menu_mode(mode);
  std::uint32_t local = net.local_player();
  // Local player 0 needs no copy, being port 0 already.
  if (local >= 1 && local <= 3 && net.host_is_gone()) {
    if (menu_mode || menu_open(rdram)) {
      e[0] = e[local];
    } else {
      e[0] = PlayerInput{};
      e[0].present = 1;
      e[0].buttons = e[local].buttons & kStartOnly;
    }
  }
  std::optional<std::int32_t> menu = current_menu_id(rdram);
  if (mode == 0 && menu == 29) {
    // A cycle of 24 sweeps: down on counts 0 to 3, A on 12 to 15, nothing in between, so that each
    // press is followed by a release.
    std::uint32_t c = l.automation_a++;
    e[0].buttons = 0;
    e[0].stick_x = 0.0f;
    e[0].stick_y = 0.0f;
    if (c % 24 < 4) {
      e[0].buttons = button::DPAD_DOWN;
      e[0].stick_y = -1.0f;
    } else if (c % 24 >= 12 && c % 24 < 16) {
      e[0].buttons = button::A;
    }
  } else {
    l.automation_a = 0;
  }
  if (menu == 26) {
    // Clears bits 15, 9 and 8. Bit 15 is A, so in this menu A comes only from the automation
    // below.
    e[0].buttons &= 0xFFFF7CFFu;
    e[0].stick_x = 0.0f;
    if (auto entry = menu_stack_entry(rdram)) write_player_count(rdram, *entry, net.player_count());
    // Presses A on counts 7, 15, 23 and so on. The player count is written on each sweep before
    // this, so it is in place when the press arrives.
    if (l.automation_b++ % 8 == 7) e[0].buttons |= button::A;
  } else {
    l.automation_b = 0;
  }
  runtime::store_u8(rdram, kSweepClearedByte, 0);
  if (!menu_mode && dl_patch::drew_player_last_frame()) read_profile_names(rdram);
  bool open = menu_open(rdram);
  // Port 0 alone drives the menus. The others pass through only in menus 7 and 8 of a menu mode,
  // and in play they lose START, so they cannot pause.
  for (int p = 1; p < 4; ++p) {
    if (menu_mode) {
      if (menu != 7 && menu != 8) clear_input(e[p]);
    } else if (open) {
      clear_input(e[p]);
    } else {
      e[p].buttons &= ~std::uint32_t{kStartOnly};
    }
  }
}

}  // namespace
// One exchange per round of reads: samples the local player, trades inputs and leaves all four
// ports in the session array. Without game memory the exchange still runs, but nothing is edited
// afterwards.
void netplay_sweep(std::uint8_t* rdram) {
  Layer& l = layer();
  game::NetplayPort& net = game::netplay();
  game::ChatPort& chat = game::chat();
  // The session's own snapshot call, since process_port skips its call during a session.
  if (rdram) capture_player_snapshot_in(rdram);
  std::uint32_t local_index = net.local_player();
  PlayerInput local{};
  l.activity.store(false);
  ScreenClass screen = screen_class_of(rdram);
  chat.set_chat_available(screen == ScreenClass::InPlay ? 2 : screen == ScreenClass::Menu ? 1 : 0);
  std::uint16_t buttons = 0;
  local.present = process_port(local_index, buttons, local.stick_x, local.stick_y) ? 1 : 0;
  mouse_aim_record(local, local_index);
  // Comes after the mouse aim is taken and before the stick aim is added, so with the chat open
  // the stick adds its aim from a centred stick.
  if (chat.is_chat_open()) {
    buttons = 0;
    local.stick_x = local.stick_y = 0.0f;
    local.aim_x = local.aim_y = 0.0f;
  } else if (screen == ScreenClass::Menu || screen == ScreenClass::InPlay) {
    buttons &= static_cast<std::uint16_t>(~chat.buttons_on_chat_keys());
  }
  add_stick_aim(local_index, local.stick_x, local.stick_y, local);
  local.buttons = buttons;
  net.sync_read_sweep(local, l.session);
  if (rdram) after_exchange(rdram);
}

std::mutex& input_mutex() { return layer().input_mutex; }
std::atomic<bool>& layer_activity() { return layer().activity; }
std::atomic<bool>& layer_new_poll() { return layer().new_poll; }
std::atomic<bool>& layer_target_claimed() { return layer().target_claimed; }
void mouse_totals(float& dx, float& dy) {
  dx = layer().mouse_dx;
  dy = layer().mouse_dy;
}
void clear_mouse_totals() { layer().mouse_dx = layer().mouse_dy = 0.0f; }
std::uint32_t mouse_target() { return layer().mouse_target; }
void set_mouse_target(std::uint32_t record) { layer().mouse_target = record; }
void stick_rates(std::uint32_t port, float& yaw, float& pitch) {
  yaw = port < 4 ? layer().yaw_rate[port] : 0.0f;
  pitch = port < 4 ? layer().pitch_rate[port] : 0.0f;
}
// The acquire pairs with the release in set_game_memory: a thread that sees the pointer also sees
// what was written to the memory before it was published.
std::uint8_t* game_memory() { return layer().rdram.load(std::memory_order_acquire); }
void set_game_memory(std::uint8_t* rdram) { layer().rdram.store(rdram, std::memory_order_release); }
ScreenClass screen_class() { return screen_class_of(game_memory()); }
EventInputs& event_inputs() { return layer().events; }
// The mask keeps the index in range, so port 5 reads entry 1. The reference is to the live array
// and changes with the next sweep.
const PlayerInput& session_input(std::uint32_t port) { return layer().session[port & 3]; }

std::uint32_t player_record(std::uint32_t n) {
  std::uint8_t* rdram = game_memory();
  return rdram ? player_record_in(rdram, n) : 0;
}

std::uint16_t player_buttons(std::uint32_t n) { return n < 4 ? layer().last_buttons[n].load() : 0; }

std::string profile_name(std::uint32_t n) {
  if (n >= 4) return {};
  Layer& l = layer();
  std::lock_guard lock(l.names_mutex);
  return l.names[n];
}

void capture_player_snapshot() {
  if (std::uint8_t* rdram = game_memory()) capture_player_snapshot_in(rdram);
}
// The argument is ignored; the stored memory pointer is used, and nothing happens while that is
// null.
void refresh_player_snapshot(std::uint8_t*) { capture_player_snapshot(); }

// The first assigned slot with a keyboard wins. The result -1 means that nobody has it, and it
// matches none of the ports 0 to 3 in read_pad.
std::int32_t keyboard_player() {
  if (game::netplay().is_active()) return static_cast<std::int32_t>(game::netplay().local_player());
  if (controls::is_single_player()) return 0;
  auto count = static_cast<int>(controls::max_player_count());
  for (int p = 0; p < count; ++p) {
    if (controls::is_player_assigned(p, false) && controls::player_slot(p, false).keyboard) return p;
  }
  return -1;
}

bool process_port(std::uint32_t player, std::uint16_t& buttons, float& x, float& y) {
  Layer& l = layer();
  bool session = game::netplay().is_active();
  // In a session the local player uses this machine's first pad, whatever their number in the
  // match.
  bool result = controls::read_player_pad(session ? 0 : static_cast<int>(player), buttons, x, y);
  std::uint8_t* rdram = game_memory();
  if (player < 4 && rdram) {
    if (player == 0 && !session) capture_player_snapshot_in(rdram);
    bool open = menu_open(rdram);
    // Closing the menu starts the A hold. A is then masked until a read finds it up, so holding A
    // through the close gives no press in play.
    if (l.last_menu_open[player] && !open) l.hold_a[player] = true;
    l.last_menu_open[player] = open;
    if (l.hold_a[player]) {
      if (buttons & button::A) {
        buttons = static_cast<std::uint16_t>(buttons & ~button::A);
      } else {
        l.hold_a[player] = false;
      }
    }
  }
  // Runs after the masking and also without game memory.
  apply_keyboard_rules(player, buttons, x, y);
  return result;
}

// Gives the cursor as a fraction of the window: pixel 320 of 640 is 0.5. On false, x and y are
// left untouched.
bool menu_mouse_position(float& x, float& y) {
  EventInputs& ev = layer().events;
  std::int32_t w = ev.window_width.load(), h = ev.window_height.load();
  if (!ev.cursor_mode.load() || !ev.cursor_active.load() || w <= 0 || h <= 0 || controls::is_menu_open()) return false;
  x = ev.cursor_x.load() / static_cast<float>(w);
  y = ev.cursor_y.load() / static_cast<float>(h);
  return true;
}

// SDL may run a watch on the thread that adds the event, so shared state goes through atomics or
// input_mutex. SDL ignores the value a watch returns.
int event_watch(void*, SDL_Event* event) {
  Layer& l = layer();
  EventInputs& ev = l.events;
  if (game::chat().handle_key(*event)) return 0;
  switch (event->type) {
    case SDL_KEYDOWN: {
      if (event->key.repeat != 0 || controls::is_menu_open()) break;
      SDL_Scancode key = event->key.keysym.scancode;
      if (key == SDL_SCANCODE_ESCAPE) ++ev.escape;
      if (key == SDL_SCANCODE_RETURN || key == SDL_SCANCODE_KP_ENTER) ++ev.enter;
      if (key == SDL_SCANCODE_SPACE) ++ev.space;
      if (key == SDL_SCANCODE_Q) ++ev.q;
      if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_8) ev.number_slot = key - SDL_SCANCODE_1;
      break;
    }
    case SDL_MOUSEMOTION: {
      const SDL_MouseMotionEvent& m = event->motion;
      bool relative = relative_mouse_mode();
      if (!ev.cursor_mode.load()) {
        std::lock_guard lock(l.input_mutex);
        // Motion without a target is dropped, so the view does not jump once a target is set.
        // is_replaying takes the recording's mutex while input_mutex is held, so code holding that
        // mutex must not ask for input_mutex.
        if (l.mouse_target != 0 && relative && !controls::is_menu_open() && !is_replaying()) {
          l.mouse_dx += static_cast<float>(m.xrel);
          l.mouse_dy += static_cast<float>(m.yrel);
        }
        break;
      }
      int w = 0, h = 0;
      if (SDL_Window* window = SDL_GetWindowFromID(m.windowID)) SDL_GetWindowSize(window, &w, &h);
      if (w <= 0 || h <= 0) break;
      ev.window_width = w;
      ev.window_height = h;
      // In relative mode the position is summed from the steps: 100 and a step of 5 give 105.
      float cx = relative ? ev.cursor_x.load() + static_cast<float>(m.xrel) : static_cast<float>(m.x);
      float cy = relative ? ev.cursor_y.load() + static_cast<float>(m.yrel) : static_cast<float>(m.y);
      ev.cursor_x = std::clamp(cx, 0.0f, static_cast<float>(w - 1));
      ev.cursor_y = std::clamp(cy, 0.0f, static_cast<float>(h - 1));
      std::lock_guard lock(l.input_mutex);
      // A resting cursor wakes after 6 pixels of summed movement, so a nudge of the desk does not
      // show it. Two steps of 2 across and 1 down are enough.
      if (!ev.cursor_active.load()) {
        l.motion_sum += static_cast<float>(std::abs(m.xrel) + std::abs(m.yrel));
        if (l.motion_sum < 6.0f) break;
        ev.cursor_active = true;
      }
      l.motion_sum = 0.0f;
      ev.cursor_moved = true;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
      // Button 1 is bit 0. The range check keeps the shift below 32, past which it is undefined.
      if (event->button.button >= 1 && event->button.button <= 32) {
        std::uint32_t bit = 1u << (event->button.button - 1);
        ev.held_mask |= bit;
        ev.pressed_mask |= bit;
      }
      break;
    case SDL_MOUSEBUTTONUP:
      // pressed_mask keeps its bit, so a click that starts and ends between two reads is still
      // seen.
      if (event->button.button >= 1 && event->button.button <= 32) ev.held_mask &= ~(1u << (event->button.button - 1));
      break;
    case SDL_MOUSEWHEEL:
      ev.wheel += event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y;
      break;
    default:
      break;
  }
  return 0;
}

// To be called once: SDL calls each registration, so a second would count every key twice.
void install_event_watch() { SDL_AddEventWatch(event_watch, nullptr); }

void reset_for_tests() {
  Layer& l = layer();
  l.rdram = nullptr;
  {
    std::lock_guard lock(l.input_mutex);
    l.mouse_dx = l.mouse_dy = 0.0f;
    l.mouse_target = 0;
    for (float& r : l.yaw_rate) r = 0.0f;
    for (float& r : l.pitch_rate) r = 0.0f;
    l.motion_sum = 0.0f;
  }
  {
    std::lock_guard lock(l.names_mutex);
    for (std::string& n : l.names) n.clear();
  }
  for (int i = 0; i < 4; ++i) {
    l.hold_a[i] = l.last_menu_open[i] = false;
    l.last_buttons[i] = 0;
    l.a_held[i] = 0;
    l.held_record[i] = 0;
    l.session[i] = PlayerInput{};
  }
  l.new_poll = l.activity = l.target_claimed = l.start_panel_seen = false;
  l.automation_a = l.automation_b = 0;
  EventInputs& ev = l.events;
  ev.escape = ev.enter = ev.space = ev.q = ev.wheel = 0;
  ev.number_slot = -1;
  ev.held_mask = ev.pressed_mask = 0;
  ev.cursor_x = ev.cursor_y = 0.0f;
  ev.window_width = ev.window_height = 0;
  ev.cursor_mode = ev.cursor_active = ev.cursor_moved = false;
  // Called with no lock held, because it takes input_mutex itself and the mutex is not recursive.
  reset_recording_for_tests();
  reset_keyboard_rules_for_tests();
  reset_aiming_for_tests();
}
}  // namespace zvk::input

void begin_pad_poll() {
  controls::poll_inputs();
  zvk::input::layer().new_poll.store(true);
}

// Takes input from the session, the replay or the live pad. In a session port 0 must be read
// first, since ports 1 to 3 return what its sweep stored.
bool read_pad(std::uint32_t port, std::uint16_t* buttons_out, float* x_out, float* y_out) {
  using namespace zvk::input;
  Layer& l = layer();
  std::uint8_t* rdram = game_memory();
  std::uint16_t buttons = 0;
  float x = 0.0f, y = 0.0f;
  bool result = false;
  PlayerInput aim{};
  if (zvk::game::netplay().is_active()) {
    if (port == 0) netplay_sweep(rdram);
    if (port <= 3) {
      const PlayerInput& e = l.session[port];
      buttons = static_cast<std::uint16_t>(e.buttons & 0xFFFFu);
      x = e.stick_x;
      y = e.stick_y;
      result = e.present != 0;
      aim.aim_flags = e.aim_flags;
      aim.aim_x = e.aim_x;
      aim.aim_y = e.aim_y;
      apply_aim_record(port, aim);
    }
    // Recorded after the exchange, so the recording holds what the game received.
    record_write(static_cast<std::int32_t>(port), result, buttons, x, y, aim);
  } else if (is_replaying()) {
    if (port == 0 && rdram) capture_player_snapshot_in(rdram);
    result = replay_read(port, buttons, x, y, aim);
    apply_aim_record(port, aim);
  } else {
    l.activity.store(false);
    result = process_port(port, buttons, x, y);
    // With deterministic time the aim is applied and recorded with each read. Otherwise only the
    // rates are stored, for the aiming to fetch through stick_rates, and the recorded aim stays
    // zero.
    if (n64os::deterministic_time_enabled()) {
      mouse_aim_record(aim, port);
      add_stick_aim(port, x, y, aim);
      apply_aim_record(port, aim);
    } else if (port <= 3) {
      std::uint32_t flags = 0;
      float yaw = 0.0f, pitch = 0.0f;
      stick_aim_rates(port, x, y, flags, yaw, pitch);
      std::lock_guard lock(l.input_mutex);
      l.yaw_rate[port] = yaw;
      l.pitch_rate[port] = pitch;
    }
    record_write(static_cast<std::int32_t>(port), result, buttons, x, y, aim);
  }
  // A mouse target that no read of the keyboard player claimed since the
  // last sweep is dropped, with the motion gathered for it.
  if (static_cast<std::int32_t>(port) == keyboard_player() && !l.target_claimed.load()) {
    std::lock_guard lock(l.input_mutex);
    if (l.mouse_target != 0) l.mouse_dx = l.mouse_dy = 0.0f;
    l.mouse_target = 0;
  }
  // Cleared after the test above and on every port's read, so a claim does not carry over to later
  // reads.
  l.target_claimed.store(false);
  if (port <= 3) {
    l.a_held[port] = (buttons & button::A) ? 1 : 0;
    l.last_buttons[port].store(buttons);
  }
  *buttons_out = buttons;
  *x_out = x;
  *y_out = y;
  return result;
}
