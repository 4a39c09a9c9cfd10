#pragma once
// The table from texture hash to slot. Per-slot data sits in parallel arrays
// indexed by slot, one element per slot ever created, so that the
// framebuffer renderer can copy the few arrays it needs once per workload
// and address textures by slot. Every operation expects the texture
// cache's map lock to be held.
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "render/cached_texture.h"
#include "render/replacement_store.h"

namespace render {

class TextureMap {
 public:
  struct UseEntry {
    std::uint32_t slot = 0;
    std::uint64_t lastUse = 0;
  };
  using UseList = std::list<UseEntry>;

  TextureMap() = default;
  // The cached textures go before the store that owns their replacements.
  ~TextureMap();
  TextureMap(const TextureMap&) = delete;
  TextureMap& operator=(const TextureMap&) = delete;

  void add(std::uint64_t hash, std::uint64_t creationFrame, std::unique_ptr<CachedTexture> texture);
  // The store owns the replacement. Linking the one already linked only
  // updates the half-shift bit.
  void setReplacement(std::uint64_t hash, CachedTexture* replacement, bool halfShift, bool counted);
  // Marks the slot used in frame. An unknown hash gives false and slot 0 and
  // leaves dimensions and hasReplacement as they were.
  bool use(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot, float scale[2], float dimensions[3],
           bool& hasReplacement, bool& replacementHasMipmaps, bool& replacementHalfShift);
  // Moves the textures idle long enough to evictedTextures; their hashes go
  // to the output. A texture used in only one frame leaves after 8 idle
  // frames, one in use for a long stretch stays up to 128.
  bool evict(std::uint64_t frame, std::vector<std::uint64_t>& hashes);
  // Null for a free slot and for one never created.
  CachedTexture* textureAt(std::uint32_t slot) const;
  std::size_t slotCount() const { return textures.size(); }

  std::unordered_map<std::uint64_t, std::uint32_t> hashMap;
  std::vector<std::unique_ptr<CachedTexture>> textures;
  std::vector<std::array<float, 3>> textureDimensions;  // {width, height, 1}
  std::vector<CachedTexture*> replacements;
  std::vector<std::array<float, 3>> replacementDimensions;  // {width, height, mip count}
  std::vector<bool> replacementHalfShift;
  std::vector<bool> replacementCounted;  // the slot holds one use of its replacement
  std::vector<std::array<float, 2>> textureScales;  // replacement size over texture size
  std::vector<std::uint64_t> hashes;                // 0 when free
  std::vector<std::uint32_t> freeIndices;           // reused last in, first out
  // Changed by an add and by every change of a replacement link, never by an
  // eviction: the renderer sees from them what it must copy again.
  std::vector<std::uint32_t> versions;
  std::vector<std::uint64_t> creationFrames;
  std::uint32_t globalVersion = 0;
  UseList useList;  // most recently used first
  std::vector<UseList::iterator> useListPositions;  // useList.end() when the slot has no entry
  // Waiting for the release that closes the last deletion hold.
  std::vector<std::unique_ptr<CachedTexture>> evictedTextures;
  ReplacementStore replacementStore;
  bool replacementsEnabled = true;

 private:
  std::uint32_t takeSlot();
  void evictSlot(std::uint32_t slot, UseList::iterator entry, std::vector<std::uint64_t>& hashes);
};

}  // namespace render
