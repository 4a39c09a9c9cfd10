/*
 * Collects the state set by display list commands into draw calls and stores them in the current
 * workload. updateDrawCall copies flagged state from the RSP and RDP into one pending call,
 * submitDrawCall appends that call to the last framebuffer pair, and flushFramebufferPair closes
 * the pair and tells the framebuffer tracker what was written. Memory changes found by
 * checkRDRAMChanges wait in pending lists until the next flush. Textures are resolved later by
 * processPairTextures, which replays loads in draw order. Pending triangles must be submitted
 * before the state they depend on changes.
 */
#include "render/emulator_state.h"

#include <algorithm>
#include <cstring>

namespace render {

// Keeps the memory and register pointers without copying what they point to, so both must outlive
// this object. The workload is made before the RSP and RDP, which receive this object and may
// reach it through them.
EmulatorState::EmulatorState(std::uint8_t* rdramBase, std::uint32_t* miRegister, CheckInterrupts check,
                             std::uint64_t size)
    : rdram(rdramBase),
      rdramSize(size),
      miInterruptRegister(miRegister),
      checkInterrupts(std::move(check)),
      ownedWorkload(std::make_unique<Workload>()) {
  currentWorkload = ownedWorkload.get();
  currentWorkload->reset();
  rsp = std::make_unique<RSP>(this);
  rdp = std::make_unique<RDP>(this);
  rsp->resetForTask();
  rdp->reset();
  resetDrawCall();
}

EmulatorState::~EmulatorState() {
  // Framebuffers first, then the targets they bind.
  framebufferCache.reset();
  dummyDepthTarget.reset();
}

// May be called again: the context and the multisampling are replaced, while objects already made
// stay. Without a framebuffer worker there is no device, and none of the three device objects is
// made.
void EmulatorState::setup(const EmulatorContext& c) {
  context = c;
  // Made once: a second set-up keeps what the first made.
  if (c.framebufferWorker != nullptr) {
    rhi::RenderDevice* device = c.framebufferWorker->device;
    if (!drawDataSets) drawDataSets = std::make_unique<DrawDataDescriptorSets>(device);
    // The renderer's sets take the pipeline set's samplers: without the set
    // nothing is drawn directly.
    if (!framebufferRenderer && c.fixedPipelines != nullptr)
      framebufferRenderer = std::make_unique<FramebufferRenderer>(device, c.fixedPipelines);
    if (!framebufferCache) framebufferCache = std::make_unique<RenderFramebufferCache>(device);
  }
  renderTargetTable.setMultisampling(c.multisampling);
  renderTargetTable.setHighPrecisionColor(c.fixedPipelines != nullptr && c.fixedPipelines->usesHDR);
  // This overload only updates the sample count index; it throws no framebuffers or targets away.
  updateMultisampling(c.multisampling.sampleCount);
}

// Everything made for the old sample count goes first: framebuffers, then the targets they bind.
// Only then is the new setting stored, so nothing of the old count is left to mix with it.
void EmulatorState::updateMultisampling(const rhi::RenderMultisampling& multisampling) {
  if (framebufferCache) framebufferCache->clear();
  dummyDepthTarget.reset();
  renderTargetTable.clear();
  renderTargetTable.setMultisampling(multisampling);
  if (framebufferRenderer) framebufferRenderer->releaseDummyTargets();
  context.multisampling = multisampling;
  updateMultisampling(multisampling.sampleCount);
}

void EmulatorState::resetDrawCall() {
  drawCall = DrawCall{};
  // Minimum above maximum is the empty range: the first index taken in by min and max sets both
  // ends. submitDrawCall restores the same pair of values.
  drawCall.minWorldTransformIndex = 0xFFFF;
  drawCall.maxWorldTransformIndex = 0;
  drawCall.rect.makeEmpty();
  drawCall.scissorRect.makeEmpty();
  // Marks the low 28 flags as changed, so that the next updateDrawCall copies all state it handles
  // into the blank call.
  changeFlags = StateChangeFlags::fromBits(0x0FFFFFFFu);
}

StateChangeFlags EmulatorState::markDrawAttributeChanged(std::uint32_t a) {
  changeFlags.set(a);
  return changeFlags;
}

// True means that flags were set, not that a call was stored: submitDrawCall still does nothing
// without triangles. The flags stay set until updateDrawCall clears them.
bool EmulatorState::submitDrawCallIfChanged() {
  if (!changeFlags.any()) return false;
  submitDrawCall();
  return true;
}

void EmulatorState::beginDisplayListTiming() {
  displayListStart = MonotonicTime::now();
  displayListLog.beginInterval();
}

std::int64_t EmulatorState::endDisplayListTiming() {
  displayListLog.endInterval();
  return MonotonicTime::microsecondsSince(displayListStart);
}

// Turns a count into its power of two, 8 giving 3. An unsupported count leaves the earlier index
// in place.
void EmulatorState::updateMultisampling(std::uint32_t sampleCount) {
  switch (sampleCount) {
    case 1: sampleCountIndex = 0; break;
    case 2: sampleCountIndex = 1; break;
    case 4: sampleCountIndex = 2; break;
    case 8: sampleCountIndex = 3; break;
    default: break;
  }
}

void EmulatorState::raiseDPInterrupt() {
  // The bit is set before the callback runs, so the callback finds the interrupt already pending.
  // Either may be absent: a null register or an empty callback is skipped.
  if (miInterruptRegister != nullptr) *miInterruptRegister |= 0x20u;
  if (checkInterrupts) checkInterrupts(*this);
}

void EmulatorState::raiseSPInterrupt() {
  if (miInterruptRegister != nullptr) *miInterruptRegister |= 0x01u;
  if (checkInterrupts) checkInterrupts(*this);
}

// Returns the address pushed last and removes it, or null once the stack is empty.
const std::uint8_t* EmulatorState::popDisplayList() {
  if (displayListStack.empty()) return nullptr;
  const std::uint8_t* p = displayListStack.back();
  displayListStack.pop_back();
  return p;
}

void EmulatorState::readRDRAMBytes(std::uint32_t address, std::uint8_t* out, std::size_t length) const {
  for (std::size_t i = 0; i < length; ++i) {
    // The sum is 64-bit so that a start near the top of the address range runs off the end, and
    // reads 0, instead of wrapping to address 0.
    const std::uint64_t a = std::uint64_t(address) + i;
    // Memory is held as host-order 32-bit words, so bytes are mirrored within each word: address 0
    // reads byte 3 and address 5 reads byte 6.
    out[i] = a < rdramSize ? rdram[a ^ 3u] : 0;
  }
}

// ----------------------------------------------------------- draw calls

void EmulatorState::submitDrawCall() {
  DrawCall& call = drawCall;
  // Without triangles nothing happens at all, so callers may submit freely before any change of
  // state.
  if (call.triangleCount == 0) return;
  Workload& w = workload();
  call.cullBothMask = rsp->microcode.cullBothMask;
  call.shadingSmoothMask = rsp->microcode.shadingSmoothMask;
  call.gbiFlag = rsp->microcode.noNearClipping ? 1 : 0;
  call.changedAttributes = changeFlags.value;
  // Numbered across the whole workload, not within the pair.
  call.callIndex = w.drawCallCount++;

  // The pair gets a copy. The pending call keeps its state for the next triangles, and only its
  // per-call counters are reset at the end.
  DrawCall record = call;
  record.renderParams = RenderParams{};
  record.vertexStart = record.faceIndicesStart = record.highlightColor = 0;
  record.interpolationEnabled = 1;
  FramebufferPair& pair = w.lastFramebufferPair();
  // A call needs a projection to live in, so a pair without one gets a rectangle projection first.
  if (pair.projectionCount == 0) pair.appendProjection(0, Projection::Rectangle);
  pair.appendDrawCall(record);

  if (drawCallGroup.groupId != nullptr) {
    // The first call of a group fixes where the group starts; later ones only raise the count. The
    // start is read after the append, hence the minus 1.
    if (drawCallGroup.drawCallCount == 0) {
      drawCallGroup.framebufferPairIndex = w.lastFramebufferPairIndex();
      drawCallGroup.projectionIndex = pair.projectionCount - 1;
      drawCallGroup.drawCallIndex = pair.lastProjection().drawCallCount - 1;
    }
    drawCallGroup.drawCallCount += 1;
  }

  if (lightsActive) {
    LightAccumulator& acc = pair.lastProjection().lightAccumulator;
    const bool point = rsp->microcode.pointLighting && (rsp->geometryMode() & RSP::kPointLighting);
    // One slot is kept free, because the ambient light sits right after the directional ones, at
    // index n.
    const std::int32_t n = std::min<std::int32_t>(rsp->lightCount, RSP::kLightCount - 1);
    for (std::int32_t i = 0; i < n; ++i) accumulateDirectionalLight(acc, rsp->lightBytes(i), point);
    accumulateAmbientLight(acc, rsp->lightBytes(static_cast<std::uint32_t>(n)));
  }

  if (call.vertexTestMode == 2)
    vertexTestActive = false;
  else if (call.vertexTestMode == 1)
    vertexTestActive = true;
  else if (vertexTestActive)
    w.faceTestCount += 3 * call.triangleCount;

  // Only what belongs to a single call is cleared. The load count must return to 0 here, as
  // rebuildTiles adds to it, and triangles are cleared last because the face count above still
  // needs them.
  call.rectDsdx = call.rectDtdy = 0;
  call.loadIndex = call.loadCount = 0;
  call.minWorldTransformIndex = 0xFFFF;
  call.maxWorldTransformIndex = 0;
  call.triangleCount = 0;
}

// Copies only what the flags name, which keeps frequent small changes cheap. State changed without
// its flag does not reach the draw call.
void EmulatorState::updateDrawCall() {
  DrawCall& call = drawCall;
  const StateChangeFlags f = changeFlags;
  RDP& r = *rdp;
  if (f.test(attribute::kCombiner)) call.colorCombiner = r.combine.top();
  // The combiner and other mode must be copied before rebuildTiles runs below, since it reads them
  // from the call and not from the RDP.
  if (f.test(attribute::kOtherMode)) {
    call.otherModeL = r.otherModeLow();
    call.otherModeH = r.otherModeHigh();
  }
  if (f.test(attribute::kGeometryMode)) call.geometryMode = rsp->geometryMode();
  if (f.test(attribute::kPrimColor)) {
    std::memcpy(call.primColor, r.primColor.top().v, sizeof call.primColor);
    std::memcpy(call.primLOD, r.primLOD.top().v, sizeof call.primLOD);
  }
  if (f.test(attribute::kPrimDepth)) std::memcpy(call.primDepth, r.primDepth.top().v, sizeof call.primDepth);
  if (f.test(attribute::kEnvColor)) std::memcpy(call.envColor, r.envColor.top().v, sizeof call.envColor);
  if (f.test(attribute::kFogColor)) std::memcpy(call.fogColor, r.fogColor.top().v, sizeof call.fogColor);
  if (f.test(attribute::kFillColor)) call.fillColor = r.fillColor.top();
  if (f.test(attribute::kBlendColor)) std::memcpy(call.blendColor, r.blendColor.top().v, sizeof call.blendColor);
  if (f.test(attribute::kConvert)) std::memcpy(call.convertK, r.convertK, sizeof call.convertK);
  if (f.test(attribute::kKey)) {
    std::memcpy(call.keyCenter, r.keyCenter, sizeof call.keyCenter);
    std::memcpy(call.keyScale, r.keyScale, sizeof call.keyScale);
  }
  if (f.test(attribute::kScissor)) {
    // The mode and origins lie in arrays beside the scissor stack and share its index. The stack
    // must hold at least one entry, or the slot would wrap.
    const std::uint32_t slot = r.scissor.count - 1;
    call.scissorRect = r.scissor.top();
    call.scissorMode = r.scissorModes[slot];
    call.scissorLeftOrigin = r.scissorOriginLeft[slot];
    call.scissorRightOrigin = r.scissorOriginRight[slot];
  }
  // Which tiles a call needs depends on all three: the combiner names textures, the mode sets
  // cycle type, detail levels and palette, and the texture state sets the first tile.
  if (f.test(attribute::kCombiner) || f.test(attribute::kTexture) || f.test(attribute::kOtherMode)) rebuildTiles();
  if (f.test(attribute::kLights)) lightsActive = rsp->lightCount > 0;
  if (f.test(attribute::kExtendedValue)) call.objectRenderMode = rsp->objRenderMode;
  if (f.test(attribute::kVertexTest)) {
    call.vertexTestMode = rsp->vertexTestMode;
    call.vertexTestIndex = rsp->vertexTestSavedIndex;
  }
  if (f.test(attribute::kExtendedFlags)) call.rdpExtendedFlags = r.extendedFlags;
  // From here on the flags gather changes against the state just copied.
  changeFlags.clearAll();
}

namespace {
// Expects a 4-bit value, which the callers ensure by masking; 3 gives 0.125.
float shiftFactor(std::uint8_t n) {
  if (n == 0) return 1.0f;
  if (n <= 10) return 1.0f / float(1u << n);
  return float(1u << (16 - n));  // 11..15 magnify: 32, 16, 8, 4, 2
}

// The number of texels one axis can reach. Bounds 0 and 124 are quarter texels and give (124 - 0 +
// 4) / 4 = 32. Without clamping the coordinates wrap at the mask, so only 2^mask counts; with
// both, the smaller wins.
std::uint16_t sampleSize(std::uint16_t ul, std::uint16_t lr, std::uint8_t mask, std::uint8_t cm) {
  std::uint32_t c = 0xFFFF;
  if (mask == 0 || (cm & 2u)) {
    const std::int32_t v = (std::int32_t(lr) - std::int32_t(ul) + 4) / 4;
    // Reversed bounds still give one texel, so the result is at least 1 and rebuildTiles can
    // subtract one row.
    c = v < 2 ? 1u : std::uint32_t(v);
  }
  const std::uint32_t m = mask == 0 ? 0xFFFFu : (1u << std::min<std::uint8_t>(mask, 15));
  return static_cast<std::uint16_t>(std::min(m, c));
}
}  // namespace

// Appends a fresh run of tiles for the pending call and describes each from its RDP tile: size,
// place in texture memory, sampler, and whether a framebuffer copy stands in for the texels.
// Earlier runs stay untouched, as stored calls still point at them.
void EmulatorState::rebuildTiles() {
  DrawCall& call = drawCall;
  Workload& w = workload();
  const std::uint32_t h = call.otherModeH;
  // With this bit set the detail levels decide the count, not the combiner, up to the eight tiles
  // there are.
  if (h & 0x10000u) {
    call.tileCount = std::min<std::uint32_t>(call.textureLevels, 8);
  } else {
    const bool t0 = combinerUsesTexture(call.colorCombiner, h, 0, false);
    const bool t1 = combinerUsesTexture(call.colorCombiner, h, 1, false);
    // The second texture always brings the first along, since tiles are numbered from the first
    // one.
    call.tileCount = (t0 || t1) ? (t1 ? 2u : 1u) : 0u;
  }
  call.tileIndex = static_cast<std::uint32_t>(w.rdpTiles.size());
  w.rdpTiles.resize(call.tileIndex + call.tileCount, RDPTile{});
  w.drawTiles.resize(call.tileIndex + call.tileCount, DrawCallTile{});
  const std::uint32_t tlut = h & 0xC000u;
  for (std::uint32_t i = 0; i < call.tileCount; ++i) {
    // Tile numbers wrap at 8: a call starting at tile 7 takes tile 0 as its second.
    const std::uint32_t number = (call.textureTile + i) & 7u;
    const TileDescriptor& d = rdp->tiles[number];
    DrawCallTile& dt = w.drawTiles[call.tileIndex + i];
    RDPTile& gt = w.rdpTiles[call.tileIndex + i];
    // A tile with no line length has no rows to read. It keeps its place in the run but is marked
    // invalid, and processPairTextures passes over it.
    if (d.line == 0) {
      dt.valid = 0;
      continue;
    }
    dt.valid = 1;
    dt.tile = d;
    dt.reinterpret = dt.sourceSiz = dt.sourceFmt = 0;
    dt.tlut = tlut;
    dt.rect.makeEmpty();
    const bool rgba32 = d.siz == 3 && d.fmt == 0;
    // Converts a line in 64-bit words to texels: a line of 8 holds 128 texels of 4 bits or 32 of
    // 16 bits. 32-bit RGBA is split over both halves of texture memory, so a word counts for 4
    // texels instead of 2.
    dt.lineWidth = static_cast<std::uint16_t>(d.line << ((rgba32 ? 5 : 4) - std::min<std::uint8_t>(d.siz, 3)));
    dt.sampleWidth = sampleSize(d.uls, d.lrs, d.masks, d.cms);
    dt.sampleHeight = sampleSize(d.ult, d.lrt, d.maskt, d.cmt);
    // 32-bit texels count as 16-bit ones here, because each half of the memory holds two of their
    // four bytes.
    const std::uint32_t sizShift = std::min<std::uint8_t>(d.siz, 2);
    // A palette occupies the upper half and 32-bit RGBA is split across both, which leaves 2048
    // bytes for addressing.
    const std::uint64_t limit = (tlut != 0 || rgba32) ? 2048 : 4096;
    // All rows but the last at full stride, plus the bytes of the last row. A 32x32 tile of 16
    // bits with a line of 8 takes 31 * 64 + 64 = 2048 bytes and just fits the smaller limit.
    const std::uint64_t addressable =
        (std::uint64_t(dt.sampleHeight) * 8 - 8) * d.line + ((std::uint64_t(dt.sampleWidth) << sizShift) >> 1);
    dt.exceedsTMEM = addressable > limit ? 1 : 0;

    gt.fmt = d.fmt;
    gt.siz = d.siz;
    gt.stride = std::uint32_t(d.line) * 8;
    gt.address = std::uint32_t(d.tmem) * 8;
    gt.palette = d.palette;
    gt.masks = d.masks == 0 ? 0 : (1u << std::min<std::uint8_t>(d.masks, 15));
    gt.maskt = d.maskt == 0 ? 0 : (1u << std::min<std::uint8_t>(d.maskt, 15));
    gt.shifts = shiftFactor(d.shifts & 15u);
    gt.shiftt = shiftFactor(d.shiftt & 15u);
    gt.uls = d.uls;
    gt.ult = d.ult;
    // A mask of 0 means there is no size to wrap at, so the axis is clamped.
    gt.cms = d.cms | (d.masks == 0 ? 2u : 0u);
    gt.cmt = d.cmt | (d.maskt == 0 ? 2u : 0u);
    if (call.textureOn) {
      gt.lrs = d.lrs;
      gt.lrt = d.lrt;
    } else {
      // With texturing off both bounds collapse to the upper left corner and both axes clamp, so
      // every coordinate reads the same texel.
      gt.lrs = d.uls;
      gt.lrt = d.ult;
      gt.cms |= 2u;
      gt.cmt |= 2u;
    }
    // Tells whether a plain sampler address mode can do the job. An axis that both clamps and
    // masks qualifies only if the two sizes agree: bounds 0 and 124 give 32 texels, which matches
    // a mask of 5 but not 6.
    bool fits = true;
    if (d.masks != 0 && (d.cms & 2u))
      fits = static_cast<std::uint16_t>(((d.lrs + 4) >> 2) - (d.uls >> 2)) == static_cast<std::uint16_t>(1u << d.masks);
    if (fits && d.maskt != 0 && (d.cmt & 2u))
      fits = static_cast<std::uint16_t>(((d.lrt + 4) >> 2) - (d.ult >> 2)) == static_cast<std::uint16_t>(1u << d.maskt);

    std::uint32_t start = d.tmem;
    // These formats address only the lower 256 words, so the start is folded into them.
    if (tlut != 0 || rgba32) start &= 0xFFu;
    // The end is exclusive and in 64-bit words; the 2048-byte tile of the example above ends 256
    // words after its start.
    std::uint32_t end = start + static_cast<std::uint32_t>(
                                    (((std::uint64_t(dt.sampleWidth) << sizShift) >> 1) +
                                     (std::uint64_t(dt.sampleHeight) - 1) * d.line * 8) >> 3);
    const std::uint32_t wordLimit = rgba32 ? 256 : 512;
    // A tile running past the limit wraps around, so the search covers the whole range instead of
    // one stretch.
    if (end > wordLimit) {
      end = wordLimit;
      start = 0;
    }
    const bool copiesOn = emulatorConfiguration().copyWithGPU;
    TileCopyLookup copy;
    if (const std::uint64_t direct = rdp->tileCopies[number]; direct != 0) {
      // The tile was pointed at a copy directly (a background over a
      // framebuffer): it samples the copy whole, in the copy's own size.
      // This tracker's sizes are native pixels even once prepared: only
      // direct drawing prepares its copies, at native resolution; the
      // workload stage scales its own tracker's copies.
      const auto& table = framebufferTracker.tileCopyTable();
      const auto entry = table.find(direct);
      copy.tileCopyId = direct;
      // A copy that is no longer in the table gets width 0, and the test below then falls back to
      // texture memory.
      copy.width = entry != table.end() ? entry->second.width : 0;
      copy.height = entry != table.end() ? entry->second.height : 0;
      copy.siz = d.siz;
      copy.fmt = d.fmt;
    } else {
      copy = framebufferTracker.findTileCopyForTile(start, end, dt.lineWidth, d.siz, d.fmt, tlut != 0, d.palette);
    }
    // Set for both outcomes below, but only the texture memory path passes it on to the pair.
    dt.syncRequired = copy.readsDrawnData;
    if (copy.tileCopyId != 0 && copy.width != 0 && copiesOn) {
      dt.fromTileCopy = 1;
      dt.hash = copy.tileCopyId;
      dt.tileCopyWidth = static_cast<std::uint16_t>(copy.width);
      dt.tileCopyHeight = static_cast<std::uint16_t>(copy.height);
      // Palette use always needs the copy's pixels reinterpreted, as they must serve as indices.
      dt.reinterpret = (tlut != 0 || copy.reinterpret) ? 1 : 0;
      dt.sourceSiz = copy.siz;
      dt.sourceFmt = copy.fmt;
      gt.nativeSampler = 0;
    } else {
      dt.fromTileCopy = 0;
      // A hash of 0 means none is known yet; processPairTextures then computes it from the
      // replayed memory.
      dt.hash = rdp->replacementHashes[number];
      if (dt.syncRequired) w.lastFramebufferPair().syncRequired = 1;
      gt.nativeSampler = 0;
      if (fits) {
        auto modeOf = [](std::uint32_t cm) { return (cm & 2u) ? 2u : (cm & 1u); };
        // Numbers the nine mode pairs 1 to 9 and leaves 0 for no native sampler: clamp on s and
        // wrap on t give 1 + 3 * 2 + 0 = 7. Clamping wins over mirroring when both bits are set.
        gt.nativeSampler = 1 + 3 * modeOf(gt.cms) + modeOf(gt.cmt);
      }
    }
  }
  const std::uint32_t n = static_cast<std::uint32_t>(w.loadOperations.size());
  // Adds the loads since the last rebuild, so several rebuilds before one submission add up. With
  // 10 loads, 7 of them seen before, count is 3 and index 7; two more loads make it 5, still from
  // 7. The min keeps the difference from wrapping if the list has become shorter.
  call.loadCount += n - std::min(n, w.loadCountAtLastUpdate);
  call.loadIndex = n - std::min(n, call.loadCount);
  w.loadCountAtLastUpdate = n;
}

// ------------------------------------------------------------- combiner

std::uint32_t colorCombinerInput(std::uint64_t combiner, std::uint32_t input, std::uint32_t cycle) {
  // Brings the fields of a, b, c and d, which differ in width and meaning, to one common
  // numbering, so that callers can compare inputs directly. Field values without a meaning of
  // their own become 20, the same number as zero.
  const std::uint32_t w0 = static_cast<std::uint32_t>(combiner), w1 = static_cast<std::uint32_t>(combiner >> 32);
  std::uint32_t v;
  switch (input) {
    case 0:  // a
      v = (w0 >> (cycle == 0 ? 20 : 5)) & 0xFu;
      return v <= 5 ? v : (v == 6 ? 19 : (v == 7 ? 16 : 20));
    case 1:  // b
      v = (w1 >> (cycle == 0 ? 28 : 24)) & 0xFu;
      return v <= 6 ? v : (v == 7 ? 17 : 20);
    case 2: {  // c
      v = (w0 >> (cycle == 0 ? 15 : 0)) & 0x1Fu;
      static const std::uint8_t map[16] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
      return v < 16 ? map[v] : 20;
    }
    default:  // d
      v = (w1 >> (cycle == 0 ? 15 : 6)) & 0x7u;
      return v <= 5 ? v : (v == 6 ? 19 : 20);
  }
}

std::uint32_t alphaCombinerInput(std::uint64_t combiner, std::uint32_t input, std::uint32_t cycle) {
  // 3-bit alpha fields: a, b, d name 0 combined, 1-5 TEXEL0, TEXEL1,
  // primitive, shade, environment, 6 one, 7 zero; c names 0 LOD fraction,
  // 1-5 the same, 6 primitive LOD fraction, 7 zero. Alpha variants are
  // numbered 8-13 in the common numbering.
  const std::uint32_t w0 = static_cast<std::uint32_t>(combiner), w1 = static_cast<std::uint32_t>(combiner >> 32);
  static const std::uint8_t shifts[4][2] = {{12, 21}, {12, 3}, {9, 18}, {9, 0}};
  // Only a and c of the first cycle lie in the low word; the other six alpha fields are in the
  // high one.
  const bool inFirstWord = (input == 0 && cycle == 0) || (input == 2 && cycle == 0);
  const std::uint32_t v = ((inFirstWord ? w0 : w1) >> shifts[input & 3u][cycle & 1u]) & 7u;
  if (v >= 1 && v <= 5) return v + 8;
  if (input == 2) return v == 0 ? 14 : (v == 6 ? 15 : 20);
  return v == 0 ? 8 : (v == 6 ? 19 : 20);
}

// Asks whether the combiner reads texture t, 0 or 1, under the cycle type in h. Copy cycle reads
// only the first texture and fill cycle none.
bool combinerUsesTexture(std::uint64_t combiner, std::uint32_t h, std::uint32_t t, bool oneCycleCheck) {
  const std::uint32_t cycleType = (h >> 20) & 3u;
  if (cycleType == 2) return t == 0;
  if (cycleType == 3) return false;
  auto isTexel = [](std::uint32_t v, std::uint32_t texel) { return v == texel || v == texel + 8; };
  if (cycleType == 0 && !oneCycleCheck) {
    // One-cycle mode samples a single tile, so both texel names count as texture 0. Setting
    // oneCycleCheck skips this and tells the two names apart.
    if (t == 1) return false;
    // One-cycle mode runs the second cycle's fields.
    for (std::uint32_t i = 0; i < 4; ++i) {
      if (isTexel(colorCombinerInput(combiner, i, 1), 1) || isTexel(colorCombinerInput(combiner, i, 1), 2)) return true;
      const std::uint32_t alpha = alphaCombinerInput(combiner, i, 1);
      if (alpha == 9 || alpha == 10) return true;
    }
    return false;
  }
  const std::uint32_t firstCycle = (cycleType == 0) ? 1 : 0;
  for (std::uint32_t cycle = firstCycle; cycle < 2; ++cycle) {
    // The second of two cycles sees the texels swapped: for t = 0 the number sought is 1 in the
    // first cycle and 2 in the second, and for t = 1 it is the reverse.
    const std::uint32_t texel = (cycle == firstCycle) ? 1 + t : 2 - t;
    const std::uint32_t a = colorCombinerInput(combiner, 0, cycle), b = colorCombinerInput(combiner, 1, cycle);
    const std::uint32_t c = colorCombinerInput(combiner, 2, cycle), d = colorCombinerInput(combiner, 3, cycle);
    // Only c can name a texel's alpha among the colour inputs; a, b and d never return 8 to 13, so
    // one comparison is enough.
    if (a == texel || b == texel || d == texel || isTexel(c, texel)) return true;
    for (std::uint32_t i = 0; i < 4; ++i)
      if (alphaCombinerInput(combiner, i, cycle) == texel + 8) return true;
  }
  return false;
}

// ------------------------------------------------------- framebuffer pairs

void EmulatorState::flushFramebufferPair(std::uint32_t reason) {
  Workload& w = workload();
  // Lets callers flush at any time: a pair already closed, or no pair at all, is left alone.
  if (w.flushedPairCount >= w.framebufferPairCount) return;
  FramebufferPair& pair = w.lastFramebufferPair();
  pair.flushReason = reason;
  pair.discardAddresses.insert(pair.discardAddresses.end(), pendingDiscards.begin(), pendingDiscards.end());
  pair.startOperations.insert(pair.startOperations.end(), pendingOperations.begin(), pendingOperations.end());
  pendingDiscards.clear();
  pendingOperations.clear();

  // A pair that drew no colour area touches no framebuffer but still counts as flushed.
  if (!pair.drawColorRect.hasNoArea()) {
    // Rows are counted from the image's start to the lowest row drawn, since a framebuffer is
    // taken to begin at its address.
    const std::uint32_t rows = static_cast<std::uint32_t>(std::max(0, pair.drawColorRect.bottomPixel(true)));
    std::uint32_t width = pair.colorWidth;
    // If only the first row was drawn, just the part up to the right edge counts as written, which
    // avoids claiming a whole row.
    if (rows <= 1) width = std::min<std::uint32_t>(width, std::max(0, pair.drawColorRect.rightPixel(true)));
    Framebuffer& color = framebufferTracker.getOrCreateFramebuffer(pair.colorAddress, pair.colorSiz, pair.colorWidth, rows);
    // The change flags must be read before they are cleared on the next line, or the pair would
    // miss its sync.
    pair.colorChanged = (color.widthChanged || color.sizChanged || color.overlappedByOther) ? 1 : 0;
    color.clearChangeFlags();
    color.addDitherCounts(pair.ditherCounts);
    // Stays 0 when no depth area was drawn, which later keeps the depth buffer from being marked
    // as written.
    std::uint32_t depthWidth = 0;
    Framebuffer* depth = nullptr;
    if (pair.depthRead || pair.depthWrite) {
      if (!pair.drawDepthRect.isInverted()) {
        depthWidth = pair.colorWidth;
        if (pair.drawDepthRect.bottomPixel(true) <= 1)
          depthWidth = std::min<std::uint32_t>(depthWidth, std::max(0, pair.drawDepthRect.rightPixel(true)));
      }
      depth = &framebufferTracker.getOrCreateFramebuffer(pair.depthAddress, 2, pair.colorWidth, rows);
      pair.depthChanged = (depth->widthChanged || depth->sizChanged || depth->overlappedByOther) ? 1 : 0;
      depth->clearChangeFlags();
      const std::uint32_t index = w.lastFramebufferPairIndex();
      if (index > 0) {
        FramebufferPair& previous = w.framebufferPairs[index - 1];
        // The pair before only filled a 16-bit colour image at what is now the depth address, so
        // it really cleared depth. Bit 0 records that.
        if (previous.fillRectOnly && previous.drawCallCount > 0 && previous.colorSiz == 2 &&
            previous.colorAddress == pair.depthAddress)
          previous.flags |= 1u;
      }
    }
    if (pair.colorChanged || pair.depthChanged) pair.syncRequired = 1;
    const std::uint32_t pairIndex = w.lastFramebufferPairIndex();
    // The snapshots must come before written() lowers the count of changed bytes and marks the new
    // contents.
    snapshotUnloggedRows(w, pairIndex, color);
    if (depth != nullptr) snapshotUnloggedRows(w, pairIndex, *depth);
    // Colour and depth of one pair share a render id, as they were written together.
    const std::uint64_t id = framebufferTracker.nextRenderId();
    auto written = [&](Framebuffer& fb, std::uint32_t wd, std::uint8_t format) {
      // Capped so that address plus bytes stays within 32 bits for the overlap range below.
      const auto bytes = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(std::uint64_t(fb.rowBytes(wd)) * fb.height, 0xFFFFFFFFu - fb.address));
      fb.maxDrawnBytes = std::max(fb.maxDrawnBytes, bytes);
      fb.rdramChangedBytes = fb.rdramChangedBytes > bytes ? fb.rdramChangedBytes - bytes : 0;
      fb.format = format;
      fb.renderId = id;
      framebufferTracker.markOverlappedFramebuffers(fb, fb.address, fb.address + bytes);
    };
    written(color, width, pair.colorFormat);
    if (depth != nullptr && pair.depthWrite && depthWidth != 0) written(*depth, depthWidth, 5);
    if (pair.syncRequired) framebufferTracker.clearDrawnMarks();
  }
  pair.displayListAddress = displayListAddress;
  pair.displayListCounter = displayListCounter;
  rdp->colorImageChanged = true;
  rdp->depthImageChanged = true;
  // Raised last; from now on the check at the top turns away a second flush of this pair.
  w.flushedPairCount += 1;
}

