// The cache and its upload thread on a fake device: what each batch submits,
// the sizes of what it makes, deletion holds and teardown with work queued.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "counting_rhi.h"
#include "render/texture_cache.h"

namespace {

using render::CachedTexture;
using render::TextureCache;

class TextureCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < tmem.size(); i++) tmem[i] = static_cast<std::uint8_t>(i * 7);
  }

  void queue(std::uint64_t hash, bool decode = true, std::uint32_t bytes = 4096, std::uint32_t w = 8,
             std::uint32_t h = 8) {
    // These bytes are gone when this returns, while the upload runs later on another thread, so
    // the tests depend on the queue keeping no pointer to them. A count of 0 passes null instead
    // of an empty buffer's pointer.
    std::vector<std::uint8_t> data(bytes, 0x5A);
    cache->queueTextureUpload(hash, frame, bytes != 0 ? data.data() : nullptr, bytes, w, h, 0, tile, decode);
  }
  CachedTexture* find(std::uint64_t hash) {
    std::uint32_t slot = 0;
    return cache->lookupTextureIndex(hash, frame, slot) ? cache->textureAt(slot) : nullptr;
  }
  // The cast holds because each texture comes from the counting device. The pointer must not be
  // null, so tests check that first.
  static const counting_rhi::Texture& fake(const std::unique_ptr<rhi::RenderTexture>& t) {
    return static_cast<const counting_rhi::Texture&>(*t);
  }

  // Declared before the workers, the pass and the cache, which hold pointers to what stands above
  // them. Members are destroyed in reverse, so the cache and its thread go first.
  counting_rhi::Device device;
  render::CommandWorker direct{&device, render::kTextureDirectWorker, render::kDirectCommandList};
  render::CommandWorker copy{&device, render::kTextureCopyWorker, render::kCopyCommandList};
  counting_rhi::DecodePass pass;
  std::unique_ptr<TextureCache> cache =
      std::make_unique<TextureCache>(&direct, &copy, 1, render::TextureDecodePass{&pass.pipeline, &pass.layout});
  std::array<std::uint8_t, 4096> tmem{};
  render::TileDescriptor tile;
  // Used both to queue and to look up, so textures are created in frame 3 and eviction tests count
  // on from there.
  std::uint64_t frame = 3;
};

TEST_F(TextureCacheTest, EachBatchIsOneCopyOneDirectSubmissionAndOneWait) {
  // With the gate closed the worker stops in its fence wait, which lets the test decide what the
  // next batch contains.
  device.gate.set(false);
  queue(1);
  // Without this wait the worker might pick up hash 1 together with some of the later ones, and
  // the counts below would depend on timing.
  device.gate.awaitWaiter();  // the first batch, of one, is in its GPU wait
  for (std::uint64_t h = 2; h <= 6; h++) queue(h);
  device.gate.set(true);
  cache->waitForUploadQueue();
  // Six uploads make two batches: hash 1 alone, then 2 to 6, which piled up behind the gate.
  // Copies and dispatches are still one per texture.
  EXPECT_EQ(device.copy.submissions, 2);
  EXPECT_EQ(device.direct.submissions, 2);
  EXPECT_EQ(device.direct.fenceWaits, 2);
  // The copy queue is never waited for on the CPU; the semaphore orders it before the direct
  // queue, whose fence covers both.
  EXPECT_EQ(device.copy.fenceWaits, 0);
  EXPECT_EQ(device.copy.textureCopies, 6);
  EXPECT_EQ(device.direct.dispatches, 6);
  // The direct submission waits for the copy one and signals the worker's fence.
  auto& copyQueue = static_cast<counting_rhi::Queue&>(*copy.commandQueue);
  auto& directQueue = static_cast<counting_rhi::Queue&>(*direct.commandQueue);
  EXPECT_EQ(copyQueue.lastSignal, cache->copySemaphore.get());
  EXPECT_EQ(directQueue.lastWait, cache->copySemaphore.get());
  EXPECT_EQ(directQueue.lastFence, direct.commandFence.get());
  for (std::uint64_t h = 1; h <= 6; h++) EXPECT_NE(find(h), nullptr) << h;
  // A larger batch grows the per-position lists for good.
  EXPECT_EQ(cache->tmemUploadBuffers.size(), 5u);
  // The lists hold 5 entries from the batch of 2 to 6. A batch of one afterwards must reuse them,
  // neither shrinking nor adding to them.
  queue(7);
  cache->waitForUploadQueue();
  EXPECT_EQ(cache->tmemUploadBuffers.size(), 5u);
  EXPECT_EQ(cache->decodeDescriptorSets.size(), 5u);
}

