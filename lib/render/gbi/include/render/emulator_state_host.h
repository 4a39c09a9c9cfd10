/*
 * Lets the microcode command handlers drive the renderer through the abstract GBIHost interface. A
 * handler asks the host for rsp() or rdp() and calls an operation there, and the nested adapter
 * passes it on to the matching object of the EmulatorState. Most calls go through unchanged; the
 * adapters step in where the two sides use different types, as with rectangle alignment, the
 * scissor and look-at vectors. The host itself keeps little: the two half words and the carry for
 * raw commands. All else lives in the state, which has to outlive the host.
 */
#pragma once
// The command tables' view of the renderer's emulator state: forwards every
// GBIHost operation to render::EmulatorState, its RSP and its RDP. Built only
// together with the state's library.
#include <cstdint>
#include <functional>

#include "render/display_list_interpreter.h"
#include "render/emulator_state.h"
#include "render/gbi_host.h"

namespace render {

// Holds the state by reference and contains both adapters by value, so the references returned by
// rsp() and rdp() are good for as long as the host exists.
class EmulatorStateHost final : public GBIHost {
 public:
  // The interpreter is kept as a plain pointer and is not deleted here, so whoever creates the
  // host has to keep both arguments alive.
  EmulatorStateHost(EmulatorState& state, DisplayListInterpreter* interpreter);

  GBIRspOps& rsp() override { return rspOps; }
  GBIRdpOps& rdp() override { return rdpOps; }
  std::uint8_t* rdram() override { return state.rdram; }
  std::uint32_t rdramSize() const override;
  DisplayListInterpreter* interpreter() override { return interp; }

  void recordDisplayListStart(std::uint32_t address) override;
  void beginDisplayListTiming() override { state.beginDisplayListTiming(); }
  void endDisplayListTiming() override { state.endDisplayListTiming(); }
  void checkRDRAMChanges() override { state.checkRDRAMChanges(); }
  void submitDrawCall() override { state.submitDrawCall(); }

  void pushDisplayList(DisplayListCommand* returnAddress) override;
  DisplayListCommand* popDisplayList() override;
  // The depth is read from the stack in the state and not counted here, so it cannot drift from
  // what pushes and pops really leave there.
  std::size_t displayListDepth() const override { return state.displayListStack.size(); }

  // The half words are latches: one command stores a word and a later one reads it. Reading does
  // not clear it, so a value stays until the next store, and both start at zero.
  std::uint32_t rdpHalf1() const override { return half1; }
  void setRDPHalf1(std::uint32_t word) override { half1 = word; }
  std::uint32_t rdpHalf2() const override { return half2; }
  void setRDPHalf2(std::uint32_t word) override { half2 = word; }

  void fullSync() override;
  void raiseDPInterrupt() override { state.raiseDPInterrupt(); }

  void setDeclaredFrameRate(std::uint16_t rate) override { state.setDeclaredFrameRate(rate); }
  void setExtendedRenderToRAM(std::uint8_t value) override { state.setExtendedRenderToRAM(value); }
  void setExtendedScale(float scale) override { state.setExtendedScale(scale); }
  void setExtendedWorkloadFlag(bool on) override { state.setExtendedWorkloadFlag(on); }
  void setExtendedAddressing(bool on) override { state.setExtendedAddressing(on); }
  void setExtendedPoint(std::int16_t x, std::int16_t y) override { state.setExtendedPoint(x, y); }
  void setInterpreterExtendedOpcode(std::uint8_t opcode) override;
  // Opcode 0 stands for no extended opcode, which is also the interpreter's starting value.
  // Clearing goes through the setter so that both take the same path.
  void clearInterpreterExtendedOpcode() override { setInterpreterExtendedOpcode(0); }

