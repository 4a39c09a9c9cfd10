#pragma once
// The renderer's model of the RDP's programmable state: TMEM and its load
// history, eight tiles, the texture, colour and depth images, combiner,
// other modes, colour registers as value stacks, scissor and the alignment
// state of the extended commands, and the rectangle and triangle paths.
// Loads only record; TMEM bytes are produced when the full sync replays the
// loads (apply*). Display-list thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "render/subpixel_rect.h"
#include "render/workload_records.h"

namespace render {

class EmulatorState;

// 16 slots and a count of 1..16; the current value is slot count - 1.
template <typename T>
struct ValueStack {
  static constexpr std::uint32_t kSlots = 16;
  std::array<T, kSlots> slots{};
  std::uint32_t count = 1;

  T& top() { return slots[count - 1]; }
  const T& top() const { return slots[count - 1]; }
  bool push() {
    if (count >= kSlots) return false;
    slots[count] = slots[count - 1];
    count += 1;
    return true;
  }
  bool pop() {
    if (count < 2) return false;
    count -= 1;
    return true;
  }
  void reset() {
    count = 1;
    slots[0] = T{};
  }
};

struct RectAlign {
  std::uint16_t originLeft = 2048;  // units of 1/256 colour-image width; 2048 or more: none
  std::uint16_t originRight = 2048;
  std::int32_t offsetUlx = 0, offsetUly = 0, offsetLrx = 0, offsetLry = 0;  // quarter pixels
  std::int32_t minX = INT32_MIN, minY = INT32_MIN, maxX = INT32_MAX, maxY = INT32_MAX;
};

struct ColorImage {
  std::uint32_t address = 0;
  std::uint8_t fmt = 0;
  std::uint8_t siz = 0;
  std::uint16_t width = 0;
};

struct Color4 {
  float v[4] = {};
  friend bool operator==(const Color4&, const Color4&) = default;
};

class RDP {
 public:
  static constexpr std::uint32_t kTMEMSize = 4096;

  explicit RDP(EmulatorState* state);

  void setupCommandTable(const void* rawCommandTable) { commandTable = rawCommandTable; }
  void reset();
  void resetExtended();

  // Texture state (each marks the texture attribute).
  void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
  void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
               std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
               std::uint8_t shiftt, std::uint8_t shifts);
  void setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
  void setTileReplacementHash(std::uint8_t tile, std::uint64_t hash);
  void clearTileReplacementHash(std::uint8_t tile);

