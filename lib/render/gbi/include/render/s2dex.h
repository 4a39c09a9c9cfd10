#pragma once
// The S2DEX backgrounds and object textures, rebuilt as ordinary RDP work:
// tile settings, TMEM loads and texture rectangles. A scaled background
// (G_BG_1CYC) is cut into horizontal strips that fit TMEM, loaded on tile 7
// and drawn on tile 0 with wrap-around at the image's bottom and right
// edges, as the console's own emulation of the command does; an unscaled
// one (G_BG_COPY) is drawn strip by strip in copy mode. Over a framebuffer
// the renderer drew, the fast path draws either with one rectangle sampling
// the framebuffer's copy. Object textures load only; object rectangles and
// sprites are not drawn.
#include <cstdint>

#include "render/gbi.h"

namespace render {

class S2DEX {
 public:
  // Command handlers: the record is read at the command's masked segmented
  // address; one that does not lie wholly in RDRAM is ignored.
  static void drawBackground1Cycle(GBIHost* state, DisplayListCommand** cursor);
  static void drawBackgroundCopy(GBIHost* state, DisplayListCommand** cursor);
  // G_OBJ_LOADTXTR, G_OBJ_LDTX_SPRITE, G_OBJ_LDTX_RECT and G_OBJ_LDTX_RECT_R:
  // (W0 bits 0-7 + 1) AND 0xFF bytes into the object buffer, then the load
  // of the texture record at its start.
  static void loadObjectTextureCommand(GBIHost* state, DisplayListCommand** cursor);
  // One 24-byte texture record, bytes as they lay in RDRAM. A status id
  // above 15 names no status word: such a record loads nothing.
  static void loadObjectTexture(GBIHost* state, const std::uint8_t* record);

  // What the strips of one G_BG_1CYC share while its slices are loaded;
  // addresses are physical, lengths in bytes, heights in lines.
  struct BackgroundSlices {
    std::uint32_t image = 0;     // start of the image
    std::uint32_t rowStart = 0;  // first loaded texel of the image's top row
    std::int64_t addr = 0;       // first row of the next slice
    std::int64_t left = 0;       // rows from addr to the image's bottom
    std::int64_t rowBytes = 0;
    std::int64_t xBytes = 0;  // rowStart - image
    std::int64_t imageLines = 0;
    std::int64_t tmemLine = 0;  // 64-bit words per loaded row
    std::uint8_t loadSiz = 2;   // 3 for 32-bit images
    std::int64_t bilinearLine = 0;
    std::int64_t wrapX = 0;  // a row crosses the image's right edge
  };
  // Loads the next `lines` rows (and the bilinear extra row) into TMEM,
  // taking rows past the image's bottom from its top and splitting a row
  // that crosses its right edge; advances past the loaded rows.
  static void loadBackgroundSlice(GBIHost* state, BackgroundSlices& slices, std::int64_t lines);
};

}  // namespace render
