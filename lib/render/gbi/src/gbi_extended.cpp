// The extended command set and its marker.
#include "render/gbi_extended.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "gbi_walk.h"
#include "render/display_list_interpreter.h"

namespace render {
namespace {

using gbi_walk::takeNext;

// Drops everything above bit 15 before the sign is read, so callers can pass a whole word to get
// its low half: 0x0010FFF0 gives -16, and the same word shifted right by 16 gives 16.
inline std::int16_t s16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Holds only null pointers until installExtendedCommands has run; dispatchExtendedCommand passes
// over null slots, so a command that comes earlier does nothing.
std::array<GBIFunction, kExtendedCommandCount> extendedTable{};

GBIRectAlignment origins(std::uint32_t left, std::uint32_t right) {
  GBIRectAlignment a;
  a.leftOrigin = static_cast<std::uint16_t>(left);
  a.rightOrigin = static_cast<std::uint16_t>(right);
  return a;
}

struct Rect {
  std::int32_t ulx, uly, lrx, lry;
};
// Four signed 16-bit values: word0 high, word0 low, word1 high, word1 low.
Rect signedQuad(const DisplayListCommand& k) {
  // The brace order is the member order of Rect: a word0 of 0xFFF80010 becomes ulx = -8 and uly =
  // 16. Alignment offsets and scissor bounds are unpacked through here as well, not just
  // rectangles.
  return {s16(k.word0 >> 16), s16(k.word0), s16(k.word1 >> 16), s16(k.word1)};
}

void noEffect(GBIHost*, DisplayListCommand**) {}

void texRectAligned(GBIHost* s, DisplayListCommand** c) {
  // Copied before takeNext moves the cursor, since the tile, flip flag and origins are needed
  // after both operand commands have been read. The command takes three slots in all; if either
  // operand cannot be had, nothing reaches the RDP.
  const DisplayListCommand k = **c;
  const DisplayListCommand* r = takeNext(s, c);
  if (r == nullptr) return;
  const Rect rect = signedQuad(*r);
  const DisplayListCommand* t = takeNext(s, c);
  if (t == nullptr) return;
  // Bits 0-26 hold tile and origins; the flip flag rides in bit 27.
  s->rdp().texRectAligned(rect.ulx, rect.uly, rect.lrx, rect.lry, static_cast<std::uint8_t>(k.word1Bits(0, 3)),
                          s16(t->word0 >> 16), s16(t->word0), s16(t->word1 >> 16), s16(t->word1),
                          k.word1Bits(27, 1) != 0, origins(k.word1Bits(3, 12), k.word1Bits(15, 12)));
}
void fillRectAligned(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand k = **c;
  const DisplayListCommand* r = takeNext(s, c);
  if (r == nullptr) return;
  const Rect rect = signedQuad(*r);
  // The left origin is in bits 0-11 and the right one in bits 12-23. A texture rectangle has them
  // three bits higher, above its tile number, and scissorAligned two bits higher, above its own
  // 2-bit field.
  s->rdp().fillRectAligned(rect.ulx, rect.uly, rect.lrx, rect.lry, origins(k.word1Bits(0, 12), k.word1Bits(12, 12)));
}
void viewportAligned(GBIHost* s, DisplayListCommand** c) {
  const std::uint32_t origin = (*c)->word1Bits(0, 12);
  const DisplayListCommand* a = takeNext(s, c);
  if (a == nullptr) return;
  s->rsp().loadViewportWithOrigin(a->word1, static_cast<std::uint16_t>(origin), 0, 0);
}
void scissorAligned(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand k = **c;
  const DisplayListCommand* r = takeNext(s, c);
  if (r == nullptr) return;
  const Rect rect = signedQuad(*r);
  s->rdp().setScissorAligned(static_cast<std::uint8_t>(k.word1Bits(0, 2)), rect.ulx, rect.uly, rect.lrx, rect.lry,
                             origins(k.word1Bits(2, 12), k.word1Bits(14, 12)));
}
// Origins in the first command, the four offsets in the second.
bool readAlignment(GBIHost* s, DisplayListCommand** c, GBIRectAlignment& out) {
  const DisplayListCommand k = **c;
  const DisplayListCommand* r = takeNext(s, c);
  // out is written only once both commands are there, so a caller that gets false has nothing half
  // filled to pass on.
  if (r == nullptr) return false;
  const Rect offsets = signedQuad(*r);
  out = origins(k.word1Bits(0, 12), k.word1Bits(12, 12));
  out.ulxOffset = offsets.ulx;
  out.ulyOffset = offsets.uly;
  out.lrxOffset = offsets.lrx;
  out.lryOffset = offsets.lry;
  return true;
}
void rectAlignment(GBIHost* s, DisplayListCommand** c) {
  GBIRectAlignment a;
  if (readAlignment(s, c, a)) s->rdp().setRectAlign(a);
}
void viewportAlignment(GBIHost* s, DisplayListCommand** c) {
  const std::uint32_t origin = (*c)->word1Bits(0, 12);
  const DisplayListCommand* o = takeNext(s, c);
  if (o == nullptr) return;
  s->rsp().setViewportOrigin(static_cast<std::uint16_t>(origin), s16(o->word0 >> 16), s16(o->word0));
}
void scissorAlignment(GBIHost* s, DisplayListCommand** c) {
  GBIRectAlignment a;
  if (!readAlignment(s, c, a)) return;
  const DisplayListCommand* b = takeNext(s, c);
  // Without the third command the alignment already read is dropped too, and setScissorAlign is
  // not called with default bounds.
  if (b == nullptr) return;
  const Rect bounds = signedQuad(*b);
  a.minX = bounds.ulx;
  a.minY = bounds.uly;
  a.maxX = bounds.lrx;
  a.maxY = bounds.lry;
  s->rdp().setScissorAlign(a);
}
void refreshRate(GBIHost* s, DisplayListCommand** c) {
  s->setDeclaredFrameRate(static_cast<std::uint16_t>((*c)->word1Bits(0, 16)));
}
void vertexTestBegin(GBIHost* s, DisplayListCommand** c) {
  s->rsp().beginVertexTest(static_cast<std::uint8_t>((*c)->word1Bits(0, 8)));
}
void vertexTestEnd(GBIHost* s, DisplayListCommand**) { s->rsp().endVertexTest(); }

void transformGroup(GBIHost* s, DisplayListCommand** c, bool edit) {
  const std::uint32_t id = (*c)->word1;
  const DisplayListCommand* k = takeNext(s, c);
  if (k == nullptr) return;
  // Bit positions do not follow the order of the record. A word0 of 0x00C00000 has only bits 22-23
  // set and so gives TC, the seventh member, the value 3, while TILE, the eighth, is read from
  // bits 15-16. Each entry in the list below must keep its own position and width when it is
  // moved.
  auto field = [&](std::uint32_t position, std::uint32_t count) {
    return static_cast<std::uint8_t>(k->word0Bits(position, count));
  };
  // Record order POS, ROT, SCA, SKEW, PERSP, VERT, TC, TILE, LOOKAT, ORDER,
  // ASPECT, EDIT; the command packs TC and LOOKAT above the others.
  const GBITransformGroupSettings settings = {field(3, 2),  field(5, 2),  field(7, 2),  field(9, 2),
                                              field(11, 2), field(13, 2), field(22, 2), field(15, 2),
                                              field(24, 2), field(17, 2), field(20, 2), field(19, 1)};
  // The edit argument tells which of the two commands ran; it is separate from the EDIT setting,
  // which comes from bit 19.
  s->rsp().setTransformGroup(id, field(0, 1) != 0, field(1, 1) != 0, field(2, 1), settings, edit);
}
void transformGroupRecord(GBIHost* s, DisplayListCommand** c) { transformGroup(s, c, false); }
void transformGroupEdit(GBIHost* s, DisplayListCommand** c) { transformGroup(s, c, true); }
void transformGroupPop(GBIHost* s, DisplayListCommand** c) {
  // Bit 8 of word0 is also bit 8 of this command's index, so with the index
  // 13 it is always 0 and only the modelview groups are popped; the
  // game's patches pop nothing else.
  const bool projection = (*c)->word0Bits(8, 1) != 0;
  s->rsp().popTransformGroups(static_cast<std::uint8_t>((*c)->word1Bits(0, 8)), projection);
}
void extendedFlag0(GBIHost* s, DisplayListCommand** c) { s->rdp().setExtendedFlagBit0((*c)->word1Bits(0, 1)); }
void extendedFlags1to2(GBIHost* s, DisplayListCommand** c) { s->rdp().setExtendedFlagBits1to2((*c)->word1Bits(0, 2)); }
void extendedFlag3(GBIHost* s, DisplayListCommand** c) { s->rdp().setExtendedFlagBit3((*c)->word1Bits(0, 1)); }
void forceBranch(GBIHost* s, DisplayListCommand** c) { s->rsp().setBranchOverride((*c)->word1Bits(0, 1) != 0); }
void renderToRAM(GBIHost* s, DisplayListCommand** c) {
  s->setExtendedRenderToRAM(static_cast<std::uint8_t>((*c)->word1Bits(0, 1)));
}
void vertexWithShift(GBIHost* s, DisplayListCommand** c) {
  const std::uint32_t count = (*c)->word1Bits(8, 8);
  const std::uint32_t first = (*c)->word1Bits(0, 8);
  const DisplayListCommand* a = takeNext(s, c);
  if (a == nullptr) return;
  s->rsp().loadVerticesWithPrevious(a->word1, count, first);
}
void workloadScalar(GBIHost* s, DisplayListCommand** c) {
  // Fixed point with ten fraction bits: 1024 is 1.0, 512 is 0.5, and the largest value, 65535, is
  // just under 64.
  s->setExtendedScale(static_cast<float>((*c)->word1Bits(0, 16)) / 1024.0f);
}
void extendedAddressing(GBIHost* s, DisplayListCommand** c) { s->setExtendedAddressing((*c)->word1Bits(0, 1) != 0); }
void projectionMatrix(GBIHost* s, DisplayListCommand** c) { s->rsp().setProjectionAdjustment((*c)->word1); }
void viewMatrix(GBIHost* s, DisplayListCommand** c) { s->rsp().setViewAdjustment((*c)->word1); }
// The sense is reversed between command and setter: a bit of 1 asks for near clipping and
// therefore passes false, a bit of 0 passes true.
void nearClipping(GBIHost* s, DisplayListCommand** c) { s->rsp().setNoNearClipping((*c)->word1Bits(0, 1) == 0); }
void floatMatrix(GBIHost* s, DisplayListCommand** c) {
  const std::uint32_t params = (*c)->word1Bits(0, 8);
  const DisplayListCommand* a = takeNext(s, c);
  if (a == nullptr) return;
  // The push bit is looked up in the current microcode and then flipped in params by the XOR: if
  // it were 1, params 0 would become 1 and params 1 would become 0. With no interpreter or no
  // microcode, push stays 0 and params goes through unchanged.
  std::uint32_t push = 0;
  if (DisplayListInterpreter* interpreter = s->interpreter())
    if (interpreter->currentMicrocode() != nullptr) push = interpreter->currentMicrocode()->constant(GBIConstant::G_MTX_PUSH);
  s->rsp().loadFloatMatrix(a->word1, static_cast<std::uint8_t>(params ^ push));
}
void vertexAttributeStream(GBIHost* s, DisplayListCommand** c) {
  const bool enable = (*c)->word1Bits(0, 1) != 0;
  const std::uint32_t stream = (*c)->word1Bits(1, 4);
  // The operand is taken before the stream number is checked, so a stream that does not exist
  // still uses up both commands. Returning earlier would leave the operand to be run as a command
  // of its own.
  const DisplayListCommand* a = takeNext(s, c);
  if (a == nullptr) return;
  // The RSP has two attribute streams; other numbers reach nothing.
  if (stream > 1) return;
  s->rsp().setVertexOverride(enable, stream, a->word0, a->word1);
}
void workloadPair(GBIHost* s, DisplayListCommand** c) {
  s->setExtendedPoint(s16((*c)->word1 >> 16), s16((*c)->word1));
}
void rectMode(GBIHost* s, DisplayListCommand** c) {
  s->rdp().setRectFlag(static_cast<std::uint8_t>((*c)->word1Bits(0, 2)));
}
void rectAutoAlign(GBIHost* s, DisplayListCommand** c) {
  s->rdp().setRectAutoAlign(static_cast<std::uint8_t>((*c)->word1Bits(0, 8)));
}
void workloadFlag(GBIHost* s, DisplayListCommand** c) { s->setExtendedWorkloadFlag((*c)->word1Bits(0, 1) != 0); }

// These commands have no operands, so each body is a single call on the RSP or the RDP and the
// cursor is left alone; pushViewport, for one, expands to s->rsp().pushViewport().
#define ZVK_STACK_COMMAND(name, unit, op) \
  void name(GBIHost* s, DisplayListCommand**) { s->unit().op(); }
ZVK_STACK_COMMAND(pushViewport, rsp, pushViewport)
ZVK_STACK_COMMAND(popViewport, rsp, popViewport)
ZVK_STACK_COMMAND(pushScissor, rdp, pushScissor)
ZVK_STACK_COMMAND(popScissor, rdp, popScissor)
ZVK_STACK_COMMAND(pushOtherMode, rsp, pushOtherMode)
ZVK_STACK_COMMAND(popOtherMode, rsp, popOtherMode)
ZVK_STACK_COMMAND(pushCombine, rdp, pushCombine)
ZVK_STACK_COMMAND(popCombine, rdp, popCombine)
ZVK_STACK_COMMAND(pushProjection, rsp, pushProjection)
ZVK_STACK_COMMAND(popProjection, rsp, popProjection)
ZVK_STACK_COMMAND(pushEnvColor, rdp, pushEnvColor)
ZVK_STACK_COMMAND(popEnvColor, rdp, popEnvColor)
ZVK_STACK_COMMAND(pushBlendColor, rdp, pushBlendColor)
ZVK_STACK_COMMAND(popBlendColor, rdp, popBlendColor)
ZVK_STACK_COMMAND(pushFogColor, rdp, pushFogColor)
ZVK_STACK_COMMAND(popFogColor, rdp, popFogColor)
ZVK_STACK_COMMAND(pushFillColor, rdp, pushFillColor)
ZVK_STACK_COMMAND(popFillColor, rdp, popFillColor)
ZVK_STACK_COMMAND(pushPrimColor, rdp, pushPrimColor)
ZVK_STACK_COMMAND(popPrimColor, rdp, popPrimColor)
ZVK_STACK_COMMAND(pushGeometryMode, rsp, pushGeometryMode)
ZVK_STACK_COMMAND(popGeometryMode, rsp, popGeometryMode)
#undef ZVK_STACK_COMMAND

}  // namespace

void installExtendedCommands() {
  // The position in this list is the command's index: texRectAligned is 2, transformGroupRecord
  // 12, transformGroupPop 13, transformGroupEdit 19, workloadFlag 53. A new handler belongs at the
  // end, with kExtendedCommandCount raised to match; one put in the middle would renumber all that
  // follow, and existing lists would reach the wrong handlers.
  extendedTable = {
      noEffect,          noEffect,         texRectAligned,   fillRectAligned,   viewportAligned,
      scissorAligned,    rectAlignment,    viewportAlignment, scissorAlignment, refreshRate,
      vertexTestBegin,   vertexTestEnd,    transformGroupRecord, transformGroupPop, extendedFlag0,
      extendedFlags1to2, extendedFlag3,    forceBranch,      renderToRAM,       transformGroupEdit,
      vertexWithShift,   pushViewport,     popViewport,      pushScissor,       popScissor,
      pushOtherMode,     popOtherMode,     pushCombine,      popCombine,        pushProjection,
      popProjection,     pushEnvColor,     popEnvColor,      pushBlendColor,    popBlendColor,
      pushFogColor,      popFogColor,      pushFillColor,    popFillColor,      pushPrimColor,
      popPrimColor,      pushGeometryMode, popGeometryMode,  workloadScalar,    extendedAddressing,
      projectionMatrix,  viewMatrix,       nearClipping,     floatMatrix,       vertexAttributeStream,
      workloadPair,      rectMode,         rectAutoAlign,    workloadFlag,
  };
}

void dispatchExtendedCommand(GBIHost* state, DisplayListCommand** cursor) {
  // The index is word0 without its top byte, the opcode. For an index beyond the table or a null
  // slot the cursor stays where it is, so operands that belong to such a command are then run as
  // ordinary commands.
  const std::uint32_t index = (*cursor)->word0Bits(0, 24);
  if (index >= kExtendedCommandCount) return;
  if (GBIFunction f = extendedTable[index]) f(state, cursor);
}

void extendedMarkerCommand(GBIHost* s, DisplayListCommand** c) {
  // The low 24 bits of word0 must be exactly the marker, otherwise the command has no effect. In
  // word1 the top four bits choose the operation and the lower 28 are its operand: 0x10000064 is
  // operation 1 with opcode 0x64.
  if ((*c)->word0Bits(0, 24) != kExtendedMarker) return;
  const std::uint32_t a = (*c)->word1Bits(0, 28);
  switch ((*c)->word1Bits(28, 4)) {
    case 0: {
      // Tells the game that the extended commands are there: a 32-bit 1 at
      // the address it gives, which must lie inside RDRAM.
      const std::uint32_t physical = s->rsp().translateSegmentedMasked(a);
      if (!gbi_walk::rangeInside(s, physical, 4)) {
        std::fprintf(stderr, "Extended command write at 0x%X is outside RDRAM (0x%X bytes); ignored.\n", physical,
                     s->rdramSize());
        return;
      }
      const std::uint32_t one = 1;
      std::memcpy(s->rdram() + physical, &one, sizeof(one));
      break;
    }
    case 1:
      // The interpreter compares its extended opcode anew for each command and takes 0 to mean
      // none, so a change already counts for the next command.
      s->setInterpreterExtendedOpcode(static_cast<std::uint8_t>(a & 0xFFu));
      break;
    case 2:
      s->clearInterpreterExtendedOpcode();
      break;
    case 3:
      // A call: the return has to be pushed while the cursor still points at this command, before
      // jumpTo moves it. If the push fails, the jump is not made.
      if (!gbi_walk::pushReturn(s, c)) return;
      gbi_walk::jumpTo(s, c, s->rsp().translateSegmentedMasked(a));
      break;
    case 4:
      // A branch: the same jump as above, but with no return pushed, so the end of the target list
      // does not lead back here.
      gbi_walk::jumpTo(s, c, s->rsp().translateSegmentedMasked(a));
      break;
    default:
      break;
  }
}

}  // namespace render
