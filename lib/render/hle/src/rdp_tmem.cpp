// RDP tiles, texture image and the three TMEM loads. Loads record at once
// and copy texels only when the full sync replays them.
#include <algorithm>
#include <xxhash.h>

#include "render/emulator_state.h"
#include "render/rdp.h"

namespace render {

// Scissor slots begin empty and without origins; reset is what gives slot 0 a usable rectangle.
// Opcodes count as one word long unless they are set below.
RDP::RDP(EmulatorState* owner) : state(owner) {
  for (auto& s : scissor.slots) s.makeEmpty();
  scissorOriginLeft.fill(2048);
  scissorOriginRight.fill(2048);
  commandLengths.fill(1);
  static const std::uint8_t triangleWords[8] = {4, 6, 12, 14, 12, 14, 20, 22};
  for (int i = 0; i < 8; ++i) commandLengths[0x08 + i] = triangleWords[i];
  commandLengths[0x24] = commandLengths[0x25] = 2;
  resetExtended();
}

// The top bit selects the wide form only while extended addressing is on. 0x81000000 then becomes
// 0x01000000, but without it the 24-bit mask leaves 0. An address such as 0x80123456 comes out the
// same either way.
std::uint32_t RDP::maskImageAddress(std::uint32_t address) const {
  if ((address & 0x80000000u) && state->extendedAddressing) return address & 0x7FFFFFFFu;
  return address & 0x00FFFFFFu;
}

void RDP::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
  textureImage.fmt = fmt;
  textureImage.siz = siz & 3u;
  textureImage.width = width;
  textureImage.address = maskImageAddress(address);
  state->markDrawAttributeChanged(attribute::kTexture);
}

// Each field is cut to its width in the descriptor, so oversized arguments wrap instead of
// spilling over. Both line and tmem count 64-bit words, and nine bits of tmem reach all 512 words
// of TMEM.
void RDP::setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmemWord,
                  std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                  std::uint8_t shiftt, std::uint8_t shifts) {
  TileDescriptor& t = tiles[tile & 7u];
  t.fmt = fmt & 7u;
  t.siz = siz & 3u;
  t.line = line & 0x1FFu;
  t.tmem = tmemWord & 0x1FFu;
  t.palette = palette & 0xFu;
  t.cmt = cmt & 3u;
  t.cms = cms & 3u;
  t.maskt = maskt & 0xFu;
  t.masks = masks & 0xFu;
  t.shiftt = shiftt & 0xFu;
  t.shifts = shifts & 0xFu;
  state->markDrawAttributeChanged(attribute::kTexture);
}

// Coordinates are twelve bits in quarter texels, which is why the loads shift them right by two. A
// tile or palette load overwrites them through placeLoad.
void RDP::setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
  TileDescriptor& t = tiles[tile & 7u];
  t.uls = uls & 0xFFFu;
  t.ult = ult & 0xFFFu;
  t.lrs = lrs & 0xFFFu;
  t.lrt = lrt & 0xFFFu;
  state->markDrawAttributeChanged(attribute::kTexture);
}

void RDP::setTileReplacementHash(std::uint8_t tile, std::uint64_t hash) {
  replacementHashes[tile & 7u] = hash;
  state->markDrawAttributeChanged(attribute::kTexture);
}

void RDP::clearTileReplacementHash(std::uint8_t tile) { setTileReplacementHash(tile, 0); }

void RDP::warnLoad(std::string message) {
  Workload& w = state->workload();
  WorkloadWarning warning;
  warning.kind = 0;
  // Warnings are raised before the load is recorded, so the current size of the list is the index
  // that load is about to get.
  warning.values[0] = static_cast<std::uint32_t>(w.loadOperations.size());
  warning.message = std::move(message);
  w.warnings.push_back(std::move(warning));
}

