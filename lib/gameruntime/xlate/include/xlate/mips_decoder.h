#pragma once
// Decoder of the R4300's main CPU, coprocessor-0 and coprocessor-1
// instructions, for the analysis and translation of mod code. An instruction
// is made from its 32-bit word and its address; ids keep one fixed order (0
// invalid, 1 j, 2 jal, ...), which translation tables index.
//
// Pseudo-instructions (b, beqz, bnez, move, not, negu, bal) are reported under
// their own ids while their switch and the master switch are on. The switches
// are process-wide and meant to be set once, before any code is decoded.
#include <cstdint>
#include <string>
#include <string_view>

namespace xlate::mips {

// X(id, name): every id in its fixed order. Names are the assembler names.
#define ZVK_MIPS_INSTRUCTIONS(X)                                                                                \
  X(invalid, "invalid") X(j, "j") X(jal, "jal") X(beq, "beq") X(bne, "bne") X(blez, "blez") X(bgtz, "bgtz")   \
  X(addi, "addi") X(addiu, "addiu") X(slti, "slti") X(sltiu, "sltiu") X(andi, "andi") X(ori, "ori")            \
  X(xori, "xori") X(lui, "lui") X(beql, "beql") X(bnel, "bnel") X(blezl, "blezl") X(bgtzl, "bgtzl")            \
  X(daddi, "daddi") X(daddiu, "daddiu") X(ldl, "ldl") X(ldr, "ldr") X(lb, "lb") X(lh, "lh") X(lwl, "lwl")      \
  X(lw, "lw") X(lbu, "lbu") X(lhu, "lhu") X(lwr, "lwr") X(lwu, "lwu") X(sb, "sb") X(sh, "sh") X(swl, "swl")    \
  X(sw, "sw") X(sdl, "sdl") X(sdr, "sdr") X(swr, "swr") X(cache, "cache") X(ll, "ll") X(lwc1, "lwc1")          \
  X(ldc1, "ldc1") X(ld, "ld") X(lld, "lld") X(sc, "sc") X(swc1, "swc1") X(sdc1, "sdc1") X(sd, "sd")            \
  X(scd, "scd") X(sll, "sll") X(srl, "srl") X(sra, "sra") X(sllv, "sllv") X(srlv, "srlv") X(srav, "srav")      \
  X(jr, "jr") X(jalr, "jalr") X(syscall, "syscall") X(break_, "break") X(sync, "sync") X(mfhi, "mfhi")         \
  X(mthi, "mthi") X(mflo, "mflo") X(mtlo, "mtlo") X(dsllv, "dsllv") X(dsrlv, "dsrlv") X(dsrav, "dsrav")        \
  X(mult, "mult") X(multu, "multu") X(div, "div") X(divu, "divu") X(dmult, "dmult") X(dmultu, "dmultu")        \
  X(ddiv, "ddiv") X(ddivu, "ddivu") X(add, "add") X(addu, "addu") X(sub, "sub") X(subu, "subu") X(and_, "and") \
  X(or_, "or") X(xor_, "xor") X(nor, "nor") X(slt, "slt") X(sltu, "sltu") X(dadd, "dadd") X(daddu, "daddu")    \
  X(dsub, "dsub") X(dsubu, "dsubu") X(tge, "tge") X(tgeu, "tgeu") X(tlt, "tlt") X(tltu, "tltu") X(teq, "teq")  \
  X(tne, "tne") X(dsll, "dsll") X(dsrl, "dsrl") X(dsra, "dsra") X(dsll32, "dsll32") X(dsrl32, "dsrl32")        \
  X(dsra32, "dsra32") X(bltz, "bltz") X(bgez, "bgez") X(bltzl, "bltzl") X(bgezl, "bgezl") X(tgei, "tgei")      \
  X(tgeiu, "tgeiu") X(tlti, "tlti") X(tltiu, "tltiu") X(teqi, "teqi") X(tnei, "tnei") X(bltzal, "bltzal")      \
  X(bgezal, "bgezal") X(bltzall, "bltzall") X(bgezall, "bgezall") X(mfc0, "mfc0") X(dmfc0, "dmfc0")            \
  X(mtc0, "mtc0") X(dmtc0, "dmtc0") X(tlbr, "tlbr") X(tlbwi, "tlbwi") X(tlbwr, "tlbwr") X(tlbp, "tlbp")        \
  X(eret, "eret") X(mfc1, "mfc1") X(dmfc1, "dmfc1") X(cfc1, "cfc1") X(mtc1, "mtc1") X(dmtc1, "dmtc1")          \
  X(ctc1, "ctc1") X(bc1f, "bc1f") X(bc1t, "bc1t") X(bc1fl, "bc1fl") X(bc1tl, "bc1tl") X(add_s, "add.s")        \
  X(sub_s, "sub.s") X(mul_s, "mul.s") X(div_s, "div.s") X(sqrt_s, "sqrt.s") X(abs_s, "abs.s")                  \
  X(mov_s, "mov.s") X(neg_s, "neg.s") X(round_l_s, "round.l.s") X(trunc_l_s, "trunc.l.s")                      \
  X(ceil_l_s, "ceil.l.s") X(floor_l_s, "floor.l.s") X(round_w_s, "round.w.s") X(trunc_w_s, "trunc.w.s")        \
  X(ceil_w_s, "ceil.w.s") X(floor_w_s, "floor.w.s") X(cvt_d_s, "cvt.d.s") X(cvt_w_s, "cvt.w.s")                \
  X(cvt_l_s, "cvt.l.s") X(c_f_s, "c.f.s") X(c_un_s, "c.un.s") X(c_eq_s, "c.eq.s") X(c_ueq_s, "c.ueq.s")        \
  X(c_olt_s, "c.olt.s") X(c_ult_s, "c.ult.s") X(c_ole_s, "c.ole.s") X(c_ule_s, "c.ule.s") X(c_sf_s, "c.sf.s")  \
  X(c_ngle_s, "c.ngle.s") X(c_seq_s, "c.seq.s") X(c_ngl_s, "c.ngl.s") X(c_lt_s, "c.lt.s")                      \
  X(c_nge_s, "c.nge.s") X(c_le_s, "c.le.s") X(c_ngt_s, "c.ngt.s") X(add_d, "add.d") X(sub_d, "sub.d")          \
  X(mul_d, "mul.d") X(div_d, "div.d") X(sqrt_d, "sqrt.d") X(abs_d, "abs.d") X(mov_d, "mov.d")                  \
  X(neg_d, "neg.d") X(round_l_d, "round.l.d") X(trunc_l_d, "trunc.l.d") X(ceil_l_d, "ceil.l.d")                \
  X(floor_l_d, "floor.l.d") X(round_w_d, "round.w.d") X(trunc_w_d, "trunc.w.d") X(ceil_w_d, "ceil.w.d")        \
  X(floor_w_d, "floor.w.d") X(cvt_s_d, "cvt.s.d") X(cvt_w_d, "cvt.w.d") X(cvt_l_d, "cvt.l.d")                  \
  X(c_f_d, "c.f.d") X(c_un_d, "c.un.d") X(c_eq_d, "c.eq.d") X(c_ueq_d, "c.ueq.d") X(c_olt_d, "c.olt.d")        \
  X(c_ult_d, "c.ult.d") X(c_ole_d, "c.ole.d") X(c_ule_d, "c.ule.d") X(c_sf_d, "c.sf.d")                        \
  X(c_ngle_d, "c.ngle.d") X(c_seq_d, "c.seq.d") X(c_ngl_d, "c.ngl.d") X(c_lt_d, "c.lt.d")                      \
  X(c_nge_d, "c.nge.d") X(c_le_d, "c.le.d") X(c_ngt_d, "c.ngt.d") X(cvt_s_w, "cvt.s.w")                        \
  X(cvt_d_w, "cvt.d.w") X(cvt_s_l, "cvt.s.l") X(cvt_d_l, "cvt.d.l") X(nop, "nop") X(b, "b") X(beqz, "beqz")    \
  X(bnez, "bnez") X(move, "move") X(not_, "not") X(negu, "negu") X(bal, "bal")

enum class InstrId : std::uint8_t {
#define ZVK_MIPS_ID(id, name) id,
  ZVK_MIPS_INSTRUCTIONS(ZVK_MIPS_ID)
#undef ZVK_MIPS_ID
      count
};
static_assert(static_cast<unsigned>(InstrId::count) <= 256);

// The process-wide switches; all on at start.
struct PseudoSwitches {
  bool enabled = true;  // the master switch
  bool beqz = true, bnez = true, b = true, move = true, not_ = true, negu = true, bal = true;
};
PseudoSwitches pseudo_switches();
void set_pseudo_switches(const PseudoSwitches&);

std::string_view instruction_name(InstrId);
// The assembler's name of general register n ("t9"), for lines a modder reads.
const char* gpr_name(unsigned n);

class Instruction {
 public:
  Instruction(std::uint32_t word, std::uint32_t vram);

