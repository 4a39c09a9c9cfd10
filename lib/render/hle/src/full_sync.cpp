// The RDP full sync: the end of a frame's display-list work. Runs on the
// display-list thread; the workload it closes is the slot at the workload
// stage's write cursor until commitSlot hands it over.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "render/emulator_state.h"
#include "render/scene_light.h"

namespace render {

namespace {

// The three tile messages take the tile index through %u. The blender message has no placeholder;
// its position travels in the warning's values instead.
constexpr const char* kHorizontalClampWarning =
    "Texture tile #%u: The tile uses horizontal clamp, but the left coordinate is a higher value than the right "
    "coordinate. Only one column of pixels can be used.";
constexpr const char* kVerticalClampWarning =
    "Texture tile #%u: The tile uses vertical clamp, but the top coordinate is a higher value than the bottom "
    "coordinate. Only one row of pixels can be used.";
constexpr const char* kTMEMWarning =
    "Texture tile #%u: The tile can sample more bytes than what TMEM can hold due to using a big mask or big clamp "
    "coordinates. Unable to provide a fast path for texture sampling.";
constexpr const char* kBlenderWarning =
    "Unable to provide a fast rendering path for blender with non-standard behavior. The render mode might not be "
    "intentional.";

// Decal depth mode is other-mode L bits 10-11 = 3; 0.02 is the float
// 0x3CA3D70A.
constexpr float kDecalBias = 0.02f;

FullSyncServices& noServices() {
  static FullSyncServices none;
  return none;
}

// The texture-coordinate factor of a tile's shift field (10 and below
// divide, 11 to 15 multiply).
float tileShiftFactor(std::uint8_t n) {
  // Only the low four bits count. A shift of 3 gives 1/8, 10 gives 1/1024, 11 gives 32 and 15
  // gives 2.
  n &= 15u;
  if (n == 0) return 1.0f;
  if (n <= 10) return 1.0f / float(1u << n);
  return float(1u << (16 - n));
}

// Compares the last byte a tile can reach with its share of the 4096-byte TMEM. A palette occupies
// the upper half, and 32-bit RGBA texels are split between both halves, so those tiles get 2048.
bool tileExceedsTMEM(const DrawCallTile& t) {
  const TileDescriptor& d = t.tile;
  const bool rgba32 = d.siz == 3 && d.fmt == 0;
  // 32-bit texels count as two bytes, since each half of TMEM holds two of their four bytes.
  const std::uint32_t sizShift = std::min<std::uint8_t>(d.siz, 2);
  const std::uint64_t limit = (t.tlut != 0 || rgba32) ? 2048 : 4096;
  const std::uint64_t addressable =
      (std::uint64_t(t.sampleHeight) * 8 - 8) * d.line + ((std::uint64_t(t.sampleWidth) << sizShift) >> 1);
  return addressable > limit;
}

// The texels one axis of a tile really addresses, from its texture
// coordinate bounds.
struct Extent {
  std::int64_t lo, hi;
};
// Works in whole texels relative to the tile's corner, in 64 bits so that the extreme starting
// values cannot overflow. Bounds of 0 to 200 with shift 1 give hi = 100; a tile from 0 to 124 that
// clamps cuts this to 31, while one that only wraps with mask 5 cuts it to 32.
Extent tileExtent(std::int32_t ul, std::int32_t lr, std::uint8_t shift, std::uint16_t tileUl, std::uint16_t tileLr,
                  std::uint8_t mask, std::uint8_t cm) {
  // Inverted bounds (ul > lr) mean no known coordinates, so the range starts unlimited and is
  // narrowed by the clamp and mask alone.
  Extent e{INT32_MIN, INT32_MAX};
  if (ul <= lr) {
    const float f = tileShiftFactor(shift);
    e.lo = static_cast<std::int64_t>(std::trunc(ul * f)) - (tileUl >> 2);
    e.hi = static_cast<std::int64_t>(std::ceil(lr * f)) - (tileUl >> 2);
  }
  // An axis with mask 0 has nothing to wrap by and clamps whatever its clamp bit says. Tile
  // corners are in quarter texels, hence the shifts by 2 and the + 3 that rounds up.
  if ((cm & 2u) || mask == 0) {
    e.lo = std::max<std::int64_t>(e.lo, 0);
    e.hi = std::min<std::int64_t>(e.hi, (std::int64_t(tileLr) - tileUl + 3) >> 2);
  }
  if (mask != 0) {
    const std::int64_t wrap = std::int64_t(1) << std::min<std::uint8_t>(mask, 15);
    // A range starting below zero wraps round to the far end of the pattern, so the whole period
    // must be available even if hi is small.
    e.hi = e.lo < 0 ? wrap : std::min(e.hi, wrap);
  }
  return e;
}

// Saturates rather than truncating: a negative extent becomes 0 and 70000 becomes 65535, where a
// plain cast would give 4464.
std::uint16_t clampToU16(std::int64_t v) { return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 0xFFFF)); }

