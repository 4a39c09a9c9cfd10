// The command tables driving the renderer's own emulator state.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>

#include "kit/game_memory.h"
#include "render/emulator_state_host.h"
#include "render/gbi_database.h"
#include "s2dex_streams.h"

namespace {

using namespace render;

class RealState : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kRdram = 8u << 20;
  static constexpr std::uint32_t kList = 0x100000;

  RealState()
      : state(memory.rdram(), &mi, [this](EmulatorState&) { ++interruptChecks; }, kRdram),
        host(state, &interpreter) {
    GBIDatabase::resetEntries();
    interpreter.setEmulatorState(&host);
    state.rdp->setupCommandTable(interpreter.gbiRegistry().getRDPCommandTable());
    // Stand-in F3DEX2 segments.
    for (std::uint32_t i = 0; i < 64; i += 4) memory.set_u32(0x80200000 + i, 0x0BADF00Du * (i + 1));
    for (std::uint32_t i = 0; i < 32; i += 4) memory.set_u32(0x80202000 + i, 0x600DCAFEu * (i + 5));
    GBIDatabase::registerEntry(GBISegment::Text, 64, XXH3_64bits(memory.rdram() + 0x200000, 64),
                               {"F3DEX2.fifo 2.08"});
    GBIDatabase::registerEntry(GBISegment::Data, 32, XXH3_64bits(memory.rdram() + 0x202000, 32),
                               {"F3DEX2.fifo 2.08"});
    state.rsp->resetForTask();
    interpreter.setupMicrocode(0x200000, 0x202000, true);
  }
  ~RealState() override { GBIDatabase::resetEntries(); }

  void run(std::initializer_list<std::uint32_t> words, std::uint32_t at = kList) {
    std::uint32_t a = at;
    for (std::uint32_t w : words) {
      memory.set_u32(0x80000000u | a, w);
      a += 4;
    }
    interpreter.runDisplayList(at, reinterpret_cast<DisplayListCommand*>(memory.rdram() + at));
  }

  kit::GameMemory memory;
  std::uint32_t mi = 0;
  int interruptChecks = 0;
  DisplayListInterpreter interpreter;
  EmulatorState state;
  EmulatorStateHost host;
};

TEST_F(RealState, SegmentsModesAndColoursReachTheRspAndRdp) {
  ASSERT_NE(interpreter.currentMicrocode(), nullptr);
  run({0xDB060018, 0x00150000,    // segment 6
       0xD9FFFFFF, 0x00000400,    // geometry mode: or cull-back
       0xE3001201, 0x00003000,    // other mode H: two bits at shift 12
       0xFB000000, 0xFF800000,    // env colour
       0xDF000000, 0});
  EXPECT_EQ(state.rsp->translateSegmented(0x06000010), 0x150010u);
  EXPECT_EQ(state.rsp->geometryMode() & 0x400u, 0x400u);
  EXPECT_EQ(state.rdp->envColor.top().v[0], 1.0f);
  EXPECT_FLOAT_EQ(state.rdp->envColor.top().v[1], 128.0f / 255.0f);
  EXPECT_EQ(state.rdp->otherModeHigh(), state.rsp->otherModeHigh());
}

// G_SETCOMBINE with (TEXEL0 - 0) x SHADE + 0 in both cycles: the first
// command word must land in the combiner's low half, where the colour fields
// a and c are read from.
TEST_F(RealState, CombineCommandReachesTheRdpWithTheFirstWordLow) {
  run({0xFC127E24, 0xFFFFF3F9, 0xDF000000, 0});
  const std::uint64_t combiner = state.rdp->combine.top();
  EXPECT_EQ(combiner, 0xFFFFF3F9FC127E24ull);
  EXPECT_EQ(colorCombinerInput(combiner, 0, 0), 1u);   // a: TEXEL0
  EXPECT_EQ(colorCombinerInput(combiner, 2, 0), 4u);   // c: SHADE
  EXPECT_EQ(colorCombinerInput(combiner, 3, 0), 20u);  // d: zero
  EXPECT_TRUE(combinerUsesTexture(combiner, state.rdp->otherModeHigh(), 0, false));
}

TEST_F(RealState, CallsReturnThroughTheStatesStack) {
  memory.set_u32(0x80120000, 0xDF000000);
  run({0xDE000000, 0x00120000, 0xFB000000, 0x11223344, 0xDF000000, 0});
  EXPECT_TRUE(state.displayListStack.empty());
  EXPECT_FLOAT_EQ(state.rdp->envColor.top().v[0], 0x11 / 255.0f);
  EXPECT_EQ(state.displayListAddress, kList);
  EXPECT_EQ(state.displayListCounter, 1u);
}