// What the CPU wrote into a framebuffer before a pair drew into rows the
// log does not hold yet: the workload side gives its render target those
// rows before the pair draws over them.
void EmulatorState::snapshotUnloggedRows(Workload& w, std::uint32_t pairIndex, Framebuffer& fb) {
  const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t(fb.rowBytes(fb.width)) * fb.height,
                                                      0xFFFFFFFFu - fb.address);
  const RDRAMSnapshotLog::Entry* logged = w.rdramSnapshotLog.findLast(pairIndex, fb.address);
  // An entry of this pair that is long enough already covers the rows. A shorter one is followed
  // by a new, longer snapshot.
  if (logged != nullptr && logged->length >= bytes) return;
  FramebufferTracker::snapshotFramebuffer(w.rdramSnapshotLog, rdram, rdramSize, pairIndex, fb,
                                          static_cast<std::uint32_t>(bytes));
}

void EmulatorState::checkRDRAMChanges() {
  // completeFrame arms this check, so it runs at most once per completed frame, however often it
  // is called.
  if (!rdramCheckPending) return;
  rdramCheckPending = false;
  Workload& w = workload();
  // The contents are logged for the pair about to follow, and before the uploads and discards
  // below alter the tracker.
  framebufferTracker.snapshotFramebuffers(w.rdramSnapshotLog, rdram, rdramSize, w.framebufferPairCount);
  rdramCheckList.clear();
  framebufferTracker.findChangedFramebuffers(rdram, rdramSize, rdramCheckList, true);
  if (rdramCheckList.empty()) return;
  std::vector<std::uint32_t> discards;
  if (context.framebufferWorker != nullptr && context.fixedPasses != nullptr) {
    std::vector<FramebufferOperation> operations;
    {
      // The run lasts for this block only, so it has ended before the operations are queued for a
      // pair.
      CommandWorkerRun run(*context.framebufferWorker);
      framebufferTracker.uploadChangedFramebuffers(context.framebufferWorker, rdramCheckList, w.rdramUploadPool, rdram,
                                                   rdramSize, true, operations, discards, *context.fixedPasses);
    }
    pendingOperations.insert(pendingOperations.end(), operations.begin(), operations.end());
  } else {
    // Without a worker nothing can be uploaded, so each changed framebuffer is given up and its
    // texels come from memory again.
    for (Framebuffer* fb : rdramCheckList) discards.push_back(fb->address);
  }
  rdramCheckList.clear();
  framebufferTracker.discardFramebuffers(discards);
  // The discards wait here until flushFramebufferPair hands them, with the operations, to the next
  // pair.
  pendingDiscards.insert(pendingDiscards.end(), discards.begin(), discards.end());
}