// Expects a tile number already cut to 0 to 7. The reference returned is the live tile, so the
// caller's check and recordLoad both see the new coordinates.
TileDescriptor& RDP::placeLoad(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                               std::uint16_t lrt) {
  // The tile keeps the load's coordinates even when the load copies nothing.
  TileDescriptor& t = tiles[tile];
  t.uls = uls;
  t.ult = ult;
  t.lrs = lrs;
  t.lrt = lrt;
  return t;
}

void RDP::warnPixelSizeMismatch(const char* command, std::uint8_t tile) {
  const TileDescriptor& t = tiles[tile];
  if (!state->developerMode() || t.siz == textureImage.siz) return;
  warnLoad(formatToString("Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u with "
                          "siz %u. Pixel size mismatch might not work correctly.",
                          static_cast<unsigned>(state->workload().loadOperations.size()), command,
                          unsigned{textureImage.siz}, unsigned{tile}, unsigned{t.siz}));
}

// Stores the tile and the texture image as they are now, because the copy runs later, when both
// may have been set to something else.
void RDP::recordLoad(LoadOperation::Type type, std::uint8_t tile) {
  const TileDescriptor& t = tiles[tile];
  state->workload().loadOperations.push_back(LoadOperation{type, t, textureImage, tile, t.uls, t.ult, t.lrs, t.lrt});
  state->markDrawAttributeChanged(attribute::kTexture);
}

void RDP::loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
  tile &= 7u;
  const TileDescriptor& t = placeLoad(tile, uls, ult, lrs, lrt);
  if (lrs < uls) return;
  warnPixelSizeMismatch("loadTile", tile);
  // This pass copies no texels. It closes drawing that the load reads from and updates the TMEM
  // tracking, and it runs before the load is recorded.
  applyLoadTile(t, textureImage, true);
  recordLoad(LoadOperation::Type::Tile, tile);
}

void RDP::loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt) {
  tile &= 7u;
  // The tile's lrt holds dxt for the copy.
  const TileDescriptor& t = placeLoad(tile, uls, ult, lrs, dxt);
  // Block coordinates are whole texels, not quarters, and a load that reaches texel 2048 or beyond
  // is neither checked nor recorded.
  if (lrs < uls || lrs >= 2048) return;
  warnPixelSizeMismatch("loadBlock", tile);
  applyLoadBlock(t, textureImage, true);
  recordLoad(LoadOperation::Type::Block, tile);
}

void RDP::loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt) {
  tile &= 7u;
  const TileDescriptor& t = placeLoad(tile, uls, ult, lrs, lrt);
  if (state->developerMode()) {
    const auto index = static_cast<unsigned>(state->workload().loadOperations.size());
    if (textureImage.siz != 2)
      warnLoad(formatToString("Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading "
                              "TLUTs that don't use 16-bit formats might not work correctly.",
                              index, unsigned{textureImage.siz}));
    if (t.siz != 0)
      warnLoad(formatToString("Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz "
                              "%u. Loading TLUTs that don't use 4-bit formats as their tile size might not work "
                              "correctly.",
                              index, unsigned{tile}, unsigned{t.siz}));
  }
  // There is no early return for reversed coordinates as in loadTile. applyLoadTLUT turns them
  // away itself, both here and at replay, so such a load is recorded but copies nothing.
  applyLoadTLUT(t, textureImage, true);
  recordLoad(LoadOperation::Type::TLUT, tile);
}

