// Texture packs loaded into the cache on a real Vulkan device: packs are
// written here as folders and archives of PNG images with their database,
// and textures queued to the cache must come out linked to the right
// replacement.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/png_file.h"
#include "low_mip_file.h"
#include "pack_fixtures.h"
#include "platform/vm.h"
#include "render/texture_cache.h"
#include "render/tmem_hash.h"
#include "vulkan_fixture.h"

namespace {

namespace fs = std::filesystem;
using rhi::RenderCommandListType;

// One picture to be written into a pack, its path relative to the pack's folder.
struct Image {
  std::string path;
  int width = 0, height = 0;
};

// Each byte has the same shade, alpha included. The tests tell images apart by their size, through
// the scale they give, and not by their pixels.
std::string pngOf(int w, int h, std::uint8_t shade) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, shade);
  const std::vector<std::uint8_t> file = kit::pngFile(rgba.data(), w, h);
  return std::string(file.begin(), file.end());
}

// One database row. "stall" is the default because its replacement is in place after a single wait
// for the queue, which keeps tests that are not about streaming short.
struct Entry {
  std::uint64_t hash = 0;
  std::string path;
  std::string operation = "stall";
};

// Writes no default shift, and with configuration version 3 that means half. Rows have no shift of
// their own, so replacements come out half-shifted unless a test changes it.
std::string databaseOf(const std::vector<Entry>& entries, std::uint32_t hashVersion = 5) {
  nlohmann::json textures = nlohmann::json::array();
  for (const Entry& e : entries)
    textures.push_back({{"path", e.path},
                        {"hashes", {{"native", render::formatTextureHash(e.hash)}}},
                        {"operation", e.operation}});
  return nlohmann::json{{"configuration", {{"configurationVersion", 3}, {"hashVersion", hashVersion}}},
                        {"textures", textures}}
      .dump();
}

// The stream is a temporary, so the file is closed and complete when the function returns and a
// pack can be loaded at once.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Gives each test its own folder, two command workers and a cache on the device of the base class.
// The usual course is to write a pack, load it, queue textures, wait for the queue and look at the
// links.
class TexturePacks : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // Process number and test name together keep tests that run side by side out of each other's
    // folders.
    root = fs::temp_directory_path() / ("zvk_packs_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before its TearDown may have left files under the same name.
    fs::remove_all(root);
    fs::create_directories(root);
    direct = std::make_unique<render::CommandWorker>(device.get(), render::kTextureDirectWorker, render::kDirectCommandList);
    copy = std::make_unique<render::CommandWorker>(device.get(), render::kTextureCopyWorker, render::kCopyCommandList);
    // The cache gets plain pointers to both workers, so they are created first and must outlive
    // it.
    cache = std::make_unique<render::TextureCache>(direct.get(), copy.get(), 2, render::TextureDecodePass{});
    cache->setTexturePoolLimit(64ull << 20);
  }
  void TearDown() override {
    // The cache goes before the workers it points to, and the workers before the base class takes
    // its device down. The folder is removed last, when no cache is left to read from it.
    cache.reset();
    copy.reset();
    direct.reset();
    VulkanTest::TearDown();
    fs::remove_all(root);
  }

  // A folder pack of 'images' (each w x h) with a database of 'entries'.
  fs::path folderPack(const std::string& name, const std::vector<Image>& images, const std::vector<Entry>& entries,
                      std::uint32_t hashVersion = 5) {
    const fs::path dir = root / name;
    fs::create_directories(dir);
    for (const Image& i : images) writeFile(dir / i.path, pngOf(i.width, i.height, 0x80));
    writeFile(dir / "render.json", databaseOf(entries, hashVersion));
    return dir;
  }

  // Queues a texture without its bytes, so packs can match it only by the hash given. The size of
  // 4 x 2 is the base for the scales expected below: an image of 16 x 4 gives 4 and 2.
  void queue(std::uint64_t hash, std::uint32_t w = 4, std::uint32_t h = 2) {
    render::TileDescriptor tile;
    tile.line = 1;
    cache->queueTextureUpload(hash, 1, nullptr, 0, w, h, 0, tile, false);
  }

  struct Seen {
    bool found = false, replaced = false, halfShift = false;
    float scale[2] = {0, 0};
  };
  // Takes a single look without waiting, and keeps only the results that the tests compare.
  Seen look(std::uint64_t hash) {
    Seen s;
    std::uint32_t slot = 0;
    float dims[3];
    bool mips = false;
    s.found = cache->lookupTextureInfo(hash, 2, slot, s.scale, dims, s.replaced, mips, s.halfShift);
    return s;
  }
  // Streams arrive whenever the workers finish; a second look needs no wait.
  Seen lookUntilReplaced(std::uint64_t hash) {
    // Tries for two seconds or somewhat more and then returns what it sees, so a stream that never
    // arrives fails the caller's expectation instead of hanging the run. The queue is waited for
    // in each round because an arrived image still has to be linked.
    for (int i = 0; i < 2000; i++) {
      cache->waitForUploadQueue();
      const Seen s = look(hash);
      if (s.replaced) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return look(hash);
  }

  fs::path root;
  // Declared before the cache so that, with members destroyed in reverse order, the cache goes
  // first even if TearDown did not reset them.
  std::unique_ptr<render::CommandWorker> direct, copy;
  std::unique_ptr<render::TextureCache> cache;
};

