#include "xlate/mips_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kit/build_path.h"

namespace {
using xlate::mips::Instruction;
using xlate::mips::InstrId;
using xlate::mips::PseudoSwitches;

// Every test leaves the process-wide switches as it found them.
class MipsDecoder : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = xlate::mips::pseudo_switches(); }
  void TearDown() override { xlate::mips::set_pseudo_switches(saved_); }
  // The disassembler keeps "negu" even when asked for no aliases.
  static void like_the_disassembler() {
    PseudoSwitches s;
    s.beqz = s.bnez = s.b = s.move = s.not_ = s.bal = false;
    xlate::mips::set_pseudo_switches(s);
  }

 private:
  PseudoSwitches saved_;
};

struct DumpLine {
  std::uint32_t address = 0;
  std::uint32_t word = 0;
  std::string text;
};

// Lines "   1c:\t1100fff8 \tbeq\tt0,zero,0 <start>".
std::vector<DumpLine> read_dump(const std::string& name) {
  std::ifstream in(kit::build_path(ZVK_MIPS_DUMPS) / name);
  std::vector<DumpLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    unsigned address = 0, word = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), " %x:\t%x \t%n", &address, &word, &used) != 2 || used == 0) continue;
    DumpLine d{address, word, line.substr(static_cast<std::size_t>(used))};
    const auto symbol = d.text.find(" <");
    if (symbol != std::string::npos) d.text.erase(symbol);
    lines.push_back(std::move(d));
  }
  return lines;
}

// The disassembler's text in the decoder's forms: targets cut to 32 bits in
// 0x-hex, and its one alias that "no-aliases" keeps (ori from zero as dli).
std::string normalised(const DumpLine& d, const Instruction& ins) {
  std::string t = d.text;
  if (t.rfind("dli\t", 0) == 0) {
    const auto comma = t.find(',');
    t = "ori\t" + t.substr(4, comma - 4) + ",zero" + t.substr(comma);
  }
  if (ins.is_branch() || ins.is_jump()) {
    const auto cut = t.find_last_of("\t,");
    const auto target = static_cast<std::uint32_t>(std::stoull(t.substr(cut + 1), nullptr, 16));
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", target);
    t = t.substr(0, cut + 1) + hex;
  }
  return t;
}

std::string decoded_text(const Instruction& ins) {
  // The disassembler spells the all-zero word as the shift it encodes.
  return ins.id() == InstrId::nop ? "sll\tzero,zero,0x0" : ins.text();
}

TEST_F(MipsDecoder, CorpusOfEveryInstructionReadsAsTheDisassemblerPrintsIt) {
  like_the_disassembler();
  const auto lines = read_dump("corpus.dump");
  ASSERT_GT(lines.size(), 200u);
  std::set<InstrId> seen;
  for (const auto& d : lines) {
    const Instruction ins(d.word, d.address);
    ASSERT_TRUE(ins.valid()) << d.text;
    EXPECT_EQ(decoded_text(ins), normalised(d, ins)) << std::hex << d.word;
    seen.insert(ins.id());
  }
  // Every plain instruction is in the corpus, so none can go unchecked.
  for (unsigned id = 1; id < static_cast<unsigned>(InstrId::nop); ++id)
    EXPECT_TRUE(seen.count(static_cast<InstrId>(id))) << xlate::mips::instruction_name(static_cast<InstrId>(id));
}

TEST_F(MipsDecoder, RandomWordsAgreeWhereBothDecode) {
  like_the_disassembler();
  const auto lines = read_dump("random.dump");
  ASSERT_EQ(lines.size(), 100000u);
  std::size_t compared = 0;
  for (const auto& d : lines) {
    const Instruction ins(d.word, d.address);
    if (!ins.valid() || d.text.rfind(".word", 0) == 0) continue;
    ++compared;
    EXPECT_EQ(decoded_text(ins), normalised(d, ins)) << std::hex << d.word;
  }
  // Most primary opcodes are loads, stores and immediates both sides know.
  EXPECT_GT(compared, 60000u);
}

TEST_F(MipsDecoder, AMillionRandomWordsDecodeWithoutFault) {
  std::mt19937 rng(7);
  std::size_t valid = 0, text = 0;
  for (int i = 0; i < 1000000; ++i) {
    const Instruction ins(static_cast<std::uint32_t>(rng()), static_cast<std::uint32_t>(rng()));
    valid += ins.valid();
    text += ins.text().size() + ins.name().size();
    (void)ins.branch_target();
    (void)ins.writes_rd();
    (void)ins.writes_rt();
  }
  EXPECT_GT(valid, 0u);
  EXPECT_GT(text, 0u);
}

