#pragma once
// Game memory that several hooks read, and the rules for following a pointer
// read from it. Words are read in host order under the byte and halfword
// rules of the translated code (runtime/translated.h).
#include <cstdint>
#include <cstring>

#include "runtime/translated.h"

namespace zvk::game {
constexpr std::uint32_t kGameMode = 0x801407B8u;
constexpr std::uint32_t kMenuOpen = 0x801407D4u;     // nonzero while an in-match menu is open
constexpr std::uint32_t kScreenWidth = 0x8014B510u;  // 284 on the front-end screens
constexpr std::uint32_t kUnlockWord = 0x80140208u;
constexpr std::uint32_t kRuleBlocked = 0x80140215u;  // byte; the weapon rule acts only while it is 0
constexpr std::uint32_t kMatchClock = 0x801407F4u;   // float
constexpr std::uint32_t kPlayerBase = 0x8013EF84u;   // address of player record 0
constexpr std::uint32_t kPlayerListHead = 0x8013EFA0u;
constexpr std::uint32_t kPickupList = 0x80119E5Cu;
constexpr std::uint32_t kProfiles = 0x800FCB00u;     // four saved-progress blocks
constexpr std::uint32_t kProfileSize = 400;
constexpr std::uint32_t kTrialRecord = 0x800DF2F0u;  // record of the trial menus (mode 8)
constexpr std::uint32_t kTrialMenuMode = 8;

// Player records: 8 of them from the player base, 0-3 the players.
constexpr std::uint32_t kRecordStride = 5864;
constexpr int kRecordCount = 8;
namespace record {
constexpr std::uint32_t kUpwardSpeed = 0x20;  // float
constexpr std::uint32_t kFireState = 0x3F0;   // two halfwords
constexpr std::uint32_t kFireState2 = 0x3F2;
constexpr std::uint32_t kInPlay = 0x5D0;
constexpr std::uint32_t kIndex = 0x5D4;
constexpr std::uint32_t kSettings = 0x5D8;  // address of the player's settings record
constexpr std::uint32_t kHealth = 0x5E6;    // 8.8 fixed point
constexpr std::uint32_t kAmmo = 0x5F4;      // three signed halfwords: bullet, energy, explosive
constexpr std::uint32_t kLoadout = 0x602;   // 22 entries {enabled, slot}
constexpr std::uint32_t kWeapon16Flag = 0x622;  // bytes: the hammer that rule 1 hands out
constexpr std::uint32_t kWeapon17Flag = 0x624;
constexpr std::uint32_t kAction = 0x62E;
constexpr std::uint32_t kWeapon = 0x770;
constexpr std::uint32_t kNextInList = 0x16E0;
}  // namespace record

inline bool is_menu_mode(std::uint32_t mode) {
  return mode <= 4 || mode == 8 || mode == 20;
}

// In the game's 8 MiB of RAM above its low vectors.
inline bool in_game_ram(std::uint32_t address) { return address >= 0x80000400u && address <= 0x807FFFFFu; }
// A pointer the hooks follow: in game RAM and word aligned.
inline bool valid_pointer(std::uint32_t address) { return in_game_ram(address) && address % 4 == 0; }

inline std::uint32_t game_mode(const std::uint8_t* rdram) { return runtime::load_u32(rdram, kGameMode); }
inline std::uint32_t player_record(const std::uint8_t* rdram, int i) {
  return runtime::load_u32(rdram, kPlayerBase) + kRecordStride * static_cast<std::uint32_t>(i);
}
inline float load_float(const std::uint8_t* rdram, std::uint32_t a) { return runtime::load_f32(rdram, a); }
inline void store_float(std::uint8_t* rdram, std::uint32_t a, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  runtime::store_u32(rdram, a, bits);
}
inline std::int16_t load_s16(const std::uint8_t* rdram, std::uint32_t a) {
  return static_cast<std::int16_t>(runtime::load_u16(rdram, a));
}

// State the applier recomputes every frame and other hooks read; all of it
// on the game thread.
struct FrameFlags {
  bool high_frame_rate = false;
  bool all_trials = false;
};
FrameFlags& frame_flags();

// Each feature file's part of the hooks' reset.
void reset_frame_timing();
void reset_unlocks();
void reset_weapon_rule();
void reset_menus();
}  // namespace zvk::game
