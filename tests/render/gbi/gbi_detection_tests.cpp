// Microcode detection over catalogued stand-in segments, and the shipped
// catalogue.
#include <map>
#include <set>

#include "gbi_fixture.h"

namespace gbitest {
namespace {

// The segments lie 0x10000 apart, so the names and size fields written up to 0x41F past kData
// cannot touch the text.
constexpr std::uint32_t kText = 0x300000;
constexpr std::uint32_t kData = 0x310000;

class Detection : public GbiFixture {
 protected:
  // Fills both segments with words that differ from one another, so prefixes of different length
  // or start get different hashes. Tests hash this memory when they register entries, so the
  // pattern has to be in place first.
  void SetUp() override {
    for (std::uint32_t i = 0; i < 256; i += 4) put(kText + i, {0xA5A50000u + i * 7919u});
    for (std::uint32_t i = 0; i < 64; i += 4) put(kData + i, {0x5A5A0000u + i * 104729u});
  }
  // Goes straight to the registry and so repeats the detection on every call, unlike
  // setupMicrocode, which remembers its addresses.
  GBI* detect() { return interpreter.gbiRegistry().detect(memory.rdram(), host.rdramSize(), kText, kData); }
  // Names the catalogue row that won. The returned GBI cannot tell this, because rows of one
  // family share a record. An empty string means that no row is recorded.
  std::string detected() {
    const GBIMicrocodeInfo* row = interpreter.gbiRegistry().lastDetected();
    return row ? std::string(row->name) : "";
  }
  // The bytes are written through the 0x80000000 address window, without a terminating zero.
  void writeName(std::uint32_t physical, std::string_view text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    memory.write_bytes(0x80000000u | physical, bytes);
  }
};

// Both text entries match at first, and the 128-byte one must win.
TEST_F(Detection, LargerMatchingPrefixWins) {
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 128, hashAt(kText, 128), {"F3DEX2.fifo 2.06"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(kText, 64), {"F3DEX2.fifo 2.07"}));
  // The data entry lists both names, with the expected winner last, so it rules out neither and
  // the text entry's size decides.
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 32, hashAt(kData, 32),
                                         {"F3DEX2.fifo 2.07", "F3DEX2.fifo 2.06"}));
  ASSERT_NE(detect(), nullptr);
  EXPECT_EQ(detected(), "F3DEX2.fifo 2.06");
  // Change a byte between 64 and 128: only the shorter prefix matches now.
  put(kText + 100, {0});
  // The changed word at offset 100 lies outside the first 64 bytes, so that hash still matches and
  // detection falls back to 2.07.
  ASSERT_NE(detect(), nullptr);
  EXPECT_EQ(detected(), "F3DEX2.fifo 2.07");
}

// The common names are 2.05 and 2.07. The text entry's order makes 2.07 the last; going by the
// data entry's order would give 2.05, so the test tells the two rules apart.
TEST_F(Detection, LastCommonMicrocodeOfTheTextEntryWins) {
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(kText, 64),
                                         {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 32, hashAt(kData, 32),
                                         {"S2DEX2.fifo 2.07", "S2DEX2.fifo 2.05"}));
  // Starts 32 bytes into the data pattern, where the content differs, so the entry above does not
  // match there.
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 16, hashAt(kData + 32, 16), {"S2DEX2.fifo 2.06"}));
  GBI* gbi = detect();
  ASSERT_NE(gbi, nullptr);
  EXPECT_EQ(gbi->family, GBIFamily::S2DEX2);
  EXPECT_EQ(detected(), "S2DEX2.fifo 2.07");
  // A data segment listing one of the three resolves to that one.
  GBI* single = interpreter.gbiRegistry().detect(memory.rdram(), host.rdramSize(), kText, kData + 32);
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(detected(), "S2DEX2.fifo 2.06");
}

