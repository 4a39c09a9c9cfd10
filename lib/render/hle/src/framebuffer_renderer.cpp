/*
 * Turns the framebuffer pairs of a workload into recorded draws, clears and depth tests.
 * beginWorkload empties the shared instance lists, copyTextureCacheState takes a snapshot of the
 * texture slots, assignTileTextures points tiles at slots, and addFramebufferPair places a pair's
 * instances into a reusable slot. After that, updateParameterBuffers queues the uploads and writes
 * the descriptor sets, uploadBuffers records the copies and the RSP passes, and
 * drawFramebufferPair replays a slot. The order matters, since the later calls read the instance
 * indices, slot counts and tile copy bindings that the earlier ones build.
 */
#include "render/framebuffer_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "render/descriptor_sets.h"
#include "render/raster_shader_compiler.h"
#include "render/texture_cache.h"
#include "render/texture_specs.h"
#include "render/uber_shader_set.h"

namespace render {
namespace {

using rhi::RenderTextureLayout;
namespace Stage = rhi::RenderBarrierStage;

// Tested against omL: a draw with this bit set takes the depth target back to its writable layout
// if an earlier draw left it read-only.
constexpr std::uint32_t kDepthUpdateBit = 1u << 5;
// Compared with bits 10 and 11 of omL: 0xC00 gives (0xC00 >> 10) & 3 = 3, so such a draw runs with
// the depth target bound for reading.
constexpr std::uint32_t kDecalDepthMode = 3;
// Means that no vertex streams are known to be bound. It must differ from the draw kinds, so that
// the next draw binds its buffers.
constexpr std::uint32_t kNoKind = 0xFFFFFFFFu;

// These kinds share the raster path of recordInstanceList; clears and depth tests have branches of
// their own there.
bool isDrawKind(InstanceKind kind) {
  return kind == InstanceKind::RSPTriangles || kind == InstanceKind::RDPTriangles || kind == InstanceKind::Rectangle;
}

void textureBarrier(rhi::RenderCommandList* list, rhi::RenderBarrierStages stages, rhi::RenderTexture* texture,
                    RenderTextureLayout layout) {
  const rhi::RenderTextureBarrier barrier{texture, layout};
  list->insertBarriers(stages, nullptr, 0, &barrier, 1);
}

void bufferBarrier(rhi::RenderCommandList* list, rhi::RenderBarrierStages stages, rhi::RenderBuffer* buffer,
                   rhi::RenderBufferAccessBits access) {
  // A pair may come without a test index buffer, and then there is nothing to order.
  if (buffer == nullptr) return;
  const rhi::RenderBufferBarrier barrier{buffer, access};
  list->insertBarriers(stages, &barrier, 1, nullptr, 0);
}

void writeStructured(rhi::RenderDescriptorSet* set, std::uint32_t index, const rhi::RenderBuffer* buffer,
                     std::uint32_t stride, std::uint64_t size = 0) {
  // A null buffer leaves the binding as it was. Callers that need the binding filled pass the
  // buffer through bufferOrPlaceholder first.
  if (buffer == nullptr) return;
  const rhi::RenderBufferStructuredView view{stride, 0};
  set->writeBuffer(index, buffer, size, &view, nullptr);
}

rhi::RenderVertexBufferView vertexView(rhi::RenderBuffer* buffer, std::uint64_t bytes) {
  rhi::RenderVertexBufferView view;
  view.buffer = rhi::RenderBufferReference(buffer, 0);
  // The view size has 32 bits. Clamping keeps an oversized stream at the largest size, where a
  // plain cast would wrap it to a small one.
  view.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
  return view;
}

rhi::RenderIndexBufferView indexView(rhi::RenderBuffer* buffer, std::uint64_t bytes) {
  rhi::RenderIndexBufferView view;
  view.buffer = rhi::RenderBufferReference(buffer, 0);
  view.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
  // Indices are 32-bit throughout, which is why the byte sizes given to this helper are multiples
  // of four.
  view.format = rhi::RenderFormat::R32_UINT;
  return view;
}

}  // namespace

// The result holds plain pointers only, so the cache entry must stay alive until the pair that
// uses it has been recorded and run.
FramebufferRenderer::PairTargets FramebufferRenderer::PairTargets::of(const RenderFramebufferCache::Entry& entry) {
  return {entry.colorTarget, entry.depthTarget, entry.framebuffer.get(), entry.readOnlyDepthFramebuffer.get()};
}

FramebufferRenderer::FramebufferRenderer(rhi::RenderDevice* device, const FixedPipelineSet* fixedPipelines)
    : fixedPipelines(fixedPipelines), device(device) {
  uploadWorker = std::make_unique<BufferUploadWorker>(device);
  if (fixedPipelines != nullptr) {
    mainDescriptorSet = std::make_unique<FramebufferRendererDescriptorSet>(*fixedPipelines, device);
  } else {
    // Empty sampler sets stand in so that mainDescriptorSet exists in both cases;
    // updateDescriptorSets and bindListState dereference it without a check.
    const SamplerSet none;
    mainDescriptorSet = std::make_unique<FramebufferRendererDescriptorSet>(none, none, device);
  }
  // updateParameterBuffers pushes two uploads per call, the render indices and the frame
  // constants.
  uploads.reserve(2);
}

FramebufferRenderer::~FramebufferRenderer() {
  releaseDummyTargets();
  vertexTestZDescriptorSet.reset();
  textureDescriptorSet.reset();
  mainDescriptorSet.reset();
  pairSlots.clear();
  uploadWorker.reset();
}

void FramebufferRenderer::beginWorkload(CommandWorker*, bool viewUbershaders, float ditherNoiseStrength,
                                        const rhi::RenderMultisampling& multisampling) {
  // Instance positions start from zero again. Lists still held by pair slots index the old
  // contents and are stale until addFramebufferPair refills them.
  instances.clear();
  renderIndices.clear();
  frameParams.viewUbershaders = viewUbershaders ? 1u : 0u;
  frameParams.ditherNoiseStrength = ditherNoiseStrength;
  // Only the count is reset. The slots keep their buffers and descriptor sets for reuse, so the
  // GPU must be done with the previous workload before addFramebufferPair rewrites them.
  pairSlotsUsed = 0;
  const bool hdr = fixedPipelines != nullptr && fixedPipelines->usesHDR;
  // The placeholders only fill bindings (a missing colour target, the
  // depth binding while the real depth target is written); never drawn into.
  if (dummyColorTexture == nullptr) {
    // Reached only while the texture is missing, so a different sample count or format takes
    // effect here only after releaseDummyTargets has dropped the old texture.
    rhi::RenderTextureSpec spec =
        texture2DSpec(4, 4, colorBufferFormat(hdr), rhi::RenderTextureFlag::RENDER_TARGET, multisampling);
    spec.committed = true;
    dummyColorTexture = device->createTexture(spec);
    // A device that failed to make it has said so; the bindings stay empty.
    if (dummyColorTexture != nullptr) {
      dummyColorTexture->setDebugName("Framebuffer Renderer Color Dummy");
      rhi::RenderTextureViewSpec view;
      view.format = spec.format;
      view.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
      dummyColorView = dummyColorTexture->createView(view);
    }
    // A new texture has neither contents nor a known layout. The flag makes uploadBuffers clear it
    // and move it to its read layout before the draws.
    dummyColorReady = false;
  }
  if (dummyDepthTexture == nullptr) {
    rhi::RenderTextureSpec spec =
        texture2DSpec(4, 4, depthBufferFormat(), rhi::RenderTextureFlag::DEPTH_TARGET, multisampling);
    spec.committed = true;
    dummyDepthTexture = device->createTexture(spec);
    // A device that failed to make it has said so; the bindings stay empty.
    if (dummyDepthTexture != nullptr) {
      dummyDepthTexture->setDebugName("Framebuffer Renderer Depth Dummy");
      rhi::RenderTextureViewSpec view;
      view.format = spec.format;
      view.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
      dummyDepthView = dummyDepthTexture->createView(view);
    }
    dummyDepthReady = false;
  }
}

// Copies what the draws need out of the texture map under its lock, so that the later steps see
// one consistent state without holding it. The entries of cachedTextures and replacementTextures
// are plain pointers, so the cache has to keep those textures alive while this state is in use.
void FramebufferRenderer::copyTextureCacheState(TextureCache& cache) {
  {
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    const TextureMap& map = cache.textureMap;
    textureVersions.assign(map.versions.begin(), map.versions.end());
    cachedTextures.resize(map.textures.size());
    for (std::size_t i = 0; i < map.textures.size(); i++) cachedTextures[i] = map.textures[i].get();
    replacementTextures.assign(map.replacements.begin(), map.replacements.end());
    // Shader slots are positions in map.textures, so both side arrays are brought to exactly that
    // length: missing entries become no replacement and version 0, and surplus ones are cut off.
    replacementTextures.resize(map.textures.size(), nullptr);
    textureVersions.resize(map.textures.size(), 0);
    // assignTileTextures takes slots from the back of this list. It changes only this copy, so the
    // cache's own list still counts them as free.
    freeTextureIndices.assign(map.freeIndices.begin(), map.freeIndices.end());
    textureCount = static_cast<std::uint32_t>(map.textures.size());
    textureMapVersion = map.globalVersion;
    replacementsOn = map.replacementsEnabled;
  }
  // Bindings collected earlier name slots of an older snapshot, so they are dropped with it. Tiles
  // must therefore be assigned after this call; assigned before it, their copies would not be
  // bound.
  tileCopyBindings.clear();
  tileCopyBarriers.clear();
}

// Prepares the next slot for one pair: its constants, two variants of descriptor set 3, the vertex
// and index views, and the list of instances to record. drawFramebufferPair later finds all of it
// by the position of this call, counted from zero since beginWorkload.
void FramebufferRenderer::addFramebufferPair(const PairDescription& d) {
  pairSlotsUsed++;
  while (pairSlots.size() < pairSlotsUsed) {
    auto slot = std::make_unique<PairSlot>();
    rhi::RenderBufferSpec spec;
    // The buffer holds one FramebufferParams, so that type has to stay within this size for the
    // memcpy below.
    spec.size = 256;
    spec.heapType = rhi::RenderHeapType::UPLOAD;
    spec.flags = rhi::RenderBufferFlag::CONSTANT;
    slot->paramsBuffer = device->createBuffer(spec);
    // The two sets carry the same constants and background colour and differ in the depth binding.
    // One reads the pair's own depth while that is read-only, the other reads the placeholder
    // while the real depth is being written.
    slot->depthReadSet = std::make_unique<FramebufferParamsDescriptorSet>(device);
    slot->dummyDepthSet = std::make_unique<FramebufferParamsDescriptorSet>(device);
    pairSlots.push_back(std::move(slot));
  }
  PairSlot& S = *pairSlots[pairSlotsUsed - 1];
  // A refused pair still takes its slot, so that the slot positions the
  // caller draws by stay those of its calls; the slot then draws nothing.
  S.instanceListCount = 0;
  S.listOrder.clear();
  // With the depth target null, drawFramebufferPair returns early, which is how a slot left by one
  // of the returns below comes to draw nothing.
  S.targets = {};
  const Workload* workload = d.workload;
  // The smaller of the declared count and the stored pairs is the limit: with a count of 5 and 3
  // stored pairs, index 3 is refused.
  const std::uint32_t pairCount =
      workload != nullptr ? std::min<std::uint32_t>(workload->framebufferPairCount, workload->framebufferPairs.size()) : 0;
  if (workload == nullptr || d.pairIndex >= pairCount) {
    std::fprintf(stderr, "Framebuffer pair %u is not in the workload (%u pairs); it is not drawn.\n", d.pairIndex,
                 pairCount);
    return;
  }
  if (d.targets.depthTarget == nullptr) {
    std::fprintf(stderr, "Framebuffer pair %u has no depth target; it is not drawn.\n", d.pairIndex);
    return;
  }
  // The target or the framebuffer cache that went without has said so.
  if (d.targets.framebuffer == nullptr) return;
  const FramebufferPair& pair = workload->framebufferPairs[d.pairIndex];
  const float sx = d.resolutionScale[0], sy = d.resolutionScale[1];

  FramebufferParams params;
  // The shaders get the target's size in unscaled units: a target 1280 wide at a scale of 4 gives
  // 320. A scale of zero would make this infinite, so the caller must pass non-zero scales.
  params.resolution[0] = float(d.targetWidth) / sx;
  params.resolution[1] = float(d.targetHeight) / sy;
  params.resolutionScale[0] = sx;
  params.resolutionScale[1] = sy;
  params.horizontalMisalignment = d.horizontalMisalignment;
  if (S.paramsBuffer != nullptr) {
    if (void* bytes = S.paramsBuffer->mapMemory()) {
      std::memcpy(bytes, &params, sizeof(params));
      S.paramsBuffer->unmapMemory();
    }
  }

  RenderTarget* color = d.targets.colorTarget;
  RenderTarget* depth = d.targets.depthTarget;
  rhi::RenderTexture* background = color != nullptr ? color->getResolvedTexture() : dummyColorTexture.get();
  rhi::RenderTextureView* backgroundView =
      color != nullptr ? color->getResolvedTextureView() : dummyColorView.get();
  for (FramebufferParamsDescriptorSet* set : {S.depthReadSet.get(), S.dummyDepthSet.get()}) {
    if (set->descriptorSet == nullptr) continue;
    set->descriptorSet->writeBuffer(set->FbParams, S.paramsBuffer.get(), sizeof(FramebufferParams), nullptr, nullptr);
    set->descriptorSet->writeTexture(set->backgroundColor, background, RenderTextureLayout::SHADER_READ,
                                     backgroundView);
  }
  if (S.depthReadSet->descriptorSet != nullptr) {
    S.depthReadSet->descriptorSet->writeTexture(S.depthReadSet->gBackgroundDepth, depth->texture.get(),
                                                RenderTextureLayout::DEPTH_READ, depth->textureView.get());
  }
  if (S.dummyDepthSet->descriptorSet != nullptr) {
    S.dummyDepthSet->descriptorSet->writeTexture(S.dummyDepthSet->gBackgroundDepth, dummyDepthTexture.get(),
                                                 RenderTextureLayout::DEPTH_READ, dummyDepthView.get());
  }

  const UberShaderSet* uber = d.uberShaders;
  // Without an uber shader set the layout stays null, and recordInstanceList then records the
  // pair's clears but none of its draws.
  S.uberLayout = uber != nullptr ? uber->pipelineLayout.get() : nullptr;
  // The order is relied on when recording: entries 0 and 1 are drawn one after the other, while
  // entry 2 is drawn alone for instances flagged SingleNoisePass.
  S.noisePipelines[0] = uber != nullptr ? uber->noiseAddPipeline.get() : nullptr;
  S.noisePipelines[1] = uber != nullptr ? uber->noiseSubtractPipeline.get() : nullptr;
  S.noisePipelines[2] = uber != nullptr ? uber->noiseSubtractAltPipeline.get() : nullptr;

  const DrawBuffers empty;
  const DrawBuffers& b = d.buffers != nullptr ? *d.buffers : empty;
  // The 64-bit counts keep the byte sizes below from wrapping before vertexView clamps them: 300
  // million positions of 16 bytes are 4,800,000,000 bytes, more than 32 bits can hold.
  const std::uint64_t n = b.rspVertexCount, r = b.rdpVertexCount;
  S.rspVertexViews[0] = vertexView(b.rspPositions, 16 * n);
  S.rspVertexViews[1] = vertexView(b.rspTexcoords, 8 * n);
  S.rspVertexViews[2] = vertexView(b.rspColors, 16 * n);
  S.rdpVertexViews[0] = vertexView(b.rdpPositions, 16 * r);
  S.rdpVertexViews[1] = vertexView(b.rdpTexcoords, 8 * r);
  S.rdpVertexViews[2] = vertexView(b.rdpColors, 16 * r);
  // Clearing the two low bits drops a trailing partial index: 14 bytes become 12, which is three
  // whole indices.
  S.faceIndexView = indexView(b.faceIndices, b.faceIndexBytes & ~std::uint64_t(3));
  S.testZIndexBuffer = b.testZIndices;
  S.testZIndexView = indexView(b.testZIndices, b.testZIndexBytes);
  S.targets = d.targets;

  PlacementParams placement;
  placement.nativeWidth = d.nativeWidth;
  placement.nativeHeight = d.nativeHeight;
  placement.targetWidth = d.targetWidth;
  placement.targetHeight = d.targetHeight;
  placement.resolutionScale[0] = sx;
  placement.resolutionScale[1] = sy;
  placement.nativeAspect = d.nativeAspect;
  placement.targetAspect = d.targetAspect;
  placement.originWeight = d.originWeight;
  placement.horizontalMisalignment = d.horizontalMisalignment;
  placement.ubershadersOnly = d.ubershadersOnly;
  placement.noisePasses = d.noisePasses;
  placement.singleNoisePass = d.singleNoisePass;
  placement.maxDrawCalls = d.maxDrawCalls;
  placement.hasColorTarget = color != nullptr;
  placement.findSpecializedShader = d.findSpecializedShader;
  placement.uberShaders = uber;

  if (S.instanceLists.empty()) S.instanceLists.emplace_back();
  std::vector<std::uint32_t>& list = S.instanceLists[0];
  list.clear();
  // The numbers put in the list are positions in both instances and renderIndices;
  // recordInstanceList looks up both with the same number and pushes it to the shaders. Unlike
  // pointers, positions stay valid when later pairs make the vectors grow.
  placeFramebufferPair(placement, *workload, pair, renderIndices, instances, list, S.viewport);
  // A pair that placed nothing gets no list entry. Drawing its slot then records just the opening
  // barriers and the framebuffer binding.
  if (!list.empty()) {
    S.listOrder.push_back({0, 0});
    S.instanceListCount = 1;
  }
}

// Fills the texture fields of gpuTiles[i] from tiles[i], so both arrays need count entries. A tile
// made from a framebuffer copy takes a texture slot for itself, while other tiles ask the cache by
// hash. It needs the free slots and the count taken by copyTextureCacheState, and has to run
// before updateDescriptorSets, which writes the bindings gathered here.
void FramebufferRenderer::assignTileTextures(const DrawCallTile* tiles, std::uint32_t count, GPUTile* gpuTiles,
                                             const TileCopyTextures& tileCopies, TextureCache& cache,
                                             std::uint64_t frame) {
  std::uint32_t withoutSlot = 0;
  for (std::uint32_t i = 0; i < count; i++) {
    const DrawCallTile& tile = tiles[i];
    // A skipped tile keeps the GPU record it came with; the same happens below when its copy is
    // not found.
    if (tile.valid == 0) continue;
    GPUTile& gpu = gpuTiles[i];
    if (tile.fromTileCopy != 0) {
      // The result may sit in storage that the next lookup overwrites, so its values are copied
      // out within this iteration.
      const TileCopyTexture* copy = tileCopies(tile.hash);
      if (copy == nullptr) continue;
      // The shaders index at most kMaxTextureSlots textures: a copy past
      // them keeps its record, as a missing copy does.
      std::uint32_t slot = kMaxTextureSlots;
      // Holes in the cache's slot array are used first. Otherwise the copy is appended at
      // textureCount, which then grows past the size of the map and is what updateDescriptorSets
      // takes as the number of slots in use. Two tiles that sample the same copy take two slots.
      if (!freeTextureIndices.empty() && freeTextureIndices.back() < kMaxTextureSlots) {
        slot = freeTextureIndices.back();
        freeTextureIndices.pop_back();
      } else if (textureCount < kMaxTextureSlots) {
        slot = textureCount++;
      }
      if (slot >= kMaxTextureSlots) {
        withoutSlot++;
        continue;
      }
      // Texels map onto the copy's pixels by the copy's own extent in
      // texels: what the tile may address can be far wider (a background's
      // tile wraps at 32768 texels) or narrower than the region copied.
      const float tileWidth = float(std::max<std::uint16_t>(tile.tileCopyWidth, 1));
      const float tileHeight = float(std::max<std::uint16_t>(tile.tileCopyHeight, 1));
      // A copy 640 pixels wide that covers 320 texels gives a scale of 2, so texel 100 maps to
      // pixel 200. The lower limit of 1 on the extents keeps an empty one from dividing by zero.
      gpu.tcScale[0] = float(copy->width) / tileWidth;
      gpu.tcScale[1] = float(copy->height) / tileHeight;
      gpu.ulScale[0] = copy->ulScaleS ? gpu.tcScale[0] : 1.0f;
      gpu.ulScale[1] = copy->ulScaleT ? gpu.tcScale[1] : 1.0f;
      gpu.texelShift[0] = copy->texelShift[0];
      gpu.texelShift[1] = copy->texelShift[1];
      gpu.texelMask[0] = copy->texelMask[0];
      gpu.texelMask[1] = copy->texelMask[1];
      // Nothing is bound yet: updateDescriptorSets writes the descriptor and uploadBuffers issues
      // the barrier. The texture must stay alive until the draws that sample it have run.
      tileCopyBindings.push_back({copy->texture, slot, nullptr});
      tileCopyBarriers.push_back({copy->texture, RenderTextureLayout::SHADER_READ});
      gpu.textureIndex = slot;
      gpu.textureDimensions[0] = float(copy->textureWidth);
      gpu.textureDimensions[1] = float(copy->textureHeight);
      gpu.textureDimensions[2] = 1.0f;
      // Bit 0: sampled directly (no reinterpretation); bits 1 and 2 set,
      // bits 3 and 4 cleared.
      gpu.flags = (gpu.flags & ~0x1Fu) | ((tile.reinterpret ^ 7u) & 0x1Fu);
    } else {
      std::uint32_t slot = 0;
      float scale[2] = {1.0f, 1.0f};
      float dimensions[3] = {0.0f, 0.0f, 0.0f};
      bool hasReplacement = false, mipmaps = false, halfShift = false;
      cache.lookupTextureInfo(tile.hash, frame, slot, scale, dimensions, hasReplacement, mipmaps, halfShift);
      gpu.tcScale[0] = gpu.ulScale[0] = scale[0];
      gpu.tcScale[1] = gpu.ulScale[1] = scale[1];
      for (int k = 0; k < 3; k++) gpu.textureDimensions[k] = dimensions[k];
      // A shift of zero and a mask of all ones change nothing; only tile copies bring values of
      // their own. They are written out so that nothing from an earlier use of the record remains.
      gpu.texelShift[0] = gpu.texelShift[1] = 0;
      gpu.texelMask[0] = gpu.texelMask[1] = 0xFFFFFFFFu;
      gpu.textureIndex = slot;
      // Six bits are replaced here against five for a tile copy, since bit 5 carries the half
      // shift reported by the cache. A replacement with mipmaps and no half shift sets bits 1 and
      // 4, which is 0x12.
      std::uint32_t flags = gpu.flags & ~0x3Fu;
      if (hasReplacement) flags |= 1u << 1;
      // Held back when a replacement is found, so bits 1 and 3 do not appear together.
      if (!hasReplacement && tile.exceedsTMEM != 0) flags |= 1u << 3;
      if (mipmaps) flags |= 1u << 4;
      if (halfShift) flags |= 1u << 5;
      gpu.flags = flags;
    }
  }
  // Counted in the loop and reported once, so a workload with many such tiles prints one message
  // per call.
  if (withoutSlot > 0) {
    std::fprintf(stderr, "%u tile copies found no texture slot (the shaders hold %u); they sample nothing new.\n",
                 withoutSlot, kMaxTextureSlots);
  }
}

// Queues the two buffers this renderer fills itself, then writes the descriptor sets. The uploads
// go first because the sets take the gpuBuffer pointers of the same destinations.
void FramebufferRenderer::updateParameterBuffers(CommandWorker* worker, const DrawBuffers& buffers) {
  uploads.clear();
  BufferUpload indices;
  indices.source = renderIndices.data();
  indices.first = 0;
  // The range is fixed at the present size, so the workload's pairs must all have been added by
  // now; the records of a later one would be absent from the upload.
  indices.end = renderIndices.size();
  indices.stride = sizeof(RenderIndices);
  indices.usage = rhi::RenderBufferFlag::STORAGE;
  indices.destination = &renderIndicesBuffer;
  uploads.push_back(indices);
  BufferUpload frame;
  frame.source = &frameParams;
  frame.first = 0;
  frame.end = 1;
  frame.stride = sizeof(FrameParams);
  frame.usage = rhi::RenderBufferFlag::CONSTANT;
  frame.destination = &frameParamsBuffer;
  uploads.push_back(frame);
  uploadWorker->queueUploads(worker, uploads);
  updateDescriptorSets(buffers);
  updateVertexTestZSet(buffers);
}

// Brings the main set and the texture array up to date. A cache texture is written only if its
// version differs from the one last recorded for its slot, so whatever makes those records untrue,
// such as a new set or a changed replacement switch, has to reset them.
void FramebufferRenderer::updateDescriptorSets(const DrawBuffers& buffers) {
  // Never more than the shaders declare; past that, slots are not bound.
  const std::uint32_t needed = std::min(textureCount + 1, kMaxTextureSlots);
  if (textureDescriptorSet != nullptr && textureDescriptorSet->upperBound >= needed) {
    if (replacementsOn != boundReplacementsOn) {
      // The switch changes which texture a slot should show even where its version stays the same,
      // so the records are dropped to have the slots written again.
      boundTextureVersions.clear();
      boundTextureMapVersion = 0;
      boundReplacementsOn = replacementsOn;
    }
  } else {
    // Leaves room to grow, so that a few more textures do not remake the set: 100 textures give
    // (300 + 3) / 2 = 151 slots, and none still give 1. The result is at least textureCount + 1
    // unless the shader limit cuts it. The sum is 64-bit, so tripling the count cannot wrap.
    const std::uint32_t bound =
        static_cast<std::uint32_t>(std::min<std::uint64_t>((3ull * textureCount + 3) / 2, kMaxTextureSlots));
    // The old set is released before its successor is made, so recorded work that uses it must
    // have finished by this point.
    textureDescriptorSet.reset();
    textureDescriptorSet = std::make_unique<TextureArrayDescriptorSet>(device, bound);
    boundTextureVersions.clear();
    boundTextureMapVersion = 0;
    boundReplacementsOn = replacementsOn;
  }

  if (rhi::RenderDescriptorSet* main = mainDescriptorSet->descriptorSet.get()) {
    if (frameParamsBuffer.gpuBuffer != nullptr) {
      main->writeBuffer(mainDescriptorSet->FrParams, frameParamsBuffer.gpuBuffer.get(), sizeof(FrameParams), nullptr,
                        nullptr);
    }
    writeStructured(main, mainDescriptorSet->instanceRenderIndices,
                    bufferOrPlaceholder(renderIndicesBuffer.gpuBuffer.get()), sizeof(RenderIndices));
    writeStructured(main, mainDescriptorSet->instanceRDPParams, bufferOrPlaceholder(buffers.rdpParams),
                    sizeof(RDPParams));
    writeStructured(main, mainDescriptorSet->RDPTiles, bufferOrPlaceholder(buffers.rdpTiles), sizeof(RDPTile));
    writeStructured(main, mainDescriptorSet->GPUTiles, bufferOrPlaceholder(buffers.gpuTiles), sizeof(GPUTile));
    writeStructured(main, mainDescriptorSet->DynamicRenderParams, bufferOrPlaceholder(buffers.renderParams),
                    sizeof(RenderParams));
  }

  rhi::RenderDescriptorSet* textures = textureDescriptorSet->descriptorSet.get();
  const std::uint32_t writable = textureDescriptorSet->upperBound;
  // New entries start at version 0. Shrinking forgets the slots past the end, so they are written
  // again if the count grows back.
  boundTextureVersions.resize(textureCount, 0);
  // The map's global version is the quick test: while it matches, no cache slot has changed and
  // the loop is skipped.
  if (textureMapVersion != boundTextureMapVersion) {
    const std::size_t slots = std::min<std::size_t>(textureVersions.size(), boundTextureVersions.size());
    for (std::size_t i = 0; i < slots; i++) {
      if (textureVersions[i] == boundTextureVersions[i]) continue;
      // Recorded before the checks below, so a slot with nothing to bind is not looked at again
      // until its version changes.
      boundTextureVersions[i] = textureVersions[i];
      const CachedTexture* cached = cachedTextures[i];
      if (cached == nullptr || i >= writable || textures == nullptr) continue;
      const CachedTexture* replacement = replacementTextures[i];
      rhi::RenderTexture* texture = nullptr;
      // A replacement counts only once its texture exists. Until then the slot shows the cached
      // texture itself, or its tmem texture if that is still missing.
      if (replacementsOn && replacement != nullptr && replacement->texture != nullptr) {
        texture = replacement->texture.get();
      } else {
        texture = cached->texture != nullptr ? cached->texture.get() : cached->tmem.get();
      }
      if (texture == nullptr) continue;
      textures->writeTexture(textureDescriptorSet->gTextures + static_cast<std::uint32_t>(i), texture,
                             RenderTextureLayout::SHADER_READ, nullptr);
    }
    boundTextureMapVersion = textureMapVersion;
  }
  // Written on every call without a version test, because the copies and their slots are chosen
  // anew for each snapshot.
  for (const TileCopyBinding& binding : tileCopyBindings) {
    if (binding.slot >= writable || textures == nullptr) continue;
    textures->writeTexture(textureDescriptorSet->gTextures + binding.slot, binding.texture,
                           RenderTextureLayout::SHADER_READ, binding.view);
    // A cache texture that later takes this slot must be written again.
    if (binding.slot < boundTextureVersions.size()) boundTextureVersions[binding.slot] = 0;
  }
}

// Gives a table binding a buffer to point at when the workload has none. One buffer, made on first
// need, serves the different tables. The result can still be null if the device could not make it,
// and writeStructured then skips the binding.
const rhi::RenderBuffer* FramebufferRenderer::bufferOrPlaceholder(const rhi::RenderBuffer* buffer) {
  if (buffer != nullptr) return buffer;
  if (placeholderBuffer == nullptr) {
    rhi::RenderBufferSpec spec;
    spec.size = 256;  // a whole record of every table
    spec.heapType = rhi::RenderHeapType::DEFAULT;
    spec.flags = rhi::RenderBufferFlag::STORAGE;
    placeholderBuffer = device->createBuffer(spec);
  }
  return placeholderBuffer.get();
}

// Fills the set of the compute depth test: positions and face indices go in, the surviving face
// indices come out. No placeholders are used here, so a null buffer leaves its binding as it was.
void FramebufferRenderer::updateVertexTestZSet(const DrawBuffers& buffers) {
  if (vertexTestZDescriptorSet == nullptr) vertexTestZDescriptorSet = std::make_unique<VertexTestZDescriptorSet>(device);
  rhi::RenderDescriptorSet* set = vertexTestZDescriptorSet->descriptorSet.get();
  if (set == nullptr) return;
  writeStructured(set, vertexTestZDescriptorSet->screenPos, buffers.rspPositions, 16);
  writeStructured(set, vertexTestZDescriptorSet->srcFaceIndices, buffers.faceIndices, 4, buffers.faceIndexBytes);
  writeStructured(set, vertexTestZDescriptorSet->dstFaceIndices, buffers.testZIndices, 4, buffers.testZIndexBytes);
}

// The placeholders are bound where shaders may read them but are never
// drawn into: one clear when they are made, so no read ever sees memory
// that was never written.
void FramebufferRenderer::clearDummyTargets(rhi::RenderCommandList* list) {
  // A placeholder takes part only if it exists and has not been prepared yet, so remaking one
  // leaves the other and its layout alone.
  const bool color = !dummyColorReady && dummyColorTexture != nullptr;
  const bool depth = !dummyDepthReady && dummyDepthTexture != nullptr;
  rhi::RenderTextureBarrier barriers[2];
  std::uint32_t count = 0;
  if (color) barriers[count++] = {dummyColorTexture.get(), RenderTextureLayout::COLOR_WRITE};
  if (depth) barriers[count++] = {dummyDepthTexture.get(), RenderTextureLayout::DEPTH_WRITE};
  if (count != 0) {
    list->insertBarriers(Stage::GRAPHICS, nullptr, 0, barriers, count);
    const rhi::RenderTexture* colors[] = {dummyColorTexture.get()};
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = color ? colors : nullptr;
    spec.colorAttachmentsCount = color ? 1 : 0;
    spec.depthAttachment = depth ? dummyDepthTexture.get() : nullptr;
    // Kept with the textures: the recorded clear needs it until the list has run.
    dummyFramebuffer = device->createFramebuffer(spec);
    if (dummyFramebuffer != nullptr) {
      list->bindFramebuffer(dummyFramebuffer.get());
      if (color) list->clearColorAttachment(0, {0.0f, 0.0f, 0.0f, 0.0f});
      if (depth) list->clearDepthAttachment(true, false, 1.0f, 0);
    }
    count = 0;
    if (color) barriers[count++] = {dummyColorTexture.get(), RenderTextureLayout::SHADER_READ};
    if (depth) barriers[count++] = {dummyDepthTexture.get(), RenderTextureLayout::DEPTH_READ};
    list->insertBarriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, barriers, count);
  }
  // A placeholder that does not exist stays not ready. uploadBuffers then calls this again for the
  // next workload, which records nothing for it until it has been made.
  dummyColorReady = dummyColorTexture != nullptr;
  dummyDepthReady = dummyDepthTexture != nullptr;
}

