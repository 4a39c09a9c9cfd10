/*
 * Tests the registry that ties registered games to ROM files: importing a dump, checking the
 * stored copy at start, serving the image from memory and parsing version numbers. The fixture
 * gives each test a temporary data folder and one registered game with a synthetic ROM. An import
 * takes any of three byte orders, compares the ROM with the registration and stores it big-endian
 * under the game's id. Result codes tell the refusals apart, and captured stderr shows what was
 * reported. The registry is global to the process, so the fixture resets it before and after each
 * test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "kit/game_memory.h"
#include "kit/other_holder.h"
#include "kit/planted.h"
#include "kit/registered_game.h"
#include "kit/rom_builder.h"
#include "kit/temp_folder.h"
#include "platform/safe_write.h"
#include "runtime/game_registry.h"

namespace {
std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

class Registry : public ::testing::Test {
 protected:
  kit::TempFolder folder;
  kit::RomBuilder rom{0x4000};
  void SetUp() override {
    // Has to come before the registration below: the first entry for an id wins, so one left by an
    // earlier test would stay in force.
    runtime::reset_game_registry_for_tests();
    kit::use_data_folder(folder);
    // The two words set this ROM apart from the import test's other version, which has the same
    // name without them.
    rom.name("GRAEL SKARNEL").words(0x1000, std::vector<std::uint32_t>{0x27BDFFE8, 0xAFBF0014});
    runtime::RegisteredGame g = kit::grael_registration(rom, "zvk.n64.us.1.0");
    g.save_type = 5;
    runtime::register_game(g);
  }
  void TearDown() override { runtime::reset_game_registry_for_tests(); }
  std::filesystem::path file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::path p = folder / name;
    kit::write_file(p, as_text(bytes));
    return p;
  }
  // The stored name comes from the game id alone, whatever the imported file was called and
  // however its bytes were ordered.
  std::filesystem::path stored() const { return folder.path() / "data" / "zvk.n64.us.1.0.z64"; }
};
}  // namespace

TEST_F(Registry, ImportResultsOverROMFiles) {
  kit::RomBuilder other{0x4000};
  other.name("ANOTHER GAME");
  kit::RomBuilder other_version = kit::RomBuilder{0x4000}.name("GRAEL SKARNEL");  // same name, other bytes
  // An empty file counts as unreadable, while three bytes or junk count as not being an N64 ROM.
  // Past that point the name in the header separates another game from another version of this
  // one, and an id nobody registered is refused even with a good ROM.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* game;
    int result;
  } cases[] = {
      {"big-endian", rom.image(kit::RomOrder::BigEndian), "zvk.n64.us.1.0", runtime::kRomOk},
      {"byte-swapped", rom.image(kit::RomOrder::ByteSwapped), "zvk.n64.us.1.0", runtime::kRomOk},
      {"little-endian", rom.image(kit::RomOrder::LittleEndian), "zvk.n64.us.1.0", runtime::kRomOk},
      {"three bytes", {0x80, 0x37, 0x12}, "zvk.n64.us.1.0", runtime::kRomNotN64},
      {"junk", std::vector<std::uint8_t>(100, 0x5A), "zvk.n64.us.1.0", runtime::kRomNotN64},
      {"empty", {}, "zvk.n64.us.1.0", runtime::kRomUnreadable},
      {"another game", other.image(), "zvk.n64.us.1.0", runtime::kRomWrongGame},
      {"another version", other_version.image(), "zvk.n64.us.1.0", runtime::kRomWrongVersion},
      {"nobody registered", rom.image(), "someone.else", runtime::kRomUnknownGame},
  };
  for (const Case& c : cases) {
    // Each row starts without a stored ROM, so what is found afterwards is the work of this import
    // and not of an earlier row.
    std::filesystem::remove(stored());
    EXPECT_EQ(runtime::import_rom_file(file("rom.bin", c.bytes), c.game), c.result) << c.what;
    if (c.result == runtime::kRomOk) {
      EXPECT_EQ(kit::read_file(stored()), as_text(rom.image())) << c.what;  // always stored big-endian
    } else {
      EXPECT_FALSE(std::filesystem::exists(stored())) << c.what;
    }
  }
  EXPECT_EQ(runtime::import_rom_file(folder / "missing.z64", "zvk.n64.us.1.0"), runtime::kRomUnreadable);
}

namespace {
// A field of /proc/self/<file> in kB or bytes, as the kernel writes it.
std::int64_t proc_field(const char* file, const std::string& name) {
  std::ifstream in(std::string("/proc/self/") + file);
  std::string key;
  std::int64_t value = 0;
  while (in >> key >> value) {
    // key is the whole word up to the next space, so callers pass the name with its colon, as in
    // "rchar:". If the scan ends without a match the result is -1.
    if (key == name) return value;
    in.ignore(64, '\n');
  }
  return -1;
}

// Bare file names in a set, so two listings compare equal whatever order the directory gives them
// in. A change inside a file doesn't show.
std::set<std::string> entries(const std::filesystem::path& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// The import on a thread of its own: one that blocks (a named pipe opened for
// reading waits for a writer) fails the case instead of hanging the run.
std::optional<int> import_within(const std::filesystem::path& path, std::chrono::seconds limit) {
  // Shared with the thread, which also gets its own copy of path: after a timeout this function
  // returns while the import may still be running, and locals would be gone by then.
  auto done = std::make_shared<std::promise<int>>();
  std::future<int> result = done->get_future();
  // Detached because a join, like the destructor of a future from std::async, would wait for a
  // blocked import and hang the run after all.
  std::thread([done, path] { done->set_value(runtime::import_rom_file(path, "zvk.n64.us.1.0")); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

void sized_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& head, std::uintmax_t size) {
  // The real image goes first, so the file has a valid header; the part added by the resize reads
  // as zeros.
  kit::write_file(p, std::string(head.begin(), head.end()));
  std::filesystem::resize_file(p, size);  // sparse: nothing is written past the head
}
}  // namespace

TEST_F(Registry, ImportRefusesWhatCannotBeARomBeforeReadingIt) {
  constexpr std::int64_t MiB = 1 << 20;
  kit::RomBuilder other{0x4000};
  other.name("ANOTHER GAME");
  const std::filesystem::path good = file("good.z64", rom.image());
  // A limit of 0 marks the files that must be refused by their kind or size alone. The others may
  // be read as far as they go, because their contents decide.
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> make;
    int result;
    const char* line;        // expected in the one "[ZVK]" line; nullptr: no line
    std::int64_t max_read;   // bytes the import may read
  } cases[] = {
      {"a folder", [&] { std::filesystem::create_directory(folder / "dir.z64"); return folder / "dir.z64"; },
       runtime::kRomUnreadable, "it's a folder, not a file", 0},
      {"a device without end", [] { return std::filesystem::path("/dev/zero"); }, runtime::kRomUnreadable,
       "it's a device, not a file", 0},
      {"a named pipe nobody writes",
       [&] {
         EXPECT_EQ(mkfifo((folder / "pipe.z64").c_str(), 0600), 0);
         return folder / "pipe.z64";
       },
       runtime::kRomUnreadable, "it's a named pipe, not a file", 0},
      {"a dangling link",
       [&] {
         std::filesystem::create_symlink(folder / "gone.z64", folder / "dangling.z64");
         return folder / "dangling.z64";
       },
       runtime::kRomUnreadable, "it's a link to nothing, not a file", 0},
      {"a loop of links",
       [&] {
         // The link names itself, so following it never reaches a file.
         std::filesystem::create_symlink(folder / "loop.z64", folder / "loop.z64");
         return folder / "loop.z64";
       },
       runtime::kRomUnreadable, "it's a loop of links, not a file", 0},
      {"a link to a good ROM",
       [&] {
         // A link that does lead to a regular file is followed and imported like the file itself.
         std::filesystem::create_symlink(good, folder / "link.z64");
         return folder / "link.z64";
       },
       runtime::kRomOk, nullptr, 0x4000},
      {"a sparse 65 MiB file with a good header",
       [&] {
         // The header is good, so the size is the one thing to refuse here: 65 * 1048576 is the
         // 68157440 named in the message.
         sized_file(folder / "big.z64", rom.image(), 65 * MiB);
         return folder / "big.z64";
       },
       runtime::kRomNotN64, "it's 68157440 bytes, more than the 64 MiB an N64 ROM holds at most", 0},
      {"64 MiB of another game",
       [&] {
         // Exactly at the limit, so the size still passes; the whole file may be read before it
         // turns out to be another game.
         sized_file(folder / "other.z64", other.image(), 64 * MiB);
         return folder / "other.z64";
       },
       runtime::kRomWrongGame, nullptr, 64 * MiB},
      {"an empty file", [&] { return file("empty.z64", {}); }, runtime::kRomUnreadable, "the file is empty", 0},
      {"three bytes", [&] { return file("three.z64", {0x80, 0x37, 0x12}); }, runtime::kRomNotN64, nullptr, 3},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(stored());
    // Listed after the removal above, so an equal listing later means that the import neither
    // stored a ROM nor left a temporary file behind.
    const std::set<std::string> before = entries(folder / "data");
    const std::filesystem::path path = c.make();
    const std::int64_t rss = proc_field("status", "VmRSS:");
    kit::write_file("/proc/self/clear_refs", "5");  // restarts the peak resident size
    // rchar counts the bytes that read calls return, even from the page cache, so the difference
    // shows how much the import asked for.
    const std::int64_t read_before = proc_field("io", "rchar:");
    testing::internal::CaptureStderr();
    const std::optional<int> result = import_within(path, std::chrono::seconds(20));
    const std::string err = testing::internal::GetCapturedStderr();
    // Ends the test instead of moving to the next row, because the blocked import is still running
    // on its thread and could disturb later measurements.
    ASSERT_TRUE(result.has_value()) << c.what << ": the import blocked";
    EXPECT_EQ(*result, c.result) << c.what;
    // Allow for the captured stderr and the /proc reads themselves.
    EXPECT_LE(proc_field("io", "rchar:") - read_before, c.max_read + 64 * 1024) << c.what;
    EXPECT_LE(proc_field("status", "VmHWM:") - rss, 80 * 1024) << c.what << ": resident memory grew (kB)";
    if (c.line) {
      // The whole of stderr has to equal this line, so a second message fails the row too. Rows
      // without a line just forbid the "[ZVK]" prefix.
      EXPECT_EQ(err, "[ZVK] Refused " + path.string() + ": " + c.line + "\n") << c.what;
    } else {
      EXPECT_EQ(err.find("[ZVK]"), std::string::npos) << c.what << ": " << err;
    }
    if (c.result == runtime::kRomOk) {
      EXPECT_EQ(kit::read_file(stored()), as_text(rom.image())) << c.what;
    } else {
      EXPECT_EQ(entries(folder / "data"), before) << c.what << ": a refusal changed the data folder";
    }
  }
}

TEST_F(Registry, ImportReportsAFailedStore) {
  // The data folder is a file: the copy cannot be written.
  std::filesystem::remove_all(folder.path() / "data");
  kit::write_file(folder.path() / "data", "not a folder");
  testing::internal::CaptureStderr();
  // The source lies beside the data folder and is a good ROM, so the result has to blame the store
  // and not the file.
  EXPECT_EQ(runtime::import_rom_file(file("rom.z64", rom.image()), "zvk.n64.us.1.0"), runtime::kRomStoreFailed);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[ZVK]"), std::string::npos);
}

// Another copy holds the data folder: the import does not wait for it. The
// ROM counts as there (played from memory) at once, and is stored as soon
// as the folder is free. The deadlines only end a hung run.
TEST_F(Registry, ARomImportedWhileTheFolderIsHeldIsStoredOnceItIsFree) {
  const std::filesystem::path source = file("rom.z64", rom.image());
  // The folder has to exist before the other holder can take it.
  std::filesystem::create_directories(stored().parent_path());
  // Kept in an optional so that reset() can end the hold in the middle of the test.
  std::optional<kit::OtherHolder> other(std::in_place, stored().parent_path());
  testing::internal::CaptureStderr();
  // Runs on its own thread so that the test can see the import return while the folder is still
  // held.
  auto imported = std::async(std::launch::async, [&] { return runtime::import_rom_file(source, "zvk.n64.us.1.0"); });
  ASSERT_EQ(imported.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the import waited";
  EXPECT_EQ(imported.get(), runtime::kRomOk);
  const runtime::RegisteredGame* game = runtime::find_registered_game("zvk.n64.us.1.0");
  ASSERT_NE(game, nullptr);
  EXPECT_TRUE(runtime::check_stored_rom(*game)) << "the ROM counts as there";
  EXPECT_TRUE(runtime::stored_rom_open("zvk.n64.us.1.0")) << "it is played from memory";
  // No file is on disk yet, so the two successes above can only rest on the image in memory.
  EXPECT_FALSE(std::filesystem::exists(stored()));
  other.reset();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The late store gives no signal to wait on, so the file is polled. Comparing its contents, not
  // just its presence, keeps a partly written file from ending the wait.
  while (kit::read_file(stored()) != as_text(rom.image()) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Fetched after the polling, so messages from the late store are captured as well.
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kit::read_file(stored()), as_text(rom.image())) << err;
  EXPECT_NE(err.find("is written once it is free"), std::string::npos) << err;
}

// The stored ROM is megabytes: a link at its staged name would have them
// written wherever it leads.
TEST_F(Registry, TheRomIsStoredThroughNothingThatStandsAtItsStagedName) {
  const std::filesystem::path source = file("rom.z64", rom.image());
  std::filesystem::create_directories(stored().parent_path());
  // The helper puts one kind of obstacle after another at the staged name, runs the import through
  // the first callback and has the second inspect the outcome.
  kit::check_planted_kinds(
      platform::fs::temp_path(stored()), kit::Whose::Program, stored().string(),
      [&] { return runtime::import_rom_file(source, "zvk.n64.us.1.0") == runtime::kRomOk; },
      [&](kit::Planted kind, const kit::ChildRun&) {
        EXPECT_FALSE(std::filesystem::is_symlink(stored()));
        // With a folder in the way the contents aren't checked here; for the other kinds the
        // complete ROM has to be in place.
        if (kind != kit::Planted::Folder) {
          EXPECT_EQ(kit::read_file(stored()), as_text(rom.image()));
        }
        // The next kind has to start without a stored ROM, or its check could pass on this one's
        // file.
        std::filesystem::remove(stored());
      });
}

TEST_F(Registry, CopiesStoringTheSameRomAtOnceAllSucceed) {
  // Each store of its own, as copies of the program started together are;
  // they meet in one data folder and one stored file.
  const std::filesystem::path source = file("rom.z64", rom.image(kit::RomOrder::ByteSwapped));
  // The async policy gives each import a thread of its own; the default policy may put them off
  // until get() and run them one after another.
  std::vector<std::future<int>> stores;
  for (int i = 0; i < 20; ++i)
    stores.push_back(std::async(std::launch::async, [&] { return runtime::import_rom_file(source, "zvk.n64.us.1.0"); }));
  for (std::future<int>& s : stores) EXPECT_EQ(s.get(), runtime::kRomOk);
  // The source is byte-swapped, so each import converts before it stores. The file has to be whole
  // and big-endian whichever of the twenty finishes last.
  EXPECT_EQ(kit::read_file(stored()), as_text(rom.image(kit::RomOrder::BigEndian)));
  // A temporary file left by one of the imports would give itself away by its extension.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "data"))
    EXPECT_EQ(entry.path().extension(), ".z64") << entry.path() << " is left behind";
}

TEST_F(Registry, StoredRomIsCheckedAndAnEditedOneRemoved) {
  ASSERT_EQ(runtime::import_rom_file(file("rom.z64", rom.image()), "zvk.n64.us.1.0"), runtime::kRomOk);
  const runtime::RegisteredGame* g = runtime::find_registered_game("zvk.n64.us.1.0");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(runtime::check_stored_rom(*g));
  EXPECT_TRUE(runtime::stored_rom_open("zvk.n64.us.1.0"));
  EXPECT_EQ(runtime::rom_image().size(), rom.image().size());
  std::string edited = kit::read_file(stored());
  // One bit flipped in the words placed at 0x1000 leaves the size and the header as they were, so
  // only a check of the contents can notice it.
  edited[0x1001] ^= 0x01;
  kit::write_file(stored(), edited);
  EXPECT_FALSE(runtime::check_stored_rom(*g));
  // The failed check deletes the edited copy, so the next check below meets a missing file.
  EXPECT_FALSE(std::filesystem::exists(stored()));
  EXPECT_FALSE(runtime::check_stored_rom(*g));  // a missing file is no error
  EXPECT_FALSE(runtime::stored_rom_open("zvk.n64.us.1.0"));
  EXPECT_FALSE(runtime::stored_rom_open("unknown"));
  // The successful check at the start must not be remembered once the edited file has failed.
  EXPECT_FALSE(runtime::has_verified_rom("zvk.n64.us.1.0"));
}

// The check runs at every start: a folder or a pipe in the stored ROM's
// place is named once and left alone; the start goes on without a ROM.
TEST_F(Registry, SomethingOtherThanAFileAsTheStoredRomIsLeftAloneInOneLine) {
  const runtime::RegisteredGame* g = runtime::find_registered_game("zvk.n64.us.1.0");
  ASSERT_NE(g, nullptr);
  std::filesystem::create_directories(stored().parent_path());
  for (kit::NonFile kind : kit::kNonFiles) {
    SCOPED_TRACE(kit::name_of(kind));
    kit::place_non_file(stored(), kind);
    testing::internal::CaptureStderr();
    // Both start as true, so a call that throws before assigning also fails the checks for false
    // below.
    bool checked = true, opened = true;
    EXPECT_NO_THROW(checked = runtime::check_stored_rom(*g));
    // Taken before stored_rom_open runs, so the single line counted below belongs to the check
    // alone.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NO_THROW(opened = runtime::stored_rom_open("zvk.n64.us.1.0"));
    EXPECT_FALSE(checked);
    EXPECT_FALSE(opened);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("it's " + std::string(kit::name_of(kind)) + ", not a file"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::exists(stored()));
  }
}

TEST_F(Registry, FirstRegistrationOfAnIdWins) {
  runtime::RegisteredGame g;
  g.game_id = "zvk.n64.us.1.0";
  g.display_name = "Other";
  // A repeated id is no failure: the call returns true, but the new entry is dropped and the first
  // display name stays.
  EXPECT_TRUE(runtime::register_game(g));
  EXPECT_EQ(runtime::find_registered_game("zvk.n64.us.1.0")->display_name, "Grael: Skarnel");
}

TEST(RegistryDeathTest, EmptyDisplayNameEndsTheProcess) {
  // This style starts the test binary anew for the child instead of continuing in a plain fork,
  // which matters because other tests here start threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  runtime::RegisteredGame g;
  // Only the id is set, which leaves the display name empty.
  g.game_id = "x";
  EXPECT_EXIT(runtime::register_game(g), testing::ExitedWithCode(1),
              "Game display name was not set.\nExiting with exit status '1'. Function register_game, at file runtime:");
}

TEST(RomImage, CopiesUnderTheByteRuleAndZeroFillsPastTheEnd) {
  kit::GameMemory mem;
  runtime::set_rom_image({0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17});
  // The target words start as all ones, so the zeros expected later must have been written by the
  // copy.
  mem.set_u32(0x80100000, 0xFFFFFFFF);
  mem.set_u32(0x80100004, 0xFFFFFFFF);
  mem.set_u32(0x80100008, 0xFFFFFFFF);
  testing::internal::CaptureStderr();
  // ROM addresses begin at 0x10000000, so this asks for eight bytes from offset 4 of an eight-byte
  // image. The bytes 0x14 to 0x17 are copied and the remaining four become zero.
  runtime::copy_rom_to_rdram(mem.rdram(), 0x80100000, 0x10000004, 8);
  // Offset 0x1000 lies wholly past the end, so the entire word is zeroed.
  runtime::copy_rom_to_rdram(mem.rdram(), 0x80100008, 0x10001000, 4);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(mem.u32(0x80100000), 0x14151617u);
  EXPECT_EQ(mem.u32(0x80100004), 0u);
  EXPECT_EQ(mem.u32(0x80100008), 0u);
  // Both copies run past the end of the image, but the second adds no line.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "logged once: " << err;
  // This test has no fixture to clean up after it, so it clears the global state itself.
  runtime::reset_game_registry_for_tests();
}

TEST(SemVer, Parse) {
  // A major number of 65535 passes and 65536 fails, which is the limit of 16 bits. Leading zeros
  // are refused in a numeric pre-release part such as "01", but allowed in "0a", which isn't a
  // number, and in build parts such as "001".
  struct Case {
    const char* text;
    bool ok;
    int major, minor, patch;
    // Everything after the patch number, with its leading sign: "1.2.3-beta" gives "-beta". A
    // pre-release and a build part stay together in one string.
    const char* suffix;
  } cases[] = {
      {"1.2.3", true, 1, 2, 3, ""},       {"1.2.3-beta", true, 1, 2, 3, "-beta"}, {"0.1.0+build", true, 0, 1, 0, "+build"},
      {"65535.0.7", true, 65535, 0, 7, ""}, {"1.2", false, 0, 0, 0, ""},       {"1.2.x", false, 0, 0, 0, ""},
      {"65536.0.0", false, 0, 0, 0, ""},  {"1.2.3 ", false, 0, 0, 0, ""},       {"a.2.3", false, 0, 0, 0, ""},
      {".2.3", false, 0, 0, 0, ""},       {"1..3", false, 0, 0, 0, ""},
      // The grammar of semantic versions: no leading zero in a number or a
      // numeric pre-release part, no empty part, only letters, digits and
      // hyphens in the parts.
      {"01.0.0", false, 0, 0, 0, ""},     {"1.00.0", false, 0, 0, 0, ""},      {"0.0.0", true, 0, 0, 0, ""},
      {"1.0.0-a..b", false, 0, 0, 0, ""}, {"1.0.0-alpha.01", false, 0, 0, 0, ""}, {"1.0.0-", false, 0, 0, 0, ""},
      {"1.0.0+", false, 0, 0, 0, ""},     {"1.0.0-a_b", false, 0, 0, 0, ""},     {"1.0.0-a.", false, 0, 0, 0, ""},
      {"1.0.0-alpha.0.x-y+001.b", true, 1, 0, 0, "-alpha.0.x-y+001.b"}, {"1.0.0-0a.10", true, 1, 0, 0, "-0a.10"},
      {"1.0.0+build.01", true, 1, 0, 0, "+build.01"}, {"1.0.0-+b", false, 0, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // Starts with values of its own, so a parse that fails but still writes the suffix is caught.
    runtime::SemVer v{9, 9, 9, "keep"};
    EXPECT_EQ(runtime::SemVer::parse(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v.major, c.major);
      EXPECT_EQ(v.minor, c.minor);
      EXPECT_EQ(v.patch, c.patch);
      EXPECT_EQ(v.suffix, c.suffix);
    } else {
      EXPECT_EQ(v.suffix, "keep") << "nothing written on failure";
    }
  }
}