// Copies the description as it stands and ignores its enabled flag, which callers test first. Any
// placement relative to a draw call is applied to the result.
SceneLight toSceneLight(const LightDescription& d) {
  SceneLight l;
  l.position = {d.position[0], d.position[1], d.position[2]};
  l.direction = {d.direction[0], d.direction[1], d.direction[2]};
  l.diffuseColor = {d.diffuseColor[0], d.diffuseColor[1], d.diffuseColor[2]};
  l.attenuationRadius = d.attenuationRadius;
  l.pointRadius = d.pointRadius;
  l.spotFalloffCosine = d.spotFalloffCosine;
  l.spotMaxCosine = d.spotMaxCosine;
  l.specularColor = {d.specularColor[0], d.specularColor[1], d.specularColor[2]};
  l.shadowOffset = d.shadowOffset;
  l.attenuationExponent = d.attenuationExponent;
  l.flickerIntensity = d.flickerIntensity;
  l.groupBits = d.groupBits;
  return l;
}

// Thread-local scratch of the display-list thread; keeps its capacity.
thread_local std::unordered_set<std::uint32_t> examinedColorAddresses;

}  // namespace

// Decides whether the blender setting can be drawn by ordinary means (standard) and, if not,
// whether it matches one of two special two-cycle patterns (mode 1 or 2). A result that is not
// standard and has mode 0 leads to the developer warning.
BlenderCheck checkBlender(std::uint32_t l, std::uint32_t h) {
  std::uint32_t cycles = 0;
  const std::uint32_t cycleType = (h >> 20) & 3u;
  // Counts the blend cycles that matter: two-cycle mode contributes one and the force-blend bit
  // another. With neither, no blending takes place and every setting is standard.
  if (cycleType == 1) cycles = 1;
  if (l & 0x4000u) cycles += 1;
  // The selectors of both cycles are interleaved two bits at a time. For p and m, 1 is the
  // framebuffer colour; for a, 3 is zero; for b, 0 is one minus a, 1 is memory alpha, 2 is one and
  // 3 is zero.
  const std::uint32_t p0 = (l >> 30) & 3u, a0 = (l >> 26) & 3u, m0 = (l >> 22) & 3u, b0 = (l >> 18) & 3u;
  const std::uint32_t p1 = (l >> 28) & 3u, a1 = (l >> 24) & 3u, m1 = (l >> 20) & 3u, b1 = (l >> 16) & 3u;
  const bool mem0 = p0 == 1 || m0 == 1, mem1 = p1 == 1 || m1 == 1;
  const bool simple0 = a0 == 3 || b0 == 3 || b0 == 0;
  // In a two-cycle blend the first cycle may name memory only when the result is a trivial one: a
  // weight is zero, or both inputs are the same colour and the weights add up to one.
  const bool trivial0 = a0 == 3 || b0 == 3 || (b0 == 0 && p0 == m0);
  const bool plain1 = (b1 == 1 || b1 == 2) && a1 != 3;
  BlenderCheck r;
  if (cycles == 0)
    r.standard = true;
  else if (cycles == 1)
    r.standard = !mem0 || simple0;
  else
    r.standard = (!mem0 || trivial0) && !(plain1 && mem1);
  // With l = 0x00504000 and h = 0x00100000 there are two cycles, both blending the input over
  // memory. The first is not trivial, so the setting is not standard; m0 and m1 are 1 and the
  // other selectors 0, which gives mode 1.
  if (!r.standard && cycles == 2) {
    if ((l & 0xF00000u) == 0x500000u && p0 == 0 && a0 == 0 && b0 == 0 && p1 == 0 && a1 == 0 && b1 == 0)
      r.mode = 1;
    else if ((l & 0xF30000u) == 0x500000u && p0 != 1 && b0 == 0 && p1 == 0)
      r.mode = 2;
  }
  return r;
}

