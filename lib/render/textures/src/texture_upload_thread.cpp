// The body of the "Render Texture" thread: batches of queued uploads become
// textures with one copy submission, one compute submission and one wait.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

#include "render/image_decode.h"
#include "render/texture_cache.h"
#include "render/thread_naming.h"

namespace render {
namespace {

// Process-wide, so that debug names stay unique across caches.
std::atomic<std::uint64_t> tmemTextureCounter{0};
std::atomic<std::uint64_t> rgbaTextureCounter{0};

// Zero becomes 1 and anything above kMaxTextureSide is cut to it, so a texture can be created for
// the tile and the decode dispatch covers at least one group.
std::uint32_t decodedSide(std::uint32_t side) { return std::clamp<std::uint32_t>(side, 1, TextureCache::kMaxTextureSide); }

// A texture under construction and the hash it will be filed under. Entry i goes with batch[i],
// tmemUploadBuffers[i] and decodeDescriptorSets[i], so the order must not change; ownership passes
// to the map at the end of uploadBatch.
struct BatchTexture {
  std::uint64_t hash = 0;
  std::unique_ptr<CachedTexture> texture;
};

}  // namespace

// Each pass takes the queued work under uploadMutex, lets go of it for the slow GPU work in
// uploadBatch, then locks again to drop the finished uploads. When the running flag falls during
// the wait, whatever is queued is still uploaded once before the loop ends.
void TextureCache::runUploadThread() {
  nameCurrentThread(kTextureThreadName);
  std::vector<TextureUpload> batch;
  std::vector<ResolvedReplacement> pending;
  std::vector<StreamedTexture> streamed;
  while (uploadThreadRunning) {
    batch.clear();
    pending.clear();
    streamed.clear();
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(uploadMutex);
      // Stalled replacements are decoded here, in bursts as new places are reached.
      waitHandingBackIdleScratch(uploadCondition, lock, [this] {
        return !uploadThreadRunning || !uploadQueue.empty() || !pendingReplacements.empty() ||
               !streamedTextures.empty();
      });
      // Copied, not moved: uploads stay queued until they can be looked up.
      batch = uploadQueue;
      pending.insert(pending.end(), std::make_move_iterator(pendingReplacements.begin()),
                     std::make_move_iterator(pendingReplacements.end()));
      pendingReplacements.clear();
      for (StreamedTexture& t : streamedTextures) streamed.push_back(std::move(t));
      streamedTextures.clear();
      // Read with the records: unloading changes it under this lock too.
      generation = textureMap.replacementStore.generation;
    }
    // A wake-up for shutdown alone brings no work; going round again lets the loop condition see
    // the flag.
    if (batch.empty() && pending.empty() && streamed.empty()) continue;
    uploadBatch(batch, pending, streamed, generation);
    if (!batch.empty()) {
      std::lock_guard lock(uploadMutex);
      // Only the entries copied at the front are removed: with 3 copied and 5 queued by now, the
      // last 2 stay for the next pass. This relies on other code adding at the back only while the
      // batch runs.
      uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + static_cast<std::ptrdiff_t>(batch.size()));
    }
    batch.clear();
    // Notified after the erase, so a waiter that checks the queue no longer finds this batch in
    // it.
    uploadDoneCondition.notify_all();
  }
}