namespace {
// Positions of a load in whole texels, with its first byte and its pitch in RAM. The row count is
// signed because a bottom edge above the top one gives zero or less, which callers test for.
struct LoadGeometry {
  std::uint64_t rowBytes, start;
  std::int64_t rows;
  std::uint32_t s0, s1, t0, t1;
  bool split;
  std::uint32_t mask;
};

LoadGeometry geometryOf(const TileDescriptor& t, const TextureImageDescriptor& i) {
  LoadGeometry g{};
  // siz is the power of two of the texel size in 4-bit units, so shifting left by it and halving
  // gives bytes: 320 texels at siz 2 take 640. The halving comes last, or 4-bit texels would be
  // lost.
  g.rowBytes = (std::uint64_t(i.width) << (i.siz & 3u)) >> 1;
  g.s0 = t.uls >> 2;
  g.t0 = t.ult >> 2;
  g.s1 = t.lrs >> 2;
  g.t1 = t.lrt >> 2;
  g.rows = std::int64_t(g.t1) - std::int64_t(g.t0) + 1;
  g.start = i.address + ((std::uint64_t(g.s0) << (i.siz & 3u)) >> 1) + g.rowBytes * g.t0;
  // A 32-bit load is spread over both halves of TMEM, so its word addresses wrap at 256 instead of
  // 512.
  g.split = t.fmt == 0 && t.siz == 3;
  g.mask = g.split ? 255 : 511;
  return g;
}

// Holds an address past 32 bits at the top value, so a range that runs too far does not wrap round
// to low memory.
std::uint32_t clampAddress(std::uint64_t a) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(a, 0xFFFFFFFFu)); }
}  // namespace

// Finds the bytes a tile load reads. Returns false for reversed coordinates and then leaves the
// outputs alone, so callers set them to zero first.
bool RDP::loadRange(const TileDescriptor& t, const TextureImageDescriptor& image, std::uint32_t& start,
                    std::uint32_t& end, std::uint32_t& words, std::uint32_t& rows, std::uint32_t& lineBytes) const {
  const LoadGeometry g = geometryOf(t, image);
  if (g.rows <= 0 || g.s1 < g.s0) return false;
  rows = static_cast<std::uint32_t>(g.rows);
  // Words follow the tile's texel size, while lineBytes follows the image's. Texels 0 to 31 at siz
  // 2 take 31 >> 2, plus 1, which is 8 words.
  words = ((g.s1 - g.s0) >> (4 - (t.siz & 3u))) + 1;
  start = clampAddress(g.start);
  // The last row counts only as far as it is read. Four such rows from an image 320 wide span 3 *
  // 640 + 64, or 1984 bytes.
  end = clampAddress(g.start + g.rowBytes * (rows - 1) + std::uint64_t(words) * 8);
  lineBytes = static_cast<std::uint32_t>((std::uint64_t(g.s1 - g.s0 + 1) << (image.siz & 3u)) >> 1);
  return true;
}

std::uint8_t RDP::rdramByte(std::uint64_t address) const {
  // RAM holds host-order 32-bit words; bytes past it read as zero.
  return address < state->rdramSize ? state->rdram[address ^ 3u] : std::uint8_t(0);
}

// Runs the copying half of a recorded load. replayedLoad is set just for that time, so that each
// word written can be traced back to its load, and it is cleared before the operation can go out
// of use.
void RDP::replayLoad(const LoadOperation& load) {
  replayedLoad = &load;
  switch (load.type) {
    case LoadOperation::Type::Tile: applyLoadTile(load.tile, load.texture, false); break;
    case LoadOperation::Type::Block: applyLoadBlock(load.tile, load.texture, false); break;
    case LoadOperation::Type::TLUT: applyLoadTLUT(load.tile, load.texture, false); break;
  }
  replayedLoad = nullptr;
}

// Turns a byte address into a word index and lets the latest load replace earlier ones. A split
// word is written in both halves, so it is noted at its index and again 256 words higher.
void RDP::noteLoadedWord(std::uint32_t tmemByte, bool split) {
  if (replayedLoad == nullptr) return;
  // A texture or palette dump looks a load up by the word its tile starts
  // at, which need not be the load's first.
  if (!split) {
    loadHistory[(tmemByte & 0xFFFu) >> 3] = *replayedLoad;
    return;
  }
  const std::uint32_t word = (tmemByte & 0x7FFu) >> 3;
  loadHistory[word] = *replayedLoad;
  loadHistory[word | 256u] = *replayedLoad;
}

