// The pak natives over handles in game memory, as the game's save code calls
// them.
#include <gtest/gtest.h>

#include "kit/temp_folder.h"
#include "pak_world.h"
#include "runtime/controllers.h"

using namespace pak_world;

namespace {
// Tests call the natives with guest addresses and check three places: the returned code, what was
// stored in game memory, and the image behind the port. Ports 0 to 3 each have their own handle
// and file.
class PakNatives : public ::testing::Test {
 protected:
  PakWorld w;

  // An image as the port's file, read by the next open.
  void plant(const pak::PakImage& image, int port = 0) {
    // The image goes in through the file because an open rereads it; the handle for that port is
    // open afterwards.
    std::filesystem::create_directories(w.file(port).parent_path());
    kit::write_file(w.file(port), std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    ASSERT_EQ(w.open(static_cast<std::uint32_t>(port)), 0);
  }
  // A blank pak with one note on a chain of the given entries.
  static pak::PakImage with_note(std::uint16_t start, std::vector<std::pair<std::uint32_t, std::uint16_t>> entries,
                                 std::uint8_t status = 2) {
    pak::PakImage image;
    pak::format_blank_pak(image);
    for (auto [page, value] : entries) pak::set_page_entry(image, page, value);
    // Must follow the last entry. With a stale checksum the open would take page 2's table or
    // repair page 1, and the planted chain would not be the one tested.
    pak::seal_page_table(image);
    pak::DirectoryEntry e;
    e.game_code = kGameCode;
    e.company_code = kCompany;
    e.start_page = start;
    e.status = status;
    e.name = {'N'};
    // The checksum covers the page table only, so the directory may be written after sealing.
    pak::write_directory_entry(image, 0, e);
    return image;
  }
  // Needs port 0 open. The answer lands in kOut, over the note number a create left there, so that
  // number has to be checked first.
  std::uint32_t free_bytes() {
    EXPECT_EQ(w.call(pak::free_space, {handle(0), kOut}), 0);
    return static_cast<std::uint32_t>(w.out());
  }
};
}  // namespace

// Channels 0 to 3 are ports; 4 and 0xFFFFFFFF are refused with 4 even though a Controller Pak is
// plugged in. On a real port the accessory decides: 10 for a Rumble Pak, 1 for nothing.
TEST_F(PakNatives, OpenAnswersByTheAccessoryAndTheChannel) {
  struct Case {
    std::uint32_t accessory, channel;
    std::int64_t result;
  } cases[] = {{kControllerPak, 0, 0}, {kRumblePak, 0, 10}, {kNone, 0, 1}, {kControllerPak, 4, 4},
               {kControllerPak, 0xFFFFFFFFu, 4}};
  for (const Case& c : cases) {
    PakWorld::set_accessories(c.accessory, c.accessory);
    // Cleared before each case, or the first successful open would leave its 1 for the failing
    // ones.
    w.memory().set_u32(handle(0), 0);
    EXPECT_EQ(w.call(pak::open_pak, {kQueue, handle(0), c.channel}), c.result) << c.accessory << " " << c.channel;
    EXPECT_EQ(w.memory().u32(handle(0)), c.result == 0 ? 1u : 0u) << "only an open fills the handle";
  }
}

TEST_F(PakNatives, OpenFillsTheHandleFromTheImage) {
  ASSERT_EQ(w.open(2), 0);
  const std::uint32_t h = handle(2);
  const pak::PakImage image = pak::image_copy(2);
  EXPECT_EQ(w.memory().u32(h), 1u);
  EXPECT_EQ(w.memory().u32(h + 4), kQueue);
  EXPECT_EQ(w.memory().u32(h + 8), 2u);
  // The handle stores the two blocks in the reverse of their order on the pak: the one from 0x20
  // comes first, then the one from 0.
  for (std::uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(w.memory().u8(h + 12 + i), image[0x20 + i]) << i;
    EXPECT_EQ(w.memory().u8(h + 44 + i), image[i]) << i;
  }
  EXPECT_EQ(w.memory().u8(h + 12), 0xFF);  // the id block as the game sees it, big-endian
  EXPECT_EQ(w.memory().u8(h + 44), 0x81);
  // The words 8, 16 and 24 count 32-byte blocks: they give 0x100, 0x200 and 0x300, where the page
  // table, its backup and the directory start. The last word, 5, is the first page a note can use.
  const std::uint32_t words[] = {0, 16, 8, 16, 24, 5};  // version, then the layout
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(w.memory().u32(h + 76 + 4 * i), words[i]) << i;
  EXPECT_EQ(w.memory().u8(h + 100), 1);
  EXPECT_EQ(w.memory().u8(h + 101), 0);
}

TEST_F(PakNatives, MotorInitOnAControllerPakPortWritesOnlyQueueAndChannel) {
  // The pattern fills 26 words, 104 bytes, which covers the handle up to its last bytes at 100 and
  // 101, so a stray write shows up. Only words 1 and 2 may differ afterwards.
  for (std::uint32_t i = 0; i < 26; ++i) w.memory().set_u32(handle(1) + 4 * i, 0xA5A5A5A5u);
  EXPECT_EQ(w.call(pak::motor_init, {kQueue, handle(1), 1}), 11);
  for (std::uint32_t i = 0; i < 26; ++i)
    EXPECT_EQ(w.memory().u32(handle(1) + 4 * i), i == 1 ? kQueue : i == 2 ? 1u : 0xA5A5A5A5u) << i;
}

TEST_F(PakNatives, MotorInitOnOtherPortsIsTheRuntimesRumbleInit) {
  runtime::InputCallbacks cb;
  cb.device_info = [](std::uint32_t) -> std::uint64_t { return 1 | std::uint64_t(1) << 32; };  // pad with rumble
  runtime::set_input_callbacks(cb);
  // Port 0 gets the Rumble Pak and port 1 nothing; neither is a Controller Pak, so both calls pass
  // through to the runtime.
  PakWorld::set_accessories(kRumblePak, kNone);
  EXPECT_EQ(w.call(pak::motor_init, {kQueue, handle(0), 0}), 0);
  EXPECT_EQ(w.memory().u32(handle(0)), 8u);  // open as a Rumble Pak, by the runtime
  EXPECT_EQ(w.call(pak::motor_init, {kQueue, handle(1), 1}), 0);  // None: still the runtime's answer
  // Channel 4 gets the runtime's 0 here, where opening a pak on it answers 4.
  EXPECT_EQ(w.call(pak::motor_init, {kQueue, handle(0), 4}), 0);  // not a port
  // The callbacks belong to the runtime, not to the fixture, and would otherwise carry over into
  // later tests.
  runtime::reset_controllers_for_tests();
}

// A handle that is closed, names no port or lies outside game RAM answers 5. Only a handle that
// passes this is checked against its port's accessory, which answers 1 when no Controller Pak is
// there.
TEST_F(PakNatives, HandleChecksComeBeforeTheWork) {
  ASSERT_EQ(w.open(0), 0);
  w.key("N");
  struct Native {
    const char* name;
    runtime::GuestFunction* fn;
    std::vector<std::uint32_t> more;  // after the handle
  } natives[] = {
      {"free space", pak::free_space, {kOut}},
      {"allocate", pak::allocate_note, {kCompany, kGameCode, kName, kExtension, 32, kOut}},
      {"delete", pak::delete_note, {kCompany, kGameCode, kName, kExtension}},
      {"state", pak::note_state, {0, kRecord}},
      {"find", pak::find_note, {kCompany, kGameCode, kName, kExtension, kOut}},
      {"read", pak::read_write_note, {0, 0, 0, 32, kBuffer}},
      {"check", pak::check_pak, {}},
  };
  const std::uint32_t closed = handle(3), stray = handle(2), other_port = handle(1);
  // These two handles are filled by hand, since no open would produce the first and the second
  // must look open on a port without a pak.
  w.memory().set_u32(stray, 1);
  w.memory().set_u32(stray + 8, 4);  // open, but not on a port
  w.memory().set_u32(other_port, 1);
  w.memory().set_u32(other_port + 8, 1);
  PakWorld::set_accessories(kControllerPak, kRumblePak);
  for (const Native& n : natives) {
    // Puts the handle under test in front of the native's other arguments, which stay the same for
    // all four handles.
    auto with = [&](std::uint32_t h) {
      std::vector<std::uint32_t> args{h};
      args.insert(args.end(), n.more.begin(), n.more.end());
      return w.call(n.fn, args);
    };
    EXPECT_EQ(with(closed), 5) << n.name;
    EXPECT_EQ(with(stray), 5) << n.name;
    EXPECT_EQ(with(other_port), 1) << n.name;
    EXPECT_EQ(with(0x00001000u), 5) << n.name << ": a handle outside game RAM";
  }
  EXPECT_EQ(w.call(pak::check_pak, {handle(0)}), 0);
  // The allocate row has valid arguments, so any call that got past the handle check would have
  // taken a page.
  EXPECT_EQ(free_bytes(), 123u * 256u) << "nothing was created";
}

TEST_F(PakNatives, CreateTakesTheLowestFreePagesAndReportsSpace) {
  ASSERT_EQ(w.open(0), 0);
  // One byte still takes a whole page, page 5. The note number has to be read before free_bytes
  // overwrites it.
  ASSERT_EQ(w.create("ONE", 1), 0);
  EXPECT_EQ(w.out(), 0);
  EXPECT_EQ(free_bytes(), 122u * 256u);
  ASSERT_EQ(w.create("THREE", 3 * 256), 0);
  EXPECT_EQ(w.out(), 1);
  const pak::PakImage image = pak::image_copy(0);
  // Each entry holds the next page or the end mark: the first note is 5 alone, the second runs 6,
  // 7, 8.
  EXPECT_EQ(pak::page_entry(image, 5), 0x0001);
  EXPECT_EQ(pak::page_entry(image, 6), 0x0007);
  EXPECT_EQ(pak::page_entry(image, 7), 0x0008);
  EXPECT_EQ(pak::page_entry(image, 8), 0x0001);
  EXPECT_TRUE(pak::page_table_valid(image, pak::kPageTableOffset));
  // A change must reseal both tables, or the next open would fall back on the old one.
  EXPECT_EQ(std::memcmp(image.data() + 0x100, image.data() + 0x200, 256), 0);
  const pak::DirectoryEntry e = pak::read_directory_entry(image, 1);
  EXPECT_EQ(e.game_code, kGameCode);
  EXPECT_EQ(e.company_code, kCompany);
  EXPECT_EQ(e.start_page, 0x0006);
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.name[0], 'T');
  EXPECT_TRUE(pak::is_valid_image(image));
}

