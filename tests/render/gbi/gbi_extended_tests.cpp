// The marker operations and the extended commands: units consumed and the
// calls they make.
#include "gbi_fixture.h"
#include "render/gbi_extended.h"

namespace gbitest {
namespace {

// The low 24 bits 0x5A564B are what makes this 0xE0 word a marker: MarkerOperations sends 0x5A564C
// in the same place and expects no call from it.
constexpr std::uint32_t kMarker = 0xE0000000u | 0x5A564Bu;

class Extended : public GbiFixture {
 protected:
  // The family matters to the results: the FloatMatrix case expects flags 0x02 to arrive as 3,
  // because the push value of this family is XORed in.
  void SetUp() override { useMicrocode("F3DEX2.fifo 2.08"); }

  // Runs one extended command (with the words after it) outside a walk and
  // returns how many 8-byte units it consumed.
  std::uint32_t dispatch(const std::vector<Cmd>& cmds) {
    // The command is rewritten at kList on each call, so one test can dispatch many commands in a
    // row, while the recorded calls pile up until they are cleared.
    putList(kList, cmds);
    DisplayListCommand* cursor = at(kList);
    dispatchExtendedCommand(&host, &cursor);
    // The dispatcher leaves the cursor on the last unit it used, because a walk steps on by one
    // itself. An unmoved cursor therefore counts as 1 unit, and one moved by two counts as 3.
    return static_cast<std::uint32_t>(cursor - at(kList)) + 1;
  }
};

TEST_F(Extended, UnitsOfEveryIndex) {
  std::vector<std::uint32_t> units(kExtendedCommandCount, 1);
  // Indexes not named here or on the next line keep the default of one unit. A wrong count would
  // make a walk read the parameter words of a command as the next command.
  for (std::uint32_t i : {2u, 8u}) units[i] = 3;
  for (std::uint32_t i : {3u, 4u, 5u, 6u, 7u, 12u, 19u, 20u, 48u, 49u}) units[i] = 2;
  // Two zero units follow each command, so that even a three-unit command reads words this test
  // wrote and not leftovers from the previous index.
  for (std::uint32_t i = 0; i < kExtendedCommandCount; ++i)
    EXPECT_EQ(dispatch({{0x64000000 | i, 0}, {0, 0}, {0, 0}}), units[i]) << "index " << i;
  // The loop above made real calls, which have to go before the check that unknown indexes make
  // none.
  calls().clear();
  // Indexes 54, 55 and the largest that fits in 24 bits have no entry. They still count as one
  // unit, so a walk moves past them.
  for (std::uint32_t i : {54u, 0x36u + 1, 0xFFFFFFu}) EXPECT_EQ(dispatch({{0x64000000 | i, 0}}), 1u) << i;
  EXPECT_TRUE(calls().empty());
}

// The whole call list is compared with expected, so a missing call, an additional one or a changed
// order fails the case. An empty list states that the command makes no call.
struct ExtendedCase {
  const char* name;
  std::vector<Cmd> cmds;
  std::vector<std::string> expected;
};

class ExtendedCalls : public Extended, public ::testing::WithParamInterface<ExtendedCase> {};

TEST_P(ExtendedCalls, Decode) {
  dispatch(GetParam().cmds);
  EXPECT_EQ(calls(), GetParam().expected);
}

// The tail of a formatted alignment whose command carries no bounds: minX and minY at the lowest
// 32-bit value, maxX and maxY at the highest. The leading space and closing brace let it complete
// a string that ends after the offsets.
const std::string kNoBounds = " -0x80000000 -0x80000000 0x7FFFFFFF 0x7FFFFFFF}";

// Most words pack several fields, and the expected text shows them unpacked. In TexRectAligned the
// low three bits of the first parameter give tile 5, the 12 bits from bit 3 give left origin
// 0x200, the 12 bits from bit 15 give right origin 0x400, and bit 27 gives the flip. Coordinates
// are signed 16-bit halves, so 0x0010FFF0 reads as 0x10 and -0x10. A new case needs values that
// differ from field to field, or swapped fields go unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedCalls,
    ::testing::Values(
        ExtendedCase{"NoEffect", {{0x64000000, 0}}, {}},
        ExtendedCase{"TexRectAligned",
                     {{0x64000002, 0x08000000u | (1024u << 15) | (512u << 3) | 5u},
                      {0x0010FFF0, 0x05000400},
                      {0x00200040, 0xFC000400}},
                     {"rdp.texRectAligned 0x10 -0x10 0x500 0x400 5 0x20 0x40 -0x400 0x400 true {0x200 0x400 0 0 0 0" +
                      kNoBounds}},
        ExtendedCase{"FillRectAligned",
                     {{0x64000003, (1024u << 12) | 0u}, {0x00100020, 0x00300040}},
                     {"rdp.fillRectAligned 0x10 0x20 0x30 0x40 {0 0x400 0 0 0 0" + kNoBounds}},
        ExtendedCase{"ViewportAligned",
                     {{0x64000004, 512}, {0, 0x06000040}},
                     {"rsp.loadViewportWithOrigin 0x6000040 0x200 0 0"}},
        ExtendedCase{"ScissorAligned",
                     {{0x64000005, (2048u << 14) | (0u << 2) | 2u}, {0x00000000, 0x05000400}},
                     {"rdp.setScissorAligned 2 0 0 0x500 0x400 {0 0x800 0 0 0 0" + kNoBounds}},
        ExtendedCase{"RectAlignment",
                     {{0x64000006, (1024u << 12) | 1024u}, {0xFFF00000, 0x00000010}},
                     {"rdp.setRectAlign {0x400 0x400 -0x10 0 0 0x10" + kNoBounds}},
        ExtendedCase{"ViewportAlignment",
                     {{0x64000007, 1024}, {0xFFC00008, 0}},
                     {"rsp.setViewportOrigin 0x400 -0x40 8"}},
        ExtendedCase{"ScissorAlignment",
                     {{0x64000008, 0}, {0, 0}, {0xFFFF0000, 0x05000400}},
                     {"rdp.setScissorAlign {0 0 0 0 0 0 -1 0 0x500 0x400}"}},
        ExtendedCase{"RefreshRate", {{0x64000009, 0x1003C}}, {"state.setDeclaredFrameRate 0x3C"}},
        ExtendedCase{"VertexTest", {{0x6400000A, 0x1FF}}, {"rsp.beginVertexTest 0xFF"}},
        ExtendedCase{"TransformGroup",
                     {{0x6400000C, 0x12345678},
                      {1u | 2u | 4u | (1u << 3) | (2u << 5) | (3u << 7) | (1u << 9) | (2u << 11) | (3u << 13) |
                           (1u << 15) | (2u << 17) | (1u << 19) | (3u << 20) | (2u << 22) | (1u << 24),
                       0}},
                     {"rsp.setTransformGroup 0x12345678 true true 1 {1 2 3 1 2 3 2 1 1 2 3 1} false"}},
        ExtendedCase{"TransformGroupEdit", {{0x64000013, 0x06000100}, {0, 0}},
                     {"rsp.setTransformGroup 0x6000100 false false 0 {0 0 0 0 0 0 0 0 0 0 0 0} true"}},
        // Bit 8 of word1 is no projection flag; the flag's bit in word0
        // makes the index 269, which has no entry.
        ExtendedCase{"PopTransformGroups", {{0x6400000D, 0x103}}, {"rsp.popTransformGroups 3 false"}},
        ExtendedCase{"PopTransformGroupsFlagBit", {{0x6400010D, 0x3}}, {}},
        ExtendedCase{"ExtendedFlags", {{0x6400000E, 3}}, {"rdp.setExtendedFlagBit0 1"}},
        ExtendedCase{"ExtendedFlags1to2", {{0x6400000F, 7}}, {"rdp.setExtendedFlagBits1to2 3"}},
        ExtendedCase{"ForceBranch", {{0x64000011, 1}}, {"rsp.setBranchOverride true"}},
        ExtendedCase{"RenderToRAM", {{0x64000012, 3}}, {"state.setExtendedRenderToRAM 1"}},
        ExtendedCase{"VerticesWithShift", {{0x64000014, 0x0402}, {0, 0x06000200}},
                     {"rsp.loadVerticesWithPrevious 0x6000200 4 2"}},
        ExtendedCase{"Stacks", {{0x64000019, 0}}, {"rsp.pushOtherMode"}},
        ExtendedCase{"WorkloadScalar", {{0x6400002B, 2048}}, {"state.setExtendedScale 2"}},
        ExtendedCase{"ExtendedAddressing", {{0x6400002C, 1}}, {"state.setExtendedAddressing true"}},
        ExtendedCase{"ProjectionAndView", {{0x6400002D, 0x06000300}}, {"rsp.setProjectionAdjustment 0x6000300"}},
        ExtendedCase{"NearClippingOn", {{0x6400002F, 1}}, {"rsp.setNoNearClipping false"}},
        // G_MTX push convention of F3DEX2: the family's push value (1) is
        // XORed in.
        ExtendedCase{"FloatMatrix", {{0x64000030, 0x02}, {0, 0x06000400}}, {"rsp.loadFloatMatrix 0x6000400 3"}},
        ExtendedCase{"AttributeStream", {{0x64000031, 0x3}, {0x06000500, 0x06000600}},
                     {"rsp.setVertexOverride true 1 0x6000500 0x6000600"}},
        ExtendedCase{"AttributeStreamPastTheTwo", {{0x64000031, 0x5}, {0x06000500, 0x06000600}}, {}},
        ExtendedCase{"WorkloadPair", {{0x64000032, 0xFFF00040}}, {"state.setExtendedPoint -0x10 0x40"}},
        ExtendedCase{"RectMode", {{0x64000033, 0x7}}, {"rdp.setRectFlag 3"}},
        ExtendedCase{"RectAutoAlign", {{0x64000034, 0x1FF}}, {"rdp.setRectAutoAlign 0xFF"}},
        ExtendedCase{"WorkloadFlag", {{0x64000035, 1}}, {"state.setExtendedWorkloadFlag true"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Extended, MarkerOperationZeroTellsTheGameTheCommandsExist) {
  // Segment 2 plus offset 0x10 gives physical 0x150010, which the check reads back through
  // 0x80150010. The top nibble of the marker's second word is 0, which selects the operation.
  host.rspOps.segments[2] = 0x150000;
  run({{kMarker, 0x02000010}, {0xDF000000, 0}});
  EXPECT_EQ(memory.u32(0x80150010), 1u);
}

TEST_F(Extended, MarkerWriteOutsideRdramIsRefused) {
  // 0x7FFFF0 + 0x10 = 0x800000, the first address past the 8 MiB that the host reports.
  host.rspOps.segments[2] = 0x7FFFF0;
  // This known value shows that the write was really dropped, and not merely reported on stderr.
  memory.set_u32(0x80800000, 0xAAAAAAAA);
  ::testing::internal::CaptureStderr();
  run({{kMarker, 0x02000010}, {0xDF000000, 0}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Extended command write at 0x800000 is outside RDRAM (0x800000 bytes); ignored.\n");
  EXPECT_EQ(memory.u32(0x80800000), 0xAAAAAAAAu);
}

TEST_F(Extended, MarkerOperations) {
  // The top nibble of the second word picks the operation: 1 sets the opcode from the low bits, 2
  // clears it, while 5 and 0xF make no call. Markers go on working after the opcode has been set.
  run({{kMarker, 0x10000064}, {kMarker, 0x10000000}, {kMarker, 0x10000064}, {kMarker, 0x20000000},
       {kMarker, 0x5FFFFFFF}, {kMarker, 0xF0000000}, {0xE0000000 | 0x5A564C, 0x10000064}, {0xDF000000, 0}});
  EXPECT_EQ(calls(), (std::vector<std::string>{"state.setInterpreterExtendedOpcode 0x64",
                                               "state.setInterpreterExtendedOpcode 0",
                                               "state.setInterpreterExtendedOpcode 0x64",
                                               "state.clearInterpreterExtendedOpcode"}));
  // The near-marker at the end carries 0x10000064, so taking it for a marker would leave 0x64
  // here.
  EXPECT_EQ(interpreter.extendedCommandOpcode(), 0);
}

}  // namespace
}  // namespace gbitest