TEST_F(RealState, MarkerEnablesTheExtendedCommandsInStateAndInterpreter) {
  run({0xE05A564B, 0x10000064, 0xDF000000, 0});
  EXPECT_EQ(state.interpreterExtendedOpcode, 0x64);
  EXPECT_EQ(interpreter.extendedCommandOpcode(), 0x64);
  run({0xE9000000, 0, 0xDF000000, 0});  // a full sync ends them
  EXPECT_EQ(interpreter.extendedCommandOpcode(), 0);
  EXPECT_EQ(mi & 0x20u, 0x20u);
  EXPECT_GE(interruptChecks, 1);
}

// A list draws into framebuffer A, loads a 32 x 32 corner of A as a texture
// and draws it into framebuffer B.
TEST_F(RealState, TextureLoadedFromADrawnFramebufferSamplesItsTileCopy) {
  constexpr std::uint32_t kA = 0x100000, kB = 0x200000;
  run({0xFF10013F, kA,                  // colour image A, 320 wide, 16-bit
       0xE3000A01, 0x00300000,          // fill mode
       0xF64FC3BC, 0,                   // fill all of A
       0xFD10013F, kA,                  // texture image A
       0xF5101000, 0x07000000,          // tile 7: 8 words a line
       0xF4000000, 0x0707C07C,          // load 32 x 32 texels
       0xF5101000, 0x00000000,          // tile 0 the same
       0xF2000000, 0x0007C07C,          // its size
       0xFF10013F, kB,                  // colour image B
       0xE3000A01, 0x00200000,          // copy mode
       0xE407C07C, 0, 0xE1000000, 0, 0xF1000000, 0x10000400,  // 32 x 32 rectangle on tile 0
       0xFD10013F, kA, 0xF5101000, 0x07000000, 0xF4000000, 0x0707C07C,  // the same load again
       0xDF000000, 0});
  state.submitDrawCall();
  state.flushFramebufferPair(0);
  Workload& w = state.workload();
  ASSERT_EQ(w.framebufferPairCount, 2u);
  EXPECT_TRUE(w.framebufferPairs[0].startOperations.empty());
  ASSERT_EQ(w.framebufferPairs[1].startOperations.size(), 1u);
  const FramebufferOperation& op = w.framebufferPairs[1].startOperations[0];
  ASSERT_EQ(op.type, FramebufferOperation::Type::CreateTileCopy);
  const Framebuffer* a = state.framebufferTracker.findFramebuffer(kA);
  ASSERT_NE(a, nullptr);
  TileCopyDescription expected;
  expected.address = kA;
  expected.siz = 2;
  expected.fmt = 0;
  expected.right = expected.bottom = expected.lineWidth = 32;
  expected.ditherPattern = a->dominantDitherPattern();
  EXPECT_EQ(op.createTileCopy.address, kA);
  EXPECT_TRUE(op.createTileCopy.description == expected);

  const Projection& projection = w.framebufferPairs[1].projections[0];
  ASSERT_EQ(projection.drawCallCount, 1u);
  const DrawCallTile& tile = w.drawTiles[projection.drawCalls[0].tileIndex];
  EXPECT_EQ(tile.fromTileCopy, 1);
  EXPECT_EQ(tile.hash, op.createTileCopy.tileCopyId);
  EXPECT_EQ(tile.tileCopyWidth, 32);
  EXPECT_EQ(tile.reinterpret, 0);
}