// Packs what the shader must know about a call into one word. All 32 bits are taken, and some
// fields are several bits wide, so a new flag needs a field to be given up or moved along with
// whatever decodes it.
std::uint32_t shaderFlags(const ShaderFlagInputs& in) {
  const Projection& p = *in.projection;
  const DrawCall& c = *in.call;
  const std::uint32_t h = c.otherModeH;
  const bool rsp = p.isRSPProjection();
  const bool rectangle = p.kind == Projection::Rectangle;
  std::uint32_t f = 0;
  f |= rectangle ? 1u : 0u;
  // The three geometry bits mean something only for RSP projections. Others get fixed values: bit
  // 1 set, culling off and smooth shading on.
  f |= (rsp ? (c.gbiFlag ? 1u : 0u) : 1u) << 1;
  f |= (rsp && (c.geometryMode & c.cullBothMask) != 0 ? 1u : 0u) << 2;
  f |= (rsp ? ((c.geometryMode & c.shadingSmoothMask) != 0 ? 1u : 0u) : 1u) << 3;
  // Two extended bits override the filter: 2 forces linear, and 1 asks for linear when the mode's
  // own filter field is 2. Without three-point filtering everything is linear.
  const std::uint32_t filterFlags = (c.rdpExtendedFlags >> 1) & 3u;
  const bool linear = !in.threePointFiltering || filterFlags == 2 || (filterFlags == 1 && ((h >> 12) & 3u) == 2);
  f |= (linear ? 1u : 0u) << 4;
  f |= (in.blenderMode & 3u) << 5;

  // Limits the count to tiles that exist. With 10 entries in both lists, tileIndex 8 and tileCount
  // 4, two remain; a tileIndex past the end leaves none.
  const std::uint32_t tileCount = std::min<std::uint32_t>(
      c.tileCount, static_cast<std::uint32_t>(std::min(in.rdpTiles->size(), in.drawTiles->size())) -
                       std::min<std::uint32_t>(c.tileIndex, static_cast<std::uint32_t>(in.rdpTiles->size())));
  if (tileCount > 0) {
    const RDPTile* tiles = in.rdpTiles->data() + c.tileIndex;
    const DrawCallTile* drawTiles = in.drawTiles->data() + c.tileIndex;
    bool exceeds = false;
    for (std::uint32_t i = 0; i < tileCount; ++i) exceeds = exceeds || drawTiles[i].exceedsTMEM;
    const RDPTile* first = &tiles[0];
    const RDPTile* second = tileCount > 1 ? &tiles[1] : &tiles[0];
    bool differ = false;
    // With texture LOD on, the shader may pick among all the call's tiles, so one set of wrap and
    // format bits serves only if they agree. When they differ, bit 7 is set and the sampler fields
    // stay zero.
    if ((h & 0x10000u) && tileCount >= 2) {
      for (std::uint32_t i = 1; i < tileCount; ++i)
        differ = differ || tiles[i].cms != first->cms || tiles[i].cmt != first->cmt || tiles[i].fmt != first->fmt ||
                 tiles[i].siz != first->siz;
      second = first;
    }
    f |= (exceeds ? 1u : 0u) << 8;
    if (differ) {
      f |= 1u << 7;
    } else {
      f |= (first->cms & 3u) << 9;
      f |= (first->cmt & 3u) << 11;
      f |= (second->cms & 3u) << 13;
      f |= (second->cmt & 3u) << 15;
      f |= (first->nativeSampler & 15u) << 19;
      f |= (second->nativeSampler & 15u) << 23;
    }
  }
  const bool oneCycle = ((h >> 20) & 3u) == 0;
  f |= (combinerUsesTexture(c.colorCombiner, h, 0, oneCycle) ? 1u : 0u) << 17;
  f |= (combinerUsesTexture(c.colorCombiner, h, 1, oneCycle) ? 1u : 0u) << 18;
  bool upscaled = true;
  // Only rectangles can be kept at native resolution. Under ScaledOnly, one that steps exactly one
  // texel per pixel is left unscaled, unless extended bit 0 asks for scaling.
  if (rectangle) {
    upscaled = in.upscale2D == UserConfiguration::Upscale2D::All || (c.rdpExtendedFlags & 1u) != 0 ||
               (in.upscale2D == UserConfiguration::Upscale2D::ScaledOnly && !c.hasUnitTexelStep());
  }
  f |= (upscaled ? 1u : 0u) << 27;
  f |= (((h & 0x10000u) != 0 && (in.scaleLOD || (c.rdpExtendedFlags & 8u) != 0)) ? 1u : 0u) << 28;
  f |= (in.highPrecisionColor ? 1u : 0u) << 29;
  f |= (in.sampleCountIndex & 3u) << 30;
  return f;
}

// The starting point before any preset applies. Decal calls get a small depth bias in both fields,
// so that they do not tie with the surface they lie on.
Material defaultMaterial(const DrawCall& call, bool overrideMaterialValue, float materialOverride) {
  Material m;
  m.rspLightDiffuseMix = overrideMaterialValue ? materialOverride : 0.0f;
  if (((call.otherModeL >> 10) & 3u) == 3) {
    m.depthOrderBias = kDecalBias;
    m.depthDecalBias = kDecalBias;
  }
  // These are the depth compare and depth update bits. A call using neither is taken as fully
  // self-lit and belongs to no light group.
  if ((call.otherModeL & 0x30u) == 0) {
    m.selfLight[0] = m.selfLight[1] = m.selfLight[2] = 1.0f;
    m.lightGroupMaskBits = 0;
  }
  return m;
}