TEST_F(PakNatives, ThreePageNoteOnABlankPak) {
  ASSERT_EQ(w.open(0), 0);
  // 600 bytes round up to three pages, 768 bytes.
  ASSERT_EQ(w.create("N", 600), 0);
  const pak::PakImage image = pak::image_copy(0);
  EXPECT_EQ(pak::page_entry(image, 5), 0x0006);
  EXPECT_EQ(pak::page_entry(image, 6), 0x0007);
  EXPECT_EQ(pak::page_entry(image, 7), 0x0001);
  EXPECT_EQ(pak::page_chain(image, 0x0005), (std::vector<std::uint8_t>{5, 6, 7}));
}

// A size of zero or less and a zero code are bad arguments, 5; a size the pak can't hold is 7. 123
// pages are 31488 bytes, so 31489 needs a 124th. Rounding 0x7FFFFFF0 up by 255 passes the largest
// signed 32-bit number, and the answer must still be 7, not 5.
TEST_F(PakNatives, CreateRefusals) {
  ASSERT_EQ(w.open(0), 0);
  struct Case {
    const char* what;
    std::int32_t size;
    std::uint16_t company;
    std::int64_t result;
  } cases[] = {
      {"size 0", 0, kCompany, 5},
      {"negative size", -256, kCompany, 5},
      {"company 0", 32, 0, 5},
      {"124 pages", 31489, kCompany, 7},
      {"a size whose page count would wrap in 32 bits", 0x7FFFFFF0, kCompany, 7},
      {"the largest size", 0x7FFFFFFF, kCompany, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(w.create("X", c.size, 0, c.company), c.result) << c.what;
  EXPECT_EQ(w.call(pak::allocate_note, {handle(0), kCompany, 0, kName, kExtension, 32, kOut}), 5) << "game code 0";
  // This fits only if none of the refused calls kept a page.
  EXPECT_EQ(w.create("ALL", 31488), 0) << "123 pages fit";
  EXPECT_EQ(free_bytes(), 0u);
}

TEST_F(PakNatives, ExistingNoteBeforeFullDirectoryBeforeMissingPages) {
  ASSERT_EQ(w.open(0), 0);
  // Fifteen one-page notes take pages 5 to 19, which leaves 108 pages and one directory entry for
  // the next note.
  for (int i = 0; i < 15; ++i) ASSERT_EQ(w.create("N" + std::to_string(i), 32), 0) << i;
  ASSERT_EQ(w.create("BIG", 108 * 256), 0);  // the last entry, and the last pages
  EXPECT_EQ(free_bytes(), 0u);
  EXPECT_EQ(w.create("N3", 32), 9) << "exists, in a full directory";
  EXPECT_EQ(w.create("NEW", 32), 8) << "a full directory, and no page either";
  // Frees entry 3 and its single page, so two pages are still too many and one fits.
  ASSERT_EQ(w.remove("N3"), 0);
  EXPECT_EQ(w.create("NEW", 512), 7) << "an entry, one free page";
  EXPECT_EQ(w.create("NEW", 256), 0);
  EXPECT_EQ(w.out(), 3) << "the freed entry is reused";
}

TEST_F(PakNatives, WrittenBytesReadBack) {
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("A", 256), 0);
  ASSERT_EQ(w.create("B", 700), 0);  // pages 6, 7, 8
  const std::vector<std::uint8_t> bytes = pak_world::counting(320, 7);
  // Note B starts at page 6. Offset 192 leaves 64 bytes there, and the other 256 fill page 7.
  ASSERT_EQ(w.write(1, 192, bytes), 0);  // across the page boundary
  ASSERT_EQ(w.read(1, 192, 320), 0);
  EXPECT_EQ(w.buffer(320), bytes);
  const pak::PakImage image = pak::image_copy(0);
  EXPECT_EQ(image[6 * 256 + 192], 7);
  // The byte at index 64 of the buffer opens the second page, so it is the start value 7 plus 64.
  EXPECT_EQ(image[7 * 256 + 0], static_cast<std::uint8_t>(7 + 64));
  EXPECT_EQ(image[5 * 256], 0) << "note A is untouched";
}

TEST_F(PakNatives, ReadWriteRefusals) {
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("N", 512), 0);
  // A marker no read of this note would give: its pages are still zero, so a refusal leaves 0x5A
  // and a success leaves 0.
  w.memory().write_bytes(kBuffer, std::vector<std::uint8_t>(64, 0x5A));
  struct Case {
    const char* what;
    std::uint32_t note;
    std::int32_t offset, count;
    std::int64_t result;
  } cases[] = {
      {"offset 16", 0, 16, 32, 5},        {"48 bytes", 0, 0, 48, 5},
      {"past the last page", 0, 480, 64, 5}, {"no bytes", 0, 0, 0, 5},
      {"negative count", 0, 0, -32, 5},   {"negative offset", 0, -32, 32, 5},
      {"note 16", 16, 0, 32, 5},          {"a free entry", 1, 0, 32, 5},
      {"the last block", 0, 480, 32, 0},
  };
  // Offset and count must be multiples of 32, not negative, with at least one block, and end
  // within the note's 512 bytes: 480 plus 64 is too far, 480 plus 32 just fits. The successful
  // case comes last because it overwrites the marker.
  for (const Case& c : cases) {
    EXPECT_EQ(w.read(c.note, c.offset, c.count), c.result) << c.what;
    EXPECT_EQ(w.buffer(4), std::vector<std::uint8_t>(4, c.result == 0 ? 0 : 0x5A)) << c.what;
  }
  // An offset whose sum with the count would wrap a 32-bit check.
  EXPECT_EQ(w.read(0, 0x7FFFFFE0, 64), 5);
  EXPECT_EQ(w.call(pak::read_write_note, {handle(0), 0, 0, 0, 64, 0xBFFFFFF0u}), 5) << "a buffer outside game RAM";
}