// Works in stages: adopt streamed textures, record copies, record decodes, wait for the GPU, then
// publish in the map. textureMapMutex is held only in short stretches, so packs may change between
// them; comparing generation and mapsRevision with the values seen earlier is how that is noticed.
void TextureCache::uploadBatch(std::vector<TextureUpload>& batch, std::vector<ResolvedReplacement>& pending,
                               std::vector<StreamedTexture>& streamed, std::uint64_t generation) {
  std::vector<rhi::RenderTextureBarrier> copyBarriers, directBarriers, finalBarriers;
  ReplacementStore& store = textureMap.replacementStore;
  if (!streamed.empty()) {
    std::lock_guard lock(textureMapMutex);
    // Textures streamed for packs unloaded since are dropped with them.
    const bool current = store.generation == generation;
    for (StreamedTexture& t : streamed) {
      if (!current || !store.hasPack(t.packIndex)) {
        textureMap.evictedTextures.push_back(std::move(t.texture));
        continue;
      }
      // The barrier takes its pointer before the texture is moved into the store. Moving the owner
      // leaves the object where it is, so the pointer stays good.
      finalBarriers.push_back({t.texture->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
      // Preloaded or streamed, a replacement lives in the pool: once no slot
      // uses it, the limit may push it out and the next need reads it again.
      store.addLoadedTexture(std::move(t.texture), t.packIndex, t.path, true, textureMap.evictedTextures);
      // Records that stalled on this path join pending, where applyReplacements now finds the
      // texture loaded. Erasing them keeps them from being applied twice.
      auto& waiting = store.waitingRecords[t.packIndex];
      auto [first, last] = waiting.equal_range(t.path);
      for (auto it = first; it != last; ++it) pending.push_back(std::move(it->second));
      waiting.erase(first, last);
    }
  }
  if (batch.empty() && pending.empty() && finalBarriers.empty()) return;
  {
    std::lock_guard lock(uploadPoolMutex);
    // One buffer per upload, kept for later batches. Reuse is possible because uploadBatch does
    // not return before the GPU has finished with them.
    while (tmemUploadBuffers.size() < batch.size()) {
      tmemUploadBuffers.push_back(
          uploadPool->createBuffer(rhi::RenderBufferSpec{kUploadBufferBytes, rhi::RenderHeapType::UPLOAD}));
    }
  }
  // Each upload needs its own set: all dispatches sit in one command list, and rewriting a shared
  // set would change what the earlier ones read.
  while (decodeDescriptorSets.size() < batch.size())
    decodeDescriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(directWorker->device));

  std::vector<BatchTexture> made(batch.size());
  rhi::RenderCommandList* copyList = copyWorker->commandList.get();
  copyList->beginRecording();
  for (std::size_t i = 0; i < batch.size(); i++) {
    TextureUpload& upload = batch[i];
    auto texture = std::make_unique<CachedTexture>();
    texture->creationFrame = upload.creationFrame;
    texture->format = rhi::RenderFormat::R8_UINT;
    // Display lists size tiles, and 0 happens; the map reports the size made.
    texture->width = upload.decodeTMEM ? decodedSide(upload.width) : upload.width;
    texture->height = upload.decodeTMEM ? decodedSide(upload.height) : upload.height;
    const auto byteCount = static_cast<std::uint32_t>(upload.bytesTMEM.size());
    rhi::RenderTextureSpec spec;
    spec.dimension = rhi::RenderTextureDimension::TEXTURE_1D;
    // The raw bytes become a one-row texture, one texel per byte. An empty upload still gets one
    // texel, as a texture cannot have zero width.
    spec.width = std::max<std::uint32_t>(byteCount, 1);
    spec.height = spec.depth = spec.mipLevels = spec.arraySize = 1;
    spec.format = rhi::RenderFormat::R8_UINT;
    texture->tmem = copyWorker->device->createTexture(spec);
    texture->tmem->setDebugName("Texture Cache TMEM #" + std::to_string(tmemTextureCounter++));
    texture->tlut = upload.tlut;
    texture->loadTile = upload.loadTile;
    texture->decodeTMEM = upload.decodeTMEM;
    if (byteCount != 0) {
      void* mapped = tmemUploadBuffers[i]->mapMemory();
      std::memcpy(mapped, upload.bytesTMEM.data(), byteCount);
      tmemUploadBuffers[i]->unmapMemory();
    }
    // Moved only after the copy into the upload buffer. From here on the sizes and the replacement
    // lookups read the bytes from the texture; the queue still has its own copy.
    texture->bytesTMEM = std::move(upload.bytesTMEM);
    copyBarriers.push_back({texture->tmem.get(), rhi::RenderTextureLayout::COPY_DEST});
    made[i] = {upload.hash, std::move(texture)};
  }
  copyList->insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, copyBarriers.data(),
                           static_cast<std::uint32_t>(copyBarriers.size()));

  for (std::size_t i = 0; i < batch.size(); i++) {
    CachedTexture& texture = *made[i].texture;
    const auto byteCount = static_cast<std::uint32_t>(texture.bytesTMEM.size());
    if (byteCount != 0) {
      copyList->copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(texture.tmem.get()),
                                  rhi::RenderTextureCopyLocation::PlacedFootprint(
                                      tmemUploadBuffers[i].get(), rhi::RenderFormat::R8_UINT, byteCount, 1, 1, byteCount));
    }
    // Recorded on the direct list, which starts only once the copies have signalled their
    // semaphore.
    directBarriers.push_back({texture.tmem.get(), rhi::RenderTextureLayout::SHADER_READ});
    // Uploads that need no decoding keep the R8_UINT format and get no RGBA texture.
    if (!texture.decodeTMEM) continue;
    texture.format = rhi::RenderFormat::R8G8B8A8_UNORM;
    rhi::RenderTextureSpec spec;
    spec.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
    spec.width = texture.width;
    spec.height = texture.height;
    spec.depth = spec.mipLevels = spec.arraySize = 1;
    spec.format = rhi::RenderFormat::R8G8B8A8_UNORM;
    spec.flags = rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS;
    texture.texture = directWorker->device->createTexture(spec);
    texture.texture->setDebugName("Texture Cache RGBA32 #" + std::to_string(rgbaTextureCounter++));
    TextureDecodeDescriptorSet& set = *decodeDescriptorSets[i];
    set.descriptorSet->writeTexture(set.TMEM, texture.tmem.get(), rhi::RenderTextureLayout::SHADER_READ);
    // The layouts named here are those the textures will have at the dispatch, after
    // directBarriers has run, not their present ones.
    set.descriptorSet->writeTexture(set.RGBA32, texture.texture.get(), rhi::RenderTextureLayout::GENERAL);
    directBarriers.push_back({texture.texture.get(), rhi::RenderTextureLayout::GENERAL});
  }
  std::uint64_t mapsRevision = 0;
  {
    std::lock_guard lock(textureMapMutex);
    // Read under the same lock as the lookups below, so a later difference means that the maps
    // changed after these textures were resolved.
    mapsRevision = store.mapsRevision;
    // If packs were unloaded since the batch was taken, the lookup is left to the last stage,
    // which sees the same mismatch and resolves against the current packs.
    if (store.generation == generation) {
      for (const BatchTexture& t : made) {
        const CachedTexture& texture = *t.texture;
        resolveReplacement(t.hash, texture.width, texture.height, texture.tlut, texture.loadTile, texture.bytesTMEM,
                           texture.decodeTMEM, pending, 0);
      }
    }
  }
  std::vector<Application> applications;
  // Must run while the copy list is open, since decoding images records into it, and before
  // finalBarriers is used, since it adds to them.
  applyReplacements(pending, generation, copyList, finalBarriers, applications);
  copyList->endRecording();
  const rhi::RenderCommandList* copyLists[] = {copyList};
  rhi::RenderCommandSemaphore* copyDone[] = {copySemaphore.get()};
  copyWorker->commandQueue->submitCommandLists(copyLists, 1, nullptr, 0, copyDone, 1, nullptr);

  rhi::RenderCommandList* directList = directWorker->commandList.get();
  const rhi::RenderBarrierStages stages = rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE;
  directList->beginRecording();
  directList->insertBarriers(stages, nullptr, 0, directBarriers.data(), static_cast<std::uint32_t>(directBarriers.size()));
  const bool canDecode = decodePass.pipeline != nullptr && decodePass.layout != nullptr;
  for (std::size_t i = 0; i < batch.size(); i++) {
    CachedTexture& texture = *made[i].texture;
    if (!texture.decodeTMEM) continue;
    // Added even when there is no pipeline to decode with, so the texture reaches the layout it is
    // sampled in either way.
    finalBarriers.push_back({texture.texture.get(), rhi::RenderTextureLayout::SHADER_READ});
    if (!canDecode) continue;
    const TileDescriptor& tile = texture.loadTile;
    // tmem and line count 64-bit words, and the shader gets bytes: a line of 16 becomes 128.
    const TextureDecodeCB constants{{texture.width, texture.height},
                                    tile.fmt,
                                    tile.siz,
                                    std::uint32_t{tile.tmem} * 8u,
                                    std::uint32_t{tile.line} * 8u,
                                    texture.tlut,
                                    tile.palette};
    directList->bindPipeline(decodePass.pipeline);
    directList->bindComputeLayout(decodePass.layout);
    directList->pushComputeConstants(0, &constants);
    directList->bindComputeDescriptorSet(decodeDescriptorSets[i]->descriptorSet.get(), 0);
    // Rounded up to whole groups of 8 by 8 texels, so a partial edge is covered: a width of 33
    // gives 5 groups, 32 gives 4.
    directList->dispatch((texture.width + 7) / 8, (texture.height + 7) / 8, 1);
  }
  if (!finalBarriers.empty())
    directList->insertBarriers(stages, nullptr, 0, finalBarriers.data(), static_cast<std::uint32_t>(finalBarriers.size()));
  directList->endRecording();
  const rhi::RenderCommandList* directLists[] = {directList};
  directWorker->commandQueue->submitCommandLists(directLists, 1, copyDone, 1, nullptr, 0,
                                                 directWorker->commandFence.get());
  directWorker->awaitFence();

  // Released only after the fence, as the copy list read from these buffers.
  replacementUploadBuffers.clear();
  std::vector<ResolvedReplacement> late;
  {
    std::lock_guard lock(textureMapMutex);
    // Packs loaded or edited since these textures were resolved re-resolved
    // the map without them: they are resolved against the packs as they
    // stand now. A load after an unload the batch already saw changes no
    // generation, only the maps.
    const bool stale = store.generation != generation;
    // A new generation always counts as a change; otherwise the revision saved when the batch was
    // resolved decides.
    const bool mapsChanged = stale || store.mapsRevision != mapsRevision;
    for (BatchTexture& t : made) {
      const CachedTexture& texture = *t.texture;
      if (mapsChanged)
        resolveReplacement(t.hash, texture.width, texture.height, texture.tlut, texture.loadTile, texture.bytesTMEM,
                           texture.decodeTMEM, late, 0);
      textureMap.add(t.hash, texture.creationFrame, std::move(t.texture));
    }
    // Links made for packs unloaded meanwhile would point at deleted textures.
    if (!stale)
      for (const Application& a : applications)
        textureMap.setReplacement(a.hash, a.replacement, a.resolvedShift == TextureShift::Half, a.counted);
    // Trimming follows the linking, so replacements that have just gained a slot are not judged as
    // unused.
    store.trimToLimit(textureMap.evictedTextures);
    if (!late.empty()) {
      // Here uploadMutex is taken inside textureMapMutex. Taking them the other way round
      // elsewhere could deadlock. The late records are picked up in the next pass, whose wait
      // condition checks pendingReplacements.
      std::lock_guard uploadLock(uploadMutex);
      pendingReplacements.insert(pendingReplacements.end(), std::make_move_iterator(late.begin()),
                                 std::make_move_iterator(late.end()));
    }
  }
  if (!late.empty()) uploadCondition.notify_all();
}

