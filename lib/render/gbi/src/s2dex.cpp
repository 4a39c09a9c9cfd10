#include "render/s2dex.h"

#include <algorithm>
#include <vector>

#include "gbi_walk.h"

namespace render {
namespace {

// Records lie in RDRAM as host-order 32-bit words: byte o of a record at an
// aligned address is found at offset o XOR 3.
std::uint8_t byteAt(const std::uint8_t* p, std::uint32_t o) { return p[o ^ 3u]; }
std::uint16_t u16At(const std::uint8_t* p, std::uint32_t o) {
  return static_cast<std::uint16_t>((byteAt(p, o) << 8) | byteAt(p, o + 1));
}
std::uint32_t u32At(const std::uint8_t* p, std::uint32_t o) {
  return (std::uint32_t(u16At(p, o)) << 16) | u16At(p, o + 2);
}

struct BackgroundRecord {
  std::uint16_t ix, iw;
  std::int16_t fx;
  std::uint16_t fw;
  std::uint16_t iy, ih;
  std::int16_t fy;
  std::uint16_t fh;
  std::uint32_t ia;
  std::uint16_t lm;
  std::uint8_t fmt, siz;
  std::uint16_t pal, flip;
  std::uint16_t sx, sy;  // G_BG_COPY: sx is unused and sy holds the strip height
  std::int32_t yo;       // G_BG_1CYC only
};

// The record at the command's address; false when it does not lie wholly
// in RDRAM.
bool readBackground(GBIHost* s, const DisplayListCommand& c, std::uint32_t length, BackgroundRecord& r) {
  const std::uint32_t physical = s->rsp().translateSegmentedMasked(c.word1);
  if (!gbi_walk::rangeInside(s, physical, length)) return false;
  const std::uint8_t* p = s->rdram() + physical;
  r.ix = u16At(p, 0);
  r.iw = u16At(p, 2);
  r.fx = static_cast<std::int16_t>(u16At(p, 4));
  r.fw = u16At(p, 6);
  r.iy = u16At(p, 8);
  r.ih = u16At(p, 10);
  r.fy = static_cast<std::int16_t>(u16At(p, 12));
  r.fh = u16At(p, 14);
  r.ia = u32At(p, 16);
  r.lm = u16At(p, 20);
  r.fmt = static_cast<std::uint8_t>(byteAt(p, 22) & 7u);
  r.siz = static_cast<std::uint8_t>(byteAt(p, 23) & 3u);
  r.pal = u16At(p, 24);
  r.flip = u16At(p, 26);
  r.sx = u16At(p, 28);
  r.sy = u16At(p, 30);
  r.yo = length >= 36 ? static_cast<std::int32_t>(u32At(p, 32)) : 0;
  return true;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A tile with the named values and zero for the rest.
void setLoadTile(GBIHost* s, std::uint8_t siz, std::int64_t line, std::int64_t tmem) {
  s->rdp().setTile(7, 0, siz, static_cast<std::uint16_t>(line), static_cast<std::uint16_t>(tmem), 0, 0, 0, 0, 0, 0,
                   0);
}

// The single rectangle of the fast path: the tile samples the copy (or,
// with none, the freshly loaded TMEM) for the whole background. sizeTile:
// tile 0 takes the loaded rectangle as its size first.
void drawWhole(GBIHost* s, std::uint64_t copy, bool sizeTile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
               std::uint16_t lrt, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
               std::int16_t sCoord, std::int16_t tCoord, std::int16_t dsdx, std::int16_t dtdy) {
  s->rdp().setTileCopy(0, copy);
  if (sizeTile) s->rdp().setTileSize(0, uls, ult, lrs, lrt);
  s->rdp().loadTile(7, uls, ult, lrs, lrt);
  s->rdp().texRect(ulx, uly, lrx, lry, 0, sCoord, tCoord, dsdx, dtdy, false);
  s->rdp().clearTileCopy(0);
}

// Asks for a framebuffer copy under the region loaded on tile 7 and opens
// the group of its draws; true when the background is to be drawn whole
// (a copy, or a framebuffer whose RDRAM is up to date).
bool openFastPath(GBIHost* s, const BackgroundRecord& r, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                  std::uint16_t lrt, std::uint64_t& copy) {
  copy = 0;
  if (s->rdp().findTileCopy(7, uls, ult, lrs, lrt, r.siz, r.fmt, r.lm, static_cast<std::uint8_t>(r.pal), copy)) {
    s->beginTileCopyDraws(copy);
    return true;
  }
  const bool overlap = s->rdp().checkFramebufferOverlap(7, uls, ult, lrs, lrt);
  s->beginTileCopyDraws(0);
  return overlap;
}

// The whole image the record names, as the debugger lists the command.
GBIImage imageOf(GBIHost* s, const BackgroundRecord& r) {
  GBIImage image;
  image.address = s->rsp().translateSegmented(r.ia);
  image.width = static_cast<std::uint16_t>(r.iw >> 2);
  image.height = static_cast<std::uint16_t>(r.ih >> 2);
  image.fmt = r.fmt;
  image.siz = r.siz;
  return image;
}

// A run of one side of a rectangle that samples its image inside the
// image: `first` and `count` pixels (or lines) from the rectangle's start,
// `coord` the texture coordinate there (s10.5).
struct WrapPiece {
  std::int64_t first, count, coord;
};

// Cuts `pixels` of a side where its coordinate, from `start` (s10.5) by
// `step` (s5.10) a pixel, crosses an edge of an image `size` (1/32 texel)
// long, each piece's coordinate taken back into the image: the console's
// strips wrap at the image's edges, which a clamped tile of the whole
// image cannot. Empty when more than `most` pieces would be needed.
std::vector<WrapPiece> wrapPieces(std::int64_t pixels, std::int64_t start, std::int64_t step, std::int64_t size,
                                  std::size_t most) {
  std::vector<WrapPiece> pieces;
  const std::int64_t period = size * 32;  // in the step's units
  if (period <= 0) {
    pieces.push_back({0, pixels, start});
    return pieces;
  }
  for (std::int64_t k = 0; k < pixels;) {
    if (pieces.size() == most) return {};
    std::int64_t at = (start * 32 + k * step) % period;
    if (at < 0) at += period;
    std::int64_t n = pixels - k;
    if (step > 0) n = std::min(n, (period - at + step - 1) / step);
    if (step < 0) n = std::min(n, at / -step + 1);
    pieces.push_back({k, n, at >> 5});
    k += n;
  }
  return pieces;
}

// A rectangle on tile 0 whose coordinates may run past the edges of an
// image `imageW` x `imageH` (10.2; 0 for a tile that needs no wrap): drawn
// in one rectangle a piece between the edges it crosses, each piece's
// coordinates taken back into the image, so that a tile clamped at the
// image's edges wraps as the console's strips do. In copy mode the RDP
// steps a quarter of dsdx a pixel and takes the lower-right edges as
// inclusive, so the pieces are cut by that step and end a pixel short of
// the next. A background scaled down far enough to cross the edges at
// nearly every pixel stays one clamped rectangle: the pieces are bounded by
// a few rectangles a side, not by the frame's size.
void texRectWrapped(GBIRdpOps& rdp, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                    std::int16_t sCoord, std::int16_t tCoord, std::int16_t dsdx, std::int16_t dtdy, std::int64_t imageW,
                    std::int64_t imageH) {
  constexpr std::size_t kMostPieces = 16;
  const bool copyCycle = ((rdp.otherModeHigh() >> 20) & 3u) == 2;
  const std::int64_t sStep = copyCycle ? dsdx >> 2 : dsdx, inclusive = copyCycle ? 4 : 0;
  std::vector<WrapPiece> columns, rows;
  if (imageW > 0 && imageH > 0) {
    columns = wrapPieces((std::int64_t(lrx) - ulx + 3 + inclusive) / 4, sCoord, sStep, imageW * 8, kMostPieces);
    rows = wrapPieces((std::int64_t(lry) - uly + 3 + inclusive) / 4, tCoord, dtdy, imageH * 8, kMostPieces);
  }
  if (columns.empty() || rows.empty()) {
    rdp.texRect(ulx, uly, lrx, lry, 0, sCoord, tCoord, dsdx, dtdy, false);
    return;
  }
  for (const WrapPiece& row : rows)
    for (const WrapPiece& column : columns) {
      const bool lastRow = &row == &rows.back(), lastColumn = &column == &columns.back();
      const auto left = static_cast<std::int32_t>(ulx + 4 * column.first);
      const auto top = static_cast<std::int32_t>(uly + 4 * row.first);
      const auto right =
          lastColumn ? lrx : static_cast<std::int32_t>(ulx + 4 * (column.first + column.count) - inclusive);
      const auto bottom = lastRow ? lry : static_cast<std::int32_t>(uly + 4 * (row.first + row.count) - inclusive);
      rdp.texRect(left, top, right, bottom, 0, static_cast<std::int16_t>(column.coord),
                  static_cast<std::int16_t>(row.coord), dsdx, dtdy, false);
    }
}

// A background whose image a pack replaces is drawn from the replacement,
// its tile known by the image's hash: the replacement stands for the image,
// which no strip of TMEM and no framebuffer copy holds whole. The tile
// clamps at the image's edges; where the background runs past them
// (`wraps`, a scrolled background), it wraps as the game's own image does.
// False, with nothing drawn, when no replacement holds the image.
bool drawReplaced(GBIHost* s, const BackgroundRecord& r, std::int32_t ulx, std::int32_t uly, std::int32_t lrx,
                  std::int32_t lry, std::int16_t sCoord, std::int16_t tCoord, std::int16_t dsdx, std::int16_t dtdy,
                  bool wraps) {
  std::uint64_t hash = 0;
  if (!s->backgroundReplaced(imageOf(s, r), hash)) return false;
  GBIRdpOps& rdp = s->rdp();
  const auto line = static_cast<std::uint16_t>(std::max(r.siz == 3 ? r.iw >> 4 : r.iw >> (r.siz + 2), 1));
  const auto pal = static_cast<std::uint8_t>(r.pal);
  const auto lrs = static_cast<std::uint16_t>(r.iw - 4), lrt = static_cast<std::uint16_t>(r.ih - 4);
  rdp.setTextureImage(r.fmt, r.siz, static_cast<std::uint16_t>(r.iw >> 2), s->rsp().translateSegmented(r.ia));
  rdp.setTile(7, r.fmt, r.siz, line, 0, pal, 0, 0, 0, 0, 0, 0);
  rdp.setTile(0, r.fmt, r.siz, line, 0, pal, 2, 2, 0, 0, 0, 0);
  rdp.setTileSize(0, 0, 0, lrs, lrt);
  rdp.setTileReplacementHash(0, hash);
  rdp.loadTile(7, 0, 0, lrs, lrt);
  texRectWrapped(rdp, ulx, uly, lrx, lry, sCoord, tCoord, dsdx, dtdy, wraps ? r.iw : 0, wraps ? r.ih : 0);
  rdp.clearTileReplacementHash(0);
  return true;
}

void drawBackground1CycleRecord(GBIHost* s, const BackgroundRecord& r);
void drawBackgroundCopyRecord(GBIHost* s, const BackgroundRecord& r);

}  // namespace

void S2DEX::drawBackground1Cycle(GBIHost* s, DisplayListCommand** cursor) {
  BackgroundRecord r;
  if (!readBackground(s, **cursor, 36, r)) return;
  s->beginS2DCommand();
  drawBackground1CycleRecord(s, r);
  s->endS2DCommand(imageOf(s, r));
}

void S2DEX::drawBackgroundCopy(GBIHost* s, DisplayListCommand** cursor) {
  BackgroundRecord r;
  if (!readBackground(s, **cursor, 32, r)) return;
  s->beginS2DCommand();
  drawBackgroundCopyRecord(s, r);
  s->endS2DCommand(imageOf(s, r));
}

namespace {

void drawBackground1CycleRecord(GBIHost* s, const BackgroundRecord& r) {
  GBIRdpOps& rdp = s->rdp();
  const std::int64_t sx = r.sx != 0 ? r.sx : 1, sy = r.sy != 0 ? r.sy : 1;
  const std::int64_t iw = r.iw, ih = r.ih, fw = r.fw, fh = r.fh;
  const bool flip = (r.flip & 1u) != 0;

  const std::int64_t overW = std::max<std::int64_t>(fw - ((((iw * 1024) / sx) - 1) & ~std::int64_t(3)), 0);
  const std::int64_t usedH = fh - std::max<std::int64_t>(fh - ((((ih * 1024) / sy) - 1) & ~std::int64_t(3)), 0);
  const std::int64_t fx = std::int64_t(r.fx) + (flip ? overW : 0), fy = r.fy;

  const GBIScissor scissor = rdp.scissor();
  const std::int64_t cutL = std::max<std::int64_t>(scissor.ulx - fx, 0);
  const std::int64_t cutT = std::max<std::int64_t>(scissor.uly - fy, 0);
  const std::int64_t cutR = std::max<std::int64_t>((fw - overW) - scissor.lrx + fx, 0);
  const std::int64_t cutB = std::max<std::int64_t>(usedH + fy - scissor.lry, 0);
  const std::int64_t visW = fw - overW - cutL - cutR, visH = usedH - cutT - cutB;
  if (visW < 1 || visH < 1) return;
  // An image under one texel wide or high would wrap for ever and leave no
  // lines to load.
  if (iw < 4 || ih < 4) {
    s->endTileCopyDraws();
    return;
  }

  const bool bilinear = ((rdp.otherModeHigh() >> 12) & 3u) == 2;
  const std::int64_t b = ((s->rsp().objRenderMode() & 8u) && (bilinear || !s->fixBilerpMismatch())) ? 1 : 0;

  // Image start in 1/32 texel; whole image widths and heights wrap.
  const std::int64_t imageW = iw * 8, imageH = ih * 8;
  const std::int64_t cut = flip ? cutR : cutL;
  std::int64_t x = r.ix + ((cut * sx) >> 7), y = r.iy + ((cutT * sy) >> 7), orig = r.yo;
  if (x >= imageW) {
    const std::int64_t n = x / imageW;
    x -= n * imageW;
    y += 32 * n;
    orig += 32 * n;
  }
  if (y >= imageH) {
    const std::int64_t n = y / imageH;
    y -= n * imageH;
    orig -= n * imageH;
  }

  const std::int64_t px0 = fx + cutL, py0 = fy + cutT, px1 = px0 + visW;
  const std::int64_t vis = ((visW * sx) & 0x7FFFFF) >> 7;
  const std::int64_t wrapX = (vis + 32 * b + x >= imageW) ? 1 : 0;

  // TMEM budget: 64-bit words per loaded line and lines per load.
  const std::int64_t texelsPer = 512 >> r.siz;
  std::int64_t span = 10240, budget = 480;
  if (r.siz != 3) {
    span = std::min(32 * b + ((fw * sx) >> 7), imageW);
    budget = r.fmt == 2 ? 256 : 512;  // a palette needs the upper half
  }
  const std::int64_t tmemLine = (span + texelsPer - 1) / texelsPer + 1;
  const std::int64_t linesPerLoad = budget / tmemLine - b;
  if (linesPerLoad < 1) {
    s->endTileCopyDraws();
    return;
  }

  // Vertical stepping in 1/1024 frame lines.
  const std::int64_t step = (linesPerLoad << 20) / sy;
  std::int64_t acc = floorDiv((y - orig) * 32, sy) * 1024;
  const std::int64_t blocks = floorDiv(acc, step);
  acc -= (blocks * step) & ~std::int64_t(1023);
  const std::int64_t sub = (acc >> 10) * sy;
  const std::int64_t t0 = (sub >> 5) & 31;
  const std::int64_t imageLines = ih / 4;
  std::int64_t first = (orig >> 5) + blocks * linesPerLoad + (sub >> 10);
  if (first < 0)
    first += imageLines;
  else if (first >= imageLines)
    first -= imageLines;

  const std::uint32_t image = s->rsp().translateSegmented(r.ia);
  const std::int64_t rowBytes = (imageW / texelsPer) * 8, xBytes = (x / texelsPer) * 8;
  const std::int64_t rowStart = std::int64_t(image) + xBytes;
  std::int64_t s0 = x & (texelsPer - 1);
  if (flip) s0 = -(vis + s0);

  const std::int64_t top = py0 & ~std::int64_t(3);
  {
    // The whole image from where the strips would start, in 1/32 texel; a
    // flipped one runs from its right end backwards.
    const std::int64_t sWhole = flip ? x + vis : x, tWhole = first * 32 + t0;
    if (drawReplaced(s, r, static_cast<std::int32_t>(px0), static_cast<std::int32_t>(top),
                     static_cast<std::int32_t>(px1), static_cast<std::int32_t>(top + visH),
                     static_cast<std::int16_t>(sWhole), static_cast<std::int16_t>(tWhole),
                     static_cast<std::int16_t>(flip ? -sx : sx), static_cast<std::int16_t>(sy), true))
      return;
  }

  const std::uint8_t loadSiz = r.siz == 3 ? 3 : 2;
  setLoadTile(s, loadSiz, tmemLine, 0);
  rdp.setTile(0, r.fmt, r.siz, static_cast<std::uint16_t>(tmemLine), 0, static_cast<std::uint8_t>(r.pal), 1, 1, 15,
              15, 0, 0);

  S2DEX::BackgroundSlices slices;
  slices.image = image;
  slices.rowStart = static_cast<std::uint32_t>(rowStart);
  slices.addr = rowStart + first * rowBytes;
  slices.left = imageLines - first;
  slices.rowBytes = rowBytes;
  slices.xBytes = xBytes;
  slices.imageLines = imageLines;
  slices.tmemLine = tmemLine;
  slices.loadSiz = loadSiz;
  slices.bilinearLine = b;
  slices.wrapX = wrapX;

  const auto sCoord = static_cast<std::int16_t>(s0), tCoord = static_cast<std::int16_t>(t0);
  const auto dsdx = static_cast<std::int16_t>(sx), dtdy = static_cast<std::int16_t>(sy);
  if (s->framebufferFastPath()) {
    const auto uls = static_cast<std::uint16_t>(s0), ult = static_cast<std::uint16_t>(t0);
    const auto lrs = static_cast<std::uint16_t>(iw + s0), lrt = static_cast<std::uint16_t>(ih + t0);
    rdp.setTextureImage(0, loadSiz, static_cast<std::uint16_t>(rowBytes / 2), static_cast<std::uint32_t>(slices.addr));
    rdp.setTileSize(0, uls, ult, lrs, lrt);
    std::uint64_t copy = 0;
    if (openFastPath(s, r, uls, ult, lrs, lrt, copy)) {
      drawWhole(s, copy, false, uls, ult, lrs, lrt, static_cast<std::int32_t>(px0), static_cast<std::int32_t>(top),
                static_cast<std::int32_t>(px1), static_cast<std::int32_t>(top + visH), sCoord, tCoord, dsdx, dtdy);
      s->endTileCopyDraws();
      return;
    }
  }

  // Strips, each one load of TMEM and one rectangle.
  rdp.setTileSize(0, 0, 0, 0, 0);
  if (visH >= 4) {
    std::int64_t line = py0 >> 2, remaining = visH >> 2;
    acc = ((blocks * step) & 1023) + step - acc;
    auto skip = [&](std::int64_t lines) {
      slices.left -= lines;
      if (slices.left < 1) {
        slices.addr = rowStart - slices.left * rowBytes;
        slices.left += imageLines;
      } else {
        slices.addr += lines * rowBytes;
      }
    };
    auto strip = [&](std::int64_t fullLines, std::int16_t t) {
      std::int64_t n = acc >> 10;
      if (n < 1) {
        skip(fullLines);
        return;
      }
      const std::int64_t rest = remaining - n;
      std::int64_t lines = fullLines;
      if (rest < 0) {
        lines = std::min(((rest * sy) >> 10) + fullLines + 1, linesPerLoad);
        n = remaining;
      }
      acc &= 1023;
      S2DEX::loadBackgroundSlice(s, slices, lines);
      rdp.texRect(static_cast<std::int32_t>(px0), static_cast<std::int32_t>(line * 4), static_cast<std::int32_t>(px1),
                  static_cast<std::int32_t>((line + n) * 4), 0, sCoord, t, dsdx, dtdy, false);
      line += n;
      remaining = rest;
    };
    strip(linesPerLoad - (sub >> 10), tCoord);
    while (remaining > 0) {
      acc += step;
      strip(linesPerLoad, 0);
    }
  }
  s->endTileCopyDraws();
}

}  // namespace

void S2DEX::loadBackgroundSlice(GBIHost* s, BackgroundSlices& sl, std::int64_t lines) {
  GBIRdpOps& rdp = s->rdp();
  const std::int64_t total = lines + sl.bilinearLine, rem = sl.left - sl.wrapX;
  auto textureImage = [&](std::int64_t address) {
    rdp.setTextureImage(0, sl.loadSiz, static_cast<std::uint16_t>(sl.rowBytes / 2), static_cast<std::uint32_t>(address));
  };
  auto load = [&](std::int64_t words, std::int64_t lrt) {
    rdp.loadTile(7, 0, 0, static_cast<std::uint16_t>(words * 16 - 16),
                 sl.loadSiz == 3 ? std::uint16_t(0) : static_cast<std::uint16_t>(lrt));
  };
  // The row above an address, kept in the image's segment byte.
  auto rowAbove = [&](std::int64_t address) {
    return ((address - sl.rowBytes) & 0xFFFFFF) | (std::int64_t(sl.image) & 0xFF000000);
  };

  if (rem >= total) {
    textureImage(sl.addr);
    load(sl.tmemLine, total * 4 - 1);
    sl.addr += lines * sl.rowBytes;
    sl.left -= lines;
    return;
  }
  if (total - sl.left > 0) {
    // Lines below the image's bottom come from its top.
    std::int64_t src = sl.rowStart, base = sl.left, extra = total - sl.left;
    if (sl.left & 1) {
      src = rowAbove(sl.rowStart);
      extra += 1;
      base = sl.left - 1;
    }
    setLoadTile(s, sl.loadSiz, sl.tmemLine, base * sl.tmemLine);
    textureImage(src);
    load(sl.tmemLine, extra * 4 - 1);
  }
  if (sl.wrapX) {
    // The row that crosses the right edge, in two parts.
    const std::int64_t odd = rem & 1;
    std::int64_t a2 = sl.addr + rem * sl.rowBytes, src = sl.image, base = rem;
    if (odd) {
      a2 -= sl.rowBytes;
      src = rowAbove(sl.image);
      base = rem - 1;
    }
    const std::int64_t c = (sl.rowBytes - sl.xBytes) >> 3;
    setLoadTile(s, sl.loadSiz, sl.tmemLine, sl.tmemLine * base + c);
    textureImage(src);
    load(sl.tmemLine - c, odd * 4 + 3);
    setLoadTile(s, sl.loadSiz, sl.tmemLine, sl.tmemLine * base);
    textureImage(a2);
    load(c, odd * 4 + 3);
  }
  setLoadTile(s, sl.loadSiz, sl.tmemLine, 0);
  if (rem >= 1) {
    textureImage(sl.addr);
    load(sl.tmemLine, rem * 4 - 1);
  }
  const std::int64_t oldLeft = sl.left;
  sl.left -= lines;
  if (sl.left < 1) {
    sl.left = sl.imageLines - (lines - oldLeft);
    sl.addr = std::int64_t(sl.rowStart) + sl.rowBytes * (lines - oldLeft);
  } else {
    sl.addr += lines * sl.rowBytes;
  }
}

namespace {

void drawBackgroundCopyRecord(GBIHost* s, const BackgroundRecord& r) {
  GBIRdpOps& rdp = s->rdp();
  const std::uint32_t image = s->rsp().translateSegmented(r.ia);
  rdp.setTextureImage(r.fmt, r.siz, static_cast<std::uint16_t>(r.iw >> 2), image);
  const auto line = static_cast<std::uint16_t>(r.siz == 3 ? r.iw >> 4 : r.iw >> (r.siz + 2));
  const auto pal = static_cast<std::uint8_t>(r.pal);
  rdp.setTile(7, r.fmt, r.siz, line, 0, pal, 0, 0, 0, 0, 0, 0);
  rdp.setTile(0, r.fmt, r.siz, line, 0, pal, 0, 0, 0, 0, 0, 0);
  const auto lrs = static_cast<std::uint16_t>(r.iw - 4);
  const std::int32_t fx = r.fx, fy = r.fy, lrx = fx + r.fw - 4;
  // The record's scroll: the frame starts at texel (ix, iy) of the image
  // (u10.5) and runs on from its left and top edges past the right and
  // bottom ones, however the background is drawn.
  const std::int64_t imageW = std::int64_t(r.iw) * 8, imageH = std::int64_t(r.ih) * 8;
  const std::int64_t x = imageW > 0 ? r.ix % imageW : 0, y = imageH > 0 ? r.iy % imageH : 0;
  const bool scrolled = (x != 0 || y != 0) && r.iw >= 4 && r.ih >= 4;
  const auto sCoord = static_cast<std::int16_t>(x), tCoord = static_cast<std::int16_t>(y);
  // The frame's lines the strips cover: whole strips of the image, at most
  // as many as the frame is high. A frame taller than its image shows it
  // once (from its scrolled row, wrapping inside that height) and leaves
  // the lines below as they were, as the scaled background's used height
  // does; a replacement covers those same lines and no others.
  const std::uint16_t h = r.fmt == 2 ? static_cast<std::uint16_t>(r.sy >> 1) : r.sy;
  const std::int64_t covered =
      h != 0 ? std::min<std::int64_t>(std::int64_t(r.ih / h) * h, r.fh & ~3u) : 0;
  if (covered >= 4 &&
      drawReplaced(s, r, fx, fy, lrx, static_cast<std::int32_t>(fy + covered - 4), sCoord, tCoord, 4096, 1024,
                   scrolled))
    return;

  if (s->framebufferFastPath()) {
    const auto lrt = static_cast<std::uint16_t>(r.ih - 4);
    std::uint64_t copy = 0;
    if (openFastPath(s, r, 0, 0, lrs, lrt, copy)) {
      rdp.setTileCopy(0, copy);
      rdp.setTileSize(0, 0, 0, lrs, lrt);
      rdp.loadTile(7, 0, 0, lrs, lrt);
      texRectWrapped(rdp, fx, fy, lrx, fy + r.fh - 4, sCoord, tCoord, 4096, 1024, scrolled ? r.iw : 0,
                     scrolled ? r.ih : 0);
      rdp.clearTileCopy(0);
      s->endTileCopyDraws();
      return;
    }
  }

  // Strips of sh lines (half as many texel rows for a palette image) over
  // the covered lines: a frame shorter than its image shows only its own
  // lines, the last strip cut at the frame's bottom. Rows below the last
  // whole strip of the image are not drawn, and without a strip height
  // nothing is. Scrolled, the strips start at the image's row iy and a strip
  // that would cross its bottom is cut there, the rest loaded from its top;
  // each strip is drawn in a piece a side of the right edge the scroll
  // brings into the frame.
  if (h != 0) {
    const std::int64_t rows = r.ih & ~3u, total = covered;
    std::int64_t sized = h;
    rdp.setTileSize(0, 0, 0, lrs, static_cast<std::uint16_t>(h - 4));
    for (std::int64_t drawn = 0; drawn < total;) {
      const std::int64_t t = scrolled ? ((y >> 5) * 4 + drawn) % rows : drawn;
      const std::int64_t piece = std::min<std::int64_t>({h, scrolled ? rows - t : h, total - drawn});
      if (piece != sized) {
        rdp.setTileSize(0, 0, 0, lrs, static_cast<std::uint16_t>(piece - 4));
        sized = piece;
      }
      const auto top = static_cast<std::int32_t>(fy + drawn), bottom = static_cast<std::int32_t>(fy + drawn + piece - 4);
      rdp.loadTile(7, 0, static_cast<std::uint16_t>(t), lrs, static_cast<std::uint16_t>(t + piece - 4));
      texRectWrapped(rdp, fx, top, lrx, bottom, static_cast<std::int16_t>(scrolled ? x : 0), 0, 4096, 1024,
                     scrolled ? r.iw : 0, scrolled ? r.ih : 0);
      drawn += piece;
    }
  }
  s->endTileCopyDraws();
}

}  // namespace

void S2DEX::loadObjectTextureCommand(GBIHost* s, DisplayListCommand** cursor) {
  const std::uint32_t length = ((*cursor)->word0Bits(0, 8) + 1) & 0xFFu;
  const std::uint32_t physical = s->rsp().translateSegmentedMasked((*cursor)->word1);
  std::uint8_t* buffer = s->rsp().objectBuffer();
  if (length != 0) {
    if (!gbi_walk::rangeInside(s, physical, length)) return;
    // N64 byte order both sides; the address is 8-byte aligned.
    const std::uint8_t* source = s->rdram() + physical;
    for (std::uint32_t i = 0; i < length; ++i) buffer[i ^ 3u] = source[i ^ 3u];
  }
  loadObjectTexture(s, buffer);
}

void S2DEX::loadObjectTexture(GBIHost* s, const std::uint8_t* record) {
  const std::uint32_t type = u32At(record, 0), address = u32At(record, 4);
  const std::uint32_t tmem = u16At(record, 8), size = u16At(record, 10), line = u16At(record, 12);
  const std::uint32_t statusId = u16At(record, 14), flag = u32At(record, 16), mask = u32At(record, 20);
  if (statusId > 15) return;
  const std::uint32_t word = statusId / 4, status = s->rsp().objectStatus(word);
  if ((status & mask) == flag) return;  // already loaded
  s->rsp().setObjectStatus(word, (flag & mask) | (status & ~mask));

  GBIRdpOps& rdp = s->rdp();
  rdp.setTextureImage(0, 2, static_cast<std::uint16_t>(size + 1), s->rsp().translateSegmented(address));
  const std::uint32_t f = (((size + 1) & ((type >> 16) & 0xFFu)) << 7) | tmem;
  const std::uint32_t e = ((type << 8) & 0xFF0000u) | f;
  rdp.setTile(7, static_cast<std::uint8_t>(e >> 21), static_cast<std::uint8_t>((e >> 19) & 3u),
              static_cast<std::uint16_t>((e >> 9) & 0x1FFu), static_cast<std::uint16_t>(f & 0x1FFu), 0, 0, 0, 0, 0, 0,
              0);
  const auto h = static_cast<std::uint16_t>(((size * 4) & 0xFFFu) | (line >> 12));
  switch (type & 0x3Fu) {
    case 0x30: rdp.loadTLUT(7, 0, 0, h, 0); break;
    case 0x34: rdp.loadTile(7, 0, 0, h, static_cast<std::uint16_t>(line & 0xFFFu)); break;
    case 0x33: rdp.loadBlock(7, 0, 0, h, static_cast<std::uint16_t>(line & 0xFFFu)); break;
    default: break;
  }
}

}  // namespace render
