/*
 * Turns the calls made during a walk into one ordered log that tests compare with literal strings.
 * RecordingHost owns a Recorder and lends it to the RSP and RDP halves, so calls from both halves
 * and from the host itself keep their relative order. Each argument goes through a format overload
 * chosen by its type. Most setters only log, but a few also keep state that later calls read, such
 * as segment bases and the scissor. Queries are answered from public fields, which a test sets
 * before the walk. Changes of the extended opcode are passed on to the interpreter when there is
 * one.
 */
#pragma once
// A GBIHost that records every call as one line of text ("rsp.loadVertices
// 0x6000010 4 6") over a real test RDRAM, with a working segment table,
// return stack and RDP half words so that walks behave as in the renderer.
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "kit/game_memory.h"
#include "render/display_list_interpreter.h"
#include "render/gbi_host.h"
#include "walking_host.h"

namespace gbitest {

using namespace render;

// Values below 10 print as a plain digit and the rest as upper-case hex: 9 gives "9" and 10 gives
// "0xA". Expected strings all over the tests depend on this limit.
inline std::string formatArg(std::uint64_t v) {
  char text[32];
  if (v < 10)
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(v));
  else
    std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(v));
  return text;
}
// The text follows the static type of the argument, so a std::uint8_t prints as a number and never
// as a character. A parameter's signedness is therefore part of the expected text: the same 16
// bits give 0xFFF0 when unsigned and -0x10 when signed.
template <typename T>
std::string format(T v) {
  // bool has to be tested first, since it would otherwise fall to the last branch and print as 1
  // or 0.
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    char text[32];
    // %g drops trailing zeros, so 2.0f prints as "2" and looks like an integer in the log.
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
    return text;
  } else if constexpr (std::is_signed_v<T>) {
    // Widening to 64 bits before the sign change keeps the lowest 32-bit value from overflowing;
    // it prints as -0x80000000.
    if (v < 0) return "-" + formatArg(static_cast<std::uint64_t>(-static_cast<std::int64_t>(v)));
    return formatArg(static_cast<std::uint64_t>(v));
  } else {
    return formatArg(static_cast<std::uint64_t>(v));
  }
}
// The order is left and right origin, the four offsets, then minX, minY, maxX and maxY. Expected
// strings rely on it, so a new field would change every aligned case.
inline std::string format(const GBIRectAlignment& a) {
  return "{" + format(a.leftOrigin) + " " + format(a.rightOrigin) + " " + format(a.ulxOffset) + " " +
         format(a.ulyOffset) + " " + format(a.lrxOffset) + " " + format(a.lryOffset) + " " + format(a.minX) + " " +
         format(a.minY) + " " + format(a.maxX) + " " + format(a.maxY) + "}";
}
// The settings print in index order between braces, parted by single spaces, with no names.
// Swapping two entries therefore shows up only where their values differ.
inline std::string format(const GBITransformGroupSettings& s) {
  std::string out = "{";
  for (std::size_t i = 0; i < s.size(); ++i) out += (i ? " " : "") + format(s[i]);
  return out + "}";
}
// This overload must stay above Recorder. Its rec template looks up format where it is defined,
// and the later lookup by argument type searches namespace std for a std::array, not this
// namespace.
inline std::string format(const std::array<float, 3>& v) {
  return "(" + format(v[0]) + " " + format(v[1]) + " " + format(v[2]) + ")";
}

class Recorder {
 public:
  // Calls are kept in the order they were made and grow until a test clears them.
  std::vector<std::string> calls;
  // The fold over the comma operator runs from left to right, so arguments appear in the order
  // given, each after one space. With no arguments the line is just the name, as in
  // "rsp.pushViewport".
  template <typename... A>
  void rec(const char* name, const A&... args) {
    std::string line = name;
    ((line += " " + format(args)), ...);
    calls.push_back(std::move(line));
  }
};

