// Random and mutated archives, images, low-mip caches and whole folder
// packs: packs come with mods, so every reader must refuse or read them
// without touching memory outside what it was given. Runs for
// ZVK_FUZZ_SECONDS (default 3; 60 for a real search), split between the
// four readers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "cache_rig.h"
#include "counting_rhi.h"
#include "kit/dds_file.h"
#include "kit/png_file.h"
#include "kit/temp_folder.h"
#include "kit/zip_writer.h"
#include "low_mip_file.h"
#include "pack_fixtures.h"
#include "render/image_decode.h"
#include "render/low_mip_cache.h"
#include "render/pack_file_system.h"
#include "render/texture_cache.h"

namespace {
namespace fs = std::filesystem;
using namespace pack_fixtures;

// Applies one to eight random edits to a copy of the seed, each at a position drawn from the
// current length. The result can be shorter, longer or empty, and with enough luck it equals the
// seed. The same generator state yields the same edits, so the fixed seeds in the tests repeat one
// sequence of inputs.
std::string mutate(const std::string& seed, std::mt19937& rng) {
  std::string s = seed;
  const int edits = 1 + int(rng() % 8);
  // An edit can empty the string, and the emptiness check then ends the loop before the modulo by
  // its size would divide by zero.
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 6) {
      case 0: s[at] = char(rng()); break;
      case 1: s[at] ^= char(1u << (rng() % 8)); break;
      case 2: {
        // Sizes, offsets and counts are where readers go wrong.
        const std::uint32_t values[] = {0, 1, 0xFF, 0x100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x4000, 0x4001};
        const std::uint32_t v = values[rng() % std::size(values)];
        // Within three bytes of the end the four-byte value would not fit, so the edit is dropped
        // and the string stays as it is.
        if (at + 4 <= s.size()) std::memcpy(&s[at], &v, 4);
        break;
      }
      // Keeps only the bytes before the chosen position: position 0 leaves nothing, and the last
      // position cuts a single byte.
      case 3: s.resize(at); break;
      case 4: s.insert(at, std::string(rng() % 64, char(rng()))); break;
      // Removes up to 31 bytes. erase stops at the end of the string by itself, so a count that
      // reaches past it is fine.
      default: s.erase(at, rng() % 32); break;
    }
  }
  return s;
}

// One reader's share of the whole time: unset gives 0.75 seconds, 60 gives 15. Text that atof
// can't read counts as 0, and the loops then run no round.
double fuzzSeconds() {
  const char* env = std::getenv("ZVK_FUZZ_SECONDS");
  return (env ? std::atof(env) : 3.0) / 4;
}

// Repeats the round until the time is up and returns how many ran. The clock is read only between
// rounds, so a slow round runs to its end past the deadline, and zero seconds means no rounds.
template <typename Round>
long runFor(double seconds, Round round) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long rounds = 0;
  while (std::chrono::steady_clock::now() < end) {
    round();
    ++rounds;
  }
  return rounds;
}

// There is no expectation inside the loop: refusing an archive, or failing to load an entry, is as
// good an outcome as reading it. What fails the test is a crash, or a memory checker's report if
// it is built with one.
TEST(PackFuzz, ZipArchives) {
  kit::TempFolder dir;
  writeLibzipArchive(dir / "seed.zip", {{"pack/a.png", std::string(700, 'a'), true}, {"pack/b.dds", "stored", false}});
  const std::string image(900, 'z');
  // Between them the seeds hold a deflated and a stored entry from libzip, and a zstd entry
  // (method 93) and a deflated one (method 8) written by hand, so edits reach the path of each
  // compression.
  const std::vector<std::string> seeds = {
      kit::read_file(dir / "seed.zip"),
      kit::rawZip({{"pack/z.dds", 93, zstdOf(image), image.size(), crcOf(image)},
                   {"pack/d.png", 8, rawDeflateOf(image), image.size(), crcOf(image)}}),
  };
  std::mt19937 rng(69);
  std::vector<std::uint8_t> buffer;
  const long rounds = runFor(fuzzSeconds(), [&] {
    // About one round in sixteen drops the seeds for a run of up to 199 copies of one byte, which
    // may be empty; the others mutate one of the two archives.
    const std::string bytes = rng() % 16 == 0 ? std::string(rng() % 200, char(rng())) : mutate(seeds[rng() % 2], rng);
    kit::write_file(dir / "f.zip", bytes);
    testing::internal::CaptureStderr();
    auto z = render::openFileSystemZip(dir / "f.zip", rng() % 2 ? "pack" : "");
    if (z != nullptr) {
      for (auto it = z->begin(); !it->equals(*z->end()); it->advance()) {
        const std::uint64_t size = z->getSize(it->path());
        // The size comes from the archive under test. The buffer is that long or one byte longer,
        // so load meets both an exact and a larger destination.
        buffer.assign(size + rng() % 2, 0);
        z->load(it->path(), buffer.data(), buffer.size());
      }
    }
    testing::internal::GetCapturedStderr();
  });
  std::printf("[packs] zip fuzz: %ld rounds\n", rounds);
}

