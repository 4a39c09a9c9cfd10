// The framebuffer registry, the copy regions of loads from framebuffers, the
// TMEM load records that tiles look up, and tile-copy ids.
#include <vector>

#include "hle_fixture.h"
#include "render/framebuffer_tracker.h"

namespace {

using render::Framebuffer;
using render::FramebufferOperation;
using render::FramebufferTracker;
using render::TileCopyDescription;

// The reference taken at 240 lines is read again after the frame reset, so the test also relies on
// later calls returning the same entry for the same address.
TEST(FramebufferRegistry, HeightFollowsTheTallestDrawOfTheFrame) {
  FramebufferTracker t;
  t.getOrCreateFramebuffer(0x100000, 2, 320, 100);
  Framebuffer& fb = t.getOrCreateFramebuffer(0x100000, 2, 320, 240);
  EXPECT_EQ(fb.height, 240u);
  // 320 pixels of 2 bytes make rows of 640 bytes, so 240 rows end 153600 bytes on, at 0x125800.
  EXPECT_EQ(fb.addressEnd, 0x100000u + 640 * 240);
  // Without this reset the 240 lines of the earlier draw would stay the tallest, and the next draw
  // of 100 could not lower the height.
  t.resetPerFrameState();
  t.getOrCreateFramebuffer(0x100000, 2, 320, 100);
  EXPECT_EQ(fb.height, 100u);
  EXPECT_EQ(t.framebufferCount(), 1u);
}

TEST(FramebufferRegistry, WidthChangeResetsTheHeightAndIsReported) {
  FramebufferTracker t;
  Framebuffer& fb = t.getOrCreateFramebuffer(0x100000, 2, 320, 240);
  EXPECT_TRUE(fb.widthChanged);  // new, so its width changed from 0
  // Creation has already set widthChanged, so the flags are cleared here; otherwise the check
  // after the second call would pass on the old flag.
  fb.clearChangeFlags();
  // Set by hand to a value other than 0, so that the width change can be seen to reset it.
  fb.validHeight = 240;
  t.getOrCreateFramebuffer(0x100000, 2, 640, 120);
  EXPECT_TRUE(fb.widthChanged);
  EXPECT_FALSE(fb.sizChanged);
  // The tallest draw starts over with the new width: 120 replaces 240 although it is smaller.
  EXPECT_EQ(fb.maxHeight, 120u);
  EXPECT_EQ(fb.height, 120u);
  EXPECT_EQ(fb.validHeight, 0u);
}

TEST(FramebufferRegistry, LatestOverlappingIsTheOneDrawnLast) {
  FramebufferTracker t;
  EXPECT_EQ(t.nextRenderId(), 1u);
  Framebuffer& low = t.getOrCreateFramebuffer(0x100000, 2, 320, 240);
  Framebuffer& high = t.getOrCreateFramebuffer(0x120000, 2, 320, 240);
  // Ids are handed out in draw order, so the later call gives the low framebuffer the larger one
  // and makes it the latest, although it was created first.
  high.renderId = t.nextRenderId();
  low.renderId = t.nextRenderId();
  // The range touches the end of the first and the start of the second.
  EXPECT_EQ(t.findLatestOverlapping(0x100000 + 640 * 239, 0x120000 + 8), &low);
  // Going back to 1, the id handed out by the first call, makes the other framebuffer the latest
  // without any change of addresses.
  low.renderId = 1;
  EXPECT_EQ(t.findLatestOverlapping(0x100000 + 640 * 239, 0x120000 + 8), &high);
  EXPECT_EQ(t.findLatestOverlapping(0x200000, 0x200008), nullptr);
  // The low framebuffer covers 0x100000 to 0x125800 and the high one starts at 0x120000, so the
  // two share bytes. The low one lies in the marked range as well, but as the framebuffer doing
  // the overlapping it must stay unmarked.
  t.markOverlappedFramebuffers(low, low.address, low.addressEnd + 1);
  EXPECT_TRUE(high.overlappedByOther);
  EXPECT_FALSE(low.overlappedByOther);
}

TEST(FramebufferRegistry, HashesReadOnlyInsideRdram) {
  std::vector<std::uint8_t> rdram(0x10000, 0x5A);
  FramebufferTracker t;
  // Drawn bytes that run past the end of the emulated RAM.
  Framebuffer& fb = t.getOrCreateFramebuffer(0xF000, 2, 320, 240);
  // From 0xF000 only 0x1000 bytes are left before the end of the 0x10000 bytes of RAM, far fewer
  // than the 153600 drawn ones. The hash has to stop there or it would read past the vector.
  fb.maxDrawnBytes = 640 * 240;
  fb.maxHeight = 240;
  Framebuffer& outside = t.getOrCreateFramebuffer(0x20000, 2, 320, 240);
  // This one starts at 0x20000, wholly past the end of RAM. It has drawn bytes, so only the bounds
  // check keeps it out of the changed list.
  outside.maxDrawnBytes = 640;
  std::vector<Framebuffer*> changed;
  t.findChangedFramebuffers(rdram.data(), rdram.size(), changed, true);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0], &fb);
  changed.clear();
  t.findChangedFramebuffers(rdram.data(), rdram.size(), changed, false);
  EXPECT_TRUE(changed.empty());
  // The last byte of RAM belongs to the part of the first framebuffer that is hashed. Storing the
  // hashes after this write makes the new content the reference, so the search that follows
  // reports nothing.
  rdram[0xFFFF] = 0;
  t.storeFramebufferHashes(rdram.data(), rdram.size());
  t.findChangedFramebuffers(rdram.data(), rdram.size(), changed, false);
  EXPECT_TRUE(changed.empty());
}

