// The pak image's own rules: formatting, the page table and its checksum,
// page chains and the directory. Nothing here locks or touches a file.
#include <algorithm>
#include <cstring>

#include "zvk/pak/pak.h"

namespace zvk::pak {
namespace {
// The same 32-byte id block is written at each of these offsets, all of them inside page 0.
constexpr std::size_t kIdCopies[] = {0x20, 0x60, 0x80, 0xC0};

// Works byte by byte, so the image stays big-endian whatever the host's byte order, and p needs no
// alignment.
std::uint16_t get_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
std::uint32_t get_u32(const std::uint8_t* p) {
  // Each byte is widened before its shift: a plain p[0] promotes to int, and 0x80 or more shifted
  // by 24 would reach the sign bit.
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, static_cast<std::uint16_t>(v >> 16));
  put_u16(p + 2, static_cast<std::uint16_t>(v));
}

// The formatted id block. Its checksums are written for the game's sake and
// never checked here.
void write_id_block(std::uint8_t* block) {
  std::memset(block, 0, 32);
  put_u32(block, 0xFFFFFFFFu);
  const std::uint8_t random[4] = {0x42, 0x54, 0x47, 0x41};
  std::memcpy(block + 4, random, 4);
  put_u16(block + 24, 0x0001);  // device id
  block[26] = 1;                // banks
  block[27] = 0;                // version
  std::uint16_t sum = 0;
  // Adds the 14 big-endian words of bytes 0-27, wrapping at 16 bits, so every field must be set
  // before this. With the values above the sum is 0x8A94 and the second checksum 0x755E; the two
  // always add up to 0xFFF2.
  for (int w = 0; w < 14; ++w) sum = static_cast<std::uint16_t>(sum + get_u16(block + 2 * w));
  put_u16(block + 28, sum);
  put_u16(block + 30, static_cast<std::uint16_t>(0xFFF2 - sum));
}

// Does no bounds check: the offset must leave a whole page inside the image.
std::span<const std::uint8_t, kPageSize> page_at(const PakImage& image, std::size_t offset) {
  return std::span<const std::uint8_t, kPageSize>(image.data() + offset, kPageSize);
}

const std::uint8_t* entry_at(const PakImage& image, std::size_t note) {
  return image.data() + kDirectoryOffset + note * kDirectoryEntrySize;
}
}  // namespace

void format_blank_pak(PakImage& image) {
  image.fill(0);
  image[0] = 0x81;
  for (std::uint8_t i = 1; i < 32; ++i) image[i] = i;
  for (std::size_t at : kIdCopies) write_id_block(image.data() + at);
  // Entries 0-4 keep the zeros from the fill, as does the directory, which makes all 16 notes
  // free. Sealing has to come last because the checksum covers these entries: 123 times 3 is 369,
  // stored as 0x71.
  for (std::uint32_t page = kFirstDataPage; page < kPageCount; ++page) set_page_entry(image, page, kFreePage);
  seal_page_table(image);
}

std::uint8_t page_table_checksum(std::span<const std::uint8_t, kPageSize> page) {
  unsigned sum = 0;
  // Starts behind the entries of pages 0-4, so the checksum kept in byte 1 never counts itself.
  for (std::size_t i = 2 * kFirstDataPage; i < kPageSize; ++i) sum += page[i];
  return static_cast<std::uint8_t>(sum);
}

// Shows only that sum and byte 1 agree. A table of zeros passes, 0 against 0, which is why
// settle_page_table also asks page_table_well_formed.
bool page_table_valid(const PakImage& image, std::size_t table_offset) {
  auto page = page_at(image, table_offset);
  return page_table_checksum(page) == page[1];
}

void seal_page_table(PakImage& image) {
  std::uint8_t* table = image.data() + kPageTableOffset;
  table[0] = 0;
  table[1] = page_table_checksum(page_at(image, kPageTableOffset));
  // Copied last, so that the backup carries the new checksum too.
  std::memcpy(image.data() + kBackupPageTableOffset, table, kPageSize);
}

std::uint16_t page_entry(const PakImage& image, std::uint32_t page) {
  // The modulo keeps any page number inside the table: 130 reads the entry of page 2.
  return get_u16(image.data() + kPageTableOffset + 2 * (page % kPageCount));
}

void set_page_entry(PakImage& image, std::uint32_t page, std::uint16_t value) {
  put_u16(image.data() + kPageTableOffset + 2 * (page % kPageCount), value);
}