// Detection returns one record per family and rewrites its flags each time. A caller holding the
// pointer from an earlier detection therefore sees the flags of the latest one.
TEST_F(Detection, SharedFamilyRecordTakesEachDetectionsFlags) {
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(kText, 64), {"F3DEX2.fifo 2.08"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 32, hashAt(kData, 32), {"F3DEX2.fifo 2.08"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(kText + 64, 64), {"F3DEX2.NoN.fifo 2.05"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 32, hashAt(kData + 32, 32), {"F3DEX2.NoN.fifo 2.05"}));
  GBI* first = detect();
  ASSERT_NE(first, nullptr);
  // Has to be checked before the second detection, which sets the flag on this same record.
  EXPECT_FALSE(first->flagNoN);
  GBI* second = interpreter.gbiRegistry().detect(memory.rdram(), host.rdramSize(), kText + 64, kData + 32);
  EXPECT_EQ(first, second);
  EXPECT_TRUE(second->flagNoN);
}

// The text matches but the data does not, which is enough for the no-match message and the
// diagnostics.
TEST_F(Detection, NoMatchPrintsTheMessageAndWhatTheDataSegmentSays) {
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(kText, 64), {"F3DEX2.fifo 2.08"}));
  writeName(kData + 0x100, "RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n");
  // The reported text size is this word plus the halfword after it plus 1: 0x1000 + 0x37F + 1 =
  // 0x1380. The data size is the halfword at 0x380 as it stands.
  put(kData + 0x410, {0x1000});
  memory.set_u16(0x80000000u | (kData + 0x414), 0x37F);
  memory.set_u16(0x80000000u | (kData + 0x380), 0x800);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(detect(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n"
            "Detected name in data: RSP Gfx ucode F3DEX       fifo 2.08  Yoshitaka Yasumoto 1999 Nintendo.\n"
            "Detected text size is 0x1380\n"
            "Estimated data size is 0x800\n");
}

// For an S2DEX name the size fields sit at 0x31C and 0x320 instead: 0x1700 + 0x1BF + 1 = 0x18C0.
// No data size line is printed.
TEST_F(Detection, S2DEXDiagnosticsGiveTheTextSizeOnly) {
  writeName(kData + 0x40, "RSP Gfx ucode S2DEX  fifo 2.05  Yoshitaka Yasumoto 1998 Nintendo.\n");
  put(kData + 0x31C, {0x1700});
  memory.set_u16(0x80000000u | (kData + 0x320), 0x1BF);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(detect(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n"
            "Detected name in data: RSP Gfx ucode S2DEX  fifo 2.05  Yoshitaka Yasumoto 1998 Nintendo.\n"
            "Detected text size is 0x18C0\n");
}

// Each segment matches an entry, but the two lists have no name in common. That is reported as a
// catalogue problem, without the name and size diagnostics.
TEST_F(Detection, NoCommonMicrocodePrintsTheSecondMessageOnly) {
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(kText, 64), {"F3DEX2.fifo 2.08"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 32, hashAt(kData, 32), {"F3DEX2.fifo 2.07"}));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(detect(), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unable to find a GBI that is shared between the text and data segment. Is the GBI database configured "
            "incorrectly?\n");
}

// One message from three calls shows that a failed detection is remembered as well. The third call
// also sets bit 2 of the text address and bit 24 of the data address, which the comparison must
// ignore.
TEST_F(Detection, SameAddressesAreNotDetectedAgain) {
  ::testing::internal::CaptureStderr();
  interpreter.setupMicrocode(kText, kData, true);
  interpreter.setupMicrocode(kText, kData, true);
  interpreter.setupMicrocode(kText | 4, kData | 0x1000000, false);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
}

TEST_F(Detection, SegmentsNearTheEndOfRdramMatchOnlyWhatFits) {
  // Leaves exactly 64 bytes before the end, so the 64-byte entry fits and the larger one, which
  // would otherwise win, has to be passed over.
  const std::uint32_t text = RecordingHost::kRdramSize - 64;
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, hashAt(text, 64), {"F3DEX2.fifo 2.08"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 128, hashAt(text, 128), {"F3DEX2.fifo 2.07"}));
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 32, hashAt(kData, 32),
                                         {"F3DEX2.fifo 2.08", "F3DEX2.fifo 2.07"}));
  ASSERT_NE(interpreter.gbiRegistry().detect(memory.rdram(), host.rdramSize(), text, kData), nullptr);
  EXPECT_EQ(detected(), "F3DEX2.fifo 2.08");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(interpreter.gbiRegistry().detect(memory.rdram(), host.rdramSize(), 0x7FFFF8, 0x900000), nullptr);
  ::testing::internal::GetCapturedStderr();
}

