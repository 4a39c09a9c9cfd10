// The RDP commands every table shares, and the raw triangle decoder.
#include <cmath>

#include "gbi_handlers.h"
#include "gbi_walk.h"

namespace render {
namespace {

using gbi_walk::takeNext;

// Sign-extends the low half of a word; upper bits are dropped, so 0xABCDFC00 gives -1024.
inline std::int16_t s16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

void setColorImage(GBIHost* s, DisplayListCommand** c) {
  // Word1 is passed on as it stands, with no segment lookup on the way, and the width is stored
  // less one.
  const DisplayListCommand& k = **c;
  s->rdp().setColorImage(k.word0Bits(21, 3), k.word0Bits(19, 2), k.word0Bits(0, 12) + 1, k.word1);
}
void setDepthImage(GBIHost* s, DisplayListCommand** c) { s->rdp().setDepthImage((*c)->word1); }
void setTextureImage(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rdp().setTextureImage(k.word0Bits(21, 3), k.word0Bits(19, 2), k.word0Bits(0, 12) + 1, k.word1);
}
// The RDP keeps the combiner with the command's first word (opcode bits
// included) in the low half and the second word in the high half.
void setCombine(GBIHost* s, DisplayListCommand** c) {
  s->rdp().setCombine((std::uint64_t((*c)->word1) << 32) | (*c)->word0);
}
void setEnvColor(GBIHost* s, DisplayListCommand** c) { s->rdp().setEnvColor((*c)->word1); }
void setPrimColor(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  // The low byte of word0 is the level-of-detail fraction and the five bits above it the minimum
  // level; word1 is the colour.
  s->rdp().setPrimColor(k.word0Bits(0, 8), k.word0Bits(8, 5), k.word1);
}
void setBlendColor(GBIHost* s, DisplayListCommand** c) { s->rdp().setBlendColor((*c)->word1); }
void setFogColor(GBIHost* s, DisplayListCommand** c) { s->rdp().setFogColor((*c)->word1); }
void setFillColor(GBIHost* s, DisplayListCommand** c) { s->rdp().setFillColor((*c)->word1); }
// Word1 holds the upper left corner and word0 the lower right, so word1 is read first. Coordinates
// have two fraction bits: 40 is pixel 10.
void fillRect(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rdp().fillRect(k.word1Bits(12, 12), k.word1Bits(0, 12), k.word0Bits(12, 12), k.word0Bits(0, 12));
}
// Word1 packs the T fields (clamp, mask, shift) above the S fields, while the call wants them in
// T, S pairs. That is why the bit positions jump between 18, 8, 14, 4, 10 and 0.
void setTile(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rdp().setTile(k.word1Bits(24, 3), k.word0Bits(21, 3), k.word0Bits(19, 2), k.word0Bits(9, 9), k.word0Bits(0, 9),
                   k.word1Bits(20, 4), k.word1Bits(18, 2), k.word1Bits(8, 2), k.word1Bits(14, 4), k.word1Bits(4, 4),
                   k.word1Bits(10, 4), k.word1Bits(0, 4));
}
// Tile, block, tile-size and palette commands share one field layout.
#define ZVK_TILE_RECT_COMMAND(name, op)                                                                  \
  void name(GBIHost* s, DisplayListCommand** c) {                                                      \
    const DisplayListCommand& k = **c;                                                                 \
    s->rdp().op(k.word1Bits(24, 3), k.word0Bits(12, 12), k.word0Bits(0, 12), k.word1Bits(12, 12),     \
                k.word1Bits(0, 12));                                                                   \
  }
// The layout is shared but the meaning is not: for a block load the last two fields are a texel
// count and a line step rather than a lower right corner.
ZVK_TILE_RECT_COMMAND(loadTile, loadTile)
ZVK_TILE_RECT_COMMAND(loadBlock, loadBlock)
ZVK_TILE_RECT_COMMAND(setTileSize, setTileSize)
ZVK_TILE_RECT_COMMAND(loadTLUT, loadTLUT)
#undef ZVK_TILE_RECT_COMMAND

void setOtherMode(GBIHost* s, DisplayListCommand** c) { s->rdp().setOtherMode((*c)->word0Bits(0, 24), (*c)->word1); }
void setPrimDepth(GBIHost* s, DisplayListCommand** c) {
  s->rdp().setPrimDepth((*c)->word1Bits(16, 16), (*c)->word1Bits(0, 16));
}
// Here word0 holds the upper left corner and word1 the lower right, the opposite of fillRect.
void setScissor(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rdp().setScissor(k.word1Bits(24, 2), k.word0Bits(12, 12), k.word0Bits(0, 12), k.word1Bits(12, 12),
                      k.word1Bits(0, 12));
}
// Example for k2: 0x1A5 arrives as 0xD in word0 and 5 in word1, and (0xD << 5) | 5 restores it.
void setConvert(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  // k2 straddles the two words: its top 4 bits end word0, its low 5 bits
  // start word1.
  s->rdp().setConvert(k.word0Bits(13, 9), k.word0Bits(4, 9), (k.word0Bits(0, 4) << 5) | k.word1Bits(27, 5),
                      k.word1Bits(18, 9), k.word1Bits(9, 9), k.word1Bits(0, 9));
}
void setKeyR(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rdp().setKeyR(k.word1Bits(8, 8), k.word1Bits(0, 8), k.word1Bits(16, 12));
}
void setKeyGB(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rdp().setKeyGB(k.word1Bits(24, 8), k.word1Bits(16, 8), k.word0Bits(12, 12), k.word1Bits(8, 8),
                    k.word1Bits(0, 8));
}
// The interrupt tells the CPU that drawing has finished, so the sync has to come first.
void fullSync(GBIHost* s, DisplayListCommand**) {
  s->fullSync();
  s->raiseDPInterrupt();
}

// Display lists carry the texture coordinates of a rectangle in the two
// commands that follow it (normally G_RDPHALF_1 and G_RDPHALF_2).
void texRectDisplayList(GBIHost* s, DisplayListCommand** c, bool flip) {
  // Copied by value, so the rectangle's own fields do not depend on what takeNext does with the
  // cursor.
  const DisplayListCommand k = **c;
  const DisplayListCommand* st = takeNext(s, c);
  // A list that ends before both coordinate words drops the whole rectangle; nothing is drawn with
  // partial data.
  if (st == nullptr) return;
  const std::uint32_t stWord = st->word1;
  const DisplayListCommand* steps = takeNext(s, c);
  if (steps == nullptr) return;
  // Corners are packed as in fillRect. The first extra word is S and T, the second their steps;
  // each half is signed, so a step of 0xFC00 is -1024 and runs the texture backwards.
  s->rdp().texRect(k.word1Bits(12, 12), k.word1Bits(0, 12), k.word0Bits(12, 12), k.word0Bits(0, 12),
                   k.word1Bits(24, 3), s16(stWord >> 16), s16(stWord), s16(steps->word1 >> 16), s16(steps->word1),
                   flip);
}

// A raw list holds the rectangle as one 16-byte command; the walk has made
// sure both halves are there.
void texRectRaw(GBIHost* s, DisplayListCommand** c, bool flip) {
  // Unlike the display-list form, the coordinates fill both words of the second half, and the
  // cursor is not moved here.
  const DisplayListCommand& k = (*c)[0];
  const DisplayListCommand& st = (*c)[1];
  s->rdp().texRect(k.word1Bits(12, 12), k.word1Bits(0, 12), k.word0Bits(12, 12), k.word0Bits(0, 12),
                   k.word1Bits(24, 3), s16(st.word0 >> 16), s16(st.word0), s16(st.word1 >> 16), s16(st.word1), flip);
}
void texRectRawCommand(GBIHost* s, DisplayListCommand** c) { texRectRaw(s, c, false); }
void texRectFlipRawCommand(GBIHost* s, DisplayListCommand** c) { texRectRaw(s, c, true); }

void rawTriangleCommand(GBIHost* s, DisplayListCommand** c) {
  // The decoder reads the command as one run of words. The mode word is passed along because the
  // command itself does not say whether its texture coordinates need the perspective divide.
  const GBIRawTriangle triangle =
      gbi_handlers::decodeRawTriangle(reinterpret_cast<const std::uint32_t*>(*c), s->rdp().otherModeHigh());
  s->rdp().drawTriangle(triangle);
}

// s15.16 coefficient whose integer half and fraction half lie in the high or
// low halves of two separate words.
float coefficient(std::uint32_t integerWord, std::uint32_t fractionWord, bool high) {
  const std::uint32_t integer = high ? integerWord >> 16 : integerWord & 0xFFFFu;
  const std::uint32_t fraction = high ? fractionWord >> 16 : fractionWord & 0xFFFFu;
  // The halves are joined before the cast so that the sign comes from the integer part: 0xFFFF
  // with 0x8000 makes 0xFFFF8000, which is -0.5.
  return static_cast<float>(static_cast<std::int32_t>((integer << 16) | fraction)) / 65536.0f;
}

// Start value, change per pixel across, and change per line down the major edge.
struct Attribute {
  float value, dx, de;
};

// One attribute of a shade or texture block: value words 0-1, d/dx 2-3,
// value fractions 4-5, d/dx fractions 6-7, d/de 8-9, d/de fractions 12-13.
Attribute blockAttribute(const std::uint32_t* block, int word, bool high) {
  // The word (0 or 1) and the half together pick one of four attributes. Words 10, 11, 14 and 15
  // of the block are not read, because stepping along the edge makes a separate d/dy needless.
  return {coefficient(block[word], block[4 + word], high), coefficient(block[2 + word], block[6 + word], high),
          coefficient(block[8 + word], block[12 + word], high)};
}

}  // namespace

namespace gbi_handlers {

// Used for known commands that need no work here, so their slots still hold a callable handler.
void ignoreCommand(GBIHost*, DisplayListCommand**) {}
void texRectCommand(GBIHost* s, DisplayListCommand** c) { texRectDisplayList(s, c, false); }
void texRectFlipCommand(GBIHost* s, DisplayListCommand** c) { texRectDisplayList(s, c, true); }

// Turns edge slopes back into three corners: two on the major edge at yh and yl, and the middle
// one at ym. Attributes are then evaluated at each corner. The input must hold the 8 edge words
// plus 16 for shade, 16 for texture and 4 for depth, as far as the flags ask for them.
GBIRawTriangle decodeRawTriangle(const std::uint32_t* w, std::uint32_t otherModeHigh) {
  GBIRawTriangle out;
  const bool shade = (w[0] >> 26) & 1u;
  const bool texture = (w[0] >> 25) & 1u;
  const bool depth = (w[0] >> 24) & 1u;
  out.tile = static_cast<std::uint8_t>((w[0] >> 16) & 7u);
  out.levels = static_cast<std::uint8_t>((w[0] >> 19) & 7u);

  // Edges: Y in s11.2, X and slopes in s15.16.
  const float yl = s16(w[0]) / 4.0f;
  const float ym = s16(w[1] >> 16) / 4.0f;
  const float yh = s16(w[1]) / 4.0f;
  // XL is the lower minor edge's X where that edge begins, at ym, so it serves directly as the
  // middle corner's X.
  const float xl = static_cast<std::int32_t>(w[2]) / 65536.0f;
  const float xh = static_cast<std::int32_t>(w[4]) / 65536.0f;
  const float slope = static_cast<std::int32_t>(w[5]) / 65536.0f;
  const float y0 = std::floor(yh);
  const float x0 = xh - slope * y0;

  // Corner order is top, bottom, middle, not sorted by height; dy and dx below use the same order.
  const float xs[3] = {slope * yh + x0, slope * yl + x0, xl};
  const float ys[3] = {yh, yl, ym};
  // Attributes start at the scanline y0 on the major edge and step along it
  // (d/de) and, for the third vertex, across (d/dx).
  const float dy[3] = {yh - y0, yl - y0, ym - y0};
  // The first two corners lie on the major edge and need no step across. The third is as far from
  // it as XL is from the edge at ym: with XL 21 and the edge at 11, that is 10.
  const float dx[3] = {0.0f, 0.0f, xl - (slope * ym + x0)};
  auto at = [&](const Attribute& a, int v) { return a.value + a.de * dy[v] + a.dx * dx[v]; };

  const std::uint32_t* block = w + 8;
  for (int v = 0; v < 3; ++v) {
    out.positions[v][0] = xs[v];
    out.positions[v][1] = ys[v];
    // Default for triangles without perspective; the texture step below overwrites it when the
    // divide is on.
    out.positions[v][3] = 1.0f;
  }
  if (shade) {
    const Attribute channels[4] = {blockAttribute(block, 0, true), blockAttribute(block, 0, false),
                                   blockAttribute(block, 1, true), blockAttribute(block, 1, false)};
    for (int v = 0; v < 3; ++v)
      for (int ch = 0; ch < 4; ++ch) out.colors[v][ch] = at(channels[ch], v) / 255.0f;
    // Blocks follow each other in the order shade, texture, depth, and an absent one takes no
    // room, so the pointer moves only past those present.
    block += 16;
  }
  if (texture) {
    const Attribute sA = blockAttribute(block, 0, true);
    const Attribute tA = blockAttribute(block, 0, false);
    const Attribute wA = blockAttribute(block, 1, true);
    const bool perspective = (otherModeHigh >> 19) & 1u;  // G_TP_PERSP
    for (int v = 0; v < 3; ++v) {
      const float sv = at(sA, v), tv = at(tA, v), wv = at(wA, v);
      if (perspective) {
        // S and T arrive already multiplied by the inverse depth in wv, so dividing removes it.
        // The corner's own W comes from the same value: a wv of 16384 gives 4000.
        out.texcoords[v][0] = sv / wv * 1024.0f;
        out.texcoords[v][1] = tv / wv * 1024.0f;
        out.positions[v][3] = 65536000.0f / wv;
      } else {
        // The same formula with wv fixed at 16384, so an sv of 1600 becomes 100.
        out.texcoords[v][0] = sv * 1024.0f / 16384.0f;
        out.texcoords[v][1] = tv * 1024.0f / 16384.0f;
      }
    }
    block += 16;
  }
  if (depth) {
    constexpr float kDepthScale = 1.0f / 2147483648.0f;
    // Depth uses whole 32-bit words rather than split halves, in the order value, d/dx, d/de.
    // Dividing by 2^31 maps 0x40000000 to 0.5.
    const Attribute z = {static_cast<std::int32_t>(block[0]) * kDepthScale,
                         static_cast<std::int32_t>(block[1]) * kDepthScale,
                         static_cast<std::int32_t>(block[2]) * kDepthScale};
    for (int v = 0; v < 3; ++v) out.positions[v][2] = at(z, v);
  }
  return out;
}

}  // namespace gbi_handlers

void GBI::setupCommon(bool hle) {
  // Display lists put the RDP commands at their GBI opcodes; raw lists use
  // the RDP's own numbering, 0xC0 lower.
  const unsigned base = hle ? 0u : 0xC0u;
  // The opcode must not be below the base, or the unsigned subtraction would wrap. In a raw table
  // 0xF6 lands at 0x36.
  auto put = [&](unsigned opcode, GBIFunction f) { functions[opcode - base] = f; };
  functions[0] = gbi_handlers::ignoreCommand;
  put(0xE4, hle ? gbi_handlers::texRectCommand : texRectRawCommand);
  put(0xE5, hle ? gbi_handlers::texRectFlipCommand : texRectFlipRawCommand);
  // 0xE6 to 0xE8 are the load, pipe and tile syncs, which order work inside the hardware; of the
  // syncs, only the full sync has an effect here.
  put(0xE6, gbi_handlers::ignoreCommand);
  put(0xE7, gbi_handlers::ignoreCommand);
  put(0xE8, gbi_handlers::ignoreCommand);
  put(0xE9, fullSync);
  put(0xEA, setKeyGB);
  put(0xEB, setKeyR);
  put(0xEC, setConvert);
  put(0xED, setScissor);
  put(0xEE, setPrimDepth);
  put(0xEF, setOtherMode);
  put(0xF0, loadTLUT);
  // 0xF1 is left out because the RDP has no such command; the F3DEX2 and S2DEX2 tables use that
  // slot for the second half word.
  put(0xF2, setTileSize);
  put(0xF3, loadBlock);
  put(0xF4, loadTile);
  put(0xF5, setTile);
  put(0xF6, fillRect);
  put(0xF7, setFillColor);
  put(0xF8, setFogColor);
  put(0xF9, setBlendColor);
  put(0xFA, setPrimColor);
  put(0xFB, setEnvColor);
  put(0xFC, setCombine);
  // In display-list tables these last three slots are also written by segmentedImages.
  put(0xFD, setTextureImage);
  put(0xFE, setDepthImage);
  put(0xFF, setColorImage);
  if (!hle) {
    // The low three bits of the opcode are the shade, texture and depth flags that
    // decodeRawTriangle tests, so one handler covers all eight: 0x0C is shade only. Display-list
    // tables skip this since their families use these low opcodes for other commands.
    for (unsigned op = 0x08; op <= 0x0F; ++op) functions[op] = rawTriangleCommand;
  }
}

}  // namespace render