// Overwrites just the attributes whose bit is set, so presets stack: a mask of 0x12 changes
// uvDetailScale and roughnessFactor and leaves the rest from the default or earlier presets. For
// an attribute set twice, the later preset wins.
void applyMaterialPreset(Material& m, const MaterialDescription& d) {
  const std::uint32_t bits = d.enabledAttributes;
  auto on = [bits](int bit) { return (bits >> bit) & 1u; };
  if (on(0)) m.ignoreNormalFactor = d.ignoreNormalFactor;
  if (on(1)) m.uvDetailScale = d.uvDetailScale;
  if (on(2)) m.reflectionFactor = d.reflectionFactor;
  if (on(3)) m.reflectionFresnelFactor = d.reflectionFresnelFactor;
  if (on(4)) m.roughnessFactor = d.roughnessFactor;
  if (on(5)) m.refractionFactor = d.refractionFactor;
  if (on(6)) m.shadowCatcherFactor = d.shadowCatcherFactor;
  if (on(7)) std::copy(d.specularColor.begin(), d.specularColor.end(), m.specularColor);
  if (on(8)) m.specularExponent = d.specularExponent;
  if (on(9)) m.solidAlphaMultiplier = d.solidAlphaMultiplier;
  if (on(10)) m.shadowAlphaMultiplier = d.shadowAlphaMultiplier;
  if (on(11)) m.depthOrderBias = d.depthOrderBias;
  // Bit 12 selects nothing; the decal bias answers to bit 18.
  if (on(13)) m.shadowRayBias = d.shadowRayBias;
  if (on(14)) std::copy(d.selfLight.begin(), d.selfLight.end(), m.selfLight);
  if (on(15)) m.lightGroupMaskBits = d.lightGroupMaskBits;
  if (on(16)) std::copy(d.diffuseColorMix.begin(), d.diffuseColorMix.end(), m.diffuseColorMix);
  if (on(17)) m.rspLightDiffuseMix = d.rspLightDiffuseMix;
  if (on(18)) m.depthDecalBias = d.depthDecalBias;
  // The mask is replaced, not merged, so after several presets it describes the last one.
  m.enabledAttributes = bits;
}

FullSyncServices& EmulatorState::services() { return context.fullSync != nullptr ? *context.fullSync : noServices(); }

