/*
 * Lets an inspector look into a texture cache and edit its packs. The queries copy values out of
 * the cache's texture map while holding its mutex, so a caller never keeps a reference into data
 * the lock protects. Loads, saves and edits go straight to the cache's own methods. Each query
 * locks on its own, so two calls in a row may see different states and a caller that combines them
 * must allow for a change in between.
 */
#include "render/inspected_texture_cache.h"

#include <mutex>

#include "render/texture_cache.h"

namespace render {

// Reads take the map lock the cache's own readers take; the pack edits and
// lookups lock inside the cache.

bool TextureCacheInspection::packsLoadedAsSingleDirectory() {
  std::lock_guard lock(cache_.textureMapMutex);
  return cache_.textureMap.replacementStore.singleDirectory;
}

std::uint32_t TextureCacheInspection::databaseHashVersion() {
  std::lock_guard lock(cache_.textureMapMutex);
  return cache_.textureMap.replacementStore.database.configuration.hashVersion;
}

std::vector<std::filesystem::path> TextureCacheInspection::packPaths() {
  std::lock_guard lock(cache_.textureMapMutex);
  std::vector<std::filesystem::path> paths;
  for (const TexturePackLocation& location : cache_.textureMap.replacementStore.locations) paths.push_back(location.path);
  return paths;
}

std::size_t TextureCacheInspection::packCount() {
  std::lock_guard lock(cache_.textureMapMutex);
  return cache_.textureMap.replacementStore.resolvedMaps.size();
}

// A pack index past the end and a hash missing from that pack's map both give nullopt, so a loop
// over an earlier packCount() does no harm if packs were unloaded meanwhile. With two packs, index
// 2 is refused before maps[2] is touched.
std::optional<ResolvedReplacement> TextureCacheInspection::packEntry(std::size_t pack, std::uint64_t hash) {
  std::lock_guard lock(cache_.textureMapMutex);
  const auto& maps = cache_.textureMap.replacementStore.resolvedMaps;
  if (pack >= maps.size()) return std::nullopt;
  const auto found = maps[pack].find(hash);
  if (found == maps[pack].end()) return std::nullopt;
  return found->second;
}

// The database records left-out filters as indices into its filter vectors, and each index is
// turned into its wildcard text here. Operation filters come first and shift filters after them;
// the result does not tell the two kinds apart.
std::vector<std::string> TextureCacheInspection::filtersLeftOutByLoading() {
  std::lock_guard lock(cache_.textureMapMutex);
  const TextureDatabase& d = cache_.textureMap.replacementStore.database;
  std::vector<std::string> wildcards;
  for (const std::uint32_t i : d.operationFiltersLeftOut) wildcards.push_back(d.operationFilters[i].wildcard);
  for (const std::uint32_t i : d.shiftFiltersLeftOut) wildcards.push_back(d.shiftFilters[i].wildcard);
  return wildcards;
}

TextureShift TextureCacheInspection::databaseDefaultShift() {
  std::lock_guard lock(cache_.textureMapMutex);
  return cache_.textureMap.replacementStore.database.configuration.defaultShift;
}

TextureOperation TextureCacheInspection::databaseDefaultOperation() {
  std::lock_guard lock(cache_.textureMapMutex);
  return cache_.textureMap.replacementStore.database.configuration.defaultOperation;
}

void TextureCacheInspection::setDefaultShift(TextureShift shift) { cache_.setDefaultShift(shift); }

void TextureCacheInspection::setDefaultOperation(TextureOperation operation) { cache_.setDefaultOperation(operation); }

// The editor names whole archives and folders: no base path inside them.
void TextureCacheInspection::loadTexturePack(const std::filesystem::path& location) {
  cache_.loadTexturePack(TexturePackLocation(location, ""));
}

// The whole list reaches the cache in one call and in the given order.
void TextureCacheInspection::loadTexturePacks(const std::vector<std::filesystem::path>& locations) {
  std::vector<TexturePackLocation> packs;
  for (const std::filesystem::path& location : locations) packs.emplace_back(location, "");
  cache_.loadTexturePacks(packs);
}

void TextureCacheInspection::saveTextureDatabase() { cache_.saveTextureDatabase(); }

void TextureCacheInspection::dropUnusedDatabaseEntries() { cache_.dropUnusedDatabaseEntries(); }

void TextureCacheInspection::unloadTexturePacks() { cache_.unloadTexturePacks(); }

bool TextureCacheInspection::replaceTextureWithFile(std::uint64_t hash, const std::string& relativePath,
                                                    TextureShift shift) {
  return cache_.replaceTextureWithFile(hash, relativePath, shift);
}

void TextureCacheInspection::setTextureShift(std::uint64_t hash, TextureShift shift) {
  cache_.setTextureShift(hash, shift);
}

void TextureCacheInspection::setTextureOperation(std::uint64_t hash, TextureOperation operation) {
  cache_.setTextureOperation(hash, operation);
}

std::optional<std::vector<std::uint8_t>> TextureCacheInspection::textureTMEM(std::uint64_t hash, std::uint64_t frame) {
  std::uint32_t slot = 0;
  // The lookup locks inside the cache, so it has to finish before this function takes the map lock
  // itself.
  if (!cache_.lookupTextureIndex(hash, frame, slot)) return std::nullopt;
  // The slot's texture may be evicted once the lock is let go, so the
  // bytes are copied under it.
  std::lock_guard lock(cache_.textureMapMutex);
  // The map was unlocked between the lookup and this point, so the slot may have been emptied
  // since and has to be tested again.
  const CachedTexture* texture = cache_.textureMap.textureAt(slot);
  if (texture == nullptr) return std::nullopt;
  return texture->bytesTMEM;
}

}  // namespace render