  // Both settings are looked up in the state's configuration on each call and not cached, so the
  // host has no copy of its own to keep up to date.
  bool fixBilerpMismatch() const override { return state.enhancementConfiguration().fixBilerpMismatch; }
  bool framebufferFastPath() const override { return state.enhancementConfiguration().framebufferFastPath; }
  // A tile-copy id stands for itself as the group's identity.
  void beginTileCopyDraws(std::uint64_t copy) override {
    // The id merely travels in a pointer's clothing. No object lies at that address, so the value
    // may be compared but not dereferenced.
    state.openDrawCallGroup(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(copy)));
  }
  // Closes the group opened by beginTileCopyDraws. The two have to be called in pairs, or later
  // draws would fall into the wrong group.
  void endTileCopyDraws() override { state.closeDrawCallGroup(); }
  void beginS2DCommand() override { state.beginS2DCommand(); }
  // The image is handed over at the end of the command and taken apart into plain values, so the
  // state does not depend on the GBI's image type.
  void endS2DCommand(const GBIImage& image) override {
    state.endS2DCommand(image.address, image.width, image.height, image.fmt, image.siz);
  }
  // The answer and the hash come from one call on the state. The hash is returned through the
  // reference, so the caller's variable may be overwritten.
  bool backgroundReplaced(const GBIImage& image, std::uint64_t& hash) override {
    return state.hashBackgroundImage(image.address, image.width, image.height, image.fmt, image.siz, hash);
  }