// Records the copies of all the workers between two groups of barriers: destinations are made
// writable first, then filled, then made readable. It has to follow updateParameterBuffers, which
// queues this renderer's own uploads, and come before the draws in the same list.
void FramebufferRenderer::uploadBuffers(CommandWorker* worker, const std::vector<BufferUploadWorker*>& uploadWorkers,
                                        DrawDataDescriptorSets* drawDataSets, const RSPOutputBuffers& outputs) {
  rhi::RenderCommandList* list = worker->commandList.get();
  if (!dummyColorReady || !dummyDepthReady) clearDummyTargets(list);
  for (BufferUploadWorker* w : uploadWorkers) w->barriersBeforeCopy(worker);
  uploadWorker->barriersBeforeCopy(worker);
  for (BufferUploadWorker* w : uploadWorkers) w->recordCopies(worker);
  uploadWorker->recordCopies(worker);
  for (BufferUploadWorker* w : uploadWorkers) w->barriersAfterCopy(worker);
  // The RSP passes read the streams just copied; the renderer's own records
  // are read only by the draws, so their barriers can wait until after.
  if (drawDataSets != nullptr && fixedPipelines != nullptr) drawDataSets->recordRSPPasses(worker, *fixedPipelines, outputs);
  uploadWorker->barriersAfterCopy(worker);
  // Remembered for waitForUploads. The workers belong to the caller and have to live at least
  // until that call; they stay listed until the next uploadBuffers.
  pendingUploaders.assign(uploadWorkers.begin(), uploadWorkers.end());
  if (!tileCopyBarriers.empty()) {
    list->insertBarriers(Stage::GRAPHICS | Stage::COMPUTE, nullptr, 0, tileCopyBarriers.data(),
                         static_cast<std::uint32_t>(tileCopyBarriers.size()));
  }
}