  // Loads: recorded into the workload, replayed into TMEM at full sync.
  void loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
  void loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t dxt);
  void loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt);
  void applyLoadTile(const TileDescriptor& tile, const TextureImageDescriptor& image, bool checkOnly);
  void applyLoadBlock(const TileDescriptor& tile, const TextureImageDescriptor& image, bool checkOnly);
  void applyLoadTLUT(const TileDescriptor& tile, const TextureImageDescriptor& image, bool checkOnly);
  // A recorded load into TMEM, with its record in the load history of every
  // TMEM word it writes.
  void replayLoad(const LoadOperation& load);
  bool hashTextureImage(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                        std::uint16_t lrt, std::uint8_t a, std::uint8_t b, std::uint16_t c, std::uint16_t d,
                        std::uint64_t& hash);
  // The same over the given image read with texels of tileSiz.
  bool hashImage(const TextureImageDescriptor& image, std::uint8_t tileSiz, std::uint16_t uls, std::uint16_t ult,
                 std::uint16_t lrs, std::uint16_t lrt, std::uint8_t a, std::uint8_t b, std::uint16_t c,
                 std::uint16_t d, std::uint64_t& hash);
  void checkImageOverlap(std::uint32_t start, std::uint32_t end);
  // Bookkeeping of a load into TMEM words [tmem, tmem + tmemWords) from
  // RDRAM bytes [start, end): erases what it overwrites and, when the bytes
  // are a tracked framebuffer's, records them and (allowCopy) makes the
  // tile copy that later draws sample. lineBytes and lineCount describe the
  // load's rectangle, 0 when it has none (a block).
  void trackTmemLoad(std::uint32_t tmem, std::uint32_t tmemWords, std::uint32_t mask, std::uint32_t start,
                     std::uint32_t end, std::uint32_t lineBytes, std::uint32_t lineCount, bool split, bool allowCopy);
  // Whether the texture-image region the tile would load is a framebuffer
  // the renderer can sample directly, without reinterpretation; gives its
  // tile copy. The load mode is the game's and does not change the answer.
  bool findTileCopy(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                    std::uint8_t siz, std::uint8_t fmt, std::uint16_t loadMode, std::uint8_t palette,
                    std::uint64_t& copy);
  // Whether the region overlaps a tracked framebuffer whose RDRAM was
  // brought up to date.
  bool checkFramebufferOverlap(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                               std::uint16_t lrt);
  // The tile samples the tile copy instead of TMEM until cleared.
  void setTileCopy(std::uint8_t tile, std::uint64_t copy);
  void clearTileCopy(std::uint8_t tile) { setTileCopy(tile, 0); }
  std::int32_t movedByOrigin(std::int32_t x, std::uint16_t origin) const;

  // Images.
  void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address);
  void setDepthImage(std::uint32_t address);
  void checkFramebufferPair();

  // Modes and colours.
  void setCombine(std::uint64_t value);
  void setOtherMode(std::uint32_t high, std::uint32_t low);
  void setEnvColor(std::uint32_t rgba);
  void setBlendColor(std::uint32_t rgba);
  void setFogColor(std::uint32_t rgba);
  void setPrimColor(std::uint8_t levelFraction, std::uint8_t minLevel, std::uint32_t rgba);
  void setFillColor(std::uint32_t word);
  void setPrimDepth(std::uint16_t z, std::uint16_t dz);
  void setConvert(std::int32_t k0, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4,
                  std::int32_t k5);
  void setKeyR(std::uint32_t centre, std::uint32_t scale, std::uint32_t width);
  void setKeyGB(std::uint32_t centreG, std::uint32_t scaleG, std::uint32_t widthG, std::uint32_t centreB,
                std::uint32_t scaleB);
  void pushCombine();
  void popCombine();
  void pushEnvColor();
  void popEnvColor();
  void pushPrimColor();
  void popPrimColor();
  void pushBlendColor();
  void popBlendColor();
  void pushFogColor();
  void popFogColor();
  void pushFillColor();
  void popFillColor();
  void pushScissor();
  void popScissor();

  // Scissor and alignment.
  void setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
  void setScissorAligned(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                         const RectAlign& alignment);
  void setRectAlign(const RectAlign& alignment) { rectAlign = alignment; }
  void setScissorAlign(const RectAlign& alignment) { scissorAlign = alignment; }
  void setRectAutoAlign(bool on) { rectAutoAlign = on; }
  void setRectFlag(std::uint8_t flag) { rectFlag = flag; }
  void setExtendedFlagBit0(std::uint32_t bit);
  void setExtendedFlagBits1to2(std::uint32_t bits);
  void setExtendedFlagBit3(std::uint32_t bit);

  // Primitives.
  void fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);
  void fillRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                       const RectAlign& alignment);
  void texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
               std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip);
  void texRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                      std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                      const RectAlign& alignment);
  void drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s,
                std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const RectAlign& alignment);
  // positions: 4 floats per vertex, textureCoordinates 2, colours 4; three
  // vertices per triangle.
  void drawTriangle(std::uint32_t triangleCount, const float* positions, const float* textureCoordinates,
                    const float* colors, std::uint8_t tile, std::uint8_t levels);
  void extendTileTexcoordBounds(float s, float t);

  const SubpixelRect& currentScissor() const { return scissor.top(); }
  std::uint32_t otherModeHigh() const { return otherMode.top()[0]; }
  std::uint32_t otherModeLow() const { return otherMode.top()[1]; }

  // State (public: the draw-call update, the inspector and tests read it).
  std::array<std::uint8_t, kTMEMSize> tmem{};  // N64 byte order
  TextureImageDescriptor textureImage;
  std::array<TileDescriptor, 8> tiles{};
  std::array<std::uint64_t, 8> replacementHashes{};
  std::array<std::uint64_t, 8> tileCopies{};
  std::vector<std::size_t> newLoadRecords;  // scratch of trackTmemLoad
  ColorImage colorImage;
  bool colorImageChanged = false;
  std::uint32_t depthImageAddress = 0;
  bool depthImageChanged = false;
  RectAlign rectAlign, scissorAlign;
  std::uint8_t rectFlag = 0;
  std::array<std::uint16_t, 16> scissorOriginLeft{}, scissorOriginRight{};
  std::uint32_t extendedFlags = 0;
  bool rectAutoAlign = false;
  std::array<LoadOperation, 512> loadHistory{};
  const LoadOperation* replayedLoad = nullptr;  // while replayLoad writes TMEM
  const void* commandTable = nullptr;
  std::array<std::uint8_t, 256> commandLengths{};
  EmulatorState* state;
  ValueStack<std::array<std::uint32_t, 2>> otherMode;  // {high, low}
  ValueStack<std::uint64_t> combine;
  ValueStack<Color4> envColor, primColor, primLOD, primDepth, blendColor, fogColor;
  ValueStack<std::uint32_t> fillColor;
  ValueStack<SubpixelRect> scissor;
  std::array<std::uint8_t, 16> scissorModes{};
  std::int32_t convertK[6] = {};
  float keyCenter[4] = {};
  float keyScale[4] = {};
  std::uint32_t carryBytesHeld = 0, carryBytesMissing = 0;
  std::array<std::uint8_t, 256> carryBuffer{};
  std::vector<float> trianglePositions, triangleDecoderScratch, triangleColors, triangleTexcoords;

 private:
  std::uint32_t maskImageAddress(std::uint32_t address) const;
  void setColor(ValueStack<Color4>& stack, std::uint32_t rgba, std::uint32_t attribute);
  void popValue(bool popped, std::uint32_t attribute);
  // The RDRAM bytes [start, end) a tile load with these coordinates reads,
  // its TMEM words per row, rows and bytes per row; false when it loads nothing.
  bool loadRange(const TileDescriptor& tile, const TextureImageDescriptor& image, std::uint32_t& start,
                 std::uint32_t& end, std::uint32_t& words, std::uint32_t& rows, std::uint32_t& lineBytes) const;
  // The same for a load on one of the tiles with the given coordinates.
  bool tileLoadRange(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                     std::uint32_t& start, std::uint32_t& end, std::uint32_t& rows, std::uint32_t& lineBytes) const;
  std::uint8_t rdramByte(std::uint64_t address) const;
  // One 64-bit word of RAM into TMEM, swizzle being the odd-row half swap.
  void copyWord(std::uint32_t tmemByte, std::uint32_t swizzle, std::uint64_t source, bool split);
  void noteLoadedWord(std::uint32_t tmemByte, bool split);
  void copyRows(std::uint32_t tmemByte, std::uint32_t lineBytes, std::uint32_t rowExtent, std::uint32_t rows,
                std::uint32_t source, std::uint32_t rowBytes, std::uint32_t wordsPerRow, bool split, bool tlut);
  void warnLoad(std::string message);
  // The three loads share these steps: coordinates into the tile, the
  // developer warning, and the record the full sync replays.
  TileDescriptor& placeLoad(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                            std::uint16_t lrt);
  void warnPixelSizeMismatch(const char* command, std::uint8_t tile);
  void recordLoad(LoadOperation::Type type, std::uint8_t tile);
};

}  // namespace render