// Follows the first page table only. With start 5, entry 5 holding 6 and entry 6 holding 1, the
// result is {5, 6}. A chain that runs into a free page breaks without a case of its own, since 3
// lies below the first data page.
std::vector<std::uint8_t> page_chain(const PakImage& image, std::uint16_t start_value) {
  std::vector<std::uint8_t> pages;
  if (start_value == kLastPage) return pages;
  std::uint16_t value = start_value;
  for (;;) {
    const std::uint32_t page = value & 0xFFu;
    // A loop in the table runs past the pak's page count and ends here too.
    if ((value >> 8) != 0 || page < kFirstDataPage || page >= kPageCount || pages.size() == kDataPages)
      return {};
    pages.push_back(static_cast<std::uint8_t>(page));
    value = page_entry(image, page);
    if (value == kLastPage) return pages;
  }
}

std::uint32_t free_page_count(const PakImage& image) {
  std::uint32_t n = 0;
  // The comparison adds 1 or 0; a blank pak gives 123.
  for (std::uint32_t page = kFirstDataPage; page < kPageCount; ++page) n += page_entry(image, page) == kFreePage;
  return n;
}

DirectoryEntry read_directory_entry(const PakImage& image, std::size_t note) {
  const std::uint8_t* e = entry_at(image, note % kNoteCount);
  DirectoryEntry d;
  d.game_code = get_u32(e);
  d.company_code = get_u16(e + 4);
  d.start_page = get_u16(e + 6);
  d.status = e[8];
  std::copy_n(e + 12, 4, d.extension.begin());
  std::copy_n(e + 16, 16, d.name.begin());
  return d;
}

void write_directory_entry(PakImage& image, std::size_t note, const DirectoryEntry& entry) {
  std::uint8_t* e = image.data() + kDirectoryOffset + (note % kNoteCount) * kDirectoryEntrySize;
  std::memset(e, 0, kDirectoryEntrySize);
  put_u32(e, entry.game_code);
  put_u16(e + 4, entry.company_code);
  put_u16(e + 6, entry.start_page);
  e[8] = entry.status;
  std::copy(entry.extension.begin(), entry.extension.end(), e + 12);
  std::copy(entry.name.begin(), entry.name.end(), e + 16);
}

int find_note_index(const PakImage& image, std::uint16_t company, std::uint32_t game_code,
                    std::span<const std::uint8_t, 16> name, std::span<const std::uint8_t, 4> extension) {
  // Free entries hold zero codes, so a search for zeros could otherwise match one of them.
  if (company == 0 || game_code == 0) return -1;
  for (std::size_t n = 0; n < kNoteCount; ++n) {
    const std::uint8_t* e = entry_at(image, n);
    if (get_u32(e) == game_code && get_u16(e + 4) == company && std::equal(name.begin(), name.end(), e + 16) &&
        std::equal(extension.begin(), extension.end(), e + 12))
      return static_cast<int>(n);
  }
  return -1;
}

bool is_valid_image(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kImageSize) return false;
  // Works on a copy, because page_chain reads only the first table and a valid backup may have to
  // be moved there; the caller's bytes stay as they were.
  PakImage image;
  std::copy(bytes.begin(), bytes.end(), image.begin());
  if (!page_table_valid(image, kPageTableOffset)) {
    if (!page_table_valid(image, kBackupPageTableOffset)) return false;
    std::memcpy(image.data() + kPageTableOffset, image.data() + kBackupPageTableOffset, kPageSize);
  }
  for (std::size_t n = 0; n < kNoteCount; ++n) {
    const DirectoryEntry e = read_directory_entry(image, n);
    // An empty chain means a broken one here, so a note in use must own at least one page.
    if (e.game_code != 0 && e.company_code != 0 && page_chain(image, e.start_page).empty()) return false;
  }
  return true;
}

namespace {
// Does not check the size; the bytes must reach past the table at the offset. Free and last are
// compared first because 3 and 1 would fail the page range: 0x0005 passes, 0x0004 and 0x0105 do
// not.
bool table_holds_only_pak_entries(std::span<const std::uint8_t> bytes, std::size_t table_offset) {
  for (std::uint32_t page = kFirstDataPage; page < kPageCount; ++page) {
    const std::uint16_t value = get_u16(bytes.data() + table_offset + 2 * page);
    const std::uint32_t next = value & 0xFFu;
    if (value != kFreePage && value != kLastPage && ((value >> 8) != 0 || next < kFirstDataPage || next >= kPageCount))
      return false;
  }
  return true;
}
}  // namespace

bool page_table_well_formed(const PakImage& image, std::size_t table_offset) {
  return table_holds_only_pak_entries(image, table_offset);
}

bool holds_a_page_table(std::span<const std::uint8_t> bytes) {
  // The size test comes first and guards the reads of both tables.
  return bytes.size() >= kImageSize && (table_holds_only_pak_entries(bytes, kPageTableOffset) ||
                                        table_holds_only_pak_entries(bytes, kBackupPageTableOffset));
}
}  // namespace zvk::pak
