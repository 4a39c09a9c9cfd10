// The set of queued hashes and the dump files, in a temporary folder.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "counting_rhi.h"
#include "render/texture_cache.h"
#include "render/tmem_hash.h"
#include "render/tmem_hash_set.h"

namespace {

namespace fs = std::filesystem;
using render::LoadOperation;

// Slurps the file in binary mode so sizes and bytes compare exactly. A file that can't be opened
// reads as an empty string, so a missing dump shows up as a failed comparison and not as an
// exception.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own pair of dump folders, known memory patterns and one recorded load. gtest
// builds a new fixture per test, so queued and dumped hashes never carry over from one test to the
// next.
class TMEMHashSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("zvk-texture-dumps-" + std::to_string(std::random_device{}()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder / "a");
    fs::create_directories(folder / "b");
    // Patterned bytes make a misplaced copy visible. An RDRAM byte equals the low byte of its own
    // address, which lets a test compute what a dump should hold.
    for (std::size_t i = 0; i < tmem.size(); i++) tmem[i] = static_cast<std::uint8_t>(i * 13 + 1);
    for (std::size_t i = 0; i < rdram.size(); i++) rdram[i] = static_cast<std::uint8_t>(i);
    // The source gets bare pointers into the fixture's arrays, so a test that changes a record or
    // a byte changes what the next call reads.
    source.tmem = tmem.data();
    source.loadRecords = records.data();
    source.rdram = rdram.data();
    source.rdramSize = rdram.size();
    // An RGBA16 tile of 8 x 2 texels loaded at word 0 from a 16-texel-wide image at 0x100.
    tile.fmt = 0;
    tile.siz = 2;
    // Counted in 64-bit words: 8 texels of 2 bytes are 16 bytes, or 2 words a row.
    tile.line = 2;
    LoadOperation& load = records[0];
    load.type = LoadOperation::Type::Tile;
    load.texture = {0x100, 0, 2, 16};
    load.tile.siz = 2;
    // Tile corners are inclusive and carry two fraction bits: 7 << 2 is the eighth texel and 1 <<
    // 2 the second row.
    load.tile.lrs = 7 << 2;
    load.tile.lrt = 1 << 2;
  }
  void TearDown() override { fs::remove_all(folder); }

  // A set, because directory order is unspecified. The iterator throws if the folder is missing,
  // so a folder that was removed has to be created again first.
  std::set<std::string> dumpedNames(const fs::path& dir) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }
  // Sixteen zero-padded hex digits and the hash version; 5 is also the version passed to
  // computeTMEMHash below.
  static std::string baseName(std::uint64_t hash) {
    char b[32];
    std::snprintf(b, sizeof b, "%016llx.v5", static_cast<unsigned long long>(hash));
    return b;
  }

  fs::path folder;
  std::array<std::uint8_t, 4096> tmem{};
  // One record per 64-bit TMEM word, found through the word a tile starts at.
  std::array<LoadOperation, 512> records{};
  std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(4096);
  render::TMEMSource source;
  render::TileDescriptor tile;
  render::TMEMHashSet set;
};

