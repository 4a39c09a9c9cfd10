// Loading and unloading texture packs, finding a texture's replacement in
// them, and the stream workers that read replacement images in the
// background.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <istream>
#include <limits>
#include <set>
#include <streambuf>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "platform/vm.h"
#include "render/pack_database.h"
#include "render/image_decode.h"
#include "render/timing.h"
#include "render/texture_cache.h"
#include "render/thread_naming.h"
#include "render/tmem_hash.h"

namespace render {
namespace {

constexpr const char* kDatabaseFile = "render.json";
constexpr const char* kLowMipCacheFile = "native-low-mip-cache.bin";

void pollEveryMillisecond(std::mutex& mutex, const auto& done) {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (done()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Buffers grown past this for one large image are given back once it is done.
constexpr std::size_t kKeptBufferBytes = std::size_t{16} << 20;

// 0 for a file whose size cannot be had: its read then says why.
std::uint64_t declaredSize(FileSystem& fileSystem, const std::string& path) {
  try {
    return fileSystem.getSize(path);
  } catch (const std::exception&) {
    return 0;
  }
}

// "render.json" for the parser a piece at a time, filtered as it comes: a
// text that its reader or the filter refuses ends there.
class DatabaseText final : public std::streambuf {
 public:
  struct Cut : std::exception {};

  DatabaseText(FileReader& reader, std::string who, std::stop_token stop)
      : reader_(reader), who_(std::move(who)), stop_(std::move(stop)), piece_(64 << 10) {}
  bool cut() const { return cut_ || reader_.failed(); }

 protected:
  int_type underflow() override {
    // A load nobody waits for any more ends here, a piece at a time.
    if (stop_.stop_requested()) cut_ = true;
    if (cut()) return traits_type::eof();
    std::size_t kept = 0;
    const char* why = nullptr;
    while (kept == 0 && why == nullptr) {
      const std::size_t n = reader_.read(reinterpret_cast<std::uint8_t*>(piece_.data()), piece_.size());
      if (n == 0) return traits_type::eof();
      read_ += n;
      kept = filter_.filter(reinterpret_cast<std::uint8_t*>(piece_.data()), n, why);
    }
    if (why != nullptr) {
      std::fprintf(stderr, "%s refused: %s, within its first %llu bytes.\n", who_.c_str(), why,
                   static_cast<unsigned long long>(read_));
      cut_ = true;
      return traits_type::eof();
    }
    setg(piece_.data(), piece_.data(), piece_.data() + kept);
    return traits_type::to_int_type(piece_[0]);
  }

 private:
  FileReader& reader_;
  std::string who_;
  std::stop_token stop_;
  std::vector<char> piece_;
  JsonTextFilter filter_;
  std::uint64_t read_ = 0;
  bool cut_ = false;
};

void releaseLargeBuffer(std::vector<std::uint8_t>& bytes) {
  if (bytes.capacity() > kKeptBufferBytes) std::vector<std::uint8_t>().swap(bytes);
}

}  // namespace

std::uint64_t readReplacementFile(FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& bytes) {
  try {
    // An entry that is no image is refused by its first bytes, before it
    // is inflated whole.
    return fileSystem.read(path, bytes, imageFileBound) ? bytes.size() : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s cannot be read: %s\n", fileSystem.packFileLine(path).c_str(), e.what());
    return 0;
  }
}

std::string replacementName(const FileSystem& fileSystem, const std::string& path) {
  return path + " of texture pack " + fileSystem.packName();
}

TextureStreamWorker::TextureStreamWorker(TextureCache* cache_, rhi::RenderDevice* device)
    : worker(std::make_unique<CommandWorker>(device, kStreamWorker, kCopyCommandList)), cache(cache_) {
  thread = std::make_unique<std::thread>(&TextureStreamWorker::run, this);
}

TextureStreamWorker::~TextureStreamWorker() {
  {
    // Under the lock, so the thread cannot miss the wake between its test and its wait.
    std::lock_guard lock(cache->streamMutex);
    running.exchange(false);
  }
  cache->streamCondition.notify_all();
  thread->join();
  uploadBuffer.reset();
}

void TextureStreamWorker::run() {
  nameCurrentThread(kStreamThreadName);
  applyThreadPriority(kBelowNormalPriority);
  std::vector<std::uint8_t> bytes;
  while (running) {
    StreamRequest request;
    bool taken = false;
    std::shared_ptr<FileSystem> fileSystem;
    {
      std::unique_lock lock(cache->streamMutex);
      cache->busyStreamWorkers -= 1;
      // Streams come in bursts as the player reaches new places.
      waitHandingBackIdleScratch(cache->streamCondition, lock,
                                 [this] { return !running || !cache->streamQueue.empty(); });
      cache->busyStreamWorkers += 1;
      if (!cache->streamQueue.empty()) {
        // Newest first: the latest frames need theirs soonest.
        request = std::move(cache->streamQueue.back());
        cache->streamQueue.pop_back();
        taken = true;
        if (request.packIndex < cache->streamFileSystems.size()) fileSystem = cache->streamFileSystems[request.packIndex];
      }
    }
    if (!taken || request.path.empty() || !fileSystem) continue;
    // A size the entry only declares is not charged: an entry refused by
    // its first bytes must not take the budget of every other pack.
    if (request.preload && !cache->withinLoadBudget(request.packIndex, declaredSize(*fileSystem, request.path), 0, false))
      continue;
    const MonotonicTime start = MonotonicTime::now();
    const bool read = readReplacementFile(*fileSystem, request.path, bytes) != 0;
    {
      std::lock_guard lock(cache->streamStatsMutex);
      cache->streamMicrosecondsTotal += static_cast<std::uint64_t>(std::max<std::int64_t>(MonotonicTime::microsecondsSince(start), 0));
      cache->streamCount += 1;
    }
    if (!read || (request.preload && !cache->withinLoadBudget(request.packIndex, bytes.size(), 0))) {
      releaseLargeBuffer(bytes);
      continue;
    }
    rhi::RenderCommandList* list = worker->commandList.get();
    list->beginRecording();
    std::unique_ptr<CachedTexture> texture =
        decodeImageToTexture(worker->device, list, bytes.data(), bytes.size(), uploadBuffer, nullptr, nullptr,
                             replacementName(*fileSystem, request.path));
    list->endRecording();
    releaseLargeBuffer(bytes);
    if (!texture) {
      uploadBuffer.reset();
      continue;
    }
    if (request.preload ? !cache->withinLoadBudget(request.packIndex, 0, texture->memorySize)
                        : !cache->fitsThePool(request.packIndex, request.path, texture->memorySize)) {
      uploadBuffer.reset();
      continue;
    }
    worker->submitList();
    worker->awaitFence();
    if (texture->memorySize > kKeptBufferBytes) uploadBuffer.reset();
    {
      std::lock_guard lock(cache->uploadMutex);
      cache->streamedTextures.push_back({std::move(texture), request.packIndex, request.path, request.preload});
    }
    cache->uploadCondition.notify_all();
  }
}

bool TextureCache::withinLoadBudget(std::uint32_t packIndex, std::uint64_t inflatedBytes, std::uint64_t textureBytes,
                                    bool charge) {
  std::lock_guard lock(streamMutex);
  if (packIndex >= packLoadBudgets.size()) return false;
  PackLoadBudget& budget = packLoadBudgets[packIndex];
  if (budget.spent) return false;
  if (loadInflatedBytes + inflatedBytes <= packLoadLimit && loadPreloadedBytes + textureBytes <= packLoadLimit) {
    if (charge) {
      loadInflatedBytes += inflatedBytes;
      loadPreloadedBytes += textureBytes;
    }
    return true;
  }
  budget.spent = true;
  const bool files = loadInflatedBytes + inflatedBytes > packLoadLimit;
  std::fprintf(stderr,
               "Texture pack %s: preloading stops at the pool limit of %llu bytes of %s (all packs together); its "
               "other images load when drawn.\n",
               budget.name.c_str(), static_cast<unsigned long long>(packLoadLimit), files ? "files read" : "textures");
  return false;
}

bool TextureCache::fitsThePool(std::uint32_t packIndex, const std::string& path, std::uint64_t bytes) {
  const ReplacementStore& store = textureMap.replacementStore;
  const std::uint64_t limit = store.limitBytes;
  if (limit == 0 || store.usedBytes + bytes <= limit) return true;
  std::lock_guard lock(streamMutex);
  if (packIndex < packLoadBudgets.size() && !packLoadBudgets[packIndex].poolFull) {
    packLoadBudgets[packIndex].poolFull = true;
    std::fprintf(stderr,
                 "Texture pack %s: the pool limit of %llu bytes is taken by textures in use; %s keeps the game's own "
                 "texture, as do others of the pack that find no room.\n",
                 packLoadBudgets[packIndex].name.c_str(), static_cast<unsigned long long>(limit), path.c_str());
  }
  return false;
}

void TextureCache::waitForIdleStreamWorkers() {
  pollEveryMillisecond(streamMutex, [this] { return busyStreamWorkers <= 0; });
}

void TextureCache::cancelStreamsAndWait(bool clearQueue) {
  if (clearQueue) {
    std::lock_guard lock(streamMutex);
    streamQueue = {};
  }
  waitForIdleStreamWorkers();
}

bool TextureCache::readPackLowMipCache(FileSystem& fileSystem, const std::string& packName, std::uint64_t poolLimit,
                                       std::vector<std::uint64_t>& bytesRead, std::size_t pack,
                                       LowMipMap& lowMipTextures, std::uint64_t& lowMipBytes,
                                       const std::stop_token& stop) {
  const std::uint64_t size = declaredSize(fileSystem, kLowMipCacheFile);
  if (size == 0) return !fileSystem.exists(kLowMipCacheFile);
  // Charged as preloaded textures are, before a byte is read: its levels
  // become textures as large as the file, and every file read counts.
  std::uint64_t read = 0;
  for (const std::uint64_t bytes : bytesRead) read += bytes;
  if (lowMipBytes + size > poolLimit || read + size > poolLimit) {
    // Said before a byte of it is read, when what it holds is not known:
    // packs that share one cache hold the same images, which a later
    // pack's copy already shows.
    std::fprintf(stderr,
                 "Texture pack %s: its low-mip cache of %llu bytes is not read: with the caches read before it, it "
                 "could pass the pool limit of %llu bytes (all packs together); its images that no later pack's "
                 "low-mip cache holds show once they are read.\n",
                 packName.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(poolLimit));
    return true;
  }
  // Read a piece at a time into the staging its copies read from: the
  // file costs only its textures, and what follows a record that cannot be
  // read is never read.
  const std::unique_ptr<FileReader> reader = fileSystem.openReader(kLowMipCacheFile);
  const bool loaded = reader != nullptr &&
                      streamLowMipCache(*reader, size, fileSystem.packFileLine(kLowMipCacheFile),
                                        {copyWorker->device, copyWorker->commandQueue.get()}, lowMipTextures,
                                        lowMipBytes, stop);
  if (loaded) bytesRead[pack] += size;
  // A stopped read is no fault of the file: nothing to say.
  return loaded || stop.stop_requested();
}

bool TextureCache::loadTexturePack(const TexturePackLocation& pack) { return loadTexturePacks({pack}); }

bool TextureCache::loadTexturePacks(const std::vector<TexturePackLocation>& packs, std::stop_token stop) {
  // The game's choices and the editor's come from different threads.
  std::lock_guard packLock(packLoadMutex);
  return loadTexturePacksHeld(packs, stop);
}

bool TextureCache::loadTexturePacksHeld(const std::vector<TexturePackLocation>& packs, const std::stop_token& stop) {
  unloadTexturePacksHeld();
  ReplacementStore& store = textureMap.replacementStore;
  {
    std::lock_guard mapLock(textureMapMutex);
    store.locations = packs;
  }
  if (packs.empty()) return true;

  // Reading, parsing and uploading happen without the map lock: lookups of
  // the frames drawn meanwhile must not wait for a stranger's files.
  const std::size_t count = packs.size();
  std::vector<std::shared_ptr<FileSystem>> fileSystems;
  bool singleDirectory = false;
  for (const TexturePackLocation& location : packs) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(location.path, ec);
    if (ec && !platform::fs::is_not_found(ec)) {
      // Pack problems never stop the renderer: a failing query ends the load.
      std::fprintf(stderr, "Texture pack %s: Failed to examine the texture pack: %s\n", location.path.string().c_str(),
                   ec.message().c_str());
      return false;
    }
    if (!ec && std::filesystem::is_regular_file(status)) {
      bool changed = false;
      std::shared_ptr<FileSystem> zip = openFileSystemZip(location.path, location.basePath, &changed);
      if (!zip) {
        // An archive changed under the open has said so, and why, already.
        if (!changed) {
          std::fprintf(stderr, "Texture pack %s: Failed to load file system as a pack for replacements.\n",
                       location.path.string().c_str());
        }
        return false;
      }
      fileSystems.push_back(std::move(zip));
    } else if (!ec && std::filesystem::is_directory(status)) {
      fileSystems.push_back(std::make_shared<FileSystemDirectory>(location.path));
      singleDirectory = count == 1;
    } else {
      std::fprintf(stderr, "Texture pack %s: Failed to identify what type of filesystem the path is.\n",
                   location.path.string().c_str());
      return false;
    }
  }

  std::vector<ResolvedMap> resolvedMaps(count);
  std::vector<std::uint32_t> packHashVersions(count, 0);
  std::vector<std::unordered_set<std::string>> requestedPaths(count);
  std::set<std::uint32_t> versions;
  LowMipMap lowMipTextures;
  TextureDatabase editable;
  std::unique_ptr<PackDatabase> editableRows;
  std::uint64_t lowMipBytes = 0;
  std::vector<std::uint64_t> bytesRead(count, 0);
  // A cache given no pool limit (tests of its other parts) loads without one.
  const std::uint64_t poolLimit =
      store.limitBytes != 0 ? store.limitBytes.load() : std::numeric_limits<std::uint64_t>::max();
  // Last first: a low-mip path already present came from a later pack.
  for (std::size_t i = count; i-- > 0 && !stop.stop_requested();) {
    FileSystem& fileSystem = *fileSystems[i];
    const auto packIndex = static_cast<std::uint32_t>(i);
    const std::string packName = packs[i].path.string();
    try {
      if (const std::unique_ptr<FileReader> reader = fileSystem.openReader(kDatabaseFile)) {
        DatabaseText text(*reader, fileSystem.packFileLine(kDatabaseFile), stop);
        std::istream stream(&text);
        try {
          // Rows converted as they are read, and the text parsed as it is
          // read: neither the text nor a tree of its values is ever held.
          PackDatabase database = readPackDatabase(stream, packName, singleDirectory);
          // A text that ended early or failed its checks at its end said so.
          if (text.cut()) throw DatabaseText::Cut();
          const std::uint32_t version = database.configuration.hashVersion;
          if (version <= 5) {
            database.resolvePaths(fileSystem, packIndex, resolvedMaps[i], &requestedPaths[i], stop);
            // A folder's names are not looked up again while it is loaded.
            fileSystem.releaseListing();
            packHashVersions[i] = version;
            versions.insert(version);
            if (singleDirectory) {
              editable = database.editableWithoutRows();
              editableRows = std::make_unique<PackDatabase>(std::move(database));
            }
          } else {
            std::fprintf(stderr, "Texture pack %s: hash version %s is none this program knows; its database is ignored.\n",
                         packName.c_str(), version == unknownHashVersion ? "out of range" : std::to_string(version).c_str());
          }
        } catch (const std::exception& e) {
          // A text that was cut (a stop among the reasons) said why, or needs nothing said.
          if (!text.cut()) std::fprintf(stderr, "Texture pack %s: JSON parsing error: %s\n", packName.c_str(), e.what());
          resolvedMaps[i].clear();
          requestedPaths[i].clear();
          packHashVersions[i] = 0;
        }
      }
      if (stop.stop_requested()) break;
      if (!readPackLowMipCache(fileSystem, packName, poolLimit, bytesRead, i, lowMipTextures, lowMipBytes, stop))
        std::fprintf(stderr, "Texture pack %s: Failed to load low mip cache.\n", packName.c_str());
    } catch (const std::exception& e) {
      // A file system of someone else's making may throw; that pack goes without.
      std::fprintf(stderr, "Texture pack %s: Failed to read the texture pack: %s\n", packName.c_str(), e.what());
    }
  }
  // A preload whose every hash a later pack of the same hash version holds
  // would only take room from that pack's own.
  for (std::size_t i = 0; i + 1 < count; i++) {
    if (requestedPaths[i].empty()) continue;
    std::unordered_set<std::string> needed;
    for (const auto& [hash, record] : resolvedMaps[i]) {
      if (record.resolvedOperation != TextureOperation::Preload) continue;
      bool overridden = false;
      for (std::size_t j = i + 1; j < count && !overridden; j++)
        overridden = packHashVersions[j] == packHashVersions[i] && resolvedMaps[j].contains(hash);
      if (!overridden) needed.insert(record.path);
    }
    std::erase_if(requestedPaths[i], [&needed](const std::string& path) { return !needed.contains(path); });
  }
  // The low-mip textures' copies have ended: they go with the load, and
  // the packs it named are no longer listed as loaded.
  if (stop.stop_requested()) {
    unloadTexturePacksHeld();
    return false;
  }

  bool preloading = false;
  {
    // Everything but the resolved maps: until preloading is done no texture
    // resolves, so none reads a preloaded image on its own meanwhile.
    std::lock_guard mapLock(textureMapMutex);
    store.lowMipTextures = std::move(lowMipTextures);
    store.usedBytes += lowMipBytes;
    store.cachedBytes += lowMipBytes;
    store.fileSystems = fileSystems;
    store.packHashVersions = std::move(packHashVersions);
    store.requestedPaths = std::move(requestedPaths);
    store.waitingRecords.assign(count, {});
    store.singleDirectory = singleDirectory;
    if (singleDirectory) {
      store.database = std::move(editable);
      store.compactRows = std::move(editableRows);
    }
    std::lock_guard lock(streamMutex);
    streamFileSystems = std::move(fileSystems);
    packLoadBudgets.assign(count, {});
    loadInflatedBytes = 0;
    loadPreloadedBytes = lowMipBytes;
    for (std::size_t i = 0; i < count; i++) {
      loadInflatedBytes += bytesRead[i];
      packLoadBudgets[i].name = packs[i].path.string();
    }
    packLoadLimit = poolLimit;
    for (std::uint32_t pack = 0; pack < count; pack++)
      for (const std::string& path : store.requestedPaths[pack]) {
        streamQueue.push_back({pack, path, true});
        preloading = true;
      }
  }
  if (preloading) {
    streamCondition.notify_all();
    pollEveryMillisecond(streamMutex, [this, &stop] {
      // What is still queued is not read; the images being read finish.
      if (stop.stop_requested()) streamQueue.clear();
      return streamQueue.empty() && busyStreamWorkers <= 0;
    });
    // Kept from one preload to the next, but not past the load's last.
    releaseIdleDecodeScratch();
  }
  if (stop.stop_requested()) {
    unloadTexturePacksHeld();
    return false;
  }
  {
    std::lock_guard mapLock(textureMapMutex);
    store.hashVersions.assign(versions.begin(), versions.end());
    store.resolvedMaps = std::move(resolvedMaps);
    reresolveReplacements(true, 0);
  }
  // The parsed databases are gone; what they held goes back to the system.
  platform::vm::release_free_heap();
  return true;
}

void TextureCache::unloadTexturePacks() {
  std::lock_guard packLock(packLoadMutex);
  unloadTexturePacksHeld();
}

void TextureCache::unloadTexturePacksHeld() {
  cancelStreamsAndWait(true);
  releaseIdleDecodeScratch();
  {
    std::lock_guard lock(streamStatsMutex);
    streamMicrosecondsTotal = 0;
    streamCount = 0;
  }
  std::vector<std::unique_ptr<CachedTexture>> streamedLeft;
  {
    std::lock_guard mapLock(textureMapMutex);
    {
      std::lock_guard lock(streamMutex);
      streamFileSystems.clear();
      packLoadBudgets.clear();
    }
    for (std::size_t slot = 0; slot < textureMap.replacements.size(); slot++) {
      if (textureMap.replacements[slot] == nullptr) continue;
      textureMap.replacements[slot] = nullptr;
      textureMap.replacementHalfShift[slot] = false;
      textureMap.replacementCounted[slot] = false;
      textureMap.versions[slot] += 1;
    }
    textureMap.globalVersion += 1;
    {
      // Records still pending name the packs going now; the upload thread
      // tells the ones it already took by the store's generation.
      std::lock_guard lock(uploadMutex);
      for (StreamedTexture& streamed : streamedTextures) streamedLeft.push_back(std::move(streamed.texture));
      streamedTextures.clear();
      pendingReplacements.clear();
      textureMap.replacementStore.clear(textureMap.evictedTextures);
    }
    // Never sampled by the GPU: no deferred deletion needed.
    streamedLeft.clear();
  }
  platform::vm::release_free_heap();
}

bool TextureCache::packsContainHash(std::uint64_t hash) {
  std::lock_guard lock(textureMapMutex);
  const ReplacementStore& store = textureMap.replacementStore;
  for (std::size_t i = store.resolvedMaps.size(); i-- > 0;)
    if (store.resolvedMaps[i].contains(hash)) return true;
  return false;
}

void TextureCache::resolveReplacement(std::uint64_t hash, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t tlut, const TileDescriptor& loadTile,
                                      const std::vector<std::uint8_t>& bytesTMEM, bool computeOtherVersions,
                                      std::vector<ResolvedReplacement>& pending, std::uint64_t filterHash) {
  const ReplacementStore& store = textureMap.replacementStore;
  if (store.hashVersions.empty()) return;
  std::uint64_t versionHashes[6] = {};
  for (const std::uint32_t version : store.hashVersions) {
    if (version > 5) continue;
    if (version == 5 || !computeOtherVersions || bytesTMEM.empty()) {
      versionHashes[version] = hash;
    } else {
      std::vector<std::uint8_t> tmem(bytesTMEM);
      tmem.resize(TextureCache::kUploadBufferBytes, 0);
      versionHashes[version] = computeTMEMHash(tmem.data(), loadTile, static_cast<std::uint16_t>(width),
                                               static_cast<std::uint16_t>(height), tlut, version);
    }
  }
  for (std::size_t i = store.resolvedMaps.size(); i-- > 0;) {
    const std::uint32_t version = store.packHashVersions[i];
    if (version > 5) continue;
    const std::uint64_t h = versionHashes[version];
    if (filterHash != 0 && h != filterHash) continue;
    if (const auto it = store.resolvedMaps[i].find(h); it != store.resolvedMaps[i].end()) {
      pending.push_back(it->second);
      // The slot is under the texture's own hash, not the pack's version of it.
      pending.back().hash = hash;
      return;
    }
  }
}

void TextureCache::reresolveReplacements(bool clearPending, std::uint64_t filterHash) {
  // The textures of a batch in flight are not in the map yet: the upload
  // thread resolves them again when it sees this change.
  textureMap.replacementStore.mapsRevision += 1;
  {
    std::lock_guard lock(uploadMutex);
    if (clearPending) pendingReplacements.clear();
    for (std::size_t slot = 0; slot < textureMap.textures.size(); slot++) {
      const CachedTexture* texture = textureMap.textures[slot].get();
      if (texture == nullptr || textureMap.hashes[slot] == 0) continue;
      resolveReplacement(textureMap.hashes[slot], texture->width, texture->height, texture->tlut, texture->loadTile,
                         texture->bytesTMEM, texture->decodeTMEM, pendingReplacements, filterHash);
    }
  }
  uploadCondition.notify_all();
}

}  // namespace render