// An entry registered with this special hash asks for the digest of the segment at the entry's
// size, so a new microcode's hash can be read from stdout.
TEST_F(Detection, DigestOnlyEntryPrintsTheDigestAtItsSize) {
  ASSERT_TRUE(GBIDatabase::registerEntry(GBISegment::Text, 64, kGBIDigestOnlyHash, {"F3DEX2.fifo 2.08"}));
  // The line takes 39 characters plus the terminator, so 64 bytes are enough.
  char expected[64];
  std::snprintf(expected, sizeof(expected), "HASH: 0x%016llXULL SIZE: 0x40\n",
                static_cast<unsigned long long>(hashAt(kText, 64)));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The result is ignored because only the printed digest matters; stderr is captured to keep the
  // failure message out of the test output.
  detect();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), expected);
}

// The catalogue is static state shared by the whole test program, and there is no fixture here, so
// the test resets it at both ends.
TEST(Catalogue, RegistrationRefusesBadEntries) {
  GBIDatabase::resetEntries();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(GBIDatabase::registerEntry(GBISegment::Text, 64, 1, {"F3DEX9 9.99"}));
  // Size 60 is a multiple of 4 but not of 8, and is refused.
  EXPECT_FALSE(GBIDatabase::registerEntry(GBISegment::Text, 60, 1, {"F3DEX2.fifo 2.08"}));
  EXPECT_FALSE(GBIDatabase::registerEntry(GBISegment::Text, 64, 1, {}));
  // A shipped text entry already has this hash. The different size does not make it acceptable,
  // since hashes must be unique within a segment.
  EXPECT_FALSE(GBIDatabase::registerEntry(GBISegment::Text, 64, 0xCF55FAE288BFE48Dull, {"F3DEX2.fifo 2.07"}));
  ::testing::internal::GetCapturedStderr();
  // The same hash is accepted for data because uniqueness is kept per segment, taking the count
  // from 5 to 6 until the reset.
  EXPECT_TRUE(GBIDatabase::registerEntry(GBISegment::Data, 64, 0xCF55FAE288BFE48Dull, {"F3DEX2.fifo 2.07"}));
  EXPECT_EQ(GBIDatabase::dataEntries().size(), 6u);
  GBIDatabase::resetEntries();
  EXPECT_EQ(GBIDatabase::dataEntries().size(), 5u);
}

// Pins the table's totals, so adding a row means updating the row count, its family's count and
// the flag sums together. The family counts add up to 110.
TEST(Catalogue, RowsFamiliesAndFlags) {
  const auto rows = GBIDatabase::microcodes();
  ASSERT_EQ(rows.size(), 110u);
  std::set<std::string_view> names;
  std::map<GBIFamily, int> perFamily;
  int lx = 0, non = 0, rej = 0, h = 0, point = 0;
  for (const GBIMicrocodeInfo& row : rows) {
    names.insert(row.name);
    ++perFamily[row.family];
    // The flags are booleans, so each sum counts the rows that have the flag set.
    lx += row.flagLX;
    non += row.flagNoN;
    rej += row.flagRej;
    h += row.flagH;
    point += row.pointLighting;
  }
  EXPECT_EQ(names.size(), 110u);
  const std::map<GBIFamily, int> expected = {
      {GBIFamily::Unsupported, 15}, {GBIFamily::F3D, 14},     {GBIFamily::F3DVariantAlpha, 1},
      {GBIFamily::F3DVariantBeta, 1}, {GBIFamily::F3DVariantGamma, 1}, {GBIFamily::F3DEX, 30},
      {GBIFamily::F3DEX2, 30},      {GBIFamily::F3DZEX2, 3},  {GBIFamily::S2DEX, 4},
      {GBIFamily::S2DEX2, 8},       {GBIFamily::L3DEX2, 3}};
  EXPECT_EQ(perFamily, expected);
  EXPECT_EQ(lx, 22);
  EXPECT_EQ(non, 29);
  EXPECT_EQ(rej, 16);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(point, 3);

  struct FlagCase {
    const char* name;
    std::uint32_t flags;
    bool pointLighting;
  };
  // The flags are packed one to a byte: NoN alone is 0x100, and H adds 0x1000000. They belong to
  // the row and are not read off the name, as 2.06H has no H flag. Point lighting is kept outside
  // the packed value.
  for (const FlagCase& c : {FlagCase{"F3DLX2.fifo 2.08.Rej", 0x10001, false},
                            FlagCase{"F3DEX2.NoN.fifo 2.08H", 0x1000100, false},
                            FlagCase{"F3DZEX2.NoN.fifo 2.06H", 0x100, false},
                            FlagCase{"F3DZEX2.NoN.fifo 2.08I", 0x100, true},
                            FlagCase{"F3DFLX2.fifo 2.03F.ReJ", 0x10001, false},
                            FlagCase{"F3DLP 0.96.Rej", 0x10001, false},
                            FlagCase{"F3DEX2.fifo 2.08 (POSLIGHT)", 0, true},
                            FlagCase{"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", 0x100, false}}) {
    const GBIMicrocodeInfo* row = GBIDatabase::findMicrocode(c.name);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->variantFlags(), c.flags) << c.name;
    EXPECT_EQ(row->pointLighting, c.pointLighting) << c.name;
  }
}