TEST_F(MipsDecoder, IdsKeepTheirFixedOrder) {
  EXPECT_EQ(static_cast<unsigned>(InstrId::invalid), 0u);
  EXPECT_EQ(static_cast<unsigned>(InstrId::j), 1u);
  EXPECT_EQ(static_cast<unsigned>(InstrId::jal), 2u);
  EXPECT_EQ(Instruction(0x08000000, 0).id(), InstrId::j);
  EXPECT_EQ(Instruction(0x7C000000, 0).id(), InstrId::invalid);
  EXPECT_EQ(Instruction(0, 0).id(), InstrId::nop);
}

TEST_F(MipsDecoder, FieldsTargetsAndWrittenRegisters) {
  // lw $ra, 20($sp) at 0x80001000
  const Instruction lw(0x8FBF0014, 0x80001000);
  EXPECT_EQ(lw.rs(), 29u);
  EXPECT_EQ(lw.rt(), 31u);
  EXPECT_EQ(lw.imm(), 20);
  EXPECT_TRUE(lw.writes_rt());
  EXPECT_FALSE(lw.writes_rd());
  EXPECT_FALSE(lw.is_branch());
  // beq $t0, $t1, -4 words: the target counts from the delay slot.
  const Instruction beq(0x1109FFFC, 0x80001000);
  EXPECT_TRUE(beq.is_branch());
  EXPECT_EQ(beq.branch_target(), 0x80000FF4u);
  EXPECT_FALSE(beq.writes_rt());
  // j keeps the upper four bits of the delay slot's address.
  const Instruction j(0x08000010, 0x8FFFFFFC);
  EXPECT_TRUE(j.is_jump());
  EXPECT_EQ(j.branch_target(), 0x90000040u);
  // addu $a0, $a1, $a2 writes rd; sw writes nothing.
  EXPECT_TRUE(Instruction(0x00A62021, 0).writes_rd());
  const Instruction sw(0xAFA40000, 0);
  EXPECT_FALSE(sw.writes_rd() || sw.writes_rt());
  const Instruction mfc1(0x44080800, 0);
  EXPECT_TRUE(mfc1.writes_rt());
  EXPECT_EQ(mfc1.fs(), 1u);
}

struct PseudoCase {
  std::uint32_t word;
  const char* at_start;
  const char* after_turn_off;
};

TEST_F(MipsDecoder, TurningOffPseudoInstructionsKeepsBAndNegu) {
  const PseudoCase cases[] = {
      {0x1100FFF8, "beqz", "beq"},    // beq $t0, $zero
      {0x1500FFF8, "bnez", "bne"},    // bne $t0, $zero
      {0x1400FFF8, "bnez", "bne"},    // bne $zero, $zero
      {0x00A02025, "move", "or"},     // or $a0, $a1, $zero
      {0x00A02027, "not", "nor"},     // nor $a0, $a1, $zero
      {0x0411FFF6, "bal", "bgezal"},  // bgezal $zero
      {0x1000FFF7, "b", "b"},         // beq $zero, $zero
      {0x00062023, "negu", "negu"},   // subu $a0, $zero, $a2
      {0x00A62025, "or", "or"},       // or $a0, $a1, $a2
      {0x0491FF81, "bgezal", "bgezal"},
  };
  xlate::mips::set_pseudo_switches(PseudoSwitches{});
  for (const auto& c : cases) EXPECT_EQ(Instruction(c.word, 0).name(), c.at_start) << std::hex << c.word;
  runtime::mods::turn_off_pseudo_instructions();
  runtime::mods::turn_off_pseudo_instructions();
  for (const auto& c : cases) EXPECT_EQ(Instruction(c.word, 0).name(), c.after_turn_off) << std::hex << c.word;
  EXPECT_TRUE(xlate::mips::pseudo_switches().enabled);
  EXPECT_EQ(Instruction(0x00A02025, 0).text(), "or\ta0,a1,zero");
  EXPECT_EQ(Instruction(0x1000FFF7, 0x20).text(), "b\t0x0");
  EXPECT_EQ(Instruction(0x00062023, 0).text(), "negu\ta0,a2");
}

TEST_F(MipsDecoder, MasterSwitchOffReportsPlainNames) {
  PseudoSwitches s;
  s.enabled = false;
  xlate::mips::set_pseudo_switches(s);
  EXPECT_EQ(Instruction(0x1000FFF7, 0).name(), "beq");
  EXPECT_EQ(Instruction(0x00062023, 0).name(), "subu");
  EXPECT_EQ(Instruction(0x00A02025, 0).name(), "or");
}

}  // namespace