// Finds or loads the texture for each record but links nothing: the pairs go into applications,
// and the caller links them once the GPU is done. A record is skipped when its pack is gone or its
// file cannot be read or decoded.
void TextureCache::applyReplacements(std::vector<ResolvedReplacement>& pending, std::uint64_t generation,
                                     rhi::RenderCommandList* copyList,
                                     std::vector<rhi::RenderTextureBarrier>& finalBarriers,
                                     std::vector<Application>& applications) {
  ReplacementStore& store = textureMap.replacementStore;
  std::vector<std::uint8_t> fileBuffer;
  for (ResolvedReplacement& r : pending) {
    CachedTexture* replacement = nullptr;
    bool lowMip = false;
    const bool stream = r.resolvedOperation == TextureOperation::Stream;
    std::shared_ptr<FileSystem> fileSystem;
    {
      std::lock_guard lock(textureMapMutex);
      // Records of packs that are gone name indices and paths of no loaded pack.
      if (store.generation != generation || !store.hasPack(r.packIndex)) continue;
      replacement = store.findLoadedTexture(r.packIndex, r.path);
      if (replacement == nullptr && stream) {
        // Until the full texture is streamed in, its low mip version stands in. Its barrier is
        // recorded once, however many records share it.
        if (auto it = store.lowMipTextures.find(r.path); it != store.lowMipTextures.end() && it->second.texture) {
          if (!it->second.barrierRecorded) {
            finalBarriers.push_back({it->second.texture->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
            it->second.barrierRecorded = true;
          }
          replacement = it->second.texture.get();
          lowMip = true;
        }
        // insert reports true only for a path not yet requested, so ten records naming one file
        // queue a single read.
        if (store.requestedPaths[r.packIndex].insert(r.path).second) {
          {
            std::lock_guard streamLock(streamMutex);
            streamQueue.push_back({r.packIndex, r.path, false});
          }
          streamCondition.notify_all();
        }
        // A copy of the record waits even when a low mip is shown, so that uploadBatch can swap in
        // the full texture when it arrives.
        store.waitingRecords[r.packIndex].emplace(r.path, r);
        if (replacement == nullptr) continue;
      }
      if (replacement == nullptr) fileSystem = store.fileSystems[r.packIndex];
    }
    if (replacement == nullptr) {
      // Read outside the lock; the shared file system stays open meanwhile.
      if (readReplacementFile(*fileSystem, r.path, fileBuffer) == 0) continue;
      replacementUploadBuffers.emplace_back();
      std::unique_ptr<CachedTexture> texture =
          decodeImageToTexture(copyWorker->device, copyList, fileBuffer.data(), fileBuffer.size(),
                               replacementUploadBuffers.back(), nullptr, nullptr, replacementName(*fileSystem, r.path));
      if (!texture) continue;
      replacement = texture.get();
      std::lock_guard lock(textureMapMutex);
      // The lock was free during the read and decode, so the pack may have been unloaded
      // meanwhile. A rejected texture goes to evictedTextures instead of being destroyed here,
      // because the open copy list already refers to it.
      if (store.generation != generation || !fitsThePool(r.packIndex, r.path, texture->memorySize)) {
        textureMap.evictedTextures.push_back(std::move(texture));
        continue;
      }
      finalBarriers.push_back({replacement->texture.get(), rhi::RenderTextureLayout::SHADER_READ});
      // Stored at once, so a later record in this loop with the same path finds it loaded and does
      // not decode the file again.
      store.addLoadedTexture(std::move(texture), r.packIndex, r.path, true, textureMap.evictedTextures);
    }
    applications.push_back({r.hash, replacement, r.resolvedShift, !lowMip});
  }
}

}  // namespace render
