// The full sync over recording services: what it writes into the workload
// it closes, what it asks of the renderer, and how it begins the next one.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "hle_fixture.h"
#include "recording_rhi.h"
#include "render/emulator_state.h"
#include "render/fixed_passes.h"

namespace {

using render::DrawCall;
using render::FramebufferPair;
using render::Projection;
using render::Workload;

// Two workload slots as the stage's ring, and a log of every call.
struct RecordingServices : render::FullSyncServices {
  std::array<Workload, 2> slots;
  // Counts commits and is never wrapped here: writeCursor and writeSlot reduce it modulo 2, so
  // after the first commit it is 1 and slot 1 is the one to write.
  std::uint32_t cursor = 0;
  std::vector<std::string> calls;
  std::vector<render::VIRegisters> presented;
  // This pointer and the two below stay null unless a fixture sets them. Plain FullSync tests run
  // that way, so the sync has to cope with getting no worker, targets or cache.
  render::CommandWorker* worker = nullptr;
  render::RenderTargetTable* targets = nullptr;
  render::RenderFramebufferCache* cache = nullptr;
  bool ignoreTracked = false;

  void requestSpecializedShader(const render::RenderParams&) override { calls.push_back("requestShader"); }
  void holdTextureDeletion() override { calls.push_back("hold"); }
  void releaseTextureDeletion() override { calls.push_back("release"); }
  render::CommandWorker* framebufferWorker() override { return worker; }
  render::RenderTargetTable* renderTargets() override { return targets; }
  render::RenderFramebufferCache* framebufferCache() override { return cache; }
  void bindWorkloadBuffers(render::CommandWorker*, Workload&, float, float) override { calls.push_back("bind"); }
  void beginWorkload(render::CommandWorker*, float) override { calls.push_back("begin"); }
  void addFramebufferPair(render::CommandWorker*, const render::FramebufferPairDraw& d) override {
    // The number logged here is the pair's index in the workload, while drawFramebufferPair logs
    // an index within the batch. The same pair can therefore show up as "add 2" and "draw 0".
    calls.push_back("add " + std::to_string(d.pairIndex));
  }
  void drawFramebufferPair(render::CommandWorker*, std::uint32_t index) override {
    calls.push_back("draw " + std::to_string(index));
  }
  std::uint32_t writeCursor() override { return cursor % 2; }
  // Moves the cursor on at once, so from here writeSlot hands out the other slot, and the workload
  // just closed is the one committed() finds.
  void commitSlot() override {
    calls.push_back("commit");
    ++cursor;
  }
  Workload* writeSlot() override { return &slots[cursor % 2]; }
  bool ignoreTrackedFramebuffers() override { return ignoreTracked; }
  void updateScreen(const render::VIRegisters& vi, bool early) override {
    calls.push_back(early ? "present early" : "present");
    presented.push_back(vi);
  }

  // Matches whole entries only: counting "present" leaves out "present early", and counting "add"
  // finds nothing because those entries carry an index.
  std::size_t count(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c == name ? 1 : 0;
    return n;
  }
  // Calls in order, leaving out the shader requests.
  std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c != "requestShader") out.push_back(c);
    return out;
  }
};

// Wires the recording services and plain configuration objects into the emulator state. A test
// fills work() through pair() and call() or through the RDP, runs state.fullSync(), then reads the
// result through committed(), since work() is by then the next slot.
class FullSync : public hletest::HleTest {
 protected:
  // The context holds pointers to the fixture's own members, so a test can still change a
  // configuration or the developer flag after setup and the sync sees it. Slot 0 must be begun and
  // made current here, because the sync itself only begins the slot that follows a commit.
  FullSync() {
    context.emulatorConfig = &emulatorConfig;
    context.enhancementConfig = &enhancementConfig;
    context.developerMode = &developer;
    context.userConfig = &userConfig;
    context.fullSync = &services;
    state.setup(context);
    services.slots[0].begin(0);
    state.setWorkload(&services.slots[0]);
  }

  // A pair at the colour image with one projection of the kind; its draw
  // calls come from call().
  FramebufferPair& pair(std::uint32_t kind = Projection::Perspective, std::uint32_t address = 0x100000,
                        std::uint16_t width = 320) {
    Workload& w = work();
    // Size code 2 means 16-bit pixels, so a row takes width * 2 bytes: 640 for the default width
    // of 320.
    w.appendFramebufferPair(address, 0, 2, width, 0x200000);
    FramebufferPair& p = w.lastFramebufferPair();
    p.appendProjection(0, kind);
    return p;
  }
  // Returns the stored call, not the local copy, so a test can go on setting fields such as
  // primColor or loadIndex up to the sync. The single triangle gives each call three raw vertices,
  // which the vertexStart checks count on.
  DrawCall& call(FramebufferPair& p, std::uint32_t otherModeL = 0, std::uint32_t otherModeH = 0) {
    DrawCall c;
    c.otherModeL = otherModeL;
    c.otherModeH = otherModeH;
    c.triangleCount = 1;
    p.appendDrawCall(c);
    Workload& w = work();
    w.flushedPairCount = w.framebufferPairCount;  // as the interpreter's flushes leave it
    return p.lastProjection().drawCalls[p.lastProjection().drawCallCount - 1];
  }
  // The workload the last full sync committed.
  Workload& committed() { return services.slots[(services.cursor + 1) % 2]; }
  // Looks only at projection 0, which is enough because pair() appends exactly one.
  const DrawCall& committedCall(std::uint32_t pairIndex = 0, std::uint32_t index = 0) {
    return committed().framebufferPairs[pairIndex].projections[0].drawCalls[index];
  }

