#pragma once
// The GPU textures made from the emulated RDP's texture loads, found by TMEM
// hash. The emulator state queues uploads; the "Render Texture" thread turns
// each batch of them into textures with one copy submission, one compute
// submission and one GPU wait, and only then publishes them in the map, so a
// lookup never sees a half-built texture. Evicted textures are deleted only
// when no deletion hold is open: in-flight GPU work may still sample them.
//
// Locks: uploadMutex guards the upload queue, the pending records and the
// streamed textures; textureMapMutex the map, its replacement store, the
// deletion list and the hold count; streamMutex the stream queue and the busy
// count; uploadPoolMutex buffer creation from the upload pool;
// streamStatsMutex the stream counters; packLoadMutex one pack load or
// unload at a time, taken before any other. textureMapMutex comes before
// streamMutex and uploadMutex; stream workers never take textureMapMutex, so
// pack loading may wait for them while holding it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <memory>
#include <mutex>
#include <stop_token>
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

// One file load for a stream worker.
struct StreamRequest {
  std::uint32_t packIndex = 0;
  std::string path;
  bool preload = false;  // issued while the packs were being loaded
};

// A finished load on its way to the upload thread, which takes the texture.
struct StreamedTexture {
  std::unique_ptr<CachedTexture> texture;
  std::uint32_t packIndex = 0;
  std::string path;
  bool preload = false;
};

class TextureCache;

// A pack file's bytes into `bytes`, their count returned; 0 for a file that
// is missing or cannot be read (with one line): it counts as absent.
std::uint64_t readReplacementFile(FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes);
// How the decoder's lines name a replacement image: its path and its pack.
std::string replacementName(const FileSystem& fileSystem, const std::string& path);

// A "Render Stream" thread reading and decoding replacement images on its
// own copy queue, so the upload thread receives finished textures.
class TextureStreamWorker {
 public:
  TextureStreamWorker(TextureCache* cache, rhi::RenderDevice* device);
  // Wakes the thread and joins it; a request in progress is finished first.
  ~TextureStreamWorker();
  TextureStreamWorker(const TextureStreamWorker&) = delete;
  TextureStreamWorker& operator=(const TextureStreamWorker&) = delete;

  std::unique_ptr<CommandWorker> worker;
  TextureCache* cache;
  std::unique_ptr<std::thread> thread;
  std::atomic<bool> running{true};
  std::unique_ptr<rhi::RenderBuffer> uploadBuffer;

 private:
  void run();
};