// Closes the current workload in order: flush what is pending, settle tiles, build per-call
// records, upload, process textures or draw back to RDRAM, add lights and materials, then commit
// and open the next. The steps feed one another through w, so they cannot be reordered freely.
void EmulatorState::fullSync() {
  FullSyncServices& s = services();
  // The open draw call must be submitted before the pair is flushed, or it would miss the pair it
  // belongs to.
  submitDrawCall();
  flushFramebufferPair(5);
  Workload& w = workload();

  // Framebuffer work found since the last pair still needs a pair to run in.
  if (!pendingOperations.empty() || !pendingDiscards.empty()) {
    // A frame that drew nothing has no pair to carry the operations, so one is made from the
    // current colour and depth images.
    if (w.framebufferPairCount == 0) {
      const ColorImage& image = rdp->colorImage;
      w.appendFramebufferPair(image.address, image.fmt, image.siz, image.width, rdp->depthImageAddress);
    }
    FramebufferPair& last = w.lastFramebufferPair();
    last.discardAddresses.insert(last.discardAddresses.end(), pendingDiscards.begin(), pendingDiscards.end());
    last.startOperations.insert(last.startOperations.end(), pendingOperations.begin(), pendingOperations.end());
    pendingDiscards.clear();
    pendingOperations.clear();
  }

  w.extendedScale = extendedScale;
  w.extendedPoint[0] = extendedPoint[0];
  w.extendedPoint[1] = extendedPoint[1];
  w.workloadFlag = extendedWorkloadFlag ? 1 : 0;
  extendedWorkloadFlag = false;
  CommandWorker* worker = s.framebufferWorker();
  // 0xFF means the game expressed no wish and the configuration decides; beginNextWorkload puts
  // this value back for each frame.
  const bool wantsRenderToRAM =
      extendedRenderToRAM != 0xFF ? extendedRenderToRAM != 0 : emulatorConfiguration().renderToRAM;
  // Without the GPU channel nothing can be drawn back into RDRAM.
  bool renderToRAMNow = wantsRenderToRAM && worker != nullptr;

  // Runs before the records are built because it may change fromTileCopy and exceedsTMEM, which
  // the shader flags and the sync test read.
  checkWorkloadTiles(w);
  buildDrawCallRecords(w);
  w.gpuTiles.resize(w.drawTiles.size(), GPUTile{});

  // Comes after buildDrawCallRecords, which has just appended to rdpParams and renderParams.
  w.countDrawStreams();
  BufferUploadWorker* streams = s.uploadWorker(0);
  BufferUploadWorker* transforms = s.uploadWorker(1);
  if (worker != nullptr && streams != nullptr) {
    w.uploadDrawStreams(worker, streams);
    w.growDrawBuffers(worker->device);
  }
  if (worker != nullptr && transforms != nullptr) {
    // One descriptor is filled twice: stride and usage are common to both transform arrays, while
    // source, range and destination are replaced for the second.
    transformUploads.clear();
    BufferUpload u;
    u.stride = sizeof(Matrix4x4);
    u.usage = rhi::RenderBufferFlag::STORAGE;
    u.source = w.viewProjTransforms.data();
    u.first = w.uploadRanges[Workload::kViewProjTransformsRange].first;
    u.end = w.uploadRanges[Workload::kViewProjTransformsRange].end;
    u.destination = &w.bufferSets[Workload::kViewProjTransformsSet];
    transformUploads.push_back(u);
    u.source = w.worldTransforms.data();
    u.first = w.uploadRanges[Workload::kWorldTransformsRange].first;
    u.end = w.uploadRanges[Workload::kWorldTransformsRange].end;
    u.destination = &w.bufferSets[Workload::kWorldTransformsSet];
    transformUploads.push_back(u);
    transforms->queueUploads(worker, transformUploads);
  }
  // A buffer the device did not give (it has been said) leaves RDRAM as the
  // game wrote it this time.
  if (renderToRAMNow && streams != nullptr && !w.drawBuffersMade()) renderToRAMNow = false;
  if (renderToRAMNow) s.bindWorkloadBuffers(worker, w, 0.0f, 1.0f);

  // Both start indices are read out before resetStreamRanges touches the ranges they come from.
  std::uint32_t loadIndex = static_cast<std::uint32_t>(w.uploadRanges[Workload::kLoadOperationsRange].first);
  std::uint32_t tileIndex = static_cast<std::uint32_t>(w.uploadRanges[Workload::kDrawTilesRange].first);
  w.resetStreamRanges();
  s.waitForPipelines();

  if (renderToRAMNow) {
    renderToRAM(w, loadIndex, tileIndex);
  } else {
    for (std::uint32_t k = 0; k < w.framebufferPairCount; ++k)
      processPairTextures(w, w.framebufferPairs[k], loadIndex, tileIndex);
    // Without drawing back, the queued uploads still need a command list of their own. Their
    // copies are recorded first, and awaitUploads stands before submitList so that the list does
    // not run ahead of the queued work. The fence wait then finishes it before the workload is
    // committed.
    if (worker != nullptr) {
      BufferUploadWorker* both[2] = {streams, transforms};
      worker->commandList->beginRecording();
      for (BufferUploadWorker* u : both)
        if (u != nullptr) {
          u->barriersBeforeCopy(worker);
          u->recordCopies(worker);
          u->barriersAfterCopy(worker);
        }
      worker->commandList->endRecording();
      for (BufferUploadWorker* u : both)
        if (u != nullptr) u->awaitUploads();
      worker->submitList();
      worker->awaitFence();
    }
    s.waitForUploadQueue();
  }

  evictedTextureHashes.clear();
  // Hashes of evicted textures must leave this set too, or it would go on naming textures that are
  // gone.
  if (s.evictUnusedTextures(frameCounter, evictedTextureHashes)) tmemHashSet.eraseHashes(evictedTextureHashes);
  if (renderToRAMNow) {
    s.releaseTextureDeletion();
    // The renderer's own write-back is not a CPU write.
    framebufferTracker.storeFramebufferHashes(rdram, rdramSize);
    s.advanceFrameCounter();
    rdramCheckPending = true;
  }

  // 0xFFFF marks a frame in which the game declared no rate; the rate is then estimated from the
  // recent VIs.
  w.gameRate = declaredFrameRate != 0xFFFF ? declaredFrameRate : recentVIs.stableFrameRate();
  if (recentVIs.latest().registers.showsImage()) {
    const VIRegisters::Size size = recentVIs.latest().registers.outputSize();
    w.viOutputWidth = size.width;
    w.viOutputHeight = size.height;
  }

  displayListLog.endInterval();
  displayListLog.commitToHistory();
  screenUpdateLog.commitToHistory();
  screenUpdateLog.resetAccumulated();
  // Taken before commitSlot hands the slot over, while the write cursor still points at this
  // workload.
  lastWorkloadSlot = s.writeCursor();
  if (developerMode()) s.drawGameEditor();

  // Lights of enabled presets are added once, at their described positions. Lights a material
  // refers to by name are added separately in applyMaterials, placed relative to each matching
  // call.
  for (const auto& [name, preset] : lightPresets) {
    if (!preset.enabled) continue;
    for (const auto& [lightName, light] : preset.lights)
      if (light.enabled) w.sceneLights.push_back(toSceneLight(light.description));
  }
  applyMaterials(w);

  workloadCounter += 1;
  w.workloadId = workloadCounter;
  w.presentId = presentCounter;
  const RenderLimit limit = debugger().renderLimit;
  w.renderLimit[0] = limit.viewDepth;
  w.renderLimit[1] = limit.pairIndex;
  w.renderLimit[2] = static_cast<std::int32_t>(limit.viewedAddress);
  w.renderLimit[3] = limit.drawCallIndex;
  w.renderLimitWeight = limit.interpolationWeight;
  w.replay = false;
  // After this the slot belongs to the consumer, so all writes to w stand above. presentEarly
  // takes w merely to read its pairs.
  s.commitSlot();
  displayListLog.resetAccumulated();
  displayListLog.beginInterval();

  presentEarly(w);
  beginNextWorkload();
}