// Queued and dumped hashes are kept apart: erasing a hash lets it upload again but not dump again,
// and clearing the dumped ones does the reverse.
TEST_F(TMEMHashSetTest, AHashIsQueuedOnceUntilErasedAndDumpedOncePerSession) {
  counting_rhi::Device device;
  render::CommandWorker direct{&device, render::kTextureDirectWorker, render::kDirectCommandList};
  render::CommandWorker copy{&device, render::kTextureCopyWorker, render::kCopyCommandList};
  counting_rhi::DecodePass pass;
  render::TextureCache cache(&direct, &copy, 1, {&pass.pipeline, &pass.layout});
  source.dumpFolder = folder / "a";

  const std::uint64_t hash = set.hashTMEM(source, tile, &cache, 1, 8, 2, 0);
  EXPECT_EQ(hash, render::computeTMEMHash(tmem.data(), tile, 8, 2, 0, 5));
  // A hash that is already queued is still returned, so the second draw call can use it.
  EXPECT_EQ(set.hashTMEM(source, tile, &cache, 2, 8, 2, 0), hash);
  // Uploads finish on another thread; counting slots before this wait would race with it.
  cache.waitForUploadQueue();
  EXPECT_EQ(cache.textureMap.slotCount(), 1u) << "two draw calls, one upload";
  std::uint32_t slot = 0;
  ASSERT_TRUE(cache.lookupTextureIndex(hash, 2, slot));
  EXPECT_TRUE(cache.textureAt(slot)->decodeTMEM);
  // The upload carries all 4096 bytes of TMEM, not just the tile's 32.
  EXPECT_EQ(cache.textureAt(slot)->bytesTMEM, std::vector<std::uint8_t>(tmem.begin(), tmem.end()));
  EXPECT_TRUE(fs::exists(folder / "a" / (baseName(hash) + ".tmem")));

  // Emptied so that a file found here afterwards could come only from the next call.
  fs::remove_all(folder / "a");
  fs::create_directories(folder / "a");
  set.eraseHashes({hash});
  set.hashTMEM(source, tile, &cache, 3, 8, 2, 0);
  cache.waitForUploadQueue();
  EXPECT_EQ(cache.textureMap.slotCount(), 2u) << "queued again after the erase";
  EXPECT_TRUE(dumpedNames(folder / "a").empty()) << "dumped once";

  set.dumpedHashes.clear();  // what starting a new dump session does
  source.dumpFolder = folder / "b";
  // The hash is still queued from the call before, yet it is dumped: being queued doesn't hold a
  // dump back. The file is checked without a wait, so it must be written before the call returns.
  set.hashTMEM(source, tile, &cache, 4, 8, 2, 0);
  EXPECT_TRUE(fs::exists(folder / "b" / (baseName(hash) + ".tmem")));
}

// No cache is passed here, and the hashes are still recorded as queued. Of 500 bytes asked for at
// 4000, the 96 up to TMEM's end count.
TEST_F(TMEMHashSetTest, RangesAndKnownHashesQueueRawOrNoBytesAndDumpOnlySizedRanges) {
  source.dumpFolder = folder / "a";
  const std::uint64_t palette = set.hashTMEMRange(source, tile, nullptr, 1, 2048, 256, 0, 0, 0);
  EXPECT_TRUE(set.queuedHashes.count(palette));
  EXPECT_TRUE(dumpedNames(folder / "a").empty()) << "width 0: queued, not dumped";
  // The range is clipped to TMEM before it is hashed.
  EXPECT_EQ(set.hashTMEMRange(source, tile, nullptr, 1, 4000, 500, 0, 0, 0),
            set.hashTMEMRange(source, tile, nullptr, 1, 4000, 96, 0, 0, 0));
  set.queueKnownHash(nullptr, 1, 8, 8, 0x1234);
  EXPECT_TRUE(set.queuedHashes.count(0x1234));
  EXPECT_TRUE(dumpedNames(folder / "a").empty()) << "known hashes never dump";
  const std::uint64_t raw = set.hashTMEMRange(source, tile, nullptr, 1, 0, 4096, 8, 2, 0);
  EXPECT_TRUE(fs::exists(folder / "a" / (baseName(raw) + ".tmem")));
}

