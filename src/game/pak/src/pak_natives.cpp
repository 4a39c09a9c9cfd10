// The natives that replace the game's Controller Pak routines. Each checks
// its arguments and the handle before it takes the pak mutex (the accessory
// getter asks the session state, which takes it too), then works on the
// port's image and saves the port's file after every change.
#include <cstdio>

#include "pak_state.h"
#include "runtime/controllers.h"
#include "zvk/config/getters.h"

namespace zvk::pak {
namespace {
using runtime::argument_u32;
using runtime::return_s32;

// The two accessory kinds these natives tell apart. open_pak answers any value other than these
// two with kNoPak, the same as a port with nothing usable in it.
constexpr std::uint32_t kControllerPak = 0;
constexpr std::uint32_t kRumble = 1;

// The game names its records and buffers by address; only game RAM may be
// touched, and counts are widened so that no end can wrap past the check.
bool in_ram(std::uint32_t address, std::uint64_t size) {
  // The range is half open at the top: four bytes at 0x9FFFFFFC end exactly at 0xA0000000 and
  // pass, five do not. Near the top of the address space, 0xFFFFFFF0 plus 0x20 gives 0x100000010
  // in 64 bits and is refused, where a 32-bit sum would come out as 0x10.
  return address >= 0x80000000u && std::uint64_t(address) + size <= 0xA0000000u;
}

// The port of an open handle on a Controller Pak port, or the result code
// that refuses it.
struct HandlePort {
  // port means something only when result is kOk; each refusal leaves it at 0, so callers must
  // test result before they index an image with it.
  std::int32_t result;
  std::size_t port;
};
HandlePort handle_port(const std::uint8_t* rdram, std::uint32_t handle) {
  // The range test has to stand first, since the status word is loaded from the very address it
  // checks. Bit 0 is the mark fill_handle leaves, so a record that was never opened is refused
  // here.
  if (!in_ram(handle, PakHandle::kSize) || (runtime::load_u32(rdram, handle + PakHandle::kStatus) & 1u) == 0)
    return {kInvalid, 0};
  // The channel comes back out of game memory, which the game can overwrite after the open, so it
  // is bounded again before it serves as an index into the four images.
  const std::uint32_t channel = runtime::load_u32(rdram, handle + PakHandle::kChannel);
  if (channel > 3) return {kInvalid, 0};
  // The accessory is asked for on every call and not remembered from the open, so a handle opened
  // earlier answers kNoPak once its port no longer has a Controller Pak.
  if (config::accessory(channel) != kControllerPak) return {kNoPak, 0};
  return {kOk, channel};
}

// A note's identity as the game hands it in: company, game code, and the
// addresses of its name and extension.
struct NoteKey {
  std::uint16_t company;
  std::uint32_t game_code;
  std::array<std::uint8_t, 16> name{};
  std::array<std::uint8_t, 4> extension{};
};
// Expects the key in arguments 1 to 4, after the handle in argument 0. Both addresses are checked
// before either is copied. On false the company and game code are already filled in while name and
// extension stay zero; allocate_note and delete_note rely on that to judge the codes before they
// act on the failure.
bool read_key(const std::uint8_t* rdram, const runtime::CpuContext* ctx, NoteKey& key) {
  // Only the low 16 bits count: 0x00010000 becomes company 0, which allocate_note and delete_note
  // then refuse.
  key.company = static_cast<std::uint16_t>(argument_u32(rdram, ctx, 1));
  key.game_code = argument_u32(rdram, ctx, 2);
  const std::uint32_t name = argument_u32(rdram, ctx, 3), extension = argument_u32(rdram, ctx, 4);
  if (!in_ram(name, key.name.size()) || !in_ram(extension, key.extension.size())) return false;
  runtime::copy_from_rdram(key.name.data(), rdram, name, key.name.size());
  runtime::copy_from_rdram(key.extension.data(), rdram, extension, key.extension.size());
  return true;
}
// Answers the note's index in the directory, or a negative number when no entry matches all four
// parts of the key.
int find(const PakImage& image, const NoteKey& key) {
  return find_note_index(image, key.company, key.game_code, key.name, key.extension);
}

// Writes the whole handle from the image. The caller has checked that the handle lies in RAM and
// holds the pak mutex, so that the id and label come from one state of the image.
void fill_handle(std::uint8_t* rdram, std::uint32_t handle, std::uint32_t queue, std::uint32_t channel,
                 const PakImage& image) {
  using H = PakHandle;
  // Sets the bit that handle_port tests; from here on the other natives accept the handle.
  runtime::store_u32(rdram, handle + H::kStatus, 1);
  runtime::store_u32(rdram, handle + H::kQueue, queue);
  runtime::store_u32(rdram, handle + H::kChannel, channel);
  runtime::copy_to_rdram(rdram, handle + H::kId, image.data() + kIdOffset, 32);
  runtime::copy_to_rdram(rdram, handle + H::kLabel, image.data() + kLabelOffset, 32);
  runtime::store_u32(rdram, handle + H::kVersion, image[kIdOffset + 27]);
  runtime::store_u32(rdram, handle + H::kDirectorySize, kNoteCount);
  // The handle counts these places in blocks of 32 bytes, not in bytes: an offset of 256 would be
  // stored as block 8.
  runtime::store_u32(rdram, handle + H::kPageTableBlock, kPageTableOffset / 32);
  runtime::store_u32(rdram, handle + H::kBackupPageTableBlock, kBackupPageTableOffset / 32);
  runtime::store_u32(rdram, handle + H::kDirectoryBlock, kDirectoryOffset / 32);
  runtime::store_u32(rdram, handle + H::kFirstDataPage, kFirstDataPage);
  runtime::store_u8(rdram, handle + H::kBankCount, 1);
  runtime::store_u8(rdram, handle + H::kActiveBank, 0);
}

// Links the first free pages, lowest first, into a chain of `count` pages;
// the caller has checked that enough are free. Answers the start value.
std::uint16_t take_pages(PakImage& image, std::uint32_t count) {
  // Zero in previous means that no page has been taken yet, which works because the walk starts at
  // the first data page and so never takes page 0.
  std::uint32_t first = 0, previous = 0;
  for (std::uint32_t page = kFirstDataPage; page < kPageCount && count > 0; ++page) {
    if (page_entry(image, page) != kFreePage) continue;
    // Each page is linked from the one before it once it is found. With pages 5, 7 and 8 free and
    // a count of 2, first becomes 5, entry 5 is set to 7, entry 7 is closed below, and 5 is
    // returned.
    if (previous == 0)
      first = page;
    else
      set_page_entry(image, previous, static_cast<std::uint16_t>(page));
    previous = page;
    --count;
  }
  // The last page taken still reads as free until this line closes the chain. A count of 0 would
  // write to entry 0 instead, so callers must ask for at least one page.
  set_page_entry(image, previous, kLastPage);
  seal_page_table(image);
  return static_cast<std::uint16_t>(first);
}
}  // namespace

// Refuses in the order port, accessory, handle address, and writes nothing to the handle on a
// refusal. A Rumble Pak gets a code of its own, apart from an empty port.
void open_pak(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const std::uint32_t queue = argument_u32(rdram, ctx, 0), handle = argument_u32(rdram, ctx, 1),
                      channel = argument_u32(rdram, ctx, 2);
  // Must come before the accessory lookup and the array accesses below, which all take the channel
  // as an index.
  if (channel >= 4) return return_s32(ctx, kNotAPort);
  const std::uint32_t accessory = config::accessory(channel);
  if (accessory == kRumble) return return_s32(ctx, kRumblePak);
  if (accessory != kControllerPak) return return_s32(ctx, kNoPak);
  if (!in_ram(handle, PakHandle::kSize)) return return_s32(ctx, kInvalid);
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Outside a session the file is the truth, unless its last save failed.
  if (!s.session && !s.unsaved[channel]) reload_port(s, static_cast<int>(channel));
  fill_handle(rdram, handle, queue, channel, s.images[channel]);
  return_s32(ctx, kOk);
}

void free_space(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const std::uint32_t out = argument_u32(rdram, ctx, 1);
  const HandlePort h = handle_port(rdram, argument_u32(rdram, ctx, 0));
  if (h.result != kOk) return return_s32(ctx, h.result);
  if (!in_ram(out, 4)) return return_s32(ctx, kInvalid);
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Space is counted in whole pages and given in bytes, so the unused end of a note's last page
  // does not show up as free.
  runtime::store_u32(rdram, out, free_page_count(s.images[h.port]) * static_cast<std::uint32_t>(kPageSize));
  return_s32(ctx, kOk);
}

// Makes all its refusals before take_pages, the first step that changes the image, so a refused
// call leaves the pak as it was.
void allocate_note(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  NoteKey key;
  // The outcome is kept and not acted on at once: bad codes or size answer first, then the
  // handle's own result, and only then unreadable addresses.
  const bool key_readable = read_key(rdram, ctx, key);
  const auto size = static_cast<std::int32_t>(argument_u32(rdram, ctx, 5));
  const std::uint32_t out = argument_u32(rdram, ctx, 6);
  // A zero code cannot be allowed in a note: the slot search below takes an entry with both codes
  // zero as free, and note_state and read_write_note treat an entry with either one zero as no
  // note.
  if (key.company == 0 || key.game_code == 0 || size < 1) return return_s32(ctx, kInvalid);
  const HandlePort h = handle_port(rdram, argument_u32(rdram, ctx, 0));
  if (h.result != kOk) return return_s32(ctx, h.result);
  if (!key_readable || !in_ram(out, 4)) return return_s32(ctx, kInvalid);
  State& s = state();
  std::lock_guard lock(s.mutex);
  PakImage& image = s.images[h.port];
  if (find(image, key) >= 0) return return_s32(ctx, kExists);
  std::size_t note = 0;
  while (note < kNoteCount) {
    const DirectoryEntry e = read_directory_entry(image, note);
    // The first free entry wins, so note numbers are handed out lowest first and a deleted note's
    // number can be used again.
    if (e.game_code == 0 && e.company_code == 0) break;
    ++note;
  }
  if (note == kNoteCount) return return_s32(ctx, kDirectoryFull);
  // Rounds up to whole pages: 1 and 256 bytes take one page, 257 take two. The sum is made in 64
  // bits because a size near the 32-bit limit would overflow when 255 is added.
  const std::int64_t pages = (std::int64_t(size) + 255) / 256;
  if (pages > free_page_count(image)) return return_s32(ctx, kNoSpace);
  DirectoryEntry entry;
  entry.game_code = key.game_code;
  entry.company_code = key.company;
  entry.start_page = take_pages(image, static_cast<std::uint32_t>(pages));
  entry.status = 2;
  entry.extension = key.extension;
  entry.name = key.name;
  write_directory_entry(image, note, entry);
  save_pak_file(static_cast<int>(h.port));
  runtime::store_u32(rdram, out, static_cast<std::uint32_t>(note));
  return_s32(ctx, kOk);
}

// Frees the note's pages and blanks its entry. A key that matches no note gives kInvalid, the same
// answer as a bad argument.
void delete_note(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  NoteKey key;
  const bool key_readable = read_key(rdram, ctx, key);
  if (key.company == 0 || key.game_code == 0) return return_s32(ctx, kInvalid);
  const HandlePort h = handle_port(rdram, argument_u32(rdram, ctx, 0));
  if (h.result != kOk) return return_s32(ctx, h.result);
  if (!key_readable) return return_s32(ctx, kInvalid);
  State& s = state();
  std::lock_guard lock(s.mutex);
  PakImage& image = s.images[h.port];
  const int note = find(image, key);
  if (note < 0) return return_s32(ctx, kInvalid);
  // A broken chain names no page the note surely owns: only its entry goes.
  for (std::uint8_t page : page_chain(image, read_directory_entry(image, static_cast<std::size_t>(note)).start_page))
    set_page_entry(image, page, kFreePage);
  // Sealing follows the last change to the page entries, as in take_pages. The entry is
  // overwritten only after this, since its start page was needed to find the chain.
  seal_page_table(image);
  write_directory_entry(image, static_cast<std::size_t>(note), DirectoryEntry{});
  // Only the local player's own pak during a session sets the flag, and the flag keeps the message
  // to one line however many notes go.
  if (s.session && h.port == s.local_player && !s.note_deleted) {
    s.note_deleted = true;
    std::fprintf(stderr, "[NET] a note was deleted from this player's Controller Pak: the file is left as it was\n");
  }
  save_pak_file(static_cast<int>(h.port));
  return_s32(ctx, kOk);
}

// Describes a note by its directory number. Every check, the one for a broken chain included,
// comes before the first store, so a refused call leaves the game's record untouched.
void note_state(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const std::uint32_t note = argument_u32(rdram, ctx, 1), record = argument_u32(rdram, ctx, 2);
  if (note >= kNoteCount) return return_s32(ctx, kInvalid);
  const HandlePort h = handle_port(rdram, argument_u32(rdram, ctx, 0));
  if (h.result != kOk) return return_s32(ctx, h.result);
  if (!in_ram(record, NoteStateRecord::kSize)) return return_s32(ctx, kInvalid);
  State& s = state();
  std::lock_guard lock(s.mutex);
  const PakImage& image = s.images[h.port];
  const DirectoryEntry e = read_directory_entry(image, note);
  if (e.game_code == 0 || e.company_code == 0) return return_s32(ctx, kInvalid);
  const std::size_t pages = page_chain(image, e.start_page).size();
  if (pages == 0) return return_s32(ctx, kBrokenChain);
  using R = NoteStateRecord;
  // The size is what the chain occupies, not what was asked for: a note allocated with 257 bytes
  // took two pages and reports two full pages.
  runtime::store_u32(rdram, record + R::kSizeBytes, static_cast<std::uint32_t>(pages * kPageSize));
  runtime::store_u32(rdram, record + R::kGameCode, e.game_code);
  runtime::store_u16(rdram, record + R::kCompanyCode, e.company_code);
  runtime::copy_to_rdram(rdram, record + R::kExtension, e.extension.data(), e.extension.size());
  runtime::copy_to_rdram(rdram, record + R::kName, e.name.data(), e.name.size());
  return_s32(ctx, kOk);
}

// Looks a key up and gives its number. The handle is judged first here, while allocate_note and
// delete_note look at the codes before it.
void find_note(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const HandlePort h = handle_port(rdram, argument_u32(rdram, ctx, 0));
  if (h.result != kOk) return return_s32(ctx, h.result);
  NoteKey key;
  const std::uint32_t out = argument_u32(rdram, ctx, 5);
  if (!read_key(rdram, ctx, key) || !in_ram(out, 4)) return return_s32(ctx, kInvalid);
  State& s = state();
  std::lock_guard lock(s.mutex);
  const int note = find(s.images[h.port], key);
  // The number is stored even when the search fails; a negative one then lands in the game's word
  // as a large unsigned value, together with the kInvalid result.
  runtime::store_u32(rdram, out, static_cast<std::uint32_t>(note));
  return_s32(ctx, note >= 0 ? kOk : kInvalid);
}

// Copies between game RAM and a note whose pages may lie anywhere in the image, treating the chain
// as one run of bytes. A read changes nothing and saves nothing.
void read_write_note(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const std::uint32_t note = argument_u32(rdram, ctx, 1);
  // Only the low byte of the argument decides the direction: 1 writes, while 0x100 reads.
  const bool write = (argument_u32(rdram, ctx, 2) & 0xFFu) != 0;
  const auto offset = static_cast<std::int32_t>(argument_u32(rdram, ctx, 3));
  const auto count = static_cast<std::int32_t>(argument_u32(rdram, ctx, 4));
  const std::uint32_t buffer = argument_u32(rdram, ctx, 5);
  // Offset and count are signed so that negative values are caught here. Both must be multiples of
  // 32, which makes 32 bytes the smallest transfer.
  if (note >= kNoteCount || count <= 0 || offset < 0 || offset % 32 != 0 || count % 32 != 0)
    return return_s32(ctx, kInvalid);
  const HandlePort h = handle_port(rdram, argument_u32(rdram, ctx, 0));
  if (h.result != kOk) return return_s32(ctx, h.result);
  if (!in_ram(buffer, static_cast<std::uint64_t>(count))) return return_s32(ctx, kInvalid);
  State& s = state();
  std::lock_guard lock(s.mutex);
  PakImage& image = s.images[h.port];
  DirectoryEntry e = read_directory_entry(image, note);
  if (e.game_code == 0 || e.company_code == 0) return return_s32(ctx, kInvalid);
  const std::vector<std::uint8_t> chain = page_chain(image, e.start_page);
  if (chain.empty()) return return_s32(ctx, kBrokenChain);
  // The end may touch the end of the last page but not pass it. The sum is widened because two
  // large 32-bit values could overflow.
  if (std::int64_t(offset) + count > std::int64_t(chain.size() * kPageSize)) return return_s32(ctx, kInvalid);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::size_t at = std::size_t(offset + i);
    // The quotient picks the page in the chain, the remainder the place in it. With chain 5, 9 and
    // an offset of one page plus 32, the first byte is at 32 within page 9.
    std::uint8_t& byte = image[chain[at / kPageSize] * kPageSize + at % kPageSize];
    const std::uint32_t game = buffer + static_cast<std::uint32_t>(i);
    if (write)
      byte = runtime::load_u8(rdram, game);
    else
      runtime::store_u8(rdram, game, byte);
  }
  if (write) {
    // The directory entry is rewritten only when its status differs, so later writes to the same
    // note touch just its data.
    if (e.status != 2) {
      e.status = 2;
      write_directory_entry(image, note, e);
    }
    save_pak_file(static_cast<int>(h.port));
  }
  return_s32(ctx, kOk);
}