TEST(PackFuzz, Images) {
  std::vector<std::uint8_t> bc1 = kit::ddsHeader(20, 12, 5, "DXT1");
  // 20 x 12 BC1 in five levels takes 5 x 3, 3 x 2, 2 x 1, 1 and 1 blocks of 8 bytes, 200 bytes in
  // all, so the unmutated seed has data for every level its header declares.
  bc1.resize(bc1.size() + 5 * 3 * 8 + 3 * 2 * 8 + 2 * 8 + 8 + 8, 0x33);
  std::vector<std::uint8_t> bc7 = kit::ddsHeader(8, 8, 4, nullptr, 98);
  // 8 x 8 BC7 in four levels takes 4, 1, 1 and 1 blocks of 16 bytes.
  bc7.resize(bc7.size() + 4 * 16 + 16 + 16 + 16, 0x44);
  std::vector<std::uint8_t> rgba(12 * 7 * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 7);
  const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), 12, 7);
  const std::vector<std::string> seeds = {std::string(bc1.begin(), bc1.end()), std::string(bc7.begin(), bc7.end()),
                                          std::string(png.begin(), png.end())};
  std::mt19937 rng(115);
  counting_rhi::Device device;
  null_rhi::NullCommandList list;
  const long rounds = runFor(fuzzSeconds(), [&] {
    const std::string bytes = mutate(seeds[rng() % seeds.size()], rng);
    // Declared before the texture so that it is destroyed after it, and anew each round so that no
    // upload buffer carries over.
    std::unique_ptr<rhi::RenderBuffer> upload;
    testing::internal::CaptureStderr();
    auto t = render::decodeImageToTexture(&device, &list, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size(), upload);
    testing::internal::GetCapturedStderr();
    // Null is a valid answer to a damaged image. A texture that does come back must keep to the
    // decoder's limit, whatever dimensions the mutated header claims.
    if (t != nullptr) {
      EXPECT_LE(t->memorySize, render::kMaxDecodedImageBytes);
    }
  });
  std::printf("[packs] image fuzz: %ld rounds\n", rounds);
}

TEST(PackFuzz, LowMipCaches) {
  std::string seed;
  // Appends one record: seven 32-bit words, a size and then a row pitch for each level, the path
  // without a terminator, and the levels' data.
  auto record = [&](const std::string& path, std::uint32_t w, std::uint32_t h, std::uint32_t mips) {
    auto put = [&](std::uint32_t v) { seed.append(reinterpret_cast<const char*>(&v), 4); };
    for (std::uint32_t v : {render::lowMipCacheMagic, 3u, w, h, 71u, mips, std::uint32_t(path.size())}) put(v);
    for (std::uint32_t k = 0; k < mips; ++k) put(512);
    for (std::uint32_t k = 0; k < mips; ++k) put(256);
    seed += path;
    for (std::uint32_t k = 0; k < mips; ++k) {
      // Each level starts at a multiple of 512 counted from the start of the file. The first
      // record's header takes 28 + 24 + 17 = 69 bytes, so its levels lie at 512, 1024 and 1536,
      // and the second record begins at 2048.
      seed.resize((seed.size() + 511) / 512 * 512, '\0');
      seed.append(512, char(k));
    }
  };
  record("textures\\wall.dds", 16, 8, 3);
  record("b.dds", 8, 8, 2);
  std::mt19937 rng(116);
  counting_rhi::Device device;
  const std::unique_ptr<rhi::RenderCommandQueue> queue = device.createCommandQueue(rhi::RenderCommandListType::COPY);
  // Each refused file says so in a line: thousands of them.
  testing::internal::CaptureStderr();
  const long rounds = runFor(fuzzSeconds(), [&] {
    const std::string text = mutate(seed, rng);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    // Pieces of 700 bytes don't line up with the 512-byte steps of the levels, so headers and
    // level data get split between reads.
    low_mip_file::PieceReader reader(bytes, 700);
    render::LowMipMap map;
    std::uint64_t counter = 0;
    const bool ok = render::streamLowMipCache(reader, bytes.size(), "native-low-mip-cache.bin",
                                              {&device, queue.get(), 2048}, map, counter, std::stop_token());
    // A refusal must leave nothing behind: records read before the bad one may not stay in the
    // map, nor their bytes in the counter. A mutated file that still reads is accepted without
    // further checks.
    if (!ok) {
      EXPECT_TRUE(map.empty());
      EXPECT_EQ(counter, 0u);
    }
  });
  testing::internal::GetCapturedStderr();
  std::printf("[packs] low-mip fuzz: %ld rounds\n", rounds);
}

