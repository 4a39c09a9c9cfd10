#include <string>

#include "hle_fixture.h"

namespace {
using hletest::HleTest;
using render::LoadOperation;

class TmemLoads : public HleTest {
 protected:
  // Texel i of the image is the 16-bit value i, so TMEM bytes show where
  // every source byte went.
  void countingImage(std::uint32_t address, std::uint32_t halves) {
    for (std::uint32_t i = 0; i < halves; ++i) half(address + 2 * i, static_cast<std::uint16_t>(i));
  }
  void replayAll() {
    for (const LoadOperation& op : work().loadOperations) rdp().replayLoad(op);
  }
  std::uint16_t tmem16(std::uint32_t byteOffset) {
    return static_cast<std::uint16_t>((rdp().tmem[byteOffset] << 8) | rdp().tmem[byteOffset + 1]);
  }
};

TEST_F(TmemLoads, LoadChangesTMEMOnlyWhenApplied) {
  countingImage(0x10000, 32 * 32);
  rdp().setTextureImage(0, 2, 32, 0x10000);
  rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  state.changeFlags.clearAll();
  rdp().loadTile(7, 0, 0, 31 << 2, 31 << 2);
  EXPECT_TRUE(state.changeFlags.test(render::attribute::kTexture));
  ASSERT_EQ(work().loadOperations.size(), 1u);
  EXPECT_EQ(work().loadOperations[0].type, LoadOperation::Type::Tile);
  for (std::uint8_t b : rdp().tmem) ASSERT_EQ(b, 0);
  replayAll();
  EXPECT_EQ(tmem16(2), 1u);
}

TEST_F(TmemLoads, SixteenBit32x32LoadSwapsHalvesOnOddRows) {
  countingImage(0x10000, 32 * 32);
  rdp().setTextureImage(0, 2, 32, 0x10000);
  rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(7, 0, 0, 31 << 2, 31 << 2);
  replayAll();
  // Row 0 straight: texel k at byte 2k.
  for (std::uint32_t k = 0; k < 32; ++k) EXPECT_EQ(tmem16(2 * k), k);
  // Row 1 (64 bytes on): the two 32-bit halves of each 64-bit word swap.
  EXPECT_EQ(tmem16(64 + 0), 32u + 2);
  EXPECT_EQ(tmem16(64 + 4), 32u + 0);
  EXPECT_EQ(tmem16(64 + 8 + 2), 32u + 4 + 3);
  // Row 31 ends at byte 2047; nothing past it.
  EXPECT_EQ(tmem16(31 * 64 + 60), 31u * 32 + 28);
  EXPECT_EQ(rdp().tmem[2048], 0);
}

TEST_F(TmemLoads, Rgba32SplitsColourHalves) {
  // Two texels: R G B A = 01 02 03 04 and 05 06 07 08.
  word(0x10000, 0x01020304);
  word(0x10004, 0x05060708);
  rdp().setTextureImage(0, 3, 2, 0x10000);
  rdp().setTile(0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 1 << 2, 0);
  replayAll();
  const std::uint8_t low[4] = {1, 2, 5, 6}, high[4] = {3, 4, 7, 8};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(rdp().tmem[k], low[k]);
    EXPECT_EQ(rdp().tmem[0x800 + k], high[k]);
  }
}

TEST_F(TmemLoads, RowsBeyondTMEMAreSkipped) {
  countingImage(0x10000, 64 * 64);
  rdp().setTextureImage(0, 2, 64, 0x10000);
  rdp().setTile(0, 0, 2, 16, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 63 << 2, 63 << 2);
  replayAll();
  // fit = 32: rows 32..63 land from byte 0 with swizzle 0.
  EXPECT_EQ(tmem16(0), 32u * 64);
  EXPECT_EQ(tmem16(2), 32u * 64 + 1);
  EXPECT_EQ(tmem16(4095 - 1), 63u * 64 + 63 - 2);  // last row is odd: swapped halves
}

