// Editing a pack loaded alone from a folder: manual replacements, per-texture
// and default settings, and saving the database back into the folder.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/file_sync.h"
#include "render/image_decode.h"
#include "render/texture_cache.h"

namespace render {

// Each failure returns before the database or the resolved map is touched. On success the choice
// is recorded in both, and the replacement is left in the upload queues to be applied later.
bool TextureCache::replaceTextureWithFile(std::uint64_t hash, const std::string& relativePath, TextureShift shift) {
  // Both waits come before textureMapMutex is taken, so work that needs that lock to finish is not
  // held up by this thread.
  waitForIdleStreamWorkers();
  {
    std::unique_lock lock(uploadMutex);
    uploadDoneCondition.wait(lock, [this] { return uploadQueue.empty(); });
  }
  std::lock_guard mapLock(textureMapMutex);
  ReplacementStore& store = textureMap.replacementStore;
  // Everything below works on pack 0, so the lists indexed with 0 must not be empty.
  if (!store.singleDirectory || store.fileSystems.empty() || store.resolvedMaps.empty()) return false;
  // Separators first: the folder knows only '/', and the record, the loaded
  // texture and the database must all name the file alike.
  std::string path = relativePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  FileSystem& fileSystem = *store.fileSystems[0];
  std::vector<std::uint8_t> bytes;
  if (!fileSystem.read(path, bytes, imageFileBound)) return false;

  // An image already loaded from this folder is used again, without a second decode or upload.
  CachedTexture* loaded = store.findLoadedTexture(0, path);
  std::unique_ptr<CachedTexture> texture;
  if (loaded == nullptr) {
    std::unique_ptr<rhi::RenderBuffer> uploadBuffer;
    loaderCommandList->beginRecording();
    texture = decodeImageToTexture(copyWorker->device, loaderCommandList.get(), bytes.data(), bytes.size(), uploadBuffer,
                                   nullptr, nullptr, replacementName(fileSystem, path));
    // Ended even when decoding failed, so that the list can be recorded again next time.
    loaderCommandList->endRecording();
    if (texture) {
      const rhi::RenderCommandList* lists[] = {loaderCommandList.get()};
      copyWorker->commandQueue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, loaderFence.get());
      copyWorker->commandQueue->waitForFence(loaderFence.get());
    }
    // Only after the fence: the GPU copy reads from this buffer until then.
    uploadBuffer.reset();
    if (!texture) return false;
  }

  TextureDatabaseEntry entry;
  // The database names the image without its extension, while the record below keeps the full path
  // needed to find the file.
  entry.path = stripImageExtension(path);
  entry.hashes.native = formatTextureHash(hash);
  entry.operation = TextureOperation::Auto;
  entry.shift = shift;
  store.editableDatabase().addEntry(entry);
  ResolvedReplacement record;
  record.packIndex = 0;
  record.hash = hash;
  record.path = path;
  record.operation = TextureOperation::Auto;
  record.resolvedOperation = store.database.resolveOperation(entry.path, TextureOperation::Auto);
  record.shift = shift;
  record.resolvedShift = store.database.resolveShift(entry.path, shift);
  store.resolvedMaps[0][hash] = record;
  store.mapsRevision += 1;  // for a texture of this hash in a batch in flight
  {
    // A loaded image's record can be applied at once. For a new image the record waits under its
    // path, and both are queued under one lock so that neither is seen without the other.
    std::lock_guard lock(uploadMutex);
    if (loaded != nullptr) {
      pendingReplacements.push_back(record);
    } else {
      streamedTextures.push_back({std::move(texture), 0, path, false});
      store.waitingRecords[0].emplace(path, record);
    }
  }
  uploadCondition.notify_all();
  return true;
}

// The caller must hold textureMapMutex. The database takes the entry even if no resolved record
// has this hash; then there is nothing to resolve again.
void TextureCache::updateDatabaseEntry(std::uint64_t hash, const TextureDatabaseEntry& entry) {
  ReplacementStore& store = textureMap.replacementStore;
  store.editableDatabase().addEntry(entry);
  if (store.resolvedMaps.empty()) return;
  const auto it = store.resolvedMaps[0].find(hash);
  if (it == store.resolvedMaps[0].end()) return;
  ResolvedReplacement& record = it->second;
  record.operation = entry.operation;
  record.shift = entry.shift;
  record.resolvedOperation = store.database.resolveOperation(record.path, record.operation);
  record.resolvedShift = store.database.resolveShift(record.path, record.shift);
  // The hash limits the work to textures that resolve through it, and false keeps the records
  // already pending for others.
  reresolveReplacements(false, hash);
}

