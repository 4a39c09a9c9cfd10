#pragma once
// The replacement textures the texture map links to its slots, and the pool
// that keeps replacements no slot uses until the byte limit pushes them out.
// The store owns every replacement; the map only points at them. Called with
// the texture cache's map lock held.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/cached_texture.h"

namespace render {

struct LoadedReplacement {
  std::uint32_t packIndex = 0;
  std::string path;
  std::unique_ptr<CachedTexture> texture;
  std::uint32_t useCount = 0;
};

class ReplacementStore {
 public:
  // XXH3-64 of the pack index (4 bytes, little-endian) followed by the path's bytes.
  static std::uint64_t loadedTextureKey(std::uint32_t packIndex, const std::string& path);

  // A pool-managed texture starts unused and counts in cachedBytes; one
  // loaded again under the same key replaces the old one, which goes to
  // the deletion list.
  void addLoadedTexture(std::unique_ptr<CachedTexture> texture, std::uint32_t packIndex, const std::string& path,
                        bool poolManaged, std::vector<std::unique_ptr<CachedTexture>>& deletionList);
  CachedTexture* findLoadedTexture(std::uint32_t packIndex, const std::string& path) const;
  // Uses count only for pool-managed textures: the others never leave.
  void incrementUse(const CachedTexture* texture);
  void decrementUse(const CachedTexture* texture);
  // Moves unused pool textures, released longest ago first, to the deletion
  // list until cachedBytes is within the limit or none is left unused.
  void trimToLimit(std::vector<std::unique_ptr<CachedTexture>>& deletionList);

  std::unordered_map<std::uint64_t, LoadedReplacement> loadedTextures;
  // Pool-managed textures to their loadedTextures key.
  std::unordered_map<const CachedTexture*, std::uint64_t> textureEntries;
  // Most recently released first.
  std::list<const CachedTexture*> unusedList;
  std::uint64_t usedBytes = 0;    // in use, or never pool-managed
  std::uint64_t cachedBytes = 0;  // every loaded replacement
  std::uint64_t limitBytes = 0;

 private:
  std::unordered_map<const CachedTexture*, std::list<const CachedTexture*>::iterator> unusedPositions_;
};

}  // namespace render