// Most methods only log their arguments. Segment translation, the object state and the branches
// also act, because handlers need their results during a walk.
class RecordingRsp : public GBIRspOps {
 public:
  explicit RecordingRsp(Recorder& r) : r(r) {}
  std::uint32_t segments[16] = {};
  bool extendedAddressing = false;
  // While this is false a branch is logged and the walk goes on with the next command, so a test
  // can check its arguments without supplying a target list.
  bool takeBranches = false;
  // Taken branches are computed from this pointer, so it must be set before takeBranches is used;
  // RecordingHost does so in its constructor.
  std::uint8_t* rdram = nullptr;
  std::uint32_t objectRenderMode = 0;
  std::uint8_t objectBytes[256] = {};
  std::uint32_t statusWords[4] = {};

  // Only the NoN flag of the table reaches the log.
  void configureForMicrocode(const GBI& gbi) override { r.rec("rsp.configureForMicrocode", gbi.flagNoN); }
  // Bits 24 to 27 choose the segment and the low 24 bits are added to its base: with segment 2 at
  // 0x150000, 0x02000010 becomes 0x150010. The top four bits are ignored, except that extended
  // addressing returns an address with bit 31 set unchanged. The sum is not cut to 24 bits.
  std::uint32_t translateSegmented(std::uint32_t a) override {
    if (extendedAddressing && (a & 0x80000000u)) return a;
    return segments[(a >> 24) & 15u] + (a & 0xFFFFFFu);
  }
  // Keeps bits 3 to 23 of the translated address, so 0x150014 becomes 0x150010 and 0x1000008 wraps
  // to 8. With extended addressing, a result with bit 31 set loses only that bit and is not
  // rounded down to 8 bytes.
  std::uint32_t translateSegmentedMasked(std::uint32_t a) override {
    const std::uint32_t p = translateSegmented(a);
    return (extendedAddressing && (p & 0x80000000u)) ? (p & 0x7FFFFFFFu) : (p & 0xFFFFF8u);
  }
  // The index is masked for storage but logged as it came, so index 18 changes segment 2 and shows
  // as 0x12. The new base takes effect from the next translation.
  void setSegment(std::uint32_t i, std::uint32_t b) override {
    segments[i & 15u] = b;
    r.rec("rsp.setSegment", i, b);
  }
  void loadFixedMatrix(std::uint32_t a, std::uint8_t p) override { r.rec("rsp.loadFixedMatrix", a, p); }
  void loadFloatMatrix(std::uint32_t a, std::uint8_t p) override { r.rec("rsp.loadFloatMatrix", a, p); }
  void popMatrices(std::uint32_t n) override { r.rec("rsp.popMatrices", n); }
  void pushProjection() override { r.rec("rsp.pushProjection"); }
  void popProjection() override { r.rec("rsp.popProjection"); }
  void modifyMatrixWord(std::uint16_t o, std::uint32_t v) override { r.rec("rsp.modifyMatrixWord", o, v); }
  void forceMatrix(std::uint32_t a) override { r.rec("rsp.forceMatrix", a); }
  void recomputeCombinedMatrix() override { r.rec("rsp.recomputeCombinedMatrix"); }
  void setCombinedMatrixDirty(bool d) override { r.rec("rsp.setCombinedMatrixDirty", d); }
  void setViewAdjustment(std::uint32_t a) override { r.rec("rsp.setViewAdjustment", a); }
  void setProjectionAdjustment(std::uint32_t a) override { r.rec("rsp.setProjectionAdjustment", a); }
  void setTransformGroup(std::uint32_t id, bool push, bool projection, std::uint8_t mode,
                         const GBITransformGroupSettings& s, bool edit) override {
    r.rec("rsp.setTransformGroup", id, push, projection, mode, s, edit);
  }
  void popTransformGroups(std::uint8_t n, bool projection) override { r.rec("rsp.popTransformGroups", n, projection); }
  void loadVertices(std::uint32_t a, std::uint32_t n, std::uint32_t f) override { r.rec("rsp.loadVertices", a, n, f); }
  void loadColorIndexedVertices(std::uint32_t a, std::uint32_t n, std::uint32_t f) override {
    r.rec("rsp.loadColorIndexedVertices", a, n, f);
  }
  void loadVerticesWithPrevious(std::uint32_t a, std::uint32_t n, std::uint32_t f) override {
    r.rec("rsp.loadVerticesWithPrevious", a, n, f);
  }
  void setVertexColorBase(std::uint32_t a) override { r.rec("rsp.setVertexColorBase", a); }
  void setVertexOverride(bool e, std::uint32_t ch, std::uint32_t a, std::uint32_t b) override {
    r.rec("rsp.setVertexOverride", e, ch, a, b);
  }
  void modifyVertex(std::uint16_t v, std::uint16_t w, std::uint32_t x) override { r.rec("rsp.modifyVertex", v, w, x); }
  void setLight(std::uint32_t i, std::uint32_t a) override { r.rec("rsp.setLight", i, a); }
  void setLookAt(std::uint32_t w, std::uint32_t a) override { r.rec("rsp.setLookAt", w, a); }
  void setLookAtVectors(const std::array<float, 3>& x, const std::array<float, 3>& y) override {
    r.rec("rsp.setLookAtVectors", x, y);
  }
  void setLightColor(std::uint32_t i, std::uint32_t c) override { r.rec("rsp.setLightColor", i, c); }
  void setLightCount(std::uint8_t n) override { r.rec("rsp.setLightCount", n); }
  void setFog(std::int16_t m, std::int16_t o) override { r.rec("rsp.setFog", m, o); }
  void setTexture(std::uint8_t t, std::uint8_t l, std::uint8_t e, std::uint16_t s, std::uint16_t u) override {
    r.rec("rsp.setTexture", t, l, e, s, u);
  }
  void loadViewport(std::uint32_t a) override { r.rec("rsp.loadViewport", a); }
  // The origin is unsigned while both offsets are signed, so a half word 0xFFC0 logs as -0x40 when
  // it is an offset.
  void loadViewportWithOrigin(std::uint32_t a, std::uint16_t o, std::int16_t x, std::int16_t y) override {
    r.rec("rsp.loadViewportWithOrigin", a, o, x, y);
  }
  void setViewportOrigin(std::uint16_t o, std::int16_t x, std::int16_t y) override {
    r.rec("rsp.setViewportOrigin", o, x, y);
  }
  void pushViewport() override { r.rec("rsp.pushViewport"); }
  void popViewport() override { r.rec("rsp.popViewport"); }
  void setClipRatio(std::uint8_t i, std::int16_t v) override { r.rec("rsp.setClipRatio", i, v); }
  void setClipRatios(std::int16_t v) override { r.rec("rsp.setClipRatios", v); }
  void setGeometryMode(std::uint32_t b) override { r.rec("rsp.setGeometryMode", b); }
  void clearGeometryMode(std::uint32_t b) override { r.rec("rsp.clearGeometryMode", b); }
  void modifyGeometryMode(std::uint32_t a, std::uint32_t o) override { r.rec("rsp.modifyGeometryMode", a, o); }
  void pushGeometryMode() override { r.rec("rsp.pushGeometryMode"); }
  void popGeometryMode() override { r.rec("rsp.popGeometryMode"); }
  void setOtherMode(std::uint32_t h, std::uint32_t l) override { r.rec("rsp.setOtherMode", h, l); }
  void setOtherModeL(std::uint32_t n, std::uint32_t s, std::uint32_t d) override { r.rec("rsp.setOtherModeL", n, s, d); }
  void setOtherModeH(std::uint32_t n, std::uint32_t s, std::uint32_t d) override { r.rec("rsp.setOtherModeH", n, s, d); }
  void pushOtherMode() override { r.rec("rsp.pushOtherMode"); }
  void popOtherMode() override { r.rec("rsp.popOtherMode"); }
  void setColorImage(std::uint8_t f, std::uint8_t s, std::uint16_t w, std::uint32_t a) override {
    r.rec("rsp.setColorImage", f, s, w, a);
  }
  void setTextureImage(std::uint8_t f, std::uint8_t s, std::uint16_t w, std::uint32_t a) override {
    r.rec("rsp.setTextureImage", f, s, w, a);
  }
  void setDepthImage(std::uint32_t a) override { r.rec("rsp.setDepthImage", a); }
  // The mode is kept as well as logged, because objRenderMode() has to give back what was last set
  // here.
  void setObjRenderMode(std::uint32_t m) override {
    objectRenderMode = m;
    r.rec("rsp.setObjRenderMode", m);
  }
  std::uint32_t objRenderMode() const override { return objectRenderMode; }
  // Only the call is logged. objectBytes, statusWords and objectRenderMode keep their values, so a
  // test that needs them cleared must do that itself.
  void clearObjectState() override { r.rec("rsp.clearObjectState"); }
  // Handlers write straight into this 256-byte array. Its contents leave no trace in the log and
  // last from one walk to the next.
  std::uint8_t* objectBuffer() override { return objectBytes; }
  // The index wraps at four words, so index 5 reads word 1. setObjectStatus masks in the same way,
  // and neither call is logged.
  std::uint32_t objectStatus(std::uint32_t i) const override { return statusWords[i & 3u]; }
  void setObjectStatus(std::uint32_t i, std::uint32_t v) override { statusWords[i & 3u] = v; }
  void drawTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) override { r.rec("rsp.drawTriangle", a, b, c); }
  void beginVertexTest(std::uint8_t v) override { r.rec("rsp.beginVertexTest", v); }
  void endVertexTest() override { r.rec("rsp.endVertexTest"); }
  // Shared by branchZ and branchW. The depth value and threshold are only logged and never
  // compared, so with takeBranches on, every branch is taken.
  void branch(const char* name, std::uint32_t a, std::uint32_t v, std::uint32_t t, DisplayListCommand** c) {
    r.rec(name, a, v, t);
    // The cursor is set one command before the target because the walk steps forward after the
    // handler returns; without the -1 the first command of the target would be skipped.
    if (takeBranches) *c = reinterpret_cast<DisplayListCommand*>(rdram + translateSegmentedMasked(a)) - 1;
  }
  void branchZ(std::uint32_t a, std::uint32_t v, std::uint32_t t, DisplayListCommand** c) override {
    branch("rsp.branchZ", a, v, t, c);
  }
  void branchW(std::uint32_t a, std::uint32_t v, std::uint32_t t, DisplayListCommand** c) override {
    branch("rsp.branchW", a, v, t, c);
  }
  void setBranchOverride(bool on) override { r.rec("rsp.setBranchOverride", on); }
  void setNoNearClipping(bool on) override { r.rec("rsp.setNoNearClipping", on); }

 private:
  Recorder& r;
};

