/*
 * Fills the tables that describe a MIPS instruction as a single operation: what to compute, where
 * the inputs come from, how they are converted and where the result goes. Builder puts each row in
 * the slot numbered by its instruction id, in the array for its shape, and an id that gets no row
 * leaves that slot empty. build() runs behind instruction_rows(), which hands out one shared
 * constant copy. The generator's gen_unary, gen_binary and gen_store take these operations and
 * emit x86 code, refusing combinations they do not handle, so a new row must use operand kinds and
 * conversions accepted there.
 */
#include "translate_rows.h"

namespace xlate {
namespace {
using mips::InstrId;
using K = OperandKind;
using B = BinaryKind;
using U = UnaryKind;
// Leaves an input as it was read. gen_binary takes its short paths for copies and constants only
// when both inputs have this value.
constexpr U none = kNoConversion;

// A second row for the same id and shape silently replaces the first.
struct Builder {
  InstructionRows rows;

  // The result indexes arrays of 256 entries without a bounds check, so an id must stay below 256.
  static std::size_t at(InstrId id) { return static_cast<std::size_t>(id); }
  void binary(InstrId id, B kind, K out, K a, K b, U ca = none, U cb = none, bool fr = false, bool nan = false) {
    // The braces list the conversions before the inputs, the reverse of the parameter order; ca
    // belongs to a and cb to b.
    rows.binary[at(id)] = BinaryOperation{kind, out, {ca, cb}, {a, b}, fr, nan};
  }
  void unary(InstrId id, U kind, K out, K in, bool fr = false, bool nan = false) {
    rows.unary[at(id)] = UnaryOperation{kind, out, in, fr, nan};
  }
  void branch(InstrId id, B comparison, K a, K b, bool link, bool likely, U conversion = none) {
    // One conversion serves both inputs, so the two sides are always compared with the same
    // signedness.
    rows.branch[at(id)] = BranchCondition{comparison, {conversion, conversion}, {a, b}, link, likely};
  }
  // A row names only the value: gen_store forms the address itself from rs and the immediate.
  void store(InstrId id, StoreKind kind, K value) { rows.store[at(id)] = StoreOperation{kind, value}; }
  void trap(InstrId id, B comparison, K b, U conversion = none) {
    // The first input is always rs, and a trap neither links nor has a likely form, hence the two
    // false flags.
    rows.trap[at(id)] = BranchCondition{comparison, {conversion, conversion}, {K::rs, b}, false, false};
  }

