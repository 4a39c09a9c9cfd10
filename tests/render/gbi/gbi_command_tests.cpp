// Command words in, RSP and RDP calls out, per encoding.
#include "gbi_fixture.h"

namespace gbitest {
namespace {

// Triangle indices here are ten times the vertex slot, so 0x0A, 0x14 and 0x1E decode to 1, 2 and
// 3. A vertex load packs count - 1 and the first slot into one byte: 0xF2 means 16 vertices from
// slot 2. The light count is the word, less its top bit, divided by 32, minus 1, so 0x80000040
// gives 1.
constexpr const char* kF3D = "2.0D, 04-01-96 (F3D SDK 2.0E)";
// Opcode 0xB1 packs up to four triangles in nibbles, two indices from the second word and the
// third from the first: 0xB1000003 with 0x21 is 1 2 3. Zero in the second word draws nothing,
// whatever the first holds. 0xBD is a word move here, while on kF3D it pops a matrix.
constexpr const char* kAlpha = "SW Version: 2.0G, 09-30-96 (Alpha)";
// Leading all-zero triangles are still drawn while a later one has bits set, so 0x21000000 yields
// 0 0 0 three times before 1 2 0. 0x04 is a colour-indexed load here, whose byte 0x31 means 4
// vertices from slot 1.
constexpr const char* kBeta = "SW Version: Unknown (Beta)";
// The index scale is 5, not 10: 0x05, 0x0A and 0x0F are slots 1, 2 and 3. The vertex load
// 0x040F1000 takes its slot from 0x0F / 5 = 3 and its count from 0x1000 >> 9 = 8.
constexpr const char* kGamma = "SW Version: 2.0D, 04-01-96 (Gamma)";
// Indices are doubled, so 0x040A0C00 loads 0x0C00 >> 10 = 3 vertices from slot 0x0A / 2 = 5. A
// quad is split along its first and third corners into 1 2 3 and 1 3 4.
constexpr const char* kEX = "F3DEX 1.23";
// The vertex load names the slot after its last vertex: 0x01004014 holds count 4 and end 0x14 / 2
// = 10, so it starts at 6. Other mode 0xE200001C is 0x1C + 1 = 0x1D bits at shift 32 - 0x1D = 3.
// Matrix pops are given in bytes, 128 / 64 = 2, and the lowest matrix parameter bit is flipped, 3
// becoming 2.
constexpr const char* kEX2 = "F3DEX2.fifo 2.08";
// Paired with kEX2 to show that 0xD5 acts only on an H microcode, and there only when its low bit
// is set.
constexpr const char* kEX2H = "F3DEX2.fifo 2.04H";
// Opcode 0x04 branches on W instead of Z in this family. The case sets bit 0x100 as well, which
// must stay out of the vertex index: 0x0A / 2 = 5.
constexpr const char* kZEX2 = "F3DZEX2.NoN.fifo 2.08J";
// Opcodes 0x01 and 0x02 draw backgrounds here, though 0x01 loads a matrix on kF3D, so the handlers
// cannot be shared between the two tables.
constexpr const char* kS2D = "S2DEX 1.07";
// A texture rectangle is dropped unless the next command is 0xE1. In its case the first rectangle
// is followed by 0xF1 and leaves no call, and the second one draws.
constexpr const char* kS2D2 = "S2DEX2.fifo 2.08";
constexpr const char* kUnsupported = "ZSortp 0.33";

struct CommandCase {
  // Becomes the suffix of the test name, so it must be unique in the table and use only letters,
  // digits and underscores.
  const char* name;
  const char* microcode;
  // Leave out the end command, because the test body appends the one that suits the encoding.
  std::vector<Cmd> commands;
  // The complete log in order, so an unexpected extra call fails too. An empty list states that
  // the commands must decode to no call at all.
  std::vector<std::string> expected;
};

// GoogleTest prints a parameter through this operator when a case fails; without it the message
// would be a dump of the struct's bytes.
std::ostream& operator<<(std::ostream& os, const CommandCase& c) { return os << c.name; }

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class Commands : public GbiFixture, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, DecodeToTheseCalls) {
  const CommandCase& c = GetParam();
  useMicrocode(c.microcode);
  std::vector<Cmd> list = c.commands;
  // A handler at 0xDF marks the F3DEX2 style of encoding, whose list end is 0xDF; the other tables
  // end at 0xB8. The wrong choice would be skipped as an unserved opcode, as F3DEX2SkipsF3DEnd
  // shows for 0xB8, and the walk would run past the list.
  const bool ex2Encoding = interpreter.currentMicrocode()->functions[0xDF] != nullptr;
  list.push_back({ex2Encoding ? 0xDF000000u : 0xB8000000u, 0});
  run(list);
  EXPECT_EQ(calls(), c.expected);
}

// Some fields worth tracing: image widths are stored minus 1, so 0x13F is 0x140. Texture word
// 0x0A01 holds level 1 and tile 2 in 0x0A. Vertex offset 0x54 is 84 = 2 * 40 + 4, hence vertex 2,
// field 4. K2 joins the low four bits of the first word, 1010, with the top five of the second,
// 10101, into 0x155. Fog's 0xF060 is signed, -0xFA0.
const std::vector<CommandCase> kCases = {
    // Vertex loads and their index ranges.
    {"F3DVertices", kF3D, {{0x04F20000, 0x06000010}}, {"rsp.loadVertices 0x6000010 0x10 2"}},
    {"GammaVerticesScaledBy5", kGamma, {{0x040F1000, 0x06000010}}, {"rsp.loadVertices 0x6000010 8 3"}},
    {"F3DEXVertices", kEX, {{0x040A0C00, 0x06000000}}, {"rsp.loadVertices 0x6000000 3 5"}},
    {"F3DEX2VerticesEndIndex", kEX2, {{0x01004014, 0x06000010}}, {"rsp.loadVertices 0x6000010 4 6"}},
    {"BetaColorIndexed", kBeta, {{0x07000000, 0x06000100}, {0x04310000, 0x06000200}},
     {"rsp.setVertexColorBase 0x6000100", "rsp.loadColorIndexedVertices 0x6000200 4 1"}},
    // Triangles.
    {"F3DTri1", kF3D, {{0xBF000000, 0x000A141E}}, {"rsp.drawTriangle 1 2 3"}},
    {"F3DLine3DIsQuad", kF3D, {{0xB5000000, 0x0A141E28}}, {"rsp.drawTriangle 1 2 3", "rsp.drawTriangle 1 3 4"}},
    {"GammaTri1", kGamma, {{0xBF000000, 0x00050A0F}}, {"rsp.drawTriangle 1 2 3"}},
    {"GammaTri2", kGamma, {{0xB1050A0F, 0x00141914}},
     {"rsp.drawTriangle 1 2 3", "rsp.drawTriangle 4 5 4"}},
    {"F3DEXTri1", kEX, {{0xBF000000, 0x00020406}}, {"rsp.drawTriangle 1 2 3"}},
    {"F3DEXQuad", kEX, {{0xB5000000, 0x02040608}}, {"rsp.drawTriangle 1 2 3", "rsp.drawTriangle 1 3 4"}},
    {"F3DEX2Tri1", kEX2, {{0x05020406, 0}}, {"rsp.drawTriangle 1 2 3"}},
    {"F3DEX2Tri2", kEX2, {{0x06020406, 0x00080A0C}}, {"rsp.drawTriangle 1 2 3", "rsp.drawTriangle 4 5 6"}},
    {"F3DEX2QuadIsTwoTriangles", kEX2, {{0x07020406, 0x00080A0C}},
     {"rsp.drawTriangle 1 2 3", "rsp.drawTriangle 4 5 6"}},
    {"Tri4OneTriangle", kAlpha, {{0xB1000003, 0x21}}, {"rsp.drawTriangle 1 2 3"}},
    {"Tri4FourFromTopByte", kBeta, {{0xB1000000, 0x21000000}},
     {"rsp.drawTriangle 0 0 0", "rsp.drawTriangle 0 0 0", "rsp.drawTriangle 0 0 0", "rsp.drawTriangle 1 2 0"}},
    {"Tri4Empty", kAlpha, {{0xB100FFFF, 0}}, {}},
    // Other modes: F3D gives length and shift; F3DEX2 length - 1 and the
    // shift from the top, clamped at 0.
    {"F3DOtherModeH", kF3D, {{0xBA001402, 0x00300000}}, {"rsp.setOtherModeH 2 0x14 0x300000"}},
    {"F3DEX2OtherModeLRenderMode", kEX2, {{0xE200001C, 0x00552078}}, {"rsp.setOtherModeL 0x1D 3 0x552078"}},
    {"F3DEX2OtherModeHOneBit", kEX2, {{0xE3001F00, 1}}, {"rsp.setOtherModeH 1 0 1"}},
    {"F3DEX2OtherModeHShiftClamped", kEX2, {{0xE3002000, 1}}, {"rsp.setOtherModeH 1 0 1"}},
    {"F3DEX2OtherModeBothWordsThroughRsp", kEX2, {{0xEF002CF0, 0x0F0A4000}}, {"rsp.setOtherMode 0x2CF0 0xF0A4000"}},
    {"F3DOtherModeBothWordsStraightToRdp", kF3D, {{0xEF002CF0, 0x0F0A4000}}, {"rdp.setOtherMode 0x2CF0 0xF0A4000"}},
    // Geometry mode and texture.
    {"F3DGeometryMode", kF3D, {{0xB7000000, 0x00022000}, {0xB6000000, 0x00000200}},
     {"rsp.setGeometryMode 0x22000", "rsp.clearGeometryMode 0x200"}},
    {"F3DEX2GeometryMode", kEX2, {{0xD9FFFFFE, 0x00200000}}, {"rsp.modifyGeometryMode 0xFFFFFE 0x200000"}},
    {"F3DTexture", kF3D, {{0xBB000A01, 0x80008000}}, {"rsp.setTexture 2 1 1 0x8000 0x8000"}},
    {"F3DEX2Texture", kEX2, {{0xD7000A02, 0x80008000}}, {"rsp.setTexture 2 1 1 0x8000 0x8000"}},
    // Matrices.
    {"F3DMatrix", kF3D, {{0x01010040, 0x06000000}}, {"rsp.loadFixedMatrix 0x6000000 1"}},
    {"F3DEX2MatrixPushBitInverted", kEX2, {{0xDA380003, 0x06000000}}, {"rsp.loadFixedMatrix 0x6000000 2"}},
    {"F3DPopMatrix", kF3D, {{0xBD000000, 0}, {0xBD000000, 1}}, {"rsp.popMatrices 1"}},
    {"F3DEX2PopTwoMatrices", kEX2, {{0xD8380002, 128}}, {"rsp.popMatrices 2"}},
    {"F3DEX2Special1NotH", kEX2, {{0xD5000001, 0}}, {}},
    {"F3DEX2Special1H", kEX2H, {{0xD5000001, 0}, {0xD5000000, 0}}, {"rsp.recomputeCombinedMatrix"}},
    // Memory moves.
    {"F3DMoveMem", kF3D,
     {{0x03800010, 0x06000100}, {0x03820010, 0x06000110}, {0x03840010, 0x06000120}, {0x03860010, 0x06000130},
      {0x03940010, 0x06000140}, {0x03870010, 0x06000150}},
     {"rsp.loadViewport 0x6000100", "rsp.setLookAt 1 0x6000110", "rsp.setLookAt 0 0x6000120",
      "rsp.setLight 0 0x6000130", "rsp.setLight 7 0x6000140"}},
    {"F3DForcedMatrixSkipsThreeCommands", kF3D,
     {{0x039E0040, 0x06000200}, {0xBF000000, 0x000A141E}, {0xBF000000, 0x000A141E}, {0xBF000000, 0x000A141E},
      {0xBF000000, 0x00141E28}},
     {"rsp.forceMatrix 0x6000200", "rsp.drawTriangle 2 3 4"}},
    {"F3DEX2MoveMem", kEX2,
     {{0xDC080008, 0x06000100}, {0xDC00030A, 0x06000110}, {0xDC00060A, 0x06000120}, {0xDC00000A, 0x06000130},
      {0xDC00000E, 0x06000140}, {0xDC000002, 0x06000150}},
     {"rsp.loadViewport 0x6000100", "rsp.setLookAt 1 0x6000110", "rsp.setLight 0 0x6000120",
      "rsp.setLookAt 0 0x6000130", "rsp.forceMatrix 0x6000140"}},
    // Word moves.
    {"F3DMoveWord", kF3D,
     {{0xBC001806, 0x00100000}, {0xBC000002, 0x80000040}, {0xBC000404, 0x0000FFFE}, {0xBC001C04, 2},
      {0xBC002404, 2}, {0xBC000008, 0x1F40F060}, {0xBC00200A, 0xFF00FF00}, {0xBC20000A, 0xFF},
      {0xBC00540C, 0x12345678},
      {0xBC000000, 1}, {0xBC00000E, 1}},
     {"rsp.setSegment 6 0x100000", "rsp.setLightCount 1", "rsp.setClipRatio 0 -2", "rsp.setClipRatio 3 2",
      "rsp.setFog 0x1F40 -0xFA0", "rsp.setLightColor 1 0xFF00FF00", "rsp.setLightColor 0x100 0xFF",
      "rsp.modifyVertex 2 4 0x12345678"}},
    {"AlphaMoveWordAtBD", kAlpha, {{0xBD001806, 0x00100000}}, {"rsp.setSegment 6 0x100000"}},
    {"F3DEX2MoveWord", kEX2,
     {{0xDB060018, 0x00100000}, {0xDB000010, 0xAAAA5555}, {0xDB020000, 48}, {0xDB0A0018, 0xFF00FF00},
      {0xDB0C0000, 0}, {0xDB080000, 0x1F40F060}},
     {"rsp.setSegment 6 0x100000", "rsp.modifyMatrixWord 0x10 0xAAAA5555", "rsp.setLightCount 2",
      "rsp.setLightColor 1 0xFF00FF00", "rsp.setCombinedMatrixDirty true", "rsp.setFog 0x1F40 -0xFA0"}},
    {"S2DEXMoveWordHasNoFog", kS2D, {{0xBC000008, 0x1F40F060}, {0xBC001806, 0x00100000}},
     {"rsp.setSegment 6 0x100000"}},
    {"S2DEX2MoveWordHasNoFog", kS2D2, {{0xDB080000, 0x1F40F060}, {0xDB060018, 0x00100000}},
     {"rsp.setSegment 6 0x100000"}},
    // Branches read their target from G_RDPHALF_1.
    {"F3DEX2BranchZ", kEX2, {{0xE1000000, 0x06000100}, {0x0400000A, 0x12345678}},
     {"rsp.branchZ 0x6000100 5 0x12345678"}},
    {"F3DEXBranchZ", kEX, {{0xB4000000, 0x06000100}, {0xB000000A, 0x12345678}},
     {"rsp.branchZ 0x6000100 5 0x12345678"}},
    {"F3DZEX2BranchW", kZEX2, {{0xE1000000, 0x06000100}, {0x0400010A, 7}}, {"rsp.branchW 0x6000100 5 7"}},
    // Images: segmented through the RSP in every microcode table, straight
    // to the RDP where a table has only the common commands.
    {"F3DEX2Images", kEX2, {{0xFF10013F, 0x0F000000}, {0xFE000000, 0x0F100000}, {0xFD10001F, 0x06000000}},
     {"rsp.setColorImage 0 2 0x140 0xF000000", "rsp.setDepthImage 0xF100000", "rsp.setTextureImage 0 2 0x20 0x6000000"}},
    // RDP commands shared by every table.
    {"SetTile", kEX2, {{0xF5481100, 0x07395949}}, {"rdp.setTile 7 2 1 8 0x100 3 2 1 5 4 6 9"}},
    {"LoadTile", kEX2, {{0xF4010020, 0x0707C07C}}, {"rdp.loadTile 7 0x10 0x20 0x7C 0x7C"}},
    {"LoadBlockSizeTlut", kEX2, {{0xF3000000, 0x073FF100}, {0xF2000000, 0x0007C07C}, {0xF0000000, 0x0703C000}},
     {"rdp.loadBlock 7 0 0 0x3FF 0x100", "rdp.setTileSize 0 0 0 0x7C 0x7C", "rdp.loadTLUT 7 0 0 0x3C 0"}},
    {"PrimColorMinLevel5Bits", kEX2, {{0xFA003F80, 0xFF8000FF}}, {"rdp.setPrimColor 0x80 0x1F 0xFF8000FF"}},
    {"Colors", kEX2, {{0xFB000000, 0x11223344}, {0xF9000000, 0x55667788}, {0xF8000000, 0x99AABBCC}, {0xF7000000, 0xFFFEFFFE}},
     {"rdp.setEnvColor 0x11223344", "rdp.setBlendColor 0x55667788", "rdp.setFogColor 0x99AABBCC",
      "rdp.setFillColor 0xFFFEFFFE"}},
    {"ConvertK2StraddlesWords", kEX2, {{0xEC00000A, 0xA8000000}}, {"rdp.setConvert 0 0 0x155 0 0 0"}},
    {"Keys", kEX2, {{0xEB000000, 0x00A08040}, {0xEA123000, 0x11223344}},
     {"rdp.setKeyR 0x80 0x40 0xA0", "rdp.setKeyGB 0x11 0x22 0x123 0x33 0x44"}},
    {"FillRectAndScissor", kEX2, {{0xF64FC3BC, 0}, {0xED000000, 0x025003C0}},
     {"rdp.fillRect 0 0 0x4FC 0x3BC", "rdp.setScissor 2 0 0 0x500 0x3C0"}},
    {"PrimDepthAndCombine", kEX2, {{0xEE000000, 0x7FFF0001}, {0xFC121824, 0xFF33FFFF}},
     {"rdp.setPrimDepth 0x7FFF 1", "rdp.setCombine 0xFF33FFFFFC121824"}},
    {"SyncsDoNothingFullSyncInterrupts", kEX2, {{0xE6000000, 0}, {0xE7000000, 0}, {0xE8000000, 0}, {0xE9000000, 0}},
     {"state.fullSync", "state.raiseDPInterrupt"}},
    // A display-list texture rectangle takes its coordinates from the next
    // two commands and the walk resumes after them.
    {"TexRectConsumesTwoCommands", kEX2,
     {{0xE45003C0, 0x01010020}, {0xE1000000, 0x00200040}, {0xF1000000, 0x04000400}, {0x05020406, 0}},
     {"rdp.texRect 0x10 0x20 0x500 0x3C0 1 0x20 0x40 0x400 0x400 false", "rsp.drawTriangle 1 2 3"}},
    {"TexRectFlip", kF3D, {{0xE55003C0, 0x01010020}, {0xB3000000, 0xFFE00040}, {0xB4000000, 0x04000400}},
     {"rdp.texRect 0x10 0x20 0x500 0x3C0 1 -0x20 0x40 0x400 0x400 true"}},
    {"S2DEX2TexRectNeedsHalf1", kS2D2,
     {{0xE45003C0, 0x01010020}, {0xF1000000, 0x00200040}, {0xE45003C0, 0x01010020}, {0xE1000000, 0x00200040},
      {0xF1000000, 0x04000400}},
     {"rdp.texRect 0x10 0x20 0x500 0x3C0 1 0x20 0x40 0x400 0x400 false"}},
    // An all-zero background record at address 0: G_BG_1CYC lies outside
    // the (zero) scissor, G_BG_COPY sets its tiles and draws no strip, and an
    // all-zero texture record counts as loaded already.
    {"S2DEXObjects", kS2D, {{0x01000000, 0}, {0x02000000, 0}, {0xC1000000, 0}, {0xB1000000, 0x0008}},
     {"rdp.setTextureImage 0 0 0 0", "rdp.setTile 7 0 0 0 0 0 0 0 0 0 0 0", "rdp.setTile 0 0 0 0 0 0 0 0 0 0 0 0", "state.endTileCopyDraws", "rsp.setObjRenderMode 8"}},
    {"S2DEX2Objects", kS2D2, {{0x0A000000, 0}, {0x09000000, 0}, {0x08000000, 0}, {0x0B000000, 0x0008}},
     {"rdp.setTextureImage 0 0 0 0", "rdp.setTile 7 0 0 0 0 0 0 0 0 0 0 0", "rdp.setTile 0 0 0 0 0 0 0 0 0 0 0 0", "state.endTileCopyDraws", "rsp.setObjRenderMode 8"}},
    // Opcodes a family does not serve are skipped.
    {"F3DEX2SkipsF3DEnd", kEX2, {{0xB8000000, 0}, {0xC0000000, 0}, {0x05020406, 0}}, {"rsp.drawTriangle 1 2 3"}},
    {"GammaSkipsB4", kGamma, {{0xB4000000, 0x06000100}, {0xB3000000, 0x06000200}, {0xB2000000, 0x7}}, {}},
};

// The lambda replaces numeric suffixes with the case names, giving for example
// Table/Commands.DecodeToTheseCalls/F3DTri1, so filters keep working when cases are inserted.
INSTANTIATE_TEST_SUITE_P(Table, Commands, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Storing a half word makes no recorded call, so the table above cannot tell it from a skipped
// opcode; this test reads the host's fields instead. 0xB3 fills half1 here, where kEX uses 0xB4.
TEST_F(GbiFixture, GammaHalfWordsLiveOneOpcodeLower) {
  useMicrocode(kGamma);
  // This list bypasses the parameterized body and must carry its own 0xB8 end command.
  run({{0xB3000000, 0x06000100}, {0xB2000000, 0x7}, {0xB8000000, 0}});
  EXPECT_EQ(host.half1, 0x06000100u);
  EXPECT_EQ(host.half2, 7u);
}

// Calls the handler directly instead of walking a list. The colour image must reach the RDP with
// its address unchanged, since this table has no RSP handler to take it.
TEST_F(GbiFixture, UnsupportedMicrocodeTableHoldsOnlyRdpCommands) {
  useMicrocode(kUnsupported);
  const GBI& gbi = *interpreter.currentMicrocode();
  DisplayListCommand image{0xFF10013F, 0x0F000000};
  // Handlers take the address of the list pointer, which lets a command such as a texture
  // rectangle move the walk past the words it consumes.
  DisplayListCommand* cursor = &image;
  gbi.functions[0xFF](&host, &cursor);
  EXPECT_EQ(calls(), std::vector<std::string>{"rdp.setColorImage 0 2 0x140 0xF000000"});
}

}  // namespace
}  // namespace gbitest
