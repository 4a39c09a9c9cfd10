/*
 * Drives a TextureMap alone, without a graphics device: its textures are bare records with a size.
 * Tests add textures under a hash, look them up with a frame number, link replacements and evict.
 * The frame numbers passed in are the only clock, so idle time is exact. Slots, version counters
 * and the replacement store are read directly from the map to see what each call changed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "render/texture_map.h"

namespace {

using render::CachedTexture;
using render::TextureMap;

// Only the size is filled in, which is what lookups report and scales are worked out from. The
// caller hands ownership on to the map or the store.
std::unique_ptr<CachedTexture> texture(std::uint32_t w, std::uint32_t h) {
  auto t = std::make_unique<CachedTexture>();
  t->width = w;
  t->height = h;
  return t;
}

// The starting values are ones that the lookups here do not produce, or the opposite of what is
// expected, so a field left unwritten can be told from one that was set.
struct Lookup {
  bool found = false;
  std::uint32_t slot = 77;
  float scale[2] = {-1, -1};
  float dimensions[3] = {-1, -1, -1};
  bool hasReplacement = true, mipmaps = true, halfShift = true;
};

Lookup use(TextureMap& map, std::uint64_t hash, std::uint64_t frame) {
  Lookup l;
  l.found = map.use(hash, frame, l.slot, l.scale, l.dimensions, l.hasReplacement, l.mipmaps, l.halfShift);
  return l;
}

// Slot 0 is also the real slot of the first texture, so the slot alone does not tell a miss;
// callers have to look at the returned flag.
TEST(TextureMap, UnknownHashGivesSlotZeroAndLeavesDimensionsAlone) {
  TextureMap map;
  map.add(1, 0, texture(8, 8));
  const Lookup l = use(map, 2, 0);
  EXPECT_FALSE(l.found);
  EXPECT_EQ(l.slot, 0u);
  EXPECT_EQ(l.scale[0], 1.0f);
  EXPECT_EQ(l.scale[1], 1.0f);
  EXPECT_FALSE(l.mipmaps);
  EXPECT_FALSE(l.halfShift);
  EXPECT_TRUE(l.hasReplacement) << "left as it was";
  EXPECT_EQ(l.dimensions[0], -1.0f) << "left as it was";
  EXPECT_EQ(map.textureAt(5), nullptr) << "a slot never created";
}

// The idle time allowed grows with the span between creation and last use. It is 8 frames for
// spans of 0 and 5, 50 for a span of 50, and 128 for a span of 200: last used at frame 200, the
// texture stays at 327 and goes at 328.
TEST(TextureMap, IdleTexturesLeaveAfterThresholdsOfTheirAge) {
  struct Case {
    const char* name;
    std::uint64_t lastUse;  // created at frame 0
    std::uint64_t keptAt, evictedAt;
  };
  const Case cases[] = {
      {"seen in one frame", 0, 7, 8},
      {"used 5 frames", 5, 12, 13},
      {"used 50 frames", 50, 99, 100},
      {"used 200 frames", 200, 327, 328},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextureMap map;
    map.add(42, 0, texture(4, 4));
    if (c.lastUse != 0) use(map, 42, c.lastUse);
    // Filled beforehand to show that evict() clears the list even when it removes nothing.
    std::vector<std::uint64_t> hashes{9, 9};
    EXPECT_FALSE(map.evict(c.keptAt, hashes));
    EXPECT_TRUE(hashes.empty());
    EXPECT_TRUE(map.evict(c.evictedAt, hashes));
    EXPECT_EQ(hashes, std::vector<std::uint64_t>{42});
    EXPECT_FALSE(use(map, 42, c.evictedAt).found);
    ASSERT_EQ(map.evictedTextures.size(), 1u);
    EXPECT_EQ(map.versions[0], 1u) << "eviction leaves versions";
    EXPECT_EQ(map.globalVersion, 1u);
  }
}

// The walk starts at the least recently used end. Texture 1 goes, texture 2 was used in the
// current frame and ends the walk, and texture 3 lies beyond it, so its old stamp is not looked
// at.
TEST(TextureMap, EvictionWalkStopsAtTheCurrentFrame) {
  TextureMap map;
  map.add(1, 0, texture(4, 4));  // idle from frame 0
  map.add(2, 0, texture(4, 4));
  use(map, 2, 50);
  map.add(3, 0, texture(4, 4));  // stamped with an old frame, in front of the entry used now
  std::vector<std::uint64_t> hashes;
  EXPECT_TRUE(map.evict(50, hashes));
  EXPECT_EQ(hashes, std::vector<std::uint64_t>{1});
  EXPECT_TRUE(use(map, 3, 50).found) << "behind the current frame's entry: not reached";
}

// Hashes 1, 2 and 3 take slots 0, 1 and 2. Eviction frees slot 0 and then slot 2, so the next
// texture gets slot 2, whose version rises from 1 to 2 because its content changed.
TEST(TextureMap, FreedSlotsAreReusedLastInFirstOut) {
  TextureMap map;
  for (std::uint64_t h = 1; h <= 3; h++) map.add(h, 0, texture(4, 4));
  use(map, 2, 20);
  std::vector<std::uint64_t> hashes;
  map.evict(20, hashes);  // 1 goes first, then 3
  EXPECT_EQ(hashes, (std::vector<std::uint64_t>{1, 3}));
  map.add(9, 20, texture(2, 2));
  const Lookup l = use(map, 9, 20);
  EXPECT_EQ(l.slot, 2u);
  EXPECT_EQ(map.versions[2], 2u);
  EXPECT_EQ(l.dimensions[0], 2.0f);
  EXPECT_EQ(map.textureAt(0), nullptr) << "a free slot";
}

TEST(TextureMap, ReplacementsReportOnlyWhileEnabled) {
  TextureMap map;
  map.add(7, 0, texture(16, 8));
  CachedTexture replacement;
  replacement.width = 64;
  replacement.height = 16;
  replacement.mipmaps = 3;
  // The third argument is the half shift, the fourth whether the link counts as a use in the
  // store. This replacement does not belong to the store, so it is linked uncounted.
  map.setReplacement(7, &replacement, true, false);
  map.setReplacement(8, &replacement, true, false);  // unknown hash: nothing
  for (bool enabled : {true, false, true}) {
    SCOPED_TRACE(enabled);
    // Switching off hides the link without removing it, so the third pass sees it again. Enabled,
    // the scale is 64 / 16 = 4 by 16 / 8 = 2, and the third dimension is the mipmap count.
    map.replacementsEnabled = enabled;
    const Lookup l = use(map, 7, 1);
    ASSERT_TRUE(l.found);
    EXPECT_EQ(l.hasReplacement, enabled);
    EXPECT_EQ(l.mipmaps, enabled);
    EXPECT_EQ(l.halfShift, enabled);
    EXPECT_EQ(l.scale[0], enabled ? 4.0f : 1.0f);
    EXPECT_EQ(l.scale[1], enabled ? 2.0f : 1.0f);
    EXPECT_EQ(l.dimensions[0], enabled ? 64.0f : 16.0f);
    EXPECT_EQ(l.dimensions[2], enabled ? 3.0f : 1.0f);
  }
}

TEST(TextureMap, RelinkingTheSameReplacementOnlyChangesItsHalfShift) {
  TextureMap map;
  map.add(7, 0, texture(16, 16));
  CachedTexture replacement;
  replacement.width = replacement.height = 32;
  map.setReplacement(7, &replacement, false, false);
  const std::uint32_t version = map.versions[0], global = map.globalVersion;
  // The same texture is linked again, so nothing sampled has changed and both versions must stay.
  // The request to count a use is ignored as well; only the half shift is taken over.
  map.setReplacement(7, &replacement, true, true);
  EXPECT_EQ(map.versions[0], version);
  EXPECT_EQ(map.globalVersion, global);
  EXPECT_TRUE(map.replacementHalfShift[0]);
  EXPECT_FALSE(map.replacementCounted[0]) << "no use counted by a relink";
}

TEST(TextureMap, CountedLinksHoldPoolUsesUntilEvictedOrReplaced) {
  TextureMap map;
  render::ReplacementStore& store = map.replacementStore;
  std::vector<std::unique_ptr<CachedTexture>> deleted;
  for (int i = 0; i < 2; i++) {
    auto t = texture(32, 32);
    t->memorySize = 1000;
    store.addLoadedTexture(std::move(t), 0, "r" + std::to_string(i) + ".png", true, deleted);
  }
  CachedTexture* first = store.findLoadedTexture(0, "r0.png");
  CachedTexture* second = store.findLoadedTexture(0, "r1.png");
  ASSERT_NE(first, nullptr);
  map.add(7, 0, texture(16, 16));
  map.setReplacement(7, first, false, true);
  EXPECT_EQ(store.usedBytes, 1000u);
  map.setReplacement(7, second, false, true);
  EXPECT_EQ(store.usedBytes, 1000u) << "the first released, the second used";
  // Both textures are cached, 2,000 bytes in all, so the limit of 1,000 forces one out. It has to
  // be the first, whose use ended with the relink.
  store.limitBytes = 1000;
  store.trimToLimit(deleted);
  EXPECT_EQ(store.findLoadedTexture(0, "r0.png"), nullptr) << "unused and over the limit";
  EXPECT_EQ(store.findLoadedTexture(0, "r1.png"), second) << "in use";
  std::vector<std::uint64_t> hashes;
  // Evicting the slot gives back the use it held. The memory stays cached until the next trim,
  // which moves the texture into 'deleted'.
  map.evict(100, hashes);
  EXPECT_EQ(store.usedBytes, 0u);
  store.limitBytes = 0;
  store.trimToLimit(deleted);
  EXPECT_EQ(store.cachedBytes, 0u);
  EXPECT_EQ(deleted.size(), 2u);
}

}  // namespace