TEST_F(TmemLoads, BlockSwizzleFollowsDxt) {
  countingImage(0x10000, 64);
  rdp().setTextureImage(0, 2, 64, 0x10000);
  rdp().setTile(0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  struct Case {
    std::uint16_t dxt;
    std::uint16_t secondWordFirstHalf;  // TMEM bytes 8-9
  };
  // dxt 0: one long row, no swizzle. dxt 2048: every word a new row, so the
  // second word is swizzled and lands one line on.
  const Case cases[] = {{0, 4}, {2048, 0}};
  for (const Case& c : cases) {
    rdp().tmem.fill(0);
    work().loadOperations.clear();
    rdp().loadBlock(0, 0, 0, 15, c.dxt);
    replayAll();
    EXPECT_EQ(tmem16(8), c.secondWordFirstHalf) << c.dxt;
  }
  EXPECT_EQ(tmem16(16 + 4), 4u);  // dxt 2048: word 1 at line 1 + 8, halves swapped
}

TEST_F(TmemLoads, PaletteLoadWritesEachEntryFourTimes) {
  countingImage(0x10000, 16);
  rdp().setTextureImage(0, 2, 16, 0x10000);
  rdp().setTile(0, 0, 0, 0, 256, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTLUT(0, 0, 0, 15 << 2, 0);
  replayAll();
  for (std::uint32_t e = 0; e < 16; ++e)
    for (std::uint32_t j = 0; j < 4; ++j) EXPECT_EQ(tmem16(2048 + 8 * e + 2 * j), e) << e;
  EXPECT_EQ(rdp().tmem[2048 + 128], 0);
  for (std::uint32_t b = 0; b < 2048; ++b) ASSERT_EQ(rdp().tmem[b], 0);
}

TEST_F(TmemLoads, InvertedAndOverLongLoadsAreDroppedButKeepCoordinates) {
  rdp().setTextureImage(0, 2, 64, 0x10000);
  rdp().setTile(0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadBlock(0, 0, 0, 2048, 0);
  EXPECT_TRUE(work().loadOperations.empty());
  EXPECT_EQ(rdp().tiles[0].lrs, 2048);
  rdp().loadTile(0, 8, 0, 4, 0);
  EXPECT_TRUE(work().loadOperations.empty());
  rdp().loadBlock(0, 0, 0, 2047, 0);
  EXPECT_EQ(work().loadOperations.size(), 1u);
}

TEST_F(TmemLoads, TextureImageAddressMasking) {
  struct Case {
    bool extended;
    std::uint32_t address, stored;
  };
  const Case cases[] = {{true, 0x81234568, 0x01234568}, {false, 0x81234568, 0x00234568}, {true, 0x01234568, 0x00234568}};
  for (const Case& c : cases) {
    state.setExtendedAddressing(c.extended);
    rdp().setTextureImage(0, 2, 8, c.address);
    EXPECT_EQ(rdp().textureImage.address, c.stored);
  }
}

TEST_F(TmemLoads, DeveloperModeWarnsAboutPaletteSizes) {
  bool developer = true;
  render::EmulatorContext context;
  context.developerMode = &developer;
  state.setup(context);
  rdp().setTextureImage(0, 3, 16, 0x10000);
  rdp().setTile(0, 0, 2, 0, 256, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTLUT(0, 0, 0, 15 << 2, 0);
  ASSERT_EQ(work().warnings.size(), 2u);
  EXPECT_EQ(work().warnings[0].values[0], work().warnings[1].values[0]);
  EXPECT_EQ(work().warnings[0].message.rfind("Load Operation #0: RDP::loadTLUT called with incorrect texture image siz 3", 0), 0u);
}

TEST_F(TmemLoads, DeveloperModeWarnsWhenTileAndImagePixelSizesDiffer) {
  bool developer = true;
  render::EmulatorContext context;
  context.developerMode = &developer;
  state.setup(context);
  struct Case {
    const char* command;
    std::uint8_t tileSiz;
    bool warns;
  };
  const Case cases[] = {{"loadTile", 1, true}, {"loadBlock", 3, true}, {"loadTile", 2, false}, {"loadBlock", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " tile siz " + std::to_string(c.tileSiz));
    const std::size_t loadsBefore = work().loadOperations.size(), warningsBefore = work().warnings.size();
    rdp().setTextureImage(0, 2, 16, 0x10000);
    rdp().setTile(5, 0, c.tileSiz, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    if (std::string(c.command) == "loadTile")
      rdp().loadTile(5, 0, 0, 15 << 2, 3 << 2);
    else
      rdp().loadBlock(5, 0, 0, 63, 0);
    ASSERT_EQ(work().loadOperations.size(), loadsBefore + 1);
    if (!c.warns) {
      EXPECT_EQ(work().warnings.size(), warningsBefore);
      continue;
    }
    ASSERT_EQ(work().warnings.size(), warningsBefore + 1);
    const render::WorkloadWarning& w = work().warnings.back();
    EXPECT_EQ(w.values[0], loadsBefore);  // the load it speaks of
    EXPECT_EQ(w.message, "Load Operation #" + std::to_string(loadsBefore) + ": RDP::" + c.command +
                             " called with texture image siz 2 and tile descriptor #5 with siz " +
                             std::to_string(c.tileSiz) + ". Pixel size mismatch might not work correctly.");
  }
}

TEST_F(TmemLoads, SourceBytesPastEmulatedRamReadAsZero) {
  // A state that owns only the first 64 KiB; the memory behind it is not its RAM.
  render::EmulatorState small(memory.rdram(), &mi, nullptr, 0x10000);
  for (std::uint32_t i = 0; i < 64; ++i) word(0xFFF0 + 4 * i, 0xA5A5A5A5u);
  small.rdp->setTextureImage(0, 2, 2048, 0xFFF0);
  small.rdp->setTile(0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  small.rdp->loadBlock(0, 0, 0, 2047, 0);
  const LoadOperation op = small.workload().loadOperations.at(0);
  small.rdp->applyLoadBlock(op.tile, op.texture, false);
  EXPECT_EQ(small.rdp->tmem[0], 0xA5);
  EXPECT_EQ(small.rdp->tmem[16], 0);  // byte 0x10000 and on are outside
  // A load whose addresses wrap past 4 GiB stays inside TMEM and RAM too.
  state.setExtendedAddressing(true);
  rdp().setTextureImage(0, 3, 4095, 0xFFFFFFF0u);
  rdp().setTile(0, 0, 3, 511, 511, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 4095, 4095);
  replayAll();
}

TEST_F(TmemLoads, LoadOverlappingTheDrawnImageFlushesThePair) {
  simpleScene();
  rdp().setOtherMode(0x300000, 0);  // fill mode
  rdp().fillRect(0, 0, 319 << 2, 9 << 2);
  EXPECT_EQ(work().framebufferPairCount, 1u);
  // Read back the top rows of the colour image just drawn.
  rdp().setTextureImage(0, 2, 320, 0x100000);
  rdp().setTile(0, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(0, 0, 0, 319 << 2, 1 << 2);
  EXPECT_EQ(work().framebufferPairs[0].flushReason, 1u);
  EXPECT_EQ(work().flushedPairCount, 1u);
  rdp().fillRect(0, 0, 4, 4);
  EXPECT_EQ(work().framebufferPairCount, 2u);
}

}  // namespace