// Most methods only log. The scissor is also stored, raw triangles are kept whole, and the
// framebuffer questions are answered from fields.
class RecordingRdp : public GBIRdpOps {
 public:
  explicit RecordingRdp(Recorder& r) : r(r) {}
  // setOtherMode does not update this word. A test that needs otherModeHigh() to give a certain
  // value has to store it here.
  std::uint32_t otherModeHighWord = 0;
  GBIScissor scissorRect;  // follows setScissor
  // What the framebuffer questions answer (0: no copy).
  std::uint64_t tileCopyAnswer = 0;
  // The same answer is given for every tile and rectangle until the test changes it.
  bool overlapAnswer = false;
  // Handed out by reference, so what a handler stores here is still there at the next call.
  GBIRawCarry carry;
  // The log line of a triangle shows only its tile and levels, so tests that check the remaining
  // data read it here. Clearing the calls does not clear this list.
  std::vector<GBIRawTriangle> triangles;

  void setColorImage(std::uint8_t f, std::uint8_t s, std::uint16_t w, std::uint32_t a) override {
    r.rec("rdp.setColorImage", f, s, w, a);
  }
  void setDepthImage(std::uint32_t a) override { r.rec("rdp.setDepthImage", a); }
  void setTextureImage(std::uint8_t f, std::uint8_t s, std::uint16_t w, std::uint32_t a) override {
    r.rec("rdp.setTextureImage", f, s, w, a);
  }
  void setCombine(std::uint64_t v) override { r.rec("rdp.setCombine", v); }
  void setEnvColor(std::uint32_t c) override { r.rec("rdp.setEnvColor", c); }
  void setPrimColor(std::uint8_t l, std::uint8_t m, std::uint32_t c) override { r.rec("rdp.setPrimColor", l, m, c); }
  void setBlendColor(std::uint32_t c) override { r.rec("rdp.setBlendColor", c); }
  void setFogColor(std::uint32_t c) override { r.rec("rdp.setFogColor", c); }
  void setFillColor(std::uint32_t c) override { r.rec("rdp.setFillColor", c); }
  void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
               std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
               std::uint8_t shiftt, std::uint8_t shifts) override {
    r.rec("rdp.setTile", tile, fmt, siz, line, tmem, palette, cmt, cms, maskt, masks, shiftt, shifts);
  }
  void setTileSize(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
    r.rec("rdp.setTileSize", t, a, b, c, d);
  }
  void loadTile(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
    r.rec("rdp.loadTile", t, a, b, c, d);
  }
  void loadBlock(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
    r.rec("rdp.loadBlock", t, a, b, c, d);
  }
  void loadTLUT(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
    r.rec("rdp.loadTLUT", t, a, b, c, d);
  }
  void setOtherMode(std::uint32_t h, std::uint32_t l) override { r.rec("rdp.setOtherMode", h, l); }
  std::uint32_t otherModeHigh() const override { return otherModeHighWord; }
  void setPrimDepth(std::uint16_t z, std::uint16_t d) override { r.rec("rdp.setPrimDepth", z, d); }
  void setConvert(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                  std::int32_t f) override {
    r.rec("rdp.setConvert", a, b, c, d, e, f);
  }
  void setKeyR(std::uint32_t c, std::uint32_t s, std::uint32_t w) override { r.rec("rdp.setKeyR", c, s, w); }
  void setKeyGB(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e) override {
    r.rec("rdp.setKeyGB", a, b, c, d, e);
  }
  // Stored as well as logged, so that scissor() returns the last plain rectangle. The mode goes to
  // the log alone.
  void setScissor(std::uint8_t m, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
    scissorRect = GBIScissor{a, b, c, d};
    r.rec("rdp.setScissor", m, a, b, c, d);
  }
  GBIScissor scissor() const override { return scissorRect; }
  bool findTileCopy(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                    std::uint8_t siz, std::uint8_t fmt, std::uint16_t lm, std::uint8_t pal,
                    std::uint64_t& copy) override {
    r.rec("rdp.findTileCopy", tile, uls, ult, lrs, lrt, siz, fmt, lm, pal);
    // The output is written even when there is no copy, in which case it becomes 0 and the result
    // is false. Any other answer counts as a copy found, whatever tile was asked about.
    copy = tileCopyAnswer;
    return copy != 0;
  }
  bool checkFramebufferOverlap(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                               std::uint16_t lrt) override {
    r.rec("rdp.checkFramebufferOverlap", tile, uls, ult, lrs, lrt);
    return overlapAnswer;
  }
  void setTileCopy(std::uint8_t tile, std::uint64_t copy) override { r.rec("rdp.setTileCopy", tile, copy); }
  void clearTileCopy(std::uint8_t tile) override { r.rec("rdp.clearTileCopy", tile); }
  void setTileReplacementHash(std::uint8_t tile, std::uint64_t hash) override {
    r.rec("rdp.setTileReplacementHash", tile, hash);
  }
  void clearTileReplacementHash(std::uint8_t tile) override { r.rec("rdp.clearTileReplacementHash", tile); }
  // Unlike setScissor this leaves scissorRect alone, so scissor() still returns the last rectangle
  // set without alignment.
  void setScissorAligned(std::uint8_t m, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                         const GBIRectAlignment& al) override {
    r.rec("rdp.setScissorAligned", m, a, b, c, d, al);
  }
  void fillRect(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
    r.rec("rdp.fillRect", a, b, c, d);
  }
  void fillRectAligned(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                       const GBIRectAlignment& al) override {
    r.rec("rdp.fillRectAligned", a, b, c, d, al);
  }
  void texRect(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::uint8_t tile, std::int16_t s,
               std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) override {
    r.rec("rdp.texRect", a, b, c, d, tile, s, t, dsdx, dtdy, flip);
  }
  // The alignment comes last, so the expected line ends with its ten values in braces after the
  // flip flag.
  void texRectAligned(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::uint8_t tile,
                      std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                      const GBIRectAlignment& al) override {
    r.rec("rdp.texRectAligned", a, b, c, d, tile, s, t, dsdx, dtdy, flip, al);
  }
  void setRectAlign(const GBIRectAlignment& al) override { r.rec("rdp.setRectAlign", al); }
  void setScissorAlign(const GBIRectAlignment& al) override { r.rec("rdp.setScissorAlign", al); }
  void setRectAutoAlign(std::uint8_t v) override { r.rec("rdp.setRectAutoAlign", v); }
  void setRectFlag(std::uint8_t v) override { r.rec("rdp.setRectFlag", v); }
  void setExtendedFlagBit0(std::uint32_t v) override { r.rec("rdp.setExtendedFlagBit0", v); }
  void setExtendedFlagBits1to2(std::uint32_t v) override { r.rec("rdp.setExtendedFlagBits1to2", v); }
  void setExtendedFlagBit3(std::uint32_t v) override { r.rec("rdp.setExtendedFlagBit3", v); }
  void pushScissor() override { r.rec("rdp.pushScissor"); }
  void popScissor() override { r.rec("rdp.popScissor"); }
  void pushCombine() override { r.rec("rdp.pushCombine"); }
  void popCombine() override { r.rec("rdp.popCombine"); }
  void pushEnvColor() override { r.rec("rdp.pushEnvColor"); }
  void popEnvColor() override { r.rec("rdp.popEnvColor"); }
  void pushPrimColor() override { r.rec("rdp.pushPrimColor"); }
  void popPrimColor() override { r.rec("rdp.popPrimColor"); }
  void pushBlendColor() override { r.rec("rdp.pushBlendColor"); }
  void popBlendColor() override { r.rec("rdp.popBlendColor"); }
  void pushFogColor() override { r.rec("rdp.pushFogColor"); }
  void popFogColor() override { r.rec("rdp.popFogColor"); }
  void pushFillColor() override { r.rec("rdp.pushFillColor"); }
  void popFillColor() override { r.rec("rdp.popFillColor"); }
  void drawTriangle(const GBIRawTriangle& t) override {
    triangles.push_back(t);
    r.rec("rdp.drawTriangle", t.tile, t.levels);
  }
  GBIRawCarry& rawCommandCarry() override { return carry; }

 private:
  Recorder& r;
};