TEST_F(PakNatives, FirstWriteMarksANoteOccupiedAndClearsItsReservedBytes) {
  // Planted with status 1 because a note made by the allocate native has status 2 from the start
  // and could not show the change.
  pak::PakImage image = with_note(0x0005, {{5, 0x0001}}, 1);
  image[0x300 + 9] = 0x11;
  image[0x300 + 10] = 0x22;
  image[0x300 + 11] = 0x33;
  plant(image);
  ASSERT_EQ(w.read(0, 0, 32), 0);
  EXPECT_EQ(pak::image_copy(0)[0x308], 1) << "a read changes nothing";
  ASSERT_EQ(w.write(0, 0, pak_world::counting(32)), 0);
  const pak::PakImage after = pak::image_copy(0);
  EXPECT_EQ(after[0x308], 2);
  for (int i = 9; i < 12; ++i) EXPECT_EQ(after[0x300 + i], 0) << i;
  EXPECT_EQ(after[0x310], 'N') << "the name stays";
}

TEST_F(PakNatives, DeleteFreesTheChainAndClearsTheEntry) {
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("A", 512), 0);
  ASSERT_EQ(w.create("B", 256), 0);
  ASSERT_EQ(w.remove("A"), 0);
  const pak::PakImage image = pak::image_copy(0);
  // A had pages 5 and 6; both get the free mark back, while its neighbour's end mark stays.
  EXPECT_EQ(pak::page_entry(image, 5), 0x0003);
  EXPECT_EQ(pak::page_entry(image, 6), 0x0003);
  EXPECT_EQ(pak::page_entry(image, 7), 0x0001) << "B keeps its page";
  for (int i = 0; i < 32; ++i) EXPECT_EQ(image[0x300 + i], 0) << i;
  EXPECT_TRUE(pak::page_table_valid(image, pak::kBackupPageTableOffset));
  EXPECT_EQ(w.remove("A"), 5) << "gone";
}