  render::EmulatorConfiguration emulatorConfig;
  render::EnhancementConfiguration enhancementConfig;
  render::UserConfiguration userConfig;
  bool developer = false;
  RecordingServices services;
  render::EmulatorContext context;
};

// ------------------------------------------------------------ shader flags

struct FlagCase {
  const char* name;
  std::uint32_t kind;
  // Texture steps per pixel with ten fraction bits: 1024 is one texel per pixel, 512 half a texel,
  // and a negative value runs the texture backwards.
  std::int16_t dsdx, dtdy;
  std::uint32_t extendedFlags;
  render::UserConfiguration::Upscale2D upscale;
  // The position of the bit to test in the flag word. Only that bit is compared, so a row says
  // nothing about the others.
  std::uint32_t bit;
  bool set;
};

TEST(ShaderFlags, RectanglesAndUpscaling) {
  using U = render::UserConfiguration::Upscale2D;
  // Bit 0 marks a rectangle and bit 27 upscaling. For rectangles the setting decides together with
  // the size of the step, so -1024 counts as a unit step just as 1024 does; the extended flag and
  // 3D projections get bit 27 even under Original.
  const FlagCase cases[] = {
      {"rectangle bit", Projection::Rectangle, 1024, 1024, 0, U::ScaledOnly, 0, true},
      {"perspective has no rectangle bit", Projection::Perspective, 0, 0, 0, U::ScaledOnly, 0, false},
      {"unit steps are not upscaled", Projection::Rectangle, 1024, 1024, 0, U::ScaledOnly, 27, false},
      {"negative unit steps are not upscaled", Projection::Rectangle, -1024, 1024, 0, U::ScaledOnly, 27, false},
      {"a step of 0.5 is upscaled", Projection::Rectangle, 512, 1024, 0, U::ScaledOnly, 27, true},
      {"original keeps scaled rectangles", Projection::Rectangle, 512, 1024, 0, U::Original, 27, false},
      {"all upscales unit steps", Projection::Rectangle, 1024, 1024, 0, U::All, 27, true},
      {"the extended flag upscales", Projection::Rectangle, 1024, 1024, 1, U::Original, 27, true},
      {"3D is always upscaled", Projection::Perspective, 1024, 1024, 0, U::Original, 27, true},
  };
  const std::vector<render::RDPTile> rdpTiles;
  const std::vector<render::DrawCallTile> drawTiles;
  for (const FlagCase& c : cases) {
    Projection p;
    p.kind = c.kind;
    DrawCall d;
    d.rectDsdx = c.dsdx;
    d.rectDtdy = c.dtdy;
    d.rdpExtendedFlags = c.extendedFlags;
    render::ShaderFlagInputs in;
    in.projection = &p;
    in.call = &d;
    in.rdpTiles = &rdpTiles;
    in.drawTiles = &drawTiles;
    in.upscale2D = c.upscale;
    EXPECT_EQ(((render::shaderFlags(in) >> c.bit) & 1u) != 0, c.set) << c.name;
  }
}

TEST(ShaderFlags, TileFieldsUnderTextureLOD) {
  std::vector<render::RDPTile> rdpTiles(2, render::RDPTile{});
  std::vector<render::DrawCallTile> drawTiles(2);
  rdpTiles[0].cms = 1;
  rdpTiles[0].cmt = 2;
  rdpTiles[0].nativeSampler = 5;
  rdpTiles[1] = rdpTiles[0];
  // The tiles now differ in nativeSampler alone, which does not make them count as different. The
  // check on bits 23 to 26 below expects 5, not 9, and so shows that the second slot was filled
  // from the first tile.
  rdpTiles[1].nativeSampler = 9;
  Projection p;
  p.kind = Projection::Perspective;
  DrawCall d;
  d.tileIndex = 0;
  d.tileCount = 2;
  d.otherModeH = 0x10000;  // texture LOD
  // The inputs hold pointers, so the later changes to rdpTiles and d reach the next shaderFlags
  // call without building this again.
  render::ShaderFlagInputs in{&p, &d, &rdpTiles, &drawTiles};

  // Equal tiles: everything from the first tile, for both slots.
  std::uint32_t f = render::shaderFlags(in);
  EXPECT_EQ((f >> 7) & 1u, 0u);
  EXPECT_EQ((f >> 9) & 3u, 1u);
  EXPECT_EQ((f >> 11) & 3u, 2u);
  EXPECT_EQ((f >> 13) & 3u, 1u);
  EXPECT_EQ((f >> 19) & 15u, 5u);
  EXPECT_EQ((f >> 23) & 15u, 5u);

  // Differing tiles: bit 7 and no tile fields.
  rdpTiles[1].siz = 2;
  f = render::shaderFlags(in);
  EXPECT_EQ((f >> 7) & 1u, 1u);
  // The mask covers bits 9 to 16, the wrap fields of both slots; the one below covers bits 19 to
  // 26, the two sampler fields.
  EXPECT_EQ(f & 0x1FE00u, 0u);
  EXPECT_EQ(f & 0x7F80000u, 0u);

  // Without LOD the second slot is the second tile.
  d.otherModeH = 0;
  // The tiles still differ in siz, but bit 7 stays clear because the comparison matters only while
  // texture LOD is on.
  f = render::shaderFlags(in);
  EXPECT_EQ((f >> 7) & 1u, 0u);
  EXPECT_EQ((f >> 23) & 15u, 9u);
}