void RDP::copyWord(std::uint32_t tmemByte, std::uint32_t swizzle, std::uint64_t source, bool split) {
  noteLoadedWord(tmemByte, split);
  if (!split) {
    // A swizzle of 4 flips one address bit, which exchanges the two 32-bit halves: byte 0 lands at
    // 4 and byte 4 at 0. The mask comes last, so a word that runs past the end of TMEM continues
    // at its start.
    for (std::uint32_t k = 0; k < 8; ++k) tmem[((tmemByte + k) ^ swizzle) & 0xFFFu] = rdramByte(source + k);
    return;
  }
  // 32-bit texels: red and green go to the low half of TMEM, blue and alpha
  // to the same place in the high half.
  static const std::uint8_t low[4] = {0, 1, 4, 5}, high[4] = {2, 3, 6, 7};
  // Eight source bytes hold two texels and fill four bytes in each half, so the address advances
  // by 4 for each source word, not 8.
  for (std::uint32_t k = 0; k < 4; ++k) {
    const std::uint32_t b = ((tmemByte + k) ^ swizzle) & 0x7FFu;
    tmem[b] = rdramByte(source + low[k]);
    tmem[b | 0x800u] = rdramByte(source + high[k]);
  }
}

// Copies rows for tile and palette loads. b and lineBytes are TMEM bytes, source and rowBytes are
// RAM bytes, and unitsPerRow counts 64-bit words, or palette entries when tlut is set.
void RDP::copyRows(std::uint32_t b, std::uint32_t lineBytes, std::uint32_t rowExtent, std::uint32_t rows,
                   std::uint32_t source, std::uint32_t rowBytes, std::uint32_t unitsPerRow, bool split, bool tlut) {
  // The RDP swaps the 32-bit halves of every 64-bit word on odd rows.
  std::uint32_t x = 0;
  std::uint64_t rowSource = source;
  const std::uint32_t halfMask = split ? 0x7FFu : 0xFFFu;
  // The skip needs rows that do not run into one another, hence the comparison with rowExtent; the
  // zero test also guards the division.
  if (lineBytes != 0 && lineBytes >= rowExtent) {
    // Rows that a later row of this load overwrites are skipped.
    const std::uint32_t fit = (lineBytes + (split ? 2047u : 4095u)) / lineBytes;
    if (rows > fit) {
      const std::uint32_t skip = rows - fit;
      rowSource += std::uint64_t(skip) * rowBytes;
      b = static_cast<std::uint32_t>((b + std::uint64_t(skip) * lineBytes) & (split ? 0x7F8u : 0xFF8u));
      // The swizzle depends on the row's place in the whole load, so after an odd number of
      // skipped rows the first one copied is an odd row.
      x = (skip & 1u) ? 4u : 0u;
      rows = fit;
    }
  }
  for (std::uint32_t row = 0; row < rows; ++row) {
    std::uint32_t a = b;
    std::uint64_t src = rowSource;
    for (std::uint32_t u = 0; u < unitsPerRow; ++u) {
      if (tlut) {
        noteLoadedWord(a, split);
        const std::uint8_t e0 = rdramByte(src), e1 = rdramByte(src + 1);
        if (!split) {
          // A palette entry is repeated four times to fill its 64-bit word. In the split case two
          // copies go to each half. Either way the source advances by only two bytes for an entry.
          for (std::uint32_t j = 0; j < 4; ++j) {
            tmem[((a + 2 * j) ^ x) & 0xFFFu] = e0;
            tmem[((a + 2 * j + 1) ^ x) & 0xFFFu] = e1;
          }
          a = (a + 8) & 0xFFFu;
        } else {
          const std::uint8_t pattern[4] = {e0, e1, e0, e1};
          for (std::uint32_t k = 0; k < 4; ++k) {
            tmem[((a + k) ^ x) & 0x7FFu] = pattern[k];
            tmem[(((a + k) ^ x) & 0x7FFu) | 0x800u] = pattern[k];
          }
          a = (a + 4) & 0x7FFu;
        }
        src += 2;
      } else {
        copyWord(a, x, src, split);
        a = split ? ((a + 4) & 0x7FFu) : ((a + 8) & 0xFFFu);
        src += 8;
      }
    }
    rowSource += rowBytes;
    b = (b + lineBytes) & halfMask;
    x ^= 4u;
  }
}

