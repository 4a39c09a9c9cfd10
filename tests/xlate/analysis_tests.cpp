// Jump tables found by the function analysis, run on small functions whose
// tables lie in a code image next to them.
#include "xlate/analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "mips_words.h"

namespace {
using namespace xlate_test::mips;

// The function and the section start here at ROM offset 0, so an address minus kVram is its ROM
// offset: 0x80101234 lies at 0x1234.
constexpr std::uint32_t kVram = 0x80100000;
// The table lies 0x1000 bytes into the section, so its slot at offset 8 is the image word at
// 0x1008.
constexpr std::uint32_t kGotVram = 0x80101000;

// A jump table the analysis should report.
struct Table {
  std::uint32_t address;
  std::uint8_t index_register;
  // Addresses of the instructions that load the entry, add the index and jump: kVram + 8 is the
  // third word of the code.
  std::uint32_t lw, addu, jr;
  std::vector<std::uint32_t> entries;
};

// One function to analyse and everything expected of it. With ok true and no tables, the function
// is accepted and its jump is simply not taken for a switch.
struct Case {
  const char* what;
  std::vector<std::uint32_t> code;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> image;  // rom offset, word
  bool ok;
  // In the order the analysis must report them, which is by address and not by place in the code.
  std::vector<Table> tables;
  // Exact text expected on stderr and stdout; left empty, nothing may be printed.
  std::string err, out;
  bool got = false;
};

// Writes the word big-endian: 0x80101234 becomes the bytes 80 10 12 34. The ROM must already reach
// past offset + 3.
void put(std::vector<std::uint8_t>& rom, std::uint32_t offset, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) rom[offset + i] = std::uint8_t(word >> (24 - 8 * i));
}

// Function 0 at kVram, ROM offset 0, 16 words; the section spans 0x2000
// bytes with a global offset table at kGotVram when asked.
xlate::Context context_of(const Case& c) {
  xlate::Context context;
  xlate::Section section;
  section.ram_addr = kVram;
  section.size = 0x2000;
  // Left unset otherwise, in which case a load through gp leads to no table.
  if (c.got) section.got_address = kGotVram;
  context.sections.push_back(section);
  xlate::Function f;
  f.vram = kVram;
  f.name = "switcher";
  f.words = c.code;
  // Pads with nops to 64 bytes, so the function covers kVram up to but not including kVram + 0x40,
  // and a jump to kVram + 0x40 already leaves it.
  f.words.resize(16, nop());
  context.functions.push_back(f);
  // Bytes that no case sets are zero, so an unset table entry reads as 0 and lies outside the
  // function.
  context.rom.resize(0x2000);
  for (std::size_t i = 0; i < f.words.size(); ++i) put(context.rom, std::uint32_t(4 * i), f.words[i]);
  // Written after the code, at offsets that the cases choose beyond the function's 0x40 bytes.
  for (auto [offset, word] : c.image) put(context.rom, offset, word);
  return context;
}

// lui/addu/lw/jr through t0 with index t1 and the table at 0x80101234.
const std::vector<std::uint32_t> kPlain = {lui(t0, 0x8010), addu(t0, t0, t1), lw(t0, 0x1234, t0), jr(t0)};
// Two entries inside the function, then a 0, which is no address in it and so ends the table after
// two.
const std::vector<std::pair<std::uint32_t, std::uint32_t>> kTwoCases = {
    {0x1234, kVram + 0x10}, {0x1238, kVram + 0x14}, {0x123C, 0}};

