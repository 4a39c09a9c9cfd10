// Reading modules into the instruction graph: what is accepted, the one line
// each rejection prints, and the dependency order.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "render/spirv_specializer.h"
#include "spirv_test_modules.h"

namespace {

using render::SpirvSpecializer;
using spirv_test::loadModule;

struct ParseResult {
  bool ok;
  std::string message;
};

// Captures stderr around this one call, so the message holds everything parse printed, final
// newline included. The size is in bytes and separate from the vector, which lets a test announce
// fewer words than it holds.
ParseResult parse(SpirvSpecializer& s, const std::vector<std::uint32_t>& words, std::size_t bytes) {
  testing::internal::CaptureStderr();
  const bool ok = s.parse(words.data(), bytes);
  return {ok, testing::internal::GetCapturedStderr()};
}

// Word position of the first instruction with this opcode.
std::size_t findOpcode(const std::vector<std::uint32_t>& words, std::uint32_t opcode) {
  // The header takes five words. The high 16 bits of an instruction's first word are its length in
  // words, so adding them lands on the next instruction. A length of 0 would never advance, so
  // search before an edit clears one.
  for (std::size_t i = 5; i < words.size(); i += words[i] >> 16)
    if ((words[i] & 0xFFFF) == opcode) return i;
  // Word 0 holds the magic number, never an instruction, so 0 can mean not found.
  return 0;
}

TEST(SpirvParse, AcceptsOrRejectsWithOneLine) {
  struct Case {
    const char* name;
    const char* module;
    // Changes the words in memory before they are parsed; null leaves the module as loaded.
    std::function<void(std::vector<std::uint32_t>&)> edit;
    const char* message;  // empty: accepted
  };
  // The edits reach header words by position: w[0] is the magic number, w[1] the version, w[3] the
  // id bound, and w[5] the first instruction's opcode word. 0x10601 is one above 0x10600, so the
  // version limit is tested at its very edge. An OpDecorate holds its target at +1, the decoration
  // at +2 and the decoration's literal at +3, which is where the SpecId is replaced.
  const Case cases[] = {
      {"a whole module", "graph_basic", nullptr, ""},
      {"version 1.6", "graph_basic", [](auto& w) { w[1] = 0x10600; }, ""},
      {"version above 1.6", "graph_basic", [](auto& w) { w[1] = 0x10601; },
       "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n"},
      {"magic read the other way", "graph_basic", [](auto& w) { w[0] = 0x03022307; },
       "Invalid SPIR-V Magic Number on header.\n"},
      {"OpString", "op_string", nullptr, "OpString is not supported yet.\n"},
      {"OpLine", "op_line", nullptr, "OpLine is not supported yet.\n"},
      {"a switch without an integer OpConstant", "switch_spec_only", nullptr,
       "Unable to find an OpConstantInt to use as replacement for switches. Adding this instruction automatically "
       "is not supported yet.\n"},
      {"a loop whose phi decides its exit", "loop_phi", nullptr,
       "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph (possibly from loop "
       "operations).\n"},
      {"a word count of 0", "graph_basic", [](auto& w) { w[5] &= 0xFFFF; },
       "SPIR-V Parsing error. Instruction at word 5 has a word count of 0.\n"},
      {"an instruction past the last word", "graph_basic",
       [](auto& w) {
         // OpFunctionEnd is a single word, 0x00010038. Adding 1 << 16 makes it 0x00020038, which
         // claims a second word that the module does not have.
         const std::size_t end = findOpcode(w, spv::OpFunctionEnd);
         w[end] += 1u << 16;
       },
       nullptr},
      {"a SpecId above the limit", "switch_spec_only",
       [](auto& w) { w[findOpcode(w, spv::OpDecorate) + 3] = 5000; },
       "SPIR-V Parsing error. SpecId 5000 is above the limit of 4095.\n"},
      {"an id bound above SPIR-V's limit", "graph_basic", [](auto& w) { w[3] = 0xFFFFFFFFu; },
       "SPIR-V Parsing error. Id bound 4294967295 is above the limit of 4194303.\n"},
      {"a result id not below the bound", "graph_basic", [](auto& w) { w[3] = 3; },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint32_t> words = loadModule(c.module);
    // A module that could not be read comes back empty, and the edits index as far as w[5], so the
    // test has to stop here first.
    ASSERT_GT(words.size(), 5u);
    if (c.edit) c.edit(words);
    SpirvSpecializer s;
    const ParseResult r = parse(s, words, words.size() * 4);
    if (c.message == nullptr) {
      // Messages that carry a position or an id: one line of the right kind.
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(std::count(r.message.begin(), r.message.end(), '\n'), 1) << r.message;
      // Searching backwards from position 0 can match only at the start, which makes this a test
      // for the prefix.
      EXPECT_EQ(r.message.rfind("SPIR-V Parsing error. ", 0), 0u) << r.message;
      continue;
    }
    // An empty text expects acceptance and, with the next check, nothing printed at all.
    EXPECT_EQ(r.ok, c.message[0] == 0);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(s.parsed(), r.ok);
  }
}

TEST(SpirvParse, ShortBuffersHaveNoHeader) {
  // Four words with a good magic number and version, one short of the header, so length is the
  // only ground for refusal.
  const std::vector<std::uint32_t> words = {0x07230203u, 0x10000, 0, 10};
  SpirvSpecializer s;
  EXPECT_EQ(parse(s, words, 16).message, "Not enough words in SPIR-V.\n");
  EXPECT_EQ(parse(s, words, 0).message, "Not enough words in SPIR-V.\n");
}

TEST(SpirvParse, PositionMessagesNameTheWord) {
  std::vector<std::uint32_t> words = loadModule("graph_basic");
  const std::size_t end = findOpcode(words, spv::OpFunctionEnd);
  words[end] += 1u << 16;
  SpirvSpecializer s;
  // The number reported counts from the start of the module, header included, just as findOpcode
  // counts.
  EXPECT_EQ(parse(s, words, words.size() * 4).message,
            "SPIR-V Parsing error. Instruction at word " + std::to_string(end) + " runs past the end of the module.\n");
}

TEST(SpirvParse, GraphRecordsResultsSpecIdsAndUses) {
  const std::vector<std::uint32_t> words = loadModule("switch");
  SpirvSpecializer s;
  ASSERT_TRUE(parse(s, words, words.size() * 4).ok);
  const auto names = spirv_test::names(words);
  // Three kinds of number meet in this test: switchConstantId is a result id, constantIndex and
  // decorationIndex are places in instructions, and wordIndex is a position in the module's words.
  EXPECT_EQ(s.switchConstantId, names.at("seven"));
  ASSERT_EQ(s.specializations.size(), 1u);
  const std::uint32_t constant = s.specializations[0].constantIndex;
  EXPECT_EQ(words[s.instructions[constant].wordIndex] & 0xFFFF, std::uint32_t(spv::OpSpecConstant));
  EXPECT_EQ(words[s.instructions[s.specializations[0].decorationIndex].wordIndex] & 0xFFFF,
            std::uint32_t(spv::OpDecorate));
  // The selector is used by its SpecId decoration and the switch.
  EXPECT_EQ(s.useCounts[constant], 2u);
  // The merge block is named by the selection merge and three branches.
  const std::uint32_t merge = s.results[words[findOpcode(words, spv::OpSelectionMerge) + 1]];
  // inDegrees goes by instruction index, so the id read after OpSelectionMerge's opcode word is
  // first translated through results.
  EXPECT_EQ(s.inDegrees[merge], 4u);
  EXPECT_EQ(s.decorations.size(), 2u);
  EXPECT_TRUE(s.phis.empty());
}

TEST(SpirvParse, OrderPutsDependenciesFirstAndKeepsModuleOrderWithinALevel) {
  const std::vector<std::uint32_t> words = loadModule("branches");
  SpirvSpecializer s;
  ASSERT_TRUE(parse(s, words, words.size() * 4).ok);
  // position is sized by order but indexed by instruction, so the two sizes must agree before it
  // is filled.
  ASSERT_EQ(s.order.size(), s.instructions.size());
  std::vector<std::uint32_t> position(s.order.size());
  // Inverts the order: {2, 0, 1} gives positions {1, 2, 0}.
  for (std::uint32_t i = 0; i < s.order.size(); i++) position[s.order[i]] = i;
  // An instruction's edges form a list linked by nextEdge and ended by kSpirvNone. Each leads to
  // an instruction that depends on it and so must come later.
  for (std::uint32_t from = 0; from < s.instructions.size(); from++)
    for (std::uint32_t e = s.instructions[from].firstEdge; e != render::kSpirvNone; e = s.edges[e].nextEdge)
      EXPECT_LT(position[from], position[s.edges[e].instructionIndex]) << from;
  // Instructions without dependencies open the order in module order: the
  // capability and memory model, then the names, void, bool, int, float.
  std::vector<std::uint32_t> independent;
  for (std::uint32_t i = 0; i < s.instructions.size(); i++)
    if (s.inDegrees[i] == 0) independent.push_back(i);
  ASSERT_GE(independent.size(), 4u);
  EXPECT_EQ(std::vector<std::uint32_t>(s.order.begin(), s.order.begin() + std::ptrdiff_t(independent.size())),
            independent);
  EXPECT_EQ(independent[0], 0u);
  EXPECT_EQ(independent[1], 1u);
}

}  // namespace
