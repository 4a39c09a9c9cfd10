// Texture packs loaded and unloaded over and over while another thread
// queues uploads and looks textures up, on a device that records and does
// nothing: the locking between pack loading, the upload thread and the
// stream workers, and the loader that loads the game's choices beside its
// frames, for the thread checker.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache_rig.h"
#include "counting_rhi.h"
#include "kit/png_file.h"
#include "kit/temp_folder.h"
#include "render/texture_cache.h"
#include "render/texture_pack_loader.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// A folder pack of six 8x2 images under hashes first.. first+5, streamed,
// stalled and preloaded in turn, and `extraRows` more rows of the first
// image, under hashes of their own, that make its database take a while.
void writePack(const fs::path& folder, std::uint64_t first, int extraRows = 0) {
  std::vector<std::uint8_t> rgba(8 * 2 * 4, 0x40);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 8, 2);
  nlohmann::json textures = nlohmann::json::array();
  const char* operations[] = {"stream", "stall", "preload"};
  for (int i = 0; i < 6; i++) {
    const std::string path = "t" + std::to_string(i) + ".png";
    writeFile(folder / path, png);
    textures.push_back({{"path", path},
                        {"hashes", {{"native", render::formatTextureHash(first + i)}}},
                        {"operation", operations[i % 3]}});
  }
  std::string database =
      nlohmann::json{{"configuration", {{"configurationVersion", 3}, {"hashVersion", 5}}}, {"textures", textures}}.dump();
  // Written as text: a tree of them takes seconds in a checked build.
  database.erase(database.size() - 2);
  for (int i = 0; i < extraRows; i++)
    database += R"(,{"path":"t0.png","hashes":{"native":")" + render::formatTextureHash(first + 0x10000 + i) + R"("}})";
  database += "]}";
  writeFile(folder / "render.json", std::vector<std::uint8_t>(database.begin(), database.end()));
}

// The game's side of a frame, over and over until stopped: uploads of the
// textures first.. first+count-1, their lookups (counting those replaced)
// and pack queries, and now and then the wait and eviction of a frame's end.
class GameFrames {
 public:
  GameFrames(render::TextureCache& cache, std::uint64_t first, std::uint64_t count)
      : thread_([this, &cache, first, count] {
          render::TileDescriptor tile;
          tile.line = 1;
          std::uint64_t n = 0;
          std::uint32_t slot = 0;
          float scale[2], dims[3];
          bool replaced = false, mips = false, half = false;
          while (!stop_) {
            const std::uint64_t hash = first + (n++ % count);
            cache.queueTextureUpload(hash, n, nullptr, 0, 4, 2, 0, tile, false);
            if (cache.lookupTextureInfo(hash, n, slot, scale, dims, replaced, mips, half) && replaced) replacedSeen++;
            cache.packsContainHash(hash);
            if (n % 16 == 0) {
              cache.waitForUploadQueue();
              std::vector<std::uint64_t> evicted;
              cache.evictUnusedTextures(n, evicted);
            }
          }
        }) {}
  ~GameFrames() { end(); }
  void end() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> replacedSeen{0};

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(TexturePackThreads, LoadingAndUnloadingBesideUploadsAndLookups) {
  kit::TempFolder dir;
  writePack(dir / "pack", 0x100);

  counting_rhi::CacheRig rig;
  render::TextureCache& cache = rig.cache;
  cache.setTexturePoolLimit(0);  // every batch trims what is unused

  GameFrames game(cache, 0x100, 6);
  std::atomic<int>& replacedSeen = game.replacedSeen;
  for (int i = 0; i < 12; i++) {
    EXPECT_TRUE(cache.loadTexturePack({dir / "pack", ""}));
    // Long enough for the game's lookups to see replacements linked.
    const int before = replacedSeen;
    for (int w = 0; w < 500 && replacedSeen == before; w++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cache.unloadTexturePacks();
  }
  game.end();
  cache.waitForUploadQueue();
  EXPECT_GT(replacedSeen, 0);
  EXPECT_FALSE(cache.packsContainHash(0x100));
  std::lock_guard lock(cache.textureMapMutex);
  const render::ReplacementStore& store = cache.textureMap.replacementStore;
  EXPECT_TRUE(store.loadedTextures.empty());
  EXPECT_EQ(store.cachedBytes, 0u);
}

// The game's choices as its frames make them: each hands the loader a new
// list, often before the one before it is in; the last choice is what
// stays, whole, and a load given way to or stopped says nothing.
TEST(TexturePackThreads, TheLoaderLoadsTheNewestChoiceBesideTheFrames) {
  kit::TempFolder dir;
  writePack(dir / "a", 0x100);
  writePack(dir / "b", 0x200);
  // Some 2 MB of rows: a load that takes a while.
  writePack(dir / "large", 0x300, 30000);
  counting_rhi::CacheRig rig;
  render::TextureCache& cache = rig.cache;
  GameFrames game(cache, 0x100, 0x210);
  const auto packs = [&](std::initializer_list<const char*> names) {
    std::vector<render::TexturePackLocation> list;
    for (const char* name : names) list.emplace_back(dir / name, "");
    return list;
  };
  const auto holds = [&](std::uint64_t a, std::uint64_t b, std::uint64_t large) {
    return cache.packsContainHash(0x100) == (a != 0) && cache.packsContainHash(0x205) == (b != 0) &&
           cache.packsContainHash(0x300) == (large != 0) && cache.packsContainHash(0x300 + 0x10000 + 29999) == (large != 0);
  };

  testing::internal::CaptureStderr();
  render::TexturePackLoader loader(cache);
  loader.choose(packs({"large"}));
  // Under way once it names its pack: then the next choice stops it.
  for (bool begun = false; !begun; std::this_thread::yield()) {
    std::lock_guard lock(cache.textureMapMutex);
    begun = !cache.packLocations.empty();
  }
  loader.choose(packs({"a", "large"}));
  loader.choose(packs({"b"}));
  loader.waitUntilLoaded();
  EXPECT_TRUE(holds(0, 1, 0));

  loader.choose(packs({"large"}));
  loader.choose({});
  loader.waitUntilLoaded();
  EXPECT_TRUE(holds(0, 0, 0));

  // Nothing after it: the large pack loads whole.
  loader.choose(packs({"a", "large"}));
  loader.waitUntilLoaded();
  EXPECT_TRUE(holds(1, 0, 1));
  {
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_EQ(cache.packLocations.size(), 2u);
  }

  // The end stops the load under way; what is chosen after it never loads.
  loader.choose(packs({"large"}));
  loader.stop();
  loader.choose(packs({"b"}));
  loader.waitUntilLoaded();
  game.end();
  EXPECT_FALSE(cache.packsContainHash(0x205));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TexturePackThreads, ALoadStoppedBeforeItBeginsLoadsNothingAndLeavesTheCacheUsable) {
  kit::TempFolder dir;
  writePack(dir / "a", 0x100);
  counting_rhi::CacheRig rig;
  render::TextureCache& cache = rig.cache;
  std::stop_source stopped;
  stopped.request_stop();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cache.loadTexturePacks({{dir / "a", ""}}, stopped.get_token()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(cache.packsContainHash(0x100));
  {
    std::lock_guard lock(cache.textureMapMutex);
    EXPECT_TRUE(cache.packLocations.empty());
  }
  EXPECT_TRUE(cache.loadTexturePacks({{dir / "a", ""}}));
  EXPECT_TRUE(cache.packsContainHash(0x100));
}

}  // namespace
