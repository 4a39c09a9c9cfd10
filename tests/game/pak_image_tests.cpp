// The pak image's own rules, on images built in the test.
#include <gtest/gtest.h>

#include <cstring>

#include "zvk/pak/pak.h"

namespace pak = zvk::pak;

namespace {
// Returns a fresh image by value, so a test can damage its copy without touching another case's.
pak::PakImage blank() {
  pak::PakImage image;
  image.fill(0xEE);  // formatting must clear what was there
  pak::format_blank_pak(image);
  return image;
}
}  // namespace

TEST(PakImage, BlankPakHasTheFormattedLayout) {
  const pak::PakImage image = blank();
  EXPECT_EQ(image[0], 0x81);
  // Only byte 0 breaks the pattern: after it each of the first 32 bytes holds its own index.
  for (int i = 1; i < 32; ++i) EXPECT_EQ(image[i], i) << i;
  const std::uint8_t id[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x42, 0x54, 0x47, 0x41, 0, 0, 0, 0, 0, 0, 0, 0,
                               0,    0,    0,    0,    0,    0,    0,    0,    0, 1, 1, 0, 0x8A, 0x94, 0x75, 0x5E};
  // Four copies of the same 32 bytes must be present. The loop below checks that the blocks at
  // 0x40, 0xA0 and 0xE0 are cleared, which the 0xEE fill would otherwise betray.
  for (std::size_t at : {0x20, 0x60, 0x80, 0xC0}) EXPECT_EQ(std::memcmp(image.data() + at, id, 32), 0) << at;
  for (std::size_t at : {0x40, 0xA0, 0xE0})
    for (std::size_t i = 0; i < 32; ++i) ASSERT_EQ(image[at + i], 0) << at + i;
  EXPECT_EQ(image[0x100], 0);
  // The checksum is the low byte of the sum over the entries: 123 free pages times 3 is 369, or
  // 0x171, which leaves 0x71.
  EXPECT_EQ(image[0x101], 0x71);
  // Two bytes per page: 0x102 to 0x109 are the entries of pages 1 to 4, the system area, which
  // carry neither the free mark nor a link.
  for (std::size_t i = 0x102; i < 0x10A; ++i) EXPECT_EQ(image[i], 0) << i;
  for (std::uint32_t page = 5; page < 128; ++page) EXPECT_EQ(pak::page_entry(image, page), 0x0003) << page;
  EXPECT_EQ(std::memcmp(image.data() + 0x100, image.data() + 0x200, 256), 0);
  for (std::size_t i = 0x300; i < image.size(); ++i) ASSERT_EQ(image[i], 0) << i;
  // 128 pages less the five system pages.
  EXPECT_EQ(pak::free_page_count(image), 123u);
}

// A chain is followed from the start value through the table until the end mark 0x0001. Anything
// else on the way (a free page, a system page, a page above 127, a non-zero high byte, a page met
// twice) gives an empty list, not the part walked so far.
TEST(PakImage, PageChains) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> entries;  // page, value
    std::uint16_t start;
    std::vector<std::uint8_t> pages;
  } cases[] = {
      {"one page", {{9, 0x0001}}, 0x0009, {9}},
      {"three pages", {{5, 0x0007}, {7, 0x0006}, {6, 0x0001}}, 0x0005, {5, 7, 6}},
      {"start value is the end mark", {}, 0x0001, {}},
      {"bank byte", {{5, 0x0101}}, 0x0005, {}},
      {"start in the system area", {{4, 0x0001}}, 0x0004, {}},
      {"runs into a free page", {{5, 0x0006}}, 0x0005, {}},
      {"page beyond the pak", {{5, 0x0080}}, 0x0005, {}},
      {"loop", {{5, 0x0006}, {6, 0x0005}}, 0x0005, {}},
      {"a page that points at itself", {{8, 0x0008}}, 0x0008, {}},
  };
  for (const Case& c : cases) {
    pak::PakImage image = blank();
    // Pages not listed keep the free mark 0x0003 of a blank pak, which is how 5 to 6 runs into a
    // free page. The table is not resealed: page_chain works on entries and ignores the checksum.
    for (auto [page, value] : c.entries) pak::set_page_entry(image, page, value);
    EXPECT_EQ(pak::page_chain(image, c.start), c.pages) << c.what;
  }
  // The longest chain the pak can hold is whole.
  pak::PakImage image = blank();
  // Links 5 to 6 and so on up to 127, so a guard against loops must still allow 123 steps.
  for (std::uint32_t page = 5; page < 127; ++page) pak::set_page_entry(image, page, static_cast<std::uint16_t>(page + 1));
  pak::set_page_entry(image, 127, 0x0001);
  EXPECT_EQ(pak::page_chain(image, 0x0005).size(), 123u);
}