// Settles for each valid tile whether it is sampled from a tile copy, from TMEM by the fast path,
// or neither, and logs developer warnings on the way. Later steps rely on the two flags being
// final.
void EmulatorState::checkWorkloadTiles(Workload& w) {
  const bool developer = developerMode();
  for (std::size_t i = 0; i < w.drawTiles.size(); ++i) {
    DrawCallTile& t = w.drawTiles[i];
    if (!t.valid) continue;
    const TileDescriptor& d = t.tile;
    const auto index = static_cast<std::uint32_t>(i);
    if (developer) {
      if (((d.cms & 2u) || d.masks == 0) && d.lrs < d.uls) appendWorkloadWarning(w, kHorizontalClampWarning, index);
      if (((d.cmt & 2u) || d.maskt == 0) && d.lrt < d.ult) appendWorkloadWarning(w, kVerticalClampWarning, index);
    }
    // Extents are worked out just for tiles where the answer can change something. A tile that
    // reaches past its copy, for example 80 texels into one 64 wide, falls back to TMEM; one that
    // stays within it no longer depends on the TMEM limit.
    if (t.fromTileCopy || t.exceedsTMEM) {
      const Extent s = tileExtent(t.rect.ulx, t.rect.lrx, d.shifts, d.uls, d.lrs, d.masks, d.cms);
      const Extent u = tileExtent(t.rect.uly, t.rect.lry, d.shiftt, d.ult, d.lrt, d.maskt, d.cmt);
      if (t.fromTileCopy) {
        if (s.hi > t.tileCopyWidth || u.hi > t.tileCopyHeight)
          t.fromTileCopy = 0;  // back to the TMEM path
        else
          t.exceedsTMEM = 0;
      }
      // Very large sample sizes are replaced by the extent really addressed and the limit is
      // tested again. A tile first sized above 4096 but wrapping with mask 5 comes down to 32
      // texels on that axis and may then fit.
      if (t.exceedsTMEM && (t.sampleWidth > 4096 || t.sampleHeight > 4096)) {
        t.sampleWidth = clampToU16(s.hi);
        t.sampleHeight = clampToU16(u.hi);
        t.exceedsTMEM = tileExceedsTMEM(t) ? 1 : 0;
      }
    }
    // Placed after the corrections, so tiles that turned out to fit cause no warning.
    if (developer && t.exceedsTMEM) appendWorkloadWarning(w, kTMEMWarning, index);
  }
}