// Changes only a texture that already has a database entry. The entry is fetched whole and written
// back, so its operation and path survive.
void TextureCache::setTextureShift(std::uint64_t hash, TextureShift shift) {
  std::lock_guard lock(textureMapMutex);
  if (!textureMap.replacementStore.singleDirectory) return;
  TextureDatabaseEntry entry = textureMap.replacementStore.editableDatabase().getEntry(hash);
  if (entry.hashes.native.empty()) return;
  entry.shift = shift;
  updateDatabaseEntry(hash, entry);
}

void TextureCache::setTextureOperation(std::uint64_t hash, TextureOperation operation) {
  std::lock_guard lock(textureMapMutex);
  if (!textureMap.replacementStore.singleDirectory) return;
  TextureDatabaseEntry entry = textureMap.replacementStore.editableDatabase().getEntry(hash);
  if (entry.hashes.native.empty()) return;
  entry.operation = operation;
  updateDatabaseEntry(hash, entry);
}

void TextureCache::setDefaultShift(TextureShift shift) {
  std::lock_guard lock(textureMapMutex);
  ReplacementStore& store = textureMap.replacementStore;
  if (!store.singleDirectory || store.resolvedMaps.empty()) return;
  store.database.configuration.defaultShift = shift;
  store.database.resolveAllShifts(store.resolvedMaps[0]);
  // A filter of 0 lets every hash through, since a default can affect any texture of the pack.
  reresolveReplacements(false, 0);
}

void TextureCache::setDefaultOperation(TextureOperation operation) {
  std::lock_guard lock(textureMapMutex);
  ReplacementStore& store = textureMap.replacementStore;
  if (!store.singleDirectory || store.resolvedMaps.empty()) return;
  store.database.configuration.defaultOperation = operation;
  store.database.resolveAllOperations(store.resolvedMaps[0]);
  reresolveReplacements(false, 0);
}

void TextureCache::dropUnusedDatabaseEntries() {
  std::lock_guard lock(textureMapMutex);
  if (!textureMap.replacementStore.singleDirectory) return;
  textureMap.replacementStore.removeUnusedEntries();
}

namespace {

// Returns false so that a caller can print the reason and fail in one statement.
bool reportFailure(const std::error_code& ec) {
  std::fprintf(stderr, "%s\n", ec.message().c_str());
  return false;
}

bool reportErrno(int err) { return reportFailure(std::error_code(err, std::generic_category())); }

}  // namespace

// Writes the new database beside the old one, then swaps them by renaming. A failure before the
// first rename leaves render.json as it was.
bool TextureCache::saveTextureDatabase() {
  std::lock_guard lock(textureMapMutex);
  ReplacementStore& store = textureMap.replacementStore;
  if (!store.singleDirectory || store.locations.empty()) return false;
  const std::filesystem::path folder = store.locations[0].path;
  const std::filesystem::path target = folder / "render.json";
  const std::filesystem::path fresh = folder / "render.json.new";
  const std::filesystem::path backup = folder / "render.json.old";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    // The stream need not set errno, so EIO stands in when it is 0.
    if (!out.is_open()) return reportErrno(errno != 0 ? errno : EIO);
    if (!store.writeDatabase(out)) return false;
    // Closed by hand because the last buffered bytes are written here, and the destructor would
    // hide a failure such as a full disk.
    out.close();
    if (out.fail()) return reportErrno(EIO);
  }
  // On disk before the renames: a crash must never leave an empty database
  // under the pack's own name.
  int err = 0;
  if (!platform::fs::sync_file(fresh, &err)) return reportErrno(err);
  std::error_code ec;
  const bool targetExists = std::filesystem::exists(target, ec);
  if (ec) return reportFailure(ec);
  // On a first save there is nothing to back up. Otherwise the current file becomes the single
  // backup, in place of the former one.
  if (targetExists) {
    const bool backupExists = std::filesystem::exists(backup, ec);
    if (ec) return reportFailure(ec);
    if (backupExists && !std::filesystem::remove(backup, ec)) return reportFailure(ec);
    std::filesystem::rename(target, backup, ec);
    if (ec) return reportFailure(ec);
  }
  std::filesystem::rename(fresh, target, ec);
  if (ec) return reportFailure(ec);
  // The renames are changes to the folder itself, so syncing the file alone would not make them
  // last through a crash.
  if (!platform::fs::sync_folder(folder, &err)) return reportErrno(err);
  return true;
}

}  // namespace render