// Joins the two recorders with the RDRAM and the optional interpreter. Its own calls are logged
// with the prefix "state.", and some queries and counters stay out of the log.
class RecordingHost : public WalkingHost {
 public:
  // 8 << 20 is 0x800000 bytes, so the last valid physical address is 0x7FFFFF.
  static constexpr std::uint32_t kRdramSize = 8u << 20;

  explicit RecordingHost(kit::GameMemory& memory, DisplayListInterpreter* interp = nullptr)
      : rspOps(recorder), rdpOps(recorder), memory(memory), interp(interp) {
    // The pointer is read once, so the memory has to stay in place and outlive the host.
    rspOps.rdram = memory.rdram();
  }

  // Must be declared before rspOps and rdpOps: members are built in this order, and both of those
  // take a reference to it.
  Recorder recorder;
  RecordingRsp rspOps;
  RecordingRdp rdpOps;
  kit::GameMemory& memory;
  // May be null. Calls that change the extended opcode are then logged and nothing more.
  DisplayListInterpreter* interp;
  // This is the limit reported to the code under test. Changing it does not resize the memory
  // behind rdram().
  std::uint32_t rdramBytes = kRdramSize;
  int dpInterrupts = 0;
  std::uint64_t displayListCounter = 0;
  std::uint32_t displayListAddress = 0;
  // Off by default, so that the timing and RDRAM check calls do not have to appear in every
  // expected list.
  bool recordBookkeeping = false;

