// Specializing small modules: what the constants' values fold away, what
// stays, and that every output is valid SPIR-V.
#include <gtest/gtest.h>

#include <spirv/unified1/spirv.hpp>

#include <climits>
#include <string>
#include <vector>

#include "render/spirv_specializer.h"
#include "spirv_test_modules.h"

namespace {

using render::SpecConstant;
using render::SpirvSpecializer;
using spirv_test::Instruction;

// What one specialize call left behind: its stderr text, and its output both as raw words and
// split into instructions.
struct Specialized {
  bool ok = false;
  std::string message;
  std::vector<std::uint32_t> words;
  std::vector<Instruction> module;
};

// Parses one named module per test and specializes it as often as the test likes. Call load before
// run or has: it fills the specializer and the name table they depend on.
class SpirvSpecialize : public testing::Test {
 protected:
  void load(const std::string& name) {
    input = spirv_test::loadModule(name);
    ASSERT_TRUE(specializer.parse(input.data(), input.size() * 4));
    ids = spirv_test::names(input);
  }
  // Stderr is captured around the specialize call alone, because that is where failures are
  // reported. Validation runs after the capture has ended, and only for a successful result, so a
  // test that expects a failure can inspect it without a second error.
  Specialized run(const std::vector<SpecConstant>& constants, bool optimize = true) {
    Specialized r;
    std::vector<std::uint8_t> out;
    testing::internal::CaptureStderr();
    r.ok = specializer.specialize(constants.data(), std::uint32_t(constants.size()), out, optimize);
    r.message = testing::internal::GetCapturedStderr();
    r.words = spirv_test::toWords(out);
    r.module = spirv_test::instructions(r.words);
    if (r.ok) {
      EXPECT_EQ(spirv_test::validate(r.words), "");
    }
    return r;
  }
  // Looks the name up in the input's table, since optimised output carries no OpName. This relies
  // on ids staying the same through specialization. A name the input lacks makes at() throw
  // instead of passing as absent.
  bool has(const Specialized& r, const char* name) { return spirv_test::definitionOf(r.module, ids.at(name)) != nullptr; }

  std::vector<std::uint32_t> input;
  SpirvSpecializer specializer;
  std::map<std::string, std::uint32_t> ids;
};

TEST_F(SpirvSpecialize, UndeclaredSpecIdsAreIgnoredAndNothingElseChangesWithoutOptimising) {
  load("branches");
  const Specialized r = run({{7, {1}}, {0, {5}}}, false);
  ASSERT_TRUE(r.ok) << r.message;
  // The expected module: the SpecId 0 decoration gone, its constant plain.
  std::vector<std::uint32_t> expected(input.begin(), input.begin() + 5);
  // A SpecId is tied to its constant only through the decoration, so the constant's id has to be
  // found first.
  std::uint32_t constantId = 0;
  for (const Instruction& inst : spirv_test::instructions(input))
    if (inst.opcode == spv::OpDecorate && inst.operands[1] == spv::DecorationSpecId && inst.operands[2] == 0)
      constantId = inst.operands[0];
  for (const Instruction& inst : spirv_test::instructions(input)) {
    if (inst.opcode == spv::OpDecorate && inst.operands[0] == constantId) continue;
    std::uint32_t opcode = inst.opcode;
    std::vector<std::uint32_t> operands = inst.operands;
    // The operands are type, result id and value. Both opcodes have the same layout, so only the
    // opcode and the value change.
    if (opcode == spv::OpSpecConstant && operands[1] == constantId) {
      opcode = spv::OpConstant;
      operands[2] = 5;
    }
    // The length counts the first word too: three operands give 4 << 16, joined with OpConstant
    // (43) as 0x0004002B.
    expected.push_back(std::uint32_t((operands.size() + 1) << 16) | opcode);
    expected.insert(expected.end(), operands.begin(), operands.end());
  }
  EXPECT_EQ(r.words, expected);
  // Without optimising, the debug instructions survive; the optimised runs below expect them gone.
  EXPECT_GT(spirv_test::countOpcode(r.module, spv::OpName), 0u);
  EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpSource), 1u);
}

