#pragma once
// The GPU textures made from the emulated RDP's texture loads, found by TMEM
// hash. The emulator state queues uploads; the "Render Texture" thread turns
// each batch of them into textures with one copy submission, one compute
// submission and one GPU wait, and only then publishes them in the map, so a
// lookup never sees a half-built texture. Evicted textures are deleted only
// when no deletion hold is open: in-flight GPU work may still sample them.
//
// Locks: uploadMutex guards the upload queue; textureMapMutex the map, its
// replacement store, the deletion list and the hold count; uploadPoolMutex
// buffer creation from the upload pool; streamStatsMutex the stream counters.
// No operation holds two of them at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/cached_texture.h"
#include "render/command_worker.h"
#include "render/fixed_descriptor_sets.h"
#include "render/texture_map.h"
#include "rhi/render_interface.h"

namespace render {

// Push constants of the TMEM decode pass, in the shader's order.
struct TextureDecodeCB {
  std::uint32_t Resolution[2];
  std::uint32_t fmt;
  std::uint32_t siz;
  std::uint32_t address;  // bytes into TMEM
  std::uint32_t stride;   // bytes per texel row in TMEM
  std::uint32_t tlut;
  std::uint32_t palette;
};
static_assert(sizeof(TextureDecodeCB) == 32);

// The fixed pipeline set's TMEM decode pipeline and its layout (not owned).
// A texture pack the user enabled: its file or folder and the path inside it
// where the pack's own tree begins.
struct TexturePackLocation {
  TexturePackLocation(std::filesystem::path path, std::string basePath)
      : path(std::move(path)), basePath(std::move(basePath)) {}
  std::filesystem::path path;
  std::string basePath;
};

struct TextureDecodePass {
  const rhi::RenderPipeline* pipeline = nullptr;
  const rhi::RenderPipelineLayout* layout = nullptr;
};

class TextureCache {
 public:
  // The upload buffers hold one TMEM each.
  static constexpr std::uint32_t kUploadBufferBytes = 4096;
  static constexpr std::uint32_t kMaxTextureSide = 16384;
  static constexpr std::uint64_t kMinimumTexturePoolBytes = 512ull << 20;
  // The pool limit for a device: two thirds of its dedicated video memory,
  // never below 512 MiB.
  static std::uint64_t texturePoolLimitFor(std::uint64_t dedicatedVideoMemory);

  // Both workers must outlive the cache. Stream workers come with texture
  // packs; until then the thread count only sets how many may be busy.
  TextureCache(CommandWorker* directWorker, CommandWorker* copyWorker, std::uint32_t streamThreadCount,
               const TextureDecodePass& decodePass);
  // Finishes the batch in progress; uploads still queued are dropped.
  ~TextureCache();
  TextureCache(const TextureCache&) = delete;
  TextureCache& operator=(const TextureCache&) = delete;

  // Copies the bytes (none when bytes is null or byteCount 0). More than one
  // TMEM is cut to 4,096 bytes; a decoded upload's bytes are completed to a
  // whole TMEM with zeros, since the decoder may read any TMEM byte.
  void queueTextureUpload(std::uint64_t hash, std::uint64_t creationFrame, const std::uint8_t* bytes,
                          std::uint32_t byteCount, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                          const TileDescriptor& loadTile, bool decodeTMEM);
  // Returns once every upload queued before the call can be looked up.
  void waitForUploadQueue();
  bool lookupTextureInfo(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot, float scale[2],
                         float dimensions[3], bool& hasReplacement, bool& replacementHasMipmaps,
                         bool& replacementHalfShift);
  bool lookupTextureIndex(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot);
  // Null for a free slot or one never created.
  CachedTexture* textureAt(std::uint32_t slot);
  // The caller forgets the returned hashes so that a texture that comes back
  // is uploaded again.
  bool evictUnusedTextures(std::uint64_t frame, std::vector<std::uint64_t>& hashes);
  void holdTextureDeletion();
  // The release that closes the last hold deletes the evicted textures.
  void releaseTextureDeletion();
  std::uint64_t averageStreamMicroseconds();
  void setTexturePoolLimit(std::uint64_t bytes);
  void getTexturePoolStats(std::uint64_t& used, std::uint64_t& cached, std::uint64_t& limit);

  // Texture packs. Until the replacement store reads them, loading only
  // records which packs the user enabled, and no hash has a replacement.
  void loadTexturePacks(const std::vector<TexturePackLocation>& packs) { packLocations = packs; }
  void unloadTexturePacks() { packLocations.clear(); }
  bool packsContainHash(std::uint64_t) const { return false; }
  std::vector<TexturePackLocation> packLocations;
  // The F4 switch: read by the framebuffer renderer on the workload thread,
  // inverted on the thread that pumps the window's input.
  std::atomic<std::uint8_t> replacementEnabled{1};

  TextureDecodePass decodePass;
  std::vector<TextureUpload> uploadQueue;
  std::vector<std::unique_ptr<rhi::RenderBuffer>> tmemUploadBuffers;  // one per batch position, never shrunk
  std::vector<std::unique_ptr<rhi::RenderBuffer>> replacementUploadBuffers;
  std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;  // one per batch position
  std::mutex uploadMutex;
  std::condition_variable uploadCondition;
  std::condition_variable uploadDoneCondition;
  std::unique_ptr<std::thread> uploadThread;
  std::atomic<bool> uploadThreadRunning{false};
  std::mutex streamStatsMutex;
  std::uint64_t streamMicrosecondsTotal = 0;
  std::uint64_t streamCount = 0;
  std::uint32_t streamThreadCount = 0;
  TextureMap textureMap;
  std::mutex textureMapMutex;
  CommandWorker* directWorker;
  CommandWorker* copyWorker;
  std::unique_ptr<rhi::RenderCommandList> loaderCommandList;
  std::unique_ptr<rhi::RenderCommandFence> loaderFence;
  std::unique_ptr<rhi::RenderCommandSemaphore> copySemaphore;
  std::unique_ptr<rhi::RenderPool> uploadPool;
  std::mutex uploadPoolMutex;
  int deletionHoldCount = 0;

 private:
  void runUploadThread();
  void uploadBatch(std::vector<TextureUpload>& batch);
};

}  // namespace render