TEST_F(TMEMHashSetTest, DumpFilesNamesAndJson) {
  source.dumpFolder = folder / "a";
  // A CI4 tile on palette 1; its palette came by a TLUT load recorded at word 256 + 16.
  tile.fmt = 2;
  tile.siz = 0;
  tile.palette = 1;
  LoadOperation& tlut = records[272];
  tlut.type = LoadOperation::Type::TLUT;
  tlut.texture = {0x200, 0, 2, 16};
  tlut.tile.lrs = 15 << 2;
  // 0x4000 isn't zero, yet the tile's JSON below names it "None".
  set.dumpTexture(0xAB, source, tile, 8, 2, 0x4000);
  const std::string base = baseName(0xAB);
  EXPECT_EQ(base, "00000000000000ab.v5");
  // Comparing the whole set also catches a file too many.
  EXPECT_EQ(dumpedNames(folder / "a"),
            (std::set<std::string>{base + ".tmem", base + ".rice.rdram", base + ".rice.json",
                                   base + ".rice.palette.rdram", base + ".rice.palette.json", base + ".tile.json"}));
  EXPECT_EQ(readText(folder / "a" / (base + ".tmem")), std::string(tmem.begin(), tmem.end()));
  // 15 entries of 8 bytes past the first, from 0x200.
  EXPECT_EQ(readText(folder / "a" / (base + ".rice.palette.rdram")).size(), 128u);
  const std::string tileJson = readText(folder / "a" / (base + ".tile.json"));
  // Compared as text, which pins the key order, the indent and the missing final newline as well
  // as the values.
  EXPECT_EQ(tileJson,
            "{\n"
            "    \"height\": 2,\n"
            "    \"tile\": {\n"
            "        \"cms\": 0,\n        \"cmt\": 0,\n        \"fmt\": 2,\n        \"line\": 2,\n"
            "        \"lrs\": 0,\n        \"lrt\": 0,\n        \"masks\": 0,\n        \"maskt\": 0,\n"
            "        \"palette\": 1,\n        \"shifts\": 0,\n        \"shiftt\": 0,\n        \"siz\": 0,\n"
            "        \"tmem\": 0,\n        \"uls\": 0,\n        \"ult\": 0\n"
            "    },\n"
            "    \"tlut\": \"None\",\n"
            "    \"width\": 8\n"
            "}");
  const auto palette = nlohmann::json::parse(readText(folder / "a" / (base + ".rice.palette.json")));
  EXPECT_EQ(palette["type"], "TLUT");
  EXPECT_EQ(palette["texture"]["address"], 0x200);
  const auto load = nlohmann::json::parse(readText(folder / "a" / (base + ".rice.json")));
  EXPECT_EQ(load["type"], "Tile");
  // Coordinates are written raw, fraction bits included: 1 << 2 comes out as 4.
  EXPECT_EQ(load["tile"]["lrt"], 4);

  struct Name {
    std::uint32_t value;
    const char* tlut;
  };
  // The value plus one serves as the hash, so each case writes files of its own.
  for (const Name& n : {Name{0x8000, "RGBA16"}, Name{0xC000, "IA16"}, Name{0, "None"}}) {
    set.dumpTexture(n.value + 1, source, tile, 8, 2, n.value);
    const auto j = nlohmann::json::parse(readText(folder / "a" / (baseName(n.value + 1) + ".tile.json")));
    EXPECT_EQ(j["tlut"], n.tlut) << n.value;
  }
  // Unknown numbers fall back to a default name. These functions take small type numbers, not the
  // raw bits used above: 2 is "IA16" here, while 0x8000 gave "RGBA16".
  EXPECT_EQ(render::loadTypeToJson(9), "Tile");
  EXPECT_EQ(render::tlutTypeToJson(2), "IA16");
  EXPECT_EQ(render::tlutTypeToJson(7), "None");
}

TEST_F(TMEMHashSetTest, RDRAMDumpsComeFromTheLoadAndStopAtRDRAMsEnd) {
  source.dumpFolder = folder / "a";
  // Rows of 32 bytes from 0x100 + 32 x ult; the sampled rows are 16 bytes, so the load's 64 bytes win.
  set.dumpTexture(1, source, tile, 8, 2, 0);
  std::string bytes = readText(folder / "a" / (baseName(1) + ".rice.rdram"));
  ASSERT_EQ(bytes.size(), 64u);
  // RDRAM is held with the bytes of each 32-bit word reversed, and the dump puts them back in
  // order: the first four bytes read 3, 2, 1, 0.
  for (int i = 0; i < 64; i++) EXPECT_EQ(std::uint8_t(bytes[i]), std::uint8_t((0x100 + i) ^ 3)) << i;

  // The tile's word index is masked to TMEM's 512 words, and a load past the end dumps what lies inside.
  records[5] = records[0];
  records[5].texture.address = 4096 - 40;
  // 517 masked with 511 is 5, the record just filled in. Its load wants 64 bytes from 4056, where
  // 40 remain.
  tile.tmem = 512 + 5;
  set.dumpTexture(2, source, tile, 8, 2, 0);
  bytes = readText(folder / "a" / (baseName(2) + ".rice.rdram"));
  EXPECT_EQ(bytes.size(), 40u);

  // A TLUT load as the texture's record: the texture's own size only.
  records[6] = records[0];
  records[6].type = LoadOperation::Type::TLUT;
  tile.tmem = 6;
  set.dumpTexture(3, source, tile, 8, 2, 0);
  EXPECT_EQ(readText(folder / "a" / (baseName(3) + ".rice.rdram")).size(), 64u) << "two of the image's 32-byte rows";
}

}  // namespace