 private:
  // Looks up the state's rsp on each call instead of keeping a pointer to it. The state may
  // therefore create or replace that object after the host is built, but it has to exist by the
  // time an operation is forwarded.
  class Rsp final : public GBIRspOps {
   public:
    explicit Rsp(EmulatorState& s) : s(s) {}
    void configureForMicrocode(const GBI& gbi) override;
    std::uint32_t translateSegmented(std::uint32_t a) override { return s.rsp->translateSegmented(a); }
    std::uint32_t translateSegmentedMasked(std::uint32_t a) override { return s.rsp->translateSegmentedMasked(a); }
    void setSegment(std::uint32_t i, std::uint32_t b) override { s.rsp->setSegment(i, b); }
    void loadFixedMatrix(std::uint32_t a, std::uint8_t p) override { s.rsp->loadFixedMatrix(a, p); }
    void loadFloatMatrix(std::uint32_t a, std::uint8_t p) override { s.rsp->loadFloatMatrix(a, p); }
    void popMatrices(std::uint32_t n) override { s.rsp->popMatrices(n); }
    void pushProjection() override { s.rsp->pushProjection(); }
    void popProjection() override { s.rsp->popProjection(); }
    void modifyMatrixWord(std::uint16_t o, std::uint32_t v) override { s.rsp->modifyMatrixWord(o, v); }
    void forceMatrix(std::uint32_t a) override { s.rsp->forceMatrix(a); }
    void recomputeCombinedMatrix() override { s.rsp->recomputeCombinedMatrix(); }
    void setCombinedMatrixDirty(bool d) override { s.rsp->setCombinedMatrixDirty(d); }
    void setViewAdjustment(std::uint32_t a) override { s.rsp->setViewAdjustment(a); }
    void setProjectionAdjustment(std::uint32_t a) override { s.rsp->setProjectionAdjustment(a); }
    void setTransformGroup(std::uint32_t id, bool push, bool projection, std::uint8_t mode,
                           const GBITransformGroupSettings& settings, bool edit) override {
      // Passes a bare pointer to the settings, without a length, so the receiver has to know the
      // element count. The pointer is valid while the caller's settings object lives.
      s.rsp->setTransformGroup(id, push, projection, mode, settings.data(), edit);
    }
    void popTransformGroups(std::uint8_t n, bool projection) override { s.rsp->popTransformGroups(n, projection); }
    void loadVertices(std::uint32_t a, std::uint32_t n, std::uint32_t f) override { s.rsp->loadVertices(a, n, f); }
    void loadColorIndexedVertices(std::uint32_t a, std::uint32_t n, std::uint32_t f) override {
      s.rsp->loadColorIndexedVertices(a, n, f);
    }
    void loadVerticesWithPrevious(std::uint32_t a, std::uint32_t n, std::uint32_t f) override {
      s.rsp->loadVerticesWithPrevious(a, n, f);
    }
    void setVertexColorBase(std::uint32_t a) override { s.rsp->setVertexColorBase(a); }
    void setVertexOverride(bool e, std::uint32_t ch, std::uint32_t a, std::uint32_t b) override {
      s.rsp->setVertexOverride(e, ch, a, b);
    }
    void modifyVertex(std::uint16_t v, std::uint16_t w, std::uint32_t x) override { s.rsp->modifyVertex(v, w, x); }
    void setLight(std::uint32_t i, std::uint32_t a) override { s.rsp->setLight(i, a); }
    void setLookAt(std::uint32_t w, std::uint32_t a) override { s.rsp->setLookAt(w, a); }
    void setLookAtVectors(const std::array<float, 3>& x, const std::array<float, 3>& y) override {
      // The renderer's vector type has a fourth float, set to zero here: an axis of 0, 1, 0
      // arrives as 0, 1, 0, 0.
      s.rsp->setLookAtVectors(Float3{x[0], x[1], x[2], 0.0f}, Float3{y[0], y[1], y[2], 0.0f});
    }
    void setLightColor(std::uint32_t i, std::uint32_t c) override { s.rsp->setLightColor(i, c); }
    void setLightCount(std::uint8_t n) override { s.rsp->setLightCount(n); }
    void setFog(std::int16_t m, std::int16_t o) override { s.rsp->setFog(m, o); }
    void setTexture(std::uint8_t t, std::uint8_t l, std::uint8_t e, std::uint16_t ss, std::uint16_t st) override {
      s.rsp->setTexture(t, l, e, ss, st);
    }
    void loadViewport(std::uint32_t a) override { s.rsp->loadViewport(a); }
    void loadViewportWithOrigin(std::uint32_t a, std::uint16_t o, std::int16_t x, std::int16_t y) override {
      s.rsp->loadViewportWithOrigin(a, o, x, y);
    }
    void setViewportOrigin(std::uint16_t o, std::int16_t x, std::int16_t y) override {
      s.rsp->setViewportOrigin(o, x, y);
    }
    void pushViewport() override { s.rsp->pushViewport(); }
    void popViewport() override { s.rsp->popViewport(); }
    void setClipRatio(std::uint8_t i, std::int16_t v) override { s.rsp->setClipRatio(i, v); }
    void setClipRatios(std::int16_t v) override { s.rsp->setClipRatios(v); }
    void setGeometryMode(std::uint32_t b) override { s.rsp->setGeometryMode(b); }
    void clearGeometryMode(std::uint32_t b) override { s.rsp->clearGeometryMode(b); }
    void modifyGeometryMode(std::uint32_t a, std::uint32_t o) override { s.rsp->modifyGeometryMode(a, o); }
    void pushGeometryMode() override { s.rsp->pushGeometryMode(); }
    void popGeometryMode() override { s.rsp->popGeometryMode(); }
    void setOtherMode(std::uint32_t h, std::uint32_t l) override { s.rsp->setOtherMode(h, l); }
    void setOtherModeL(std::uint32_t n, std::uint32_t sh, std::uint32_t d) override { s.rsp->setOtherModeL(n, sh, d); }
    void setOtherModeH(std::uint32_t n, std::uint32_t sh, std::uint32_t d) override { s.rsp->setOtherModeH(n, sh, d); }
    void pushOtherMode() override { s.rsp->pushOtherMode(); }
    void popOtherMode() override { s.rsp->popOtherMode(); }
    // The image setters exist on both adapters. A handler's choice of rsp() or rdp() decides which
    // object receives the address, so the two are not interchangeable.
    void setColorImage(std::uint8_t f, std::uint8_t z, std::uint16_t w, std::uint32_t a) override {
      s.rsp->setColorImage(f, z, w, a);
    }
    void setTextureImage(std::uint8_t f, std::uint8_t z, std::uint16_t w, std::uint32_t a) override {
      s.rsp->setTextureImage(f, z, w, a);
    }
    void setDepthImage(std::uint32_t a) override { s.rsp->setDepthImage(a); }
    void setObjRenderMode(std::uint32_t m) override { s.rsp->setObjRenderMode(m); }
    // Reads the field itself, while writes go through the setter above.
    std::uint32_t objRenderMode() const override { return s.rsp->objRenderMode; }
    void clearObjectState() override { s.rsp->clearObjectState(); }
    // Hands out the storage itself, not a copy, so handlers write straight into the RSP's state.
    // No size goes with the pointer; the caller must stay within the buffer on its own.
    std::uint8_t* objectBuffer() override { return s.rsp->objectBuffer.data(); }
    // The index wraps to 0 to 3, so 5 reads entry 1 and no list can reach past the four entries.
    // The setter uses the same mask, so a value is read back under the index it was stored with.
    std::uint32_t objectStatus(std::uint32_t i) const override { return s.rsp->objectStatus[i & 3u]; }
    void setObjectStatus(std::uint32_t i, std::uint32_t v) override { s.rsp->objectStatus[i & 3u] = v; }
    void drawTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) override { s.rsp->drawTriangle(a, b, c); }
    void beginVertexTest(std::uint8_t v) override { s.rsp->beginVertexTest(v); }
    void endVertexTest() override { s.rsp->endVertexTest(); }
    // The branch tests receive the address of the walk's command pointer, so that a branch that is
    // taken can move the walk to another list.
    void branchZ(std::uint32_t a, std::uint32_t v, std::uint32_t t, DisplayListCommand** c) override;
    void branchW(std::uint32_t a, std::uint32_t v, std::uint32_t t, DisplayListCommand** c) override;
    void setBranchOverride(bool on) override { s.rsp->setBranchOverride(on); }
    void setNoNearClipping(bool on) override { s.rsp->setNoNearClipping(on); }