// Serves both passes. With checkOnly it runs when the command arrives and only looks for
// framebuffer overlap and tracks TMEM; without it the replay copies the texels.
void RDP::applyLoadTile(const TileDescriptor& t, const TextureImageDescriptor& image, bool checkOnly) {
  const LoadGeometry g = geometryOf(t, image);
  std::uint32_t start = 0, end = 0, words = 0, rows = 0, lineBytes = 0;
  if (!loadRange(t, image, start, end, words, rows, lineBytes)) return;
  const std::uint32_t tmemLineBytes = std::uint32_t(t.line) * 8;
  if (checkOnly) {
    checkImageOverlap(start, end);
    // Full pitches are counted up to the last row, and then that row's own bytes. A pitch of 64
    // bytes, 32 rows and 8 words a row give 64 * 31 + 64 = 2048 bytes, or 256 words. A split word
    // takes 4 bytes in each half.
    const std::uint64_t tmemWords = (std::uint64_t(tmemLineBytes) * (rows - 1) + words * (g.split ? 4u : 8u)) >> 3;
    trackTmemLoad(t.tmem, static_cast<std::uint32_t>(std::min<std::uint64_t>(tmemWords, 0xFFFFFFFFu)), g.mask, start,
                  end, lineBytes, rows, g.split, true);
    return;
  }
  const std::uint32_t b = (std::uint32_t(t.tmem) * 8) & (g.split ? 0x7F8u : 0xFF8u);
  copyRows(b, tmemLineBytes, words * (g.split ? 4u : 8u), rows, start,
           static_cast<std::uint32_t>(std::min<std::uint64_t>(g.rowBytes, 0xFFFFFFFFu)), words, g.split, false);
}

void RDP::applyLoadBlock(const TileDescriptor& t, const TextureImageDescriptor& image, bool checkOnly) {
  if (t.lrs < t.uls || t.lrs >= 2048) return;
  const std::uint64_t rowBytes = (std::uint64_t(image.width) << (image.siz & 3u)) >> 1;
  // Unlike in geometryOf, uls and ult are used unshifted, as whole texels. At siz 2, texels 0 to
  // 1023 make 256 words.
  const std::uint64_t start = image.address + ((std::uint64_t(t.uls) << (image.siz & 3u)) >> 1) + rowBytes * t.ult;
  const std::uint32_t words = ((std::uint32_t(t.lrs) - t.uls) >> (4 - (t.siz & 3u))) + 1;
  const bool split = t.fmt == 0 && t.siz == 3;
  const std::uint32_t mask = split ? 255 : 511;
  if (checkOnly) {
    const std::uint64_t end = start + std::uint64_t(words) * 8;
    checkImageOverlap(clampAddress(start), clampAddress(end));
    const std::uint32_t tmemWords = (words * (split ? 4u : 8u)) >> 3;
    // A block is one run of words, so no line width or row count is passed on for the copy region.
    trackTmemLoad(t.tmem, tmemWords, mask, clampAddress(start), clampAddress(end), 0, 0, split, true);
    return;
  }
  const std::uint32_t lineBytes = std::uint32_t(t.line) * 8;
  const std::uint32_t dxt = t.lrt;
  std::uint32_t a = (std::uint32_t(t.tmem) * 8) & (split ? 0x7F8u : 0xFF8u);
  std::uint32_t x = 0, acc = 0;
  std::uint64_t src = start;
  for (std::uint32_t word = 0; word < words; ++word) {
    copyWord(a, x, src, split);
    // dxt is the 1.11 step per word: each time it adds up to one a new TMEM
    // row begins, with the odd-row swizzle and the tile's pitch.
    acc += dxt;
    // With dxt at 256, a row begins after every eighth word. This is a loop because a dxt of 4096
    // passes two row starts in one word: the pitch is then added twice and the two swizzle flips
    // cancel out.
    while (acc >= 2048) {
      acc -= 2048;
      x ^= 4u;
      a += lineBytes;
    }
    // The step to the next word is added after the pitch, and one mask wraps the sum of both.
    a = split ? ((a + 4) & 0x7FFu) : ((a + 8) & 0xFFFu);
    src += 8;
  }
}