// Chooses by sample count, because a shader reads a multisampled depth texture through a different
// texture type. An empty result means that the test cannot run, and recordInstanceList then draws
// test groups from the unfiltered face indices.
FramebufferRenderer::VertexTestZPass FramebufferRenderer::vertexTestZPass(const RenderTarget& color) const {
  if (fixedPipelines == nullptr || vertexTestZDescriptorSet == nullptr) return {};
  const bool multisampled = color.multisampling.sampleCount >= 2;
  const FixedPipelineSet& f = *fixedPipelines;
  VertexTestZPass pass;
  pass.pipeline = multisampled ? f.vertexTestZMSPipeline.get() : f.vertexTestZPipeline.get();
  pass.layout = multisampled ? f.vertexTestZMSLayout.get() : f.vertexTestZLayout.get();
  return pass;
}

// Binds what the draws of a list share, at the start of a list and again after a compute pass has
// disturbed it. The same texture array serves as sets 1 and 2. Set 3 must match the depth layout
// in force: the real depth may be bound only while it is read-only. The caller makes sure that the
// layout and the texture set exist.
void FramebufferRenderer::bindListState(rhi::RenderCommandList* list, PairSlot& S, bool depthReadState) {
  list->bindGraphicsLayout(S.uberLayout);
  list->bindGraphicsDescriptorSet(mainDescriptorSet->descriptorSet.get(), 0);
  list->bindGraphicsDescriptorSet(textureDescriptorSet->descriptorSet.get(), 1);
  list->bindGraphicsDescriptorSet(textureDescriptorSet->descriptorSet.get(), 2);
  FramebufferParamsDescriptorSet& set3 = depthReadState ? *S.depthReadSet : *S.dummyDepthSet;
  list->bindGraphicsDescriptorSet(set3.descriptorSet.get(), 3);
  list->setViewports(&S.viewport, 1);
}

