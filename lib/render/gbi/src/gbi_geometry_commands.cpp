// The microcode commands that drive the RSP, and the family tables built
// from them. Four encodings exist: F3D (families 2-5, family 5 with vertex
// indices scaled by 5), F3DEX (6), F3DEX2 (7, 8, 11) and the S2DEX families,
// which reuse the F3D (9) or F3DEX2 (10) encoding of what they share.
#include "gbi_handlers.h"
#include "gbi_walk.h"
#include "render/display_list_interpreter.h"
#include "render/gbi_extended.h"
#include "render/s2dex.h"

namespace render {
namespace {

using gbi_handlers::ignoreCommand;

// Only the low 16 bits count, so a caller can pass a whole word: 0x0001FFFF gives -1.
inline std::int16_t s16(std::uint32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Reads a value that fillConstants stored for the running family. With no interpreter or microcode
// it returns 0, and the XOR in matrixF3DEX2 then leaves the push bit as it came.
std::uint32_t familyConstant(GBIHost* s, GBIConstant key) {
  DisplayListInterpreter* interpreter = s->interpreter();
  if (interpreter == nullptr || interpreter->currentMicrocode() == nullptr) return 0;
  return interpreter->currentMicrocode()->constant(key);
}

// ---- display-list flow ----------------------------------------------------

void displayListCommand(GBIHost* s, DisplayListCommand** c) {
  // Bit 16 of word0 set means branch: nothing returns here.
  if ((*c)->word0Bits(16, 1) == 0 && !gbi_walk::pushReturn(s, c)) return;
  // The return point has to be pushed before this, because the jump works on the same cursor. A
  // call whose push fails has already returned above, so its target list is not entered.
  gbi_walk::jumpTo(s, c, s->rsp().translateSegmentedMasked((*c)->word1));
}
// Counterpart of the push in displayListCommand: the cursor becomes whatever the return stack
// hands back.
void endDisplayListCommand(GBIHost* s, DisplayListCommand** c) { *c = s->popDisplayList(); }
// The target address does not fit in the command, so it must have been latched by a G_RDPHALF_1
// before this. The vertex index is stored doubled, which is why bit 0 is skipped; word1 is the
// depth to compare with.
void branchZCommand(GBIHost* s, DisplayListCommand** c) {
  s->rsp().branchZ(s->rdpHalf1(), (*c)->word0Bits(1, 11), (*c)->word1, c);
}
// Same arrangement as branchZCommand, with the latched target and a doubled index, but the index
// field is 7 bits wide and the comparison is on W.
void branchWCommand(GBIHost* s, DisplayListCommand** c) {
  s->rsp().branchW(s->rdpHalf1(), (*c)->word0Bits(1, 7), (*c)->word1, c);
}
void loadMicrocodeCommand(GBIHost* s, DisplayListCommand** c) {
  // The data segment's address came in the G_RDPHALF_1 before this command.
  if (DisplayListInterpreter* interpreter = s->interpreter())
    interpreter->setupMicrocode((*c)->word1, s->rdpHalf1(), false);
}
// Latches a word for a later command: the two branches read it as their target and
// loadMicrocodeCommand as the data address. A second G_RDPHALF_1 in between would replace it.
void rdpHalf1Command(GBIHost* s, DisplayListCommand** c) { s->setRDPHalf1((*c)->word1); }
void rdpHalf2Command(GBIHost* s, DisplayListCommand** c) { s->setRDPHalf2((*c)->word1); }

// ---- matrices -------------------------------------------------------------

void matrixF3D(GBIHost* s, DisplayListCommand** c) {
  // F3D keeps the matrix flags in bits 16-23 and they already have their plain meaning, so no XOR
  // is needed here.
  s->rsp().loadFixedMatrix((*c)->word1, static_cast<std::uint8_t>((*c)->word0Bits(16, 8)));
}
// With the push value 1 from fillConstants, a raw 0x03 becomes 0x02 (load, no push) and a raw 0x00
// becomes 0x01 (multiply, push).
void matrixF3DEX2(GBIHost* s, DisplayListCommand** c) {
  // F3DEX2 inverts the push bit; XOR with the family's push value undoes it.
  const std::uint32_t params = (*c)->word0Bits(0, 8) ^ familyConstant(s, GBIConstant::G_MTX_PUSH);
  s->rsp().loadFixedMatrix((*c)->word1, static_cast<std::uint8_t>(params));
}
void popMatrixF3D(GBIHost* s, DisplayListCommand** c) {
  // A non-zero word1 asks for a projection pop, which F3D does not do.
  if ((*c)->word1 == 0) s->rsp().popMatrices(1);
}
// word1 counts bytes and a matrix takes 64 of them, so 128 pops two matrices and anything below 64
// pops none.
void popMatrixF3DEX2(GBIHost* s, DisplayListCommand** c) { s->rsp().popMatrices((*c)->word1 >> 6); }

// ---- vertices -------------------------------------------------------------

void vertexF3D(GBIHost* s, DisplayListCommand** c) {
  // The count is stored less one, so the nibble covers 1 to 16 vertices and a load is never empty.
  s->rsp().loadVertices((*c)->word1, (*c)->word0Bits(20, 4) + 1, (*c)->word0Bits(16, 4));
}
void vertexGamma(GBIHost* s, DisplayListCommand** c) {
  // Only the first index is scaled by 5 here, the count is not: an index byte of 15 means vertex
  // 3.
  s->rsp().loadVertices((*c)->word1, (*c)->word0Bits(9, 7), (*c)->word0Bits(16, 8) / 5);
}
void vertexF3DEX(GBIHost* s, DisplayListCommand** c) {
  // The first index is stored doubled in bits 16-23. Reading from bit 17 halves it, so a byte of 6
  // means vertex 3.
  s->rsp().loadVertices((*c)->word1, (*c)->word0Bits(10, 6), (*c)->word0Bits(17, 7));
}
void vertexF3DEX2(GBIHost* s, DisplayListCommand** c) {
  // Bits 1-7 hold the end index; a first index below zero wraps to a value
  // the vertex buffer refuses.
  const std::uint32_t count = (*c)->word0Bits(12, 8);
  // An end of 5 with a count of 3 starts at vertex 2; an end of 2 with a count of 3 gives
  // 0xFFFFFFFF.
  s->rsp().loadVertices((*c)->word1, count, (*c)->word0Bits(1, 7) - count);
}
// Count and first index are packed as in vertexF3D; only the loader differs. The Beta table
// installs it together with vertexColorBase, which supplies the colour address.
void vertexColorIndexed(GBIHost* s, DisplayListCommand** c) {
  s->rsp().loadColorIndexedVertices((*c)->word1, (*c)->word0Bits(20, 4) + 1, (*c)->word0Bits(16, 4));
}
void vertexColorBase(GBIHost* s, DisplayListCommand** c) { s->rsp().setVertexColorBase((*c)->word1); }
void modifyVertexCommand(GBIHost* s, DisplayListCommand** c) {
  // Bits 16-23 say which part of the vertex to change and the doubled vertex index sits below. F3D
  // reaches the same call through moveWord index 12, with both packed into one offset.
  s->rsp().modifyVertex(static_cast<std::uint16_t>((*c)->word0Bits(1, 15)),
                        static_cast<std::uint16_t>((*c)->word0Bits(16, 8)), (*c)->word1);
}

// ---- triangles ------------------------------------------------------------

void quad(GBIHost* s, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  // The quadrangle is split along the a-c diagonal. Both halves keep the order a, b, c, d, so they
  // wind the same way and face culling treats them alike.
  s->rsp().drawTriangle(a, b, c);
  s->rsp().drawTriangle(a, c, d);
}
// Each index byte holds the vertex number times 10: bytes 0, 10 and 30 draw vertices 0, 1 and 3.
void tri1F3D(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().drawTriangle(k.word1Bits(16, 8) / 10, k.word1Bits(8, 8) / 10, k.word1Bits(0, 8) / 10);
}
void tri1Gamma(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().drawTriangle(k.word1Bits(16, 8) / 5, k.word1Bits(8, 8) / 5, k.word1Bits(0, 8) / 5);
}
// Indices are stored doubled, one per byte, so each field starts one bit above its byte: a byte of
// 6 is vertex 3.
void tri1F3DEX(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().drawTriangle(k.word1Bits(17, 7), k.word1Bits(9, 7), k.word1Bits(1, 7));
}
// The fields are those of tri1F3DEX moved to word0, where they fill the 24 bits below the opcode.
void tri1F3DEX2(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().drawTriangle(k.word0Bits(17, 7), k.word0Bits(9, 7), k.word0Bits(1, 7));
}
// Word0 holds the first triangle and word1 the second, both packed alike. F3DEX2 reuses this
// handler for two of its opcodes.
void tri2F3DEX(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().drawTriangle(k.word0Bits(17, 7), k.word0Bits(9, 7), k.word0Bits(1, 7));
  s->rsp().drawTriangle(k.word1Bits(17, 7), k.word1Bits(9, 7), k.word1Bits(1, 7));
}
void tri2Gamma(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().drawTriangle(k.word0Bits(16, 8) / 5, k.word0Bits(8, 8) / 5, k.word0Bits(0, 8) / 5);
  s->rsp().drawTriangle(k.word1Bits(16, 8) / 5, k.word1Bits(8, 8) / 5, k.word1Bits(0, 8) / 5);
}
// Four doubled indices fill word1 completely, the first corner in the top byte.
void quadF3DEX(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  quad(s, k.word1Bits(25, 7), k.word1Bits(17, 7), k.word1Bits(9, 7), k.word1Bits(1, 7));
}
// F3D's G_LINE3D slot: drawn as a quadrangle of indices scaled by 10.
void quadF3D(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  quad(s, k.word1Bits(24, 8) / 10, k.word1Bits(16, 8) / 10, k.word1Bits(8, 8) / 10, k.word1Bits(0, 8) / 10);
}
void quadGamma(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  quad(s, k.word1Bits(24, 8) / 5, k.word1Bits(16, 8) / 5, k.word1Bits(8, 8) / 5, k.word1Bits(0, 8) / 5);
}
// Triangle k takes its first two indices from byte k of word1 and its third
// from nibble k of word0, up to the highest non-zero byte of word1.
void tri4Command(GBIHost* s, DisplayListCommand** c) {
  std::uint32_t a = (*c)->word1;
  std::uint32_t b = (*c)->word0;
  // Without this the loop would draw one triangle even for an empty command, since it tests for
  // the end only after drawing.
  if (a == 0) return;
  // With word1 0x5410 and word0 ending in 0x32, the first pass draws (0, 1, 2) and the second (4,
  // 5, 3).
  for (;;) {
    s->rsp().drawTriangle(a & 0xFu, (a >> 4) & 0xFu, b & 0xFu);
    // Below 256 the byte just drawn was the highest non-zero one. A 32-bit word allows at most
    // four passes. A zero byte under a non-zero one still uses up its nibble of word0, which keeps
    // the two words in step.
    if (a < 256) break;
    a >>= 8;
    b >>= 4;
  }
}

// ---- modes ----------------------------------------------------------------

void setGeometryModeCommand(GBIHost* s, DisplayListCommand** c) { s->rsp().setGeometryMode((*c)->word1); }
void clearGeometryModeCommand(GBIHost* s, DisplayListCommand** c) { s->rsp().clearGeometryMode((*c)->word1); }
// F3DEX2 clears and sets in one command: the low 24 bits of word0 are the mask of bits to keep and
// word1 holds the bits to set.
void geometryModeF3DEX2(GBIHost* s, DisplayListCommand** c) {
  s->rsp().modifyGeometryMode((*c)->word0Bits(0, 24), (*c)->word1);
}
// F3D stores the field's length and its shift from bit 0 directly, so both pass through unchanged,
// unlike in otherModeF3DEX2.
void otherModeLF3D(GBIHost* s, DisplayListCommand** c) {
  s->rsp().setOtherModeL((*c)->word0Bits(0, 8), (*c)->word0Bits(8, 8), (*c)->word1);
}
void otherModeHF3D(GBIHost* s, DisplayListCommand** c) {
  s->rsp().setOtherModeH((*c)->word0Bits(0, 8), (*c)->word0Bits(8, 8), (*c)->word1);
}
// F3DEX2 gives length - 1 and the shift counted from the top bit.
void otherModeF3DEX2(GBIHost* s, DisplayListCommand** c, bool high) {
  const std::int32_t lengthMinusOne = static_cast<std::int32_t>((*c)->word0Bits(0, 8));
  // A 2-bit field at bit 20 arrives as 1 and 10, and 31 - 1 - 10 gives back 20.
  std::int32_t shift = 31 - lengthMinusOne - static_cast<std::int32_t>((*c)->word0Bits(8, 8));
  // Length and position fields that add up to more than 31 give a negative result, which would
  // turn into a huge shift in the unsigned casts below.
  if (shift < 0) shift = 0;
  const std::uint32_t length = static_cast<std::uint32_t>(lengthMinusOne) + 1;
  if (high)
    s->rsp().setOtherModeH(length, static_cast<std::uint32_t>(shift), (*c)->word1);
  else
    s->rsp().setOtherModeL(length, static_cast<std::uint32_t>(shift), (*c)->word1);
}
void otherModeLF3DEX2(GBIHost* s, DisplayListCommand** c) { otherModeF3DEX2(s, c, false); }
void otherModeHF3DEX2(GBIHost* s, DisplayListCommand** c) { otherModeF3DEX2(s, c, true); }
// Replaces both mode words at once. It goes in slot 0xEF, which setupCommon also fills, so the
// table setup that runs last decides which handler stays.
void rspSetOtherMode(GBIHost* s, DisplayListCommand** c) {
  s->rsp().setOtherMode((*c)->word0Bits(0, 24), (*c)->word1);
}
// The arguments are tile, level, enable, then the S and T scales. F3D uses the whole low byte as
// the enable value.
void textureF3D(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().setTexture(k.word0Bits(8, 3), k.word0Bits(11, 3), k.word0Bits(0, 8), k.word1Bits(16, 16),
                      k.word1Bits(0, 16));
}
// Differs from textureF3D only in the enable field, which starts at bit 1: a low byte of 0x02
// arrives as 1.
void textureF3DEX2(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().setTexture(k.word0Bits(8, 3), k.word0Bits(11, 3), k.word0Bits(1, 7), k.word1Bits(16, 16),
                      k.word1Bits(0, 16));
}

// ---- memory and words -----------------------------------------------------

void moveMemF3D(GBIHost* s, DisplayListCommand** c) {
  const std::uint32_t index = (*c)->word0Bits(16, 8);
  const std::uint32_t address = (*c)->word1;
  if (index == 0x80) {
    s->rsp().loadViewport(address);
  } else if (index == 0x82) {
    // The two look-at slots run backwards: 0x82 is entry 1 and 0x84 entry 0.
    s->rsp().setLookAt(1, address);
  } else if (index == 0x84) {
    s->rsp().setLookAt(0, address);
  } else if (index >= 0x86 && index <= 0x94 && (index & 1u) == 0) {
    // Eight lights at even indices: 0x86 is light 0, 0x8A light 2 and 0x94 light 7. Odd values in
    // the range are ignored.
    s->rsp().setLight((index - 0x86) / 2, address);
  } else if (index == 0x9E) {
    // Just this command's address is used; the addresses in the three commands skipped below are
    // not read.
    s->rsp().forceMatrix(address);
    // The rest of the forced matrix follows in three commands of this
    // encoding; skip them.
    for (int i = 0; i < 3; ++i)
      if (gbi_walk::takeNext(s, c) == nullptr) return;
  }
}
void moveMemF3DEX2(GBIHost* s, DisplayListCommand** c) {
  const std::uint32_t index = (*c)->word0Bits(0, 8);
  const std::uint32_t address = (*c)->word1;
  if (index == 8) {
    s->rsp().loadViewport(address);
  } else if (index == 10) {
    // The field counts units of 8 bytes and entries are 24 bytes apart, the first two being the
    // look-at vectors. A field of 3 gives offset 24 and look-at 1; a field of 9 gives offset 72,
    // so k is 3 and light 1 is set.
    const std::uint32_t offset = ((*c)->word0Bits(8, 8) * 8) & 0xFFu;
    const std::uint32_t k = offset / 24;
    if (offset < 48)
      s->rsp().setLookAt(k, address);
    else
      s->rsp().setLight(k - 2, address);
  } else if (index == 14) {
    // One F3DEX2 command covers the whole matrix, so nothing has to be skipped here.
    s->rsp().forceMatrix(address);
  }
}

// Picks the bit layout in moveWord and the flag values in fillConstants. The S2DEX tables pass the
// value of the encoding they borrow.
enum class Encoding { F3D, F3DEX2 };

// One body serves four table entries. The encoding decides where index and offset lie and how
// large the records are; fog is false for the S2DEX tables, where index 8 then does nothing.
void moveWord(GBIHost* s, DisplayListCommand** c, Encoding encoding, bool fog) {
  const bool ex2 = encoding == Encoding::F3DEX2;
  // The two encodings swap the fields: F3D has the index in the low byte and the offset above it,
  // F3DEX2 the index above a 16-bit offset.
  const std::uint32_t index = ex2 ? (*c)->word0Bits(16, 8) : (*c)->word0Bits(0, 8);
  const std::uint32_t offset = ex2 ? (*c)->word0Bits(0, 16) : (*c)->word0Bits(8, 16);
  const std::uint32_t w1 = (*c)->word1;
  switch (index) {
    case 0:
      if (ex2) s->rsp().modifyMatrixWord(static_cast<std::uint16_t>(offset), w1);
      break;
    case 2:
      // F3DEX2 gives the size of the lights in bytes, 24 each, so 48 means two. F3D gives 32 bytes
      // per light with one extra, and the mask drops a set top bit: 0x80000060 shifts to
      // 0x4000003, and less one its low byte is 2.
      s->rsp().setLightCount(static_cast<std::uint8_t>(ex2 ? w1 / 24 : ((w1 >> 5) - 1) & 0xFFu));
      break;
    case 4: {
      // Four clip ratios, 8 bytes apart from offset 4; anything else would
      // address past them.
      if (offset < 4) break;
      // Offsets 4, 12, 20 and 28 map to ratios 0 to 3.
      const std::uint32_t ratio = (offset - 4) >> 3;
      if (ratio < 4) s->rsp().setClipRatio(static_cast<std::uint8_t>(ratio), s16(w1));
      break;
    }
    case 6:
      // The offset is the segment number times 4, so the number starts two bits into the offset
      // field: bit 2 in F3DEX2, bit 10 in F3D. An offset of 0x18 selects segment 6.
      s->rsp().setSegment(ex2 ? (*c)->word0Bits(2, 4) : (*c)->word0Bits(10, 4), w1);
      break;
    case 8:
      // Multiplier in the high half and offset in the low half, both signed.
      if (fog) s->rsp().setFog(s16(w1 >> 16), s16(w1));
      break;
    case 10:
      // Light records are 24 bytes apart in F3DEX2 and 32 in F3D, so offset 0x18 and offset 0x20
      // both mean light 1. Offsets inside a record round down to the same light.
      s->rsp().setLightColor(ex2 ? offset / 24 : offset >> 5, w1);
      break;
    // The index means different things in the two encodings. In F3D the offset runs through
    // 40-byte vertices: 84 is byte 4 of vertex 2.
    case 12:
      if (ex2)
        s->rsp().setCombinedMatrixDirty(w1 == 0);
      else
        s->rsp().modifyVertex(static_cast<std::uint16_t>(offset / 40), static_cast<std::uint16_t>(offset % 40), w1);
      break;
    default:
      break;
  }
}
// Table entries take just the host and the cursor, so these wrappers fix the encoding and the fog
// choice.
void moveWordF3D(GBIHost* s, DisplayListCommand** c) { moveWord(s, c, Encoding::F3D, true); }
void moveWordF3DEX2(GBIHost* s, DisplayListCommand** c) { moveWord(s, c, Encoding::F3DEX2, true); }
void moveWordS2DEX(GBIHost* s, DisplayListCommand** c) { moveWord(s, c, Encoding::F3D, false); }
void moveWordS2DEX2(GBIHost* s, DisplayListCommand** c) { moveWord(s, c, Encoding::F3DEX2, false); }

void special1Command(GBIHost* s, DisplayListCommand** c) {
  // Only the "H" revisions of F3DEX2 give this command a meaning.
  if ((*c)->word0Bits(0, 8) != 1) return;
  DisplayListInterpreter* interpreter = s->interpreter();
  if (interpreter != nullptr && interpreter->currentMicrocode() != nullptr && interpreter->currentMicrocode()->flagH)
    s->rsp().recomputeCombinedMatrix();
}

// ---- segmented images -----------------------------------------------------

void segmentedColorImage(GBIHost* s, DisplayListCommand** c) {
  // The width is stored less one, so 319 means 320 pixels. The call goes to the RSP rather than
  // the RDP because word1 is a segmented address here.
  const DisplayListCommand& k = **c;
  s->rsp().setColorImage(k.word0Bits(21, 3), k.word0Bits(19, 2), k.word0Bits(0, 12) + 1, k.word1);
}
void segmentedDepthImage(GBIHost* s, DisplayListCommand** c) { s->rsp().setDepthImage((*c)->word1); }
void segmentedTextureImage(GBIHost* s, DisplayListCommand** c) {
  const DisplayListCommand& k = **c;
  s->rsp().setTextureImage(k.word0Bits(21, 3), k.word0Bits(19, 2), k.word0Bits(0, 12) + 1, k.word1);
}

// ---- S2DEX ----------------------------------------------------------------

void objRenderModeCommand(GBIHost* s, DisplayListCommand** c) { s->rsp().setObjRenderMode((*c)->word1); }
// S2DEX takes a texture rectangle only with its coordinates following in a
// G_RDPHALF_1 (0xB4 in S2DEX, 0xE1 in S2DEX2).
template <std::uint8_t kHalfOpcode>
void s2dexTexRectCommand(GBIHost* s, DisplayListCommand** c) {
  // Peeking leaves the cursor in place, since texRectCommand takes the following commands itself.
  // If the opcode does not match, the rectangle is dropped and the next command runs as usual.
  const DisplayListCommand* next = gbi_walk::peekNext(s, c);
  if (next != nullptr && next->opcode() == kHalfOpcode) gbi_handlers::texRectCommand(s, c);
}

// ---- resets ---------------------------------------------------------------

void lookAtAndFogDefaults(GBIHost* s) {
  s->rsp().setLookAtVectors({0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f});
  s->rsp().setFog(256, 0);
}
void clipRatios2(GBIHost* s) { s->rsp().setClipRatios(2); }
void objectRenderModeCleared(GBIHost* s) { s->rsp().setObjRenderMode(0); }
void objectStateCleared(GBIHost* s) {
  s->rsp().setObjRenderMode(0);
  s->rsp().clearObjectState();
}

// Gives each family its own bits for the same named flags. The push and projection bits trade
// places between the encodings: push is 4 and projection 1 in F3D, the reverse in F3DEX2.
// familyConstant reads the push value back, so matrixF3DEX2 relies on it.
void fillConstants(GBI& gbi, Encoding encoding) {
  using K = GBIConstant;
  const bool ex2 = encoding == Encoding::F3DEX2;
  auto set = [&](K key, std::uint32_t value) { gbi.indexMap[static_cast<std::uint32_t>(key)] = value; };
  set(K::G_MTX_MODELVIEW, 0x0);
  set(K::G_MTX_PROJECTION, ex2 ? 0x4 : 0x1);
  set(K::G_MTX_MUL, 0x0);
  set(K::G_MTX_LOAD, 0x2);
  set(K::G_MTX_NOPUSH, 0x0);
  set(K::G_MTX_PUSH, ex2 ? 0x1 : 0x4);
  set(K::G_TEXTURE_ENABLE, ex2 ? 0x0 : 0x2);
  set(K::G_SHADING_SMOOTH, ex2 ? 0x200000 : 0x200);
  set(K::G_CULL_FRONT, ex2 ? 0x200 : 0x1000);
  set(K::G_CULL_BACK, ex2 ? 0x400 : 0x2000);
  set(K::G_CULL_BOTH, ex2 ? 0x600 : 0x3000);
}

// Writes the slots that setupCommon fills with the plain RDP versions. These must be written
// later, or addresses in display lists would go to the RDP without passing through the RSP.
void segmentedImages(GBI& gbi) {
  gbi.functions[0xFD] = segmentedTextureImage;
  gbi.functions[0xFE] = segmentedDepthImage;
  gbi.functions[0xFF] = segmentedColorImage;
}

// Entries F3D and F3DEX share.
void f3dCommon(GBI& gbi) {
  auto& f = gbi.functions;
  f[0x00] = extendedMarkerCommand;
  f[0x01] = matrixF3D;
  f[0x03] = moveMemF3D;
  f[0x06] = displayListCommand;
  f[0x09] = ignoreCommand;
  f[0xB3] = rdpHalf2Command;
  f[0xB4] = rdpHalf1Command;
  f[0xB6] = clearGeometryModeCommand;
  f[0xB7] = setGeometryModeCommand;
  f[0xB8] = endDisplayListCommand;
  f[0xB9] = otherModeLF3D;
  f[0xBA] = otherModeHF3D;
  f[0xBB] = textureF3D;
  f[0xBC] = moveWordF3D;
  f[0xBD] = popMatrixF3D;
  f[0xBE] = ignoreCommand;
  f[0xC0] = ignoreCommand;
  segmentedImages(gbi);
  fillConstants(gbi, Encoding::F3D);
}

}  // namespace

void GBI::setupF3D() {
  f3dCommon(*this);
  functions[0x04] = vertexF3D;
  functions[0xB5] = quadF3D;
  functions[0xBF] = tri1F3D;
  resetFunctions = {lookAtAndFogDefaults, nullptr};
}

// The variants build the full F3D table first and then replace entries, so setupF3D has to stay
// the first call.
void GBI::setupF3DVariantAlpha() {
  setupF3D();
  functions[0xB1] = tri4Command;
  // This build moves words at 0xBD too and has no G_POPMTX.
  functions[0xBD] = moveWordF3D;
}

void GBI::setupF3DVariantBeta() {
  setupF3D();
  functions[0x04] = vertexColorIndexed;
  functions[0x07] = vertexColorBase;
  functions[0xB1] = tri4Command;
}

void GBI::setupF3DVariantGamma() {
  setupF3D();
  functions[0x04] = vertexGamma;
  functions[0xBF] = tri1Gamma;
  functions[0xB1] = tri2Gamma;
  functions[0xB5] = quadGamma;
  // The half-word commands sit one slot lower here: 0xB3 is the first half and 0xB2 the second.
  functions[0xB3] = rdpHalf1Command;
  functions[0xB2] = rdpHalf2Command;
  // setupF3D put the first-half handler here, and it has to go now that 0xB3 holds it.
  functions[0xB4] = nullptr;
}

void GBI::setupF3DEX() {
  f3dCommon(*this);
  functions[0x04] = vertexF3DEX;
  functions[0xAF] = loadMicrocodeCommand;
  functions[0xB0] = branchZCommand;
  functions[0xB1] = tri2F3DEX;
  functions[0xB2] = modifyVertexCommand;
  functions[0xB5] = quadF3DEX;
  functions[0xBF] = tri1F3DEX;
  resetFunctions = {lookAtAndFogDefaults, lookAtAndFogDefaults};
}

// Shares no base table with F3D because the opcodes are renumbered: 0x01 loads vertices here and a
// matrix there.
void GBI::setupF3DEX2() {
  auto& f = functions;
  f[0x01] = vertexF3DEX2;
  f[0x02] = modifyVertexCommand;
  f[0x03] = ignoreCommand;  // G_CULLDL
  f[0x04] = branchZCommand;
  f[0x05] = tri1F3DEX2;
  f[0x06] = tri2F3DEX;
  f[0x07] = tri2F3DEX;  // G_QUAD: two explicit triangles
  f[0x08] = ignoreCommand;  // G_LINE3D: lines are not drawn
  f[0xD5] = special1Command;
  f[0xD6] = ignoreCommand;  // G_DMA_IO
  f[0xD7] = textureF3DEX2;
  f[0xD8] = popMatrixF3DEX2;
  f[0xD9] = geometryModeF3DEX2;
  f[0xDA] = matrixF3DEX2;
  f[0xDB] = moveWordF3DEX2;
  f[0xDC] = moveMemF3DEX2;
  f[0xDD] = loadMicrocodeCommand;
  f[0xDE] = displayListCommand;
  f[0xDF] = endDisplayListCommand;
  f[0xE0] = extendedMarkerCommand;
  f[0xE1] = rdpHalf1Command;
  f[0xE2] = otherModeLF3DEX2;
  f[0xE3] = otherModeHF3DEX2;
  f[0xEF] = rspSetOtherMode;
  f[0xF1] = rdpHalf2Command;
  segmentedImages(*this);
  fillConstants(*this, Encoding::F3DEX2);
  resetFunctions = {clipRatios2, clipRatios2};
}

void GBI::setupF3DZEX2() {
  setupF3DEX2();
  // Has to follow setupF3DEX2, which puts the Z branch in this slot.
  functions[0x04] = branchWCommand;
}

void GBI::setupL3DEX2() {
  setupF3DEX2();
  functions[0x08] = ignoreCommand;
}

void GBI::setupS2DEX() {
  auto& f = functions;
  f[0x00] = extendedMarkerCommand;
  f[0x01] = S2DEX::drawBackground1Cycle;
  f[0x02] = S2DEX::drawBackgroundCopy;
  f[0x06] = displayListCommand;
  f[0xAF] = loadMicrocodeCommand;
  f[0xB1] = objRenderModeCommand;
  f[0xB3] = rdpHalf2Command;
  f[0xB4] = rdpHalf1Command;
  f[0xB8] = endDisplayListCommand;
  f[0xB9] = otherModeLF3D;
  f[0xBA] = otherModeHF3D;
  f[0xBC] = moveWordS2DEX;
  f[0xC1] = S2DEX::loadObjectTextureCommand;
  f[0xC2] = S2DEX::loadObjectTextureCommand;
  f[0xC3] = S2DEX::loadObjectTextureCommand;
  f[0xC4] = S2DEX::loadObjectTextureCommand;
  // The template argument must be the opcode at which this same table holds rdpHalf1Command;
  // otherwise rectangles would be dropped.
  f[0xE4] = s2dexTexRectCommand<0xB4>;
  segmentedImages(*this);
  fillConstants(*this, Encoding::F3D);
  resetFunctions = {objectRenderModeCleared, nullptr};
}

void GBI::setupS2DEX2() {
  auto& f = functions;
  f[0x05] = S2DEX::loadObjectTextureCommand;
  f[0x06] = S2DEX::loadObjectTextureCommand;
  f[0x07] = S2DEX::loadObjectTextureCommand;
  f[0x08] = S2DEX::loadObjectTextureCommand;
  f[0x09] = S2DEX::drawBackground1Cycle;
  f[0x0A] = S2DEX::drawBackgroundCopy;
  f[0x0B] = objRenderModeCommand;
  f[0xDB] = moveWordS2DEX2;
  f[0xDD] = loadMicrocodeCommand;
  f[0xDE] = displayListCommand;
  f[0xDF] = endDisplayListCommand;
  f[0xE0] = extendedMarkerCommand;
  f[0xE1] = rdpHalf1Command;
  f[0xE2] = otherModeLF3DEX2;
  f[0xE3] = otherModeHF3DEX2;
  // S2DEX2 keeps its first-half command at 0xE1, so the check differs from the one in setupS2DEX.
  f[0xE4] = s2dexTexRectCommand<0xE1>;
  f[0xEF] = rspSetOtherMode;
  f[0xF1] = rdpHalf2Command;
  segmentedImages(*this);
  fillConstants(*this, Encoding::F3DEX2);
  resetFunctions = {objectStateCleared, objectStateCleared};
}

}  // namespace render
