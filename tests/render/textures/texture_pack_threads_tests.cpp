// Texture packs loaded and unloaded over and over while another thread
// queues uploads and looks textures up, on a device that records and does
// nothing: the locking between pack loading, the upload thread and the
// stream workers, for the thread checker.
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

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

TEST(TexturePackThreads, LoadingAndUnloadingBesideUploadsAndLookups) {
  kit::TempFolder dir;
  std::vector<std::uint8_t> rgba(8 * 2 * 4, 0x40);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 8, 2);
  nlohmann::json textures = nlohmann::json::array();
  const char* operations[] = {"stream", "stall", "preload"};
  for (int i = 0; i < 6; i++) {
    const std::string path = "t" + std::to_string(i) + ".png";
    writeFile(dir / "pack" / path, png);
    textures.push_back({{"path", path},
                        {"hashes", {{"native", render::formatTextureHash(0x100 + i)}}},
                        {"operation", operations[i % 3]}});
  }
  const std::string database =
      nlohmann::json{{"configuration", {{"configurationVersion", 3}, {"hashVersion", 5}}}, {"textures", textures}}.dump();
  writeFile(dir / "pack" / "render.json", std::vector<std::uint8_t>(database.begin(), database.end()));

  counting_rhi::CacheRig rig;
  render::TextureCache& cache = rig.cache;
  cache.setTexturePoolLimit(0);  // every batch trims what is unused

  std::atomic<bool> stop{false};
  std::atomic<int> replacedSeen{0};
  std::thread game([&] {
    render::TileDescriptor tile;
    tile.line = 1;
    std::uint64_t n = 0;
    std::uint32_t slot = 0;
    float scale[2], dims[3];
    bool replaced = false, mips = false, half = false;
    while (!stop) {
      const std::uint64_t hash = 0x100 + (n++ % 6);
      cache.queueTextureUpload(hash, n, nullptr, 0, 4, 2, 0, tile, false);
      if (cache.lookupTextureInfo(hash, n, slot, scale, dims, replaced, mips, half) && replaced) replacedSeen++;
      cache.packsContainHash(hash);
      // A frame's worth: the game waits for its uploads as a frame does.
      if (n % 16 == 0) {
        cache.waitForUploadQueue();
        std::vector<std::uint64_t> evicted;
        cache.evictUnusedTextures(n, evicted);
      }
    }
  });
  for (int i = 0; i < 12; i++) {
    EXPECT_TRUE(cache.loadTexturePack({dir / "pack", ""}));
    // Long enough for the game's lookups to see replacements linked.
    const int before = replacedSeen;
    for (int w = 0; w < 500 && replacedSeen == before; w++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cache.unloadTexturePacks();
  }
  stop = true;
  game.join();
  cache.waitForUploadQueue();
  EXPECT_GT(replacedSeen, 0);
  EXPECT_FALSE(cache.packsContainHash(0x100));
  std::lock_guard lock(cache.textureMapMutex);
  const render::ReplacementStore& store = cache.textureMap.replacementStore;
  EXPECT_TRUE(store.loadedTextures.empty());
  EXPECT_EQ(store.cachedBytes, 0u);
}

}  // namespace
