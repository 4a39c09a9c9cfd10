// S2DEX backgrounds and object textures, as the RDP calls they become.
#include <algorithm>
#include <cstdio>
#include <tuple>

#include "gbi_fixture.h"

namespace gbitest {
namespace {

constexpr std::uint32_t kRecord = 0x300000, kImage = 0x400000, kTexels = 0x500000;
constexpr std::uint32_t kBg1Cyc = 0x09000000, kBgCopy = 0x0A000000, kLoadTxtr = 0x05000017, kRenderMode = 0x0B000000;

struct Background {
  std::uint16_t ix = 0, iw = 1280;
  std::int16_t fx = 0;
  std::uint16_t fw = 1280;
  std::uint16_t iy = 0, ih = 960;
  std::int16_t fy = 0;
  std::uint16_t fh = 960;
  std::uint32_t ia = kImage;
  std::uint16_t lm = 0;
  std::uint8_t fmt = 0, siz = 2;
  std::uint16_t pal = 0, flip = 0;
  std::uint16_t sx = 1024, sy = 1024;  // G_BG_COPY: sy is the strip height
  std::int32_t yo = 0;
};

class S2dex : public GbiFixture {
 protected:
  S2dex() {
    useMicrocode("S2DEX2.fifo 2.08");
    host.rdpOps.scissorRect = GBIScissor{0, 0, 1280, 960};
  }
  void putBackground(const Background& b, std::uint32_t at = kRecord) {
    auto hw = [](std::uint32_t hi, std::uint32_t lo) { return (hi << 16) | (lo & 0xFFFFu); };
    put(at, {hw(b.ix, b.iw), hw(std::uint16_t(b.fx), b.fw), hw(b.iy, b.ih), hw(std::uint16_t(b.fy), b.fh), b.ia,
             hw(b.lm, (std::uint32_t(b.fmt) << 8) | b.siz), hw(b.pal, b.flip), hw(b.sx, b.sy),
             std::uint32_t(b.yo)});
  }
  void background(std::uint32_t opcode, const Background& b) {
    putBackground(b);
    go({{opcode, kRecord}});
  }
  // Runs the commands and then G_ENDDL.
  void go(std::vector<Cmd> cmds) {
    cmds.push_back({0xDF000000, 0});
    run(cmds);
  }
  void texture(std::uint32_t at, std::uint32_t type, std::uint16_t tmem, std::uint16_t size, std::uint16_t line,
               std::uint16_t statusId, std::uint32_t flag, std::uint32_t mask) {
    put(at, {type, kTexels, (std::uint32_t(tmem) << 16) | size, (std::uint32_t(line) << 16) | statusId, flag, mask});
  }
  std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // The rectangles' top and bottom edges, which must tile [0, bottom).
  void expectStripsTile(std::size_t count, std::int32_t bottom) {
    const auto rects = callsStartingWith("rdp.texRect");
    ASSERT_EQ(rects.size(), count);
    std::int32_t top = 0;
    for (const std::string& r : rects) {
      unsigned ulx, uly, lrx, lry;
      ASSERT_EQ(std::sscanf(r.c_str(), "rdp.texRect %x %x %x %x", &ulx, &uly, &lrx, &lry), 4) << r;
      EXPECT_EQ(std::int32_t(uly), top) << r;
      top = std::int32_t(lry);
    }
    EXPECT_EQ(top, bottom);
  }
};

TEST_F(S2dex, ScaledBackgroundOf16BitTexelsLoadsSixLinesPerStrip) {
  background(kBg1Cyc, Background{});
  // 81 words per line (80 for 320 texels and one more), 512 / 81 = 6 lines.
  ASSERT_GE(calls().size(), 2u);
  EXPECT_EQ(calls()[0], "rdp.setTile 7 0 2 0x51 0 0 0 0 0 0 0 0");
  EXPECT_EQ(calls()[1], "rdp.setTile 0 0 2 0x51 0 0 1 1 0xF 0xF 0 0");
  const auto loads = callsStartingWith("rdp.loadTile");
  ASSERT_EQ(loads.size(), 40u);
  EXPECT_TRUE(std::all_of(loads.begin(), loads.end(), [](auto& l) { return l == "rdp.loadTile 7 0 0 0x500 0x17"; }));
  // The image is 1276 quarter pixels wide once rounded to whole texels.
  EXPECT_EQ(callsStartingWith("rdp.texRect")[0], "rdp.texRect 0 0 0x4FC 0x18 0 0 0 0x400 0x400 false");
  expectStripsTile(40, 0x3BC);
  EXPECT_EQ(calls().back(), "state.endTileCopyDraws");
}

TEST_F(S2dex, ColourIndexedBackgroundKeepsTheUpperHalfForThePalette) {
  Background b;
  b.fmt = 2;
  b.siz = 1;
  background(kBg1Cyc, b);
  // 41 words per line; 256 / 41 = 6 lines (512 words would give 12).
  EXPECT_EQ(calls()[0], "rdp.setTile 7 0 2 0x29 0 0 0 0 0 0 0 0");
  const auto loads = callsStartingWith("rdp.loadTile");
  ASSERT_FALSE(loads.empty());
  EXPECT_EQ(loads[0], "rdp.loadTile 7 0 0 0x280 0x17");
  expectStripsTile(40, 0x3BC);
}

TEST_F(S2dex, FlippedBackgroundMovesRightAndRunsItsTexelsBackwards) {
  Background b;
  b.fw = 1600;  // 400 pixels for a 320-texel image: 324 quarter pixels over
  b.flip = 1;
  host.rdpOps.scissorRect.lrx = 1600;
  background(kBg1Cyc, b);
  // s = -(visible width 10208 in 1/32 texel + 0).
  EXPECT_EQ(callsStartingWith("rdp.texRect")[0], "rdp.texRect 0x144 0 0x640 0x18 0 -0x27E0 0 0x400 0x400 false");
}

TEST_F(S2dex, LinesBelowTheImageBottomComeFromItsTop) {
  Background b;
  b.ih = 976;       // 244 lines
  b.iy = 241 * 32;  // three lines above the bottom
  background(kBg1Cyc, b);
  const auto start = std::find(calls().begin(), calls().end(), "rdp.setTileSize 0 0 0 0 0");
  ASSERT_NE(start, calls().end());
  const std::vector<std::string> firstSlice(start + 1, start + 8);
  EXPECT_EQ(firstSlice, (std::vector<std::string>{
                            // Two lines from the top, from one row above it (an odd TMEM row).
                            "rdp.setTile 7 0 2 0x51 0xA2 0 0 0 0 0 0 0",
                            "rdp.setTextureImage 0 2 0x140 0x3FFD80",
                            "rdp.loadTile 7 0 0 0x500 0xB",
                            // The three lines left at the bottom.
                            "rdp.setTile 7 0 2 0x51 0 0 0 0 0 0 0 0",
                            "rdp.setTextureImage 0 2 0x140 0x425A80",
                            "rdp.loadTile 7 0 0 0x500 0xB",
                            "rdp.texRect 0 0 0x4FC 0x14 0 0 0 0x400 0x400 false",
                        }));
}

TEST_F(S2dex, BackgroundOutsideTheScissorMakesNoCallsAndNoGroup) {
  Background b;
  b.fx = 2000;
  background(kBg1Cyc, b);
  EXPECT_TRUE(calls().empty());
}

TEST_F(S2dex, CopyBackgroundLeavesTheRowsBelowTheLastStripUndrawn) {
  Background b;
  b.ih = b.fh = 400;  // 100 lines in strips of 32
  b.sy = 128;
  background(kBgCopy, b);
  const auto rects = callsStartingWith("rdp.texRect");
  ASSERT_EQ(rects.size(), 3u);
  EXPECT_EQ(rects[2], "rdp.texRect 0 0x100 0x4FC 0x17C 0 0 0 0x1000 0x400 false");
  EXPECT_EQ(callsStartingWith("rdp.loadTile")[2], "rdp.loadTile 7 0 0x100 0x4FC 0x17C");
}

// A copy background scrolled to texel (8, 20) of its 320x240 image: the
// strips start at row 20, the one that would cross the bottom is cut there
// and the rest loaded from the top, and each strip is drawn in two pieces,
// the last 8 columns from the image's left edge. The frame's last strip
// ends where an unscrolled one would.
TEST_F(S2dex, ScrolledCopyBackgroundStartsAtItsTexelAndWrapsAtBothEdges) {
  host.rdpOps.otherModeHighWord = 2u << 20;  // copy cycle
  Background b;
  b.ix = 8 * 32;
  b.iy = 20 * 32;
  b.sy = 128;  // strips of 32 lines; seven fit the image's 240
  background(kBgCopy, b);
  const std::vector<std::string> loads = callsStartingWith("rdp.loadTile");
  const std::vector<std::string> expectedLoads = {
      "rdp.loadTile 7 0 0x50 0x4FC 0xCC",   "rdp.loadTile 7 0 0xD0 0x4FC 0x14C",  "rdp.loadTile 7 0 0x150 0x4FC 0x1CC",
      "rdp.loadTile 7 0 0x1D0 0x4FC 0x24C", "rdp.loadTile 7 0 0x250 0x4FC 0x2CC", "rdp.loadTile 7 0 0x2D0 0x4FC 0x34C",
      "rdp.loadTile 7 0 0x350 0x4FC 0x3BC",  // cut at the image's bottom: 28 lines
      "rdp.loadTile 7 0 0 0x4FC 0xC",        // and its first 4 lines
  };
  EXPECT_EQ(loads, expectedLoads);
  const std::vector<std::string> rects = callsStartingWith("rdp.texRect");
  ASSERT_EQ(rects.size(), 16u);
  EXPECT_EQ(rects[0], "rdp.texRect 0 0 0x4DC 0x7C 0 0x100 0 0x1000 0x400 false");
  EXPECT_EQ(rects[1], "rdp.texRect 0x4E0 0 0x4FC 0x7C 0 0 0 0x1000 0x400 false");
  EXPECT_EQ(rects[12], "rdp.texRect 0 0x300 0x4DC 0x36C 0 0x100 0 0x1000 0x400 false");
  EXPECT_EQ(rects[15], "rdp.texRect 0x4E0 0x370 0x4FC 0x37C 0 0 0 0x1000 0x400 false");
  EXPECT_EQ(callsStartingWith("rdp.setTileSize"),
            (std::vector<std::string>{"rdp.setTileSize 0 0 0 0x4FC 0x7C", "rdp.setTileSize 0 0 0 0x4FC 0x6C",
                                      "rdp.setTileSize 0 0 0 0x4FC 0xC"}));
}

// Backgrounds that would divide by zero or never end draw nothing, close
// their group and let the list go on.
TEST_F(S2dex, DegenerateBackgroundsDrawNothingAndTheListGoesOn) {
  struct Case {
    const char* name;
    std::uint32_t opcode;
    Background b;
    bool bilinearLine;
  };
  Background narrow;
  narrow.iw = 3;
  narrow.sx = narrow.sy = 64;  // magnified, so that it is still visible
  Background wide;             // 1023 texels and the bilinear extra line
  wide.iw = wide.fw = 1023 * 4;
  Background flat;
  flat.sy = 0;
  Background halved = flat;
  halved.fmt = 2;
  halved.sy = 1;
  const Case cases[] = {
      {"image under one texel wide", kBg1Cyc, narrow, false},
      {"no line fits a load", kBg1Cyc, wide, true},
      {"strip height 0", kBgCopy, flat, false},
      {"strip height 1 halved for CI", kBgCopy, halved, false},
  };
  for (const Case& c : cases) {
    host.rdpOps.scissorRect = GBIScissor{0, 0, 4096, 4096};
    host.fixBilerp = !c.bilinearLine;
    putBackground(c.b);
    calls().clear();
    go({{kRenderMode, c.bilinearLine ? 8u : 0u}, {c.opcode, kRecord}, {kRenderMode, 1}});
    EXPECT_TRUE(callsStartingWith("rdp.texRect").empty()) << c.name;
    EXPECT_TRUE(callsStartingWith("rdp.loadTile").empty()) << c.name;
    ASSERT_GE(calls().size(), 2u) << c.name;
    EXPECT_EQ(calls()[calls().size() - 2], "state.endTileCopyDraws") << c.name;
    EXPECT_EQ(calls().back(), "rsp.setObjRenderMode 1") << c.name;
  }
  // A pack's replacement covers the lines the strips would: none.
  host.replacementAnswer = 0xD0F121505DBB70C2ull;
  for (const Case& c : cases) {
    if (c.opcode != kBgCopy) continue;
    putBackground(c.b);
    calls().clear();
    go({{c.opcode, kRecord}});
    EXPECT_TRUE(callsStartingWith("rdp.texRect").empty()) << c.name << ", replaced";
  }
}

TEST_F(S2dex, FastPathDrawsATrackedFramebufferWithOneRectangle) {
  host.fastPath = true;
  host.rdpOps.tileCopyAnswer = 7;
  background(kBg1Cyc, Background{});
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "rdp.setTile 7 0 2 0x51 0 0 0 0 0 0 0 0",
                         "rdp.setTile 0 0 2 0x51 0 0 1 1 0xF 0xF 0 0",
                         "rdp.setTextureImage 0 2 0x140 0x400000",
                         "rdp.setTileSize 0 0 0 0x500 0x3C0",
                         "rdp.findTileCopy 7 0 0 0x500 0x3C0 2 0 0 0",
                         "state.beginTileCopyDraws 7",
                         "rdp.setTileCopy 0 7",
                         "rdp.loadTile 7 0 0 0x500 0x3C0",
                         "rdp.texRect 0 0 0x4FC 0x3BC 0 0 0 0x400 0x400 false",
                         "rdp.clearTileCopy 0",
                         "state.endTileCopyDraws",
                     }));
  // Neither a copy nor an up-to-date overlap: the strips, in a group of none.
  host.rdpOps.tileCopyAnswer = 0;
  calls().clear();
  go({{kBg1Cyc, kRecord}});
  EXPECT_NE(std::find(calls().begin(), calls().end(), "state.beginTileCopyDraws 0"), calls().end());
  expectStripsTile(40, 0x3BC);
}

