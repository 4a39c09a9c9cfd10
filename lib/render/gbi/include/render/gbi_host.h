#pragma once
// What the display-list handlers drive: the emulator state with its RSP and
// RDP, seen through one narrow interface. The handlers only decode command
// words and call these operations; transforms, lighting, TMEM and draw calls
// happen behind them. An adapter over render::EmulatorState implements it for
// the renderer; tests implement it with a recorder.
//
// Everything here runs on the graphics thread ("Gfx Thread"); nothing locks.
#include <array>
#include <cstddef>
#include <cstdint>

namespace render {

struct DisplayListCommand;
struct GBI;
class DisplayListInterpreter;

// Screen-edge anchoring of rectangles, scissors and viewports. Origins are in
// 1/1024 of the colour image's width (0 left edge, 512 centre, 1024 right
// edge); 2048 or more means "not anchored".
struct GBIRectAlignment {
  std::uint16_t leftOrigin = 2048;
  std::uint16_t rightOrigin = 2048;
  std::int32_t ulxOffset = 0;
  std::int32_t ulyOffset = 0;
  std::int32_t lrxOffset = 0;
  std::int32_t lryOffset = 0;
  std::int32_t minX = INT32_MIN;
  std::int32_t minY = INT32_MIN;
  std::int32_t maxX = INT32_MAX;
  std::int32_t maxY = INT32_MAX;
};

// The twelve per-group settings of a transform group, in record order:
// POS, ROT, SCA, SKEW, PERSP, VERT, TC, TILE, LOOKAT, ORDER, ASPECT, EDIT.
using GBITransformGroupSettings = std::array<std::uint8_t, 12>;

// One RDP triangle rebuilt from its edge and attribute coefficients: screen
// position (x, y in pixels, z, w), texture coordinate and colour (0-1) per
// vertex.
struct GBIRawTriangle {
  float positions[3][4] = {};
  float texcoords[3][2] = {};
  float colors[3][4] = {};
  std::uint8_t tile = 0;
  std::uint8_t levels = 0;
};

// A raw RDP command cut by the end of one submitted range, completed by the
// next one. 256 bytes hold the longest command (22 words) with room to spare.
struct GBIRawCarry {
  std::uint8_t buffer[256] = {};
  std::uint32_t held = 0;
  std::uint32_t missing = 0;
};

// An image in RDRAM as a background record names it: physical address,
// width and height in texels, texel format and size.
struct GBIImage {
  std::uint32_t address = 0;
  std::uint16_t width = 0, height = 0;
  std::uint8_t fmt = 0, siz = 0;
};

// The RDP's current scissor, 10.2 fixed point.
struct GBIScissor {
  std::int32_t ulx = 0, uly = 0, lrx = 0, lry = 0;
};

class GBIRspOps {
 public:
  virtual ~GBIRspOps() = default;

  virtual void configureForMicrocode(const GBI& gbi) = 0;
  virtual std::uint32_t translateSegmented(std::uint32_t address) = 0;
  // Physical address masked for reading (8-byte aligned, 24 bits; 31 bits
  // under extended addressing).
  virtual std::uint32_t translateSegmentedMasked(std::uint32_t address) = 0;
  virtual void setSegment(std::uint32_t index, std::uint32_t base) = 0;

  virtual void loadFixedMatrix(std::uint32_t address, std::uint8_t params) = 0;
  virtual void loadFloatMatrix(std::uint32_t address, std::uint8_t params) = 0;
  virtual void popMatrices(std::uint32_t count) = 0;
  virtual void pushProjection() = 0;
  virtual void popProjection() = 0;
  virtual void modifyMatrixWord(std::uint16_t offset, std::uint32_t value) = 0;
  virtual void forceMatrix(std::uint32_t address) = 0;
  virtual void recomputeCombinedMatrix() = 0;
  virtual void setCombinedMatrixDirty(bool dirty) = 0;
  virtual void setViewAdjustment(std::uint32_t address) = 0;
  virtual void setProjectionAdjustment(std::uint32_t address) = 0;
  virtual void setTransformGroup(std::uint32_t idOrAddress, bool push, bool projection, std::uint8_t mode,
                                 const GBITransformGroupSettings& settings, bool editExisting) = 0;
  virtual void popTransformGroups(std::uint8_t count, bool projection) = 0;