  std::vector<std::string>& calls() { return recorder.calls; }

  GBIRspOps& rsp() override { return rspOps; }
  GBIRdpOps& rdp() override { return rdpOps; }
  std::uint8_t* rdram() override { return memory.rdram(); }
  std::uint32_t rdramSize() const override { return rdramBytes; }
  DisplayListInterpreter* interpreter() override { return interp; }
  // Never logged, whatever recordBookkeeping says; tests read the counter and the last address
  // instead.
  void recordDisplayListStart(std::uint32_t address) override {
    displayListAddress = address;
    ++displayListCounter;
  }
  void beginDisplayListTiming() override {
    if (recordBookkeeping) recorder.rec("state.beginDisplayListTiming");
  }
  void endDisplayListTiming() override {
    if (recordBookkeeping) recorder.rec("state.endDisplayListTiming");
  }
  void checkRDRAMChanges() override {
    if (recordBookkeeping) recorder.rec("state.checkRDRAMChanges");
  }
  void submitDrawCall() override { recorder.rec("state.submitDrawCall"); }
  // The opcode is reset directly on the interpreter, not through clearInterpreterExtendedOpcode,
  // so a full sync adds one line to the log and not two.
  void fullSync() override {
    recorder.rec("state.fullSync");
    // As the renderer's full sync does: the extended commands end with it.
    if (interp != nullptr) interp->setExtendedCommandOpcode(0);
  }
  // The count stays when the calls are cleared, so it can cover several walks.
  void raiseDPInterrupt() override {
    ++dpInterrupts;
    recorder.rec("state.raiseDPInterrupt");
  }
  void setDeclaredFrameRate(std::uint16_t v) override { recorder.rec("state.setDeclaredFrameRate", v); }
  void setExtendedRenderToRAM(std::uint8_t v) override { recorder.rec("state.setExtendedRenderToRAM", v); }
  void setExtendedScale(float v) override { recorder.rec("state.setExtendedScale", v); }
  void setExtendedWorkloadFlag(bool v) override { recorder.rec("state.setExtendedWorkloadFlag", v); }
  // The flag is handed to the RSP half, so addresses translated after this call, even later in the
  // same walk, already follow the new setting.
  void setExtendedAddressing(bool v) override {
    rspOps.extendedAddressing = v;
    recorder.rec("state.setExtendedAddressing", v);
  }
  void setExtendedPoint(std::int16_t x, std::int16_t y) override { recorder.rec("state.setExtendedPoint", x, y); }
  // Logged first and then passed on, so the interpreter uses the new opcode for the commands that
  // follow in the same walk. A value of 0 is logged here as a set, not as a clear.
  void setInterpreterExtendedOpcode(std::uint8_t op) override {
    recorder.rec("state.setInterpreterExtendedOpcode", op);
    if (interp != nullptr) interp->setExtendedCommandOpcode(op);
  }
  // Has the same effect as setting 0 but a log line of its own, so tests can tell the two
  // operations apart.
  void clearInterpreterExtendedOpcode() override {
    recorder.rec("state.clearInterpreterExtendedOpcode");
    if (interp != nullptr) interp->setExtendedCommandOpcode(0);
  }
  // On by default, while fastPath below is off; tests change these fields to lead handlers down
  // the other paths.
  bool fixBilerp = true;
  bool fastPath = false;
  bool fixBilerpMismatch() const override { return fixBilerp; }
  bool framebufferFastPath() const override { return fastPath; }
  void beginTileCopyDraws(std::uint64_t copy) override { recorder.rec("state.beginTileCopyDraws", copy); }
  void endTileCopyDraws() override { recorder.rec("state.endTileCopyDraws"); }
  // Kept apart from the recorded calls: the images of the backgrounds drawn.
  void beginS2DCommand() override { s2dCommandsOpen += 1; }
  // Images are added when a command ends, so their order is that of the ends. Neither the begin
  // nor the end appears in calls().
  void endS2DCommand(const render::GBIImage& image) override {
    s2dCommandsOpen -= 1;
    s2dImages.push_back(image);
  }
  // A replacement holds every background image while the answer is not 0,
  // under that hash.
  bool backgroundReplaced(const render::GBIImage& image, std::uint64_t& hash) override {
    // The image is noted before the answer is looked at, so refused questions are listed too. On a
    // refusal the caller's hash is left untouched.
    replacementAsked.push_back(image);
    if (replacementAnswer == 0) return false;
    hash = replacementAnswer;
    return true;
  }
  // Goes up at each begin and down at each end, so anything but 0 after a walk means that the two
  // did not balance.
  int s2dCommandsOpen = 0;
  std::vector<render::GBIImage> s2dImages;
  // 0 stands for no replacement, so a replacement whose hash is 0 cannot be simulated.
  std::uint64_t replacementAnswer = 0;
  std::vector<render::GBIImage> replacementAsked;
};

}  // namespace gbitest
