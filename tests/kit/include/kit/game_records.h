#pragma once
// Builders for the game's own records in a GameMemory: the eight player
// records and the player list that links them, and the doubly linked lists
// that the game walks and frees.
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "kit/game_memory.h"

namespace kit {

// Player records of 5864 bytes from a base the game keeps at 0x8013EF84;
// 0-3 are the players, 4-7 further combatants.
class PlayerRecords {
 public:
  static constexpr std::uint32_t kBaseWord = 0x8013EF84u;
  static constexpr std::uint32_t kListHead = 0x8013EFA0u;
  static constexpr std::uint32_t kStride = 5864;
  static constexpr std::uint32_t kNext = 0x16E0;

  explicit PlayerRecords(GameMemory& memory, std::uint32_t base = 0x80300000u);

  std::uint32_t operator[](int i) const { return base_ + kStride * static_cast<std::uint32_t>(i); }
  // Links the records into the player list in this order; each is in play
  // (+0x5D0 = 1) with its index word (+0x5D4) set to its own number.
  PlayerRecords& link(std::initializer_list<int> records);
  PlayerRecords& weapon(int i, std::uint16_t weapon);                       // +0x770
  PlayerRecords& ammo(int i, int type, std::int16_t amount);               // +0x5F4 + 2 type
  PlayerRecords& loadout(int i, int entry, std::uint8_t enabled, std::uint8_t slot);  // +0x602 + 2 entry
  std::uint16_t weapon(int i) const;
  std::int16_t ammo(int i, int type) const;
  std::uint8_t loadout_enabled(int i, int entry) const;
  std::uint8_t loadout_slot(int i, int entry) const;

 private:
  GameMemory& memory_;
  std::uint32_t base_;
};

// A doubly linked list as the game keeps them: a header {head, tail,
// previous-link offset, next-link offset, count} and nodes whose links lie
// at those offsets.
struct GameList {
  std::uint32_t header = 0;
  std::vector<std::uint32_t> nodes;
  std::uint32_t prev_offset = 0;
  std::uint32_t next_offset = 4;
  void write(GameMemory& memory) const;
};

}  // namespace kit