// Adds one rdpParams and one renderParams entry per draw call, walking pairs, projections and
// calls in order. applyMaterials walks the same way, so entry n of each list appended here and
// there describes the same call.
void EmulatorState::buildDrawCallRecords(Workload& w) {
  FullSyncServices& s = services();
  const UserConfiguration defaults;
  const UserConfiguration& user = context.userConfig != nullptr ? *context.userConfig : defaults;
  ShaderFlagInputs in;
  in.rdpTiles = &w.rdpTiles;
  in.drawTiles = &w.drawTiles;
  in.threePointFiltering = user.threePointFiltering;
  in.upscale2D = user.upscale2D;
  in.scaleLOD = enhancementConfiguration().scaleLOD;
  in.highPrecisionColor = context.fixedPasses != nullptr && context.fixedPasses->usesHDR;
  in.sampleCountIndex = sampleCountIndex;
  const bool developer = developerMode();
  // Running positions in the frame's streams. Starting from 0, RSP calls of 10 and 4 triangles get
  // faceIndicesStart 0 and 30. Other projections have no indices and count vertices instead; their
  // range counts floats, four to a position, hence the division.
  std::uint64_t faceCounter = w.uploadRanges[Workload::kFaceIndicesRange].first;
  std::uint64_t vertexCounter = w.uploadRanges[Workload::kTriPositionsRange].first / 4;
  for (std::uint32_t k = 0; k < w.framebufferPairCount; ++k) {
    FramebufferPair& pair = w.framebufferPairs[k];
    for (std::uint32_t p = 0; p < pair.projectionCount; ++p) {
      Projection& projection = pair.projections[p];
      in.projection = &projection;
      for (std::uint32_t d = 0; d < projection.drawCallCount; ++d) {
        DrawCall& call = projection.drawCalls[d];
        // Defaults for every call; applyMaterials may later switch interpolation according to a
        // preset.
        call.interpolationEnabled = 1;
        call.highlightColor = 0;
        if (projection.isRSPProjection()) {
          call.faceIndicesStart = static_cast<std::uint32_t>(faceCounter);
          faceCounter += 3ull * call.triangleCount;
        } else {
          call.vertexStart = static_cast<std::uint32_t>(vertexCounter);
          vertexCounter += 3ull * call.triangleCount;
        }
        const BlenderCheck blender = checkBlender(call.otherModeL, call.otherModeH);
        in.call = &call;
        in.blenderMode = blender.mode;
        RenderParams& params = call.renderParams;
        params.ccL = static_cast<std::uint32_t>(call.colorCombiner);
        params.ccH = static_cast<std::uint32_t>(call.colorCombiner >> 32);
        params.omL = call.otherModeL;
        params.omH = call.otherModeH;
        params.flags = shaderFlags(in);
        // Modes 1 and 2 are not standard but have a shader path, so they stay silent. The warning
        // just appended is changed to kind 2 and names pair, projection and call.
        if (developer && !blender.standard && blender.mode == 0) {
          appendWorkloadWarning(w, kBlenderWarning, k);
          WorkloadWarning& warning = w.warnings.back();
          warning.kind = 2;
          warning.values[1] = p;
          warning.values[2] = d;
        }
        const std::uint32_t tileEnd =
            std::min<std::uint32_t>(call.tileIndex + call.tileCount, static_cast<std::uint32_t>(w.drawTiles.size()));
        // One tile that needs a sync marks the whole pair. Tiles read from a tile copy are exempt,
        // which is why checkWorkloadTiles must have settled fromTileCopy by now.
        for (std::uint32_t t = call.tileIndex; t < tileEnd; ++t)
          if (w.drawTiles[t].syncRequired && !w.drawTiles[t].fromTileCopy) pair.syncRequired = 1;
        // Cycle type 3 is fill mode, which uses neither texture nor combiner, so no specialised
        // shader is requested.
        if (((call.otherModeH >> 20) & 3u) != 3) s.requestSpecializedShader(params);
        RDPParams rdpParams;
        std::memcpy(rdpParams.primColor, call.primColor, sizeof rdpParams.primColor);
        std::memcpy(rdpParams.primLOD, call.primLOD, sizeof rdpParams.primLOD);
        std::memcpy(rdpParams.primDepth, call.primDepth, sizeof rdpParams.primDepth);
        std::memcpy(rdpParams.envColor, call.envColor, sizeof rdpParams.envColor);
        std::memcpy(rdpParams.fogColor, call.fogColor, sizeof rdpParams.fogColor);
        std::memcpy(rdpParams.blendColor, call.blendColor, sizeof rdpParams.blendColor);
        std::memcpy(rdpParams.keyCenter, call.keyCenter, sizeof rdpParams.keyCenter);
        std::memcpy(rdpParams.keyScale, call.keyScale, sizeof rdpParams.keyScale);
        std::memcpy(rdpParams.convertK, call.convertK, sizeof rdpParams.convertK);
        w.rdpParams.push_back(rdpParams);
        w.renderParams.push_back(params);
      }
    }
  }
}

// Builds each call's material from the default and then every matching preset in the order found.
// A preset that names a light preset also places a copy of its lights at the call, so two calls
// with the same preset yield two sets.
void EmulatorState::applyMaterials(Workload& w) {
  for (std::uint32_t k = 0; k < w.framebufferPairCount; ++k) {
    FramebufferPair& pair = w.framebufferPairs[k];
    for (std::uint32_t p = 0; p < pair.projectionCount; ++p) {
      Projection& projection = pair.projections[p];
      for (std::uint32_t d = 0; d < projection.drawCallCount; ++d) {
        DrawCall& call = projection.drawCalls[d];
        Material material = defaultMaterial(call, overrideMaterialValue, materialOverride);
        const DrawCallAttributes attributes(call, w.drawTiles);
        const MaterialRange found = drawCallLibrary.findMaterials(attributes, materialPresets);
        for (std::uint32_t index : found) {
          const PresetMaterial& preset = drawCallLibrary.materials()[index];
          applyMaterialPreset(material, preset.description);
          call.interpolationEnabled = preset.interpolationEnabled ? 1 : 0;
          if (preset.lightPresetName.empty()) continue;
          const auto lights = lightPresets.find(preset.lightPresetName);
          if (lights == lightPresets.end() || lights->second.lights.empty()) continue;
          // The translation comes from the call's highest world transform; an index outside the
          // list falls back to identity, which leaves the light at its scaled position.
          const Matrix4x4 world = call.maxWorldTransformIndex < w.worldTransforms.size()
                                      ? w.worldTransforms[call.maxWorldTransformIndex]
                                      : identityMatrix();
          const float* m = &world.m[0][0];
          const float scale = preset.lightScale;
          // Blends between the value and the value times the channel. A value of 2 with factor 0.5
          // and channel 0.5 gives 2 * (1 - 0.25) = 1.5, and factor 1 multiplies fully.
          auto tint = [](float value, float factor, float channel) {
            return factor > 0.0f ? value * (1.0f + factor * (channel - 1.0f)) : value;
          };
          for (const auto& [name, light] : lights->second.lights) {
            if (!light.enabled) continue;
            SceneLight l = toSceneLight(light.description);
            // Only the translation of the world matrix is applied, not its rotation or scale. An x
            // of 10 with lightScale 0.5 and m[12] = 100 becomes 105.
            l.position = {l.position.x * scale + m[12], l.position.y * scale + m[13], l.position.z * scale + m[14]};
            l.attenuationRadius *= scale;
            l.attenuationRadius = tint(l.attenuationRadius, preset.lightPrimAlphaAttenuation, call.primColor[3]);
            l.attenuationRadius = tint(l.attenuationRadius, preset.lightEnvAlphaAttenuation, call.envColor[3]);
            float* diffuse[3] = {&l.diffuseColor.x, &l.diffuseColor.y, &l.diffuseColor.z};
            float* specular[3] = {&l.specularColor.x, &l.specularColor.y, &l.specularColor.z};
            // The primitive colour tints first and the environment colour tints that result, so
            // with both factors set the two effects multiply.
            for (int c = 0; c < 3; ++c) {
              *diffuse[c] = tint(tint(*diffuse[c], preset.lightPrimColorTint, call.primColor[c]),
                                 preset.lightEnvColorTint, call.envColor[c]);
              *specular[c] = tint(tint(*specular[c], preset.lightPrimColorTint, call.primColor[c]),
                                  preset.lightEnvColorTint, call.envColor[c]);
            }
            w.sceneLights.push_back(l);
          }
        }
        // The material is kept twice: on the call itself and in the list that runs parallel to the
        // call records.
        call.material = material;
        w.materials.push_back(material);
      }
      // Done once per perspective projection, after its calls. The function is written with
      // render:: because the unqualified name here is the switch tested in the condition.
      if (projection.kind == Projection::Perspective && estimateSceneLighting)
        projection.addLightingEstimate(
            render::estimateSceneLighting(projection.lightAccumulator, sceneLightIntensity, sceneLightRange));
    }
  }
}

