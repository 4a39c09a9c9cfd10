/*
 * Drives the emulator state through its RSP and RDP calls and checks what arrives in the workload:
 * draw calls, tiles, loads, groups, S2D commands and texture dumps. Setters change registers and
 * mark change flags. A triangle or rectangle copies the marked values into the pending draw call,
 * and submitting places that call in the last projection of the last framebuffer pair. Texture and
 * combiner state therefore come before the draw, and the texture pass, which replays loads and
 * hashes tiles, comes after submission. Steps within a test share one state, so later ones build
 * on what earlier ones left.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

#include "hle_fixture.h"

namespace {
using hletest::HleTest;

// The transform range starts empty, with its minimum at 0xFFFF and its maximum at 0, and both
// rectangles start inverted for the same reason: a real 0 or a real rectangle could not be told
// from "nothing yet".
TEST_F(HleTest, PendingDrawCallStartsAtItsDefaults) {
  const render::DrawCall& c = state.drawCall;
  EXPECT_EQ(c.callIndex, 0u);
  EXPECT_EQ(c.minWorldTransformIndex, 0xFFFF);
  EXPECT_EQ(c.maxWorldTransformIndex, 0);
  EXPECT_EQ(c.triangleCount, 0u);
  EXPECT_TRUE(c.rect.isInverted());
  EXPECT_TRUE(c.scissorRect.isInverted());
  // 0x800 stands for an edge without an origin, the value the rectangle scaling leaves unsnapped.
  EXPECT_EQ(c.rectLeftOrigin, 0x800);
  EXPECT_EQ(c.scissorRightOrigin, 0x800);
  EXPECT_EQ(c.colorCombiner, 0u);
  // The low 28 bits are set, so the first draw copies every attribute instead of relying on a
  // setter having run.
  EXPECT_EQ(state.changeFlags.value, 0x0FFFFFFFu);
  EXPECT_FLOAT_EQ(state.extendedPoint[0], 8092.0f);
  EXPECT_EQ(state.declaredFrameRate, 0xFFFF);
  EXPECT_EQ(state.extendedRenderToRAM, 0xFF);
}

// One-cycle mode runs on the second cycle's combiner fields, so the second word alone decides
// there. Two-cycle mode also reads the first cycle's fields.
TEST(CombinerTextures, WhichTexturesTheCombinerSamples) {
  // Second-cycle colour d (second word bits 6-8) and first-cycle colour a
  // (first word bits 20-23); 1 names TEXEL0, 2 TEXEL1.
  const std::uint64_t shadeOnly = std::uint64_t(4u << 6) << 32;
  // The first command word sits in the low 32 bits and the second in the high 32, hence the shift
  // by 32 after the field's own shift.
  const std::uint64_t texel0In1Cycle = std::uint64_t(1u << 6) << 32;
  const std::uint64_t texel1InFirstCycle = (2u << 20) | (std::uint64_t(4u << 6) << 32);
  struct Case {
    std::uint64_t combiner;
    std::uint32_t otherModeH;
    bool t0, t1;
  };
  // Bits 20-21 of otherModeH choose the cycle type: 0x000000 is one cycle, 0x100000 two, 0x200000
  // copy and 0x300000 fill. The last two override the combiner, which is why shadeOnly samples
  // texture 0 in copy mode and texel0In1Cycle samples nothing in fill mode.
  const Case cases[] = {
      {shadeOnly, 0x000000, false, false},
      {texel0In1Cycle, 0x000000, true, false},
      {texel1InFirstCycle, 0x100000, false, true},  // 2-cycle: the first cycle's TEXEL1
      {shadeOnly, 0x200000, true, false},           // copy mode samples texture 0
      {texel0In1Cycle, 0x300000, false, false},     // fill mode samples nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::combinerUsesTexture(c.combiner, c.otherModeH, 0, false), c.t0) << std::hex << c.combiner;
    EXPECT_EQ(render::combinerUsesTexture(c.combiner, c.otherModeH, 1, false), c.t1) << std::hex << c.combiner;
  }
}

// Gives each of the eight tiles its own TMEM address and leaves one triangle's vertices loaded, so
// a test only has to choose a tile and draw.
class DrawCallTiles : public HleTest {
 protected:
  void SetUp() override {
    simpleScene();
    // Tile t starts at TMEM word t * 32, so a recorded tmem of 96 can only have come from tile 3.
    for (std::uint8_t t = 0; t < 8; ++t) rdp().setTile(t, 0, 2, 8, t * 32, 0, 0, 0, 0, 0, 0, 0);
    // Vertices are 16 bytes apart in memory, which is what lets one load of three from 0x2000 fill
    // slots 0 to 2.
    vertex(0x2000, 0, 0, 0);
    vertex(0x2010, 1, 0, 0);
    vertex(0x2020, 0, 1, 0);
    rsp().loadVertices(0x2000, 3, 0);
  }
  // Closes the pending draw call and returns the record it became. The reference points into the
  // projection's storage, which a later submission may move, so values needed afterwards have to
  // be copied first.
  const render::DrawCall& submitted() {
    state.submitDrawCall();
    auto& p = work().lastFramebufferPair().lastProjection();
    return p.drawCalls[p.drawCallCount - 1];
  }
};

// Level 7 asks for eight tiles starting at tile 5. The tile number is taken modulo 8, so after 5,
// 6 and 7 the fourth entry is tile 0 with tmem 0, not a read past the last tile.
TEST_F(DrawCallTiles, TextureLodUsesTheLevelTilesWrappingAtEight) {
  rsp().setTexture(5, 7, 1, 0xFFFF, 0xFFFF);
  rsp().setOtherModeH(1, 16, 0x10000);  // texture LOD
  rsp().drawTriangle(0, 1, 2);
  const render::DrawCall& call = submitted();
  ASSERT_EQ(call.tileCount, 8u);
  const std::uint16_t expected[8] = {5, 6, 7, 0, 1, 2, 3, 4};
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(work().drawTiles[call.tileIndex + i].tile.tmem, expected[i] * 32);
}

// The environment colour does not affect which tiles are sampled, so the second draw call reuses
// the first one's range instead of adding an identical tile record.
TEST_F(DrawCallTiles, ColourOnlyChangeKeepsTheTileRange) {
  rsp().setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
  rdp().setCombine(std::uint64_t(1u << 6) << 32);
  rsp().drawTriangle(0, 1, 2);
  // Copied by value, because the next submission can invalidate the reference that submitted()
  // returns.
  const std::uint32_t first = submitted().tileIndex;
  rdp().setEnvColor(0x12345678);
  rsp().drawTriangle(0, 1, 2);
  const render::DrawCall& call = submitted();
  EXPECT_EQ(call.tileIndex, first);
  EXPECT_EQ(call.tileCount, 1u);
}

TEST_F(DrawCallTiles, TileLayoutFields) {
  // A clamped 32-bit RGBA tile at tmem 0x120 with less than one texel.
  rdp().setTile(0, 0, 3, 16, 0x120, 0, 2, 2, 0, 0, 0, 0);
  // Corners are in quarter texels, so 3 is 0.75 of a texel. The sample width still comes out as 1,
  // not 0.
  rdp().setTileSize(0, 0, 0, 3, 3);
  rsp().setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
  rdp().setCombine(std::uint64_t(1u << 6) << 32);
  rsp().drawTriangle(0, 1, 2);
  const render::DrawCall& call = submitted();
  const render::DrawCallTile& t = work().drawTiles[call.tileIndex];
  const render::RDPTile& g = work().rdpTiles[call.tileIndex];
  EXPECT_EQ(t.sampleWidth, 1);
  // The line is 16 TMEM words of 8 bytes, giving a stride of 128 bytes. A 32-bit texel is split
  // over both halves of TMEM with 2 bytes in each, so those 128 bytes hold 64 texels, which is 16
  // << 2. The address turns from words into bytes in the same way: 0x120 * 8 = 0x900.
  EXPECT_EQ(t.lineWidth, 16u << 2);
  EXPECT_EQ(g.stride, 128u);
  EXPECT_EQ(g.address, 0x120u * 8);
  EXPECT_EQ(g.cms, 2u);
  EXPECT_EQ(g.nativeSampler, 1u + 3 * 2 + 2);
  EXPECT_EQ(call.loadCount, 0u);
}

TEST_F(DrawCallTiles, LoadsAreCountedIntoTheNextDrawCall) {
  rsp().setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
  rdp().setCombine(std::uint64_t(1u << 6) << 32);
  rdp().setTextureImage(0, 2, 32, 0x10000);
  // Load corners are in quarter texels and inclusive, so 31 << 2 covers texels 0 to 31. The
  // identical second load is counted as well, since loads are recorded without comparing them.
  rdp().loadTile(0, 0, 0, 31 << 2, 31 << 2);
  rdp().loadTile(0, 0, 0, 31 << 2, 31 << 2);
  rsp().drawTriangle(0, 1, 2);
  const render::DrawCall& call = submitted();
  EXPECT_EQ(call.loadIndex, 0u);
  EXPECT_EQ(call.loadCount, 2u);

  // The texture pass replays them into TMEM and hashes the tile once.
  std::uint32_t loadIndex = 0, tileIndex = 0;
  // loadIndex is a cursor that the call moves past the loads it replays, here from 0 to 2. Both
  // cursors have to start at the pair's first entries.
  state.processPairTextures(work(), work().lastFramebufferPair(), loadIndex, tileIndex);
  EXPECT_EQ(loadIndex, 2u);
  EXPECT_NE(work().drawTiles[call.tileIndex].hash, 0u);
  EXPECT_EQ(state.tmemHashSet.queuedHashes.size(), 1u);
}

// A second flush of the same pair must not overwrite the first, so the reason stays 5 and does not
// become 3.
TEST_F(HleTest, FlushedPairRecordsTheFramebufferAndIsFlushedOnce) {
  simpleScene();
  rdp().setOtherMode(0x300000, 0);
  // Fill mode includes the last row and column, so corners at 319 and 239 cover 320x240 pixels. At
  // 2 bytes each that makes the 153600 drawn bytes expected below.
  rdp().fillRect(0, 0, 319 << 2, 239 << 2);
  state.submitDrawCall();
  state.flushFramebufferPair(5);
  state.flushFramebufferPair(3);
  EXPECT_EQ(work().framebufferPairs[0].flushReason, 5u);
  render::Framebuffer* fb = state.framebufferTracker.findFramebuffer(0x100000);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->height, 240u);
  EXPECT_EQ(fb->maxDrawnBytes, 320u * 2 * 240);
  EXPECT_TRUE(rdp().colorImageChanged);
}

TEST_F(HleTest, DrawCallGroupsRecordOnlyWhenSomethingWasDrawn) {
  // The group is identified by this variable's address; its value plays no part.
  static const int id = 0;
  state.openDrawCallGroup(&id);
  state.closeDrawCallGroup();
  EXPECT_TRUE(work().drawCallGroups.empty());
  rdp().setColorImage(0, 2, 320, 0x100000);
  state.openDrawCallGroup(&id);
  rdp().fillRect(0, 0, 40, 40);
  rdp().fillRect(0, 0, 40, 40);
  // Closing counts both fills although nothing here submits the second one, so a draw call that is
  // still pending belongs to the group too.
  state.closeDrawCallGroup();
  ASSERT_EQ(work().drawCallGroups.size(), 1u);
  EXPECT_EQ(work().drawCallGroups[0].drawCallCount, 2u);
}

TEST_F(HleTest, AnS2DCommandListsItsBackgroundsCallsAndTheHashOfItsImage) {
  rdp().setColorImage(0, 2, 320, 0x100000);
  rdp().setOtherMode(0x300000, 0);
  // Fills the 256 bytes of a 16x8 image of 16-bit texels with 64 different words. 0x80200000 is
  // the CPU's address for physical 0x200000, which is what the command is given.
  for (std::uint32_t i = 0; i < 16 * 8 * 2; i += 4) memory.set_u32(0x80200000u + i, 0x01020304u * (i + 1));
  state.beginS2DCommand();
  state.endS2DCommand(0x200000, 16, 8, 0, 2);
  EXPECT_TRUE(work().s2dCommands.empty()) << "nothing drawn, nothing listed";

  rdp().fillRect(0, 0, 40, 40);  // drawn before: not the background's
  // Draws one background as two rectangles between begin and end, so each command should claim
  // exactly two draw calls.
  auto background = [&](std::uint16_t width, std::uint16_t height) {
    state.beginS2DCommand();
    rdp().fillRect(0, 0, 40, 40);
    rdp().fillRect(0, 40, 40, 80);
    state.endS2DCommand(0x200000, width, height, 0, 2);
  };
  // With the earlier fill as draw call 0, the three backgrounds take calls 1-2, 3-4 and 5-6.
  background(16, 8);
  background(8, 16);  // the same bytes in another shape
  // Byte 100 lies inside the 256 hashed bytes, so the third background has the first one's shape
  // but different contents.
  memory.set_u32(0x80200000u + 100, 0);
  background(16, 8);
  const std::vector<render::S2DCommand>& commands = work().s2dCommands;
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].framebufferPairIndex, 0u);
  EXPECT_EQ(commands[0].projectionIndex, 0u);
  EXPECT_EQ(commands[0].drawCallIndex, 1u);
  EXPECT_EQ(commands[0].drawCallCount, 2u);
  EXPECT_EQ(commands[1].drawCallIndex, 3u);
  EXPECT_NE(commands[0].textureHash, 0u);
  // 16x8 and 8x16 cover the same bytes, so this holds only if the dimensions are part of the hash.
  EXPECT_NE(commands[1].textureHash, commands[0].textureHash);
  EXPECT_NE(commands[2].textureHash, commands[0].textureHash);
}

}  // namespace

namespace {
using SampleCount = hletest::HleTest;
// The index is the base-2 logarithm of the count, and an unsupported count leaves it alone. The
// order of the cases matters: 16 keeps the 2 set by 4, and 3 keeps the 3 set by 8.
TEST_F(SampleCount, IndexIgnoresUnsupportedCounts) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {{4, 2}, {16, 2}, {8, 3}, {3, 3}, {1, 0}};
  for (auto [count, index] : cases) {
    state.updateMultisampling(count);
    EXPECT_EQ(state.sampleCountIndex, index) << count;
  }
  state.beginDisplayListTiming();
  // Zero is accepted because nothing runs between the two calls and the clock may not have
  // advanced.
  EXPECT_GE(state.endDisplayListTiming(), 0);
}
}  // namespace

namespace {
using Attributes = hletest::HleTest;
TEST_F(Attributes, EverySetterMarksItsAttribute) {
  namespace a = render::attribute;
  struct Case {
    const char* name;
    std::function<void(render::EmulatorState&)> call;
    // A bit number, not a mask; the check shifts 1 by it.
    std::uint32_t bit;
  };
  const Case cases[] = {
      {"scissor", [](auto& s) { s.rdp->setScissor(0, 0, 0, 40, 40); }, a::kScissor},
      {"combine", [](auto& s) { s.rdp->setCombine(0x1234); }, a::kCombiner},
      {"texture image", [](auto& s) { s.rdp->setTextureImage(0, 2, 8, 0x1000); }, a::kTexture},
      {"tile size", [](auto& s) { s.rdp->setTileSize(1, 0, 0, 4, 4); }, a::kTexture},
      {"other mode", [](auto& s) { s.rdp->setOtherMode(0x100000, 0x30); }, a::kOtherMode},
      {"geometry mode", [](auto& s) { s.rsp->setGeometryMode(0x4); }, a::kGeometryMode},
      {"prim colour", [](auto& s) { s.rdp->setPrimColor(1, 2, 3); }, a::kPrimColor},
      {"env colour", [](auto& s) { s.rdp->setEnvColor(1); }, a::kEnvColor},
      {"fog colour", [](auto& s) { s.rdp->setFogColor(1); }, a::kFogColor},
      {"fill colour", [](auto& s) { s.rdp->setFillColor(1); }, a::kFillColor},
      {"blend colour", [](auto& s) { s.rdp->setBlendColor(1); }, a::kBlendColor},
      {"prim depth", [](auto& s) { s.rdp->setPrimDepth(1, 2); }, a::kPrimDepth},
      {"convert", [](auto& s) { s.rdp->setConvert(1, 2, 3, 4, 5, 6); }, a::kConvert},
      {"key", [](auto& s) { s.rdp->setKeyGB(1, 2, 3, 4, 5); }, a::kKey},
      {"object render mode", [](auto& s) { s.rsp->setObjRenderMode(1); }, a::kExtendedValue},
      {"extended flags", [](auto& s) { s.rdp->setExtendedFlagBits1to2(3); }, a::kExtendedFlags},
  };
  for (const Case& c : cases) {
    // Cleared before each setter so that the equality below also catches a setter that marks more
    // than its own attribute.
    state.changeFlags.clearAll();
    c.call(state);
    EXPECT_EQ(state.changeFlags.value, 1u << c.bit) << c.name;
  }
  // The first draw copies everything marked, then the flags are clear.
  state.changeFlags = render::StateChangeFlags::fromBits(0x0FFFFFFFu);
  // The setters' values from the loop are still in the registers. The draw needs a colour image to
  // go to before it can copy them.
  state.rdp->setColorImage(0, 2, 320, 0x100000);
  state.rdp->fillRect(0, 0, 40, 40);
  EXPECT_FALSE(state.changeFlags.any());
  EXPECT_EQ(state.drawCall.colorCombiner, 0x1234u);
  // The two-bit value 3 is stored from bit 1 upwards, so it reads back as 3 << 1 = 6.
  EXPECT_EQ(state.drawCall.rdpExtendedFlags, 6u);
  EXPECT_EQ(state.drawCall.convertK[5], 6);
}
}  // namespace

namespace {
using DrawCallTextureDumps = DrawCallTiles;

// The state hands the hash set its own TMEM, load records and RDRAM: the
// dumped RDRAM bytes are the loaded texels in the console's byte order.
TEST_F(DrawCallTextureDumps, DumpsFollowTheStatesDumpFolder) {
  namespace fs = std::filesystem;
  // The random suffix keeps test processes running at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("zvk-state-dumps-" + std::to_string(std::random_device{}()));
  fs::create_directories(folder);
  // The 64 bytes are all different, so a swapped byte order cannot pass unnoticed. The value wraps
  // at 256: byte 63 would be 316 and is stored as 60, and the comparison below applies the same
  // cast.
  for (std::uint32_t i = 0; i < 64; i++) byte(0x10000 + i, static_cast<std::uint8_t>(i * 5 + 1));
  rsp().setTexture(0, 0, 1, 0xFFFF, 0xFFFF);
  rdp().setCombine(std::uint64_t(1u << 6) << 32);
  rdp().setTextureImage(0, 2, 32, 0x10000);
  rdp().loadTile(0, 0, 0, 31 << 2, 0);  // one row of 32 RGBA16 texels
  rsp().drawTriangle(0, 1, 2);
  const render::DrawCall& call = submitted();
  // Dumping has to be on before the texture pass, because the files are written while that pass
  // handles the tile.
  state.startDumpingTextures(folder);
  std::uint32_t loadIndex = 0, tileIndex = 0;
  state.processPairTextures(work(), work().lastFramebufferPair(), loadIndex, tileIndex);
  const std::uint64_t hash = work().drawTiles[call.tileIndex].hash;
  char base[32];
  // The name is the hash as 16 zero-padded hex digits plus ".v5", 19 characters and a terminator,
  // which fits the 32 bytes.
  std::snprintf(base, sizeof base, "%016llx.v5", static_cast<unsigned long long>(hash));
  std::ifstream in(folder / (std::string(base) + ".rice.rdram"), std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  // An assertion and not an expectation, because the loop below would otherwise index past the end
  // of a short or missing file.
  ASSERT_GE(bytes.size(), 64u);
  for (std::uint32_t i = 0; i < 64; i++) EXPECT_EQ(std::uint8_t(bytes[i]), std::uint8_t(i * 5 + 1)) << i;
  EXPECT_TRUE(fs::exists(folder / (std::string(base) + ".tile.json")));

  // Stopped, a new texture writes nothing; started again, the old one is dumped again.
  fs::remove_all(folder);
  fs::create_directories(folder);
  state.stopDumpingTextures();
  // Forgetting the queued hash makes the texture count as new again, so the empty folder shows
  // that dumping is off and not that the texture was already known.
  state.tmemHashSet.queuedHashes.clear();
  work().drawTiles[call.tileIndex].hash = 0;  // hashed from TMEM again, not carried
  // Both cursors go back to the start so that the same load and tile are processed again.
  loadIndex = tileIndex = 0;
  state.processPairTextures(work(), work().lastFramebufferPair(), loadIndex, tileIndex);
  EXPECT_TRUE(fs::is_empty(folder));
  // queuedHashes is deliberately left as it is here: the dump has to come back because dumping was
  // started again, not because the hash was forgotten.
  state.startDumpingTextures(folder);
  work().drawTiles[call.tileIndex].hash = 0;
  loadIndex = tileIndex = 0;
  state.processPairTextures(work(), work().lastFramebufferPair(), loadIndex, tileIndex);
  EXPECT_TRUE(fs::exists(folder / (std::string(base) + ".tmem")));
  fs::remove_all(folder);
}
}  // namespace