// The software rasteriser draws from the computer's memory: its pool leaves
// the system at least half of it, and a pack's preloads stay within it.
TEST_F(TexturePacks, TheSoftwareRasterisersPoolLeavesTheSystemItsMemory) {
  const rhi::RenderDeviceDescription& description = device->deviceDescription();
  // The bounds below hold for a device that shares the computer's memory; on any other type the
  // test stops here.
  ASSERT_EQ(description.type, rhi::RenderDeviceType::CPU) << description.name;
  const std::uint64_t system = platform::vm::physical_memory_bytes();
  ASSERT_GT(system, 0u);
  const render::TextureCache::PoolLimit limit = render::TextureCache::texturePoolLimitFor(description, system);
  EXPECT_LE(limit.bytes, render::TextureCache::kHostPoolCapBytes);
  const std::uint64_t reserve = render::TextureCache::kHostReserveBytes;
  // The bound is the larger of a quarter of the memory and half of what remains after the reserve.
  // The comparison in front of the subtraction keeps the unsigned value from wrapping on a machine
  // with less memory than the reserve.
  EXPECT_LE(limit.bytes, std::max(system / 4, system > reserve ? (system - reserve) / 2 : 0));
  EXPECT_NE(limit.reason.find("computer's own memory"), std::string::npos) << limit.reason;

  // Twelve preloads of 256 x 256 (256 KiB each) against a pool of 1 MiB.
  cache->setTexturePoolLimit(1ull << 20);
  std::vector<Image> images;
  std::vector<Entry> entries;
  for (int i = 0; i < 12; i++) {
    images.push_back({"p" + std::to_string(i) + ".png", 256, 256});
    entries.push_back({0x500 + std::uint64_t(i), "p" + std::to_string(i) + ".png", "preload"});
  }
  // Captures only what the load prints; the message shows that preloading stopped because of the
  // limit and not for some other reason.
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cache->loadTexturePack({folderPack("big", images, entries), ""}));
  const std::string printed = testing::internal::GetCapturedStderr();
  std::uint64_t used = 0, cached = 0, poolLimit = 0;
  cache->getTexturePoolStats(used, cached, poolLimit);
  EXPECT_LE(cached, 1ull << 20);
  EXPECT_NE(printed.find("preloading stops at the pool limit"), std::string::npos) << printed;
}

// A stalled texture needs no polling: one wait for the queue covers reading, decoding and linking.
// The scale is 16 / 4 = 4 by 4 / 2 = 2.
TEST_F(TexturePacks, StallGivesTheReplacementAfterOneWait) {
  const fs::path pack = folderPack("a", {{"t.png", 16, 4}}, {{0x1234, "t.png", "stall"}});
  ASSERT_TRUE(cache->loadTexturePack({pack, ""}));
  EXPECT_TRUE(cache->textureMap.replacementStore.singleDirectory);
  queue(0x1234);
  cache->waitForUploadQueue();
  const Seen s = look(0x1234);
  ASSERT_TRUE(s.found);
  EXPECT_TRUE(s.replaced);
  EXPECT_FLOAT_EQ(s.scale[0], 4.0f);
  EXPECT_FLOAT_EQ(s.scale[1], 2.0f);
  std::uint64_t used = 0, cached = 0, limit = 0;
  cache->getTexturePoolStats(used, cached, limit);
  EXPECT_EQ(used, cached) << "the one loaded replacement is in use";
  EXPECT_GT(used, 0u);
}

// Both textures name the same file. The second must join the request already made for it, not
// start another, and both links must be set when the image arrives.
TEST_F(TexturePacks, StreamRecordsOfOnePathMakeOneRequestAndBothApply) {
  const fs::path pack = folderPack("a", {{"s.png", 8, 4}}, {{0x10, "s.png", "stream"}, {0x20, "s.png", "stream"}});
  ASSERT_TRUE(cache->loadTexturePack({pack, ""}));
  queue(0x10);
  queue(0x20);
  EXPECT_TRUE(lookUntilReplaced(0x10).replaced);
  EXPECT_TRUE(lookUntilReplaced(0x20).replaced);
  {
    // The inner block releases the statistics lock before the map's lock is taken, so the two are
    // not held together.
    std::lock_guard lock(cache->streamStatsMutex);
    EXPECT_EQ(cache->streamCount, 1u) << "one read for the shared path";
  }
  std::lock_guard lock(cache->textureMapMutex);
  const render::ReplacementStore& store = cache->textureMap.replacementStore;
  ASSERT_EQ(store.loadedTextures.size(), 1u);
  // One stored image with two uses, one for each linked texture: it may leave the pool only when
  // both are gone.
  EXPECT_EQ(store.loadedTextures.begin()->second.useCount, 2u);
}