TEST_F(PakNatives, DeletingABrokenChainFreesNothing) {
  // Page 5 leads to a free page: the chain is broken though page 5 is taken.
  plant(with_note(0x0005, {{5, 0x0006}, {9, 0x0001}}));
  // Deleting still succeeds and clears the entry, but the table stays as it was: a chain that
  // can't be followed to its end doesn't tell which pages belong to the note. Page 5 therefore
  // remains taken.
  ASSERT_EQ(w.remove("N"), 0);
  const pak::PakImage image = pak::image_copy(0);
  EXPECT_EQ(pak::page_entry(image, 5), 0x0006);
  EXPECT_EQ(pak::page_entry(image, 9), 0x0001);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(image[0x300 + i], 0) << i;
}

TEST_F(PakNatives, FindAnswersTheNumberOrMinusOne) {
  ASSERT_EQ(w.open(0), 0);
  ASSERT_EQ(w.create("A", 32), 0);
  ASSERT_EQ(w.create("B", 32), 0);
  EXPECT_EQ(w.find("B"), 0);
  EXPECT_EQ(w.out(), 1);
  EXPECT_EQ(w.find("C"), 5);
  // A miss is reported twice, by the result 5 and by -1 in the output word, which replaces the 1
  // from the search before.
  EXPECT_EQ(w.out(), -1);
}