TEST_F(TextureCacheTest, UploadsMakeTexturesOfTheSizesTheyCanHave) {
  struct Case {
    const char* name;
    bool decode;
    std::uint32_t bytes, width, height;
    std::uint32_t tmemWidth;  // 0: none expected
    std::uint32_t madeWidth, madeHeight;
    bool hasTexture;
    const char* line;  // expected on stderr, or null
  };
  // TMEM textures are 4096 wide whether 100 bytes were given or 5000, and 1 wide when there were
  // none. A decoded side is kept between 1 and 16384, so 0 x 20000 becomes 1 x 16384.
  const Case cases[] = {
      {"decoded TMEM", true, 4096, 8, 4, 4096, 8, 4, true, nullptr},
      {"raw TMEM", false, 4096, 8, 4, 4096, 8, 4, false, nullptr},
      {"no bytes", false, 0, 8, 4, 1, 8, 4, false, nullptr},
      {"more than TMEM", false, 5000, 8, 4, 4096, 8, 4, false, "cut to the 4096 bytes of TMEM"},
      {"short decoded TMEM is completed", true, 100, 8, 4, 4096, 8, 4, true, nullptr},
      {"sides of 0 and past the limit", true, 4096, 0, 20000, 4096, 1, 16384, true, nullptr},
  };
  std::uint64_t hash = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    // A new hash for each case, from 101 on, so a lookup can't return the texture of the case
    // before.
    queue(++hash, c.decode, c.bytes, c.width, c.height);
    cache->waitForUploadQueue();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.line != nullptr) EXPECT_NE(err.find(c.line), std::string::npos) << err;
    else EXPECT_EQ(err, "");
    CachedTexture* t = find(hash);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->tmem, nullptr);
    EXPECT_EQ(fake(t->tmem).spec.width, c.tmemWidth);
    EXPECT_EQ(fake(t->tmem).spec.format, rhi::RenderFormat::R8_UINT);
    // rfind() from position 0 can match only at the start, so this checks the prefix and leaves
    // the number after it free.
    EXPECT_EQ(fake(t->tmem).name.rfind("Texture Cache TMEM #", 0), 0u);
    // Without bytes nothing is kept, although a TMEM texture one texel wide is still made.
    EXPECT_EQ(t->bytesTMEM.size(), c.bytes == 0 ? 0u : c.tmemWidth);
    EXPECT_EQ(t->texture != nullptr, c.hasTexture);
    EXPECT_EQ(t->format, c.hasTexture ? rhi::RenderFormat::R8G8B8A8_UNORM : rhi::RenderFormat::R8_UINT);
    EXPECT_EQ(t->creationFrame, frame);
    if (c.hasTexture) {
      EXPECT_EQ(fake(t->texture).spec.width, c.madeWidth);
      EXPECT_EQ(fake(t->texture).spec.height, c.madeHeight);
      EXPECT_EQ(fake(t->texture).name.rfind("Texture Cache RGBA32 #", 0), 0u);
    }
    std::uint32_t slot = 0;
    float scale[2], dims[3];
    bool replaced = false, mips = false, half = false;
    ASSERT_TRUE(cache->lookupTextureInfo(hash, frame, slot, scale, dims, replaced, mips, half));
    // The lookup gives the limited sizes, and gives them for entries without a decoded texture as
    // well.
    EXPECT_EQ(dims[0], float(c.madeWidth));
    EXPECT_EQ(dims[1], float(c.madeHeight));
  }
}