TEST(ShaderFlags, PrecisionAndSampleCount) {
  const std::vector<render::RDPTile> rdpTiles;
  const std::vector<render::DrawCallTile> drawTiles;
  Projection p;
  p.kind = Projection::Perspective;
  DrawCall d;
  render::ShaderFlagInputs in{&p, &d, &rdpTiles, &drawTiles};
  in.highPrecisionColor = true;
  in.sampleCountIndex = 2;
  // The shift leaves the top three bits: high precision sets bit 29 and the sample count index
  // sits in bits 30 and 31, so (2 << 1) | 1 gives 101 in binary.
  EXPECT_EQ(render::shaderFlags(in) >> 29, 0b101u);
}

// ----------------------------------------------------------------- blender

TEST(Blender, ModesFollowTheBitFields) {
  struct Case {
    const char* name;
    std::uint32_t l, h;
    bool standard;
    std::uint32_t mode;
  };
  // In l, 0x4000 is the force-blend bit and the upper half picks the blender inputs; in h,
  // 0x100000 selects two cycles and 0x200000 copy mode. The standard flag and the mode are
  // separate answers: the second row is non-standard but has a mode of its own, the third is
  // non-standard with mode 0.
  const Case cases[] = {
      {"one cycle without force blend", 0x00500000, 0x000000, true, 0},
      {"two cycles, force blend, memory in both", 0x00504000, 0x100000, false, 1},
      // Both cycles input x alpha + memory x (1 - alpha): the second input
      // of each cycle is 1, so neither special mode applies.
      {"two cycles, force blend, 0x00550000", 0x00554000, 0x100000, false, 0},
      {"copy mode never blends", 0x00500000, 0x200000, true, 0},
  };
  for (const Case& c : cases) {
    const render::BlenderCheck b = render::checkBlender(c.l, c.h);
    EXPECT_EQ(b.standard, c.standard) << c.name;
    EXPECT_EQ(b.mode, c.mode) << c.name;
  }
}

// A warning needs a blender that is non-standard and has no special mode, and developer mode on
// top. The first sync uses the very call that warns in the second, so only the developer flag
// makes the difference.
TEST_F(FullSync, TheBlenderWarningNamesPairProjectionAndCallInDeveloperModeOnly) {
  call(pair(), 0x00554000, 0x100000);
  state.fullSync();
  EXPECT_TRUE(committed().warnings.empty());
  // Bits 5 and 6 of the flags carry the blender mode, and they are filled in whether or not
  // warnings are collected.
  EXPECT_EQ((committedCall().renderParams.flags >> 5) & 3u, 0u);

  developer = true;
  // This ordinary pair takes index 0, so that the pair index expected in the warning is 1 and
  // cannot be mistaken for a field left at zero.
  call(pair(), 0, 0);
  FramebufferPair& second = pair();
  call(second, 0x00504000, 0x100000);  // mode 1: no warning
  call(second, 0x00554000, 0x100000);
  state.fullSync();
  ASSERT_EQ(committed().warnings.size(), 1u);
  const render::WorkloadWarning& w = committed().warnings[0];
  EXPECT_EQ(w.kind, 2u);
  // The values are the pair, the projection and the call, in that order: second pair, first
  // projection, second call.
  EXPECT_EQ(w.values[0], 1u);
  EXPECT_EQ(w.values[1], 0u);
  EXPECT_EQ(w.values[2], 1u);
  EXPECT_EQ(w.message,
            "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might "
            "not be intentional.");
  EXPECT_EQ((committedCall(1, 0).renderParams.flags >> 5) & 3u, 1u);
}

// ------------------------------------------------------------ tile checks

