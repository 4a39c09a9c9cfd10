// The command tables driving the renderer's own emulator state.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <random>

#include "kit/game_memory.h"
#include "render/emulator_state_host.h"
#include "render/gbi_database.h"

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

}  // namespace
