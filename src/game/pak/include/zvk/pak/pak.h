#pragma once
// The Controller Pak without its serial protocol: the game's pak file-system
// routines are replaced by natives that work on one in-memory 32 KB image per
// controller port, kept in an ".mpk" file beside the save file. The natives
// answer with the game's own pak error numbers and fill the game's records,
// so its menus and save logic run unchanged on top of them.
//
// Every operation on the images and the session state holds the pak mutex;
// game threads call the natives, netplay installs session paks, the option
// getters ask which ports hold one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "n64os/natives.h"
#include "runtime/translated.h"

namespace zvk::pak {

// ---- the image (also the .mpk file format), big-endian throughout ----------
constexpr std::size_t kPageSize = 256;
constexpr std::size_t kPageCount = 128;
constexpr std::size_t kImageSize = kPageSize * kPageCount;  // 32768
constexpr std::size_t kNoteCount = 16;
constexpr std::uint32_t kFirstDataPage = 5;
constexpr std::uint32_t kDataPages = kPageCount - kFirstDataPage;  // 123
// Page-table values of pages 5-127.
constexpr std::uint16_t kFreePage = 0x0003;
constexpr std::uint16_t kLastPage = 0x0001;

using PakImage = std::array<std::uint8_t, kImageSize>;

// Where the parts of an image lie.
constexpr std::size_t kLabelOffset = 0x0000;
constexpr std::size_t kIdOffset = 0x0020;  // copies at 0x60, 0x80 and 0xC0
constexpr std::size_t kPageTableOffset = 0x0100;
constexpr std::size_t kBackupPageTableOffset = 0x0200;
constexpr std::size_t kDirectoryOffset = 0x0300;
constexpr std::size_t kDirectoryEntrySize = 32;

// One directory entry, decoded. In use when game code and company code are
// both non-zero, free when both are zero.
struct DirectoryEntry {
  std::uint32_t game_code = 0;
  std::uint16_t company_code = 0;
  std::uint16_t start_page = 0;  // {bank byte 0, page byte}
  std::uint8_t status = 0;       // 2 = occupied
  std::array<std::uint8_t, 4> extension{};
  std::array<std::uint8_t, 16> name{};
};

void format_blank_pak(PakImage& image);
// Sum of bytes 10-255 of a page-table page, modulo 256; the page is valid
// when its byte 1 holds it.
std::uint8_t page_table_checksum(std::span<const std::uint8_t, kPageSize> page);
bool page_table_valid(const PakImage& image, std::size_t table_offset);
// After any page-table change: byte 0 cleared, checksum recomputed, page 1
// copied to page 2.
void seal_page_table(PakImage& image);
std::uint16_t page_entry(const PakImage& image, std::uint32_t page);
void set_page_entry(PakImage& image, std::uint32_t page, std::uint16_t value);
// The pages of a note from its start value; empty when the chain is broken
// (a bank byte, a page outside 5..127, more pages than the pak holds, or the
// start value 0x0001 itself).
std::vector<std::uint8_t> page_chain(const PakImage& image, std::uint16_t start_value);
std::uint32_t free_page_count(const PakImage& image);
DirectoryEntry read_directory_entry(const PakImage& image, std::size_t note);
// Zeroes the entry's 32 bytes and writes the fields; reserved and data-sum
// bytes end up 0.
void write_directory_entry(PakImage& image, std::size_t note, const DirectoryEntry& entry);
// The first note 0-15 in use with these codes, name and extension; -1 when none.
int find_note_index(const PakImage& image, std::uint16_t company, std::uint32_t game_code,
                    std::span<const std::uint8_t, 16> name, std::span<const std::uint8_t, 4> extension);
// Exactly 32768 bytes, a valid page table (page 1, else page 2) and a page
// chain for every note in use. Netplay checks each peer's pak with it.
bool is_valid_image(std::span<const std::uint8_t> bytes);
// Whether 32 KB of a file can be a pak by their contents: random bytes, a
// file of 0xFF or of zeros are the right size too. One page-table copy at
// least must hold only entries a pak can hold (free, last, or a data page
// 5-127): a table of zeros sends every page to page 0, so the pak reads as
// full and none of its notes can be found. A wrong page-table checksum
// alone is no damage (the open repairs it), nor are the id block's
// checksums, which paks formatted elsewhere may carry otherwise.
bool holds_a_page_table(std::span<const std::uint8_t> bytes);
// The page-table copy at the offset holds only such entries.
bool page_table_well_formed(const PakImage& image, std::size_t table_offset);

// ---- the game's records ------------------------------------------------------
// The game's pak handle, 104 bytes of game memory in the word layout of the
// translated code: offsets as the game sees them.
struct PakHandle {
  static constexpr std::uint32_t kStatus = 0;  // bit 0: open as a Controller Pak; 8: Rumble Pak
  static constexpr std::uint32_t kQueue = 4;
  static constexpr std::uint32_t kChannel = 8;
  static constexpr std::uint32_t kId = 12;     // 32 bytes
  static constexpr std::uint32_t kLabel = 44;  // 32 bytes
  static constexpr std::uint32_t kVersion = 76;
  static constexpr std::uint32_t kDirectorySize = 80;
  static constexpr std::uint32_t kPageTableBlock = 84;  // positions in 32-byte blocks
  static constexpr std::uint32_t kBackupPageTableBlock = 88;
  static constexpr std::uint32_t kDirectoryBlock = 92;
  static constexpr std::uint32_t kFirstDataPage = 96;
  static constexpr std::uint32_t kBankCount = 100;  // byte
  static constexpr std::uint32_t kActiveBank = 101;  // byte
  static constexpr std::uint32_t kSize = 104;
};
// The note-state record the state native fills.
struct NoteStateRecord {
  static constexpr std::uint32_t kSizeBytes = 0;
  static constexpr std::uint32_t kGameCode = 4;
  static constexpr std::uint32_t kCompanyCode = 8;  // u16
  static constexpr std::uint32_t kExtension = 10;   // 4 bytes
  static constexpr std::uint32_t kName = 14;        // 16 bytes
  static constexpr std::uint32_t kSize = 30;
};

// The game's own pak error numbers.
enum Result : std::int32_t {
  kOk = 0,
  kNoPak = 1,
  kBrokenChain = 3,
  kNotAPort = 4,
  kInvalid = 5,
  kNoSpace = 7,
  kDirectoryFull = 8,
  kExists = 9,
  kRumblePak = 10,
  kNotRumblePak = 11,
};

// ---- natives ---------------------------------------------------------------
// Arguments a0-a3, then words at sp+16, sp+20, sp+24; the result in v0.
// Natives that take a handle answer 5 unless it is open on port 0-3, then 1
// unless that port's accessory is a Controller Pak. Game memory the game
// names (handles, records, names, buffers) must lie in game RAM, else 5.
//
// a0 queue, a1 handle, a2 channel. Reloads the port's file (outside a
// session) and fills the handle.
void open_pak(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 handle, a1 address of an s32: free bytes.
void free_space(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 handle, a1 company, a2 game code, a3 name address, sp+16 extension
// address, sp+20 size in bytes, sp+24 address of an s32 for the note number.
void allocate_note(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 handle, a1 company, a2 game code, a3 name address, sp+16 extension address.
void delete_note(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 handle, a1 note number, a2 address of the note-state record.
void note_state(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 handle, a1 company, a2 game code, a3 name address, sp+16 extension
// address, sp+20 address of an s32 for the note number (-1 when missing).
void find_note(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 handle, a1 note number, a2 direction (low byte 0: read), a3 offset,
// sp+16 byte count, sp+20 buffer; offset and count in whole 32-byte blocks.
void read_write_note(std::uint8_t* rdram, runtime::CpuContext* ctx);
// a0 handle: 0 for a Controller Pak port, 1 otherwise. No lock.
void check_pak(std::uint8_t* rdram, runtime::CpuContext* ctx);
// The game's Rumble Pak initialisation: a0 queue, a1 handle, a2 channel.
// Ports without a Controller Pak go to the runtime's rumble code. No lock.
void motor_init(std::uint8_t* rdram, runtime::CpuContext* ctx);
// The game's bank select, block write, block read and page-table read: the
// pak has no serial side, so they fail (-1) and touch nothing.
void select_bank_stub(std::uint8_t* rdram, runtime::CpuContext* ctx);
void write_block_stub(std::uint8_t* rdram, runtime::CpuContext* ctx);
void read_block_stub(std::uint8_t* rdram, runtime::CpuContext* ctx);
void read_inode_stub(std::uint8_t* rdram, runtime::CpuContext* ctx);

// The natives that take the place of the game's routines in code section 1,
// at the game addresses of those routines.
// The program hands them to the game's section table before the game starts.
using TableNative = n64os::NativeEntry;
std::span<const TableNative> table_natives();

// ---- files and sessions --------------------------------------------------------
// The process-wide pak mutex (not recursive).
std::mutex& pak_mutex();
// Port 0-3's .mpk file: beside the save file, its stem + "_pak1".."_pak4" +
// ".mpk"; empty for other ports.
std::filesystem::path pak_file_path(int port);
// Writes a port's image to its file (in a session: the local player's, to
// port 0's file). The pak mutex must be held. False when the file could not
// be written; the image in memory then stays the port's truth.
bool save_pak_file(int port);

// Netplay's match start: four images, one per player 0-3, each empty or a
// pak; a port gets a session pak exactly when its image is valid. From then
// on no file is read, and only the local player's pak is saved.
void install_session_paks(const std::array<std::vector<std::uint8_t>, 4>& images, std::uint32_t local_player);
// Session mode is on and the port received a session pak.
bool has_session_pak(int port);
// Session paks were installed (whatever the ports received).
bool in_session();

// Tests: a copy of a port's image, and a fresh state as at program start.
PakImage image_copy(int port);
void reset_for_tests();
}  // namespace zvk::pak