TEST_F(FullSync, TileWarningsNameTheTile) {
  developer = true;
  // No pair or call is added, so the warnings must come from going through the workload's tile
  // table rather than from its draws.
  Workload& w = work();
  w.drawTiles.resize(3);
  w.rdpTiles.resize(3, render::RDPTile{});
  for (auto& t : w.drawTiles) {
    t.valid = 1;
    // A zero mask counts as clamping, so both masks are set to keep each tile down to the one
    // problem given to it below.
    t.tile.masks = t.tile.maskt = 4;
  }
  w.drawTiles[0].tile.cms = 2;  // clamp in S
  // Tile coordinates are in quarter texels: the left edge is at texel 10 and the right edge at
  // texel 5.
  w.drawTiles[0].tile.uls = 40;
  w.drawTiles[0].tile.lrs = 20;
  w.drawTiles[1].tile.maskt = 0;  // no mask clamps too
  w.drawTiles[1].tile.ult = 40;
  w.drawTiles[1].tile.lrt = 20;
  w.drawTiles[2].exceedsTMEM = 1;
  w.drawTiles[2].sampleWidth = w.drawTiles[2].sampleHeight = 64;
  // A tile line is counted in words of 8 bytes, so 64 rows of 100 words span 51200 bytes against
  // the 4096 that TMEM holds. The exceedsTMEM flag itself is set by hand above.
  w.drawTiles[2].tile.line = 100;
  state.fullSync();
  ASSERT_EQ(committed().warnings.size(), 3u);
  EXPECT_EQ(committed().warnings[0].message,
            "Texture tile #0: The tile uses horizontal clamp, but the left coordinate is a higher value than the right "
            "coordinate. Only one column of pixels can be used.");
  EXPECT_EQ(committed().warnings[1].message,
            "Texture tile #1: The tile uses vertical clamp, but the top coordinate is a higher value than the bottom "
            "coordinate. Only one row of pixels can be used.");
  EXPECT_EQ(committed().warnings[2].message,
            "Texture tile #2: The tile can sample more bytes than what TMEM can hold due to using a big mask or big "
            "clamp coordinates. Unable to provide a fast path for texture sampling.");
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(committed().warnings[i].kind, 1u);
    EXPECT_EQ(committed().warnings[i].values[0], i);
  }
}

TEST_F(FullSync, ATileCopyTooSmallForWhatTheTileAddressesFallsBackToTMEM) {
  Workload& w = work();
  w.drawTiles.resize(2);
  w.rdpTiles.resize(2, render::RDPTile{});
  for (auto& t : w.drawTiles) {
    t.valid = 1;
    t.fromTileCopy = 1;
    // Both tiles start out marked as too big for TMEM. The sync clears the mark only where the
    // copy takes over, since that tile no longer reads TMEM.
    t.exceedsTMEM = 1;
    t.tile.cms = t.tile.cmt = 2;
    // The lower right coordinate is inclusive and in quarter texels: 252 / 4 + 1 = 64. A 64 x 64
    // copy covers that, while a 32 x 32 one does not.
    t.tile.lrs = t.tile.lrt = 63 * 4;  // 64 texels
    t.rect = render::SubpixelRect::fromCorners(0, 0, 64, 64);
  }
  w.drawTiles[0].tileCopyWidth = w.drawTiles[0].tileCopyHeight = 64;
  w.drawTiles[1].tileCopyWidth = w.drawTiles[1].tileCopyHeight = 32;
  state.fullSync();
  EXPECT_EQ(committed().drawTiles[0].fromTileCopy, 1u);
  EXPECT_EQ(committed().drawTiles[0].exceedsTMEM, 0u);
  EXPECT_EQ(committed().drawTiles[1].fromTileCopy, 0u);
  EXPECT_EQ(committed().drawTiles[1].exceedsTMEM, 1u);
}