TEST_F(TextureCacheTest, WithoutItsDecodePassTheCacheSaysSoAndDispatchesNothing) {
  // Destroys the fixture's cache before the capture starts, so the message found can only come
  // from the new cache's constructor, and two caches never share the workers.
  cache.reset();
  ::testing::internal::CaptureStderr();
  cache = std::make_unique<TextureCache>(&direct, &copy, 1, render::TextureDecodePass{});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("without its decode pass"), std::string::npos);
  queue(1);
  cache->waitForUploadQueue();
  EXPECT_EQ(device.direct.dispatches, 0);
  ASSERT_NE(find(1), nullptr);
  EXPECT_NE(find(1)->texture, nullptr) << "made, left blank";
}

TEST_F(TextureCacheTest, EvictedTexturesAreDeletedWhenTheLastHoldCloses) {
  queue(1);
  queue(2);
  cache->waitForUploadQueue();
  std::vector<std::uint64_t> hashes;
  // Holds are counted. The first release takes the count from 2 to 1 and must delete nothing; the
  // second brings it to 0 and empties the list.
  cache->holdTextureDeletion();
  cache->holdTextureDeletion();
  // Frame 11, against textures last touched in frame 3, which is old enough for both to go. They
  // had to be uploaded first, as eviction only sees what is in the map.
  ASSERT_TRUE(cache->evictUnusedTextures(frame + 8, hashes));
  EXPECT_EQ(hashes.size(), 2u);
  cache->releaseTextureDeletion();
  EXPECT_EQ(cache->textureMap.evictedTextures.size(), 2u) << "one hold still open";
  cache->releaseTextureDeletion();
  EXPECT_TRUE(cache->textureMap.evictedTextures.empty());

  // Without a hold a release is refused, and the count stays usable.
  ::testing::internal::CaptureStderr();
  cache->releaseTextureDeletion();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("without a hold"), std::string::npos);
  // The count stays at 0 and doesn't drop to -1, which would make the next hold look like none at
  // all.
  EXPECT_EQ(cache->deletionHoldCount, 0);
  queue(3);
  cache->waitForUploadQueue();
  cache->evictUnusedTextures(frame + 8, hashes);  // outside any hold: waits for one to close
  EXPECT_EQ(cache->textureMap.evictedTextures.size(), 1u);
  cache->holdTextureDeletion();
  cache->releaseTextureDeletion();
  EXPECT_TRUE(cache->textureMap.evictedTextures.empty());
  // A slot past the end gives null, so callers can test the pointer.
  EXPECT_EQ(cache->textureAt(1000), nullptr);
}

// A device that draws from the computer's own memory reports that memory as
// its own; its pool grows with the computer but leaves the system room, so
// an HD pack fits a large machine and never takes what a small one needs.
TEST(TexturePoolLimit, ADeviceOfTheComputersOwnMemoryLeavesTheSystemItsMemory) {
  const std::uint64_t MiB = 1ull << 20, GiB = 1ull << 30;
  struct Case {
    rhi::RenderDeviceType type;
    std::uint64_t deviceMemory, systemMemory, limit;
    const char* reason;
  };
  // For the computer's own memory the limit is half of what lies past 4 GiB, at most 8 GiB and at
  // least a quarter of the whole. 24 GiB gives 10, cut to 8; 12 GiB gives 4; 6 GiB gives 1, raised
  // to the quarter, 1536 MiB. An unknown size falls to 512 MiB. A discrete device goes by two
  // thirds of its own memory.
  const Case cases[] = {
      {rhi::RenderDeviceType::CPU, 16 * GiB, 24 * GiB, 8 * GiB, "half of its 24576 MiB past 4096 MiB"},
      {rhi::RenderDeviceType::INTEGRATED, 16 * GiB, 32 * GiB, 8 * GiB, "at most 8192 MiB"},
      {rhi::RenderDeviceType::INTEGRATED, 8 * GiB, 12 * GiB, 4 * GiB, "computer's own memory"},
      {rhi::RenderDeviceType::INTEGRATED, 4 * GiB, 6 * GiB, 1536 * MiB, "at least a quarter"},
      {rhi::RenderDeviceType::INTEGRATED, 12 * GiB, 2 * GiB, 512 * MiB, "computer's own memory"},
      {rhi::RenderDeviceType::INTEGRATED, 12 * GiB, 0, 512 * MiB, "does not say"},
      {rhi::RenderDeviceType::DISCRETE, 12 * GiB, 24 * GiB, 8 * GiB, "two thirds of the device's 12288 MiB"},
      {rhi::RenderDeviceType::UNKNOWN, 0, 24 * GiB, 512 * MiB, "at least 512 MiB"},
  };
  for (const Case& c : cases) {
    rhi::RenderDeviceDescription device;
    device.type = c.type;
    device.dedicatedVideoMemory = c.deviceMemory;
    const TextureCache::PoolLimit limit = TextureCache::texturePoolLimitFor(device, c.systemMemory);
    EXPECT_EQ(limit.bytes, c.limit) << limit.reason;
    EXPECT_NE(limit.reason.find(c.reason), std::string::npos) << limit.reason;
  }
}