void RDP::applyLoadTLUT(const TileDescriptor& t, const TextureImageDescriptor& image, bool checkOnly) {
  const LoadGeometry g = geometryOf(t, image);
  if (g.rows <= 0 || g.s1 < g.s0) return;
  const std::uint32_t rows = static_cast<std::uint32_t>(g.rows);
  const std::uint32_t entries = g.s1 - g.s0 + 1;
  // The pitch is 32 bytes for each unit of line, four times that of a tile load.
  const std::uint32_t tmemLineBytes = std::uint32_t(t.line) * 32;
  if (checkOnly) {
    const std::uint64_t end = g.start + g.rowBytes * (rows - 1) + std::uint64_t(entries) * 8;
    checkImageOverlap(clampAddress(g.start), clampAddress(end));
    const std::uint64_t tmemWords =
        (std::uint64_t(tmemLineBytes) * (rows - 1) + (std::uint64_t(entries) << (g.split ? 0 : 1))) >> 3;
    // Palettes only record which words came from a framebuffer.
    trackTmemLoad(t.tmem, static_cast<std::uint32_t>(std::min<std::uint64_t>(tmemWords, 512)), g.mask,
                  clampAddress(g.start), clampAddress(end), 0, 0, g.split, false);
    return;
  }
  if (entries == 0) return;
  const std::uint32_t b = (std::uint32_t(t.tmem) * 8) & (g.split ? 0x7F8u : 0xFF8u);
  // Each entry fills one TMEM word, so a row of 16 entries covers 128 bytes, or 64 in each half
  // when split.
  copyRows(b, tmemLineBytes, entries * (g.split ? 4u : 8u), rows, clampAddress(g.start),
           static_cast<std::uint32_t>(std::min<std::uint64_t>(g.rowBytes, 0xFFFFFFFFu)), entries, g.split, true);
}

// Looks for texels that come from the pair being drawn. On an overlap the pending draw call is
// submitted and the pair flushed, and the flag raised here makes the next draw open a new pair,
// even if the images stay the same.
void RDP::checkImageOverlap(std::uint32_t start, std::uint32_t end) {
  Workload& w = state->workload();
  FramebufferPair& pair = w.lastFramebufferPair();
  if (pair.drawColorRect.hasNoArea()) return;
  auto overlaps = [&](std::uint64_t base, std::uint64_t rowBytes, const SubpixelRect& area) {
    // Quarter pixels become whole rows, rounded outwards, and the full width of each row counts.
    // An area from 40 to 81 covers rows 10 to 20, so at 640 bytes a row it runs from offset 6400
    // up to 13440.
    const std::uint64_t top = static_cast<std::uint64_t>(std::max(0, area.uly >> 2));
    const std::uint64_t bottom = static_cast<std::uint64_t>(std::max<std::int64_t>(0, (std::int64_t(area.lry) + 3) >> 2));
    const std::uint64_t from = base + top * rowBytes, to = base + bottom * rowBytes;
    return from < end && start < to;
  };
  const std::uint64_t colorRowBytes = (std::uint64_t(pair.colorWidth) << pair.colorSiz) >> 1;
  if (overlaps(pair.colorAddress, colorRowBytes, pair.drawColorRect)) {
    colorImageChanged = true;
  } else {
    // Depth is looked at only when colour does not overlap, and only if the pair writes depth. Its
    // rows have the colour image's width at two bytes a pixel.
    if (!pair.depthWrite || pair.drawDepthRect.hasNoArea()) return;
    if (!overlaps(pair.depthAddress, std::uint64_t(pair.colorWidth) * 2, pair.drawDepthRect)) return;
    depthImageChanged = true;
  }
  state->submitDrawCall();
  state->flushFramebufferPair(2 - (colorImageChanged ? 1 : 0));
}

