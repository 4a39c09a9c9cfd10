/*
 * Packs register numbers and constants into 32-bit instruction words, usable in constant
 * expressions; the named encoders take operands in assembly order and rearrange them for two
 * shared layouts.
 */
#pragma once
// Encoders of the few MIPS instructions the tests build functions from.
#include <cstdint>

namespace xlate_test::mips {

enum Reg : std::uint32_t { zero = 0, v0 = 2, v1 = 3, a0 = 4, a1 = 5, t0 = 8, t1 = 9, t2 = 10, t3 = 11, gp = 28, sp = 29, ra = 31 };

// The mask keeps a negative constant's sign bits out of the register and opcode fields: addiu(sp,
// sp, -8) is 0x27BDFFF8.
constexpr std::uint32_t immediate(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::int32_t imm) {
  return op << 26 | rs << 21 | rt << 16 | (static_cast<std::uint32_t>(imm) & 0xFFFF);
}
// The shift amount, bits 6 to 10, stays zero; jr(ra) gives 0x03E00008.
constexpr std::uint32_t special(std::uint32_t funct, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd) {
  return rs << 21 | rt << 16 | rd << 11 | funct;
}
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return immediate(0x0F, 0, rt, std::int32_t(imm)); }
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::int32_t imm) { return immediate(0x09, rs, rt, imm); }
constexpr std::uint32_t lw(std::uint32_t rt, std::int32_t imm, std::uint32_t base) { return immediate(0x23, base, rt, imm); }
constexpr std::uint32_t sw(std::uint32_t rt, std::int32_t imm, std::uint32_t base) { return immediate(0x2B, base, rt, imm); }
constexpr std::uint32_t addu(std::uint32_t rd, std::uint32_t rs, std::uint32_t rt) { return special(0x21, rs, rt, rd); }
constexpr std::uint32_t jr(std::uint32_t rs) { return special(0x08, rs, 0, 0); }
constexpr std::uint32_t nop() { return 0; }

}  // namespace xlate_test::mips