TEST_F(TextureCacheTest, PoolLimitHasA512MiBFloorAndStatsReportTheStore) {
  const std::uint64_t MiB = 1ull << 20;
  struct Case {
    std::uint64_t memory, limit;
  };
  // Two thirds of the memory, with 768 MiB as the point where that equals the floor: 600 MiB would
  // give 400 and is raised, 769 MiB is just past it. The last case divides before it multiplies,
  // since doubling first would overflow 64 bits.
  const Case cases[] = {{0, 512 * MiB}, {600 * MiB, 512 * MiB}, {768 * MiB, 512 * MiB}, {3072 * MiB, 2048 * MiB},
                        {769 * MiB, 769 * MiB * 2 / 3}, {12ull << 30, 8ull << 30},
                        // No wrap for an absurdly large report.
                        {~0ull, ~0ull / 3 * 2}};
  for (const Case& c : cases) EXPECT_EQ(TextureCache::texturePoolLimitFor(c.memory), c.limit) << c.memory;
  cache->setTexturePoolLimit(TextureCache::texturePoolLimitFor(0));
  // Started at values the empty cache should not report, so the checks prove that all three were
  // written.
  std::uint64_t used = 1, cached = 1, limit = 0;
  cache->getTexturePoolStats(used, cached, limit);
  EXPECT_EQ(used, 0u);
  EXPECT_EQ(cached, 0u);
  EXPECT_EQ(limit, 536870912u);
  EXPECT_EQ(cache->averageStreamMicroseconds(), 0u);
}

TEST_F(TextureCacheTest, DestroyedCleanlyWithUploadsQueued) {
  device.gate.set(false);
  queue(1);
  device.gate.awaitWaiter();
  // These 38 uploads wait behind the one held at the gate when the cache is destroyed.
  for (std::uint64_t h = 2; h < 40; h++) queue(h);
  std::thread opener([this] {
    // Opens the gate only once the destructor is already waiting for the thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    device.gate.set(true);
  });
  // Blocks until the upload thread ends, and that thread is stuck at the gate, so the gate has to
  // be opened from another thread.
  cache.reset();
  opener.join();
  // The rest of the queue is dropped or taken in one batch, depending on timing, so the check is
  // an upper bound.
  EXPECT_LE(device.direct.submissions, 2) << "at most the batch in flight and the one after it";
}

TEST_F(TextureCacheTest, LookupsFromOtherThreadsRunBesideUploads) {
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  // Looks up hashes that may not be there yet, while the upload thread adds them. How many it
  // finds depends on timing, so presence is checked only at the end.
  std::thread reader([&] {
    std::uint32_t slot = 0;
    while (!done) {
      for (std::uint64_t h = 1; h <= 50; h++)
        if (cache->lookupTextureIndex(h, frame, slot) && cache->textureAt(slot) != nullptr) found++;
    }
  });
  for (std::uint64_t h = 1; h <= 50; h++) {
    // Odd hashes stay raw and even ones are decoded, so both kinds of entry appear under the
    // reader. The wait after every tenth lets the queue run empty now and then.
    queue(h, h % 2 == 0);
    if (h % 10 == 0) cache->waitForUploadQueue();
  }
  cache->waitForUploadQueue();
  // Set only after the last upload, so the reader overlaps all of them, and it is joined before
  // the fixture can destroy the cache.
  done = true;
  reader.join();
  for (std::uint64_t h = 1; h <= 50; h++) EXPECT_NE(find(h), nullptr) << h;
}

}  // namespace
