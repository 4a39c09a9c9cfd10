// Walks: where they go, where they end, and what they refuse.
#include <cstring>

#include "gbi_fixture.h"

namespace gbitest {
namespace {

constexpr const char* kEX2 = "F3DEX2.fifo 2.08";
constexpr std::uint32_t kSub = 0x120000;
constexpr Cmd kEnd2 = {0xDF000000, 0};
// Vertex indices are stored doubled, one per byte: tri(1, 2, 3) encodes as 0x05020406.
constexpr Cmd tri(std::uint32_t a, std::uint32_t b, std::uint32_t c) { return {0x05000000 | a << 17 | b << 9 | c << 1, 0}; }
std::string drawn(int a, int b, int c) {
  return "rsp.drawTriangle " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c);
}
// The top nibble of the marker's second word picks the action: 1 sets the extended opcode, 3 calls
// and 4 branches to the address in the remaining bits.
constexpr std::uint32_t kMarker = 0xE0000000u | 0x5A564Bu;

class Walks : public GbiFixture {
 protected:
  // The microcode fixes the encoding that the lists below are written in. The sublist draws 7 8 9,
  // so its vertex numbers tell its triangle apart from those of the main list.
  void SetUp() override {
    useMicrocode(kEX2);
    putList(kSub, {tri(7, 8, 9), kEnd2});
  }
};

// Opcode 0xDE with a zero second byte pushes the return address; the sublist's end command pops
// it, and the main list's end then finds the stack empty.
TEST_F(Walks, CallReturnsAfterTheCallingCommand) {
  run({{0xDE000000, kSub}, tri(1, 2, 3), kEnd2});
  EXPECT_EQ(calls(), (std::vector<std::string>{drawn(7, 8, 9), drawn(1, 2, 3)}));
  EXPECT_TRUE(host.stack.empty());
}

// The second byte 0x01 suppresses the push, so the sublist's end command finds nothing to return
// to and ends the whole walk.
TEST_F(Walks, BranchDoesNotReturn) {
  run({{0xDE010000, kSub}, tri(1, 2, 3), kEnd2});
  EXPECT_EQ(calls(), std::vector<std::string>{drawn(7, 8, 9)});
}

TEST_F(Walks, EndWithEmptyStackEndsTheWalk) {
  run({kEnd2, tri(1, 2, 3)});
  EXPECT_TRUE(calls().empty());
}

// Segment 6 plus offset 0x020000 gives 0x100000 + 0x20000 = 0x120000, which is kSub.
TEST_F(Walks, SegmentedCallTargetsAreTranslated) {
  host.rspOps.segments[6] = 0x100000;
  run({{0xDE000000, 0x06020000}, tri(1, 2, 3), kEnd2});
  EXPECT_EQ(calls(), (std::vector<std::string>{drawn(7, 8, 9), drawn(1, 2, 3)}));
}

// The sublist runs twice, but 4 5 6 must not appear: the marker branch pushes no return address,
// so the second run ends the walk.
TEST_F(Walks, MarkerCallAndBranch) {
  run({{kMarker, 0x30000000 | kSub}, tri(1, 2, 3), {kMarker, 0x40000000 | kSub}, tri(4, 5, 6), kEnd2});
  EXPECT_EQ(calls(), (std::vector<std::string>{drawn(7, 8, 9), drawn(1, 2, 3), drawn(7, 8, 9)}));
}

TEST_F(Walks, BookkeepingBracketsEveryWalk) {
  // Bookkeeping calls reach the log only with this flag set, which keeps the expected lists of the
  // other tests short.
  host.recordBookkeeping = true;
  run({tri(1, 2, 3), kEnd2});
  EXPECT_EQ(calls(), (std::vector<std::string>{"state.beginDisplayListTiming", "state.checkRDRAMChanges", drawn(1, 2, 3),
                                               "state.endDisplayListTiming"}));
  EXPECT_EQ(host.displayListAddress, kList);
  EXPECT_EQ(host.displayListCounter, 1u);
}

// Untrusted lists: each failure ends the walk with exactly one line.
struct BadWalk {
  // Becomes the suffix of the generated test name, so it must be unique and made of characters
  // that googletest accepts there.
  const char* name;
  std::vector<Cmd> list;
  // Compared with all of the captured stderr, so a second message fails the test as well.
  std::string line;
};

class RefusedWalks : public Walks, public ::testing::WithParamInterface<BadWalk> {};

TEST_P(RefusedWalks, EndWithOneLine) {
  // The limit appears in the expected text of BranchToSelf, so both must change together. It must
  // also stay well above the 64 call levels, or CallSelfForever would hit the command limit first.
  interpreter.setMaxWalkCommands(5000);
  ::testing::internal::CaptureStderr();
  run(GetParam().list);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, GetParam().line);
  // Nothing after the refusal ran.
  for (const std::string& call : calls()) EXPECT_NE(call, drawn(1, 2, 3));
}