TEST_F(S2dex, CopyBackgroundOverAnUpToDateFramebufferIsOneRectangle) {
  host.fastPath = true;
  host.rdpOps.overlapAnswer = true;
  Background b;
  b.ih = b.fh = 400;
  b.sy = 128;
  background(kBgCopy, b);
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "rdp.setTextureImage 0 2 0x140 0x400000",
                         "rdp.setTile 7 0 2 0x50 0 0 0 0 0 0 0 0",
                         "rdp.setTile 0 0 2 0x50 0 0 0 0 0 0 0 0",
                         "rdp.findTileCopy 7 0 0 0x4FC 0x18C 2 0 0 0",
                         "rdp.checkFramebufferOverlap 7 0 0 0x4FC 0x18C",
                         "state.beginTileCopyDraws 0",
                         "rdp.setTileCopy 0 0",
                         "rdp.setTileSize 0 0 0 0x4FC 0x18C",
                         "rdp.loadTile 7 0 0 0x4FC 0x18C",
                         "rdp.texRect 0 0 0x4FC 0x18C 0 0 0 0x1000 0x400 false",
                         "rdp.clearTileCopy 0",
                         "state.endTileCopyDraws",
                     }));
}

// A background a pack replaces is drawn from its whole image, its tile
// known by the image's hash from before the load to after the draw; one
// rectangle when it stays inside the image, scaled, flipped, copied or over
// a framebuffer copy alike, and one a piece between the edges it crosses
// when scrolled past them, so that it wraps as the game's own image does.
TEST_F(S2dex, ReplacedBackgroundIsDrawnUnderItsImagesHashWrappingAtItsEdges) {
  struct Case {
    const char* name;
    std::uint32_t opcode;
    void (*shape)(Background&);
    bool fastPath;
    std::vector<std::string> rects;
    std::uint32_t otherModeHigh = 0;
  };
  const Case cases[] = {
      {"one cycle", kBg1Cyc, [](Background&) {}, false, {"rdp.texRect 0 0 0x4FC 0x3BC 0 0 0 0x400 0x400 false"}},
      {"magnified, over a copy", kBg1Cyc, [](Background& b) { b.sx = b.sy = 512; }, true,
       {"rdp.texRect 0 0 0x500 0x3C0 0 0 0 0x200 0x200 false"}},
      // 310 columns to the right edge, then the image's first 9; 237 lines
      // to the bottom, then its first 2.
      {"scrolled past both edges", kBg1Cyc, [](Background& b) { b.ix = 10 * 32, b.iy = 3 * 32; }, false,
       {"rdp.texRect 0 0 0x4D8 0x3B4 0 0x140 0x60 0x400 0x400 false",
        "rdp.texRect 0x4D8 0 0x4FC 0x3B4 0 0 0x60 0x400 0x400 false",
        "rdp.texRect 0 0x3B4 0x4D8 0x3BC 0 0x140 0 0x400 0x400 false",
        "rdp.texRect 0x4D8 0x3B4 0x4FC 0x3BC 0 0 0 0x400 0x400 false"}},
      // Half a texel a pixel from texel 300 (9600 in 1/32): 40 pixels to the
      // edge, the first 280 texels' worth after it.
      {"scrolled and magnified", kBg1Cyc, [](Background& b) { b.ix = 300 * 32, b.sx = 512; }, false,
       {"rdp.texRect 0 0 0xA0 0x3BC 0 0x2580 0 0x200 0x400 false",
        "rdp.texRect 0xA0 0 0x500 0x3BC 0 0 0 0x200 0x400 false"}},
      // Run backwards from the visible span's right end (10208 in 1/32 texel).
      {"flipped", kBg1Cyc, [](Background& b) { b.fw = 1600, b.flip = 1; }, false,
       {"rdp.texRect 0x144 0 0x640 0x3BC 0 0x27E0 0 -0x400 0x400 false"}},
      // Backwards from texel 19 of the image after a scroll of 20: 20 columns
      // down to its left edge, then on from its last texel.
      {"flipped and scrolled", kBg1Cyc, [](Background& b) { b.ix = 20 * 32, b.fw = 1600, b.flip = 1; }, false,
       {"rdp.texRect 0x144 0 0x194 0x3BC 0 0x260 0 -0x400 0x400 false",
        "rdp.texRect 0x194 0 0x640 0x3BC 0 0x27E0 0 -0x400 0x400 false"}},
      // Over the lines its strips cover: seven of 32 lines, 224 of the
      // image's 240.
      {"copy", kBgCopy, [](Background& b) { b.sy = 128; }, true,
       {"rdp.texRect 0 0 0x4FC 0x37C 0 0 0 0x1000 0x400 false"}},
      {"copy, strips that fit the image", kBgCopy, [](Background& b) { b.sy = 160; }, true,
       {"rdp.texRect 0 0 0x4FC 0x3BC 0 0 0 0x1000 0x400 false"}},
      // From texel (8, 20): 312 columns and 220 lines to the edges, then the
      // image's first 8 and 4 more lines, where the strips end; cut a pixel
      // short as copy mode's inclusive edges want.
      {"copy, scrolled past both edges", kBgCopy, [](Background& b) { b.ix = 8 * 32, b.iy = 20 * 32, b.sy = 128; },
       false,
       {"rdp.texRect 0 0 0x4DC 0x36C 0 0x100 0x280 0x1000 0x400 false",
        "rdp.texRect 0x4E0 0 0x4FC 0x36C 0 0 0x280 0x1000 0x400 false",
        "rdp.texRect 0 0x370 0x4DC 0x37C 0 0x100 0 0x1000 0x400 false",
        "rdp.texRect 0x4E0 0x370 0x4FC 0x37C 0 0 0 0x1000 0x400 false"},
       2u << 20},
      // A frame taller than its image covers no more of it.
      {"copy, scrolled in a frame taller than its image", kBgCopy,
       [](Background& b) { b.ix = 8 * 32, b.iy = 20 * 32, b.fh = 1600, b.sy = 128; }, false,
       {"rdp.texRect 0 0 0x4DC 0x36C 0 0x100 0x280 0x1000 0x400 false",
        "rdp.texRect 0x4E0 0 0x4FC 0x36C 0 0 0x280 0x1000 0x400 false",
        "rdp.texRect 0 0x370 0x4DC 0x37C 0 0x100 0 0x1000 0x400 false",
        "rdp.texRect 0x4E0 0x370 0x4FC 0x37C 0 0 0 0x1000 0x400 false"},
       2u << 20},
      {"copy, scrolled inside the image", kBgCopy,
       [](Background& b) { b.ix = 8 * 32, b.iy = 10 * 32, b.fw = 640, b.fh = 480, b.sy = 128; }, false,
       {"rdp.texRect 0 0 0x27C 0x1DC 0 0x100 0x140 0x1000 0x400 false"}, 2u << 20},
  };
  for (const Case& c : cases) {
    calls().clear();
    host.s2dImages.clear();
    host.replacementAsked.clear();
    host.replacementAnswer = 0xD0F121505DBB70C2ull;
    host.fastPath = c.fastPath;
    host.rdpOps.otherModeHighWord = c.otherModeHigh;
    host.rdpOps.tileCopyAnswer = 7;
    host.rdpOps.scissorRect.lrx = 1600;
    Background b;
    c.shape(b);
    background(c.opcode, b);
    EXPECT_EQ(callsStartingWith("rdp.findTileCopy").size(), 0u) << c.name << ": the replacement comes first";
    ASSERT_EQ(callsStartingWith("rdp.texRect"), c.rects) << c.name;
    std::vector<std::string> expected = {
        "rdp.setTile 7 0 2 0x50 0 0 0 0 0 0 0 0",
        "rdp.setTile 0 0 2 0x50 0 0 2 2 0 0 0 0",  // clamped, no mask
        "rdp.setTileSize 0 0 0 0x4FC 0x3BC",        // the whole image
        "rdp.setTileReplacementHash 0 0xD0F121505DBB70C2",
        "rdp.loadTile 7 0 0 0x4FC 0x3BC",
    };
    expected.insert(expected.end(), c.rects.begin(), c.rects.end());
    expected.push_back("rdp.clearTileReplacementHash 0");
    const std::vector<std::string> tail(calls().end() - std::ptrdiff_t(expected.size()), calls().end());
    EXPECT_EQ(tail, expected) << c.name;
    // The image asked about is the one the debugger lists the command by.
    ASSERT_EQ(host.replacementAsked.size(), 1u) << c.name;
    ASSERT_EQ(host.s2dImages.size(), 1u) << c.name;
    const GBIImage& asked = host.replacementAsked[0];
    const GBIImage& listed = host.s2dImages[0];
    EXPECT_EQ(std::tie(asked.address, asked.width, asked.height, asked.fmt, asked.siz),
              std::tie(listed.address, listed.width, listed.height, listed.fmt, listed.siz))
        << c.name;
  }
  // Without a replacement the strips as ever, and the hash never set.
  host.replacementAnswer = 0;
  host.fastPath = false;
  calls().clear();
  go({{kBg1Cyc, kRecord}});
  EXPECT_EQ(callsStartingWith("rdp.setTileReplacementHash").size(), 0u);
  EXPECT_GT(callsStartingWith("rdp.texRect").size(), 1u);
}