  virtual void loadVertices(std::uint32_t address, std::uint32_t count, std::uint32_t first) = 0;
  virtual void loadColorIndexedVertices(std::uint32_t address, std::uint32_t count, std::uint32_t first) = 0;
  virtual void loadVerticesWithPrevious(std::uint32_t address, std::uint32_t count, std::uint32_t first) = 0;
  virtual void setVertexColorBase(std::uint32_t address) = 0;
  virtual void setVertexOverride(bool enable, std::uint32_t channel, std::uint32_t address, std::uint32_t base) = 0;
  virtual void modifyVertex(std::uint16_t vertex, std::uint16_t where, std::uint32_t value) = 0;

  virtual void setLight(std::uint32_t index, std::uint32_t address) = 0;
  virtual void setLookAt(std::uint32_t which, std::uint32_t address) = 0;  // 0 X, 1 Y
  virtual void setLookAtVectors(const std::array<float, 3>& x, const std::array<float, 3>& y) = 0;
  virtual void setLightColor(std::uint32_t index, std::uint32_t color) = 0;
  virtual void setLightCount(std::uint8_t count) = 0;
  virtual void setFog(std::int16_t multiplier, std::int16_t offset) = 0;
  virtual void setTexture(std::uint8_t tile, std::uint8_t level, std::uint8_t enable, std::uint16_t scaleS,
                          std::uint16_t scaleT) = 0;

  virtual void loadViewport(std::uint32_t address) = 0;
  virtual void loadViewportWithOrigin(std::uint32_t address, std::uint16_t origin, std::int16_t offsetX,
                                      std::int16_t offsetY) = 0;
  virtual void setViewportOrigin(std::uint16_t origin, std::int16_t offsetX, std::int16_t offsetY) = 0;
  virtual void pushViewport() = 0;
  virtual void popViewport() = 0;
  virtual void setClipRatio(std::uint8_t index, std::int16_t ratio) = 0;
  virtual void setClipRatios(std::int16_t ratio) = 0;

  virtual void setGeometryMode(std::uint32_t bits) = 0;
  virtual void clearGeometryMode(std::uint32_t bits) = 0;
  virtual void modifyGeometryMode(std::uint32_t andMask, std::uint32_t orBits) = 0;
  virtual void pushGeometryMode() = 0;
  virtual void popGeometryMode() = 0;
  virtual void setOtherMode(std::uint32_t high, std::uint32_t low) = 0;
  virtual void setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) = 0;
  virtual void setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) = 0;
  virtual void pushOtherMode() = 0;
  virtual void popOtherMode() = 0;

  virtual void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) = 0;
  virtual void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) = 0;
  virtual void setDepthImage(std::uint32_t address) = 0;
  virtual void setObjRenderMode(std::uint32_t mode) = 0;
  virtual std::uint32_t objRenderMode() const = 0;
  // The 256-byte object-texture buffer (bytes as they lay in RDRAM) and the
  // four object status words.
  virtual void clearObjectState() = 0;
  virtual std::uint8_t* objectBuffer() = 0;
  virtual std::uint32_t objectStatus(std::uint32_t index) const = 0;  // index 0-3
  virtual void setObjectStatus(std::uint32_t index, std::uint32_t value) = 0;

  virtual void drawTriangle(std::uint32_t i0, std::uint32_t i1, std::uint32_t i2) = 0;
  virtual void beginVertexTest(std::uint8_t vertex) = 0;
  virtual void endVertexTest() = 0;
  // Jump by setting *cursor to the target's host pointer minus one command.
  virtual void branchZ(std::uint32_t address, std::uint32_t vertex, std::uint32_t threshold,
                       DisplayListCommand** cursor) = 0;
  virtual void branchW(std::uint32_t address, std::uint32_t vertex, std::uint32_t threshold,
                       DisplayListCommand** cursor) = 0;
  virtual void setBranchOverride(bool on) = 0;
  virtual void setNoNearClipping(bool on) = 0;
};

