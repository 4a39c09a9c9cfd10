/*
 * Turns a 32-bit MIPS instruction word into an instruction id, then derives operand text, register
 * writes and branch targets from that id. The Instruction constructor decodes once: the opcode
 * field selects a table or a coprocessor decoder, words with bits set in the checked must-be-zero
 * fields become invalid, and some results are renamed to assembler shorthand. Both text() and
 * writes_rd() rest on form_of(), which groups ids by operand layout and partly depends on the
 * order of the InstrId enumerators. The shorthand switches are shared by the whole process, so
 * they must be set before the instructions they are meant to affect are built.
 */
#include "xlate/mips_decoder.h"

#include <array>
#include <atomic>
#include <cstdio>

namespace xlate::mips {
namespace {
using I = InstrId;

// The switches are read on every decode, possibly from several threads once
// set: one word read atomically keeps that free of data races.
std::atomic<std::uint8_t> g_switches{0xFF};
// One bit per switch, and together they fill the byte: another switch needs a wider type in
// g_switches and in the functions that load and store it.
constexpr std::uint8_t kMaster = 1, kBeqz = 2, kBnez = 4, kB = 8, kMove = 16, kNot = 32, kNegu = 64, kBal = 128;

// A shorthand is used when both the master bit and its own bit are set. Both tests work on one
// loaded copy, so a change from another thread cannot mix old and new settings. Relaxed order is
// enough because the byte guards no other data.
bool pseudo_on(std::uint8_t bit) {
  const std::uint8_t s = g_switches.load(std::memory_order_relaxed);
  return (s & kMaster) && (s & bit);
}

// Indexed by the numeric InstrId, so the macro list has to follow the enumerator order. A list
// longer than I::count does not compile, while a shorter one would leave empty views at the end.
constexpr std::array<std::string_view, static_cast<std::size_t>(I::count)> kNames = {
#define ZVK_MIPS_NAME(id, name) std::string_view(name),
    ZVK_MIPS_INSTRUCTIONS(ZVK_MIPS_NAME)
#undef ZVK_MIPS_NAME
};

// Indexed by the top six bits of the word. Opcodes 0, 1, 16 and 17 are invalid here because
// decode() sends them elsewhere. For example 0x8FBF0010 has opcode 35, the fourth entry of the
// fifth row, which is lw.
constexpr I kPrimary[64] = {
    I::invalid, I::invalid, I::j,      I::jal,     I::beq,     I::bne,     I::blez,    I::bgtz,
    I::addi,    I::addiu,   I::slti,   I::sltiu,   I::andi,    I::ori,     I::xori,    I::lui,
    I::invalid, I::invalid, I::invalid, I::invalid, I::beql,   I::bnel,    I::blezl,   I::bgtzl,
    I::daddi,   I::daddiu,  I::ldl,    I::ldr,     I::invalid, I::invalid, I::invalid, I::invalid,
    I::lb,      I::lh,      I::lwl,    I::lw,      I::lbu,     I::lhu,     I::lwr,     I::lwu,
    I::sb,      I::sh,      I::swl,    I::sw,      I::sdl,     I::sdr,     I::swr,     I::cache,
    I::ll,      I::lwc1,    I::invalid, I::invalid, I::lld,    I::ldc1,    I::invalid, I::ld,
    I::sc,      I::swc1,    I::invalid, I::invalid, I::scd,    I::sdc1,    I::invalid, I::sd};

// Indexed by the low six bits when the opcode is 0. A hit is not final: check_special() still
// tests the fields that must be zero. Function 33, for example, is addu.
constexpr I kSpecial[64] = {
    I::sll,     I::invalid, I::srl,     I::sra,     I::sllv,    I::invalid, I::srlv,    I::srav,
    I::jr,      I::jalr,    I::invalid, I::invalid, I::syscall, I::break_,  I::invalid, I::sync,
    I::mfhi,    I::mthi,    I::mflo,    I::mtlo,    I::dsllv,   I::invalid, I::dsrlv,   I::dsrav,
    I::mult,    I::multu,   I::div,     I::divu,    I::dmult,   I::dmultu,  I::ddiv,    I::ddivu,
    I::add,     I::addu,    I::sub,     I::subu,    I::and_,    I::or_,     I::xor_,    I::nor,
    I::invalid, I::invalid, I::slt,     I::sltu,    I::dadd,    I::daddu,   I::dsub,    I::dsubu,
    I::tge,     I::tgeu,    I::tlt,     I::tltu,    I::teq,     I::invalid, I::tne,     I::invalid,
    I::dsll,    I::invalid, I::dsrl,    I::dsra,    I::dsll32,  I::invalid, I::dsrl32,  I::dsra32};

// Indexed by the rt field when the opcode is 1, since these instructions use rt as a sub-opcode
// and not as a register. An rt of 17, for example, is bgezal.
constexpr I kRegimm[32] = {
    I::bltz,   I::bgez,   I::bltzl,   I::bgezl,   I::invalid, I::invalid, I::invalid, I::invalid,
    I::tgei,   I::tgeiu,  I::tlti,    I::tltiu,   I::teqi,    I::invalid, I::tnei,    I::invalid,
    I::bltzal, I::bgezal, I::bltzall, I::bgezall, I::invalid, I::invalid, I::invalid, I::invalid,
    I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid, I::invalid};

// Function fields 0-63 of the single format; the double format is the same
// list shifted by the distance between add.s and add.d.
constexpr I kFloatS[64] = {
    I::add_s,     I::sub_s,     I::mul_s,    I::div_s,     I::sqrt_s,    I::abs_s,     I::mov_s,    I::neg_s,
    I::round_l_s, I::trunc_l_s, I::ceil_l_s, I::floor_l_s, I::round_w_s, I::trunc_w_s, I::ceil_w_s, I::floor_w_s,
    I::invalid,   I::invalid,   I::invalid,  I::invalid,   I::invalid,   I::invalid,   I::invalid,  I::invalid,
    I::invalid,   I::invalid,   I::invalid,  I::invalid,   I::invalid,   I::invalid,   I::invalid,  I::invalid,
    I::invalid,   I::cvt_d_s,   I::invalid,  I::invalid,   I::cvt_w_s,   I::cvt_l_s,   I::invalid,  I::invalid,
    I::invalid,   I::invalid,   I::invalid,  I::invalid,   I::invalid,   I::invalid,   I::invalid,  I::invalid,
    I::c_f_s,     I::c_un_s,    I::c_eq_s,   I::c_ueq_s,   I::c_olt_s,   I::c_ult_s,   I::c_ole_s,  I::c_ule_s,
    I::c_sf_s,    I::c_ngle_s,  I::c_seq_s,  I::c_ngl_s,   I::c_lt_s,    I::c_nge_s,   I::c_le_s,   I::c_ngt_s};

// The format field says what the source operand is: 16 single, 17 double, 20 a 32-bit integer, 21
// a 64-bit integer. The first two share kFloatS, the integer formats have conversions only.
I decode_float(std::uint32_t word) {
  const unsigned fmt = (word >> 21) & 31;
  const unsigned funct = word & 63;
  if (fmt == 16 || fmt == 17) {
    // The compares have no destination and the one-operand forms no ft.
    if (funct >= 48 ? ((word >> 6) & 31) != 0 : funct >= 4 && ((word >> 16) & 31) != 0) return I::invalid;
    // cvt.s.d and cvt.d.s sit where cvt.s.s and cvt.d.d would be.
    if (fmt == 17 && funct == 32) return I::cvt_s_d;
    // Function 33 holds cvt.d.s in the single table, so without this test a double word would be
    // shifted from that entry to an id that does not belong to it.
    if (fmt == 17 && funct == 33) return I::invalid;
    I id = kFloatS[funct];
    // The shift works only while the double ids are declared in the same order and spacing as the
    // single ones. Function 50 with format 17, for example, starts at c_eq_s and lands on c_eq_d.
    // Invalid must not be shifted, or it would turn into some real id.
    if (id != I::invalid && fmt == 17)
      id = static_cast<I>(static_cast<unsigned>(id) + (static_cast<unsigned>(I::add_d) - static_cast<unsigned>(I::add_s)));
    return id;
  }
  // An integer source can only be converted to single or double. A nonzero ft or another function
  // number falls through to invalid.
  if ((fmt == 20 || fmt == 21) && ((word >> 16) & 31) == 0) {
    if (funct == 32) return fmt == 20 ? I::cvt_s_w : I::cvt_s_l;
    if (funct == 33) return fmt == 20 ? I::cvt_d_w : I::cvt_d_l;
  }
  return I::invalid;
}

I decode_cop1(std::uint32_t word) {
  const unsigned fmt = (word >> 21) & 31;
  // Moves between register files use rt and rd but nothing below bit 11, so a set bit there means
  // the word is no such move.
  const bool low_zero = (word & 0x7FF) == 0;
  switch (fmt) {
    case 0: return low_zero ? I::mfc1 : I::invalid;
    case 1: return low_zero ? I::dmfc1 : I::invalid;
    case 2: return low_zero ? I::cfc1 : I::invalid;
    case 4: return low_zero ? I::mtc1 : I::invalid;
    case 5: return low_zero ? I::dmtc1 : I::invalid;
    case 6: return low_zero ? I::ctc1 : I::invalid;
    case 8: {
      // Bit 0 of rt chooses branch on true over branch on false, and bit 1 chooses the likely
      // variant. An rt of 4 or more would name a condition code other than 0, which this decoder
      // rejects.
      constexpr I kBranches[4] = {I::bc1f, I::bc1t, I::bc1fl, I::bc1tl};
      const unsigned rt = (word >> 16) & 31;
      return rt < 4 ? kBranches[rt] : I::invalid;
    }
    default: return decode_float(word);
  }
}

I decode_cop0(std::uint32_t word) {
  const unsigned fmt = (word >> 21) & 31;
  const bool low_zero = (word & 0x7FF) == 0;
  switch (fmt) {
    case 0: return low_zero ? I::mfc0 : I::invalid;
    case 1: return low_zero ? I::dmfc0 : I::invalid;
    case 4: return low_zero ? I::mtc0 : I::invalid;
    case 5: return low_zero ? I::dmtc0 : I::invalid;
    case 16:
      // Format 16 sets bit 25, and the operation number sits in bits 0 to 5. The mask covers the
      // bits between them, 6 to 24, which have to be zero.
      if ((word & 0x01FFFFC0) != 0) return I::invalid;
      switch (word & 63) {
        case 1: return I::tlbr;
        case 2: return I::tlbwi;
        case 6: return I::tlbwr;
        case 8: return I::tlbp;
        case 24: return I::eret;
        default: return I::invalid;
      }
    default: return I::invalid;
  }
}

// Fields that the encoding fixes at zero; a word with any of them set is no
// instruction, as the assembler would never produce it.
I check_special(I id, std::uint32_t word) {
  const unsigned rs = (word >> 21) & 31, rt = (word >> 16) & 31, rd = (word >> 11) & 31, sa = (word >> 6) & 31;
  switch (id) {
    // Shifts by a constant take the amount from sa and have no use for rs. The variable shifts do
    // read rs and so end up in the default case.
    case I::sll: case I::srl: case I::sra: case I::dsll: case I::dsrl: case I::dsra:
    case I::dsll32: case I::dsrl32: case I::dsra32:
      return rs == 0 ? id : I::invalid;
    case I::jr: return (rt | rd | sa) == 0 ? id : I::invalid;
    case I::jalr: return (rt | sa) == 0 ? id : I::invalid;
    case I::sync: return (word & 0x03FFFFC0) == 0 ? id : I::invalid;
    case I::mfhi: case I::mflo: return (rs | rt | sa) == 0 ? id : I::invalid;
    case I::mthi: case I::mtlo: return (rt | rd | sa) == 0 ? id : I::invalid;
    case I::mult: case I::multu: case I::div: case I::divu: case I::dmult: case I::dmultu: case I::ddiv:
    case I::ddivu:
      return (rd | sa) == 0 ? id : I::invalid;
    // These carry a free code in the bits that other instructions must leave zero, so there is
    // nothing to reject. text() prints the code when it is not zero.
    case I::syscall: case I::break_: case I::tge: case I::tgeu: case I::tlt: case I::tltu: case I::teq:
    case I::tne:
      return id;
    // The remaining ids are three-register operations with an unused sa. An invalid id from the
    // table also arrives here and stays invalid on either path.
    default: return sa == 0 ? id : I::invalid;
  }
}

I decode(std::uint32_t word) {
  // A zero word is also a valid encoding of sll with zero operands, so it has to be caught before
  // the tables are consulted.
  if (word == 0) return I::nop;
  const unsigned op = word >> 26;
  const unsigned rs = (word >> 21) & 31, rt = (word >> 16) & 31;
  I id;
  switch (op) {
    case 0: id = check_special(kSpecial[word & 63], word); break;
    case 1: id = kRegimm[rt]; break;
    case 16: id = decode_cop0(word); break;
    case 17: id = decode_cop1(word); break;
    default:
      id = kPrimary[op];
      if (id == I::lui && rs != 0) id = I::invalid;
      if ((id == I::blez || id == I::bgtz || id == I::blezl || id == I::bgtzl) && rt != 0) id = I::invalid;
  }
  // The real instruction is settled by now, and this step only swaps in a shorthand where an
  // operand is register zero. For example 0x03E00825 is or at,ra,zero and becomes move at,ra. With
  // the switch off the plain id is kept, and form_of() then prints all the operands.
  switch (id) {
    case I::beq:
      if (rs == 0 && rt == 0 && pseudo_on(kB)) return I::b;
      // The test on rs keeps beq zero,zero from becoming beqz when the b shorthand is off: it then
      // stays a plain beq.
      if (rt == 0 && rs != 0 && pseudo_on(kBeqz)) return I::beqz;
      return id;
    case I::bne: return rt == 0 && pseudo_on(kBnez) ? I::bnez : id;
    case I::or_: return rt == 0 && pseudo_on(kMove) ? I::move : id;
    case I::nor: return rt == 0 && pseudo_on(kNot) ? I::not_ : id;
    case I::subu: return rs == 0 && pseudo_on(kNegu) ? I::negu : id;
    case I::bgezal: return rs == 0 && pseudo_on(kBal) ? I::bal : id;
    default: return id;
  }
}

constexpr const char* kGprNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra"};
}  // namespace

// A number above 31 gives "?" instead of reading past the table.
const char* gpr_name(unsigned n) { return n < 32 ? kGprNames[n] : "?"; }

namespace {

// How the operands are written, in the assembler's own forms.
enum class Form {
  none, target, rs_rt_target, rs_target, rt_rs_simm, rt_rs_uimm, rt_uimm, rt_mem, ft_mem, cache_mem,
  rd_rt_sa, rd_rt_rs, rs, jalr, syscall, break_, rd, rs_rt, zero_rs_rt, rd_rs_rt, trap, rs_simm, rt_c0,
  rt_fs, rt_fcr, fd_fs_ft, fd_fs, fs_ft, rd_rs, rd_rt
};

Form form_of(I id) {
  switch (id) {
    case I::invalid: case I::nop: case I::sync: case I::tlbr: case I::tlbwi: case I::tlbwr: case I::tlbp:
    case I::eret:
      return Form::none;
    case I::j: case I::jal: case I::b: case I::bal: case I::bc1f: case I::bc1t: case I::bc1fl: case I::bc1tl:
      return Form::target;
    case I::beq: case I::bne: case I::beql: case I::bnel: return Form::rs_rt_target;
    case I::blez: case I::bgtz: case I::blezl: case I::bgtzl: case I::bltz: case I::bgez: case I::bltzl:
    case I::bgezl: case I::bltzal: case I::bgezal: case I::bltzall: case I::bgezall: case I::beqz:
    case I::bnez:
      return Form::rs_target;
    case I::addi: case I::addiu: case I::slti: case I::sltiu: case I::daddi: case I::daddiu:
      return Form::rt_rs_simm;
    case I::andi: case I::ori: case I::xori: return Form::rt_rs_uimm;
    case I::lui: return Form::rt_uimm;
    case I::lwc1: case I::ldc1: case I::swc1: case I::sdc1: return Form::ft_mem;
    case I::cache: return Form::cache_mem;
    case I::sll: case I::srl: case I::sra: case I::dsll: case I::dsrl: case I::dsra: case I::dsll32:
    case I::dsrl32: case I::dsra32:
      return Form::rd_rt_sa;
    case I::sllv: case I::srlv: case I::srav: case I::dsllv: case I::dsrlv: case I::dsrav:
      return Form::rd_rt_rs;
    case I::jr: case I::mthi: case I::mtlo: return Form::rs;
    case I::jalr: return Form::jalr;
    case I::syscall: return Form::syscall;
    case I::break_: return Form::break_;
    case I::mfhi: case I::mflo: return Form::rd;
    case I::mult: case I::multu: case I::dmult: case I::dmultu: return Form::rs_rt;
    case I::div: case I::divu: case I::ddiv: case I::ddivu: return Form::zero_rs_rt;
    case I::tge: case I::tgeu: case I::tlt: case I::tltu: case I::teq: case I::tne: return Form::trap;
    case I::tgei: case I::tgeiu: case I::tlti: case I::tltiu: case I::teqi: case I::tnei: return Form::rs_simm;
    case I::mfc0: case I::dmfc0: case I::mtc0: case I::dmtc0: return Form::rt_c0;
    case I::mfc1: case I::dmfc1: case I::mtc1: case I::dmtc1: return Form::rt_fs;
    case I::cfc1: case I::ctc1: return Form::rt_fcr;
    case I::move: case I::not_: return Form::rd_rs;
    case I::negu: return Form::rd_rt;
    default: break;
  }
  // Whatever the switch did not name is classified by its place in InstrId. An instruction
  // inserted inside one of these ranges silently takes that range's operand layout, so a new id
  // that differs needs its own case above. The ranges ldl to scd and add to dsubu also contain ids
  // that the switch has already handled.
  const auto n = static_cast<unsigned>(id);
  if (n >= static_cast<unsigned>(I::ldl) && n <= static_cast<unsigned>(I::scd)) return Form::rt_mem;
  if (n >= static_cast<unsigned>(I::add) && n <= static_cast<unsigned>(I::dsubu)) return Form::rd_rs_rt;
  auto in = [n](I first, I last) { return n >= static_cast<unsigned>(first) && n <= static_cast<unsigned>(last); };
  if (in(I::add_s, I::div_s) || in(I::add_d, I::div_d)) return Form::fd_fs_ft;
  if (in(I::c_f_s, I::c_ngt_s) || in(I::c_f_d, I::c_ngt_d)) return Form::fs_ft;
  return Form::fd_fs;  // the one-operand float forms and the conversions
}

}  // namespace

PseudoSwitches pseudo_switches() {
  // Loaded once, so all fields of the result describe the same moment.
  const std::uint8_t s = g_switches.load(std::memory_order_relaxed);
  PseudoSwitches p;
  p.enabled = s & kMaster;
  p.beqz = s & kBeqz;
  p.bnez = s & kBnez;
  p.b = s & kB;
  p.move = s & kMove;
  p.not_ = s & kNot;
  p.negu = s & kNegu;
  p.bal = s & kBal;
  return p;
}

void set_pseudo_switches(const PseudoSwitches& p) {
  // The byte is built completely before the single store, so a concurrent decode sees either the
  // old set of switches or the new one.
  std::uint8_t s = 0;
  if (p.enabled) s |= kMaster;
  if (p.beqz) s |= kBeqz;
  if (p.bnez) s |= kBnez;
  if (p.b) s |= kB;
  if (p.move) s |= kMove;
  if (p.not_) s |= kNot;
  if (p.negu) s |= kNegu;
  if (p.bal) s |= kBal;
  g_switches.store(s, std::memory_order_relaxed);
}

std::string_view instruction_name(InstrId id) {
  const auto n = static_cast<std::size_t>(id);
  // An id outside the table gets the first entry's name, so the lookup stays in bounds for any
  // value cast to InstrId.
  return n < kNames.size() ? kNames[n] : kNames[0];
}

// The id is fixed here under the switches in force at this moment, and later calls to
// set_pseudo_switches() do not rename it. decode() takes the parameter and not word_, so the order
// of the members does not matter.
Instruction::Instruction(std::uint32_t word, std::uint32_t vram) : word_(word), vram_(vram), id_(decode(word)) {}

// The shorthand ids have to be listed beside the real ones because decode() replaces the id. If
// beqz were left out, branch_target() would return 0 for it.
bool Instruction::is_branch() const {
  switch (id_) {
    case I::beq: case I::bne: case I::blez: case I::bgtz: case I::beql: case I::bnel: case I::blezl:
    case I::bgtzl: case I::bltz: case I::bgez: case I::bltzl: case I::bgezl: case I::bltzal: case I::bgezal:
    case I::bltzall: case I::bgezall: case I::bc1f: case I::bc1t: case I::bc1fl: case I::bc1tl: case I::b:
    case I::beqz: case I::bnez: case I::bal:
      return true;
    default: return false;
  }
}

// Register jumps are excluded, as their target is not known from the word.
bool Instruction::is_jump() const { return id_ == I::j || id_ == I::jal; }

std::uint32_t Instruction::branch_target() const {
  // A jump keeps the top four bits of the delay slot's address, not of its own. A j at 0x8FFFFFFC
  // therefore reaches the region starting at 0x90000000.
  if (is_jump()) return ((vram_ + 4) & 0xF0000000u) | ((word_ & 0x03FFFFFFu) << 2);
  // Offsets count words from the delay slot, and the sum wraps in 32 bits so negative ones work.
  // At 0x80001000 an offset of 3 gives 0x80001010, and -1 gives 0x80001000, the branch itself.
  if (is_branch()) return vram_ + 4 + (static_cast<std::uint32_t>(static_cast<std::int32_t>(imm())) << 2);
  return 0;
}

// The operand layout is enough here, since each of these layouts puts its result in rd. The rt_c0
// layout is left out because its rd is a coprocessor register number.
bool Instruction::writes_rd() const {
  switch (form_of(id_)) {
    case Form::rd_rt_sa: case Form::rd_rt_rs: case Form::rd: case Form::rd_rs_rt: case Form::rd_rs:
    case Form::rd_rt:
      return true;
    case Form::jalr: return true;
    default: return false;
  }
}

// This goes by id because a layout does not tell the direction: rt_mem holds loads and stores, and
// rt_c0 holds moves both ways. The store conditionals sc and scd count as writers because they put
// their success flag in rt.
bool Instruction::writes_rt() const {
  switch (id_) {
    case I::addi: case I::addiu: case I::slti: case I::sltiu: case I::andi: case I::ori: case I::xori:
    case I::lui: case I::daddi: case I::daddiu: case I::ldl: case I::ldr: case I::lb: case I::lh: case I::lwl:
    case I::lw: case I::lbu: case I::lhu: case I::lwr: case I::lwu: case I::ll: case I::ld: case I::lld:
    case I::sc: case I::scd: case I::mfc0: case I::dmfc0: case I::mfc1: case I::dmfc1: case I::cfc1:
      return true;
    default: return false;
  }
}

std::string Instruction::text() const {
  char buf[96];
  // The pointer goes to %s, so the name must end in a NUL, which views made from string literals
  // do.
  const char* n = name().data();
  const char* rs_ = kGprNames[rs()];
  const char* rt_ = kGprNames[rt()];
  const char* rd_ = kGprNames[rd()];
  const unsigned target = branch_target();
  // Each Form has a case that fills buf. A new Form without one would return an uninitialised
  // buffer.
  switch (form_of(id_)) {
    case Form::none: std::snprintf(buf, sizeof buf, "%s", n); break;
    case Form::target: std::snprintf(buf, sizeof buf, "%s\t0x%x", n, target); break;
    case Form::rs_rt_target: std::snprintf(buf, sizeof buf, "%s\t%s,%s,0x%x", n, rs_, rt_, target); break;
    case Form::rs_target: std::snprintf(buf, sizeof buf, "%s\t%s,0x%x", n, rs_, target); break;
    case Form::rt_rs_simm: std::snprintf(buf, sizeof buf, "%s\t%s,%s,%d", n, rt_, rs_, imm()); break;
    case Form::rt_rs_uimm: std::snprintf(buf, sizeof buf, "%s\t%s,%s,0x%x", n, rt_, rs_, uimm()); break;
    case Form::rt_uimm: std::snprintf(buf, sizeof buf, "%s\t%s,0x%x", n, rt_, uimm()); break;
    case Form::rt_mem: std::snprintf(buf, sizeof buf, "%s\t%s,%d(%s)", n, rt_, imm(), rs_); break;
    case Form::ft_mem: std::snprintf(buf, sizeof buf, "%s\t$f%u,%d(%s)", n, ft(), imm(), rs_); break;
    case Form::cache_mem: std::snprintf(buf, sizeof buf, "%s\t0x%x,%d(%s)", n, rt(), imm(), rs_); break;
    case Form::rd_rt_sa: std::snprintf(buf, sizeof buf, "%s\t%s,%s,0x%x", n, rd_, rt_, sa()); break;
    case Form::rd_rt_rs: std::snprintf(buf, sizeof buf, "%s\t%s,%s,%s", n, rd_, rt_, rs_); break;
    case Form::rs: std::snprintf(buf, sizeof buf, "%s\t%s", n, rs_); break;
    // Register 31 is the usual link register and is left out of the text, so rd appears only when
    // it differs.
    case Form::jalr:
      if (rd() == 31) std::snprintf(buf, sizeof buf, "%s\t%s", n, rs_);
      else std::snprintf(buf, sizeof buf, "%s\t%s,%s", n, rd_, rs_);
      break;
    case Form::syscall: {
      const unsigned code = (word_ >> 6) & 0xFFFFF;
      if (code) std::snprintf(buf, sizeof buf, "%s\t0x%x", n, code);
      else std::snprintf(buf, sizeof buf, "%s", n);
      break;
    }
    // The two codes are ten bits each, and the second is printed only when set. For example
    // 0x0007000D has 7 in the first and 0 in the second, so a single 0x7 follows the name.
    case Form::break_: {
      const unsigned code1 = (word_ >> 16) & 0x3FF, code2 = (word_ >> 6) & 0x3FF;
      if (code2) std::snprintf(buf, sizeof buf, "%s\t0x%x,0x%x", n, code1, code2);
      else if (code1) std::snprintf(buf, sizeof buf, "%s\t0x%x", n, code1);
      else std::snprintf(buf, sizeof buf, "%s", n);
      break;
    }
    case Form::rd: std::snprintf(buf, sizeof buf, "%s\t%s", n, rd_); break;
    case Form::rs_rt: std::snprintf(buf, sizeof buf, "%s\t%s,%s", n, rs_, rt_); break;
    // check_special() accepts a division only with rd zero, so the first operand can be written as
    // a constant.
    case Form::zero_rs_rt: std::snprintf(buf, sizeof buf, "%s\tzero,%s,%s", n, rs_, rt_); break;
    case Form::rd_rs_rt: std::snprintf(buf, sizeof buf, "%s\t%s,%s,%s", n, rd_, rs_, rt_); break;
    case Form::trap: {
      const unsigned code = (word_ >> 6) & 0x3FF;
      if (code) std::snprintf(buf, sizeof buf, "%s\t%s,%s,0x%x", n, rs_, rt_, code);
      else std::snprintf(buf, sizeof buf, "%s\t%s,%s", n, rs_, rt_);
      break;
    }
    case Form::rs_simm: std::snprintf(buf, sizeof buf, "%s\t%s,%d", n, rs_, imm()); break;
    case Form::rt_c0: std::snprintf(buf, sizeof buf, "%s\t%s,$%u", n, rt_, rd()); break;
    case Form::rt_fs: std::snprintf(buf, sizeof buf, "%s\t%s,$f%u", n, rt_, fs()); break;
    // Control registers 31 and 0 have names in the assembler, and other numbers are printed as
    // they are.
    case Form::rt_fcr:
      if (rd() == 31) std::snprintf(buf, sizeof buf, "%s\t%s,c1_fcsr", n, rt_);
      else if (rd() == 0) std::snprintf(buf, sizeof buf, "%s\t%s,c1_fir", n, rt_);
      else std::snprintf(buf, sizeof buf, "%s\t%s,$%u", n, rt_, rd());
      break;
    case Form::fd_fs_ft: std::snprintf(buf, sizeof buf, "%s\t$f%u,$f%u,$f%u", n, fd(), fs(), ft()); break;
    case Form::fd_fs: std::snprintf(buf, sizeof buf, "%s\t$f%u,$f%u", n, fd(), fs()); break;
    case Form::fs_ft: std::snprintf(buf, sizeof buf, "%s\t$f%u,$f%u", n, fs(), ft()); break;
    case Form::rd_rs: std::snprintf(buf, sizeof buf, "%s\t%s,%s", n, rd_, rs_); break;
    case Form::rd_rt: std::snprintf(buf, sizeof buf, "%s\t%s,%s", n, rd_, rt_); break;
  }
  return buf;
}

}  // namespace xlate::mips

namespace runtime::mods {
void turn_off_pseudo_instructions() {
  auto s = xlate::mips::pseudo_switches();
  // The master switch, b and negu keep their current values. Instructions built earlier keep the
  // ids they have.
  s.beqz = s.bnez = s.move = s.not_ = s.bal = false;
  xlate::mips::set_pseudo_switches(s);
}
}  // namespace runtime::mods