// A 320-pixel framebuffer (rowBytes 640 at 16 bits) and the regions loads
// of it give.
TEST(TileCopyRegion, LoadsGiveTheseRectangles) {
  FramebufferTracker t;
  Framebuffer& fb16 = t.getOrCreateFramebuffer(0x100000, 2, 320, 240);
  Framebuffer& fb4 = t.getOrCreateFramebuffer(0x200000, 0, 320, 240);
  // A lineWidth and lineCount of 0 stand for a block load, whose rectangle has to come from the
  // byte range alone. Cases with found false leave the rectangle at zero, since it is not
  // compared.
  struct Case {
    const char* name;
    Framebuffer* fb;
    std::uint32_t start, end, lineWidth, lineCount;
    bool found;
    std::uint32_t left, top, right, bottom, line;
  };
  const std::uint32_t a = 0x100000;
  // Offsets turn into rows and pixels through the 640-byte row. 6400 bytes in is row 10, and 16
  // lines from there end at row 26. 64 bytes into row 4 is pixel 32, and the short block is
  // widened to the end of its row, giving 320 - 32 = 288 pixels. A load that starts two rows above
  // the framebuffer loses those two of its 10 lines and keeps rows 0 to 8. An odd byte offset
  // falls inside a 16-bit pixel, so it has no rectangle.
  const Case cases[] = {
      {"row 10, 16 lines of 64", &fb16, a + 6400, a + 6400 + 640 * 15 + 128, 64, 16, true, 0, 10, 64, 26, 64},
      {"a block of whole rows", &fb16, a + 640 * 4, a + 640 * 6, 0, 0, true, 0, 4, 320, 6, 320},
      {"a short block mid-row", &fb16, a + 640 * 4 + 64, a + 640 * 4 + 128, 0, 0, true, 32, 4, 320, 5, 288},
      {"a block of rows from mid-row", &fb16, a + 64, a + 64 + 640 * 3, 0, 0, false},
      {"from above, clipped by rows", &fb16, a - 640 * 2, a + 640 * 8, 32, 10, true, 0, 0, 32, 8, 32},
      {"half a pixel in", &fb16, a + 1, a + 640, 32, 1, false},
      {"past the framebuffer", &fb16, a + 640 * 240, a + 640 * 241, 32, 1, false},
      {"a 4-bit framebuffer", &fb4, 0x200000, 0x200000 + 160 * 4, 32, 4, false},
  };
  for (const Case& c : cases) {
    TileCopyDescription d;
    ASSERT_EQ(t.computeTileCopyRegion(*c.fb, c.start, c.end, c.lineWidth, c.lineCount, d), c.found) << c.name;
    // A refused region has nothing to compare, so only the return value counts for it.
    if (!c.found) continue;
    EXPECT_EQ(d.address, c.fb->address) << c.name;
    EXPECT_EQ(d.siz, 2) << c.name;
    EXPECT_EQ(d.left, c.left) << c.name;
    EXPECT_EQ(d.top, c.top) << c.name;
    EXPECT_EQ(d.right, c.right) << c.name;
    EXPECT_EQ(d.bottom, c.bottom) << c.name;
    EXPECT_EQ(d.lineWidth, c.line) << c.name;
  }
}