// A branch to itself leaves the stack empty, so the command count has to stop it, while a call to
// itself grows the stack by a level per command and meets the nesting limit first. In 0x4FFFFFF0
// the leading 4 selects the branch and the reported offset is 0xFFFFF0. The triangle after each
// bad command would be drawn if the command were merely skipped.
INSTANTIATE_TEST_SUITE_P(
    Untrusted, RefusedWalks,
    ::testing::Values(
        BadWalk{"CallPastRdram", {{0xDE000000, 0x900000}, tri(1, 2, 3), kEnd2},
                "Display list command at RDRAM offset 0x900000 is outside RDRAM (0x800000 bytes) or misaligned; the "
                "display list ends.\n"},
        BadWalk{"BranchToSelf", {{0xDE010000, GbiFixture::kList}, tri(1, 2, 3)},
                "Display list at 0x100000 ran more than 5000 commands; the display list ends.\n"},
        BadWalk{"CallSelfForever", {{0xDE000000, GbiFixture::kList}, tri(1, 2, 3)},
                "Display list calls nest deeper than 64 levels; the display list ends.\n"},
        BadWalk{"MarkerBranchPastRdram", {{kMarker, 0x4FFFFFF0}, tri(1, 2, 3)},
                "Display list command at RDRAM offset 0xFFFFF0 is outside RDRAM (0x800000 bytes) or misaligned; the "
                "display list ends.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// One command is 8 bytes, so the one at kRdramSize - 8 still fits and must run. The refusal comes
// with the next fetch, at 0x800000.
TEST_F(Walks, ListRunningOffTheEndOfRdramEnds) {
  // The last command of RDRAM draws; the walk would go on past it.
  putList(RecordingHost::kRdramSize - 8, {tri(4, 5, 6)});
  ::testing::internal::CaptureStderr();
  run({{0xDE010000, RecordingHost::kRdramSize - 8}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Display list command at RDRAM offset 0x800000 is outside RDRAM (0x800000 bytes) or misaligned; the display "
            "list ends.\n");
  EXPECT_EQ(calls(), std::vector<std::string>{drawn(4, 5, 6)});
}

// A texture rectangle takes three 8-byte commands in a display list, and just two fit here. The
// reported offset is that of the third, and no rectangle may be emitted from the two that were
// readable.
TEST_F(Walks, MultiCommandEncodingCutByTheEndOfRdramIsNotDecoded) {
  putList(RecordingHost::kRdramSize - 16, {{0xE45003C0, 0x01010020}, {0xE1000000, 0x00200040}});
  ::testing::internal::CaptureStderr();
  run({{0xDE010000, RecordingHost::kRdramSize - 16}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Display list command at RDRAM offset 0x800000 is outside RDRAM (0x800000 bytes) or misaligned; the display "
            "list ends.\n");
  EXPECT_TRUE(calls().empty());
}

// The first 0x64 command comes before the marker that enables it and must pass without a call or
// an end to the walk. Setting the opcode to 0 at the end gives 0x05 back to the triangle handler,
// as the last draw shows.
TEST_F(Walks, ExtendedOpcodeOverridesTheFamilyHandler) {
  // 0x64 has no F3DEX2 entry; once enabled it is extended command 24 (pop
  // scissor). Enabled on 0x05, it takes over G_TRI1.
  run({{0x64000018, 0}, {kMarker, 0x10000064}, {0x64000018, 0}, {kMarker, 0x10000005}, {0x05000018, 0},
       {kMarker, 0x10000000}, tri(1, 2, 3), kEnd2});
  EXPECT_EQ(calls(), (std::vector<std::string>{"state.setInterpreterExtendedOpcode 0x64", "rdp.popScissor",
                                               "state.setInterpreterExtendedOpcode 5", "rdp.popScissor",
                                               "state.setInterpreterExtendedOpcode 0", drawn(1, 2, 3)}));
}

// The same extended command stands before and after the full sync, yet one popScissor is expected:
// the sync switches the extended opcode off within the running list.
TEST_F(Walks, FullSyncEndsTheExtendedCommands) {
  run({{kMarker, 0x10000064}, {0x64000018, 0}, {0xE9000000, 0}, {0x64000018, 0}, kEnd2});
  EXPECT_EQ(calls(), (std::vector<std::string>{"state.setInterpreterExtendedOpcode 0x64", "rdp.popScissor",
                                               "state.fullSync", "state.raiseDPInterrupt"}));
}

// In this encoding the marker itself has opcode 0, the same value that means no extended opcode is
// set. If 0 were matched like any other opcode, the marker would be taken for an extended command
// and could not enable anything.
TEST_F(Walks, ExtendedOpcodeOffLeavesOpcodeZeroToTheFamily) {
  useMicrocode("F3DEX 1.23");
  run({{0x005A564B, 0x10000064}, {0x64000017, 0}, {0xB8000000, 0}});
  EXPECT_EQ(calls(), (std::vector<std::string>{"state.setInterpreterExtendedOpcode 0x64", "rdp.pushScissor"}));
}

TEST_F(Walks, LoadingMicrocodeSwitchesTablesAtTheNextCommand) {
  const Segments f3dex = prepareMicrocode("F3DEX 1.23");
  // G_RDPHALF_1 gives the data segment, G_LOAD_UCODE the text; from the
  // next command on the F3DEX encoding applies (0xBF is its G_TRI1).
  run({{0xE1000000, f3dex.data}, {0xDD000000, f3dex.text}, {0xBF000000, 0x00020406}, {0xB8000000, 0}, kEnd2});
  // The pending draw call is submitted before the RSP is reconfigured, so geometry from the old
  // microcode isn't drawn with the new settings. The walk then ends at 0xB8, the F3DEX end
  // command.
  EXPECT_EQ(calls(), (std::vector<std::string>{"state.submitDrawCall", "rsp.configureForMicrocode false",
                                               "rsp.setLookAtVectors (0 1 0) (1 0 0)", "rsp.setFog 0x100 0",
                                               drawn(1, 2, 3)}));
  EXPECT_EQ(interpreter.currentMicrocode()->family, GBIFamily::F3DEX);
}

// The low three bits and the top byte of an address don't count, so the first two setups name the
// same microcode and log nothing but the clip ratios. An address 8 bytes on does count; its failed
// detection must clear the current microcode rather than keep the old one.
TEST_F(Walks, DetectionRunsOnlyWhenTheMaskedAddressesChange) {
  // useMicrocode put this build at 0x200000 / 0x202000.
  interpreter.setupMicrocode(0x200000 | 0x7, 0x202000 | 0x5000000, true);
  interpreter.setupMicrocode(0xFF200000, 0x202003, true);
  EXPECT_EQ(calls(), (std::vector<std::string>{"rsp.setClipRatios 2", "rsp.setClipRatios 2"}));
  interpreter.setupMicrocode(0x200008, 0x202000, true);  // text differs: detection fails
  EXPECT_EQ(interpreter.currentMicrocode(), nullptr);
}

// A game waiting for the full sync interrupt would hang if skipped lists dropped it. It is
// therefore raised for each list and the list counter still advances, while the message is printed
// once for both runs.
TEST(NoMicrocode, WalksAreSkippedButTheFullSyncInterruptStillComes) {
  kit::GameMemory memory;
  DisplayListInterpreter interpreter;
  RecordingHost host(memory, &interpreter);
  interpreter.setEmulatorState(&host);
  memory.set_u32(0x80100000, 0xE9000000);
  ::testing::internal::CaptureStderr();
  interpreter.runDisplayList(0x100000, reinterpret_cast<DisplayListCommand*>(memory.rdram() + 0x100000));
  interpreter.runDisplayList(0x100000, reinterpret_cast<DisplayListCommand*>(memory.rdram() + 0x100000));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "No recognised microcode; display lists are skipped.\n");
  EXPECT_EQ(host.calls(), (std::vector<std::string>{"state.raiseDPInterrupt", "state.raiseDPInterrupt"}));
  EXPECT_EQ(host.displayListCounter, 2u);
}

// Two full syncs in one skipped list give a single interrupt.
TEST_F(GbiFixture, UnsupportedMicrocodeListsAreSkipped) {
  useMicrocode("ZSortp 0.33");
  ::testing::internal::CaptureStderr();
  run({{0xE9000000, 0}, {0xE9000000, 0}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "The microcode has no command table of its own; display lists are skipped.\n");
  EXPECT_EQ(calls(), std::vector<std::string>{"state.raiseDPInterrupt"});
}

// ---- raw RDP lists --------------------------------------------------------

class RawWalks : public GbiFixture {
 protected:
  static constexpr std::uint32_t kRaw = 0x180000;
  const std::uint8_t* p(std::uint32_t offset) { return memory.rdram() + kRaw + offset; }
  // Takes byte offsets from kRaw with `to` exclusive, and passes the start both as an RDRAM offset
  // and as a host pointer; the two must name the same byte.
  void runRaw(std::uint32_t from, std::uint32_t to) { interpreter.runRDPCommands(kRaw + from, p(from), p(to)); }
  void runRawNull(std::uint32_t from) { interpreter.runRDPCommands(kRaw + from, p(from), nullptr); }
  // Decoded from the first four words in SetUp: the first holds the lower right corner 0x500,
  // 0x3C0, the second tile 1 and the upper left corner 0x10, 0x20, the last two the texture start
  // and steps.
  const std::string kTexRect = "rdp.texRect 0x10 0x20 0x500 0x3C0 1 0x20 0x40 0x400 0x400 false";
  void SetUp() override {
    // A 16-byte texture rectangle (raw 0x24), then a fill colour.
    put(kRaw, {0xE45003C0, 0x01010020, 0x00200040, 0x04000400, 0xF7000000, 0x12345678});
  }
};

// The end is exclusive, so 16 bytes complete the rectangle and nothing may be left in the carry.
TEST_F(RawWalks, CommandEndingExactlyAtTheEndIsRun) {
  runRaw(0, 16);
  EXPECT_EQ(calls(), std::vector<std::string>{kTexRect});
  EXPECT_EQ(host.rdpOps.carry.missing, 0u);
}

// Held bytes must survive calls that bring nothing, here an empty range and a null end. The last
// piece has 9 bytes: one completes the rectangle and eight form the fill colour.
TEST_F(RawWalks, CommandOneByteShortIsHeldUntilItsLastByteComes) {
  runRaw(0, 15);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(host.rdpOps.carry.held, 15u);
  EXPECT_EQ(host.rdpOps.carry.missing, 1u);
  runRaw(15, 15);   // empty range
  runRawNull(15);   // no end
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(host.rdpOps.carry.missing, 1u);
  runRaw(15, 24);
  EXPECT_EQ(calls(), (std::vector<std::string>{kTexRect, "rdp.setFillColor 0x12345678"}));
}

// With 3 bytes the first word is incomplete, so the command's length can't be worked out yet. The
// pieces add up to 3 + 7 = 10 held bytes; the last 14 supply the missing 6 and the 8-byte fill
// colour.
TEST_F(RawWalks, PieceShorterThanTheOpcodeWordIsCompleted) {
  runRaw(0, 3);
  runRaw(3, 10);
  EXPECT_TRUE(calls().empty());
  runRaw(10, 24);
  EXPECT_EQ(calls(), (std::vector<std::string>{kTexRect, "rdp.setFillColor 0x12345678"}));
}

// The top two bits of the opcode byte are ignored in raw lists, so 0xE4 counts as 0x24. The 8
// bytes at the end are enough for an extended command, whereas a texture rectangle would wait for
// 16.
TEST_F(RawWalks, ExtendedOpcodeMatchesTheSixBitOpcode) {
  interpreter.setExtendedCommandOpcode(0x64);  // never matches a 6-bit opcode
  runRaw(0, 24);
  EXPECT_EQ(calls(), (std::vector<std::string>{kTexRect, "rdp.setFillColor 0x12345678"}));
  calls().clear();
  put(kRaw + 24, {0xE4000018, 0});  // 6-bit opcode 0x24, extended command 24
  interpreter.setExtendedCommandOpcode(0x24);
  runRaw(24, 32);
  EXPECT_EQ(calls(), std::vector<std::string>{"rdp.popScissor"});
}

TEST_F(RawWalks, RangeOutsideRdramIsRefused) {
  ::testing::internal::CaptureStderr();
  // The range starts inside RDRAM and ends 8 bytes past it; it is refused whole rather than cut to
  // the part that fits.
  interpreter.runRDPCommands(0x7FFFF8, memory.rdram() + 0x7FFFF8, memory.rdram() + 0x800008);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Raw RDP commands at 0x7FFFF8 lie outside RDRAM (0x800000 bytes); skipped.\n");
  EXPECT_TRUE(calls().empty());
}

// ---- raw triangles --------------------------------------------------------

TEST_F(RawWalks, FlatTriangleHasNoAttributes) {
  // YL 20, YM 15, YH 10.25 pixels (s11.2); XL 30, XH 10, slope 1.
  put(kRaw, {0xC8000050, (60u << 16) | 41u, 30u << 16, 0, 10u << 16, 1u << 16, 0, 0});
  runRaw(0, 32);
  ASSERT_EQ(host.rdpOps.triangles.size(), 1u);
  // Worked through: V0 has x = 10 + 1 * (10.25 - 10) = 10.25, and V1 has x = 10 + 1 * (20 - 10) =
  // 20.
  const GBIRawTriangle& t = host.rdpOps.triangles[0];
  // V0 on the major edge at yh, V1 at yl, V2 at (xl, ym); x0 = xh - slope * floor(yh).
  EXPECT_FLOAT_EQ(t.positions[0][0], 10.25f);
  EXPECT_FLOAT_EQ(t.positions[0][1], 10.25f);
  EXPECT_FLOAT_EQ(t.positions[1][0], 20.0f);
  EXPECT_FLOAT_EQ(t.positions[1][1], 20.0f);
  EXPECT_FLOAT_EQ(t.positions[2][0], 30.0f);
  EXPECT_FLOAT_EQ(t.positions[2][1], 15.0f);
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(t.positions[v][2], 0.0f);
    EXPECT_EQ(t.positions[v][3], 1.0f);
    EXPECT_EQ(t.texcoords[v][0], 0.0f);
    EXPECT_EQ(t.colors[v][0], 0.0f);
    EXPECT_EQ(t.colors[v][3], 0.0f);
  }
}

// Every x gradient is left at zero, so the expected values depend on the start values and the
// per-line steps alone.
TEST_F(RawWalks, ShadeTextureAndDepthAreEvaluatedFromTheMajorEdge) {
  // Opcode 0x0F: shade, texture and depth; tile 2, levels 3; YH = 10.25
  // so attributes are taken at dy0 = 0.25 from the scanline y = 10.
  std::vector<std::uint32_t> w(4 * 2 + 16 + 16 + 4, 0);
  w[0] = 0xCF000000u | (3u << 19) | (2u << 16) | 80u;
  w[1] = (60u << 16) | 41u;
  w[2] = 30u << 16;
  w[4] = 10u << 16;
  w[5] = 0;  // vertical major edge
  // The coefficient blocks follow the 8 edge words in a fixed order: 16 words of shade from 8, 16
  // of texture from 24, 4 of depth from 40.
  std::uint32_t* shade = &w[8];
  shade[0] = (255u << 16) | 128u;  // R 255, G 128
  shade[1] = (64u << 16) | 255u;   // B 64, A 255
  shade[8] = (4u << 16);           // dR/de = 4 per line
  std::uint32_t* texture = &w[24];
  texture[0] = (32u << 16) | 16u;  // S 32.0, T 16.0
  texture[1] = (1u << 16);         // W 1.0
  std::uint32_t* depth = &w[40];
  // Depth is scaled by 2^31, so 0x40000000 reads as 0.5.
  depth[0] = 0x40000000u;  // Z 0.5
  depth[2] = 0x04000000u;  // dZ/de 1/32
  for (std::size_t i = 0; i < w.size(); ++i) put(kRaw + 4 * static_cast<std::uint32_t>(i), {w[i]});
  runRaw(0, static_cast<std::uint32_t>(w.size() * 4));
  ASSERT_EQ(host.rdpOps.triangles.size(), 1u);
  const GBIRawTriangle& t = host.rdpOps.triangles[0];
  EXPECT_EQ(t.tile, 2);
  EXPECT_EQ(t.levels, 3);
  // Gives 256 / 255, slightly above 1: colours past full intensity are passed on unclamped.
  EXPECT_FLOAT_EQ(t.colors[0][0], (255.0f + 4.0f * 0.25f) / 255.0f);
  EXPECT_FLOAT_EQ(t.colors[0][1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(t.colors[1][0], (255.0f + 4.0f * 10.0f) / 255.0f);
  EXPECT_FLOAT_EQ(t.colors[2][2], 64.0f / 255.0f);
  // Without G_TP_PERSP: texture coordinate = S * 1024 / 16384, w = 1.
  EXPECT_FLOAT_EQ(t.texcoords[0][0], 2.0f);
  EXPECT_FLOAT_EQ(t.texcoords[0][1], 1.0f);
  EXPECT_FLOAT_EQ(t.positions[0][3], 1.0f);
  EXPECT_FLOAT_EQ(t.positions[0][2], 0.5f + 0.25f / 32.0f);
  // V1 lies at y = 20, ten lines below the scanline where the attributes start.
  EXPECT_FLOAT_EQ(t.positions[1][2], 0.5f + 10.0f / 32.0f);

  // With G_TP_PERSP: S / W * 1024 and w = 65536000 / W.
  host.rdpOps.otherModeHighWord = 1u << 19;
  runRaw(0, static_cast<std::uint32_t>(w.size() * 4));
  ASSERT_EQ(host.rdpOps.triangles.size(), 2u);
  EXPECT_FLOAT_EQ(host.rdpOps.triangles[1].texcoords[0][0], 32.0f * 1024.0f);
  EXPECT_FLOAT_EQ(host.rdpOps.triangles[1].positions[0][3], 65536000.0f);
}

}  // namespace
}  // namespace gbitest