TEST_F(TexturePacks, PreloadIsReadBeforeTheLoadReturns) {
  const fs::path pack = folderPack("a", {{"p.png", 8, 4}}, {{0x30, "p.png", "preload"}});
  ASSERT_TRUE(cache->loadTexturePack({pack, ""}));
  {
    std::lock_guard lock(cache->streamStatsMutex);
    // Nothing has been queued yet, so this one read can only come from the load itself.
    EXPECT_EQ(cache->streamCount, 1u);
  }
  queue(0x30);
  cache->waitForUploadQueue();
  EXPECT_TRUE(look(0x30).replaced);
  std::lock_guard lock(cache->textureMapMutex);
  const render::ReplacementStore& store = cache->textureMap.replacementStore;
  EXPECT_EQ(store.textureEntries.size(), 1u) << "a preloaded texture lives in the pool";
  ASSERT_EQ(store.loadedTextures.size(), 1u);
  EXPECT_EQ(store.loadedTextures.begin()->second.useCount, 1u) << "and counts the slot that uses it";
  EXPECT_EQ(store.usedBytes, store.cachedBytes);
}

TEST_F(TexturePacks, PriorityAndVersions) {
  // Later packs win; a pack of an unknown hash version counts but resolves nothing.
  const fs::path a = folderPack("a", {{"t.png", 8, 2}}, {{0x50, "t.png"}, {0x51, "t.png"}});
  const fs::path b = folderPack("b", {{"t.png", 16, 2}}, {{0x50, "t.png"}});
  // Comes last and so has the highest priority. If its row for 0x51 were used, it would hide the
  // first pack's image.
  const fs::path six = folderPack("six", {{"t.png", 8, 2}}, {{0x51, "t.png"}}, 6);
  ASSERT_TRUE(cache->loadTexturePacks({{a, ""}, {b, ""}, {six, ""}}));
  EXPECT_FALSE(cache->textureMap.replacementStore.singleDirectory);
  queue(0x50);
  queue(0x51);
  cache->waitForUploadQueue();
  EXPECT_FLOAT_EQ(look(0x50).scale[0], 4.0f) << "the later pack's image";
  EXPECT_FLOAT_EQ(look(0x51).scale[0], 2.0f) << "the version-6 pack names nothing";
  // Asks whether a pack lists the hash, which is a separate question from which pack's image is
  // shown.
  EXPECT_TRUE(cache->packsContainHash(0x51));

  // A new list replaces the packs loaded before without an unload in between.
  ASSERT_TRUE(cache->loadTexturePacks({{a, ""}, {a, ""}}));
  EXPECT_FALSE(cache->textureMap.replacementStore.singleDirectory) << "two locations are no single directory";
  // An empty list is a valid load. It succeeds and leaves no pack and no link behind.
  ASSERT_TRUE(cache->loadTexturePacks({}));
  EXPECT_FALSE(cache->packsContainHash(0x50));
  EXPECT_FALSE(look(0x50).replaced);
}

// Replacements work from an archive as they do from a folder, but the flag must stay off: it marks
// a set of packs that can be edited in place, and saving into an archive is refused.
TEST_F(TexturePacks, ArchivePackIsNoSingleDirectory) {
  pack_fixtures::writeLibzipArchive(root / "p.zip", {{"render.json", databaseOf({{0x60, "t.png"}})},
                                                     {"t.png", pngOf(8, 2, 1)}});
  ASSERT_TRUE(cache->loadTexturePack({root / "p.zip", ""}));
  EXPECT_FALSE(cache->textureMap.replacementStore.singleDirectory);
  queue(0x60);
  cache->waitForUploadQueue();
  EXPECT_TRUE(look(0x60).replaced);
}

TEST_F(TexturePacks, ALocationThatCannotBeOpenedLoadsNothing) {
  const fs::path a = folderPack("a", {{"t.png", 8, 2}}, {{0x70, "t.png"}});
  // A link to itself exists but cannot be followed, so examining it ends in an error that is not
  // plain absence.
  fs::create_symlink(root / "loop", root / "loop");
  struct Case {
    fs::path second;
    std::string message;
  };
  const Case cases[] = {
      {root / "missing", "missing: Failed to identify what type of filesystem the path is.\n"},
      {root / "loop", "loop: Failed to examine the texture pack: "},  // a status error other than absence
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    // The good pack comes first, so a loader that went pack by pack would already have taken it in
    // when the second one fails. Its hash must still be unknown afterwards.
    const bool loaded = cache->loadTexturePacks({{a, ""}, {c.second, ""}});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(loaded) << c.second;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // One newline means one message for each failed load, with nothing further about the good
    // pack.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(cache->packsContainHash(0x70));
    // Both requested locations are remembered although nothing was loaded from them.
    EXPECT_EQ(cache->packLocations.size(), 2u);
  }
}