bool RDP::tileLoadRange(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                        std::uint32_t& start, std::uint32_t& end, std::uint32_t& rows,
                        std::uint32_t& lineBytes) const {
  // Works on a copy, so asking about a range does not move the real tile. The range is that of the
  // current texture image.
  TileDescriptor t = tiles[tile & 7u];
  t.uls = uls;
  t.ult = ult;
  t.lrs = lrs;
  t.lrt = lrt;
  std::uint32_t words = 0;
  return loadRange(t, textureImage, start, end, words, rows, lineBytes);
}

void RDP::trackTmemLoad(std::uint32_t tmemWord, std::uint32_t tmemWords, std::uint32_t mask, std::uint32_t start,
                        std::uint32_t end, std::uint32_t lineBytes, std::uint32_t lineCount, bool split,
                        bool allowCopy) {
  FramebufferTracker& tracker = state->framebufferTracker;
  // The old records go first, even with GPU copies turned off, because the words are about to hold
  // something else.
  tracker.eraseTmemRange(tmemWord, tmemWords, mask);
  if (!state->emulatorConfiguration().copyWithGPU) return;
  Framebuffer* fb = tracker.findLatestOverlapping(start, end);
  if (fb == nullptr) return;
  TileCopyDescription description;
  bool region = false;
  if (allowCopy) {
    // A framebuffer of siz 0 gives zero bytes per pixel, which the next line has to test before
    // dividing. At siz 2 it is two bytes, so 64 bytes make a line of 32 pixels.
    const std::uint32_t bytesPerPixel = (1u << fb->siz) / 2;
    const std::uint32_t lineWidth = bytesPerPixel != 0 ? lineBytes / bytesPerPixel : 0;
    region = tracker.computeTileCopyRegion(*fb, start, end, lineWidth, lineCount, description);
  }
  // Drawn in the current frame: inside the rows drawn since the frame began.
  const std::uint64_t drawnEnd = fb->address + std::uint64_t(fb->rowBytes(fb->width)) * fb->maxHeight;
  // Both ranges exclude their end, so a load that starts exactly where the drawn rows stop does
  // not count as drawn.
  const bool drawn = start < drawnEnd && fb->address < end;
  // The list is reused between loads. It is emptied first so that assignTileCopy gives the copy to
  // the records of this load and not to those of an earlier one.
  newLoadRecords.clear();
  tracker.recordTmemLoad(fb->address, tmemWord, std::min<std::uint32_t>(tmemWords, 512), mask, split, drawn,
                         &newLoadRecords);
  // Without a matching region the load stays recorded as coming from the framebuffer, but no tile
  // copy is attached.
  if (!region) return;
  const std::uint64_t id = tracker.tileCopyForRegion(*fb, description, state->pendingOperations);
  tracker.assignTileCopy(newLoadRecords, description, id);
}

bool RDP::findTileCopy(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                       std::uint8_t siz, std::uint8_t fmt, std::uint16_t, std::uint8_t, std::uint64_t& copy) {
  // Cleared first, so each path that returns false leaves zero in copy.
  copy = 0;
  if (!state->emulatorConfiguration().copyWithGPU) return false;
  std::uint32_t start = 0, end = 0, rows = 0, lineBytes = 0;
  if (!tileLoadRange(tile, uls, ult, lrs, lrt, start, end, rows, lineBytes)) return false;
  FramebufferTracker& tracker = state->framebufferTracker;
  Framebuffer* fb = tracker.findLatestOverlapping(start, end);
  // Sampled directly only in the framebuffer's own pixel size and format.
  if (fb == nullptr || fb->siz != (siz & 3u) || fmt == 2 ||
      FramebufferTracker::needsReinterpretation(siz & 3u, fmt, fb->siz, fb->format))
    return false;
  const std::uint32_t bytesPerPixel = (1u << fb->siz) / 2;
  TileCopyDescription description;
  // The zero test stands first because the call after it divides by bytesPerPixel.
  if (bytesPerPixel == 0 ||
      !tracker.computeTileCopyRegion(*fb, start, end, lineBytes / bytesPerPixel, rows, description))
    return false;
  copy = tracker.tileCopyForRegion(*fb, description, state->pendingOperations);
  return true;
}