TEST_F(PakNatives, NoteStateFillsTheRecord) {
  ASSERT_EQ(w.open(0), 0);
  w.memory().write_bytes(kExtension, std::vector<std::uint8_t>{'E', 'X', 'T', '!'});
  // No terminator is needed or honoured: the Z after the zeros is the sixteenth byte and must
  // arrive in the record, and the extension fills all its four bytes.
  w.memory().write_bytes(kName, std::vector<std::uint8_t>{'S', 'K', 'A', 'R', 'N', 'E', 'L', 0, 0, 0, 0, 0, 0, 0, 0, 'Z'});
  ASSERT_EQ(w.call(pak::allocate_note, {handle(0), kCompany, kGameCode, kName, kExtension, 300, kOut}), 0);
  ASSERT_EQ(w.call(pak::note_state, {handle(0), 0, kRecord}), 0);
  // The size is that of the pages, not the one asked for: 300 bytes take two pages, 512 bytes.
  EXPECT_EQ(w.memory().u32(kRecord), 512u);
  EXPECT_EQ(w.memory().u32(kRecord + 4), kGameCode);
  EXPECT_EQ(w.memory().u16(kRecord + 8), kCompany);
  EXPECT_EQ(w.memory().u8(kRecord + 10), 'E');
  EXPECT_EQ(w.memory().u8(kRecord + 13), '!');
  EXPECT_EQ(w.memory().u8(kRecord + 14), 'S');
  EXPECT_EQ(w.memory().u8(kRecord + 29), 'Z');
  EXPECT_EQ(w.call(pak::note_state, {handle(0), 1, kRecord}), 5) << "a free entry";
  EXPECT_EQ(w.call(pak::note_state, {handle(0), 16, kRecord}), 5);
  EXPECT_EQ(w.call(pak::note_state, {handle(3), 16, kRecord}), 5) << "the number is checked first";
}

TEST_F(PakNatives, ALoopInThePageTableReadsAsBroken) {
  // The table is sealed, so the open finds a good checksum and leaves the loop between 5 and 6 in
  // place.
  plant(with_note(0x0005, {{5, 0x0006}, {6, 0x0005}}));
  EXPECT_EQ(w.call(pak::note_state, {handle(0), 0, kRecord}), 3);
  // The 32 bytes lie in the first page, yet the read fails: the whole chain must be sound before
  // any byte moves.
  EXPECT_EQ(w.read(0, 0, 32), 3);
  EXPECT_EQ(w.write(0, 0, pak_world::counting(32)), 3);
}

TEST_F(PakNatives, BlockStubsFailAndTouchNothing) {
  for (runtime::GuestFunction* fn :
       {pak::select_bank_stub, pak::write_block_stub, pak::read_block_stub, pak::read_inode_stub}) {
    // A value no open would store, so a stub that touched the status word of the handle would be
    // noticed.
    w.memory().set_u32(handle(0), 0x12345678u);
    EXPECT_EQ(w.call(fn, {handle(0), 0, kBuffer}), -1);
    EXPECT_EQ(w.memory().u32(handle(0)), 0x12345678u);
  }
}