// A pack may use an older hash version than the hash a texture is queued under. The texture has to
// be hashed again from its bytes in the pack's version before that pack's rows can match.
TEST_F(TexturePacks, VersionThreeHashIsComputedFromTheBytes) {
  std::vector<std::uint8_t> tmem(4096);
  for (std::size_t i = 0; i < tmem.size(); i++) tmem[i] = std::uint8_t(i * 7 + 3);
  render::TileDescriptor tile;
  tile.line = 1;
  // Tile, size and bytes must be the same as in the queued texture below, or the hash in the
  // database would belong to another one.
  const std::uint64_t v3 = render::computeTMEMHash(tmem.data(), tile, 4, 2, 0, 3);
  const fs::path old = folderPack("old", {{"o.png", 8, 2}}, {{v3, "o.png"}}, 3);
  const fs::path now = folderPack("new", {{"n.png", 16, 2}}, {{0x99, "n.png"}}, 5);
  ASSERT_TRUE(cache->loadTexturePacks({{old, ""}, {now, ""}}));
  ASSERT_TRUE(cache->packsContainHash(v3));
  // No pack has a row for 0x98. The texture can be found only through its bytes, which is why this
  // call passes them where queue() passes none.
  cache->queueTextureUpload(0x98, 1, tmem.data(), 4096, 4, 2, 0, tile, true);
  queue(0x99);
  cache->waitForUploadQueue();
  EXPECT_FLOAT_EQ(look(0x98).scale[0], 2.0f) << "found under its version-3 hash";
  EXPECT_FLOAT_EQ(look(0x99).scale[0], 4.0f) << "found under its own hash";
}

TEST_F(TexturePacks, UnloadingUnlinksAndForgetsThePacks) {
  const fs::path pack = folderPack("a", {{"t.png", 8, 2}}, {{0x80, "t.png"}});
  ASSERT_TRUE(cache->loadTexturePack({pack, ""}));
  queue(0x80);
  cache->waitForUploadQueue();
  ASSERT_TRUE(look(0x80).replaced);
  // Taken before unloading. Removing a link changes what a texture shows, so the counter has to
  // rise for that to be noticed.
  const std::uint32_t global = cache->textureMap.globalVersion;
  cache->unloadTexturePacks();
  // No wait in between: the link is gone when the unload returns.
  EXPECT_FALSE(look(0x80).replaced);
  EXPECT_FALSE(cache->packsContainHash(0x80));
  std::lock_guard lock(cache->textureMapMutex);
  const render::ReplacementStore& store = cache->textureMap.replacementStore;
  EXPECT_GT(cache->textureMap.globalVersion, global);
  EXPECT_TRUE(store.fileSystems.empty());
  EXPECT_TRUE(store.resolvedMaps.empty());
  EXPECT_TRUE(store.packHashVersions.empty());
  EXPECT_EQ(store.cachedBytes, 0u);
  EXPECT_EQ(cache->streamCount, 0u);
}