// Runs only the handle checks and so needs no pak mutex; the image and its file are not looked at.
void check_pak(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  return_s32(ctx, handle_port(rdram, argument_u32(rdram, ctx, 0)).result);
}

// Splits by what the port holds: a Controller Pak is answered here, anything else, a channel above
// 3 included, goes to the runtime's rumble code.
void motor_init(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  const std::uint32_t queue = argument_u32(rdram, ctx, 0), handle = argument_u32(rdram, ctx, 1),
                      channel = argument_u32(rdram, ctx, 2);
  if (!in_ram(handle, PakHandle::kSize)) return return_s32(ctx, kInvalid);
  if (channel > 3 || config::accessory(channel) != kControllerPak)
    return return_s32(ctx, runtime::rumble_pak_init(rdram, queue, handle, channel));
  // Queue and channel are stored although the answer is a refusal. The status word is left alone,
  // so this call by itself does not open the handle for the pak natives.
  runtime::store_u32(rdram, handle + PakHandle::kQueue, queue);
  runtime::store_u32(rdram, handle + PakHandle::kChannel, channel);
  return_s32(ctx, kNotRumblePak);
}

// This and the next three refuse every call with -1 and look at none of the arguments.
void select_bank_stub(std::uint8_t*, runtime::CpuContext* ctx) { return_s32(ctx, -1); }
void write_block_stub(std::uint8_t*, runtime::CpuContext* ctx) { return_s32(ctx, -1); }
void read_block_stub(std::uint8_t*, runtime::CpuContext* ctx) { return_s32(ctx, -1); }
void read_inode_stub(std::uint8_t*, runtime::CpuContext* ctx) { return_s32(ctx, -1); }

// Pairs game addresses with the natives that stand in for them. The array is static, so the span
// stays valid after the return.
std::span<const TableNative> table_natives() {
  static constexpr TableNative kNatives[] = {
      {0x004460F0u, allocate_note}, {0x004466F0u, delete_note}, {0x00446B90u, note_state},
      {0x00446DD0u, free_space},    {0x004470D0u, open_pak},    {0x00447C60u, read_write_note},
      {0x00448250u, find_note},
  };
  return kNatives;
}
}  // namespace zvk::pak