// Constant 1 takes a single word and is given two. The call fails as a whole and leaves no output.
TEST_F(SpirvSpecialize, ValueCountMustMatchTheConstant) {
  load("branches");
  const Specialized r = run({{1, {1, 2}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Optimization error. Value count for specialization constant 1 differs from the expected size.\n");
  EXPECT_TRUE(r.words.empty());
}

TEST(SpirvSpecializeMisuse, ASpecIdOnAPlainConstantCannotBePatched) {
  std::vector<std::uint32_t> words = spirv_test::loadModule("switch");
  // Rewrites the opcode in place and keeps the length in the high half, so the module still parses
  // while the SpecId decoration now points at a plain OpConstant. The mismatch only surfaces in
  // specialize, whose message names opcode 43.
  for (std::size_t i = 5; i < words.size(); i += words[i] >> 16)
    if ((words[i] & 0xFFFF) == spv::OpSpecConstant) words[i] = (words[i] & 0xFFFF0000u) | spv::OpConstant;
  SpirvSpecializer s;
  ASSERT_TRUE(s.parse(words.data(), words.size() * 4));
  const std::vector<SpecConstant> constants = {{0, {1}}};
  std::vector<std::uint8_t> out;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.specialize(constants.data(), 1, out, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Optimization error. Can't patch opCode 43.\n");
}

TEST_F(SpirvSpecialize, ConstantBranchesLoseTheBlocksNotTaken) {
  load("branches");
  // The flags tell which named ids must still be defined in the output. With counts taken modulo
  // 32, shift 33 acts as 1 and shift 32 as 0.
  struct Case {
    const char* name;
    std::uint32_t mode, shift;
    bool thenBlock, elseBlock, storeTwo, storeZero;
  };
  // A phi left with one parent passes its value on: mode 5 leaves 1 (from
  // "then"), any other mode leaves the mode itself. Shift counts are modulo 32.
  const Case cases[] = {
      {"mode 5, shift 33", 5, 33, true, false, true, true},
      {"mode 7, shift 2", 7, 2, false, true, false, false},
      {"mode 1, shift 32", 1, 32, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Specialized r = run({{0, {c.mode}}, {1, {c.shift}}});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(has(r, "then"), c.thenBlock);
    EXPECT_EQ(has(r, "else"), c.elseBlock);
    // The product shares the fate of the else block: it must vanish with it and stay with it.
    EXPECT_EQ(has(r, "product"), c.elseBlock);
    EXPECT_EQ(has(r, "storeTwo"), c.storeTwo);
    EXPECT_EQ(has(r, "storeZero"), c.storeZero);
    // Every condition was constant: no branch, no merge and no comparison is left.
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpBranchConditional), 0u);
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpSelectionMerge), 0u);
    EXPECT_FALSE(has(r, "isFive"));
    EXPECT_FALSE(has(r, "isTwo"));
    // The phi stays in place as an instruction. With two parents it would have six operands;
    // dropping one (value, parent) pair leaves four.
    const Instruction* picked = spirv_test::definitionOf(r.module, ids.at("picked"));
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->operands.size(), 4u);  // type, result, one (value, parent) pair
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpName), 0u);
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpSource), 0u);
  }
}

TEST_F(SpirvSpecialize, ConstantSwitchesKeepOneTarget) {
  load("switch");
  struct Case {
    std::uint32_t selector;
    const char* target;
  };
  // Selector 9 matches neither case, so it covers the path to the default block.
  const Case cases[] = {{9, "default"}, {1, "case1"}, {2, "case2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    const Specialized r = run({{0, {c.selector}}});
    ASSERT_TRUE(r.ok) << r.message;
    for (const char* block : {"default", "case1", "case2"}) EXPECT_EQ(has(r, block), std::string(block) == c.target);
    const Instruction* sw = nullptr;
    for (const Instruction& inst : r.module)
      if (inst.opcode == spv::OpSwitch) sw = &inst;
    ASSERT_NE(sw, nullptr);
    // Only the selector and the default label remain, with no literal and label pairs, so the
    // switch goes to the kept block whatever its selector holds.
    ASSERT_EQ(sw->operands.size(), 2u);
    // The selector is replaced by a constant the specializer picked from the module, here the one
    // named "seven", rather than the specialized value.
    EXPECT_EQ(sw->operands[0], specializer.switchConstantId);
    EXPECT_EQ(sw->operands[0], ids.at("seven"));
    EXPECT_EQ(sw->operands[1], ids.at(c.target));
    // Unlike a folded branch, the switch itself survives, and so must the merge instruction in
    // front of it.
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpSelectionMerge), 1u);
  }
}

