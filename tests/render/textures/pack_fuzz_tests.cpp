// Random and mutated archives, DDS files and low-mip caches: packs come with
// mods, so every reader must refuse or read them without touching memory
// outside what it was given. Runs for ZVK_FUZZ_SECONDS (default 3), split
// between the three readers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "counting_rhi.h"
#include "kit/dds_file.h"
#include "kit/temp_folder.h"
#include "kit/zip_writer.h"
#include "pack_fixtures.h"
#include "render/image_decode.h"
#include "render/low_mip_cache.h"
#include "render/pack_file_system.h"

namespace {
using namespace pack_fixtures;

std::string mutate(const std::string& seed, std::mt19937& rng) {
  std::string s = seed;
  const int edits = 1 + int(rng() % 8);
  for (int i = 0; i < edits && !s.empty(); ++i) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 6) {
      case 0: s[at] = char(rng()); break;
      case 1: s[at] ^= char(1u << (rng() % 8)); break;
      case 2: {
        // Sizes, offsets and counts are where readers go wrong.
        const std::uint32_t values[] = {0, 1, 0xFF, 0x100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x4000, 0x4001};
        const std::uint32_t v = values[rng() % std::size(values)];
        if (at + 4 <= s.size()) std::memcpy(&s[at], &v, 4);
        break;
      }
      case 3: s.resize(at); break;
      case 4: s.insert(at, std::string(rng() % 64, char(rng()))); break;
      default: s.erase(at, rng() % 32); break;
    }
  }
  return s;
}

double fuzzSeconds() {
  const char* env = std::getenv("ZVK_FUZZ_SECONDS");
  return (env ? std::atof(env) : 3.0) / 3;
}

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

TEST(PackFuzz, ZipArchives) {
  kit::TempFolder dir;
  writeLibzipArchive(dir / "seed.zip", {{"pack/a.png", std::string(700, 'a'), true}, {"pack/b.dds", "stored", false}});
  const std::string image(900, 'z');
  const std::vector<std::string> seeds = {
      kit::read_file(dir / "seed.zip"),
      kit::rawZip({{"pack/z.dds", 93, zstdOf(image), image.size(), crcOf(image)},
                   {"pack/d.png", 8, rawDeflateOf(image), image.size(), crcOf(image)}}),
  };
  std::mt19937 rng(69);
  std::vector<std::uint8_t> buffer;
  const long rounds = runFor(fuzzSeconds(), [&] {
    const std::string bytes = rng() % 16 == 0 ? std::string(rng() % 200, char(rng())) : mutate(seeds[rng() % 2], rng);
    kit::write_file(dir / "f.zip", bytes);
    testing::internal::CaptureStderr();
    auto z = render::openFileSystemZip(dir / "f.zip", rng() % 2 ? "pack" : "");
    if (z != nullptr) {
      for (auto it = z->begin(); !it->equals(*z->end()); it->advance()) {
        const std::uint64_t size = z->getSize(it->path());
        buffer.assign(size + rng() % 2, 0);
        z->load(it->path(), buffer.data(), buffer.size());
      }
    }
    testing::internal::GetCapturedStderr();
  });
  std::printf("[packs] zip fuzz: %ld rounds\n", rounds);
}

TEST(PackFuzz, DdsFiles) {
  std::vector<std::uint8_t> bc1 = kit::ddsHeader(20, 12, 5, "DXT1");
  bc1.resize(bc1.size() + 5 * 3 * 8 + 3 * 2 * 8 + 2 * 8 + 8 + 8, 0x33);
  std::vector<std::uint8_t> bc7 = kit::ddsHeader(8, 8, 4, nullptr, 98);
  bc7.resize(bc7.size() + 4 * 16 + 16 + 16 + 16, 0x44);
  const std::vector<std::string> seeds = {std::string(bc1.begin(), bc1.end()), std::string(bc7.begin(), bc7.end())};
  std::mt19937 rng(115);
  counting_rhi::Device device;
  null_rhi::NullCommandList list;
  const long rounds = runFor(fuzzSeconds(), [&] {
    const std::string bytes = mutate(seeds[rng() % 2], rng);
    std::unique_ptr<rhi::RenderBuffer> upload;
    auto t = render::decodeImageToTexture(&device, &list, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                          bytes.size(), upload);
    if (t != nullptr) EXPECT_LE(t->memorySize, std::uint64_t{1} << 32);
  });
  std::printf("[packs] DDS fuzz: %ld rounds\n", rounds);
}

TEST(PackFuzz, LowMipCaches) {
  std::string seed;
  auto record = [&](const std::string& path, std::uint32_t w, std::uint32_t h, std::uint32_t mips) {
    auto put = [&](std::uint32_t v) { seed.append(reinterpret_cast<const char*>(&v), 4); };
    for (std::uint32_t v : {render::lowMipCacheMagic, 3u, w, h, 71u, mips, std::uint32_t(path.size())}) put(v);
    for (std::uint32_t k = 0; k < mips; ++k) put(512);
    for (std::uint32_t k = 0; k < mips; ++k) put(256);
    seed += path;
    for (std::uint32_t k = 0; k < mips; ++k) {
      seed.resize((seed.size() + 511) / 512 * 512, '\0');
      seed.append(512, char(k));
    }
  };
  record("textures\\wall.dds", 16, 8, 3);
  record("b.dds", 8, 8, 2);
  std::mt19937 rng(116);
  counting_rhi::Device device;
  null_rhi::NullCommandList list;
  const long rounds = runFor(fuzzSeconds(), [&] {
    const std::string bytes = mutate(seed, rng);
    std::unique_ptr<rhi::RenderBuffer> upload;
    render::LowMipMap map;
    std::uint64_t counter = 0;
    const bool ok = render::readLowMipCache(&device, &list, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size(), upload, map, counter);
    if (!ok) EXPECT_TRUE(map.empty());
  });
  std::printf("[packs] low-mip fuzz: %ld rounds\n", rounds);
}

}  // namespace