// A second thread queues and looks up both textures while packs come and go. Nothing is expected
// of single lookups, as they depend on timing; the loads must succeed and the final state must be
// right.
TEST_F(TexturePacks, LoadingAgainstRunningUploadsStaysConsistent) {
  const fs::path pack = folderPack("a", {{"s.png", 8, 2}, {"t.png", 8, 2}},
                                   {{0x90, "s.png", "stream"}, {0x91, "t.png", "stall"}});
  std::atomic<bool> stop{false};
  std::thread uploads([&] {
    std::uint64_t n = 0;
    while (!stop) {
      // The lowest bit of the counter switches between 0x90, which streams, and 0x91, which
      // stalls.
      queue(0x90 + (n++ & 1));
      look(0x90);
      look(0x91);
      cache->packsContainHash(0x90);
    }
  });
  for (int i = 0; i < 8; i++) {
    // An EXPECT goes on after a failure. Returning from the test while the thread is still
    // joinable would end the whole process.
    EXPECT_TRUE(cache->loadTexturePack({pack, ""}));
    cache->unloadTexturePacks();
  }
  stop = true;
  // Joined before the wait, so no upload can be queued behind it. The last pack is unloaded by
  // then, and a link that remained would come from an upload resolved against a pack already gone.
  uploads.join();
  cache->waitForUploadQueue();
  EXPECT_FALSE(look(0x91).replaced);
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Three starting points: a folder with a database, one that also has a copy from an earlier save,
// and one with neither. The last one must load and save as well, starting from an empty database.
TEST_F(TexturePacks, SavingReplacesTheDatabaseAndKeepsTheOldOne) {
  struct Case {
    bool hasDatabase, hasOld;
  };
  for (const Case c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
    const fs::path dir = root / ("save" + std::to_string(c.hasDatabase) + std::to_string(c.hasOld));
    const std::string before = databaseOf({{0x11, "t.png"}});
    if (c.hasDatabase) writeFile(dir / "render.json", before);
    else fs::create_directories(dir);
    if (c.hasOld) writeFile(dir / "render.json.old", "stale");
    ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
    ASSERT_TRUE(cache->saveTextureDatabase());
    const std::string saved = readText(dir / "render.json");
    // rfind with position 0 can match only at the start, so this asks whether the file begins with
    // the configuration, indented by four spaces.
    EXPECT_EQ(saved.rfind("{\n    \"configuration\"", 0), 0u) << saved;
    EXPECT_EQ(saved.back(), '\n');
    // The file under the ".new" name exists only during a save; none may remain after a successful
    // one.
    EXPECT_FALSE(fs::exists(dir / "render.json.new"));
    if (c.hasDatabase) {
      // Exactly the bytes from before this save. In the second case they have replaced the stale
      // copy.
      EXPECT_EQ(readText(dir / "render.json.old"), before);
    } else {
      EXPECT_FALSE(fs::exists(dir / "render.json.old"));
    }
    if (c.hasDatabase) {
      EXPECT_NE(saved.find(render::formatTextureHash(0x11)), std::string::npos);
    }
  }
}

// An archive cannot be written in place, and with two locations there is no single database to
// change, even if both are the same folder. The calls must refuse and leave the folder as it was,
// without temporary files.
TEST_F(TexturePacks, EditingNeedsOneFolder) {
  const fs::path a = folderPack("a", {{"t.png", 8, 2}}, {{0x12, "t.png"}});
  const std::string before = readText(a / "render.json");
  pack_fixtures::writeLibzipArchive(root / "p.zip", {{"render.json", before}, {"t.png", pngOf(8, 2, 1)}});
  const std::vector<std::vector<render::TexturePackLocation>> cases = {{{root / "p.zip", ""}}, {{a, ""}, {a, ""}}};
  for (const auto& locations : cases) {
    ASSERT_TRUE(cache->loadTexturePacks(locations));
    EXPECT_FALSE(cache->saveTextureDatabase());
    EXPECT_FALSE(cache->replaceTextureWithFile(0x13, "t.png", render::TextureShift::None));
    EXPECT_FALSE(fs::exists(a / "render.json.old"));
    EXPECT_FALSE(fs::exists(a / "render.json.new"));
    EXPECT_EQ(readText(a / "render.json"), before);
  }
}

// A path given with backslashes is stored with forward slashes. Spellings of one path then meet in
// one loaded image, as the second replacement below shows.
TEST_F(TexturePacks, ManualReplacementUsesForwardSlashes) {
  const fs::path dir = folderPack("a", {{"sub/img.png", 8, 2}}, {});
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  queue(0x0123456789abcdefull);
  queue(0x42);
  cache->waitForUploadQueue();
  ASSERT_TRUE(cache->replaceTextureWithFile(0x0123456789abcdefull, "sub\\img.png", render::TextureShift::None));
  EXPECT_TRUE(lookUntilReplaced(0x0123456789abcdefull).replaced);
  {
    std::lock_guard lock(cache->textureMapMutex);
    const render::ReplacementStore& store = cache->textureMap.replacementStore;
    const render::TextureDatabaseEntry entry = store.database.getEntry(0x0123456789abcdefull);
    // The database keeps the path without its extension, while the resolved record two checks
    // further on has the name of the file that was found.
    EXPECT_EQ(entry.path, "sub/img");
    EXPECT_EQ(entry.hashes.native, "0123456789abcdef");
    EXPECT_EQ(entry.hashes.rice, "");
    EXPECT_EQ(store.resolvedMaps[0].at(0x0123456789abcdefull).path, "sub/img.png");
    EXPECT_NE(store.findLoadedTexture(0, "sub/img.png"), nullptr);
    EXPECT_EQ(store.loadedTextures.size(), 1u);
  }
  // Already loaded: the second texture links the same texture, nothing decoded.
  ASSERT_TRUE(cache->replaceTextureWithFile(0x42, "sub/img.png", render::TextureShift::Half));
  // Half was asked for in the call, so the second texture is shifted although it shares its image
  // with the first, which is not: the shift belongs to the link.
  const Seen s = lookUntilReplaced(0x42);
  EXPECT_TRUE(s.replaced);
  EXPECT_TRUE(s.halfShift);
  // A file that is not in the pack is refused, and the count below shows that nothing was added
  // for it.
  EXPECT_FALSE(cache->replaceTextureWithFile(0x43, "missing.png", render::TextureShift::None));
  std::lock_guard lock(cache->textureMapMutex);
  EXPECT_EQ(cache->textureMap.replacementStore.loadedTextures.size(), 1u);
}

TEST_F(TexturePacks, SettingsChangeTheDatabaseAndTheLinks) {
  // The second row names an image that does not exist, which gives a hash with a database row but
  // without a resolved record.
  const fs::path dir = folderPack("a", {{"t.png", 8, 2}}, {{0x21, "t.png", "stall"}, {0x22, "gone.png", "stall"}});
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  queue(0x21);
  cache->waitForUploadQueue();
  ASSERT_TRUE(look(0x21).replaced);
  EXPECT_TRUE(look(0x21).halfShift) << "the default shift";
  cache->setTextureShift(0x77, render::TextureShift::None);  // no entry: nothing changes
  {
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_TRUE(cache->textureMap.replacementStore.database.getEntry(0x77).hashes.native.empty());
  }
  cache->setTextureShift(0x22, render::TextureShift::None);  // entry without record: the database only
  {
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_EQ(cache->textureMap.replacementStore.database.getEntry(0x22).shift, render::TextureShift::None);
    EXPECT_FALSE(cache->textureMap.replacementStore.resolvedMaps[0].contains(0x22));
  }
  // The row of 0x21 leaves its shift on Auto, so it follows the default and turns unshifted.
  cache->setDefaultShift(render::TextureShift::None);
  cache->waitForUploadQueue();
  // The changed link can arrive later than the queue wait ends, so it is polled for about two
  // seconds at most.
  for (int i = 0; i < 2000 && look(0x21).halfShift; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(look(0x21).halfShift) << "a new default resolves every record again";
  // A shift set for one texture wins over the default, which is still None here.
  cache->setTextureShift(0x21, render::TextureShift::Half);
  for (int i = 0; i < 2000 && !look(0x21).halfShift; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(look(0x21).halfShift);
}

}  // namespace

namespace {

// Counts reads, not successful decodes: an image that cannot be decoded raises it too. Takes the
// statistics lock, so callers must not hold that already.
std::uint64_t streamReads(render::TextureCache& cache) {
  std::lock_guard lock(cache.streamStatsMutex);
  return cache.streamCount;
}

// Gives up after about two seconds without reporting it; the caller's next expectation has to show
// that a read is missing.
void waitForReads(render::TextureCache& cache, std::uint64_t n) {
  for (int i = 0; i < 2000 && streamReads(cache) < n; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The path stays marked as requested after the failure. Without that mark, each new resolving of
// the texture would read the bad file again.
TEST_F(TexturePacks, AnImageThatFailsToDecodeIsNotRequestedAgain) {
  const fs::path dir = folderPack("a", {}, {{0xA1, "bad.png", "stream"}});
  writeFile(dir / "bad.png", "not an image");
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  queue(0xA1);
  cache->waitForUploadQueue();
  waitForReads(*cache, 1);
  cache->setDefaultShift(render::TextureShift::None);  // resolves the texture again
  cache->waitForUploadQueue();
  // A second read that must not happen cannot be waited for, so a wrong request gets 50 ms to show
  // itself before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  cache->waitForUploadQueue();
  EXPECT_EQ(streamReads(*cache), 1u);
  EXPECT_FALSE(look(0xA1).replaced);
}

TEST_F(TexturePacks, AFailedPreloadLoadsWhenFirstNeeded) {
  const fs::path dir = folderPack("a", {}, {{0xA2, "p.png", "preload"}});
  // Unreadable during the load, which must succeed all the same; the real image is written only
  // afterwards.
  writeFile(dir / "p.png", "not yet an image");
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  writeFile(dir / "p.png", pngOf(8, 2, 3));
  // Only a fresh read can find the good image now. One wait is enough for it, as with a stalled
  // texture.
  queue(0xA2);
  cache->waitForUploadQueue();
  EXPECT_TRUE(look(0xA2).replaced);
}

TEST_F(TexturePacks, TrimmingEvictsOnlyUnusedReplacementsAndForgetsTheirPaths) {
  const fs::path dir = folderPack("a", {{"s.png", 8, 2}, {"t.png", 8, 2}}, {{0xB1, "s.png", "stream"}, {0xB2, "t.png", "stream"}});
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  // With a limit of 0, trimming removes each replacement that is not in use, so what remains shows
  // exactly which ones still count as used.
  cache->setTexturePoolLimit(0);
  queue(0xB1);
  queue(0xB2);
  ASSERT_TRUE(lookUntilReplaced(0xB1).replaced);
  ASSERT_TRUE(lookUntilReplaced(0xB2).replaced);
  // No pack knows this hash. It is queued only to set off the trimming.
  queue(0xB3);  // one more batch trims
  cache->waitForUploadQueue();
  {
    std::lock_guard lock(cache->textureMapMutex);
    EXPECT_EQ(cache->textureMap.replacementStore.loadedTextures.size(), 2u) << "both in use";
  }
  std::vector<std::uint64_t> evicted;
  // Frame 1000 is far past the idle time of textures last used around frame 2. Their slots go, and
  // with them the uses that kept the replacements in the pool.
  cache->evictUnusedTextures(1000, evicted);
  ASSERT_FALSE(evicted.empty());
  queue(0xB3 + 1);
  cache->waitForUploadQueue();
  {
    std::lock_guard lock(cache->textureMapMutex);
    const render::ReplacementStore& store = cache->textureMap.replacementStore;
    EXPECT_TRUE(store.loadedTextures.empty());
    // Had the paths stayed marked as requested, the images would not be read again after being
    // trimmed.
    EXPECT_TRUE(store.requestedPaths[0].empty());
  }
  queue(0xB1);
  EXPECT_TRUE(lookUntilReplaced(0xB1).replaced) << "streamed again";
  // Two first reads and one repeat for 0xB1. Trimming does not set the count back.
  EXPECT_EQ(streamReads(*cache), 3u);
}

}  // namespace

namespace {

// A low-mip record of an RGBA8 image (one level, rows at a 256-byte pitch).
low_mip_file::RecordSpec placeholder(const std::string& path, std::uint32_t width, std::uint32_t height) {
  low_mip_file::RecordSpec r;
  r.path = path;
  r.width = width;
  r.height = height;
  r.format = 28;  // R8G8B8A8_UNORM
  // The level's size in bytes and its row pitch. A row 16 pixels wide needs only 64 bytes but is
  // padded to 256, so an image 8 high takes 2,048 bytes.
  r.levels = {{256 * height, 256}};
  return r;
}

// The placeholders are 16 x 8 and the real image is 8 x 4, so over a texture of 4 x 2 a scale of 4
// means the placeholder and 2 the image. The second stream cannot be decoded and has to keep its
// placeholder.
TEST_F(TexturePacks, AStreamShowsItsPlaceholderUntilTheImageWhichAloneCountsAUseArrives) {
  const fs::path dir = folderPack("a", {{"s.png", 8, 4}}, {{0xE1, "s.png", "stream"}, {0xE2, "bad.png", "stream"}});
  writeFile(dir / "bad.png", "not an image");
  const std::vector<std::uint8_t> lowMips = low_mip_file::fileOf({placeholder("s.png", 16, 8), placeholder("bad.png", 16, 8)});
  writeFile(dir / "native-low-mip-cache.bin", std::string(lowMips.begin(), lowMips.end()));
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  queue(0xE1);
  queue(0xE2);
  cache->waitForUploadQueue();
  // The image that cannot be decoded keeps its placeholder (16 x 8 over 4 x 2).
  waitForReads(*cache, 2);
  cache->waitForUploadQueue();
  const Seen failed = look(0xE2);
  EXPECT_TRUE(failed.replaced);
  EXPECT_FLOAT_EQ(failed.scale[0], 4.0f);
  EXPECT_FLOAT_EQ(failed.scale[1], 4.0f);
  // The streamed image (8 x 4) takes the placeholder's place.
  Seen streamed = look(0xE1);
  // The placeholder already counts as a replacement, so waiting for that flag would end at once;
  // the change of scale is what shows the arrival.
  for (int i = 0; i < 2000 && streamed.scale[0] != 2.0f; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cache->waitForUploadQueue();
    streamed = look(0xE1);
  }
  EXPECT_TRUE(streamed.replaced);
  EXPECT_FLOAT_EQ(streamed.scale[0], 2.0f);
  std::lock_guard lock(cache->textureMapMutex);
  const render::ReplacementStore& store = cache->textureMap.replacementStore;
  // Both placeholders stay in memory, including the one whose image has arrived.
  EXPECT_EQ(store.lowMipTextures.size(), 2u);
  ASSERT_EQ(store.loadedTextures.size(), 1u);
  EXPECT_EQ(store.loadedTextures.begin()->second.useCount, 1u) << "the placeholder counted no use";
  const std::uint64_t streamedBytes = store.loadedTextures.begin()->second.texture->memorySize;
  // Two placeholders of 2,048 bytes each and the streamed image. Placeholders are part of the used
  // bytes although they have no use count.
  EXPECT_EQ(store.usedBytes, 2u * 256 * 8 + streamedBytes);
  EXPECT_EQ(store.cachedBytes, store.usedBytes);
}

// Both packs have a placeholder for the same path, 16 wide in the first and 32 in the second. Both
// textures must show a scale of 32 / 4 = 8, so the first pack's row is served by the second pack's
// placeholder.
TEST_F(TexturePacks, TheLaterPacksPlaceholderServesBothPacks) {
  const fs::path a = folderPack("a", {}, {{0xF1, "bad.png", "stream"}});
  const fs::path b = folderPack("b", {}, {{0xF2, "bad.png", "stream"}});
  for (const auto& [dir, width] : {std::pair{a, 16u}, std::pair{b, 32u}}) {
    // The image cannot be decoded in either pack, so no streamed image can take the placeholder's
    // place during the test.
    writeFile(dir / "bad.png", "not an image");
    const std::vector<std::uint8_t> lowMips = low_mip_file::fileOf({placeholder("bad.png", width, 8)});
    writeFile(dir / "native-low-mip-cache.bin", std::string(lowMips.begin(), lowMips.end()));
  }
  ASSERT_TRUE(cache->loadTexturePacks({{a, ""}, {b, ""}}));
  queue(0xF1);
  queue(0xF2);
  cache->waitForUploadQueue();
  for (std::uint64_t hash : {0xF1ull, 0xF2ull}) {
    const Seen s = look(hash);
    EXPECT_TRUE(s.replaced) << hash;
    EXPECT_FLOAT_EQ(s.scale[0], 8.0f) << hash;
  }
  std::lock_guard lock(cache->textureMapMutex);
  EXPECT_EQ(cache->textureMap.replacementStore.lowMipTextures.size(), 1u);
  // 2,048 bytes: the placeholder that was replaced during loading must not remain in the sum.
  EXPECT_EQ(cache->textureMap.replacementStore.cachedBytes, 256u * 8) << "only the kept placeholder counts";
}

TEST_F(TexturePacks, AFilterHashSkipsThePacksWhoseOwnHashDiffers) {
  std::vector<std::uint8_t> tmem(4096);
  for (std::size_t i = 0; i < tmem.size(); i++) tmem[i] = std::uint8_t(i * 5 + 1);
  render::TileDescriptor tile;
  tile.line = 1;
  const std::uint64_t v3 = render::computeTMEMHash(tmem.data(), tile, 4, 2, 0, 3);
  const fs::path old = folderPack("old", {{"o.png", 8, 2}}, {{v3, "o.png"}}, 3);
  const fs::path now = folderPack("new", {{"n.png", 16, 2}}, {{0x98, "n.png"}}, 5);
  ASSERT_TRUE(cache->loadTexturePacks({{old, ""}, {now, ""}}));
  struct Case {
    std::uint64_t filter;
    std::string path;  // empty: no record
  };
  // Without a filter (0) the later pack wins. With the version-3 hash as filter the later pack is
  // skipped, because the texture's hash there is 0x98, and the older pack's record is found. A
  // filter that equals neither hash leaves nothing.
  const Case cases[] = {{0, "n.png"}, {0x98, "n.png"}, {v3, "o.png"}, {0x1234, ""}};
  // resolveReplacement() is called directly here and not by way of the queue, so the test itself
  // holds the map's lock.
  std::lock_guard lock(cache->textureMapMutex);
  for (const Case& c : cases) {
    std::vector<render::ResolvedReplacement> pending;
    cache->resolveReplacement(0x98, 4, 2, 0, tile, tmem, true, pending, c.filter);
    if (c.path.empty()) {
      EXPECT_TRUE(pending.empty()) << c.filter;
      continue;
    }
    ASSERT_EQ(pending.size(), 1u) << c.filter;
    EXPECT_EQ(pending[0].path, c.path) << c.filter;
  }
}

}  // namespace

namespace {

// What pack authors find after a save: every key in its place, the
// database's entries in their order, four-space indents, a final newline.
TEST_F(TexturePacks, TheSavedDatabaseIsExactlyTheEditedOne) {
  // The second image has no row at first; the manual replacement below adds one, which must come
  // after the row that was read.
  const fs::path dir = folderPack("a", {{"t.png", 8, 2}, {"sub/u.png", 8, 2}}, {{0x11, "t.png", "stream"}});
  ASSERT_TRUE(cache->loadTexturePack({dir, ""}));
  queue(0x0123456789abcdefull);
  cache->waitForUploadQueue();
  ASSERT_TRUE(cache->replaceTextureWithFile(0x0123456789abcdefull, "sub\\u.png", render::TextureShift::None));
  ASSERT_TRUE(cache->saveTextureDatabase());
  // Values left on Auto are not written: the first row has no "shift" and the second no
  // "operation". Both hash keys are written even when one is empty, the configuration shows
  // defaults that the original text left out, and keys stand in alphabetical order.
  EXPECT_EQ(readText(dir / "render.json"), R"({
    "configuration": {
        "autoPath": "native",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "half",
        "hashVersion": 5
    },
    "extraFiles": [],
    "operationFilters": [],
    "shiftFilters": [],
    "textures": [
        {
            "hashes": {
                "native": "0000000000000011",
                "rice": ""
            },
            "operation": "stream",
            "path": "t.png"
        },
        {
            "hashes": {
                "native": "0123456789abcdef",
                "rice": ""
            },
            "path": "sub/u",
            "shift": "none"
        }
    ]
}
)");
}

}  // namespace