class GBIRdpOps {
 public:
  virtual ~GBIRdpOps() = default;

  virtual void setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) = 0;
  virtual void setDepthImage(std::uint32_t address) = 0;
  virtual void setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) = 0;
  // Both command words: w0 (opcode included) in the high half.
  virtual void setCombine(std::uint64_t value) = 0;
  virtual void setEnvColor(std::uint32_t rgba) = 0;
  virtual void setPrimColor(std::uint8_t lodFraction, std::uint8_t minLevel, std::uint32_t rgba) = 0;
  virtual void setBlendColor(std::uint32_t rgba) = 0;
  virtual void setFogColor(std::uint32_t rgba) = 0;
  virtual void setFillColor(std::uint32_t word) = 0;
  virtual void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                       std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt,
                       std::uint8_t masks, std::uint8_t shiftt, std::uint8_t shifts) = 0;
  virtual void setTileSize(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                           std::uint16_t lrt) = 0;
  virtual void loadTile(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                        std::uint16_t lrt) = 0;
  virtual void loadBlock(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                         std::uint16_t dxt) = 0;
  virtual void loadTLUT(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                        std::uint16_t lrt) = 0;
  virtual void setOtherMode(std::uint32_t high, std::uint32_t low) = 0;
  virtual std::uint32_t otherModeHigh() const = 0;
  virtual void setPrimDepth(std::uint16_t z, std::uint16_t deltaZ) = 0;
  virtual void setConvert(std::int32_t k0, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4,
                          std::int32_t k5) = 0;
  virtual void setKeyR(std::uint32_t centre, std::uint32_t scale, std::uint32_t width) = 0;
  virtual void setKeyGB(std::uint32_t centreG, std::uint32_t scaleG, std::uint32_t widthG, std::uint32_t centreB,
                        std::uint32_t scaleB) = 0;

  // Rectangles in 10.2 fixed point; texture steps in s5.10, s and t in s10.5.
  virtual void setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx,
                          std::int32_t lry) = 0;
  virtual void setScissorAligned(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx,
                                 std::int32_t lry, const GBIRectAlignment& alignment) = 0;
  virtual void fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) = 0;
  virtual void fillRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                               const GBIRectAlignment& alignment) = 0;
  virtual void texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                       std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) = 0;
  virtual void texRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                              std::uint8_t tile, std::int16_t s, std::int16_t t, std::int16_t dsdx,
                              std::int16_t dtdy, bool flip, const GBIRectAlignment& alignment) = 0;
  virtual void setRectAlign(const GBIRectAlignment& alignment) = 0;
  virtual void setScissorAlign(const GBIRectAlignment& alignment) = 0;
  virtual void setRectAutoAlign(std::uint8_t on) = 0;
  virtual void setRectFlag(std::uint8_t flag) = 0;
  virtual void setExtendedFlagBit0(std::uint32_t bit) = 0;
  virtual void setExtendedFlagBits1to2(std::uint32_t bits) = 0;
  virtual void setExtendedFlagBit3(std::uint32_t bit) = 0;

  virtual void pushScissor() = 0;
  virtual void popScissor() = 0;
  virtual void pushCombine() = 0;
  virtual void popCombine() = 0;
  virtual void pushEnvColor() = 0;
  virtual void popEnvColor() = 0;
  virtual void pushPrimColor() = 0;
  virtual void popPrimColor() = 0;
  virtual void pushBlendColor() = 0;
  virtual void popBlendColor() = 0;
  virtual void pushFogColor() = 0;
  virtual void popFogColor() = 0;
  virtual void pushFillColor() = 0;
  virtual void popFillColor() = 0;

  virtual GBIScissor scissor() const = 0;
  // Framebuffers as textures: whether the texture-image region a load on the
  // tile would read is a framebuffer that can be sampled directly (and its
  // tile copy), whether it overlaps one whose RDRAM was brought up to date,
  // and pointing a tile at a tile copy instead of TMEM.
  virtual bool findTileCopy(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                            std::uint16_t lrt, std::uint8_t siz, std::uint8_t fmt, std::uint16_t loadMode,
                            std::uint8_t palette, std::uint64_t& copy) = 0;
  virtual bool checkFramebufferOverlap(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                       std::uint16_t lrt) = 0;
  virtual void setTileCopy(std::uint8_t tile, std::uint64_t copy) = 0;
  virtual void clearTileCopy(std::uint8_t tile) = 0;
  // A texture hash the tile is known by instead of its TMEM contents, so
  // that a replacement made for a whole image reaches a draw that loads it
  // otherwise.
  virtual void setTileReplacementHash(std::uint8_t tile, std::uint64_t hash) = 0;
  virtual void clearTileReplacementHash(std::uint8_t tile) = 0;

  virtual void drawTriangle(const GBIRawTriangle& triangle) = 0;
  virtual GBIRawCarry& rawCommandCarry() = 0;
};