// Replays the slot filled by the addFramebufferPair call of the same position. Both targets start
// out writable. The last draws may leave the depth read-only, and nothing here undoes that at the
// end; the next pair on that target begins with a barrier of its own.
void FramebufferRenderer::drawFramebufferPair(CommandWorker* worker, std::uint32_t slotIndex) {
  if (slotIndex >= pairSlotsUsed) {
    std::fprintf(stderr, "No framebuffer pair was prepared at position %u (%u this workload).\n", slotIndex,
                 pairSlotsUsed);
    return;
  }
  PairSlot& S = *pairSlots[slotIndex];
  RenderTarget* color = S.targets.colorTarget;
  RenderTarget* depth = S.targets.depthTarget;
  if (depth == nullptr || S.targets.framebuffer == nullptr) return;
  // A target whose textures are not made yet has nothing to draw into.
  if (depth->isEmpty() || (color != nullptr && color->isEmpty())) return;
  rhi::RenderCommandList* list = worker->commandList.get();

  // Keeps its capacity from pair to pair, which saves an allocation per call, and gives each
  // recording thread a vector of its own.
  thread_local std::vector<rhi::RenderTextureBarrier> barriers;
  barriers.clear();
  if (color != nullptr) barriers.push_back({color->texture.get(), RenderTextureLayout::COLOR_WRITE});
  barriers.push_back({depth->texture.get(), RenderTextureLayout::DEPTH_WRITE});
  list->insertBarriers(Stage::GRAPHICS, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
  list->bindFramebuffer(S.targets.framebuffer);
  bool depthReadState = false;
  for (const PairSlot::ListEntry& entry : S.listOrder) {
    // A list starts with writable depth, so a read-only state left by the one before it is undone
    // first, framebuffer included.
    if (depthReadState) {
      textureBarrier(list, Stage::GRAPHICS, depth->texture.get(), RenderTextureLayout::DEPTH_WRITE);
      list->bindFramebuffer(S.targets.framebuffer);
      depthReadState = false;
    }
    recordInstanceList(list, S, S.instanceLists[entry.listIndex], depthReadState);
  }
  // The draws went into the targets' own textures, while shaders read the background from the
  // resolved one. The marks record that the two may now differ.
  if (color != nullptr) color->markResolvePending();
  depth->markResolvePending();
}

// Records the instances in list order and binds only what changed since the last draw. The local
// last values mirror the state of the command list, so a step that changes bindings by another
// route must reset them, as the noise passes and the depth test do. depthReadState goes in and
// out: it says whether the depth target is now read-only, and must change together with the
// barrier, the framebuffer and set 3.
void FramebufferRenderer::recordInstanceList(rhi::RenderCommandList* list, PairSlot& S,
                                             const std::vector<std::uint32_t>& indices, bool& depthReadState) {
  RenderTarget* color = S.targets.colorTarget;
  RenderTarget* depth = S.targets.depthTarget;
  // Draws and depth tests need the raster layout and its sets, which a pair
  // without a colour target never binds: such a pair records its clears only.
  const bool canDraw = color != nullptr && S.uberLayout != nullptr && textureDescriptorSet != nullptr;
  if (canDraw) bindListState(list, S, depthReadState);
  const VertexTestZPass testZ = canDraw ? vertexTestZPass(*color) : VertexTestZPass{};

  std::uint32_t lastKind = kNoKind;
  int lastTestZBit = -1;
  bool scissorSet = false;
  TargetRect lastScissor;
  const rhi::RenderPipeline* lastPipeline = nullptr;
  bool pipelineSet = false;

  for (const std::uint32_t index : indices) {
    const Instance& instance = instances[index];
    if (isDrawKind(instance.kind)) {
      if (!canDraw) continue;
      const bool rsp = instance.kind == InstanceKind::RSPTriangles;
      // Without its pass a test group draws as if every test passed: from
      // the face indices themselves, which a passing test copies unchanged.
      const bool grouped = (instance.flags & Instance::ReadsTestZIndices) != 0;
      const int testZBit = grouped && testZ.runs() ? 1 : 0;
      // For a test group, instance.start counts in the filtered index buffer. Falling back to the
      // plain face indices therefore needs the start kept in renderIndices.
      const std::uint32_t start =
          rsp && grouped && testZBit == 0 ? renderIndices[index].faceIndicesStart : instance.start;
      // RSP triangles also rebind when they move between filtered and plain indices, since these
      // are separate index buffers. The other draw kinds use no index buffer, so the bit is not
      // compared for them.
      if (std::uint32_t(instance.kind) != lastKind || (rsp && testZBit != lastTestZBit)) {
        list->bindVertexBuffers(0, rsp ? S.rspVertexViews : S.rdpVertexViews, 3, kInputSlots);
        if (rsp) list->bindIndexBuffer(testZBit != 0 ? &S.testZIndexView : &S.faceIndexView);
        else list->bindIndexBuffer(nullptr);
        lastKind = std::uint32_t(instance.kind);
        lastTestZBit = testZBit;
      }
      // Dropped only after the streams were bound, so the record of what is bound still holds for
      // the next draw.
      if (instance.scissor.isEmpty() || instance.pipeline == nullptr) continue;
      const std::uint32_t omL = instance.renderParams.omL;
      // The layout, the framebuffer and set 3 change together, as depth cannot be written while
      // shaders read it. A draw that is neither decal nor depth updating keeps the current state,
      // which saves a barrier.
      if (((omL >> 10) & 3u) == kDecalDepthMode && !depthReadState) {
        textureBarrier(list, Stage::GRAPHICS, depth->texture.get(), RenderTextureLayout::DEPTH_READ);
        list->bindFramebuffer(S.targets.readOnlyDepthFramebuffer);
        depthReadState = true;
        list->bindGraphicsDescriptorSet(S.depthReadSet->descriptorSet.get(), 3);
      } else if ((omL & kDepthUpdateBit) != 0 && depthReadState) {
        textureBarrier(list, Stage::GRAPHICS, depth->texture.get(), RenderTextureLayout::DEPTH_WRITE);
        list->bindFramebuffer(S.targets.framebuffer);
        depthReadState = false;
        list->bindGraphicsDescriptorSet(S.dummyDepthSet->descriptorSet.get(), 3);
      }
      if (!scissorSet || !(instance.scissor == lastScissor)) {
        const rhi::RenderRect rect{instance.scissor.left, instance.scissor.top, instance.scissor.right,
                                   instance.scissor.bottom};
        list->setScissors(&rect, 1);
        lastScissor = instance.scissor;
        scissorSet = true;
      }
      if (!pipelineSet || instance.pipeline != lastPipeline) {
        list->bindPipeline(instance.pipeline);
        lastPipeline = instance.pipeline;
        pipelineSet = true;
      }
      RasterParams constants;
      // The shaders use this number to find the instance's entry in the uploaded renderIndices
      // table.
      constants.renderIndex = index;
      constants.screenScale[0] = instance.screenScale[0];
      constants.screenScale[1] = instance.screenScale[1];
      constants.screenOffset[0] = instance.screenOffset[0];
      constants.screenOffset[1] = instance.screenOffset[1];
      list->pushGraphicsConstants(0, &constants, 0, sizeof(constants));
      // Three vertices per triangle, so 5 triangles give 15. For RSP draws start counts indices;
      // for the others it counts vertices in the RDP streams.
      const std::uint32_t vertices = 3 * instance.triangleCount;
      auto draw = [&] {
        if (rsp) list->drawIndexedInstanced(vertices, 1, start, 0, 0);
        else list->drawInstanced(vertices, 1, start, 0);
      };
      draw();
      // The noise passes repeat the same geometry with the same constants and scissor. Adding and
      // subtracting belong together, so if either pipeline is missing, neither pass is drawn.
      if ((instance.flags & Instance::NoisePasses) != 0) {
        if ((instance.flags & Instance::SingleNoisePass) != 0) {
          if (S.noisePipelines[2] != nullptr) {
            list->bindPipeline(S.noisePipelines[2]);
            draw();
          }
        } else if (S.noisePipelines[0] != nullptr && S.noisePipelines[1] != nullptr) {
          list->bindPipeline(S.noisePipelines[0]);
          draw();
          list->bindPipeline(S.noisePipelines[1]);
          draw();
        }
        // A noise pipeline may be bound now, so the next draw must bind its own even if it equals
        // lastPipeline.
        pipelineSet = false;
      }
    } else if (instance.kind == InstanceKind::Clear) {
      // A pair with a colour target clears that one; a pair without it clears its depth, with the
      // value taken from the first component.
      const RenderTarget* target = color != nullptr ? color : depth;
      // Clears must stay inside the attachment; one past it (a target that
      // shrank in a resolution change) clears what lies inside.
      const TargetRect whole{0, 0, std::int32_t(std::min<std::uint32_t>(target->width, 0x7FFFFFFF)),
                             std::int32_t(std::min<std::uint32_t>(target->height, 0x7FFFFFFF))};
      const TargetRect& r = instance.clearRect;
      // On a target of 320 by 240, a rectangle from -8 to 400 across and 0 to 300 down clips to 0,
      // 0, 320, 240. That equals the whole target, so the clear is recorded without a rectangle.
      const TargetRect clipped{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, whole.right),
                               std::min(r.bottom, whole.bottom)};
      if (clipped.isEmpty()) continue;
      const rhi::RenderRect rect{clipped.left, clipped.top, clipped.right, clipped.bottom};
      const bool all = clipped == whole;
      if (color != nullptr) {
        const rhi::RenderColor value{instance.clearValue[0], instance.clearValue[1], instance.clearValue[2],
                                     instance.clearValue[3]};
        list->clearColorAttachment(0, value, all ? nullptr : &rect, all ? 0 : 1);
      } else {
        list->clearDepthAttachment(true, false, instance.clearValue[0], 0, all ? nullptr : &rect, all ? 0 : 1);
      }
    } else if (instance.kind == InstanceKind::VertexTestZ) {
      if (!testZ.runs()) continue;
      // The pass reads the depth in a compute shader: the barrier names that
      // stage too, also when a decal draw already made the depth read-only,
      // or the test could run before the pair's depth writes land.
      textureBarrier(list, Stage::GRAPHICS | Stage::COMPUTE, depth->texture.get(), RenderTextureLayout::DEPTH_READ);
      if (!depthReadState) {
        list->bindFramebuffer(S.targets.readOnlyDepthFramebuffer);
        depthReadState = true;
        list->bindGraphicsDescriptorSet(S.depthReadSet->descriptorSet.get(), 3);
      }
      // The dispatch writes the indices that later draws read, so the buffer changes access on
      // both sides of it. Without the second barrier a draw could fetch indices that are not
      // written yet.
      bufferBarrier(list, Stage::COMPUTE, S.testZIndexBuffer, rhi::RenderBufferAccess::WRITE);
      list->bindPipeline(testZ.pipeline);
      list->bindComputeLayout(testZ.layout);
      list->pushComputeConstants(0, &instance.testZ, 0, sizeof(instance.testZ));
      list->bindComputeDescriptorSet(vertexTestZDescriptorSet->descriptorSet.get(), 0);
      list->bindComputeDescriptorSet(S.depthReadSet->descriptorSet.get(), 1);
      list->dispatch(1, 1, 1);
      bufferBarrier(list, Stage::GRAPHICS, S.testZIndexBuffer, rhi::RenderBufferAccess::READ);
      // The compute pass replaced the pipeline, so the shared raster state is bound again.
      // Resetting the local records below makes the next draw bind its streams, scissor and
      // pipeline as well.
      bindListState(list, S, depthReadState);
      lastKind = kNoKind;
      lastTestZBit = -1;
      scissorSet = false;
      pipelineSet = false;
    }
  }
}

