/*
 * Keeps cached textures in parallel arrays indexed by slot, with hashMap leading from a texture's
 * hash to its slot and useList ordering the slots by last use. add fills a new or freed slot, use
 * looks one up and moves it to the front of the list, and evict walks from the back to free the
 * idle ones. A slot may also point to a replacement, whose uses are counted in replacementStore.
 * Evicted textures are handed to evictedTextures instead of being destroyed on the spot.
 */
#include "render/texture_map.h"

#include <algorithm>

namespace render {

TextureMap::~TextureMap() {
  std::fill(replacements.begin(), replacements.end(), nullptr);
  textures.clear();
  evictedTextures.clear();
}

// A freed slot is taken before the arrays grow. Growing appends to all of them together, since one
// slot number must be valid in each.
std::uint32_t TextureMap::takeSlot() {
  if (!freeIndices.empty()) {
    const std::uint32_t slot = freeIndices.back();
    freeIndices.pop_back();
    return slot;
  }
  const auto slot = static_cast<std::uint32_t>(textures.size());
  textures.emplace_back();
  textureDimensions.push_back({0, 0, 1});
  replacements.push_back(nullptr);
  replacementDimensions.push_back({0, 0, 0});
  replacementHalfShift.push_back(false);
  replacementCounted.push_back(false);
  textureScales.push_back({1, 1});
  hashes.push_back(0);
  versions.push_back(0);
  creationFrames.push_back(0);
  useListPositions.push_back(useList.end());
  return slot;
}

void TextureMap::add(std::uint64_t hash, std::uint64_t creationFrame, std::unique_ptr<CachedTexture> texture) {
  const std::uint32_t slot = takeSlot();
  // Adding a hash again points the map at the new slot; the older slot is no longer found by use
  // and ages until evict takes it.
  hashMap[hash] = slot;
  textureDimensions[slot] = {static_cast<float>(texture->width), static_cast<float>(texture->height), 1.0f};
  textures[slot] = std::move(texture);
  replacements[slot] = nullptr;
  replacementHalfShift[slot] = false;
  replacementCounted[slot] = false;
  textureScales[slot] = {1, 1};
  hashes[slot] = hash;
  // Counted on, not reset, because eviction leaves the number alone: a slot's first texture gets
  // 1, the next one in the same slot at least 2.
  versions[slot] += 1;
  creationFrames[slot] = creationFrame;
  globalVersion += 1;
  useList.push_front({slot, creationFrame});
  useListPositions[slot] = useList.begin();
}

// Does nothing for an unknown hash; a null replacement returns the slot to its own texture.
// Setting the same pointer again only updates the half shift, so its use is not counted twice.
void TextureMap::setReplacement(std::uint64_t hash, CachedTexture* replacement, bool halfShift, bool counted) {
  const auto it = hashMap.find(hash);
  if (it == hashMap.end()) return;
  const std::uint32_t slot = it->second;
  if (replacements[slot] == replacement) {
    replacementHalfShift[slot] = halfShift;
    return;
  }
  // Must run before the flag is overwritten below: it tells whether the old replacement was
  // counted.
  if (replacements[slot] != nullptr && replacementCounted[slot])
    replacementStore.decrementUse(replacements[slot]);
  replacements[slot] = replacement;
  replacementHalfShift[slot] = halfShift;
  replacementCounted[slot] = counted;
  const CachedTexture& own = *textures[slot];
  // The scale is replacement size over own size: 128x64 in place of 32x32 gives 4 and 2.
  if (replacement != nullptr) {
    // A texture known only by its hash may carry a side of 0.
    textureScales[slot] = {static_cast<float>(replacement->width) / static_cast<float>(std::max(own.width, 1u)),
                           static_cast<float>(replacement->height) / static_cast<float>(std::max(own.height, 1u))};
    replacementDimensions[slot] = {static_cast<float>(replacement->width), static_cast<float>(replacement->height),
                                   static_cast<float>(replacement->mipmaps)};
  } else {
    textureScales[slot] = {1, 1};
    replacementDimensions[slot] = {0, 0, 0};
  }
  versions[slot] += 1;
  globalVersion += 1;
  if (counted && replacement != nullptr) replacementStore.incrementUse(replacement);
}

// On a miss, hasReplacement and dimensions are left as the caller had them, and slot 0 means
// nothing: go by the return value.
bool TextureMap::use(std::uint64_t hash, std::uint64_t frame, std::uint32_t& slot, float scale[2],
                     float dimensions[3], bool& hasReplacement, bool& replacementHasMipmaps,
                     bool& replacementHalfShiftOut) {
  scale[0] = scale[1] = 1.0f;
  replacementHasMipmaps = false;
  replacementHalfShiftOut = false;
  const auto it = hashMap.find(hash);
  if (it == hashMap.end()) {
    slot = 0;
    return false;
  }
  slot = it->second;
  const CachedTexture* replacement = replacements[slot];
  if (replacementsEnabled && replacement != nullptr) {
    hasReplacement = true;
    scale[0] = textureScales[slot][0];
    scale[1] = textureScales[slot][1];
    for (int i = 0; i < 3; i++) dimensions[i] = replacementDimensions[slot][i];
    replacementHasMipmaps = replacement->mipmaps >= 2;
    replacementHalfShiftOut = replacementHalfShift[slot];
  } else {
    hasReplacement = false;
    for (int i = 0; i < 3; i++) dimensions[i] = textureDimensions[slot][i];
  }
  // Moving the entry keeps a lookup free of allocation.
  UseList::iterator entry = useListPositions[slot];
  entry->lastUse = frame;
  // splice keeps the iterator valid, so useListPositions needs no update.
  useList.splice(useList.begin(), useList, entry);
  return true;
}

bool TextureMap::evict(std::uint64_t frame, std::vector<std::uint64_t>& out) {
  out.clear();
  UseList::iterator next = useList.end();
  while (next != useList.begin()) {
    const UseList::iterator entry = std::prev(next);
    const std::uint64_t lastUse = entry->lastUse;
    const std::uint64_t age = lastUse - creationFrames[entry->slot];
    // A texture stays for as many idle frames as it was in use, held between 8 and 128: created at
    // frame 100 and last used at 140, it goes at frame 180.
    const std::uint64_t threshold = age < 9 ? 8 : (age >= 128 ? 128 : age);
    // A use stamped later than the frame asked about is not idle.
    if (frame >= lastUse && frame - lastUse >= threshold) {
      evictSlot(entry->slot, entry, out);
      // next still points behind the erased entry, so the following step finds its new neighbour.
      continue;
    }
    if (lastUse == frame) break;
    // The walk goes on past an entry that stays, as thresholds differ: at frame 200 one used from
    // 0 to 120 stays, while one used from 185 to 190 goes.
    next = entry;
  }
  return !out.empty();
}

void TextureMap::evictSlot(std::uint32_t slot, UseList::iterator entry, std::vector<std::uint64_t>& out) {
  const std::uint64_t hash = hashes[slot];
  evictedTextures.push_back(std::move(textures[slot]));
  textureScales[slot] = {1, 1};
  hashes[slot] = 0;
  creationFrames[slot] = 0;
  freeIndices.push_back(slot);
  useListPositions[slot] = useList.end();
  // The hash may since name a newer slot; that mapping must survive.
  if (auto it = hashMap.find(hash); it != hashMap.end() && it->second == slot) hashMap.erase(it);
  out.push_back(hash);
  useList.erase(entry);
  if (replacementCounted[slot] && replacements[slot] != nullptr) replacementStore.decrementUse(replacements[slot]);
  replacements[slot] = nullptr;
  replacementHalfShift[slot] = false;
  replacementCounted[slot] = false;
}

CachedTexture* TextureMap::textureAt(std::uint32_t slot) const {
  return slot < textures.size() ? textures[slot].get() : nullptr;
}

}  // namespace render
