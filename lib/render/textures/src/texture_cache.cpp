/*
 * Sizes the texture pool, starts and stops the upload and streaming threads, and gives other code
 * locked access to the texture map. An upload is copied into a queue under uploadMutex and the
 * upload thread is woken; waitForUploadQueue sleeps until that queue is empty. textureMapMutex
 * guards the map, the replacement store inside it and the count of deletion holds. Evicted
 * textures stay alive until the last hold is released, so holds and releases must pair up.
 */
#include "render/texture_cache.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace render {

std::uint64_t TextureCache::texturePoolLimitFor(std::uint64_t dedicatedVideoMemory) {
  // Divided first: a device reporting near 2^64 bytes must not wrap.
  const std::uint64_t twoThirds = dedicatedVideoMemory / 3 * 2 + (dedicatedVideoMemory % 3) * 2 / 3;
  return std::max(kMinimumTexturePoolBytes, twoThirds);
}

// Returns the limit together with a sentence explaining it. Devices without memory of their own
// are sized from system memory, the others from dedicated memory.
TextureCache::PoolLimit TextureCache::texturePoolLimitFor(const rhi::RenderDeviceDescription& device,
                                                         std::uint64_t systemMemory) {
  const auto mib = [](std::uint64_t bytes) { return std::to_string(bytes >> 20); };
  if (device.type == rhi::RenderDeviceType::INTEGRATED || device.type == rhi::RenderDeviceType::CPU) {
    // Zero means the size is unknown, so the minimum is used, still held under the host cap.
    if (systemMemory == 0)
      return {std::min(kMinimumTexturePoolBytes, kHostPoolCapBytes),
              "the device draws from the computer's own memory, whose size the system does not say"};
    // The test keeps the unsigned subtraction from wrapping when memory is smaller than the
    // reserve.
    const std::uint64_t beyondReserve = systemMemory > kHostReserveBytes ? (systemMemory - kHostReserveBytes) / 2 : 0;
    // The quarter wins until memory reaches twice the reserve R: at 1.5 R it is 0.375 R against
    // 0.25 R, at 3 R it is 0.75 R against 1 R. The cap is applied last and so overrides both.
    return {std::min(std::max(systemMemory / 4, beyondReserve), kHostPoolCapBytes),
            "the device draws from the computer's own memory: half of its " + mib(systemMemory) + " MiB past " +
                mib(kHostReserveBytes) + " MiB kept for the system, at least a quarter, at most " +
                mib(kHostPoolCapBytes) + " MiB"};
  }
  return {texturePoolLimitFor(device.dedicatedVideoMemory),
          "two thirds of the device's " + mib(device.dedicatedVideoMemory) + " MiB, at least " +
              mib(kMinimumTexturePoolBytes) + " MiB"};
}

// Both workers must be non-null, as they are used at once. The fence, semaphore and upload pool
// are created before any thread starts, because the threads receive this object while it is still
// being constructed.
TextureCache::TextureCache(CommandWorker* directWorker_, CommandWorker* copyWorker_, std::uint32_t streamThreads,
                           const TextureDecodePass& decodePass_)
    : decodePass(decodePass_), streamThreadCount(streamThreads), directWorker(directWorker_), copyWorker(copyWorker_) {
  loaderCommandList = copyWorker->commandQueue->createCommandList();
  loaderFence = copyWorker->device->createCommandFence();
  copySemaphore = directWorker->device->createCommandSemaphore();
  rhi::RenderPoolSpec poolSpec;
  poolSpec.heapType = rhi::RenderHeapType::UPLOAD;
  poolSpec.useLinearAlgorithm = true;
  poolSpec.allowOnlyBuffers = true;
  uploadPool = directWorker->device->createPool(poolSpec);
  // Only reported: construction goes on without the pass.
  if (decodePass.pipeline == nullptr || decodePass.layout == nullptr)
    std::fprintf(stderr, "[ZVK] texture cache without its decode pass: decoded textures stay blank\n");
  // Set before the thread exists, so it cannot start and find the flag still false.
  uploadThreadRunning = true;
  uploadThread = std::make_unique<std::thread>(&TextureCache::runUploadThread, this);
  // Without a worker, preloading would wait for an empty queue for ever.
  const std::uint32_t workers = std::max<std::uint32_t>(streamThreads, 1);
  {
    std::lock_guard lock(streamMutex);
    // All workers count as busy before the first is created, so the count never lags behind
    // threads already running.
    busyStreamWorkers = static_cast<int>(workers);
  }
  for (std::uint32_t i = 0; i < workers; i++)
    streamWorkers.push_back(std::make_unique<TextureStreamWorker>(this, directWorker->device));
}

TextureCache::~TextureCache() {
  // The workers hand textures to the upload thread: they end first.
  streamWorkers.clear();
  if (uploadThread) {
    {
      // Under the lock, so the thread cannot miss the wake between its test and its wait.
      std::lock_guard lock(uploadMutex);
      uploadThreadRunning = false;
    }
    uploadCondition.notify_all();
    uploadThread->join();
    uploadThread.reset();
  }
  // Released only once the upload thread has been joined; the buffers go before the pool.
  decodeDescriptorSets.clear();
  tmemUploadBuffers.clear();
  replacementUploadBuffers.clear();
  streamedTextures.clear();
  uploadPool.reset();
  copySemaphore.reset();
  loaderFence.reset();
  loaderCommandList.reset();
  // The map goes with the members: live textures, the deletion list, then the store.
}