TEST(Catalogue, ShippedEntries) {
  GBIDatabase::resetEntries();
  // Constructing the registry sorts the catalogue, which the ascending size check below relies on.
  GBIRegistry registry;  // sorts once
  EXPECT_TRUE(GBIDatabase::sorted());
  struct Shipped {
    GBISegment segment;
    std::uint32_t size;
    std::uint64_t hash;
    std::vector<std::string_view> names;
  };
  // Each microcode needs a text and a data entry. The first S2DEX2 text is shared by three names,
  // and its data entry lists only 2.05, so that pair resolves to 2.05.
  const std::vector<Shipped> expected = {
      {GBISegment::Text, 0x1390, 0x07287E3B3682EFBBull, {"F3DEX2.NoN.fifo 2.05 (Ostrand)"}},
      {GBISegment::Data, 0x420, 0xD62BDC3A200CBB35ull, {"F3DEX2.NoN.fifo 2.05 (Ostrand)"}},
      {GBISegment::Text, 0x1190, 0x019210E4F59B27C1ull, {"L3DEX2.fifo 2.05 (Ostrand)"}},
      {GBISegment::Data, 0x3F0, 0x772E4F4BD7F82DEFull, {"L3DEX2.fifo 2.05 (Ostrand)"}},
      {GBISegment::Text, 0x1390, 0xCF55FAE288BFE48Dull, {"F3DEX2.fifo 2.08"}},
      {GBISegment::Data, 0x420, 0x3D4CAB9C82AD3772ull, {"F3DEX2.fifo 2.08"}},
      {GBISegment::Text, 0x18C0, 0x7F6DEA6A33FF67BDull, {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"}},
      {GBISegment::Data, 0x390, 0x47829093527F366Bull, {"S2DEX2.fifo 2.05"}},
      {GBISegment::Text, 0x18C0, 0x252C09A4BBB2F9D3ull, {"S2DEX2.fifo 2.05 [Safe]"}},
      {GBISegment::Data, 0x390, 0x01DE3936615B8C9Cull, {"S2DEX2.fifo 2.05 [Safe]"}},
  };
  for (GBISegment segment : {GBISegment::Text, GBISegment::Data}) {
    const auto entries = GBIDatabase::entries(segment);
    std::uint32_t lastSize = 0;
    std::set<std::uint64_t> hashes;
    for (const GBIDatabaseEntry& e : entries) {
      EXPECT_GE(e.size, lastSize);
      lastSize = e.size;
      // A shipped digest-only entry would print hashes during detection instead of identifying a
      // microcode.
      EXPECT_NE(e.hash, kGBIDigestOnlyHash);
      EXPECT_TRUE(hashes.insert(e.hash).second);
    }
    EXPECT_EQ(entries.size(), 5u);
  }
  for (const Shipped& s : expected) {
    bool found = false;
    for (const GBIDatabaseEntry& e : GBIDatabase::entries(s.segment)) {
      if (e.hash != s.hash) continue;
      found = true;
      EXPECT_EQ(e.size, s.size);
      // Stops the test on a length mismatch, which would make the indexing below run out of range.
      ASSERT_EQ(e.microcodes.size(), s.names.size());
      // Names are compared by position because their order in a text entry decides which common
      // name wins.
      for (std::size_t i = 0; i < s.names.size(); ++i) EXPECT_EQ(e.microcodes[i]->name, s.names[i]);
    }
    EXPECT_TRUE(found) << std::hex << s.hash;
  }
}

}  // namespace
}  // namespace gbitest
