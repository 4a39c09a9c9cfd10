// The sync test's memory hash, its records and its dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "kit/game_memory.h"
#include "kit/temp_folder.h"
#include "zvk/game/hooks.h"

namespace {
// One record is a 16-byte head plus 128 hashes of 8 bytes: 16 + 1024 = 1040.
constexpr std::uint32_t kRecordBytes = 1040;

// A file that can't be opened gives an empty vector, so callers check the size before they index
// into it.
std::vector<char> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sync test keeps its state outside any object, so it is reset on both sides of each test. The
// destructor also takes back the scalar choice, which would otherwise carry over into later tests.
struct SyncTest : ::testing::Test {
  kit::GameMemory memory;
  kit::TempFolder folder;
  SyncTest() { zvk::sync_test::reset_for_tests(); }
  ~SyncTest() override {
    zvk::sync_test::use_scalar_lanes_for_tests(false);
    zvk::sync_test::reset_for_tests();
  }
};

// The hash in its vector form where the processor has one, and in the
// scalar form every processor runs: both must give the same values.
struct SyncTestBothForms : SyncTest, ::testing::WithParamInterface<bool> {
  // The base constructor has already reset the state when this choice is made, so the reset can't
  // undo it.
  SyncTestBothForms() { zvk::sync_test::use_scalar_lanes_for_tests(GetParam()); }
};
INSTANTIATE_TEST_SUITE_P(Lanes, SyncTestBothForms, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Scalar" : "Vector"; });

TEST_P(SyncTestBothForms, ExcludedMemoryChangesNoHash) {
  struct Case {
    std::uint32_t address;
    int changed_block;  // -1: no hash changes
  };
  // A block is 64 KiB, so its number is the address's offset from 0x80000000 shifted right by 16:
  // 0x80660000 gives 0x66, which is 102.
  const Case cases[] = {
      {0x806D4000u, -1},  // the first display-list buffer
      {0x80500000u, -1},  // the left-out stretch, its first and last words
      {0x8065FFFCu, -1},
      {0x806E0000u, -1},
      {0x800FD314u, -1},  // the high word of a unit counted as 0
      {0x801409F8u, -1},
      {0x80000400u, 0},
      {0x8064FFF8u + 0x10008u, 102},  // just past the left-out stretch
      {0x807FFFFCu, 127},
  };
  for (const Case& c : cases) {
    // Fresh memory for each case keeps an earlier case's word out of both the before and the after
    // hashes.
    kit::GameMemory m;
    std::uint64_t before[128], after[128];
    zvk::sync_test::block_hashes_for_tests(m.rdram(), before);
    const std::uint64_t total = zvk::sync_test::memory_hash_for_tests(m.rdram());
    m.set_u32(c.address, 0x12345678u);
    zvk::sync_test::block_hashes_for_tests(m.rdram(), after);
    // Every block is compared, not just the expected one, so a change that leaks into another
    // block's hash fails too.
    for (std::uint32_t b = 0; b < 128; ++b)
      EXPECT_EQ(after[b] != before[b], static_cast<int>(b) == c.changed_block)
          << std::hex << c.address << " block " << std::dec << b;
    EXPECT_EQ(zvk::sync_test::memory_hash_for_tests(m.rdram()) != total, c.changed_block >= 0) << std::hex << c.address;
  }
}

TEST_F(SyncTest, BlockHashFollowsTheUnitRule) {
  // One word at the block's start: the unit is that word low, the next high.
  memory.set_u32(0x80010000u, 0xAABBCCDDu);
  memory.set_u32(0x80010004u, 0x11223344u);
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  // One link of the chain: each unit's hash depends on all units before it, so the order of the
  // units matters.
  auto step = [&](std::uint64_t u) {
    h = (h ^ u) * 0x100000001B3ull;
    h ^= h >> 29;
  };
  step(0x11223344AABBCCDDull);
  // Unit 0 is done, and 8192 units of 8 bytes fill the 64 KiB block. Zero units can't be skipped:
  // the multiply and the shift still change h.
  for (int i = 1; i < 8192; ++i) step(0);
  std::uint64_t blocks[128];
  zvk::sync_test::block_hashes_for_tests(memory.rdram(), blocks);
  EXPECT_EQ(blocks[1], h);
}

TEST_P(SyncTestBothForms, EveryBlockHashedSideBySideMatchesItsOwnChain) {
  // A different word in each block, at a different unit, so a hash given to
  // its neighbour's slot or a chain fed another block's bytes shows. The
  // units lie ahead of every range hashed as zeros.
  for (std::uint32_t i = 0; i < 128; ++i) memory.set_u32(0x80000000u + i * 0x10000u + 0x100u + (i % 16) * 8, i + 1);
  std::uint64_t blocks[128];
  zvk::sync_test::block_hashes_for_tests(memory.rdram(), blocks);
  for (std::uint32_t i = 0; i < 128; ++i) {
    const std::uint32_t base = 0x80000000u + i * 0x10000u;
    // Blocks 80 to 101 and 110 to 117 are left out whole. Their expected hash is the bare starting
    // value, with no steps for zero units, unlike a partly excluded block.
    const bool left_out = (base >= 0x80500000u && base < 0x80660000u) || (base >= 0x806E0000u && base < 0x80760000u);
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    if (!left_out) {
      for (std::uint32_t a = base; a < base + 0x10000u; a += 8) {
        h = (h ^ (std::uint64_t(memory.u32(a + 4)) << 32 | memory.u32(a))) * 0x100000001B3ull;
        h ^= h >> 29;
      }
    }
    EXPECT_EQ(blocks[i], h) << "block " << i;
  }
}

// The mode and the hash read 0 until write_frame has run, even though the mode word in memory is
// already 7.
TEST_F(SyncTest, NothingBeforeTheFirstRecord) {
  kit::EnvOverride off("KORVANE_SYNCTEST", std::nullopt);
  memory.set_u32(0x801407B8u, 7);
  EXPECT_EQ(zvk::sync_test::hash_game_memory(), 0u);
  EXPECT_EQ(zvk::sync_test::game_mode_code(), 0u);
  EXPECT_FALSE(zvk::sync_test::open_file());
  // Without a file the frame hook still makes the netplay values available.
  memory.set_u32(0x8014BD9Cu, 0x1203);
  zvk::sync_test::write_frame(memory.rdram());
  // The low byte is the mode, 7, and the high byte is the 0x03 of 0x1203; the 0x12 above it is
  // dropped.
  EXPECT_EQ(zvk::sync_test::game_mode_code(), 0x0307u);
  EXPECT_EQ(zvk::sync_test::hash_game_memory(), zvk::sync_test::memory_hash_for_tests(memory.rdram()));
}

TEST_F(SyncTest, RecordsHoldFrameModeAndBlockHashes) {
  const auto path = folder / "sync.bin";
  kit::EnvOverride file("KORVANE_SYNCTEST", path.string());
  kit::EnvOverride dumps("KORVANE_SYNCDUMP", std::nullopt);
  memory.set_u32(0x801407B8u, 25);
  for (int i = 0; i < 3; ++i) {
    // Only block 0 changes between frames, which is what lets the hashes below tell a changed
    // block from an untouched one.
    memory.set_u32(0x80000400u, static_cast<std::uint32_t>(i));
    zvk::sync_test::write_frame(memory.rdram());
  }
  zvk::sync_test::reset_for_tests();  // closes the file
  const std::vector<char> bytes = read_file(path);
  // Stops the test here on a short file; the copies below would read past the vector's end.
  ASSERT_EQ(bytes.size(), 3 * kRecordBytes);
  for (std::uint32_t r = 0; r < 3; ++r) {
    std::uint32_t frame, mode;
    std::memcpy(&frame, &bytes[r * kRecordBytes], 4);
    std::memcpy(&mode, &bytes[r * kRecordBytes + 4], 4);
    EXPECT_EQ(frame, r);
    EXPECT_EQ(mode, 25u);
  }
  std::uint64_t block0[3], block1[3];
  for (int r = 0; r < 3; ++r) {
    // Hashes start at byte 16 in block order, so block 1's is 8 bytes on, at 24.
    std::memcpy(&block0[r], &bytes[r * kRecordBytes + 16], 8);
    std::memcpy(&block1[r], &bytes[r * kRecordBytes + 24], 8);
  }
  EXPECT_NE(block0[0], block0[1]);
  EXPECT_NE(block0[1], block0[2]);
  EXPECT_EQ(block1[0], block1[2]);
  std::uint64_t blocks[128];
  zvk::sync_test::block_hashes_for_tests(memory.rdram(), blocks);
  // Memory is unchanged since the third frame, so its record must match a hash taken now.
  EXPECT_EQ(block0[2], blocks[0]);
}

TEST_F(SyncTest, DumpsTheListedFrames) {
  struct Case {
    const char* list;
    std::vector<int> dumped;
  };
  // Reading the list stops at the first thing that breaks it: "3x7" yields only 3, and the empty
  // entry in "2,,4" hides the 4.
  const Case cases[] = {{"0,5", {0, 5}}, {"3x7", {3}}, {"2,,4", {2}}};
  for (const Case& c : cases) {
    kit::TempFolder here;
    const auto path = here / "s";
    kit::EnvOverride file("KORVANE_SYNCTEST", path.string());
    kit::EnvOverride dumps("KORVANE_SYNCDUMP", std::string(c.list));
    // The reset starts the frame count at 0 again, so the numbers in each list match f.
    zvk::sync_test::reset_for_tests();
    for (std::uint32_t f = 0; f < 8; ++f) {
      memory.set_u32(0x80000400u, f);
      zvk::sync_test::write_frame(memory.rdram());
    }
    zvk::sync_test::reset_for_tests();
    for (int f = 0; f < 8; ++f) {
      const auto dump = here / ("s." + std::to_string(f));
      const bool wanted = std::find(c.dumped.begin(), c.dumped.end(), f) != c.dumped.end();
      ASSERT_EQ(std::filesystem::exists(dump), wanted) << c.list << " frame " << f;
      if (!wanted) continue;
      const std::vector<char> bytes = read_file(dump);
      // A dump is the whole 8 MiB, the same span as the 128 hashed blocks.
      ASSERT_EQ(bytes.size(), 8u << 20);
      std::uint32_t word;
      // Offset 0x400 is game address 0x80000400, where each frame left its own number. The plain
      // copy expects words in the host's byte order.
      std::memcpy(&word, &bytes[0x400], 4);
      EXPECT_EQ(word, static_cast<std::uint32_t>(f)) << "the dump is the frame's own memory";
    }
  }
}

TEST_F(SyncTest, AnUnwritableFileSaysSoOnce) {
  // The folder "missing" is never created, so opening the file has to fail.
  kit::EnvOverride file("KORVANE_SYNCTEST", (folder / "missing" / "sync.bin").string());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(zvk::sync_test::open_file());
  zvk::sync_test::write_frame(memory.rdram());
  const std::string err = testing::internal::GetCapturedStderr();
  // Both open_file and write_frame meet the bad path. Comparing the whole output, not searching
  // it, is what catches a second message.
  EXPECT_EQ(err, "[ZVK] sync test: can't write " + (folder / "missing" / "sync.bin").string() + "\n");
}
}  // namespace