class GBIHost {
 public:
  virtual ~GBIHost() = default;

  virtual GBIRspOps& rsp() = 0;
  virtual GBIRdpOps& rdp() = 0;
  // The emulated RDRAM: physical address A is the byte at rdram() + A, held as
  // 32-bit words in host order. Every pointer a walk follows is checked
  // against rdramSize().
  virtual std::uint8_t* rdram() = 0;
  virtual std::uint32_t rdramSize() const = 0;
  virtual DisplayListInterpreter* interpreter() = 0;

  // Bookkeeping at the start of every walk: the list's address and one more
  // on the list counter, the CPU-time interval, the framebuffer RDRAM check.
  virtual void recordDisplayListStart(std::uint32_t address) = 0;
  virtual void beginDisplayListTiming() = 0;
  virtual void endDisplayListTiming() = 0;
  virtual void checkRDRAMChanges() = 0;
  virtual void submitDrawCall() = 0;

  virtual void pushDisplayList(DisplayListCommand* returnAddress) = 0;
  virtual DisplayListCommand* popDisplayList() = 0;  // null when empty
  virtual std::size_t displayListDepth() const = 0;

  virtual std::uint32_t rdpHalf1() const = 0;
  virtual void setRDPHalf1(std::uint32_t word) = 0;
  virtual std::uint32_t rdpHalf2() const = 0;
  virtual void setRDPHalf2(std::uint32_t word) = 0;

  virtual void fullSync() = 0;
  virtual void raiseDPInterrupt() = 0;

  virtual void setDeclaredFrameRate(std::uint16_t rate) = 0;
  virtual void setExtendedRenderToRAM(std::uint8_t value) = 0;
  virtual void setExtendedScale(float scale) = 0;
  virtual void setExtendedWorkloadFlag(bool on) = 0;
  virtual void setExtendedAddressing(bool on) = 0;
  virtual void setExtendedPoint(std::int16_t x, std::int16_t y) = 0;
  virtual void setInterpreterExtendedOpcode(std::uint8_t opcode) = 0;
  virtual void clearInterpreterExtendedOpcode() = 0;

  // Enhancement switches the S2DEX backgrounds follow.
  virtual bool fixBilerpMismatch() const = 0;
  virtual bool framebufferFastPath() const = 0;
  // Draw calls sampling one tile copy are grouped: a different copy submits
  // the pending draw call and opens a new group (0 closes without one);
  // the end submits and records the open group.
  virtual void beginTileCopyDraws(std::uint64_t copy) = 0;
  virtual void endTileCopyDraws() = 0;
  // The draw calls made between the two belong to one background command,
  // listed for the debugger with the hash of its image.
  virtual void beginS2DCommand() = 0;
  virtual void endS2DCommand(const GBIImage& image) = 0;
  // The hash a background's image is listed and replaced by; true when a
  // loaded pack (or a replacement made in the debugger) holds it.
  virtual bool backgroundReplaced(const GBIImage& image, std::uint64_t& hash) = 0;
};

}  // namespace render
