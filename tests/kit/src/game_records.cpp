/*
 * Writes player records and linked lists into game memory at the offsets used below, and reads
 * some of the fields back. The setters return the object, so calls can be chained.
 */
#include "kit/game_records.h"

namespace kit {
PlayerRecords::PlayerRecords(GameMemory& memory, std::uint32_t base) : memory_(memory), base_(base) {
  memory_.set_u32(kBaseWord, base_);
}

PlayerRecords& PlayerRecords::link(std::initializer_list<int> records) {
  // previous is the address of the word that must point at the next record: first the list head,
  // then each record's kNext. For {2, 0} the head gets record 2, its kNext gets record 0, and
  // record 0 keeps the 0 that ends the list.
  std::uint32_t previous = kListHead;
  memory_.set_u32(kListHead, 0);
  for (int i : records) {
    const std::uint32_t r = (*this)[i];
    memory_.set_u32(previous, r);
    memory_.set_u32(r + 0x5D0, 1);
    memory_.set_u32(r + 0x5D4, static_cast<std::uint32_t>(i));
    memory_.set_u32(r + kNext, 0);
    previous = r + kNext;
  }
  return *this;
}

PlayerRecords& PlayerRecords::weapon(int i, std::uint16_t weapon) {
  memory_.set_u16((*this)[i] + 0x770, weapon);
  return *this;
}
PlayerRecords& PlayerRecords::ammo(int i, int type, std::int16_t amount) {
  // Amounts are halfwords, so type 3 is at 0x5FA. The type must stay below 7, because 0x5F4 + 14
  // is 0x602, where the loadout pairs begin.
  memory_.set_u16((*this)[i] + 0x5F4 + 2u * static_cast<std::uint32_t>(type), static_cast<std::uint16_t>(amount));
  return *this;
}
PlayerRecords& PlayerRecords::loadout(int i, int entry, std::uint8_t enabled, std::uint8_t slot) {
  const std::uint32_t at = (*this)[i] + 0x602 + 2u * static_cast<std::uint32_t>(entry);
  memory_.set_u8(at, enabled);
  memory_.set_u8(at + 1, slot);
  return *this;
}
std::uint16_t PlayerRecords::weapon(int i) const { return memory_.u16((*this)[i] + 0x770); }
std::int16_t PlayerRecords::ammo(int i, int type) const {
  return static_cast<std::int16_t>(memory_.u16((*this)[i] + 0x5F4 + 2u * static_cast<std::uint32_t>(type)));
}
std::uint8_t PlayerRecords::loadout_enabled(int i, int entry) const {
  return memory_.u8((*this)[i] + 0x602 + 2u * static_cast<std::uint32_t>(entry));
}
std::uint8_t PlayerRecords::loadout_slot(int i, int entry) const {
  return memory_.u8((*this)[i] + 0x603 + 2u * static_cast<std::uint32_t>(entry));
}

void GameList::write(GameMemory& memory) const {
  memory.set_u32(header, nodes.empty() ? 0 : nodes.front());
  memory.set_u32(header + 4, nodes.empty() ? 0 : nodes.back());
  memory.set_u32(header + 8, prev_offset);
  memory.set_u32(header + 12, next_offset);
  memory.set_u32(header + 16, static_cast<std::uint32_t>(nodes.size()));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // A 0 marks both ends: the first node has no previous one and the last no next.
    memory.set_u32(nodes[i] + prev_offset, i == 0 ? 0 : nodes[i - 1]);
    memory.set_u32(nodes[i] + next_offset, i + 1 < nodes.size() ? nodes[i + 1] : 0);
  }
}
}  // namespace kit