// Gives the tests a tracker and a helper that goes through the steps of a load from a framebuffer:
// erase the old records, record the new ones, describe the copy and attach its id.
class TmemRecords : public ::testing::Test {
 protected:
  // A load of words [start, start + count) of framebuffer 0x100000 with a
  // copy description of the given line width and pixel size.
  std::uint64_t load(std::uint32_t start, std::uint32_t count, std::uint8_t siz = 2, std::uint8_t fmt = 0,
                     std::uint32_t lineWidth = 32, bool split = false) {
    // A split load wraps within 256 words, because its other half goes to the upper 256; an
    // ordinary one wraps within all 512.
    const std::uint32_t mask = split ? 255 : 511;
    // Records of the overwritten words go first, so that a lookup cannot find an older load where
    // the new one lies.
    t.eraseTmemRange(start, count, mask);
    std::vector<std::size_t> created;
    // The list of new records links the two calls: recordTmemLoad fills it, and assignTileCopy
    // gives those records their description and id. A split or wrapping load can put more than one
    // in it.
    t.recordTmemLoad(0x100000, start, count, mask, split, false, &created);
    TileCopyDescription d;
    d.address = 0x100000;
    d.siz = siz;
    d.fmt = fmt;
    d.right = lineWidth;
    d.bottom = 16;
    d.lineWidth = lineWidth;
    const std::uint64_t id = t.allocateTileCopyId(lineWidth, 16);
    t.assignTileCopy(created, d, id);
    return id;
  }
  FramebufferTracker t;
};

TEST_F(TmemRecords, OverwrittenMiddleSplitsAndKeepsOnlyTheId) {
  const std::uint64_t id = load(0, 256);
  EXPECT_EQ(t.findTileCopyForTile(0, 64, 32, 2, 0, false, 0).tileCopyId, id);
  // Erasing words 100 to 119 cuts the record of words 0 to 255 into 0 to 99 and 120 to 255. Both
  // pieces keep the id but lose their description, which fitted only the whole load.
  t.eraseTmemRange(100, 20, 511);
  ASSERT_EQ(t.tmemLoadRecords().size(), 2u);
  for (const auto& r : t.tmemLoadRecords()) {
    EXPECT_EQ(r.tileCopyId, id);
    EXPECT_FALSE(r.description.valid());
  }
  EXPECT_EQ(t.tmemLoadRecords()[0].tmemEnd, 100u);
  EXPECT_EQ(t.tmemLoadRecords()[1].tmemStart, 120u);
  // The tile's words still lie inside the first piece, so it is the lost description that turns
  // the lookup down, not missing coverage.
  EXPECT_EQ(t.findTileCopyForTile(0, 64, 32, 2, 0, false, 0).tileCopyId, 0u);
}

