#pragma once
// The synthetic game's translated functions, as the recompiler's output
// declares its own: each lies at an offset of code section 0, which the game
// start loads at the entry address (0x80000400).
#include <cstdint>

#include "runtime/translated.h"

namespace synthetic {
constexpr std::uint32_t kSectionRom = 0x1000;       // cartridge offset of section 0
constexpr std::uint32_t kSectionVram = 0x00200400u; // where it was translated (TLB-mapped)
constexpr std::uint32_t kSectionSize = 0x100000;
constexpr std::uint32_t kEntryOffset = 0x000, kIdleOffset = 0x100, kMainOffset = 0x200;
constexpr std::uint32_t kFunctionSize = 0x100;      // bytes of MIPS code each stands for
// Section 1: the real game's second code block, which holds its pak routines;
// here it carries nothing but the natives that replace them.
constexpr std::uint32_t kPakSectionRom = 0x164000, kPakSectionVram = 0x00400000u, kPakSectionSize = 0x51A50;

ZVK_TRANSLATED_FUNCTION void entry(std::uint8_t* rdram, runtime::CpuContext* ctx);
ZVK_TRANSLATED_FUNCTION void idle_thread(std::uint8_t* rdram, runtime::CpuContext* ctx);
ZVK_TRANSLATED_FUNCTION void main_thread(std::uint8_t* rdram, runtime::CpuContext* ctx);
// The game-init callback: maps section 0 at its TLB-mapped address as well.
void game_init(std::uint8_t* rdram, runtime::CpuContext* ctx);
}  // namespace synthetic