TEST(PakImage, DirectoryEntryIsRewrittenFromItsFieldsAlone) {
  pak::PakImage image = blank();
  // Junk over the whole entry at 0x360 shows that a write replaces all 32 bytes, also those no
  // field covers.
  std::memset(image.data() + 0x300 + 32 * 3, 0xAB, 32);
  pak::DirectoryEntry e;
  e.game_code = 0x4E4B5345u;
  e.company_code = 0x3459;
  e.start_page = 0x0011;
  e.status = 2;
  e.extension = {'A', 0, 0, 0};
  e.name = {'S', 'A', 'V', 'E'};
  pak::write_directory_entry(image, 3, e);
  // Numbers are stored big-endian: game code at 0, company at 4, start page at 6, status at 8,
  // extension at 12, name at 16. Bytes 9 to 11 come out zero.
  const std::uint8_t expect[32] = {0x4E, 0x4B, 0x53, 0x45, 0x34, 0x59, 0x00, 0x11, 2, 0, 0, 0, 'A', 0, 0, 0,
                                   'S',  'A',  'V',  'E'};
  EXPECT_EQ(std::memcmp(image.data() + 0x360, expect, 32), 0);
  const pak::DirectoryEntry back = pak::read_directory_entry(image, 3);
  EXPECT_EQ(back.game_code, e.game_code);
  EXPECT_EQ(back.company_code, e.company_code);
  EXPECT_EQ(back.start_page, e.start_page);
  EXPECT_EQ(back.name, e.name);
  EXPECT_EQ(back.extension, e.extension);
}

TEST(PakImage, FindNeedsEveryPartOfTheKeyAndNonZeroCodes) {
  pak::PakImage image = blank();
  pak::DirectoryEntry e;
  e.game_code = 0x4E4B5345u;
  e.company_code = 0x3459;
  e.start_page = 5;
  e.name = {'A'};
  e.extension = {'1'};
  pak::write_directory_entry(image, 2, e);
  pak::write_directory_entry(image, 6, e);  // the first match wins
  const std::array<std::uint8_t, 16> name{'A'}, other_name{'B'};
  const std::array<std::uint8_t, 4> ext{'1'}, other_ext{'2'};
  EXPECT_EQ(pak::find_note_index(image, 0x3459, 0x4E4B5345u, name, ext), 2);
  // From here each lookup changes one part of the key and must miss both entries.
  EXPECT_EQ(pak::find_note_index(image, 0x3458, 0x4E4B5345u, name, ext), -1);
  EXPECT_EQ(pak::find_note_index(image, 0x3459, 0x4E4B5346u, name, ext), -1);
  EXPECT_EQ(pak::find_note_index(image, 0x3459, 0x4E4B5345u, other_name, ext), -1);
  EXPECT_EQ(pak::find_note_index(image, 0x3459, 0x4E4B5345u, name, other_ext), -1);
  // A free entry never matches a key of zeros.
  const std::array<std::uint8_t, 16> zero_name{};
  const std::array<std::uint8_t, 4> zero_ext{};
  EXPECT_EQ(pak::find_note_index(blank(), 0, 0, zero_name, zero_ext), -1);
}

TEST(PakImage, Validity) {
  auto bytes = [](const pak::PakImage& image) { return std::vector<std::uint8_t>(image.begin(), image.end()); };
  pak::PakImage bad_main = blank();
  // One flipped checksum bit is enough to fail page 1's table; the copy at 0x200 still passes.
  bad_main[0x101] ^= 1;
  pak::PakImage both_bad = bad_main;
  both_bad[0x201] ^= 1;
  pak::PakImage broken_note = blank();
  pak::DirectoryEntry e;
  e.game_code = 1;
  e.company_code = 1;
  e.start_page = 0x0005;  // a free page: no chain
  pak::write_directory_entry(broken_note, 0, e);
  // Copied while both codes are set; the entry is then overwritten with company code 0, so its
  // missing chain no longer counts.
  pak::PakImage half_used = broken_note;  // game code alone does not make a note in use
  e.company_code = 0;
  pak::write_directory_entry(half_used, 0, e);
  // The backup table makes the image valid, and its chains are the ones checked.
  pak::PakImage note_by_backup = blank();
  e.company_code = 1;
  pak::write_directory_entry(note_by_backup, 0, e);
  pak::set_page_entry(note_by_backup, 5, 0x0001);
  // Sealing sets the checksum and copies the table to page 2, so the backup now holds the one-page
  // chain.
  pak::seal_page_table(note_by_backup);
  // Changes page 1 alone. Its stored checksum is still 0x6F (122 times 3 plus 1 is 367), while its
  // entries add up to 0x71 again.
  pak::set_page_entry(note_by_backup, 5, 0x0003);  // page 1 now damaged and chainless

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool valid;
  } cases[] = {
      {"blank", bytes(blank()), true},
      {"32767 bytes", [&] { auto v = bytes(blank()); v.pop_back(); return v; }(), false},
      {"32769 bytes", [&] { auto v = bytes(blank()); v.push_back(0); return v; }(), false},
      {"empty", {}, false},
      {"page 1 damaged, page 2 whole", bytes(bad_main), true},
      {"both tables damaged", bytes(both_bad), false},
      {"a note in use without a chain", bytes(broken_note), false},
      {"an entry with one code zero", bytes(half_used), true},
      {"a note whose chain only the backup table holds", bytes(note_by_backup), true},
  };
  // The check takes raw bytes of any length, so the cases are vectors: a PakImage could not be one
  // byte short or long.
  for (const Case& c : cases) EXPECT_EQ(pak::is_valid_image(c.bytes), c.valid) << c.what;
}