// A 16-bit framebuffer seen through tiles of other sizes and formats.
TEST_F(TmemRecords, TilesOfOtherSizesAndFormats) {
  struct Case {
    const char* name;
    std::uint8_t fbSiz, fbFmt;
    std::uint32_t fbLine;
    std::uint8_t siz, fmt;
    std::uint32_t line;
    std::uint64_t found;  // 1 when the copy serves
    std::uint32_t width;
    std::uint8_t reinterpret;
  };
  // A copy serves when its rows hold as many bytes as the tile's. 32 pixels of 16 bits are 64
  // bytes, which is also 64 texels of 8 bits or 16 of 32 bits; 32 texels of 8 bits are only 32
  // bytes, so the last case finds nothing. RGBA16 and depth exchange without reinterpretation,
  // while the 8-bit framebuffer needs it even for a tile of its own size and format.
  const Case cases[] = {
      {"same size and format", 2, 0, 32, 2, 0, 32, 1, 32, 0},
      {"CI 8-bit of double width", 2, 0, 32, 1, 2, 64, 1, 64, 1},
      {"32-bit of half width", 2, 0, 32, 3, 0, 16, 1, 16, 1},
      {"RGBA16 over depth", 2, 5, 32, 2, 0, 32, 1, 32, 0},
      {"depth over RGBA16", 2, 0, 32, 2, 5, 32, 1, 32, 0},
      {"IA16 over RGBA16", 2, 0, 32, 2, 3, 32, 1, 32, 1},
      {"an 8-bit framebuffer", 1, 4, 32, 1, 4, 32, 1, 32, 1},
      {"8-bit of the same width", 2, 0, 32, 1, 2, 32, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh tracker keeps the records and ids of one case from answering the lookup of the next.
    t = FramebufferTracker{};
    // A 32-bit tile also reads the upper half of the same (split) load.
    const std::uint64_t id = load(0, 256, c.fbSiz, c.fbFmt, c.fbLine, c.siz == 3);
    const auto found = t.findTileCopyForTile(0, 128, c.line, c.siz, c.fmt, false, 0);
    EXPECT_EQ(found.tileCopyId, c.found ? id : 0u) << c.name;
    if (c.found == 0 && c.siz != 3) continue;
    EXPECT_EQ(found.width, c.width) << c.name;
    EXPECT_EQ(found.reinterpret, c.reinterpret) << c.name;
    if (c.found) {
      EXPECT_EQ(found.height, 16u) << c.name;
    }
  }
}

TEST_F(TmemRecords, Rgba32NeedsItsUpperHalfRecord) {
  std::vector<std::size_t> created;
  t.recordTmemLoad(0x100000, 0, 128, 255, true, false, &created);
  // The split load covers words 0 to 127 and, 256 higher, words 256 to 383, with one record for
  // each half.
  ASSERT_EQ(created.size(), 2u);
  TileCopyDescription d;
  d.address = 0x100000;
  d.siz = 3;
  d.right = d.lineWidth = 32;
  d.bottom = 8;
  t.assignTileCopy(created, d, 9);
  EXPECT_EQ(t.findTileCopyForTile(0, 128, 32, 3, 0, false, 0).tileCopyId, 9u);
  // Another load over the upper half leaves the lower record alone.
  t.eraseTmemRange(300, 8, 511);
  // The erased words 300 to 307 lie in the upper record only. The lower half alone cannot serve a
  // 32-bit tile, so the lookup returns no id.
  EXPECT_EQ(t.findTileCopyForTile(0, 128, 32, 3, 0, false, 0).tileCopyId, 0u);
}

TEST_F(TmemRecords, DrawnWordsAreReportedAlsoThroughThePalette) {
  // Palette 3 of a 4-bit tile takes 16 words from 256 + 48 = 304. The tile's own words from 0 have
  // no record at all, so a reported mark can only come through the palette.
  t.recordTmemLoad(0x100000, 256 + 16 * 3, 16, 511, false, true, nullptr);
  EXPECT_EQ(t.findTileCopyForTile(0, 64, 64, 0, 2, true, 3).readsDrawnData, 1u);
  // Palette 2 ends at word 303, just before the drawn words.
  EXPECT_EQ(t.findTileCopyForTile(0, 64, 64, 0, 2, true, 2).readsDrawnData, 0u);
  // An 8-bit tile can index all 256 palette entries, so the drawn words count although the palette
  // number is 0. With the palette lookup off, in the next check, they do not.
  EXPECT_EQ(t.findTileCopyForTile(0, 64, 64, 1, 2, true, 0).readsDrawnData, 1u);
  EXPECT_EQ(t.findTileCopyForTile(0, 64, 64, 1, 2, false, 0).readsDrawnData, 0u);
  t.clearDrawnMarks();
  EXPECT_EQ(t.findTileCopyForTile(0, 64, 64, 1, 2, true, 0).readsDrawnData, 0u);
}

TEST(TileCopyIds, ReusedOnlyInALaterGenerationAtTheSameRoundedSize) {
  FramebufferTracker t;
  const std::uint64_t a = t.allocateTileCopyId(320, 240);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(t.allocateTileCopyId(320, 240), 2u);  // same generation: new id
  t.beginGeneration();
  // 300 x 230 rounds up to 320 x 256, as 320 x 240 did. The new generation has released id 1, so
  // it is handed out again.
  EXPECT_EQ(t.allocateTileCopyId(300, 230), a);    // rounds to 320 x 256 as well
  EXPECT_EQ(t.allocateTileCopyId(321, 240), 3u);   // 352 wide
  // The table holds the size last asked for, not the rounded one by which ids are matched.
  EXPECT_EQ(t.tileCopyTable().at(a).width, 300u);
  EXPECT_EQ(t.tileCopyTable().at(a).generation, 1u);
}

TEST(TileCopyIds, ReinterpretationsAreCachedForOneGeneration) {
  FramebufferTracker t;
  std::vector<FramebufferOperation> ops;
  const render::ReinterpretSampling sampling;
  // The source copy, both formats, the size and the palette hash are the same in the next call,
  // which therefore returns this id and adds no second operation.
  const std::uint64_t id = t.requestReinterpretation(5, 2, 0, 1, 2, 64, 32, 0x1234, 1, sampling, ops);
  EXPECT_EQ(t.requestReinterpretation(5, 2, 0, 1, 2, 64, 32, 0x1234, 1, sampling, ops), id);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].type, FramebufferOperation::Type::ReinterpretTile);
  EXPECT_EQ(ops[0].reinterpretTile.srcTileCopyId, 5u);
  EXPECT_EQ(ops[0].reinterpretTile.dstTileCopyId, id);
  EXPECT_EQ(ops[0].reinterpretTile.tlutHash, 0x1234u);
  EXPECT_EQ(ops[0].reinterpretTile.texelMask[1], 0xFFFFFFFFu);
  // Another palette hash would give other colours from the same source, so it needs a new id and a
  // second operation.
  EXPECT_NE(t.requestReinterpretation(5, 2, 0, 1, 2, 64, 32, 0x9999, 1, sampling, ops), id);
  t.beginGeneration();
  t.requestReinterpretation(5, 2, 0, 1, 2, 64, 32, 0x1234, 1, sampling, ops);
  // The new generation has to repeat the first request even though nothing in it changed: two
  // operations from before and one more.
  EXPECT_EQ(ops.size(), 3u);
}