// Waits for this renderer's worker and for those passed to the last uploadBuffers call, whose
// pointers must still be valid.
void FramebufferRenderer::waitForUploads() {
  uploadWorker->awaitUploads();
  for (BufferUploadWorker* w : pendingUploaders) w->awaitUploads();
}

// Drops the placeholders so that the next beginWorkload makes new ones, for example with another
// sample count. No recorded work may still be using them.
void FramebufferRenderer::releaseDummyTargets() {
  // The framebuffer and the views refer to the textures, so they go first.
  dummyFramebuffer.reset();
  dummyColorView.reset();
  dummyDepthView.reset();
  dummyColorTexture.reset();
  dummyDepthTexture.reset();
  dummyColorReady = false;
  dummyDepthReady = false;
}

// The lookup behind TileCopyTextures, with the TrackerTileCopies object as its context. A found
// copy is returned in the object's scratch record, so the next successful call overwrites it and
// one object cannot serve two threads at once.
const FramebufferRenderer::TileCopyTexture* TrackerTileCopies::find(void* context, std::uint64_t id) {
  auto& self = *static_cast<TrackerTileCopies*>(context);
  const TileCopy* copy = self.tracker.findTileCopy(id);
  // A copy that could not be made this recording has nothing to sample.
  if (copy == nullptr || copy->texture == nullptr || copy->skip != 0) return nullptr;
  FramebufferRenderer::TileCopyTexture& out = self.scratch;
  out.texture = copy->texture.get();
  out.width = copy->width;
  out.height = copy->height;
  out.textureWidth = copy->textureWidth;
  out.textureHeight = copy->textureHeight;
  out.ulScaleS = copy->ulScaleS != 0;
  out.ulScaleT = copy->ulScaleT != 0;
  for (int i = 0; i < 2; i++) {
    out.texelShift[i] = copy->texelShift[i];
    out.texelMask[i] = copy->texelMask[i];
  }
  return &out;
}