  InstrId id() const { return id_; }
  std::uint32_t word() const { return word_; }
  std::uint32_t vram() const { return vram_; }
  bool valid() const { return id_ != InstrId::invalid; }

  unsigned rs() const { return (word_ >> 21) & 31; }
  unsigned rt() const { return (word_ >> 16) & 31; }
  unsigned rd() const { return (word_ >> 11) & 31; }
  unsigned sa() const { return (word_ >> 6) & 31; }
  unsigned fs() const { return rd(); }
  unsigned ft() const { return rt(); }
  unsigned fd() const { return sa(); }
  std::int16_t imm() const { return static_cast<std::int16_t>(word_ & 0xFFFF); }
  std::uint16_t uimm() const { return static_cast<std::uint16_t>(word_ & 0xFFFF); }

  // Conditional branches, b and bal, and the coprocessor-1 branches.
  bool is_branch() const;
  // j and jal, whose target lies in the delay slot's 256 MiB segment.
  bool is_jump() const;
  // The taken address of a branch or a j/jal; 0 for anything else.
  std::uint32_t branch_target() const;
  bool writes_rd() const;
  bool writes_rt() const;

  std::string_view name() const { return instruction_name(id_); }
  // Assembler text: name, a tab and the operands, registers by their o32
  // names, targets as 0x-prefixed hexadecimal.
  std::string text() const;

 private:
  std::uint32_t word_;
  std::uint32_t vram_;
  InstrId id_;
};

}  // namespace xlate::mips

namespace runtime::mods {
// Plain names for beqz, bnez, move, not and bal from now on; b and negu and
// the master switch stay on. Idempotent.
void turn_off_pseudo_instructions();
}  // namespace runtime::mods