// Runs each case through analyze_function and compares the result, the printed text and the tables
// found.
TEST(FunctionAnalysis, FindsTheTablesOfTheKnownPatterns) {
  // The adjacent tables show that one bounds the other: the word at 0x123C points into the
  // function, yet the table at 0x1234 stops there because the next one begins. In the global
  // offset table case the slot at 0x1008 holds 0x1200, and adding 0x34 gives ROM offset 0x1234.
  // Its entries are stored relative to kGotVram, so 0xFFFFF018 plus 0x80101000 wraps round to
  // 0x80100018, the seventh word.
  const Case cases[] = {
      {"lui, addu, lw with the low half", kPlain, kTwoCases, true,
       {{0x80101234, t1, kVram + 8, kVram + 4, kVram + 12, {kVram + 0x10, kVram + 0x14}}}},
      {"addiu before the addu",
       {lui(t0, 0x8010), addiu(t0, t0, 0x1234), addu(t0, t0, t1), lw(t0, 0, t0), jr(t0)}, kTwoCases, true,
       {{0x80101234, t1, kVram + 12, kVram + 8, kVram + 16, {kVram + 0x10, kVram + 0x14}}}},
      {"a lw offset on top of an addiu",
       {lui(t0, 0x8010), addiu(t0, t0, 0x1230), addu(t0, t0, t1), lw(t0, 4, t0), jr(t0)}, kTwoCases, true, {}},
      {"a second addiu clears the low half",
       {lui(t0, 0x8010), addiu(t0, t0, 0x1000), addiu(t0, t0, 0x234), addu(t0, t0, t1), lw(t0, 0, t0), jr(t0)},
       kTwoCases, true, {}},
      {"the base spilled to the stack and reloaded",
       {lui(t0, 0x8010), addu(t0, t0, t1), sw(t0, 0x10, sp), lw(t2, 0x10, sp), lw(t2, 0x1234, t2), jr(t2)},
       kTwoCases, true, {{0x80101234, t1, kVram + 16, kVram + 4, kVram + 20, {kVram + 0x10, kVram + 0x14}}}},
      {"a misaligned stack load", {lw(t1, 0x12, sp)}, {}, false, {}, "Invalid alignment on offset for lw from stack: 18\n"},
      {"a negative stack store", {sw(t0, -8, sp)}, {}, false, {}, "Negative offset for sw to stack: -8\n"},
      {"addu from $zero carries the loaded entry",
       {lui(t0, 0x8010), addu(t0, t0, t1), lw(t2, 0x1234, t0), addu(t3, zero, t2), jr(t3)}, kTwoCases, true,
       {{0x80101234, t1, kVram + 8, kVram + 4, kVram + 16, {kVram + 0x10, kVram + 0x14}}}},
      {"two adjacent tables, found in reverse order",
       {lui(t0, 0x8010), addu(t0, t0, t1), lw(t0, 0x123C, t0), jr(t0), lui(t2, 0x8010), addu(t2, t2, t3),
        lw(t2, 0x1234, t2), jr(t2)},
       {{0x1234, kVram + 0x20}, {0x1238, kVram + 0x24}, {0x123C, kVram + 0x28}, {0x1240, kVram}, {0x1244, 0}},
       true,
       {{0x80101234, t3, kVram + 24, kVram + 20, kVram + 28, {kVram + 0x20, kVram + 0x24}},
        {0x8010123C, t1, kVram + 8, kVram + 4, kVram + 12, {kVram + 0x28, kVram}}}},
      // Words that lead out of the function are function pointers: the jump
      // is a tail call through the table, not a switch.
      {"a first entry outside the function", kPlain, {{0x1234, kVram + 0x40}}, true, {}},
      {"an entry off the instruction grid ends the table", kPlain,
       {{0x1234, kVram + 0x10}, {0x1238, kVram + 0x16}, {0x123C, kVram + 0x18}}, true,
       {{0x80101234, t1, kVram + 8, kVram + 4, kVram + 12, {kVram + 0x10}}}},
      {"a table past the end of the code image (filled at run time)",
       {lui(t0, 0x8011), addu(t0, t0, t1), lw(t0, 0x1234, t0), jr(t0)}, {}, true, {}},
      {"a pointer table beside a switch's bounds the switch and is no table itself",
       {lui(t0, 0x8010), addu(t0, t0, t1), lw(t0, 0x1238, t0), jr(t0), lui(t2, 0x8010), addu(t2, t2, t3),
        lw(t2, 0x1234, t2), jr(t2)},
       {{0x1234, kVram + 0x20}, {0x1238, 0x80400000}, {0x123C, kVram + 0x24}}, true,
       {{0x80101234, t3, kVram + 24, kVram + 20, kVram + 28, {kVram + 0x20}}}},
      {"a table through the global offset table",
       {lw(t0, 8, gp), addu(t0, t0, t1), lw(t0, 0x34, t0), addu(t0, t0, gp), jr(t0)},
       {{0x1008, 0x1200}, {0x1234, kVram + 0x18 - kGotVram}, {0x1238, kVram + 0x1C - kGotVram}, {0x123C, 0}},
       true, {{0x80101234, t1, kVram + 8, kVram + 4, kVram + 16, {kVram + 0x18, kVram + 0x1C}}}, "", "", true},
      {"a global offset table entry outside the code image",
       {lw(t0, 0x7FF0, gp), addu(t0, t0, t1), lw(t0, 0x34, t0), addu(t0, t0, gp), jr(t0)}, {}, false, {}, "",
       "Failed to determine size of jump table at 0x00000034 for instruction at 0x80100010\n", true},
      {"no global offset table: a $gp load is nothing",
       {lw(t0, 8, gp), addu(t0, t0, t1), lw(t0, 0x34, t0), addu(t0, t0, gp), jr(t0)}, {{0x1008, 0x1200}}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    xlate::Context context = context_of(c);
    const xlate::Function& f = context.functions[0];
    std::vector<xlate::mips::Instruction> instructions;
    // Each instruction gets its own address, four bytes apart, which the expected lw, addu and jr
    // addresses are checked against.
    for (std::size_t i = 0; i < f.words.size(); ++i) instructions.emplace_back(f.words[i], f.vram + 4 * std::uint32_t(i));
    xlate::FunctionAnalysis analysis;
    // Both captures are ended before the first ASSERT, so a failing case cannot leave one open.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const bool ok = xlate::analyze_function(context, f, instructions, analysis);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(out, c.out);
    // Stops the whole test and not just this case, since the checks below depend on which way it
    // went.
    ASSERT_EQ(ok, c.ok);
    if (!ok) {
      // The reason and the instruction it is about, for the refusal line:
      // the stack access, or the table's jump (each case's last word).
      EXPECT_FALSE(analysis.refusal.empty());
      // In the global offset table case the code has five words, so this is kVram + 16, the
      // 0x80100010 its message names.
      EXPECT_EQ(analysis.refused_at, kVram + 4 * std::uint32_t(c.code.size() - 1)) << analysis.refusal;
      continue;
    }
    // Has to hold before the loop indexes both lists with the same i.
    ASSERT_EQ(analysis.jump_tables.size(), c.tables.size());
    for (std::size_t i = 0; i < c.tables.size(); ++i) {
      const auto& got = analysis.jump_tables[i];
      const auto& want = c.tables[i];
      EXPECT_EQ(got.address, want.address);
      EXPECT_EQ(got.index_register, want.index_register);
      EXPECT_EQ(got.lw_address, want.lw);
      EXPECT_EQ(got.addu_address, want.addu);
      EXPECT_EQ(got.jr_address, want.jr);
      EXPECT_EQ(got.entries, want.entries);
      // The section starts at ROM offset 0, so the table at 0x80101234 must report 0x1234.
      EXPECT_EQ(got.rom_offset, want.address - kVram);
      EXPECT_EQ(got.section_index, 0);
      // Only a table reached through the global offset table carries an offset into it.
      EXPECT_EQ(got.got_offset.has_value(), c.got);
    }
  }
}

}  // namespace