  // The float arithmetic of one format.
  void arithmetic(InstrId add, InstrId sub, InstrId mul, InstrId div, bool is_double) {
    // Operands and kinds must switch width together, as gen_binary refuses a double kind with
    // single operands and the reverse.
    const K d = is_double ? K::fd_double : K::fd, s = is_double ? K::fs_double : K::fs,
            t = is_double ? K::ft_double : K::ft;
    binary(add, is_double ? B::add_double : B::add_float, d, s, t, none, none, true, true);
    binary(sub, is_double ? B::subtract_double : B::subtract_float, d, s, t, none, none, true, true);
    binary(mul, is_double ? B::mul_double : B::mul_float, d, s, t, none, none, true, true);
    binary(div, is_double ? B::div_double : B::div_float, d, s, t, none, none, true, true);
  }
  // Compare instructions that share a kind: a form and its signalling twin.
  void compare(B kind, bool is_double, std::initializer_list<InstrId> ids) {
    // The result, 0 or 1, goes to the condition instead of a register, where the bc1 rows below
    // pick it up.
    for (InstrId id : ids)
      binary(id, kind, K::fp_condition, is_double ? K::fs_double : K::fs, is_double ? K::ft_double : K::ft, none,
             none, true, false);
  }
};

InstructionRows build() {
  Builder b;
  using I = InstrId;
  // The immediate is shifted up by 16 and sign-extended from 32 bits: 0x8000 gives
  // 0xFFFFFFFF80000000.
  b.unary(I::lui, U::lui, K::rt, K::imm_unsigned);
  b.unary(I::mthi, U::move, K::hi, K::rs);
  b.unary(I::mtlo, U::move, K::lo, K::rs);
  b.unary(I::mfhi, U::move, K::rd, K::hi);
  b.unary(I::mflo, U::move, K::rd, K::lo);
  b.unary(I::mtc1, U::move, K::fs_low_word, K::rt);
  // A plain move would leave the upper half of rt zero; to_int32 sign-extends, so the word
  // 0x80000000 arrives as a negative number.
  b.unary(I::mfc1, U::to_int32, K::rt, K::fs_low_word);
  b.unary(I::dmtc1, U::move, K::fs_u64, K::rt);
  b.unary(I::dmfc1, U::move, K::rt, K::fs_u64);
  // gen_unary copies the whole 64-bit slot when both registers are even, but only the 32-bit word
  // when either is odd.
  b.unary(I::mov_s, U::move, K::fd, K::fs, true);
  b.unary(I::mov_d, U::move, K::fd_double, K::fs_double, true);
  // Negation flips the sign bit alone, so 0.0 becomes -0.0, which subtracting from zero would not
  // give.
  b.unary(I::neg_s, U::neg_float, K::fd, K::fs, true, true);
  b.unary(I::neg_d, U::neg_double, K::fd_double, K::fs_double, true, true);
  b.unary(I::abs_s, U::abs_float, K::fd, K::fs, true, true);
  b.unary(I::abs_d, U::abs_double, K::fd_double, K::fs_double, true, true);
  b.unary(I::sqrt_s, U::sqrt_float, K::fd, K::fs, true, true);
  b.unary(I::sqrt_d, U::sqrt_double, K::fd_double, K::fs_double, true, true);
  // Integers being converted also live in float registers: a word in the low word, a doubleword in
  // the full 64 bits.
  b.unary(I::cvt_s_w, U::cvt_s_from_w, K::fd, K::fs_low_word, true);
  b.unary(I::cvt_d_w, U::cvt_d_from_w, K::fd_double, K::fs_low_word, true);
  b.unary(I::cvt_w_s, U::cvt_w_from_s, K::fd_low_word, K::fs, true);
  b.unary(I::cvt_w_d, U::cvt_w_from_d, K::fd_low_word, K::fs_double, true);
  b.unary(I::cvt_d_s, U::cvt_d_from_s, K::fd_double, K::fs, true, true);
  b.unary(I::cvt_s_d, U::cvt_s_from_d, K::fd, K::fs_double, true, true);
  b.unary(I::cvt_d_l, U::cvt_d_from_l, K::fd_double, K::fs_u64, true);
  b.unary(I::cvt_s_l, U::cvt_s_from_l, K::fd, K::fs_u64, true);
  b.unary(I::cvt_l_d, U::cvt_l_from_d, K::fd_u64, K::fs_double, true, true);
  b.unary(I::cvt_l_s, U::cvt_l_from_s, K::fd_u64, K::fs, true, true);
  // Truncation maps to one host instruction, while the cvt_w, round, ceil and floor kinds go
  // through a host routine, before which the kept registers are written back.
  b.unary(I::trunc_w_s, U::trunc_w_from_s, K::fd_low_word, K::fs, true);
  b.unary(I::trunc_w_d, U::trunc_w_from_d, K::fd_low_word, K::fs_double, true);
  b.unary(I::round_w_s, U::round_w_from_s, K::fd_low_word, K::fs, true);
  b.unary(I::round_w_d, U::round_w_from_d, K::fd_low_word, K::fs_double, true);
  b.unary(I::ceil_w_s, U::ceil_w_from_s, K::fd_low_word, K::fs, true);
  b.unary(I::ceil_w_d, U::ceil_w_from_d, K::fd_low_word, K::fs_double, true);
  b.unary(I::floor_w_s, U::floor_w_from_s, K::fd_low_word, K::fs, true);
  b.unary(I::floor_w_d, U::floor_w_from_d, K::fd_low_word, K::fs_double, true);

  // Both forms share a row, so overflow wraps: 0x7FFFFFFF + 1 leaves 0x80000000, written
  // sign-extended to 64 bits.
  for (I id : {I::add, I::addu}) b.binary(id, B::add32, K::rd, K::rs, K::rt);
  // negu is a subtraction whose rs field is register 0, which reads as zero: rt = 5 gives -5.
  for (I id : {I::sub, I::subu, I::negu}) b.binary(id, B::sub32, K::rd, K::rs, K::rt);
  for (I id : {I::dadd, I::daddu}) b.binary(id, B::add64, K::rd, K::rs, K::rt);
  for (I id : {I::dsub, I::dsubu}) b.binary(id, B::sub64, K::rd, K::rs, K::rt);
  for (I id : {I::addi, I::addiu}) b.binary(id, B::add32, K::rt, K::rs, K::imm_signed);
  for (I id : {I::daddi, I::daddiu}) b.binary(id, B::add64, K::rt, K::rs, K::imm_signed);
  b.binary(I::and_, B::and64, K::rd, K::rs, K::rt);
  b.binary(I::or_, B::or64, K::rd, K::rs, K::rt);
  b.binary(I::nor, B::nor64, K::rd, K::rs, K::rt);
  b.binary(I::xor_, B::xor64, K::rd, K::rs, K::rt);
  // The logical immediates are zero-extended, unlike those of addi: 0xFFFF means 65535 here and -1
  // there.
  b.binary(I::andi, B::and64, K::rt, K::rs, K::imm_unsigned);
  b.binary(I::ori, B::or64, K::rt, K::rs, K::imm_unsigned);
  b.binary(I::xori, B::xor64, K::rt, K::rs, K::imm_unsigned);
  // In the variable shifts rt is the value and rs the count, of which only the low bits matter: rs
  // = 33 shifts a word by 1.
  b.binary(I::sllv, B::shl32, K::rd, K::rt, K::rs, none, U::mask5);
  b.binary(I::dsllv, B::shl64, K::rd, K::rt, K::rs, none, U::mask6);
  // Without to_u32 the copies of the sign above bit 31 could shift into the word.
  // 0xFFFFFFFF80000000 shifted by 4 must give 0x08000000.
  b.binary(I::srlv, B::shr32, K::rd, K::rt, K::rs, U::to_u32, U::mask5);
  b.binary(I::dsrlv, B::shr64, K::rd, K::rt, K::rs, U::to_u64, U::mask6);
  // sar32 shifts the full 64-bit register and then sign-extends the low word, so bits from the
  // upper half can move into the result.
  b.binary(I::srav, B::sar32, K::rd, K::rt, K::rs, U::to_s64, U::mask5);
  b.binary(I::dsrav, B::sar64, K::rd, K::rt, K::rs, U::to_s64, U::mask6);
  b.binary(I::sll, B::shl32, K::rd, K::rt, K::sa);
  b.binary(I::dsll, B::shl64, K::rd, K::rt, K::sa);
  // The five-bit shift field reaches only 31, so these forms add 32: a field of 4 shifts by 36.
  b.binary(I::dsll32, B::shl64, K::rd, K::rt, K::sa_plus_32);
  b.binary(I::srl, B::shr32, K::rd, K::rt, K::sa, U::to_u32);
  b.binary(I::dsrl, B::shr64, K::rd, K::rt, K::sa, U::to_u64);
  b.binary(I::dsrl32, B::shr64, K::rd, K::rt, K::sa_plus_32, U::to_u64);
  b.binary(I::sra, B::sar32, K::rd, K::rt, K::sa, U::to_s64);
  b.binary(I::dsra, B::sar64, K::rd, K::rt, K::sa, U::to_s64);
  b.binary(I::dsra32, B::sar64, K::rd, K::rt, K::sa_plus_32, U::to_s64);
  // gen_binary takes the signedness from the first input's conversion. With rs = -1 and rt = 1,
  // slt gives 1 and sltu gives 0.
  b.binary(I::slt, B::less, K::rd, K::rs, K::rt, U::to_s64, U::to_s64);
  b.binary(I::sltu, B::less, K::rd, K::rs, K::rt, U::to_u64, U::to_u64);
  b.binary(I::slti, B::less, K::rt, K::rs, K::imm_signed, U::to_s64);
  // The immediate is sign-extended first and then compared as unsigned, so -1 stands for the
  // largest 64-bit value.
  b.binary(I::sltiu, B::less, K::rt, K::rs, K::imm_signed, U::to_u64);
  b.arithmetic(I::add_s, I::sub_s, I::mul_s, I::div_s, false);
  b.arithmetic(I::add_d, I::sub_d, I::mul_d, I::div_d, true);
  // A NaN operand makes the ordered forms false and the unordered ones
  // true; whether the form signals is not kept, since no exception is raised.
  b.compare(B::equal_float, false, {I::c_eq_s, I::c_seq_s});
  b.compare(B::less_float, false, {I::c_olt_s, I::c_lt_s});
  b.compare(B::less_equal_float, false, {I::c_ole_s, I::c_le_s});
  b.compare(B::false_value, false, {I::c_f_s, I::c_sf_s});
  // The second names are negations that a NaN satisfies: "not greater or equal" is "unordered or
  // less", so c_nge is true for 1.0 against 2.0 and also for a NaN.
  b.compare(B::unordered_float, false, {I::c_un_s, I::c_ngle_s});
  b.compare(B::unordered_or_equal_float, false, {I::c_ueq_s, I::c_ngl_s});
  b.compare(B::unordered_or_less_float, false, {I::c_ult_s, I::c_nge_s});
  b.compare(B::unordered_or_less_equal_float, false, {I::c_ule_s, I::c_ngt_s});
  b.compare(B::equal_double, true, {I::c_eq_d, I::c_seq_d});
  b.compare(B::less_double, true, {I::c_olt_d, I::c_lt_d});
  b.compare(B::less_equal_double, true, {I::c_ole_d, I::c_le_d});
  b.compare(B::false_value, true, {I::c_f_d, I::c_sf_d});
  b.compare(B::unordered_double, true, {I::c_un_d, I::c_ngle_d});
  b.compare(B::unordered_or_equal_double, true, {I::c_ueq_d, I::c_ngl_d});
  b.compare(B::unordered_or_less_double, true, {I::c_ult_d, I::c_nge_d});
  b.compare(B::unordered_or_less_equal_double, true, {I::c_ule_d, I::c_ngt_d});
  const std::pair<I, B> loads[] = {
      {I::ld, B::load_doubleword},       {I::lw, B::load_word},   {I::lwu, B::load_word_unsigned},
      {I::lh, B::load_half},             {I::lhu, B::load_half_unsigned}, {I::lb, B::load_byte},
      {I::lbu, B::load_byte_unsigned},   {I::ldl, B::load_doubleword_left}, {I::ldr, B::load_doubleword_right},
      {I::lwl, B::load_word_left},       {I::lwr, B::load_word_right}};
  // The address is rs plus the sign-extended offset. For the left and right forms rt is also an
  // input, since gen_binary merges the loaded bytes into its old value.
  for (auto [id, kind] : loads) b.binary(id, kind, K::rt, K::rs, K::imm_signed);
  // load_word is the only kind for which gen_binary accepts a low-word output.
  b.binary(I::lwc1, B::load_word, K::ft_low_word, K::rs, K::imm_signed);
  b.binary(I::ldc1, B::load_doubleword, K::ft_u64, K::rs, K::imm_signed, none, none, true);

  // Equality does not depend on signedness, so these need no conversion. The two flags are link,
  // then likely.
  b.branch(I::beq, B::equal, K::rs, K::rt, false, false);
  b.branch(I::beql, B::equal, K::rs, K::rt, false, true);
  b.branch(I::bne, B::not_equal, K::rs, K::rt, false, false);
  b.branch(I::bnel, B::not_equal, K::rs, K::rt, false, true);
  // The signed reading is essential: as unsigned, every value would be at least zero.
  b.branch(I::bgez, B::greater_equal, K::rs, K::zero, false, false, U::to_s64);
  b.branch(I::bgezl, B::greater_equal, K::rs, K::zero, false, true, U::to_s64);
  b.branch(I::bgezal, B::greater_equal, K::rs, K::zero, true, false, U::to_s64);
  b.branch(I::bgezall, B::greater_equal, K::rs, K::zero, true, true, U::to_s64);
  b.branch(I::bgtz, B::greater, K::rs, K::zero, false, false, U::to_s64);
  b.branch(I::bgtzl, B::greater, K::rs, K::zero, false, true, U::to_s64);
  b.branch(I::blez, B::less_equal, K::rs, K::zero, false, false, U::to_s64);
  b.branch(I::blezl, B::less_equal, K::rs, K::zero, false, true, U::to_s64);
  b.branch(I::bltz, B::less, K::rs, K::zero, false, false, U::to_s64);
  b.branch(I::bltzl, B::less, K::rs, K::zero, false, true, U::to_s64);
  b.branch(I::bltzal, B::less, K::rs, K::zero, true, false, U::to_s64);
  b.branch(I::bltzall, B::less, K::rs, K::zero, true, true, U::to_s64);
  // The condition holds 0 or 1, so "false" is a test for equality with zero and "true" its
  // opposite.
  b.branch(I::bc1f, B::equal, K::fp_condition, K::zero, false, false);
  b.branch(I::bc1fl, B::equal, K::fp_condition, K::zero, false, true);
  b.branch(I::bc1t, B::not_equal, K::fp_condition, K::zero, false, false);
  b.branch(I::bc1tl, B::not_equal, K::fp_condition, K::zero, false, true);

  // The immediate forms compare with the sign-extended immediate, also the
  // unsigned ones.
  b.trap(I::teq, B::equal, K::rt);
  b.trap(I::tne, B::not_equal, K::rt);
  b.trap(I::tge, B::greater_equal, K::rt, U::to_s64);
  b.trap(I::tgeu, B::greater_equal, K::rt, U::to_u64);
  b.trap(I::tlt, B::less, K::rt, U::to_s64);
  b.trap(I::tltu, B::less, K::rt, U::to_u64);
  b.trap(I::teqi, B::equal, K::imm_signed);
  b.trap(I::tnei, B::not_equal, K::imm_signed);
  b.trap(I::tgei, B::greater_equal, K::imm_signed, U::to_s64);
  b.trap(I::tgeiu, B::greater_equal, K::imm_signed, U::to_u64);
  b.trap(I::tlti, B::less, K::imm_signed, U::to_s64);
  // With an immediate of -1 this traps for every rs except the one with all 64 bits set.
  b.trap(I::tltiu, B::less, K::imm_signed, U::to_u64);

  b.store(I::sd, StoreKind::store_doubleword, K::rt);
  b.store(I::sdl, StoreKind::store_doubleword_left, K::rt);
  b.store(I::sdr, StoreKind::store_doubleword_right, K::rt);
  b.store(I::sw, StoreKind::store_word, K::rt);
  b.store(I::swl, StoreKind::store_word_left, K::rt);
  b.store(I::swr, StoreKind::store_word_right, K::rt);
  b.store(I::sh, StoreKind::store_half, K::rt);
  b.store(I::sb, StoreKind::store_byte, K::rt);
  // Float stores read the register's raw bits, with no conversion of the number.
  b.store(I::sdc1, StoreKind::store_fpr_doubleword, K::ft_u64);
  // For an odd register the low word is found through the odd-register pointer, as its place
  // depends on the float mode at run time.
  b.store(I::swc1, StoreKind::store_fpr_word, K::ft_low_word);
  return b.rows;
}

}  // namespace

const InstructionRows& instruction_rows() {
  // Initialisation of a local static happens once even if several threads make the first call
  // together, and the reference stays valid afterwards.
  static const InstructionRows rows = build();
  return rows;
}

}  // namespace xlate
