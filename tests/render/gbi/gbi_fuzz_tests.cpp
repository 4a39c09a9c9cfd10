// Random command streams through the interpreter: every walk must end,
// without touching memory outside RDRAM.
#include <random>

#include "gbi_fixture.h"
#include "s2dex_streams.h"

namespace gbitest {
namespace {

class Fuzz : public GbiFixture {};

// The same loop covers ten builds, both entry points of the interpreter and branches that are
// really taken.
TEST_F(Fuzz, RandomStreamsFinish) {
  const char* microcodes[] = {"2.0D, 04-01-96 (F3D SDK 2.0E)", "SW Version: 2.0G, 09-30-96 (Alpha)",
                              "SW Version: Unknown (Beta)",    "SW Version: 2.0D, 04-01-96 (Gamma)",
                              "F3DEX 1.23",                    "F3DEX2.fifo 2.04H",
                              "F3DZEX2.NoN.fifo 2.08J",        "S2DEX 1.07",
                              "S2DEX2.fifo 2.08",              "L3DEX2.fifo 2.08"};
  std::vector<Segments> segments;
  // The segments are written once and reused by every stream. Ten slots of 0x4000 bytes end at
  // 0x228000, well below the lists at 0x700000.
  for (const char* name : microcodes) segments.push_back(prepareMicrocode(name));

  // The fixed seed repeats the same streams on each run. Adding or removing a single rng() call
  // changes everything drawn after it.
  std::mt19937 rng(20261215);
  // Words aimed back into their own list can form a loop, which only a limit on commands brings to
  // an end.
  interpreter.setMaxWalkCommands(4096);
  host.rspOps.takeBranches = true;
  constexpr std::uint32_t kCommands = 48;
  // Opcodes the tables serve, so that most commands do something.
  const std::uint8_t likely[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x06, 0x07, 0xAF, 0xB0, 0xB1, 0xB4, 0xB5,
                                 0xB8, 0xBC, 0xBF, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0,
                                 0xE1, 0xE4, 0xE9, 0xED, 0xF1, 0xF3, 0xF5, 0xFD, 0xFF, 0x64};
  std::uint64_t walks = 0;
  std::uint64_t recorded = 0;
  ::testing::internal::CaptureStderr();
  for (int stream = 0; stream < 10000; ++stream) {
    const Segments& ucode = segments[rng() % segments.size()];
    interpreter.setupMicrocode(ucode.text, ucode.data, true);
    // About half the segments get an 8-byte aligned base of up to 0xFFFFF8, so many translated
    // addresses lie beyond the 8 MiB of RDRAM.
    for (std::uint32_t& s : host.rspOps.segments) s = rng() % 2 ? (rng() & 0xFFFFF8u) : 0;
    host.rspOps.extendedAddressing = rng() % 8 == 0;
    // Lists land in the top 1 MiB of the test RDRAM and aim anywhere.
    const std::uint32_t base = 0x700000 + (rng() % 0x1F000) * 8;
    // The highest base is 0x7F7FF8, and 48 commands of 8 bytes end at 0x7F8178, so the list itself
    // always fits in RDRAM.
    std::vector<Cmd> cmds(kCommands);
    for (Cmd& c : cmds) {
      const std::uint32_t op = rng() % 4 ? likely[rng() % sizeof(likely)] : rng() & 0xFF;
      std::uint32_t w1 = rng();
      switch (rng() % 4) {
        case 0: w1 &= 0x00FFFFF8u; break;             // plausible physical address
        case 1: w1 = base + (rng() % kCommands) * 8; break;  // into this list
        case 2: w1 = 0x5A564Bu ^ (rng() & 0xF0000000u); break;
        default: break;
      }
      std::uint32_t w0 = (op << 24) | (rng() & 0xFFFFFFu);
      if (rng() % 8 == 0) w0 = (op << 24) | 0x5A564Bu;            // marker
      // This runs after the marker choice and replaces it when both come up. Indexes reach 59,
      // past the last one with an entry.
      if (rng() % 8 == 0) w0 = (op << 24) | (rng() % 60);          // extended index
      c = {w0, w1};
    }
    putList(base, cmds);
    if (stream % 4 == 0) {
      // Any byte count from 0 to 384 may come up, so the end can fall in the middle of a command.
      const std::uint32_t length = rng() % (kCommands * 8 + 1);
      interpreter.runRDPCommands(base, memory.rdram() + base, memory.rdram() + base + length);
    } else {
      interpreter.runDisplayList(base, at(base));
    }
    ++walks;
    recorded += calls().size();
    calls().clear();
    // Triangles are stored apart from the calls and would otherwise grow over all 10000 streams.
    host.rdpOps.triangles.clear();
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(walks, 10000u);
  // The streams reach the handlers, not only the refusals.
  EXPECT_GT(recorded, 50000u);
  // Every list entered must have been left again, also when the command limit cut a walk short.
  EXPECT_TRUE(host.stack.empty());
}

// Backgrounds and object textures over random records: every walk ends.
TEST_F(Fuzz, RandomBackgroundAndObjectRecordsFinish) {
  const Segments s2dex = prepareMicrocode("S2DEX 1.07"), s2dex2 = prepareMicrocode("S2DEX2.fifo 2.08");
  std::mt19937 rng(291215);
  constexpr std::uint32_t kRecords = 0x300000, kStreamAt = 0x310000;
  std::uint64_t recorded = 0;
  for (int stream = 0; stream < 3000; ++stream) {
    const bool version2 = rng() % 2 == 0;
    const Segments& ucode = version2 ? s2dex2 : s2dex;
    interpreter.setupMicrocode(ucode.text, ucode.data, true);
    for (std::uint32_t i = 0; i < 0x400; i += 4) put(kRecords + i, {static_cast<std::uint32_t>(rng())});
    host.fastPath = rng() % 2 == 0;
    host.fixBilerp = rng() % 2 == 0;
    // Two streams in three find no tile copy; the others get an id from 1 to 4.
    host.rdpOps.tileCopyAnswer = rng() % 3 == 0 ? 1 + rng() % 4 : 0;
    host.rdpOps.overlapAnswer = rng() % 3 == 0;
    const S2dexStream list = randomS2dexStream(rng, version2, kRecords, host.rdramBytes, 24);
    // The stream is a flat list of 32-bit words, not of command pairs, hence the step of 4 bytes.
    for (std::size_t i = 0; i < list.words.size(); ++i) put(kStreamAt + 4 * std::uint32_t(i), {list.words[i]});
    interpreter.runDisplayList(kStreamAt, at(kStreamAt));
    recorded += calls().size();
    calls().clear();
  }
  // Most streams draw or load something.
  EXPECT_GT(recorded, 100000u);
  EXPECT_TRUE(host.stack.empty());
}

}  // namespace
}  // namespace gbitest