void EmulatorState::completeFrame() {
  // These hashes are what the next frame's memory is compared with, so they are taken before the
  // check is armed again.
  framebufferTracker.storeFramebufferHashes(rdram, rdramSize);
  framebufferTracker.resetUploadSlots();
  rdramCheckPending = true;
}

void EmulatorState::startDumpingTextures(const std::filesystem::path& folder) {
  textureDumpFolder = folder;
  // Forgetting the dumped hashes lets textures already written to an earlier folder be dumped
  // again into this one.
  tmemHashSet.dumpedHashes.clear();
}

// The source points into the RDP's own memory rather than copying it, so later loads show through
// it.
TMEMSource EmulatorState::textureSource() const {
  TMEMSource source;
  source.tmem = rdp->tmem.data();
  source.loadRecords = rdp->loadHistory.data();
  source.rdram = rdram;
  source.rdramSize = rdramSize;
  source.dumpFolder = textureDumpFolder;
  return source;
}

// Gives each tile of a pair its texture hash. Both indices belong to the caller and carry on from
// pair to pair, so pairs must be passed in order and each load is replayed once.
void EmulatorState::processPairTextures(Workload& w, FramebufferPair& pair, std::uint32_t& loadIndex,
                                        std::uint32_t& tileIndex) {
  const TMEMSource source = textureSource();
  for (std::uint32_t p = 0; p < pair.projectionCount; ++p) {
    Projection& projection = pair.projections[p];
    for (std::uint32_t d = 0; d < projection.drawCallCount; ++d) {
      const DrawCall& call = projection.drawCalls[d];
      const std::uint32_t loadEnd = std::min<std::uint32_t>(call.loadIndex + call.loadCount,
                                                            static_cast<std::uint32_t>(w.loadOperations.size()));
      // A call's loads come before its tiles, because the hashes must see texture memory as it was
      // when the call was made.
      for (; loadIndex < loadEnd; ++loadIndex) {
        const LoadOperation& op = w.loadOperations[loadIndex];
        // Its start word keeps the record even when the load writes nothing.
        rdp->loadHistory[op.tile.tmem & 511u] = op;
        rdp->replayLoad(op);
      }
      const std::uint32_t tileEnd = std::min<std::uint32_t>(call.tileIndex + call.tileCount,
                                                            static_cast<std::uint32_t>(w.drawTiles.size()));
      for (; tileIndex < tileEnd; ++tileIndex) {
        DrawCallTile& t = w.drawTiles[tileIndex];
        // A tile fed by a copy already carries the copy's id as its hash, set in rebuildTiles.
        if (!t.valid || t.fromTileCopy) continue;
        if (t.hash != 0)
          tmemHashSet.queueKnownHash(context.textureCache, frameCounter, t.sampleWidth, t.sampleHeight, t.hash);
        else if (t.exceedsTMEM)
          t.hash = tmemHashSet.hashTMEMRange(source, t.tile, context.textureCache, frameCounter, 0, RDP::kTMEMSize,
                                             t.sampleWidth, t.sampleHeight, t.tlut);
        else
          t.hash = tmemHashSet.hashTMEM(source, t.tile, context.textureCache, frameCounter, t.sampleWidth,
                                        t.sampleHeight, t.tlut);
      }
    }
  }
}