// The bytes are copied, so the caller may reuse its buffer on return. Null or empty input queues
// an upload without bytes, or one of zeros when decodeTMEM is set.
void TextureCache::queueTextureUpload(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                                      std::uint32_t byteCount, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t tlut, const TileDescriptor& loadTile, bool decodeTMEM) {
  TextureUpload upload;
  upload.hash = hash;
  upload.creationFrame = creationFrame;
  upload.width = width;
  upload.height = height;
  upload.tlut = tlut;
  upload.loadTile = loadTile;
  upload.decodeTMEM = decodeTMEM;
  if (bytes != nullptr && byteCount != 0) {
    if (byteCount > kUploadBufferBytes) {
      std::fprintf(stderr, "[ZVK] texture upload %016llx of %u bytes cut to the %u bytes of TMEM\n",
                   static_cast<unsigned long long>(hash), byteCount, kUploadBufferBytes);
      byteCount = kUploadBufferBytes;
    }
    upload.bytesTMEM.assign(bytes, bytes + byteCount);
  }
  // Decoding uploads get a full-size buffer: 100 bytes are followed by zeros up to
  // kUploadBufferBytes. The cut above means this never shortens the data.
  if (decodeTMEM) upload.bytesTMEM.resize(kUploadBufferBytes, 0);
  {
    // Copying is finished by now, so the lock is held just for the push.
    std::lock_guard lock(uploadMutex);
    uploadQueue.push_back(std::move(upload));
  }
  uploadCondition.notify_all();
}

// An empty queue returns at once. The lock is dropped on return, so another thread may queue more
// straight away.
void TextureCache::waitForUploadQueue() {
  std::unique_lock lock(uploadMutex);
  uploadDoneCondition.wait(lock, [this] { return uploadQueue.empty(); });
}

bool TextureCache::lookupTextureInfo(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot, float scale[2],
                                     float dimensions[3], bool& hasReplacement, bool& replacementHasMipmaps,
                                     bool& replacementHalfShift) {
  // One lock spans the whole lookup, so slot, scale and replacement flags all describe the same
  // state of the map.
  std::lock_guard lock(textureMapMutex);
  return textureMap.use(hash, frame, slot, scale, dimensions, hasReplacement, replacementHasMipmaps,
                        replacementHalfShift);
}

bool TextureCache::lookupTextureIndex(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot) {
  float scale[2], dimensions[3];
  bool hasReplacement = false, mipmaps = false, halfShift = false;
  return lookupTextureInfo(hash, frame, slot, scale, dimensions, hasReplacement, mipmaps, halfShift);
}

// The lock covers the lookup, not later use of the returned pointer.
CachedTexture* TextureCache::textureAt(std::uint32_t slot) {
  std::lock_guard lock(textureMapMutex);
  return textureMap.textureAt(slot);
}

bool TextureCache::evictUnusedTextures(std::uint64_t frame, std::vector<std::uint64_t>& hashes) {
  std::lock_guard lock(textureMapMutex);
  return textureMap.evict(frame, hashes);
}

// Holds nest, and each needs its own release.
void TextureCache::holdTextureDeletion() {
  std::lock_guard lock(textureMapMutex);
  deletionHoldCount += 1;
}

void TextureCache::releaseTextureDeletion() {
  std::lock_guard lock(textureMapMutex);
  if (deletionHoldCount <= 0) {
    // Below zero no later release would bring the count to zero again, and
    // evicted textures would never be deleted.
    std::fprintf(stderr, "[ZVK] texture deletion released without a hold; ignored\n");
    return;
  }
  // With two holds, the first release only lowers the count to 1; the second empties the list and
  // then reaches 0.
  if (deletionHoldCount == 1) textureMap.evictedTextures.clear();
  deletionHoldCount -= 1;
}

std::uint64_t TextureCache::averageStreamMicroseconds() {
  std::lock_guard lock(streamStatsMutex);
  // No samples yet gives 0 instead of a division by zero; otherwise the average is rounded down.
  return (streamMicrosecondsTotal == 0 || streamCount == 0) ? 0 : streamMicrosecondsTotal / streamCount;
}

// Lowering the limit frees nothing by itself; it takes effect when the store is next trimmed.
void TextureCache::setTexturePoolLimit(std::uint64_t bytes) {
  std::lock_guard lock(textureMapMutex);
  textureMap.replacementStore.limitBytes = bytes;
}

// All three are read under one lock, so used and cached belong to the same moment.
void TextureCache::getTexturePoolStats(std::uint64_t& used, std::uint64_t& cached, std::uint64_t& limit) {
  std::lock_guard lock(textureMapMutex);
  used = textureMap.replacementStore.usedBytes;
  cached = textureMap.replacementStore.cachedBytes;
  limit = textureMap.replacementStore.limitBytes;
}

}  // namespace render