// Loads through the RDP over a framebuffer the renderer drew.
class FramebufferLoads : public hletest::HleTest {
 protected:
  // Fills 320 x 240 pixels, submits the draw and flushes its pair, so that the framebuffer is
  // drawn before a test loads from it. Rectangle coordinates have two fraction bits, hence the
  // shifts by 2. The texture image is then set to the framebuffer's own address and width.
  FramebufferLoads() {
    simpleScene();
    rdp().setOtherMode(0x300000, 0);  // fill mode
    rdp().fillRect(0, 0, 319 << 2, 239 << 2);
    state.submitDrawCall();
    state.flushFramebufferPair(0);
    rdp().setTextureImage(0, 2, 320, 0x100000);
  }
  std::size_t records() const { return state.framebufferTracker.tmemLoadRecords().size(); }
};

TEST_F(FramebufferLoads, RepeatedWrappingAndSplitLoadsKeepTheRecordCount) {
  // 32 texels by 8 rows into words 480 on: the load runs past word 511.
  rdp().setTile(7, 0, 2, 8, 480, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(7, 0, 0, 31 << 2, 7 << 2);
  // A 32-bit RGBA load fills both halves.
  rdp().setTextureImage(0, 3, 160, 0x100000);
  // Starting at word 100, with its upper half at 356, this load keeps clear of the first one's
  // words 480 to 511 and 0 to 31. Neither load therefore erases records of the other.
  rdp().setTile(6, 0, 3, 8, 100, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(6, 0, 0, 15 << 2, 11 << 2);
  const std::size_t first = records();
  EXPECT_EQ(first, 4u);  // the first load's words and its wrapped tail; the second's two halves
  // Reloading has to replace the records of the same words. If it added to them, 1000 rounds of
  // four would leave 4004 records.
  for (int i = 0; i < 1000; ++i) {
    rdp().setTextureImage(0, 2, 320, 0x100000);
    rdp().loadTile(7, 0, 0, 31 << 2, 7 << 2);
    rdp().setTextureImage(0, 3, 160, 0x100000);
    rdp().loadTile(6, 0, 0, 15 << 2, 11 << 2);
  }
  EXPECT_EQ(records(), first);
}

TEST_F(FramebufferLoads, SameRegionIsCopiedOncePerGeneration) {
  rdp().setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(7, 0, 0, 31 << 2, 31 << 2);
  rdp().loadTile(7, 0, 0, 31 << 2, 31 << 2);
  // Both loads ask for the same 32 x 32 pixels in one generation, so the second uses the copy
  // already requested and queues nothing.
  ASSERT_EQ(state.pendingOperations.size(), 1u);
  const FramebufferOperation& op = state.pendingOperations[0];
  EXPECT_EQ(op.type, FramebufferOperation::Type::CreateTileCopy);
  EXPECT_EQ(op.createTileCopy.address, 0x100000u);
  // Taken by value, because the next load adds to the list that op refers into.
  const std::uint64_t id = op.createTileCopy.tileCopyId;
  state.framebufferTracker.beginGeneration();
  rdp().loadTile(7, 0, 0, 31 << 2, 31 << 2);
  // A new generation copies again, into the id of the same size.
  ASSERT_EQ(state.pendingOperations.size(), 2u);
  EXPECT_EQ(state.pendingOperations[1].createTileCopy.tileCopyId, id);
  // With framebuffer textures off the load leaves no record at all.
  render::EmulatorConfiguration off;
  off.copyWithGPU = false;
  render::EmulatorContext context;
  context.emulatorConfig = &off;
  state.setup(context);
  // Counted after the setup, so that only the load below can change the number. Its words 300 to
  // 331 lie outside the earlier load's 0 to 255, so erasing old records cannot hide a new one.
  const std::size_t before = records();
  rdp().setTile(5, 0, 2, 8, 300, 0, 0, 0, 0, 0, 0, 0);
  rdp().loadTile(5, 0, 0, 31 << 2, 3 << 2);
  EXPECT_EQ(records(), before);
  EXPECT_EQ(state.pendingOperations.size(), 2u);
}

}  // namespace