// Pairs a lookup function with the compiler's address. The lambda captures nothing and gets the
// compiler back through the context pointer, so the compiler must outlive each PairDescription
// that carries the result.
RasterShaderLookup specializedShadersOf(RasterShaderCompiler& compiler) {
  return {[](void* context, const RenderParams& key) -> rhi::RenderPipeline* {
            RasterShader* shader = static_cast<RasterShaderCompiler*>(context)->findSpecializedShader(key);
            // A shader that is not found and one that has no pipeline both give null, which leaves
            // the caller a single case to test.
            return shader != nullptr ? shader->pipeline.get() : nullptr;
          },
          &compiler};
}

// Gathers plain pointers to the workload's GPU buffers with the counts of its CPU arrays. RSP
// vertices come from the outputs of the compute passes, RDP vertices straight from uploaded data.
// The result goes stale when the workload grows or remakes a buffer, so it has to be taken after
// that.
FramebufferRenderer::DrawBuffers drawBuffersOf(Workload& w) {
  FramebufferRenderer::DrawBuffers b;
  b.rspPositions = w.outputBuffers[Workload::kProcessedPositionsOutput].buffer.get();
  b.rspTexcoords = w.outputBuffers[Workload::kProcessedTexcoordsOutput].buffer.get();
  b.rspColors = w.outputBuffers[Workload::kProcessedColorsOutput].buffer.get();
  b.rspVertexCount = w.vertexCount();
  b.rdpPositions = w.bufferSets[Workload::kTriPositionsSet].gpuBuffer.get();
  b.rdpTexcoords = w.bufferSets[Workload::kTriTexcoordsSet].gpuBuffer.get();
  b.rdpColors = w.bufferSets[Workload::kTriColorsSet].gpuBuffer.get();
  // Four values make one position, matching the 16-byte stride used for the vertex view: 12 values
  // are 3 vertices.
  b.rdpVertexCount = static_cast<std::uint32_t>(w.triPositions.size() / 4);
  b.faceIndices = w.bufferSets[Workload::kFaceIndicesSet].gpuBuffer.get();
  b.faceIndexBytes = std::uint64_t(w.faceIndices.size()) * sizeof(std::uint32_t);
  b.testZIndices = w.outputBuffers[Workload::kFilteredFaceIndicesOutput].buffer.get();
  // faceTestCount counts indices, not triangles: 30 of them take 120 bytes.
  b.testZIndexBytes = std::uint64_t(w.faceTestCount) * sizeof(std::uint32_t);
  b.rdpParams = w.bufferSets[Workload::kRdpParamsSet].gpuBuffer.get();
  b.rdpTiles = w.bufferSets[Workload::kRdpTilesSet].gpuBuffer.get();
  b.gpuTiles = w.bufferSets[Workload::kGpuTilesSet].gpuBuffer.get();
  b.renderParams = w.bufferSets[Workload::kRenderParamsSet].gpuBuffer.get();
  return b;
}

// Names the same three buffers that drawBuffersOf uses as RSP vertex streams, so the draws read
// exactly what the RSP passes wrote.
RSPOutputBuffers rspOutputBuffersOf(Workload& w) {
  RSPOutputBuffers out;
  out.positions = w.outputBuffers[Workload::kProcessedPositionsOutput].buffer.get();
  out.texcoords = w.outputBuffers[Workload::kProcessedTexcoordsOutput].buffer.get();
  out.colors = w.outputBuffers[Workload::kProcessedColorsOutput].buffer.get();
  return out;
}

}  // namespace render