bool EmulatorState::readbackFramebuffer(Framebuffer&, std::uint32_t, std::uint32_t) { return false; }

void EmulatorState::openDrawCallGroup(const void* id) {
  if (id == drawCallGroup.groupId) return;
  // Pending triangles are submitted under the old id first; otherwise they would be counted into
  // the new group.
  submitDrawCall();
  drawCallGroup.drawCallCount = 0;
  drawCallGroup.groupId = id;
}

void EmulatorState::beginS2DCommand() {
  // Submitting first keeps earlier triangles out of the count that endS2DCommand takes from here.
  submitDrawCall();
  s2dFirstDrawCall = workload().drawCallCount;
  // A hash left from an earlier command must not be reused, as the memory behind the same address
  // may have changed.
  s2dImageHash.valid = false;
}

void EmulatorState::endS2DCommand(std::uint32_t address, std::uint16_t width, std::uint16_t height,
                                  std::uint8_t fmt, std::uint8_t siz) {
  submitDrawCall();
  Workload& w = workload();
  const std::uint32_t made = w.drawCallCount - s2dFirstDrawCall;
  if (made == 0 || w.framebufferPairCount == 0) return;
  FramebufferPair& pair = w.lastFramebufferPair();
  if (pair.projectionCount == 0) return;
  // A background's rectangles share one projection; calls that went into
  // an earlier one are not listed.
  const std::uint32_t count = std::min(made, pair.lastProjection().drawCallCount);
  S2DCommand command;
  command.framebufferPairIndex = w.lastFramebufferPairIndex();
  command.projectionIndex = pair.projectionCount - 1;
  // Counts back from the projection's end: with 7 calls there and 3 made by this command, the
  // first is number 4.
  command.drawCallIndex = pair.lastProjection().drawCallCount - count;
  command.drawCallCount = count;
  // If the command already hashed this very image through hashBackgroundImage, that result is used
  // and the image is not read twice.
  const BackgroundHash& seen = s2dImageHash;
  if (seen.valid && seen.address == address && seen.width == width && seen.height == height && seen.fmt == fmt &&
      seen.siz == siz)
    command.textureHash = seen.hash;
  else
    hashBackgroundImage(address, width, height, fmt, siz, command.textureHash);
  w.s2dCommands.push_back(command);
}

bool EmulatorState::hashBackgroundImage(std::uint32_t address, std::uint16_t width, std::uint16_t height,
                                        std::uint8_t fmt, std::uint8_t siz, std::uint64_t& hash) {
  // An empty image has no texels to hash, and the - 1 below would give a wrong extent; hash is
  // left as it was.
  if (width == 0 || height == 0) return false;
  // The image's shape joins its bytes: two images of the same bytes laid
  // out differently are different textures.
  const bool held =
      rdp->hashImage({address, fmt, siz, width}, siz, 0, 0, static_cast<std::uint16_t>((width - 1) * 4),
                     static_cast<std::uint16_t>((height - 1) * 4), siz, fmt, width, height, hash);
  s2dImageHash = {true, address, width, height, fmt, siz, hash};
  return held;
}

void EmulatorState::closeDrawCallGroup() {
  if (drawCallGroup.groupId == nullptr) return;
  // Must precede the reset of groupId, since submitDrawCall counts a call into the group only
  // while an id is set.
  submitDrawCall();
  // A group that received no calls is dropped, as its start position was never filled in.
  if (drawCallGroup.drawCallCount != 0) workload().drawCallGroups.push_back(drawCallGroup);
  drawCallGroup.groupId = nullptr;
}

}  // namespace render
