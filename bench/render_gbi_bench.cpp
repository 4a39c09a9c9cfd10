// How fast the interpreter walks a display list: a 0x17000-byte F3DEX2
// list of mixed commands (vertex loads, triangles, modes, texture setup and
// calls into a small shared list) over host state that does nothing, so the
// figure is the walk and decode cost alone.
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "render/display_list_interpreter.h"
#include "render/gbi_database.h"
// The fake hosts of the interpreter tests share this part of the walk.
#include "../tests/render/gbi/walking_host.h"

namespace {

using namespace render;

// Operations that do nothing: the walk, not the state, is measured.
class QuietRsp : public GBIRspOps {
 public:
  // The microcode chosen by setupMicrocode changes nothing in this host.
  void configureForMicrocode(const GBI&) override {}
  void setSegment(std::uint32_t, std::uint32_t) override {}
  void loadFixedMatrix(std::uint32_t, std::uint8_t) override {}
  void loadFloatMatrix(std::uint32_t, std::uint8_t) override {}
  void popMatrices(std::uint32_t) override {}
  void pushProjection() override {}
  void popProjection() override {}
  void modifyMatrixWord(std::uint16_t, std::uint32_t) override {}
  void forceMatrix(std::uint32_t) override {}
  void recomputeCombinedMatrix() override {}
  void setCombinedMatrixDirty(bool) override {}
  void setViewAdjustment(std::uint32_t) override {}
  void setProjectionAdjustment(std::uint32_t) override {}
  void setTransformGroup(std::uint32_t, bool, bool, std::uint8_t, const GBITransformGroupSettings&, bool) override {}
  void popTransformGroups(std::uint8_t, bool) override {}
  // The address is not followed, so vertex commands in the list may point at memory that holds no
  // vertices.
  void loadVertices(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void loadColorIndexedVertices(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void loadVerticesWithPrevious(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void setVertexColorBase(std::uint32_t) override {}
  void setVertexOverride(bool, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void modifyVertex(std::uint16_t, std::uint16_t, std::uint32_t) override {}
  void setLight(std::uint32_t, std::uint32_t) override {}
  void setLookAt(std::uint32_t, std::uint32_t) override {}
  void setLookAtVectors(const std::array<float, 3>&, const std::array<float, 3>&) override {}
  void setLightColor(std::uint32_t, std::uint32_t) override {}
  void setLightCount(std::uint8_t) override {}
  void setFog(std::int16_t, std::int16_t) override {}
  void setTexture(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t) override {}
  void loadViewport(std::uint32_t) override {}
  void loadViewportWithOrigin(std::uint32_t, std::uint16_t, std::int16_t, std::int16_t) override {}
  void setViewportOrigin(std::uint16_t, std::int16_t, std::int16_t) override {}
  void pushViewport() override {}
  void popViewport() override {}
  void setClipRatio(std::uint8_t, std::int16_t) override {}
  void setClipRatios(std::int16_t) override {}
  void setGeometryMode(std::uint32_t) override {}
  void clearGeometryMode(std::uint32_t) override {}
  void modifyGeometryMode(std::uint32_t, std::uint32_t) override {}
  void pushGeometryMode() override {}
  void popGeometryMode() override {}
  void setOtherMode(std::uint32_t, std::uint32_t) override {}
  void setOtherModeL(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void setOtherModeH(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void pushOtherMode() override {}
  void popOtherMode() override {}
  void setColorImage(std::uint8_t, std::uint8_t, std::uint16_t, std::uint32_t) override {}
  void setTextureImage(std::uint8_t, std::uint8_t, std::uint16_t, std::uint32_t) override {}
  void setDepthImage(std::uint32_t) override {}
  void setObjRenderMode(std::uint32_t) override {}
  // A fixed zero: a mode passed to setObjRenderMode is not kept.
  std::uint32_t objRenderMode() const override { return 0; }
  void clearObjectState() override {}
  // Gives real storage rather than null, since a caller may read or write through the pointer.
  std::uint8_t* objectBuffer() override { return buffer; }
  std::uint32_t objectStatus(std::uint32_t) const override { return 0; }
  void setObjectStatus(std::uint32_t, std::uint32_t) override {}
  std::uint8_t buffer[256] = {};
  void drawTriangle(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void beginVertexTest(std::uint8_t) override {}
  void endVertexTest() override {}
  // The command pointer is left as it is, so a depth branch is not taken and the walk goes on with
  // the next command. branchW does the same.
  void branchZ(std::uint32_t, std::uint32_t, std::uint32_t, DisplayListCommand**) override {}
  void branchW(std::uint32_t, std::uint32_t, std::uint32_t, DisplayListCommand**) override {}
  void setBranchOverride(bool) override {}
  void setNoNearClipping(bool) override {}
};

// The drawing-side counterpart of QuietRsp. Setters keep nothing, so the queries give the same
// answer whatever commands came before; BenchRdp adds the one piece of state, the raw command
// carry.
class QuietRdp : public GBIRdpOps {
 public:
  void setColorImage(std::uint8_t, std::uint8_t, std::uint16_t, std::uint32_t) override {}
  void setDepthImage(std::uint32_t) override {}
  void setTextureImage(std::uint8_t, std::uint8_t, std::uint16_t, std::uint32_t) override {}
  void setCombine(std::uint64_t) override {}
  void setEnvColor(std::uint32_t) override {}
  void setPrimColor(std::uint8_t, std::uint8_t, std::uint32_t) override {}
  void setBlendColor(std::uint32_t) override {}
  void setFogColor(std::uint32_t) override {}
  void setFillColor(std::uint32_t) override {}
  void setTile(std::uint8_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
  void setTileSize(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void loadTile(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void loadBlock(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void loadTLUT(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {}
  void setOtherMode(std::uint32_t, std::uint32_t) override {}
  // Reads as zero even after setOtherMode, so a command handler that asks for the mode takes the
  // same path on every run.
  std::uint32_t otherModeHigh() const override { return {}; }
  void setPrimDepth(std::uint16_t, std::uint16_t) override {}
  void setConvert(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void setKeyR(std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void setKeyGB(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {}
  void setScissor(std::uint8_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void setScissorAligned(std::uint8_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, const GBIRectAlignment&) override {}
  void fillRect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override {}
  void fillRectAligned(std::int32_t, std::int32_t, std::int32_t, std::int32_t, const GBIRectAlignment&) override {}
  void texRect(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint8_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t, bool) override {}
  void texRectAligned(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint8_t, std::int16_t, std::int16_t, std::int16_t, std::int16_t, bool, const GBIRectAlignment&) override {}
  void setRectAlign(const GBIRectAlignment&) override {}
  void setScissorAlign(const GBIRectAlignment&) override {}
  void setRectAutoAlign(std::uint8_t) override {}
  void setRectFlag(std::uint8_t) override {}
  void setExtendedFlagBit0(std::uint32_t) override {}
  void setExtendedFlagBits1to2(std::uint32_t) override {}
  void setExtendedFlagBit3(std::uint32_t) override {}
  void pushScissor() override {}
  void popScissor() override {}
  void pushCombine() override {}
  void popCombine() override {}
  void pushEnvColor() override {}
  void popEnvColor() override {}
  void pushPrimColor() override {}
  void popPrimColor() override {}
  void pushBlendColor() override {}
  void popBlendColor() override {}
  void pushFogColor() override {}
  void popFogColor() override {}
  void pushFillColor() override {}
  void popFillColor() override {}
  // A value-initialized scissor, whatever setScissor was given.
  GBIScissor scissor() const override { return {}; }
  // Reports no copy and leaves the output argument unwritten, so its value means nothing after the
  // call.
  bool findTileCopy(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t, std::uint8_t, std::uint16_t, std::uint8_t, std::uint64_t&) override { return false; }
  // With no overlap ever reported, texture loads are not tied to an earlier framebuffer.
  bool checkFramebufferOverlap(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override { return false; }
  void setTileCopy(std::uint8_t, std::uint64_t) override {}
  void clearTileCopy(std::uint8_t) override {}
  void setTileReplacementHash(std::uint8_t, std::uint64_t) override {}
  void clearTileReplacementHash(std::uint8_t) override {}
  void drawTriangle(const GBIRawTriangle&) override {}
};

// Empties the host's side effects (timing, draw submission, full sync, interrupts) and leaves the
// walking itself to the shared base. BenchHost adds the memory and the two operation objects.
class QuietHost : public gbitest::WalkingHost {
 public:
  void recordDisplayListStart(std::uint32_t) override {}
  void beginDisplayListTiming() override {}
  void endDisplayListTiming() override {}
  void checkRDRAMChanges() override {}
  void submitDrawCall() override {}
  void fullSync() override {}
  void raiseDPInterrupt() override {}
  void setDeclaredFrameRate(std::uint16_t) override {}
  void setExtendedRenderToRAM(std::uint8_t) override {}
  void setExtendedScale(float) override {}
  void setExtendedWorkloadFlag(bool) override {}
  void setExtendedAddressing(bool) override {}
  void setExtendedPoint(std::int16_t, std::int16_t) override {}
  void setInterpreterExtendedOpcode(std::uint8_t) override {}
  void clearInterpreterExtendedOpcode() override {}
  // This and framebufferFastPath are constants, so host settings cannot shift the figure between
  // runs.
  bool fixBilerpMismatch() const override { return true; }
  bool framebufferFastPath() const override { return true; }
  void beginTileCopyDraws(std::uint64_t) override {}
  void endTileCopyDraws() override {}
  void beginS2DCommand() override {}
  void endS2DCommand(const GBIImage&) override {}
  // No background is replaced, and the output hash stays unwritten.
  bool backgroundReplaced(const GBIImage&, std::uint64_t&) override { return false; }
};

class BenchRsp : public QuietRsp {
 public:
  // Drops the top byte in place of a segment table lookup: 0x06001000 becomes 0x001000. setSegment
  // does nothing, so every segment in effect starts at 0. The mask allows 16 MB while the host has
  // 8 MB, so addresses that get read must lie below kSize.
  std::uint32_t translateSegmented(std::uint32_t a) override { return a & 0xFFFFFFu; }
  // Also clears the low three bits, rounding down to a multiple of 8: 0x0600010C becomes 0x108.
  std::uint32_t translateSegmentedMasked(std::uint32_t a) override { return a & 0xFFFFF8u; }
};
// The carry is returned by reference and lives as long as this object, so what one command stores
// there is still present for the next.
class BenchRdp : public QuietRdp {
 public:
  GBIRawCarry carry;
  GBIRawCarry& rawCommandCarry() override { return carry; }
};
// Owns the emulated memory and both operation objects, and refers back to the interpreter that
// walks them. The interpreter is held by reference, so it must be declared before the host and
// outlive it, as both benchmarks do.
class BenchHost : public QuietHost {
 public:
  explicit BenchHost(DisplayListInterpreter& interp) : interp(interp), memory(kSize) {}
  static constexpr std::uint32_t kSize = 8u << 20;
  DisplayListInterpreter& interp;
  std::vector<std::uint8_t> memory;
  BenchRsp rspOps;
  BenchRdp rdpOps;
  GBIRspOps& rsp() override { return rspOps; }
  GBIRdpOps& rdp() override { return rdpOps; }
  // The vector is not resized after construction, so pointers taken from here stay valid for the
  // host's life.
  std::uint8_t* rdram() override { return memory.data(); }
  std::uint32_t rdramSize() const override { return kSize; }
  DisplayListInterpreter* interpreter() override { return &interp; }

  // Stores a word in the machine's own byte order at a byte offset, without a bounds check.
  // nullWalk reads words back the same way, so the opcode ends up in the top byte of the value.
  void word(std::uint32_t at, std::uint32_t v) { std::memcpy(memory.data() + at, &v, 4); }
};

// A shared sub-list (vertices and two triangles) and the main list, 0x17000
// bytes of a repeating mix ending in G_ENDDL.
constexpr std::uint32_t kSub = 0x80000, kList = 0x100000, kBytes = 0x17000;
// 0x17000 / 8 = 11,776 commands of two words each, the closing G_ENDDL included.
constexpr std::uint32_t kCommands = kBytes / 8;
// Both walks run over the list written here, so their rates compare the same commands. The two
// regions must not overlap: the sub-list takes 24 bytes at 0x80000 and the main list ends at
// 0x117000.
void buildMixedList(BenchHost& host) {
  // Three commands of two words; the 3 in the walked count below depends on this length.
  const std::uint32_t sub[] = {0x01004008, 0x06000000, 0x06020406, 0x00080A0C, 0xDF000000, 0};
  for (std::uint32_t i = 0; i < 6; ++i) host.word(kSub + 4 * i, sub[i]);

  // Sixteen commands, with the sub-list call at index 12. The count in WalkMixedDisplayList relies
  // on both numbers, so change them together.
  const std::uint32_t mix[][2] = {
      {0xDA380003, 0x06000040}, {0x01010020, 0x06000100}, {0x05020406, 0}, {0x06020406, 0x00080A0C},
      {0xE200001C, 0x00552078}, {0xD9FFFFFF, 0x00200000}, {0xFD100000, 0x06001000}, {0xF5100000, 0x07000000},
      {0xE6000000, 0},          {0xF3000000, 0x073FF100}, {0xE7000000, 0},          {0xFA000000, 0xFFFFFFFF},
      {0xDE000000, kSub},       {0xD7000002, 0xFFFFFFFF}, {0xDB060018, 0x00100000}, {0xFC121824, 0xFF33FFFF},
  };
  // Stops one command short to leave room for the end: 11,775 commands are 735 full rounds and 15
  // more, so the last one written is mix[14].
  for (std::uint32_t i = 0; i + 1 < kCommands; ++i) {
    host.word(kList + 8 * i, mix[i % 16][0]);
    host.word(kList + 8 * i + 4, mix[i % 16][1]);
  }
  // Without this end command in the final eight bytes, a walk would run on past the list.
  host.word(kList + kBytes - 8, 0xDF000000);
  host.word(kList + kBytes - 4, 0);
}

// Times the real interpreter. The order of the setup matters: the host is attached first, the
// segments are filled before they are hashed, and they are registered before setupMicrocode
// selects them.
void WalkMixedDisplayList(benchmark::State& state) {
  DisplayListInterpreter interpreter;
  BenchHost host(interpreter);
  interpreter.setEmulatorState(&host);

  // Stand-in microcode segments, catalogued as F3DEX2.
  constexpr std::uint32_t kText = 0x10000, kData = 0x12000;
  // The step is 4 because i is a byte offset. The product wraps modulo 2^32, which is well defined
  // for unsigned values and gives the same words, and so the same hash, on each run.
  for (std::uint32_t i = 0; i < 64; i += 4) host.word(kText + i, 0x13579BDFu * (i + 1));
  for (std::uint32_t i = 0; i < 32; i += 4) host.word(kData + i, 0x2468ACE0u * (i + 3));
  // The hash is taken over the same 64 bytes that were just filled, so a change to the length must
  // be made in the loop and in both arguments.
  GBIDatabase::registerEntry(GBISegment::Text, 64, XXH3_64bits(host.rdram() + kText, 64), {"F3DEX2.fifo 2.08"});
  GBIDatabase::registerEntry(GBISegment::Data, 32, XXH3_64bits(host.rdram() + kData, 32), {"F3DEX2.fifo 2.08"});
  interpreter.setupMicrocode(kText, kData, true);
  buildMixedList(host);

  // Commands walked per run: the main list plus three per sub-list call.
  const std::uint64_t calls = (kCommands - 1) / 16 + ((kCommands - 1) % 16 > 12 ? 1 : 0);
  // The 11,775 commands before the end hold 735 calls in full rounds, and the remaining 15 reach
  // past index 12 for one more: 736. That makes 11,776 + 3 * 736 = 13,984 commands.
  const std::uint64_t walked = kCommands + 3 * calls;
  // The same place as kList, seen as a host pointer; the address and the pointer passed to
  // runDisplayList must agree.
  auto* first = reinterpret_cast<DisplayListCommand*>(host.rdram() + kList);
  for (auto _ : state) {
    interpreter.runDisplayList(kList, first);
    benchmark::ClobberMemory();
  }
  // The library divides by the elapsed time, so the value given is the total over all iterations.
  state.counters["commands_per_second"] =
      benchmark::Counter(static_cast<double>(walked) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  // The database is reached through static calls and outlives this function, which the library may
  // call several times while it settles on an iteration count. The reset keeps one call's entries
  // from carrying over into the next.
  GBIDatabase::resetEntries();
}
BENCHMARK(WalkMixedDisplayList)->Unit(benchmark::kMicrosecond);

// The floor of a walk: the same command words read in the same order (sub-list
// calls followed, G_ENDDL returning) and each dispatched through a table to a
// function that does nothing.
using NullHandler = void (*)(std::uint32_t, std::uint32_t);
// Kept out of line so that each command costs a real call through the table, and both words are
// marked as used so that their loads cannot be dropped.
[[gnu::noinline]] void ignoreCommand(std::uint32_t w0, std::uint32_t w1) {
  benchmark::DoNotOptimize(w0);
  benchmark::DoNotOptimize(w1);
}

// Returns the number of commands walked, sub-lists and end commands included. Each list must close
// with G_ENDDL, since nothing else stops the loop, and nested calls use the C++ stack.
std::uint64_t nullWalk(const std::uint8_t* rdram, std::uint32_t at, const NullHandler* table) {
  std::uint64_t walked = 0;
  for (;;) {
    std::uint32_t w0, w1;
    std::memcpy(&w0, rdram + at, 4);
    std::memcpy(&w1, rdram + at + 4, 4);
    // The top byte can only be 0 to 255, so a table of 256 entries needs no range check. The
    // dispatch comes before the end test, so G_ENDDL is dispatched and counted too.
    table[w0 >> 24](w0, w1);
    ++walked;
    at += 8;
    if ((w0 >> 24) == 0xDF) return walked;
    // The position has already moved past the call and belongs to this level, so the walk resumes
    // at the following command. The mask matches translateSegmented, and each call in this list
    // adds 3.
    if ((w0 >> 24) == 0xDE) walked += nullWalk(rdram, w1 & 0xFFFFFFu, table);
  }
}

// The interpreter is here only because BenchHost needs a reference to one; it walks nothing, so no
// microcode is registered or set up.
void NullWalkMixedDisplayList(benchmark::State& state) {
  DisplayListInterpreter interpreter;
  BenchHost host(interpreter);
  buildMixedList(host);
  NullHandler table[256];
  // All entries share one target, so the indirect call goes to the same place for every opcode.
  for (NullHandler& h : table) h = ignoreCommand;
  std::uint64_t walked = 0;
  for (auto _ : state) {
    // Assigned, not added up: every pass returns the same 13,984, and the counter below multiplies
    // it by the iterations. That equals the count used for the interpreter, so the two rates can
    // be compared directly.
    walked = nullWalk(host.rdram(), kList, table);
    benchmark::ClobberMemory();
  }
  state.counters["commands_per_second"] = benchmark::Counter(
      static_cast<double>(walked) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(NullWalkMixedDisplayList)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