bool RDP::checkFramebufferOverlap(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                  std::uint16_t lrt) {
  std::uint32_t start = 0, end = 0, rows = 0, lineBytes = 0;
  if (!tileLoadRange(tile, uls, ult, lrs, lrt, start, end, rows, lineBytes)) return false;
  // Pending draws to this memory are flushed before the readback is requested. The result is true
  // only if a framebuffer overlaps the range and readbackFramebuffer reports success.
  checkImageOverlap(start, end);
  if (!state->emulatorConfiguration().copyWithGPU) return false;
  Framebuffer* fb = state->framebufferTracker.findLatestOverlapping(start, end);
  return fb != nullptr && state->readbackFramebuffer(*fb, start, end);
}

void RDP::setTileCopy(std::uint8_t tile, std::uint64_t copy) {
  tileCopies[tile & 7u] = copy;
  state->markDrawAttributeChanged(attribute::kTexture);
}

bool RDP::hashTextureImage(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                           std::uint16_t lrt, std::uint8_t a, std::uint8_t b, std::uint16_t c, std::uint16_t d,
                           std::uint64_t& hash) {
  return hashImage(textureImage, tiles[tile & 7u].siz, uls, ult, lrs, lrt, a, b, c, d, hash);
}

// Hashes the texels in RAM together with four parameters and asks the loaded packs about the
// result. hash is filled in even when the answer is false, but not when the coordinates are
// reversed or the range does not fit in RAM.
bool RDP::hashImage(const TextureImageDescriptor& image, std::uint8_t tileSiz, std::uint16_t uls, std::uint16_t ult,
                    std::uint16_t lrs, std::uint16_t lrt, std::uint8_t a, std::uint8_t b, std::uint16_t c,
                    std::uint16_t d, std::uint64_t& hash) {
  if (lrs < uls) return false;
  const std::uint64_t rowBytes = (std::uint64_t(image.width) << image.siz) >> 1;
  const std::uint32_t s0 = uls >> 2, t0 = ult >> 2, s1 = lrs >> 2, t1 = lrt >> 2;
  if (t1 < t0) return false;
  const std::uint64_t start = image.address + ((std::uint64_t(s0) << image.siz) >> 1) + rowBytes * t0;
  // The span is unbroken, so it includes the bytes between the tile's right edge and the next row.
  // 32 texels by 4 rows at siz 2 from an image 320 wide give 1920 + 56 + 8 = 1984 bytes.
  const std::uint64_t length = rowBytes * (t1 - t0) + (std::uint64_t((s1 - s0) >> (4 - (tileSiz & 3u))) * 8) + 8;
  if (!state->rdramHolds(start, length)) return false;
  XXH3_state_t* s = XXH3_createState();
  XXH3_64bits_reset(s);
  // Bytes are read as they lie in host memory, without the address flip of rdramByte. This layout
  // and the order of the updates below are part of the hash, and changing either would stop known
  // hashes from matching.
  XXH3_64bits_update(s, state->rdram + start, length);
  XXH3_64bits_update(s, &a, 1);
  XXH3_64bits_update(s, &b, 1);
  XXH3_64bits_update(s, &c, 2);
  XXH3_64bits_update(s, &d, 2);
  hash = XXH3_64bits_digest(s);
  XXH3_freeState(s);
  return state->context.packsContainHash ? state->context.packsContainHash(hash) : false;
}

// Uses the same scale as the scissor and rectangle origins: with a width of 320, origin 512 adds
// 640 quarter pixels, which is 160 pixels.
std::int32_t RDP::movedByOrigin(std::int32_t x, std::uint16_t origin) const {
  if (origin >= 2048) return x;
  return x + static_cast<std::int32_t>((std::uint32_t(origin) * colorImage.width) / 256u);
}

}  // namespace render