TEST_F(RealState, RandomStreamsFinish) {
  std::mt19937 rng(42);
  interpreter.setMaxWalkCommands(2048);
  ::testing::internal::CaptureStderr();
  for (int stream = 0; stream < 1000; ++stream) {
    const std::uint32_t base = 0x700000 + (rng() % 0x1000) * 8;
    for (std::uint32_t i = 0; i < 64; ++i) {
      std::uint32_t w0 = rng();
      std::uint32_t w1 = rng() % 2 ? (rng() & 0x00FFFFF8u) : rng();
      if (rng() % 3 == 0) w0 = (0xD0000000u + ((rng() % 0x30u) << 24)) | (w0 & 0xFFFFFFu);
      memory.set_u32(0x80000000u | (base + 8 * i), w0);
      memory.set_u32(0x80000000u | (base + 8 * i + 4), w1);
    }
    interpreter.runDisplayList(base, reinterpret_cast<DisplayListCommand*>(memory.rdram() + base));
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(state.displayListStack.empty());
}

// S2DEX streams over random records through the real RDP: loads, tile
// copies and strips stay inside RDRAM and every walk ends.
TEST_F(RealState, RandomBackgroundStreamsFinish) {
  // Stand-in S2DEX and S2DEX2 segments next to the F3DEX2 ones.
  const std::uint32_t text[2] = {0x210000, 0x220000};
  const char* names[2] = {"S2DEX 1.07", "S2DEX2.fifo 2.08"};
  for (int u = 0; u < 2; ++u) {
    for (std::uint32_t i = 0; i < 96; i += 4) memory.set_u32(0x80000000u | (text[u] + i), 0x5EED0000u + 977 * i + u);
    GBIDatabase::registerEntry(GBISegment::Text, 64, XXH3_64bits(memory.rdram() + text[u], 64), {names[u]});
    GBIDatabase::registerEntry(GBISegment::Data, 32, XXH3_64bits(memory.rdram() + text[u] + 64, 32), {names[u]});
  }
  EnhancementConfiguration enhancements;
  EmulatorContext context;
  context.enhancementConfig = &enhancements;
  state.setup(context);
  // A drawn framebuffer that the records' images can land on.
  state.rdp->setColorImage(0, 2, 320, 0x100000);
  state.rdp->setOtherMode(0x300000, 0);
  state.rdp->fillRect(0, 0, 319 << 2, 239 << 2);
  state.submitDrawCall();
  state.flushFramebufferPair(0);

  std::mt19937 rng(1215);
  std::uint64_t loads = 0, draws = 0;
  interpreter.setMaxWalkCommands(2048);
  constexpr std::uint32_t kRecords = 0x300000, kStreamAt = 0x310000;
  for (int stream = 0; stream < 600; ++stream) {
    const int u = static_cast<int>(rng() % 2);
    interpreter.setupMicrocode(text[u], text[u] + 64, true);
    ASSERT_NE(interpreter.currentMicrocode(), nullptr);
    for (std::uint32_t i = 0; i < 0x400; i += 4) {
      // Image addresses mostly at the framebuffer or near the end of RDRAM.
      std::uint32_t v = rng();
      if (i % 0x20 == 0x10 && rng() % 2) v = rng() % 2 ? 0x100000 + (rng() & 0x1FFF8) : kRdram - (rng() & 0xFF8);
      memory.set_u32(0x80000000u | (kRecords + i), v);
    }
    enhancements.framebufferFastPath = rng() % 2 == 0;
    enhancements.fixBilerpMismatch = rng() % 2 == 0;
    const auto list = gbitest::randomS2dexStream(rng, u == 1, kRecords, kRdram, 16);
    for (std::size_t i = 0; i < list.words.size(); ++i)
      memory.set_u32(0x80000000u | (kStreamAt + 4 * std::uint32_t(i)), list.words[i]);
    interpreter.runDisplayList(kStreamAt, reinterpret_cast<DisplayListCommand*>(memory.rdram() + kStreamAt));
    // Keep the workload from growing across streams.
    if (stream % 16 == 15) {
      loads += state.workload().loadOperations.size();
      draws += state.workload().drawCallCount;
      state.workload().reset();
      state.pendingOperations.clear();
    }
  }
  EXPECT_TRUE(state.displayListStack.empty());
  EXPECT_GT(loads, 1000u);
  EXPECT_GT(draws, 100u);
  EXPECT_FALSE(state.framebufferTracker.tileCopyTable().empty());  // some records landed on the framebuffer
}

}  // namespace

namespace {

// The stage's ring as the full sync sees it: two slots and the hand-over.
struct TwoSlots : render::FullSyncServices {
  render::Workload slots[2];
  std::uint32_t commits = 0;
  std::uint32_t shaderRequests = 0;
  void requestSpecializedShader(const render::RenderParams&) override { ++shaderRequests; }
  void commitSlot() override { ++commits; }
  render::Workload* writeSlot() override { return &slots[commits % 2]; }
};

TEST_F(RealState, AFillAndAFullSyncCommitTheFrameAndBeginTheNext) {
  TwoSlots ring;
  EmulatorContext context;
  context.fullSync = &ring;
  state.setup(context);
  ring.slots[0].begin(0);
  state.setWorkload(&ring.slots[0]);
  constexpr std::uint32_t kImage = 0x300000;
  run({0xFF10013F, kImage,         // colour image, 320 wide, 16-bit
       0xE3000A01, 0x00300000,     // fill mode
       0xF7000000, 0xF801F801,     // fill colour
       0xF64FC3BC, 0,              // the whole image
       0xE9000000, 0,              // full sync
       0xDF000000, 0});
  EXPECT_EQ(ring.commits, 1u);
  const Workload& frame = ring.slots[0];
  ASSERT_EQ(frame.framebufferPairCount, 1u);
  const FramebufferPair& pair = frame.framebufferPairs[0];
  EXPECT_EQ(pair.colorAddress, kImage);
  EXPECT_EQ(pair.colorWidth, 320u);
  EXPECT_EQ(pair.drawCallCount, 1);
  EXPECT_EQ(pair.fillRectOnly, 1u);
  EXPECT_EQ(pair.projections[0].drawCalls[0].fillColor, 0xF801F801u);
  EXPECT_EQ(frame.workloadId, 1u);
  ASSERT_EQ(frame.renderParams.size(), 1u);
  EXPECT_EQ(frame.renderParams[0].omH & 0x300000u, 0x300000u);
  EXPECT_EQ(ring.shaderRequests, 0u);  // fills draw without a raster shader
  EXPECT_EQ(&state.workload(), &ring.slots[1]);
  EXPECT_EQ(state.workload().framebufferPairCount, 0u);
  EXPECT_EQ(state.frameCounter, 1u);
  EXPECT_EQ(mi & 0x20u, 0x20u);
}

}  // namespace
