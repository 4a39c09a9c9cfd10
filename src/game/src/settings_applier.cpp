// The frame hook: once per game frame (and sometimes more) the user's
// settings are copied into game memory and handed to the port's other
// features, then the frame's display list is patched. Game thread.
#include <algorithm>

#include "game_words.h"
#include "zvk/game/input.h"
#include "zvk/config/getters.h"
#include "zvk/game/crosshair.h"
#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"
#include "zvk/game/music.h"
#include "zvk/game/neighbours.h"

namespace zvk::game {
namespace {
// Rows of the switch table.
enum Switch : int {
  // Each value goes unchanged to option_enabled through on(), so renumbering a row here would make
  // its switch read another option. The numbers need not be contiguous: row 6 is read in
  // unlock_hooks.cpp.
  kAllTrials = 1,
  kAllCharacters = 2,
  kAllWeapons = 3,
  kUnlimitedAmmo = 4,
  kExtraModes = 5,
  kInfiniteHealth = 7,
  kMoonJump = 8,
  kRapidFire = 9,
  kInfiniteTime = 10,
  kCustomMusic = 12,
  kCustomMusicKeepSong = 13,
  kRandomizeGameMusic = 14,
  kRapidFireSemiAuto = 16,
};
bool on(int index) { return zvk::config::option_enabled(index); }

// Unlock word bits the switches own in both directions.
constexpr std::uint32_t kUnlimitedAmmoBit = 1u << 3, kAllCharactersBit = 1u << 27, kAllWeaponsBit = 1u << 28,
                        kExtraModesBit = 1u << 29;
constexpr std::uint32_t kScreenWidthFrontEnd = 284;

// A trial entry of the trial menus: its kind at +14 (1 and 3 can be marked
// done), its flags at +16 with bit 3 "done".
constexpr std::uint32_t kTrialEntryOffset = 0xA48;
constexpr std::uint32_t kEntryKind = 14, kEntryFlags = 16, kEntryDone = 1u << 3;

constexpr std::uint16_t kButtonL = 0x20, kButtonZ = 0x2000;
constexpr std::uint16_t kFullHealth = 25600;  // 100 in 8.8 fixed point
constexpr float kMoonJumpSpeed = 304.0f;
constexpr std::uint32_t kLookSpringByte = 0x7D;  // in the player's settings record
constexpr int kRapidFireFrames = 6;

// What has to outlast one call: values to put back into game memory, and per-player counters. A
// mark or a saved byte is dropped once it has been undone or can no longer be undone.
struct Applier {
  std::uint32_t marked_record = 0, marked_entry = 0;  // the trial entry this port marked done
  // The game's own byte per player while the override is on, -1 when none is held. Sixteen bits
  // leave room for -1 beside every byte value from 0 to 255.
  std::int16_t saved_look_spring[4] = {-1, -1, -1, -1};
  struct RapidFire {
    std::uint16_t last_buttons = 0;
    // Read only by the semi-auto variant: set by a press that finds the weapon ready, cleared by
    // the shot or by release.
    bool armed = false;
    // Calls in a row that found the weapon ready, whether or not the trigger was held.
    std::int32_t frames = 0;
    std::int32_t first_ammo = 0;
  } rapid_fire[4];
  float saved_clock = 0.0f;  // 0: none
};
Applier& applier() {
  static Applier a;
  return a;
}

// Must pass before an entry's flags are read or written, since the entry address comes from game
// memory and may be stale.
bool markable(const std::uint8_t* rdram, std::uint32_t entry) {
  if (!valid_pointer(entry)) return false;
  const std::uint16_t kind = runtime::load_u16(rdram, entry + kEntryKind);
  return kind == 1 || kind == 3;
}

// The trial the menus show counts as done while all_trials is on; the mark
// comes off again when the menus move to another entry.
void mark_current_trial(std::uint8_t* rdram, bool trial_menu) {
  Applier& a = applier();
  const std::uint32_t r = trial_menu ? runtime::load_u32(rdram, kTrialRecord) : 0;
  // The record is followed only where it can be: the game leaves stale
  // values in the word between its menus.
  std::uint32_t entry = 0;
  if (trial_menu && frame_flags().all_trials && valid_pointer(r)) entry = runtime::load_u32(rdram, r + kTrialEntryOffset);
  // Switching the option off or leaving the trial menu leaves entry at 0, so both also end up here
  // and drop the old mark.
  if (a.marked_entry != 0 && a.marked_entry != entry) {
    // The bit is cleared only while the same record is still shown and the entry still looks like
    // a trial. Otherwise that memory may hold something else by now, so the mark is forgotten
    // without a write.
    if (trial_menu && a.marked_record == r && markable(rdram, a.marked_entry)) {
      const std::uint32_t flags = runtime::load_u32(rdram, a.marked_entry + kEntryFlags);
      runtime::store_u32(rdram, a.marked_entry + kEntryFlags, flags & ~kEntryDone);
    }
    a.marked_record = a.marked_entry = 0;
  }
  if (entry == 0 || entry == a.marked_entry || !markable(rdram, entry)) return;
  const std::uint32_t flags = runtime::load_u32(rdram, entry + kEntryFlags);
  // An entry the game itself has marked done is not remembered, so the cleanup above can't take
  // away a trial that was really completed.
  if ((flags & kEntryDone) != 0) return;
  runtime::store_u32(rdram, entry + kEntryFlags, flags | kEntryDone);
  a.marked_record = r;
  a.marked_entry = entry;
}

bool player_base_valid(const std::uint8_t* rdram) { return valid_pointer(runtime::load_u32(rdram, kPlayerBase)); }
// List membership is tested first, so the record's own word is read only for a record the game
// currently links.
bool in_play(std::uint8_t* rdram, std::uint32_t record) {
  return zvk::hooks::player_in_list(rdram, record) != 0 && runtime::load_u32(rdram, record + record::kInPlay) != 0;
}

void apply_look_spring(std::uint8_t* rdram) {
  if (!player_base_valid(rdram)) return;
  Applier& a = applier();
  for (unsigned i = 0; i < 4; ++i) {
    const bool override_on = zvk::config::look_spring_override(i);
    const std::uint32_t record = player_record(rdram, static_cast<int>(i));
    // A player out of play keeps the saved byte, and a changed override reaches them once they are
    // back in play.
    if (!in_play(rdram, record)) continue;
    const std::uint32_t settings = runtime::load_u32(rdram, record + record::kSettings);
    if (!in_game_ram(settings)) continue;
    const std::uint32_t at = settings + kLookSpringByte;
    if (override_on) {
      // Saved on the first call only; a later call would save the 0 written below and lose the
      // original. With a byte of 1, the override stores 1 here and writes 0 each call, then
      // switching it off writes 1 back.
      if (a.saved_look_spring[i] < 0) a.saved_look_spring[i] = runtime::load_u8(rdram, at);
      runtime::store_u8(rdram, at, 0);
    } else if (a.saved_look_spring[i] >= 0) {
      runtime::store_u8(rdram, at, static_cast<std::uint8_t>(a.saved_look_spring[i]));
      a.saved_look_spring[i] = -1;
    }
  }
}

// Re-arms the weapon as soon as a held trigger has spent ammunition, or
// after a few frames; the semi-auto variant once per press.
void rapid_fire(std::uint8_t* rdram, std::uint32_t record, std::uint16_t buttons, Applier::RapidFire& f) {
  const std::uint16_t action = runtime::load_u16(rdram, record + record::kAction);
  // The mask drops bit 1, so states 0 and 2 both count as not ready. Since 2 is what a re-arm
  // writes below, the count restarts from 0 until the game moves the state on.
  const bool ready = (runtime::load_u16(rdram, record + record::kFireState) & 0xFFFD) != 0 &&
                     (action < 18 || action > 21);
  const bool held = (buttons & kButtonZ) != 0;
  if (!held)
    f.armed = false;
  else if ((f.last_buttons & kButtonZ) == 0)
    f.armed = ready;
  // Updated before the early return, so a press made while the weapon is not ready is not taken
  // for a new one later.
  f.last_buttons = buttons;
  if (!ready) {
    f.frames = 0;
    return;
  }
  std::int32_t sum = 0;
  // The low bytes of three ammunition halfwords are summed, so a shot is noticed whichever of them
  // it draws from.
  for (std::uint32_t t = 0; t < 3; ++t) sum += runtime::load_u16(rdram, record + record::kAmmo + 2 * t) & 0xFF;
  const std::int32_t n = f.frames++;
  if (n == 0) f.first_ammo = sum;
  // With a sum of 30 at n = 0, a drop to 29 at n = 2 re-arms at once; without a drop it happens at
  // n = 6, the seventh ready call.
  if (held && (n >= kRapidFireFrames || sum < f.first_ammo) && (!on(kRapidFireSemiAuto) || f.armed)) {
    f.armed = false;
    f.frames = 0;
    runtime::store_u16(rdram, record + record::kFireState, 2);
    runtime::store_u16(rdram, record + record::kFireState2, 2);
  }
}

void keep_match_clock(std::uint8_t* rdram) {
  Applier& a = applier();
  const float clock = load_float(rdram, kMatchClock);
  // Written as a negated comparison so that a NaN clock also drops the saved value.
  if (!on(kInfiniteTime) || !(clock > 0.0f)) {
    a.saved_clock = 0.0f;
    return;
  }
  // A higher reading becomes the new value to hold, a lower one is overwritten. With 120 saved,
  // 119.5 is set back to 120, while 300 is kept and saved.
  if (a.saved_clock == 0.0f || clock > a.saved_clock)
    a.saved_clock = clock;
  else if (clock < a.saved_clock)
    store_float(rdram, kMatchClock, a.saved_clock);
}
}  // namespace
}  // namespace zvk::game