TEST_F(S2dex, ObjectTexturesLoadOnceWhileTheirStatusHolds) {
  texture(kRecord, 0x1033, 0x100, 0x3FF, 0x800, 0, 0x1234, 0xFFFF);       // block
  texture(kRecord + 0x40, 0xFC1034, 0, 15, 0x7C, 4, 1, 1);                // tile
  texture(kRecord + 0x80, 0x30, 0x100, 255, 0, 8, 1, 1);                  // palette
  texture(kRecord + 0xC0, 0x1033, 0x100, 0x3FF, 0x800, 16, 0x1234, 0xFFFF);  // no status word
  go({{kLoadTxtr, kRecord}, {kLoadTxtr, kRecord}, {kLoadTxtr, kRecord + 0x40}, {kLoadTxtr, kRecord + 0x80}});
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "rdp.setTextureImage 0 2 0x400 0x500000",
                         "rdp.setTile 7 0 2 0 0x100 0 0 0 0 0 0 0",
                         "rdp.loadBlock 7 0 0 0xFFC 0x800",
                         "rdp.setTextureImage 0 2 0x10 0x500000",
                         "rdp.setTile 7 0 2 4 0 0 0 0 0 0 0 0",
                         "rdp.loadTile 7 0 0 0x3C 0x7C",
                         "rdp.setTextureImage 0 2 0x100 0x500000",
                         "rdp.setTile 7 0 0 0 0x100 0 0 0 0 0 0 0",
                         "rdp.loadTLUT 7 0 0 0x3FC 0",
                     }));
  EXPECT_EQ(host.rspOps.statusWords[0], 0x1234u);
  EXPECT_EQ(host.rspOps.statusWords[1], 1u);

  // A length of 0xFF + 1 wraps to nothing copied: the palette record still
  // in the buffer loads again once its status word is cleared.
  host.rspOps.statusWords[2] = 0;
  calls().clear();
  go({{0x050000FF, kRecord}});
  EXPECT_EQ(callsStartingWith("rdp.loadTLUT"), std::vector<std::string>{"rdp.loadTLUT 7 0 0 0x3FC 0"});

  // A status id above 15, and records outside RDRAM, load nothing.
  calls().clear();
  const std::uint32_t before[4] = {host.rspOps.statusWords[0], host.rspOps.statusWords[1],
                                   host.rspOps.statusWords[2], host.rspOps.statusWords[3]};
  go({{kLoadTxtr, kRecord + 0xC0}, {kLoadTxtr, RecordingHost::kRdramSize - 8}, {kBg1Cyc, RecordingHost::kRdramSize - 8},
       {kBgCopy, RecordingHost::kRdramSize - 24}});
  EXPECT_TRUE(calls().empty());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(host.rspOps.statusWords[i], before[i]);
}

}  // namespace
}  // namespace gbitest