   private:
    EmulatorState& s;
  };

  // Forwards to the state's rdp in the same way, looked up on each call. In addition it translates
  // alignments and the scissor between the two type families and holds the carry for raw commands.
  class Rdp final : public GBIRdpOps {
   public:
    explicit Rdp(EmulatorState& s) : s(s) {}
    void setColorImage(std::uint8_t f, std::uint8_t z, std::uint16_t w, std::uint32_t a) override {
      s.rdp->setColorImage(f, z, w, a);
    }
    void setDepthImage(std::uint32_t a) override { s.rdp->setDepthImage(a); }
    void setTextureImage(std::uint8_t f, std::uint8_t z, std::uint16_t w, std::uint32_t a) override {
      s.rdp->setTextureImage(f, z, w, a);
    }
    void setCombine(std::uint64_t v) override { s.rdp->setCombine(v); }
    void setEnvColor(std::uint32_t c) override { s.rdp->setEnvColor(c); }
    void setPrimColor(std::uint8_t l, std::uint8_t m, std::uint32_t c) override { s.rdp->setPrimColor(l, m, c); }
    void setBlendColor(std::uint32_t c) override { s.rdp->setBlendColor(c); }
    void setFogColor(std::uint32_t c) override { s.rdp->setFogColor(c); }
    void setFillColor(std::uint32_t c) override { s.rdp->setFillColor(c); }
    // In the clamp, mask and shift pairs T comes before S. All these arguments are eight bits
    // wide, so a swapped pair would still compile and show up only as wrong texturing.
    void setTile(std::uint8_t tile, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                 std::uint8_t palette, std::uint8_t cmt, std::uint8_t cms, std::uint8_t maskt, std::uint8_t masks,
                 std::uint8_t shiftt, std::uint8_t shifts) override {
      s.rdp->setTile(tile, fmt, siz, line, tmem, palette, cmt, cms, maskt, masks, shiftt, shifts);
    }
    // The four coordinates of this call and of the three loads below are passed on in the order
    // and units the handler used. Nothing is scaled or sorted here.
    void setTileSize(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
      s.rdp->setTileSize(t, a, b, c, d);
    }
    void loadTile(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
      s.rdp->loadTile(t, a, b, c, d);
    }
    void loadBlock(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
      s.rdp->loadBlock(t, a, b, c, d);
    }
    void loadTLUT(std::uint8_t t, std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) override {
      s.rdp->loadTLUT(t, a, b, c, d);
    }
    void setOtherMode(std::uint32_t h, std::uint32_t l) override { s.rdp->setOtherMode(h, l); }
    std::uint32_t otherModeHigh() const override { return s.rdp->otherModeHigh(); }
    void setPrimDepth(std::uint16_t z, std::uint16_t d) override { s.rdp->setPrimDepth(z, d); }
    void setConvert(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::int32_t e,
                    std::int32_t f) override {
      s.rdp->setConvert(a, b, c, d, e, f);
    }
    void setKeyR(std::uint32_t c, std::uint32_t sc, std::uint32_t w) override { s.rdp->setKeyR(c, sc, w); }
    void setKeyGB(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t e) override {
      s.rdp->setKeyGB(a, b, c, d, e);
    }
    void setScissor(std::uint8_t m, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
      s.rdp->setScissor(m, a, b, c, d);
    }
    // Differs from setScissor in that it carries its own alignment, converted to a temporary for
    // the call. fillRectAligned and texRectAligned work the same way.
    void setScissorAligned(std::uint8_t m, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                           const GBIRectAlignment& al) override {
      s.rdp->setScissorAligned(m, a, b, c, d, convert(al));
    }
    void fillRect(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
      s.rdp->fillRect(a, b, c, d);
    }
    void fillRectAligned(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                         const GBIRectAlignment& al) override {
      s.rdp->fillRectAligned(a, b, c, d, convert(al));
    }
    // Flipping is passed on as a flag. The adapter does not exchange the S and T steps itself, so
    // a handler must not do so in the belief that the flag will be ignored.
    void texRect(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::uint8_t tile, std::int16_t ss,
                 std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) override {
      s.rdp->texRect(a, b, c, d, tile, ss, t, dsdx, dtdy, flip);
    }
    void texRectAligned(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d, std::uint8_t tile,
                        std::int16_t ss, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                        const GBIRectAlignment& al) override {
      s.rdp->texRectAligned(a, b, c, d, tile, ss, t, dsdx, dtdy, flip, convert(al));
    }
    void setRectAlign(const GBIRectAlignment& al) override { s.rdp->setRectAlign(convert(al)); }
    void setScissorAlign(const GBIRectAlignment& al) override { s.rdp->setScissorAlign(convert(al)); }
    // Any value other than zero switches this on, so 2 acts like 1. The flag setters below pass
    // their number on whole.
    void setRectAutoAlign(std::uint8_t v) override { s.rdp->setRectAutoAlign(v != 0); }
    void setRectFlag(std::uint8_t v) override { s.rdp->setRectFlag(v); }
    void setExtendedFlagBit0(std::uint32_t v) override { s.rdp->setExtendedFlagBit0(v); }
    void setExtendedFlagBits1to2(std::uint32_t v) override { s.rdp->setExtendedFlagBits1to2(v); }
    void setExtendedFlagBit3(std::uint32_t v) override { s.rdp->setExtendedFlagBit3(v); }
    // From here on each push has a pop of the same kind. The adapter does not count them, so
    // keeping them balanced is up to the display list and the object behind.
    void pushScissor() override { s.rdp->pushScissor(); }
    void popScissor() override { s.rdp->popScissor(); }
    void pushCombine() override { s.rdp->pushCombine(); }
    void popCombine() override { s.rdp->popCombine(); }
    void pushEnvColor() override { s.rdp->pushEnvColor(); }
    void popEnvColor() override { s.rdp->popEnvColor(); }
    void pushPrimColor() override { s.rdp->pushPrimColor(); }
    void popPrimColor() override { s.rdp->popPrimColor(); }
    void pushBlendColor() override { s.rdp->pushBlendColor(); }
    void popBlendColor() override { s.rdp->popBlendColor(); }
    void pushFogColor() override { s.rdp->pushFogColor(); }
    void popFogColor() override { s.rdp->popFogColor(); }
    void pushFillColor() override { s.rdp->pushFillColor(); }
    void popFillColor() override { s.rdp->popFillColor(); }
    // Copies the four edges by value, because the RDP returns a reference to its live scissor. A
    // handler can thus keep the old rectangle while it sets a new one.
    GBIScissor scissor() const override {
      const SubpixelRect& r = s.rdp->currentScissor();
      return GBIScissor{r.ulx, r.uly, r.lrx, r.lry};
    }
    // The return value tells whether a copy was found, and its id comes back through the last
    // argument. It has the same 64-bit type that setTileCopy and beginTileCopyDraws take.
    bool findTileCopy(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs, std::uint16_t lrt,
                      std::uint8_t siz, std::uint8_t fmt, std::uint16_t loadMode, std::uint8_t palette,
                      std::uint64_t& copy) override {
      return s.rdp->findTileCopy(tile, uls, ult, lrs, lrt, siz, fmt, loadMode, palette, copy);
    }
    bool checkFramebufferOverlap(std::uint8_t tile, std::uint16_t uls, std::uint16_t ult, std::uint16_t lrs,
                                 std::uint16_t lrt) override {
      return s.rdp->checkFramebufferOverlap(tile, uls, ult, lrs, lrt);
    }
    // The mark belongs to one tile, and clearTileCopy has to name the same tile to remove it. The
    // replacement hash below is set and cleared in the same way.
    void setTileCopy(std::uint8_t tile, std::uint64_t copy) override { s.rdp->setTileCopy(tile, copy); }
    void clearTileCopy(std::uint8_t tile) override { s.rdp->clearTileCopy(tile); }
    void setTileReplacementHash(std::uint8_t tile, std::uint64_t hash) override {
      s.rdp->setTileReplacementHash(tile, hash);
    }
    void clearTileReplacementHash(std::uint8_t tile) override { s.rdp->clearTileReplacementHash(tile); }
    void drawTriangle(const GBIRawTriangle& t) override {
      // Sends a single triangle. Each array is passed as a pointer to its first element, which
      // works because the rows of a two-dimensional array lie one after another in memory.
      s.rdp->drawTriangle(1, &t.positions[0][0], &t.texcoords[0][0], &t.colors[0][0], t.tile, t.levels);
    }
    // Returns a reference, so what a handler changes is still there for the next command.
    GBIRawCarry& rawCommandCarry() override { return carry; }

   private:
    // Copies field by field because the two types name the same things differently, such as
    // leftOrigin and originLeft. A field added to both types must be added here too, or the RDP
    // would see its default. It is static since it needs nothing from the adapter.
    static RectAlign convert(const GBIRectAlignment& a) {
      RectAlign r;
      r.originLeft = a.leftOrigin;
      r.originRight = a.rightOrigin;
      r.offsetUlx = a.ulxOffset;
      r.offsetUly = a.ulyOffset;
      r.offsetLrx = a.lrxOffset;
      r.offsetLry = a.lryOffset;
      r.minX = a.minX;
      r.minY = a.minY;
      r.maxX = a.maxX;
      r.maxY = a.maxY;
      return r;
    }
    EmulatorState& s;
    // Lives in the adapter and not in a handler, so it lasts from one raw command list to the next
    // for as long as the host does.
    GBIRawCarry carry;
  };

  // Members are initialised in the order they are declared, so the state reference is bound before
  // the two adapters that need the state are built.
  EmulatorState& state;
  DisplayListInterpreter* interp;
  Rsp rspOps;
  Rdp rdpOps;
  std::uint32_t half1 = 0;
  std::uint32_t half2 = 0;
};

}  // namespace render