// A quotient with a defined result is folded and its branch decided; one without is left in the
// module, so its branch and the block behind it must stay. In the last two cases just one of the
// two quotients is undefined, hence one remaining branch: INT_MIN / -1 would be 2147483648, one
// more than a signed 32-bit integer can hold.
TEST_F(SpirvSpecialize, UndefinedQuotientsStayForTheGpu) {
  load("division");
  struct Case {
    const char* name;
    std::uint32_t divisor;
    std::int32_t dividend;
    bool unsignedBlock, signedBlock;
    std::size_t branches;
  };
  const Case cases[] = {
      {"divisions by constants", 5, 3, true, true, 0},
      {"quotients that decide against", 2, -3, false, false, 0},
      {"division by 0", 0, 3, true, true, 1},
      {"INT_MIN / -1", 5, INT_MIN, true, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Constants travel as raw 32-bit words, so -3 is passed as 0xFFFFFFFD.
    const Specialized r = run({{0, {c.divisor}}, {1, {std::uint32_t(c.dividend)}}});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(has(r, "unsignedBlock"), c.unsignedBlock);
    EXPECT_EQ(has(r, "signedBlock"), c.signedBlock);
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpBranchConditional), c.branches);
  }
}

// Values left unused by a removed block: a function nobody calls goes whole,
// a call that writes through its pointer stays.
TEST_F(SpirvSpecialize, CallsAndFunctionsOutliveTheirUnusedValues) {
  load("calls");
  // Mode 1 keeps the call and all three functions; mode 0 removes the block with the call, which
  // leaves the helper without a caller.
  for (const auto& [mode, called] : {std::pair{1u, true}, std::pair{0u, false}}) {
    SCOPED_TRACE(mode);
    const Specialized r = run({{0, {mode}}});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(has(r, "callBlock"), called);
    EXPECT_EQ(has(r, "helper"), called);
    EXPECT_EQ(has(r, "helperValue"), called);
    EXPECT_TRUE(has(r, "written"));
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpFunction), called ? 3u : 2u);
    // Counting the ends as well shows that the helper was removed down to its last instruction.
    EXPECT_EQ(spirv_test::countOpcode(r.module, spv::OpFunctionEnd), called ? 3u : 2u);
  }
}

TEST_F(SpirvSpecialize, RepeatedCallsGiveTheSameModule) {
  load("branches");
  const Specialized first = run({{0, {5}}, {1, {33}}});
  // A run with other values in between would expose state that one call leaves in the shared
  // specializer for the next.
  run({{0, {7}}, {1, {2}}});
  EXPECT_EQ(run({{0, {5}}, {1, {33}}}).words, first.words);
}

TEST(SpirvSpecializeMisuse, AModuleThatDidNotParseIsRefused) {
  // Long enough for a header, but the first word is the SPIR-V magic number 0x07230203 with its
  // bytes reversed.
  const std::vector<std::uint32_t> bad = {0x03022307u, 0x10000, 0, 10, 0};
  // Covers both ways to have no parsed module: parse was never called, or it was called and
  // failed.
  for (bool parseFirst : {false, true}) {
    SCOPED_TRACE(parseFirst);
    SpirvSpecializer s;
    if (parseFirst) {
      testing::internal::CaptureStderr();
      EXPECT_FALSE(s.parse(bad.data(), bad.size() * 4));
      testing::internal::GetCapturedStderr();
    }
    // The buffer starts with eight bytes in it, so finding it empty proves that a refused call
    // clears old output.
    std::vector<std::uint8_t> out(8, 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(s.specialize(nullptr, 0, out, true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Optimization error. The SPIR-V module was not parsed.\n");
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
