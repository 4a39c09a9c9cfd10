/*
 * Keeps the replacement textures loaded from packs, keyed by pack index and path, and holds the
 * pool-managed ones to a byte budget. A managed texture enters at the front of the unused list,
 * leaves it on its first use and returns to the front on its last release, while trimming takes
 * from the back. cachedBytes counts the managed textures and usedBytes the part of them in use, so
 * both must change together with the maps. Textures taken out go to the caller's deletion list
 * instead of being destroyed here. The database functions first expand compact rows into editable
 * ones.
 */
#include "render/replacement_store.h"

#include <exception>
#include <cstdio>
#include <xxhash.h>

namespace render {

// Hashes four bytes of pack index, lowest first, followed by the path: index 0x0102 gives 02 01 00
// 00. The same path in two packs thus hashes from different bytes.
std::uint64_t ReplacementStore::loadedTextureKey(std::uint32_t packIndex, const std::string& path) {
  std::string bytes(4 + path.size(), '\0');
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<char>(packIndex >> (8 * i));
  path.copy(bytes.data() + 4, path.size());
  return XXH3_64bits(bytes.data(), bytes.size());
}

// The texture must not be null. One already stored under the key has its accounting undone and
// moves to the deletion list; its use count is not carried over.
void ReplacementStore::addLoadedTexture(std::unique_ptr<CachedTexture> texture, std::uint32_t packIndex,
                                        const std::string& path, bool poolManaged,
                                        std::vector<std::unique_ptr<CachedTexture>>& deletionList) {
  const std::uint64_t key = loadedTextureKey(packIndex, path);
  if (auto old = loadedTextures.find(key); old != loadedTextures.end()) {
    const CachedTexture* previous = old->second.texture.get();
    // Unmanaged textures have no entry here and were never counted, so nothing is subtracted for
    // them.
    if (textureEntries.erase(previous) != 0) {
      cachedBytes -= previous->memorySize;
      if (old->second.useCount != 0) usedBytes -= previous->memorySize;
    }
    if (auto p = unusedPositions_.find(previous); p != unusedPositions_.end()) {
      unusedList.erase(p->second);
      unusedPositions_.erase(p);
    }
    deletionList.push_back(std::move(old->second.texture));
    loadedTextures.erase(old);
  }
  // Pointer and size are taken before the move below empties the unique_ptr.
  const CachedTexture* t = texture.get();
  const std::uint64_t size = t->memorySize;
  loadedTextures[key] = LoadedReplacement{packIndex, path, std::move(texture), 0};
  // An unmanaged texture can be found by path, but use counting ignores it and trimming never
  // reaches it.
  if (!poolManaged) return;
  unusedList.push_front(t);
  unusedPositions_[t] = unusedList.begin();
  textureEntries[t] = key;
  cachedBytes += size;
}

CachedTexture* ReplacementStore::findLoadedTexture(std::uint32_t packIndex, const std::string& path) const {
  const auto it = loadedTextures.find(loadedTextureKey(packIndex, path));
  return it == loadedTextures.end() ? nullptr : it->second.texture.get();
}

void ReplacementStore::incrementUse(const CachedTexture* texture) {
  const auto entry = textureEntries.find(texture);
  if (entry == textureEntries.end()) return;
  LoadedReplacement& loaded = loadedTextures.at(entry->second);
  // Only the step from 0 to 1 changes list and usedBytes; from 1 to 2 just the count rises.
  if (loaded.useCount == 0) {
    if (auto p = unusedPositions_.find(texture); p != unusedPositions_.end()) {
      unusedList.erase(p->second);
      unusedPositions_.erase(p);
    }
    usedBytes += texture->memorySize;
  }
  loaded.useCount += 1;
}

void ReplacementStore::decrementUse(const CachedTexture* texture) {
  const auto entry = textureEntries.find(texture);
  if (entry == textureEntries.end()) return;
  LoadedReplacement& loaded = loadedTextures.at(entry->second);
  if (loaded.useCount == 0) {
    // Below zero the texture would count as used for good and never be trimmed.
    std::fprintf(stderr, "[ZVK] a replacement texture released more often than it was used was left unused\n");
    return;
  }
  loaded.useCount -= 1;
  if (loaded.useCount != 0) return;
  unusedList.push_front(texture);
  unusedPositions_[texture] = unusedList.begin();
  usedBytes -= texture->memorySize;
}

// With 900 bytes cached, a limit of 500 and unused textures of 200 and, at the back, 300, both go,
// leaving 400. Textures in use are not on the list, so the total can stay above the limit.
void ReplacementStore::trimToLimit(std::vector<std::unique_ptr<CachedTexture>>& deletionList) {
  while (cachedBytes > limitBytes && !unusedList.empty()) {
    const CachedTexture* victim = unusedList.back();
    unusedList.pop_back();
    unusedPositions_.erase(victim);
    const auto entry = textureEntries.find(victim);
    // Copied out, since erasing the entry invalidates the iterator.
    const std::uint64_t key = entry->second;
    textureEntries.erase(entry);
    cachedBytes -= victim->memorySize;
    auto loaded = loadedTextures.find(key);
    // Forgotten, so that the next need streams it again.
    if (loaded->second.packIndex < requestedPaths.size())
      requestedPaths[loaded->second.packIndex].erase(loaded->second.path);
    deletionList.push_back(std::move(loaded->second.texture));
    loadedTextures.erase(loaded);
  }
}

// The first call moves the database from compact to plain rows; the index stores row positions, so
// it is rebuilt with them.
TextureDatabase& ReplacementStore::editableDatabase() {
  if (compactRows) {
    database.textures = compactRows->editableRows();
    database.buildHashIndex();
    compactRows.reset();
  }
  return database;
}

// Keeps entries that have a path of their own or whose native hash resolves to one in the first
// resolved map.
void ReplacementStore::removeUnusedEntries() {
  editableDatabase();
  std::vector<TextureDatabaseEntry> kept;
  for (TextureDatabaseEntry& entry : database.textures) {
    bool keep = !entry.path.empty();
    if (!keep && !resolvedMaps.empty()) {
      const auto it = resolvedMaps[0].find(parseTextureHash(entry.hashes.native));
      keep = it != resolvedMaps[0].end() && !it->second.path.empty();
    }
    if (keep) kept.push_back(std::move(entry));
  }
  database.textures = std::move(kept);
  database.buildHashIndex();
}

bool ReplacementStore::writeDatabase(std::ostream& out) {
  try {
    nlohmann::json json;
    to_json(json, editableDatabase());
    // The whole text is built before any is written, so a string that is not valid UTF-8 throws
    // with the stream still untouched.
    out << json.dump(4) << '\n';
    out.flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "JSON writing error: %s\n", e.what());
    return false;
  }
  return !out.bad();
}

// Textures are handed over before the maps are cleared, which would otherwise destroy them here.
// limitBytes keeps its value.
void ReplacementStore::clear(std::vector<std::unique_ptr<CachedTexture>>& deletionList) {
  for (auto& [key, loaded] : loadedTextures)
    if (loaded.texture) deletionList.push_back(std::move(loaded.texture));
  for (auto& [path, lowMip] : lowMipTextures)
    if (lowMip.texture) deletionList.push_back(std::move(lowMip.texture));
  loadedTextures.clear();
  textureEntries.clear();
  unusedList.clear();
  unusedPositions_.clear();
  lowMipTextures.clear();
  locations.clear();
  hashVersions.clear();
  waitingRecords.clear();
  requestedPaths.clear();
  fileSystems.clear();
  resolvedMaps.clear();
  packHashVersions.clear();
  database = TextureDatabase{};
  compactRows.reset();
  usedBytes = 0;
  cachedBytes = 0;
  singleDirectory = false;
  generation += 1;
}

}  // namespace render
