// Which opcodes each family's table serves, the raw RDP table, the family
// constants and the reset slots.
#include <set>

#include "gbi_fixture.h"

namespace gbitest {
namespace {

// Both ends are included: range(0xAF, 0xB2) holds four opcodes.
std::set<unsigned> range(unsigned from, unsigned to) {
  std::set<unsigned> s;
  for (unsigned op = from; op <= to; ++op) s.insert(op);
  return s;
}
// Forms the union. The left set is taken by value, so the named constants stay unchanged, and an
// opcode present on both sides counts once.
std::set<unsigned> operator+(std::set<unsigned> a, const std::set<unsigned>& b) {
  a.insert(b.begin(), b.end());
  return a;
}
std::set<unsigned> entriesOf(const GBI& gbi) {
  std::set<unsigned> s;
  for (unsigned op = 0; op < 256; ++op)
    if (gbi.functions[op] != nullptr) s.insert(op);
  return s;
}

// The RDP commands at their GBI opcodes, and the do-nothing entry at 0.
const std::set<unsigned> kCommon = std::set<unsigned>{0x00} + range(0xE4, 0xF0) + range(0xF2, 0xFF);
// The sets build on one another while the file's constants are initialised, from top to bottom, so
// each must stay below the sets it uses.
const std::set<unsigned> kF3D = kCommon + std::set<unsigned>{0x01, 0x03, 0x04, 0x06, 0x09, 0xC0} + range(0xB3, 0xBF);
const std::set<unsigned> kF3DEX = kF3D + range(0xAF, 0xB2);
// 0xF1 is added here and in kS2DEX2 because kCommon leaves it out, which lets the other families
// be checked for having no entry there.
const std::set<unsigned> kF3DEX2 = kCommon + range(0x01, 0x08) + range(0xD5, 0xE3) + std::set<unsigned>{0xF1};
const std::set<unsigned> kS2DEX = kCommon + std::set<unsigned>{0x01, 0x02, 0x06, 0xAF, 0xB1, 0xB3, 0xB4, 0xB8, 0xB9,
                                                               0xBA, 0xBC} +
                                  range(0xC1, 0xC4);
const std::set<unsigned> kS2DEX2 = kCommon + range(0x05, 0x0B) + range(0xDD, 0xE3) + std::set<unsigned>{0xDB, 0xF1};

struct FamilyCase {
  const char* microcode;
  GBIFamily family;
  std::set<unsigned> opcodes;
};

class FamilyTables : public GbiFixture, public ::testing::WithParamInterface<FamilyCase> {};

// Comparing whole sets catches a handler too many as well as a missing one. The family is checked
// too, since several families share the same opcodes.
TEST_P(FamilyTables, ServeExactlyTheirOpcodes) {
  useMicrocode(GetParam().microcode);
  const GBI& gbi = *interpreter.currentMicrocode();
  EXPECT_EQ(gbi.family, GetParam().family);
  EXPECT_EQ(entriesOf(gbi), GetParam().opcodes);
}

INSTANTIATE_TEST_SUITE_P(
    Families, FamilyTables,
    ::testing::Values(
        FamilyCase{"2.0D, 04-01-96 (F3D SDK 2.0E)", GBIFamily::F3D, kF3D},
        FamilyCase{"SW Version: 2.0G, 09-30-96 (Alpha)", GBIFamily::F3DVariantAlpha, kF3D + std::set<unsigned>{0xB1}},
        FamilyCase{"SW Version: Unknown (Beta)", GBIFamily::F3DVariantBeta, kF3D + std::set<unsigned>{0x07, 0xB1}},
        // The scaled-index build has G_RDPHALF_1 at 0xB3, G_RDPHALF_2 at 0xB2
        // and nothing at 0xB4.
        FamilyCase{"SW Version: 2.0D, 04-01-96 (Gamma)", GBIFamily::F3DVariantGamma,
                   [] {
                     // kF3D already holds 0xB3 to 0xBF, so this family differs from it by two
                     // added opcodes and one removed.
                     auto s = kF3D + std::set<unsigned>{0xB1, 0xB2};
                     s.erase(0xB4);
                     return s;
                   }()},
        FamilyCase{"F3DEX 1.23", GBIFamily::F3DEX, kF3DEX},
        FamilyCase{"F3DEX2.fifo 2.08", GBIFamily::F3DEX2, kF3DEX2},
        FamilyCase{"F3DZEX2.NoN.fifo 2.08J", GBIFamily::F3DZEX2, kF3DEX2},
        FamilyCase{"L3DEX2.fifo 2.08", GBIFamily::L3DEX2, kF3DEX2},
        FamilyCase{"S2DEX 1.07", GBIFamily::S2DEX, kS2DEX},
        FamilyCase{"S2DEX2.fifo 2.08", GBIFamily::S2DEX2, kS2DEX2},
        FamilyCase{"ZSortp 0.33", GBIFamily::Unsupported, kCommon}));

// A raw number is the GBI opcode less 0xC0, so 0xE4 to 0xF0 become 0x24 to 0x30 and 0xF2 to 0xFF
// become 0x32 to 0x3F. The eight triangle commands sit at 0x08 to 0x0F.
TEST(RawTable, HoldsRdpCommandsAtRawNumbersAndTheTriangles) {
  GBIRegistry registry;
  const GBI* raw = registry.getRDPCommandTable();
  EXPECT_EQ(raw->family, GBIFamily::RDP);
  // Asking again must give the same table, so callers may hold on to the pointer.
  EXPECT_EQ(raw, registry.getRDPCommandTable());
  const std::set<unsigned> expected = std::set<unsigned>{0x00} + range(0x08, 0x0F) + range(0x24, 0x30) + range(0x32, 0x3F);
  EXPECT_EQ(entriesOf(*raw), expected);
  EXPECT_EQ(raw->functions[0x31], nullptr);  // 0xF1 has no RDP command
}

TEST_F(GbiFixture, FamilyConstantsFollowTheEncoding) {
  useMicrocode("F3DEX 1.23");
  // This reference is still read after the second setup below, so switching microcode must leave
  // the earlier table alive and in place.
  const GBI& f3dex = *interpreter.currentMicrocode();
  useMicrocode("F3DEX2.fifo 2.08");
  const GBI& f3dex2 = *interpreter.currentMicrocode();
  const std::uint32_t keys[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // Position k in both value lists belongs to key k. Key 1, for example, is 0x1 in F3DEX and 0x4
  // in F3DEX2, and key 10 is 0x3000 against 0x600.
  const std::uint32_t f3dValues[] = {0x0, 0x1, 0x0, 0x2, 0x0, 0x4, 0x2, 0x200, 0x1000, 0x2000, 0x3000};
  const std::uint32_t ex2Values[] = {0x0, 0x4, 0x0, 0x2, 0x0, 0x1, 0x0, 0x200000, 0x200, 0x400, 0x600};
  for (std::uint32_t k : keys) {
    // The count is asserted first because at() throws on a missing key, which would hide which key
    // it was.
    ASSERT_EQ(f3dex.indexMap.count(k), 1u) << k;
    EXPECT_EQ(f3dex.indexMap.at(k), f3dValues[k]) << k;
    ASSERT_EQ(f3dex2.indexMap.count(k), 1u) << k;
    EXPECT_EQ(f3dex2.indexMap.at(k), ex2Values[k]) << k;
  }
}

// The two lists are the calls expected from reset slot 0, for a task start, and slot 1, for a
// microcode load.
struct ResetCase {
  const char* microcode;
  std::vector<std::string> taskStart;
  std::vector<std::string> ucodeLoad;
};

class ResetSlots : public GbiFixture, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetSlots, RunForTaskStartAndMicrocodeLoad) {
  useMicrocode(GetParam().microcode);
  const GBI& gbi = *interpreter.currentMicrocode();
  for (int slot = 0; slot < 2; ++slot) {
    calls().clear();
    // A slot may be null. The call list then stays empty, which is what an empty list in the table
    // expects.
    if (gbi.resetFunctions[slot] != nullptr) gbi.resetFunctions[slot](&host);
    EXPECT_EQ(calls(), slot == 0 ? GetParam().taskStart : GetParam().ucodeLoad) << "slot " << slot;
  }
}

// The x vector, (0 1 0), is logged before the y vector, (1 0 0). The fog values are the multiplier
// 0x100 and offset 0.
const std::vector<std::string> kLookAtFog = {"rsp.setLookAtVectors (0 1 0) (1 0 0)", "rsp.setFog 0x100 0"};
const std::vector<std::string> kClip2 = {"rsp.setClipRatios 2"};
const std::vector<std::string> kObjState = {"rsp.setObjRenderMode 0", "rsp.clearObjectState"};

INSTANTIATE_TEST_SUITE_P(Families, ResetSlots,
                         ::testing::Values(ResetCase{"2.0D, 04-01-96 (F3D SDK 2.0E)", kLookAtFog, {}},
                                           ResetCase{"SW Version: Unknown (Beta)", kLookAtFog, {}},
                                           ResetCase{"F3DEX 1.23", kLookAtFog, kLookAtFog},
                                           ResetCase{"F3DEX2.fifo 2.08", kClip2, kClip2},
                                           ResetCase{"F3DZEX2.NoN.fifo 2.08J", kClip2, kClip2},
                                           ResetCase{"L3DEX2.fifo 2.08", kClip2, kClip2},
                                           ResetCase{"S2DEX 1.07", {"rsp.setObjRenderMode 0"}, {}},
                                           ResetCase{"S2DEX2.fifo 2.08", kObjState, kObjState}));

TEST_F(GbiFixture, TaskStartRunsTheFirstResetOnEveryTask) {
  useMicrocode("F3DEX2.fifo 2.08");
  // These are the addresses that slot 0 of prepareMicrocode handed out. useMicrocode has just
  // cleared the log, so the single clip ratio line can come only from this second start.
  interpreter.setupMicrocode(0x200000, 0x202000, true);  // same addresses: no detection
  EXPECT_EQ(calls(), kClip2);
}

}  // namespace
}  // namespace gbitest