// The fixed pipeline set's TMEM decode pipeline and its layout (not owned).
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
  // A device whose memory is the computer's own (an integrated GPU, a
  // software rasteriser) reports that memory as its own: there the pool
  // grows with the computer, half of what is left once the system has kept
  // kHostReserveBytes, never below a quarter (512 MiB when it is not
  // known) and at most kHostPoolCapBytes. Other devices as above. The
  // reason is a clause for the log.
  static constexpr std::uint64_t kHostPoolCapBytes = 8ull << 30;
  static constexpr std::uint64_t kHostReserveBytes = 4ull << 30;
  struct PoolLimit {
    std::uint64_t bytes = 0;
    std::string reason;
  };
  static PoolLimit texturePoolLimitFor(const rhi::RenderDeviceDescription& device, std::uint64_t systemMemory);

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

  // Texture packs, later locations overriding earlier ones. True when every
  // location was opened; otherwise (with one line on standard error) no pack
  // is loaded. Returns once the preloaded images are read. A stop asked for
  // meanwhile ends the load at its next piece of reading, silently, with
  // nothing loaded and false: a newer choice of packs, or the end.
  bool loadTexturePacks(const std::vector<TexturePackLocation>& packs, std::stop_token stop = {});
  bool loadTexturePack(const TexturePackLocation& pack);
  // Drops every pack and replacement and unlinks every replacement.
  void unloadTexturePacks();
  bool packsContainHash(std::uint64_t hash);
  // Appends at most one record: the one of the last pack holding the
  // texture under that pack's hash version. The caller holds the map lock.
  // A filter hash other than 0 skips the packs whose hash differs from it.
  void resolveReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height, std::uint32_t tlut,
                          const TileDescriptor& loadTile, const std::vector<std::uint8_t>& bytesTMEM,
                          bool computeOtherVersions, std::vector<ResolvedReplacement>& pending,
                          std::uint64_t filterHash);
  // Resolves every texture of the map again; the caller holds the map lock.
  void reresolveReplacements(bool clearPending, std::uint64_t filterHash);
  void cancelStreamsAndWait(bool clearQueue);
  // Editing a pack loaded alone from a folder; without one, each is a no-op
  // (false for those that return). Edits show at once and stay in memory
  // until the database is saved into the folder's "render.json".
  bool replaceTextureWithFile(std::uint64_t hash, const std::string& relativePath, TextureShift shift);
  void setTextureShift(std::uint64_t hash, TextureShift shift);
  void setTextureOperation(std::uint64_t hash, TextureOperation operation);
  void setDefaultShift(TextureShift shift);
  void setDefaultOperation(TextureOperation operation);
  void dropUnusedDatabaseEntries();
  bool saveTextureDatabase();
  // The locations loaded last (the store's copy).
  std::vector<TexturePackLocation>& packLocations = textureMap.replacementStore.locations;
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
  std::vector<ResolvedReplacement> pendingReplacements;  // under uploadMutex
  std::vector<StreamedTexture> streamedTextures;         // under uploadMutex
  std::mutex streamMutex;
  std::condition_variable streamCondition;
  std::deque<StreamRequest> streamQueue;  // served from the back
  // The packs' file systems as the workers see them, under streamMutex:
  // the workers never take the map lock, and a read keeps its pack open.
  std::vector<std::shared_ptr<FileSystem>> streamFileSystems;
  // What each pack's load may cost, under streamMutex: the bytes its files
  // inflate to (each read counted, however many entries share the data) and
  // the bytes of its preloaded textures, each within the pool limit.
  struct PackLoadBudget {
    bool spent = false;     // said so once; the pack preloads no more
    bool poolFull = false;  // said once that textures in use fill the pool
    std::string name;
  };
  // Whether a streamed or stalled texture of `bytes` fits the pool beside
  // the replacements in use; false, with one line for the pack, when even
  // pushing every unused one out would leave no room. Takes streamMutex.
  bool fitsThePool(std::uint32_t packIndex, const std::string& path, std::uint64_t bytes);
  // Counts a preload's file or texture bytes against the budget all packs
  // of a load share, the pool limit: preloads of several packs together
  // never pass it, so none is pushed out unsaid. False (one line for the
  // pack) once they would pass it. Without `charge` it only asks: what an
  // entry declares is no cost until its bytes were read and passed.
  bool withinLoadBudget(std::uint32_t packIndex, std::uint64_t inflatedBytes, std::uint64_t textureBytes,
                        bool charge = true);
  // A pack's low-mip cache, charged against `poolLimit` beside what the
  // packs read before it took (files in `bytesRead`, textures in
  // `lowMipBytes`): refused unread, with one line, when it would pass it.
  // Its levels are copied as they are read, on the copy worker's queue,
  // and have reached their textures when it returns. False when the file
  // is there and cannot be read.
  bool readPackLowMipCache(FileSystem& fileSystem, const std::string& packName, std::uint64_t poolLimit,
                           std::vector<std::uint64_t>& bytesRead, std::size_t pack, LowMipMap& lowMipTextures,
                           std::uint64_t& lowMipBytes, const std::stop_token& stop);
  std::vector<PackLoadBudget> packLoadBudgets;
  std::uint64_t packLoadLimit = 0;
  std::uint64_t loadInflatedBytes = 0, loadPreloadedBytes = 0;
  int busyStreamWorkers = 0;
  std::vector<std::unique_ptr<TextureStreamWorker>> streamWorkers;
  std::mutex streamStatsMutex;
  std::uint64_t streamMicrosecondsTotal = 0;
  std::uint64_t streamCount = 0;
  std::uint32_t streamThreadCount = 0;
  TextureMap textureMap;
  std::mutex textureMapMutex;
  CommandWorker* directWorker;
  CommandWorker* copyWorker;
  // The editor's uploads; a pack load records on lists of its own, so that
  // one running on another thread never shares them.
  std::unique_ptr<rhi::RenderCommandList> loaderCommandList;
  std::unique_ptr<rhi::RenderCommandFence> loaderFence;
  std::mutex packLoadMutex;
  std::unique_ptr<rhi::RenderCommandSemaphore> copySemaphore;
  std::unique_ptr<rhi::RenderPool> uploadPool;
  std::mutex uploadPoolMutex;
  int deletionHoldCount = 0;

 private:
  void runUploadThread();
  void uploadBatch(std::vector<TextureUpload>& batch, std::vector<ResolvedReplacement>& pending,
                   std::vector<StreamedTexture>& streamed, std::uint64_t generation);
  void waitForIdleStreamWorkers();
  // Both with packLoadMutex held.
  bool loadTexturePacksHeld(const std::vector<TexturePackLocation>& packs, const std::stop_token& stop);
  void unloadTexturePacksHeld();
  void updateDatabaseEntry(std::uint64_t hash, const TextureDatabaseEntry& entry);
  struct Application {
    std::uint64_t hash = 0;
    CachedTexture* replacement = nullptr;
    TextureShift resolvedShift = TextureShift::Auto;
    bool counted = false;
  };
  void applyReplacements(std::vector<ResolvedReplacement>& pending, std::uint64_t generation,
                         rhi::RenderCommandList* copyList, std::vector<rhi::RenderTextureBarrier>& finalBarriers,
                         std::vector<Application>& applications);
};

}  // namespace render