namespace zvk::hooks {
using namespace zvk::game;

void on_frame(std::uint8_t* rdram) {
  apply_settings_to_game(rdram);
  zvk::dl_patch::on_frame(rdram);
}

void apply_settings_to_game(std::uint8_t* rdram) {
  const std::uint32_t mode = game_mode(rdram);
  const bool menu = is_menu_mode(mode);
  const bool match = !menu;
  const bool menu_open = runtime::load_u32(rdram, kMenuOpen) != 0;
  FrameFlags& flags = frame_flags();
  flags.high_frame_rate = zvk::config::high_frame_rate() && match;
  // Set before mark_current_trial runs below, which reads this flag rather than the option, as
  // does trial_flag_forced.
  flags.all_trials = on(kAllTrials);

  const bool front_end_menu = menu_open && runtime::load_u32(rdram, kScreenWidth) == kScreenWidthFrontEnd;
  const bool filter = !zvk::config::screen_filter_menus_only() || menu || front_end_menu;
  zvk::game::render().setScreenFilterMode(filter ? zvk::config::screen_filter() : 0);
  zvk::game::render().setBloomMode(menu || menu_open ? 0 : zvk::config::bloom());
  zvk::reverb::set_options(zvk::config::weapon_reverb_enabled(), zvk::config::weapon_reverb_amount());
  zvk::music::set_options(on(kCustomMusic), on(kCustomMusicKeepSong), zvk::config::custom_music_volume());

  const std::uint32_t unlocks = runtime::load_u32(rdram, kUnlockWord);
  // The four owned bits are rebuilt from nothing and the others pass through. With only all
  // weapons on, 0x08000001 becomes 0x10000001: bit 27 goes, bit 28 comes, bit 0 stays.
  std::uint32_t wanted = unlocks & ~(kUnlimitedAmmoBit | kAllCharactersBit | kAllWeaponsBit | kExtraModesBit);
  if (on(kAllCharacters)) wanted |= kAllCharactersBit;
  if (on(kAllWeapons)) wanted |= kAllWeaponsBit;
  if (on(kUnlimitedAmmo)) wanted |= kUnlimitedAmmoBit;
  if (on(kExtraModes)) wanted |= kExtraModesBit;
  if (wanted != unlocks) runtime::store_u32(rdram, kUnlockWord, wanted);

  zvk::music::set_randomize_game_music(on(kRandomizeGameMusic));
  zvk::music::set_match_state(match, menu_open);
  mark_current_trial(rdram, mode == kTrialMenuMode);
  zvk::crosshair::update(match);
  zvk::game::menu_cursor().update();
  apply_weapon_rule(rdram, match);

  if (menu) {
    // Without this, a following match with a shorter clock would be raised to the time held from
    // the last one.
    applier().saved_clock = 0.0f;
    return;
  }
  apply_look_spring(rdram);
  if (player_base_valid(rdram) && (on(kInfiniteHealth) || on(kMoonJump) || on(kRapidFire))) {
    std::uint16_t buttons[4];
    for (std::uint32_t i = 0; i < 4; ++i) buttons[i] = zvk::input::player_buttons(i);
    apply_cheats(rdram, buttons);
  }
  keep_match_clock(rdram);
}

void apply_cheats(std::uint8_t* rdram, const std::uint16_t buttons[4]) {
  // Checked again because this function can be called directly, not just from
  // apply_settings_to_game.
  if (!player_base_valid(rdram)) return;
  const bool health = on(kInfiniteHealth), jump = on(kMoonJump), fire = on(kRapidFire);
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t record = player_record(rdram, i);
    // A slot counts only if its record carries the slot's own number, so an unfilled or stale
    // record is not written to.
    if (runtime::load_u32(rdram, record + record::kIndex) != static_cast<std::uint32_t>(i) || !in_play(rdram, record))
      continue;
    // Health is only ever raised; a value above 25600 is left alone.
    if (health && runtime::load_u16(rdram, record + record::kHealth) < kFullHealth)
      runtime::store_u16(rdram, record + record::kHealth, kFullHealth);
    // The speed is set rather than added to, so holding the button does not build it up from call
    // to call.
    if (jump && (buttons[i] & kButtonL) != 0) store_float(rdram, record + record::kUpwardSpeed, kMoonJumpSpeed);
    if (fire) rapid_fire(rdram, record, buttons[i], applier().rapid_fire[i]);
  }
}

std::int32_t player_in_list(std::uint8_t* rdram, std::uint32_t record) {
  std::uint32_t entry = runtime::load_u32(rdram, kPlayerListHead);
  // The walk is bounded by kRecordCount, so a list that loops back on itself still ends, and each
  // link is checked before it is followed.
  for (int n = 0; n < kRecordCount; ++n) {
    if (!valid_pointer(entry)) return 0;
    if (entry == record) return 1;
    entry = runtime::load_u32(rdram, entry + record::kNextInList);
  }
  return 0;
}

void reset_for_tests() {
  // Forgets the saved bytes, clock and trial mark without writing any of them back to game memory.
  applier() = Applier{};
  reset_frame_timing();
  reset_unlocks();
  reset_weapon_rule();
  reset_menus();
}
}  // namespace zvk::hooks