// Whole folder packs through a texture cache: the database, the images it
// names and the low-mip cache mutated together, then every hash queued.
TEST(PackFuzz, FolderPacksThroughTheCache) {
  kit::TempFolder dir;
  std::vector<std::uint8_t> rgba(8 * 4 * 4, 0x40);
  const std::vector<std::uint8_t> pngBytes = kit::pngFile(rgba.data(), 8, 4);
  std::vector<std::uint8_t> dds = kit::ddsHeader(20, 12, 5, "DXT1");
  dds.resize(dds.size() + 5 * 3 * 8 + 3 * 2 * 8 + 2 * 8 + 8 + 8, 0x33);
  const std::string png(pngBytes.begin(), pngBytes.end()), bc1(dds.begin(), dds.end());
  // The rows cover different ways to an image: operations of their own, one left to the filter on
  // 's*' with a path lacking the file's extension, and one with no path, whose file is named by
  // its hash.
  const std::string database = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5},
    "operationFilters": [{"wildcard": "s*", "operation": "stream"}],
    "textures": [{"path": "a.png", "hashes": {"native": "10"}, "operation": "stall"},
                 {"path": "s/b", "hashes": {"native": "11"}},
                 {"path": "c.dds", "hashes": {"native": "12"}, "operation": "preload"},
                 {"hashes": {"native": "0000000000000013"}}]})";
  // One cache serves all rounds, so state left by one damaged pack meets the next. It is declared
  // after the folder and so is destroyed before the folder is.
  counting_rhi::CacheRig rig;
  render::TextureCache& cache = rig.cache;
  std::mt19937 rng(117);
  render::TileDescriptor tile;
  tile.line = 1;
  std::uint64_t frame = 0;
  const long rounds = runFor(fuzzSeconds(), [&] {
    const fs::path pack = dir / "pack";
    // Starts from an empty folder, so a round sees only the files written below.
    std::filesystem::remove_all(pack);
    std::filesystem::create_directories(pack / "s");
    // A quarter of the rounds keep the database whole, since a broken one could hide the images
    // from the readers behind it.
    kit::write_file(pack / "render.json", rng() % 4 == 0 ? database : mutate(database, rng));
    kit::write_file(pack / "a.png", mutate(png, rng));
    kit::write_file(pack / "s" / "b.dds", mutate(bc1, rng));
    kit::write_file(pack / "c.dds", rng() % 2 ? bc1 : mutate(bc1, rng));
    kit::write_file(pack / "0000000000000013.png", mutate(png, rng));
    testing::internal::CaptureStderr();
    cache.loadTexturePack({pack, ""});
    // These are the four hashes of the unmutated database, which are written there in hexadecimal.
    // The frame number keeps rising across rounds and is never reset.
    for (std::uint64_t hash = 0x10; hash <= 0x13; ++hash)
      cache.queueTextureUpload(hash, ++frame, nullptr, 0, 8, 4, 0, tile, false);
    // Both waits come before the capture ends and before the next round deletes the folder, so
    // queued work is not left running over files that are being replaced.
    cache.waitForUploadQueue();
    cache.cancelStreamsAndWait(false);
    testing::internal::GetCapturedStderr();
  });
  cache.unloadTexturePacks();
  std::printf("[packs] folder pack fuzz: %ld rounds\n", rounds);
}

}  // namespace