// A clamped 64 x 64 tile pointed at a 32 x 32 copy: only the texels the
// draw's coordinates reach decide whether the copy can stand in for TMEM;
// without them the whole tile would count and the copy never serve.
TEST_F(FullSync, ATileCopyServesADrawWhoseTexcoordsStayInsideIt) {
  struct Case {
    const char* name;
    bool rectangle;       // a texture rectangle, else a raw triangle
    std::int32_t texels;  // how far the coordinates reach in S and T
    bool served;
  };
  const Case cases[] = {
      {"rectangle inside the copy", true, 16, true},
      {"rectangle past the copy", true, 48, false},
      {"triangle inside the copy", false, 20, true},
      {"triangle past the copy", false, 40, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round sets the scene up again and ends in its own sync, so the rounds alternate between
    // the two slots and committedCall() always finds the draw of the current round.
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setOtherMode(0, 0);                          // one cycle
    rdp().setCombine(std::uint64_t(1u << 6) << 32);    // TEXEL0
    rdp().setTile(0, 0, 2, 16, 0, 0, 2, 2, 0, 0, 0, 0);  // clamped in S and T
    rdp().setTileSize(0, 0, 0, 63 * 4, 63 * 4);
    // The tile size set above still says 64 x 64; only the copy is 32 x 32. That gap is what makes
    // the reach of the draw decide.
    rdp().setTileCopy(0, state.framebufferTracker.allocateTileCopyId(32, 32));
    if (c.rectangle) {
      // One texel per pixel from (0, 0).
      rdp().texRect(0, 0, c.texels * 4, c.texels * 4, 0, 0, 0, 1024, 1024, false);
    } else {
      const float positions[12] = {0, 0, 0, 1, 10, 0, 0, 1, 0, 10, 0, 1};
      const float s = float(c.texels);
      // One S and T pair per vertex: (0, 0), (s, 0) and (0, s), so the triangle reaches s texels
      // along both axes.
      const float texcoords[6] = {0, 0, s, 0, 0, s};
      const float colors[12] = {};
      rdp().drawTriangle(1, positions, texcoords, colors, 0, 0);
    }
    state.fullSync();
    const render::DrawCall& drawn = committedCall();
    // Stops the test here if the draw took no tile, since tileIndex would then name nothing to
    // check.
    ASSERT_EQ(drawn.tileCount, 1u);
    const render::DrawCallTile& tile = committed().drawTiles.at(drawn.tileIndex);
    EXPECT_EQ(tile.fromTileCopy, c.served ? 1u : 0u);
  }
}

// TMEM is 512 words of 8 bytes. The block covers words 0 to 255, and each palette entry fills a
// whole word, so the palette covers 256 to 511. The tile load comes last and takes over the words
// it shares with both, so the order of the loads decides the expected records.
TEST_F(FullSync, EveryTMEMWordALoadWritesNamesThatLoadForTextureDumps) {
  // A 2 KB block at word 0, a palette of 256 entries at word 256, then a
  // tile load of 32-bit texels at word 64, which lands in both halves.
  rdp().setTextureImage(0, 2, 1024, 0x10000);
  rdp().setTile(7, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadBlock(7, 0, 0, 1023, 0);
  rdp().setTile(7, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTLUT(7, 0, 0, 255 << 2, 0);
  rdp().setTextureImage(0, 3, 8, 0x20000);
  rdp().setTile(7, 0, 3, 2, 64, 0, 0, 0, 0, 0, 0, 0);
  // Corners are inclusive quarter texels, giving 8 texels by 4 rows. A row of 32 bytes is split
  // between the halves, 2 words in each, so the load writes words 64 to 71 and 320 to 327.
  rdp().loadTile(7, 0, 0, 7 << 2, 3 << 2);
  FramebufferPair& p = pair();
  DrawCall& c = call(p);
  // The call is built by hand rather than by the RDP, so it has to be told which loads belong to
  // it: the three above, from index 0.
  c.loadIndex = 0;
  c.loadCount = 3;
  state.fullSync();
  using Type = render::LoadOperation::Type;
  struct Case {
    std::uint32_t word;
    Type type;
    std::uint32_t imageAddress;
  };
  const Case cases[] = {
      {0, Type::Block, 0x10000},          {100, Type::Block, 0x10000},
      {255, Type::Block, 0x10000},        {256, Type::TLUT, 0x10000},
      {256 + 16 * 5, Type::TLUT, 0x10000}, {64, Type::Tile, 0x20000},
      {64 + 2 * 3 + 1, Type::Tile, 0x20000}, {256 + 64 + 2, Type::Tile, 0x20000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.word);
    const render::LoadOperation& record = rdp().loadHistory[k.word];
    EXPECT_EQ(record.type, k.type);
    EXPECT_EQ(record.texture.address, k.imageAddress);
  }
  // Words past the tile load's rows were not written by it.
  EXPECT_EQ(rdp().loadHistory[64 + 2 * 4].type, Type::Block);
}

// ---------------------------------------------------------------- materials

TEST_F(FullSync, MaterialDefaultsFollowTheDepthModes) {
  FramebufferPair& p = pair();
  // Bits 0x10 and 0x20 compare and update depth, and the value 3 in bits 10 and 11 is the decal
  // depth mode.
  call(p, 0x30 | (3u << 10));  // decal, compares and updates depth
  call(p, 0);                  // no depth at all
  // With the override on, 0.25 turns up as rspLightDiffuseMix in the default material.
  state.overrideMaterialValue = true;
  state.materialOverride = 0.25f;
  state.fullSync();
  ASSERT_EQ(committed().materials.size(), 2u);
  const render::Material& decal = committed().materials[0];
  // These are the bits of 0.02f. Comparing bits instead of floats also catches a value that is off
  // by the last rounding step.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(decal.depthOrderBias), 0x3CA3D70Au);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(decal.depthDecalBias), 0x3CA3D70Au);
  EXPECT_EQ(decal.lightGroupMaskBits, 0xFFFFFFFFu);
  EXPECT_EQ(decal.selfLight[0], 0.0f);
  EXPECT_EQ(decal.rspLightDiffuseMix, 0.25f);
  const render::Material& flat = committed().materials[1];
  EXPECT_EQ(flat.depthDecalBias, 0.0f);
  // A call without depth takes part in no light group and is fully self-lit, whereas the decal
  // call above is in all groups and has no self light.
  EXPECT_EQ(flat.lightGroupMaskBits, 0u);
  EXPECT_EQ(flat.selfLight[0], 1.0f);
  EXPECT_EQ(flat.selfLight[2], 1.0f);
  EXPECT_EQ(committedCall(0, 1).material, flat);
}

// Presets reach a material in two steps: the draw-call preset matches a call and names a material,
// and the material library supplies the values under that name.
class WithPresets : public FullSync {
 protected:
  // A draw-call preset that matches every call, giving it this material.
  void matchAll(const render::PresetMaterial& material) {
    render::PresetDrawCall preset;
    preset.materialPresetName = "m";
    // The names are fixed, so calling matchAll again replaces the earlier preset and material
    // instead of adding a rival match.
    state.drawCallLibrary.storePreset("all", preset);
    state.drawCallLibrary.storeMaterial(state.materialPresets, "m", material);
  }
};

TEST_F(WithPresets, Bit12SelectsNothingAndBit18TheDecalBias) {
  render::PresetMaterial material;
  material.description.depthDecalBias = 0.5f;
  material.description.shadowRayBias = 7.0f;
  material.description.enabledAttributes = 1u << 12;
  matchAll(material);
  call(pair(), 0x30);
  state.fullSync();
  // The expected value starts from the default material of the same call. The mask is copied into
  // the result, but bit 12 brings in neither of the two biases set above.
  render::Material expected = render::defaultMaterial(committedCall(), false, 0.0f);
  expected.enabledAttributes = 1u << 12;
  EXPECT_EQ(committed().materials[0], expected);

  material.description.enabledAttributes = 1u << 18;
  matchAll(material);
  // The first sync closed its workload, so the second material needs a call in the new one to be
  // applied to.
  call(pair(), 0x30);
  state.fullSync();
  EXPECT_EQ(committed().materials[0].depthDecalBias, 0.5f);
  // The description still says 7.0, but its bit is not in the mask, so the default of 1.0 stays.
  EXPECT_EQ(committed().materials[0].shadowRayBias, 1.0f);
}

// Scaling comes before the matrix: position 1 * 2 + 100 = 102. The other order would give (1 +
// 100) * 2 = 202. The radius is scaled too, 10 * 2 = 20, and a full tint of 1.0 multiplies the
// white light down to the call's primitive colour.
TEST_F(WithPresets, PresetLightsAreScaledAndMovedByTheCallsWorldMatrix) {
  render::PresetLights lights;
  render::PresetLights::Light on, off;
  on.description.position = {1.0f, 2.0f, 3.0f};
  on.description.attenuationRadius = 10.0f;
  on.description.diffuseColor = {1.0f, 1.0f, 1.0f};
  // Skipped when the material's lights are added, which is why only one scene light is expected
  // below.
  off.enabled = false;
  lights.lights = {{"on", on}, {"off", off}};
  lights.enabled = false;  // not a scene light of its own
  state.lightPresets["lamp"] = lights;
  render::PresetMaterial material;
  material.lightPresetName = "lamp";
  material.lightScale = 2.0f;
  material.lightPrimColorTint = 1.0f;
  material.interpolationEnabled = false;
  matchAll(material);

  Workload& w = work();
  render::Matrix4x4 world = render::identityMatrix();
  // Row 3 holds the translation, as positions are multiplied as row vectors.
  world(3, 0) = 100.0f;
  world(3, 1) = 200.0f;
  world(3, 2) = 300.0f;
  w.worldTransforms.push_back(world);
  DrawCall& c = call(pair());
  // Index 1 is the matrix pushed above; the light is moved by the matrix this index names.
  c.maxWorldTransformIndex = 1;
  c.primColor[0] = 0.5f;
  c.primColor[1] = 1.0f;
  c.primColor[2] = 0.0f;
  state.fullSync();
  ASSERT_EQ(committed().sceneLights.size(), 1u);
  const render::SceneLight& l = committed().sceneLights[0];
  EXPECT_EQ(l.position.x, 102.0f);
  EXPECT_EQ(l.position.y, 204.0f);
  EXPECT_EQ(l.position.z, 306.0f);
  EXPECT_EQ(l.attenuationRadius, 20.0f);
  EXPECT_EQ(l.diffuseColor.x, 0.5f);
  EXPECT_EQ(l.diffuseColor.y, 1.0f);
  EXPECT_EQ(l.diffuseColor.z, 0.0f);
  EXPECT_EQ(committedCall().interpolationEnabled, 0u);
}

// ------------------------------------------------------ pairs and commit

TEST_F(FullSync, PendingOperationsWithoutAPairGetOneForTheColourImage) {
  rdp().setColorImage(0, 2, 320, 0x180000);
  state.pendingDiscards = {0x300000};
  render::FramebufferOperation op;
  op.writeChanges = {0x180000, 7};
  state.pendingOperations = {op};
  state.fullSync();
  ASSERT_EQ(committed().framebufferPairCount, 1u);
  const FramebufferPair& p = committed().framebufferPairs[0];
  EXPECT_EQ(p.colorAddress, 0x180000u);
  EXPECT_EQ(p.colorWidth, 320u);
  EXPECT_EQ(p.discardAddresses, std::vector<std::uint32_t>{0x300000});
  ASSERT_EQ(p.startOperations.size(), 1u);
  EXPECT_EQ(p.startOperations[0].writeChanges.uploadId, 7u);
  EXPECT_TRUE(state.pendingOperations.empty());
  EXPECT_TRUE(state.pendingDiscards.empty());
}

TEST_F(FullSync, TheDeclaredRateOrTheStableVIRate) {
  // Several equal intervals are pushed because a rate is taken from the VI only when it is steady.
  // Two refreshes per frame at 60 Hz make 30.
  for (int i = 0; i < 3; ++i) state.recentVIs.pushInterval(2);
  state.fullSync();
  EXPECT_EQ(committed().gameRate, 30u);
  // Set after the first sync on purpose: each sync resets the declared rate, so it would not last
  // from one workload to the next.
  state.setDeclaredFrameRate(20);
  state.fullSync();
  EXPECT_EQ(committed().gameRate, 20u);
}

TEST_F(FullSync, TheCommitNumbersTheWorkloadAndBeginsTheNextSlot) {
  state.frameCounter = 41;
  state.presentCounter = 9;
  state.setExtendedScale(2.0f);
  state.setExtendedRenderToRAM(1);
  state.setExtendedWorkloadFlag(true);
  state.setExtendedAddressing(true);
  // Given in quarter units: 40 becomes 10.0 in the committed workload.
  state.setExtendedPoint(40, 80);
  state.setInterpreterExtendedOpcode(0x5A);
  call(pair());
  state.fullSync();
  EXPECT_EQ(services.count("commit"), 1u);
  EXPECT_EQ(committed().workloadId, 1u);
  EXPECT_EQ(committed().presentId, 9u);
  EXPECT_EQ(committed().extendedScale, 2.0f);
  EXPECT_EQ(committed().extendedPoint[0], 10.0f);
  EXPECT_EQ(committed().workloadFlag, 1u);
  EXPECT_FALSE(committed().replay);
  // The next slot is the one at the cursor, begun with the frame counter.
  EXPECT_EQ(&state.workload(), &services.slots[1]);
  // The new slot takes the counter's value before it is raised, so the slot gets 41 and the
  // counter moves on to 42.
  EXPECT_EQ(state.workload().sequenceNumber, 41u);
  EXPECT_EQ(state.frameCounter, 42u);
  EXPECT_EQ(state.interpreterExtendedOpcode, 0u);
  EXPECT_EQ(state.extendedScale, 1.0f);
  // The value 0xFF means no choice was made, and 0xFFFF in declaredFrameRate means no rate was
  // declared. These settings hold for one workload only and go back to their defaults with the
  // commit.
  EXPECT_EQ(state.extendedRenderToRAM, 0xFFu);
  EXPECT_EQ(state.declaredFrameRate, 0xFFFFu);
  EXPECT_FALSE(state.extendedAddressing);
  EXPECT_FALSE(state.extendedWorkloadFlag);
  EXPECT_EQ(state.extendedPoint[0], 8092.0f);
  state.fullSync();
  EXPECT_EQ(committed().workloadId, 2u);
  EXPECT_EQ(committed().extendedScale, 1.0f);
}

// A fill needs no shader, so only the copy and the one-cycle call ask for one. The parameter
// tables still get an entry for the fill, which keeps their indices equal to the call numbers.
TEST_F(FullSync, ShaderKeysAreRequestedForEveryCallButFills) {
  FramebufferPair& p = pair(Projection::Rectangle);
  call(p, 0, 0x300000);  // fill
  call(p, 0, 0x200000);  // copy
  call(p, 0, 0);
  state.fullSync();
  EXPECT_EQ(services.count("requestShader"), 2u);
  EXPECT_EQ(committed().renderParams.size(), 3u);
  EXPECT_EQ(committed().rdpParams.size(), 3u);
  // Raw vertices are numbered in call order.
  EXPECT_EQ(committedCall(0, 1).vertexStart, 3u);
  EXPECT_EQ(committedCall(0, 2).vertexStart, 6u);
}

// ---------------------------------------------------------- present early

render::VIRegisters viShowing(std::uint32_t address, std::uint32_t width) {
  render::VIRegisters vi;
  vi.status = 2;  // 16-bit
  vi.width = width;
  // The origin is one row into the image, and displayedAddress() takes that row off again. For
  // width 320 the origin is 0x100000 + 640 = 0x100280.
  vi.origin = address + width * 2;
  vi.hStart = (108u << 16) | 748u;
  vi.vStart = (37u << 16) | 511u;
  // The scales have ten fraction bits, so 0x200 is one half: the 748 - 108 = 640 screen columns
  // show 320 pixels of the image.
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

TEST_F(FullSync, PresentEarlyComparesOnlyTheLastCandidateAtAnAddress) {
  enhancementConfig.presentationMode = render::EnhancementConfiguration::PresentationMode::PresentEarly;
  // The same registers are pushed several times so that the VI history counts as steady before the
  // sync looks at it.
  for (int i = 0; i < 3; ++i) state.recentVIs.pushRegisters(viShowing(0x100000, 320), 0);
  call(pair(Projection::Perspective, 0x100000, 320));
  // The earlier pair would match, yet nothing is presented: the last pair at the address speaks
  // for it, and its width of 640 differs from the VI's 320.
  call(pair(Projection::Perspective, 0x100000, 640));  // drawn last, not what the VI shows
  state.fullSync();
  EXPECT_EQ(services.count("present early"), 0u);

  call(pair(Projection::Perspective, 0x100000, 640));
  call(pair(Projection::Perspective, 0x100000, 320));
  state.fullSync();
  ASSERT_EQ(services.count("present early"), 1u);
  EXPECT_EQ(services.presented[0].displayedAddress(), 0x100000u);
  EXPECT_EQ(services.sequence().back(), "present early");  // after the commit

  services.ignoreTracked = true;
  // This pair would be presented if the services did not ask to ignore tracked framebuffers, so
  // the count staying at 1 is due to that setting alone.
  call(pair(Projection::Perspective, 0x100000, 320));
  state.fullSync();
  EXPECT_EQ(services.count("present early"), 1u);
}

// ------------------------------------------------------------ render to RAM

class RenderToRAM : public FullSync {
 protected:
  // Fills in the three services that are null in the base fixture, which lets the sync render its
  // pairs.
  RenderToRAM() {
    services.worker = &worker;
    services.targets = &targets;
    services.cache = &cache;
  }
  // A pair that drew over the top rows of a 320-wide 16-bit image.
  FramebufferPair& drawnPair(std::uint32_t address, std::uint32_t rows = 240) {
    FramebufferPair& p = pair(Projection::Rectangle, address, 320);
    call(p, 0, 0x300000);
    // In quarter pixels. The area has to be set by hand because call() does not grow it, and a
    // pair without a drawn area is passed over.
    p.drawColorRect = render::SubpixelRect::fromCorners(0, 0, 320 * 4, std::int32_t(rows) * 4);
    return p;
  }
  std::vector<std::string> batches() {
    std::vector<std::string> out;
    // A search from position 0 that must match at 0 is a test for a prefix; hold, bind, commit and
    // the like are dropped.
    for (const auto& c : services.sequence())
      if (c == "begin" || c.rfind("add ", 0) == 0 || c.rfind("draw ", 0) == 0) out.push_back(c);
    return out;
  }

  // Declared before the worker and the cache, as members are built in this order and both are
  // constructed from the device's address.
  recording_rhi::RecordingDevice device;
  render::CommandWorker worker{&device, "test", rhi::RenderCommandListType::DIRECT};
  render::RenderTargetTable targets;
  render::RenderFramebufferCache cache{&device};
};

TEST_F(RenderToRAM, ExtendedRenderToRAMZeroTurnsItOffForOneWorkload) {
  state.rdramCheckPending = false;
  state.setExtendedRenderToRAM(0);
  drawnPair(0x100000);
  state.fullSync();
  EXPECT_EQ(services.count("bind"), 0u);
  EXPECT_EQ(services.count("hold"), 0u);
  EXPECT_FALSE(state.rdramCheckPending);

  // No setting is made this time. The first sync put extendedRenderToRAM back to its default, so
  // rendering runs again, with one hold matched by one release.
  drawnPair(0x100000);
  state.fullSync();
  EXPECT_EQ(services.count("bind"), 1u);
  EXPECT_EQ(services.count("hold"), 1u);
  EXPECT_EQ(services.count("release"), 1u);
  EXPECT_TRUE(state.rdramCheckPending);
}

TEST_F(RenderToRAM, WithoutGpuCopiesEveryPairAfterTheFirstIsItsOwnBatch) {
  emulatorConfig.copyWithGPU = false;
  drawnPair(0x100000);
  drawnPair(0x140000);
  drawnPair(0x180000);
  state.fullSync();
  // The renderer numbers the pairs of each batch from 0.
  EXPECT_EQ(batches(), (std::vector<std::string>{"begin", "add 0", "draw 0", "begin", "add 1", "draw 0", "begin",
                                                 "add 2", "draw 0"}));
}

TEST_F(RenderToRAM, WithGpuCopiesPairsShareABatchUntilASyncPoint) {
  drawnPair(0x100000);
  drawnPair(0x140000);
  // The marked pair opens a new batch instead of closing the old one: the first two are drawn
  // together before it is added.
  drawnPair(0x180000).syncRequired = 1;
  state.fullSync();
  EXPECT_EQ(batches(),
            (std::vector<std::string>{"begin", "add 0", "add 1", "draw 0", "draw 1", "begin", "add 2", "draw 0"}));
}

TEST_F(RenderToRAM, APairWithoutDrawnAreaIsNeitherPreparedNorDrawn) {
  FramebufferPair& p = pair(Projection::Rectangle, 0x100000, 320);
  // The pair does have a call, so it is the empty area that leaves it out. It keeps its index all
  // the same, which is why the next pair is logged as "add 1" but drawn as 0 in its batch.
  call(p, 0, 0x300000);
  drawnPair(0x140000);
  state.fullSync();
  EXPECT_EQ(batches(), (std::vector<std::string>{"begin", "add 1", "draw 0"}));
}

TEST_F(RenderToRAM, RowsReadIntoTheSnapshotLogStopAtTheEndOfRDRAM) {
  // The colour image starts 100 rows before the end of the emulated RAM
  // and its 240 rows reach past it.
  const std::uint32_t rowBytes = 640;
  // With 8 MB of RAM this is 0x800000 - 64000 = 0x7F0600. The logged length must be 100 * 640 =
  // 64000 bytes, not the 153600 of the full 240 rows.
  const std::uint32_t address = static_cast<std::uint32_t>(kRAM) - 100 * rowBytes;
  drawnPair(address);
  state.fullSync();
  const render::RDRAMSnapshotLog& log = committed().rdramSnapshotLog;
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].address, address);
  EXPECT_EQ(log.entries[0].length, 100u * rowBytes);
}

TEST_F(RenderToRAM, APairWithoutDepthUsesTheDummyDepthTarget) {
  drawnPair(0x100000);
  state.fullSync();
  ASSERT_TRUE(state.dummyDepthTarget);
  EXPECT_FALSE(state.dummyDepthTarget->isEmpty());
  EXPECT_EQ(state.dummyDepthTarget->width, 320u);
  EXPECT_EQ(state.dummyDepthTarget->height, 240u);
  // The pair's record keeps a null depth target: the dummy, sized like the colour target, stands
  // in for drawing and is not recorded as the pair's own.
  EXPECT_EQ(state.pairRecords[0].depth, nullptr);
}

}  // namespace