// Shows a finished frame without waiting for the VI to change, if a pair matches one of the recent
// VI settings. At most one screen update is made per full sync.
void EmulatorState::presentEarly(Workload& w) {
  FullSyncServices& s = services();
  const bool ignore = context.presentStage != nullptr ? context.presentStage->ignoreTrackedFramebuffers.load() != 0
                                                     : s.ignoreTrackedFramebuffers();
  if (ignore) return;
  if (enhancementConfiguration().presentationMode != EnhancementConfiguration::PresentationMode::PresentEarly) return;
  examinedColorAddresses.clear();
  // Runs from the last pair to the first. The test comes before the decrement, so the unsigned
  // counter handles zero pairs.
  for (std::uint32_t k = w.framebufferPairCount; k-- > 0;) {
    const FramebufferPair& pair = w.framebufferPairs[k];
    // Only the last pair drawn to an address can be what the VI shows.
    if (!examinedColorAddresses.insert(pair.colorAddress).second) continue;
    // The address has already been noted, so an earlier pair drawn there is skipped even if this
    // one is no candidate.
    if (!pair.isFrameCandidate()) continue;
    // The displayed address, width and pixel size must all agree, since games reuse the same
    // memory for images of other shapes.
    for (std::uint32_t e = 0; e < 3; ++e) {
      const RecentVIs::Entry& entry = recentVIs.entry(e);
      const VIRegisters& vi = entry.registers;
      if (vi.displayedAddress() == pair.colorAddress && vi.outputSize().width == pair.colorWidth &&
          vi.pixelSizeCode() == pair.colorSiz) {
        // The reference leads into recentVIs; the copy keeps its values even if that history moves
        // on during the update.
        const VIRegisters registers = vi;
        s.updateScreen(registers, true);
        return;
      }
    }
  }
}

// Moves to the next write slot and returns per-frame state to its defaults. If there is no new
// slot, the current workload is begun again. setWorkload has to come first, because workload()
// then refers to the new slot.
void EmulatorState::beginNextWorkload() {
  if (Workload* next = services().writeSlot()) setWorkload(next);
  workload().begin(frameCounter);
  frameCounter += 1;
  framebufferTracker.beginGeneration();
  framebufferTracker.resetPerFrameState();
  clearInterpreterExtendedOpcode();
  extendedPoint[0] = extendedPoint[1] = 8092.0f;
  extendedPoint[2] = extendedPoint[3] = 0.0f;
  // 0xFFFF and 0xFF mean that nothing was declared; fullSync tests for them when it picks the
  // frame rate and decides on drawing back to RDRAM.
  declaredFrameRate = 0xFFFF;
  extendedRenderToRAM = 0xFF;
  vertexTestActive = false;
  extendedScale = 1.0f;
  extendedAddressing = false;
  extendedWorkloadFlag = false;
  rsp->clearWorkloadTransforms();
  rdp->resetExtended();
}

// Appends a warning of kind 1 with the index in both the text and values[0]. It becomes the last
// element, so a caller can refine it through warnings.back(), as the blender check does.
void appendWorkloadWarning(Workload& workload, const char* message, std::uint32_t index) {
  WorkloadWarning warning;
  warning.kind = 1;
  warning.message = formatToString(message, index);
  warning.values[0] = index;
  workload.warnings.push_back(std::move(warning));
}

}  // namespace render
