// The mod system's least: its folders, "mods.json", and the functions mod
// code imports from the runtime (guest heap and save file).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/game_memory.h"
#include "kit/guest.h"
#include "kit/temp_folder.h"
#include "kit/unread_told.h"
#include "runtime/game_registry.h"
#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "runtime/pi.h"
#include "runtime/sections.h"

namespace {

namespace mods = runtime::mods;

// The exact bytes written for a list with nothing in it: four-space indent, keys in alphabetical
// order, a newline at the end. The launch test cuts this text at its only pair of empty quotes, so
// a new field holding an empty string ahead of the mode would move that cut.
const std::string kEmptyList =
    "{\n    \"enabled_mods\": [],\n    \"latest_game_mode\": \"\",\n    \"mod_order\": []\n}\n";

// The registry, the game start and the game registry outlive a single test, so they are reset on
// both sides of each one. Nothing creates the data folder here; a test that writes a file into it
// first makes the folder itself.
class ModFiles : public ::testing::Test {
 protected:
  // Declared first because the two paths below are built from it, and members are initialised in
  // the order of their declaration.
  kit::TempFolder folder;
  std::filesystem::path data = folder.path() / "data";
  std::filesystem::path list = data / "mods.json";
  void SetUp() override {
    mods::reset_mods_for_tests();
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::set_data_folder(data);
  }
  void TearDown() override {
    mods::reset_mods_for_tests();
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
  }
  // A fresh registry that opens the data folder's mods, stderr captured.
  std::string open() {
    // Only the state in memory goes; the files stay. A second call in the same test therefore acts
    // like the next start of the program over what the last one wrote.
    mods::reset_mods_for_tests();
    testing::internal::CaptureStderr();
    mods::init_mod_folders();
    mods::open_all_mods();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(ModFiles, AFirstRunCreatesTheFoldersAndReadingWritesNoList) {
  open();
  EXPECT_TRUE(std::filesystem::is_directory(data / "mods"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "mod_config"));
  EXPECT_EQ(mods::registry().mods_json_path(), list);
  EXPECT_FALSE(std::filesystem::exists(list)) << "only a change writes the list";
}

TEST_F(ModFiles, ADataFolderThatCannotHoldTheFoldersRaisesTheFileSystemError) {
  // A plain file stands where the data folder should be, so creating "mods" below it fails
  // whatever rights the user running the test has.
  kit::write_file(folder / "file", "x");
  runtime::set_data_folder(folder / "file");
  try {
    mods::init_mod_folders();
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "no error raised";
  } catch (const std::filesystem::filesystem_error& e) {
    EXPECT_EQ(e.path1(), folder / "file" / "mods") << e.what();
    EXPECT_EQ(e.code(), std::errc::not_a_directory) << e.what();
  }
}

// One text of the list and what reading it must give. Where `read` is false the file must also
// have been moved aside.
struct ListCase {
  const char* text;
  bool read;
  std::set<std::string, std::less<>> enabled;
  std::vector<std::string> order;
  std::string latest;  // before reading: "kept"
};

TEST_F(ModFiles, TheListIsReadByItsRulesAndNeverRewritten) {
  // A wrong type costs just the field it is in: ["a", 3, "b"] empties the enabled set while the
  // order ["x"] beside it survives, and the read still succeeds. A mode that is null or a number
  // becomes "", whereas a missing mode leaves the caller's value alone.
  const ListCase cases[] = {
      {R"({"enabled_mods": ["a", "b"], "mod_order": ["b", "a"], "latest_game_mode": "ctf"})", true, {"a", "b"},
       {"b", "a"}, "ctf"},
      {"{\"enabled_mods\": [\"a\"", false, {}, {}, "kept"},
      {"", false, {}, {}, "kept"},
      {R"(["a", "b"])", false, {}, {}, "kept"},
      {R"({"enabled_mods": "a", "mod_order": ["a", 3]})", true, {}, {}, "kept"},
      {R"({"enabled_mods": ["a", 3, "b"], "mod_order": ["x"]})", true, {}, {"x"}, "kept"},
      {R"({"latest_game_mode": null})", true, {}, {}, ""},
      {R"({"latest_game_mode": 7})", true, {}, {}, ""},
  };
  std::filesystem::create_directories(data);
  for (const ListCase& c : cases) {
    kit::write_file(list, c.text);
    mods::ModList got;
    // A value put in beforehand tells "the key was absent" (still "kept") from "the key was there
    // but no string" (now empty).
    got.latest_game_mode = "kept";
    testing::internal::CaptureStderr();
    EXPECT_EQ(mods::read_mod_list(list, got), c.read) << c.text;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(got.enabled, c.enabled) << c.text;
    EXPECT_EQ(got.order, c.order) << c.text;
    EXPECT_EQ(got.latest_game_mode, c.latest) << c.text;
    if (c.read) {
      EXPECT_EQ(kit::read_file(list), c.text) << "the user's file is not overwritten on reading";
      continue;
    }
    // Not valid JSON, or no object: set aside under a name of its own,
    // bytes and all.
    EXPECT_FALSE(std::filesystem::exists(list)) << c.text;
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(data))
      if (e.path().filename().string().rfind("mods.json.unread-", 0) == 0) {
        EXPECT_EQ(kit::read_file(e.path()), c.text);
        // Removed so that the next refused text finds only its own copy; otherwise the second one
        // would count two.
        std::filesystem::remove(e.path());
        ++kept;
      }
    EXPECT_EQ(kept, 1) << c.text;
  }
}

TEST_F(ModFiles, ADamagedListFallsBackToItsBackup) {
  std::filesystem::create_directories(data);
  // The backup lies beside the list under the same name plus ".bak". Reading counts as a success
  // when it supplies the values, so the caller sees true although the list itself was unreadable.
  kit::write_file(list.string() + ".bak", R"({"enabled_mods": ["kept"], "latest_game_mode": "ctf"})");
  kit::write_file(list, "{ damaged");
  mods::ModList got;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(mods::read_mod_list(list, got));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("backup"), std::string::npos);
  EXPECT_EQ(got.enabled, (std::set<std::string, std::less<>>{"kept"}));
  EXPECT_EQ(got.latest_game_mode, "ctf");
  // The damaged list is the player's: kept aside, where the write that
  // follows neither overwrites it nor makes it the backup.
  ASSERT_TRUE(mods::write_mod_list(list, "ctf", {"kept"}, {}));
  // The second write surely finds a list in place, so replacing an existing file is covered as
  // well as creating one. The copy set aside has to outlive both.
  ASSERT_TRUE(mods::write_mod_list(list, "ctf", {"kept", "new"}, {}));
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(data))
    if (e.path().filename().string().rfind("mods.json.unread-", 0) == 0) {
      EXPECT_EQ(kit::read_file(e.path()), "{ damaged");
      ++kept;
    }
  EXPECT_EQ(kept, 1);
}

// Two files times three kinds make six rounds, each with one bad file in an otherwise good data
// folder. The mod must still open, with its defaults, and reading must come back at all.
TEST_F(ModFiles, AListOrSettingsFileThatIsNoFileIsRefusedWithOneLineAndTheDefaultsUsed) {
  namespace fs = std::filesystem;
  const fs::path mod_folder = data / "mods" / "m";
  const fs::path settings = data / "mod_config" / "m.json";
  // Each kind turns a path into something that exists but must not be read as a list. Opening a
  // named pipe for reading normally waits for a writer, so a reader that opened it without
  // checking the kind of file first would hang here.
  const std::pair<const char*, std::function<void(const fs::path&)>> kinds[] = {
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
      {"a file far too large",
       [](const fs::path& p) {
         kit::write_file(p, "{");
         // 64 << 20 is 67,108,864 bytes: the one brace written above, then zeros.
         fs::resize_file(p, std::uintmax_t(64) << 20);  // sparse: nothing is written
       }},
  };
  runtime::config::set_data_folder(data);
  for (const fs::path& hazard : {list, settings}) {
    for (const auto& [what, make] : kinds) {
      SCOPED_TRACE(hazard.filename().string() + " as " + what);
      // Clears the last round's bad file too. Two of them at once would give two lines of error
      // and break the count below.
      fs::remove_all(data);
      fs::create_directories(mod_folder);
      kit::write_file(mod_folder / "mod.json", R"({"game_id": "zvk", "id": "m", "display_name": "M",
          "version": "1.0.0", "authors": ["Ann"], "minimum_runtime_version": "0.1.0",
          "config_schema": {"options": [{"id": "on", "name": "On", "type": "Bool", "default": true}]}})");
      fs::create_directories(settings.parent_path());
      // Made last, once its parent folder is there; the kinds create or fill the path itself.
      make(hazard);
      // The reset has to come before the game id is registered, since it starts a fresh registry,
      // and the id before the mods are opened, since mod.json names "zvk" as its game.
      mods::reset_mods_for_tests();
      {
        // Direct use of the registry is done under the api mutex. The braces end the lock before
        // the public functions below are called.
        std::lock_guard lock(mods::api_mutex());
        mods::registry().register_game_id("zvk");
      }
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      mods::init_mod_folders();
      mods::open_all_mods();
      const std::string err = testing::internal::GetCapturedStderr();
      testing::internal::GetCapturedStdout();
      // One newline means one message: the bad file is told once, by its full path, and nothing
      // else in the folder gives cause for a complaint.
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
      EXPECT_NE(err.find(hazard.string()), std::string::npos) << err;
      EXPECT_TRUE(mods::mod_is_enabled("m")) << "on by default";
      // Index 0 is the only mod in the folder. The expected value is a variant holding a bool, so
      // a number 1 would not compare equal.
      EXPECT_EQ(mods::mod_config_value(0, "on"), runtime::config::OptionValue(true));
    }
  }
  // Undone by hand, because TearDown does not make this call and the folder is about to go.
  runtime::config::set_data_folder({});
}

TEST_F(ModFiles, ALaunchRecordsItsGameModeInTheListAndKeepsTheRest) {
  std::filesystem::create_directories(data);
  kit::write_file(list, R"({"enabled_mods": [], "mod_order": [], "latest_game_mode": ""})");
  // Opened after the list is written, so that the registry starts from those values and the launch
  // changes the mode alone.
  open();
  runtime::launch_game("grael", "ctf");
  EXPECT_EQ(mods::latest_game_mode(), "ctf");
  mods::stop_mod_save_thread();  // writes what waits for its quiet period
  // The expected text is the empty list with its "" replaced by "ctf": the part before the quotes,
  // the mode, then the part from two characters further on. The file began as a single line, so
  // this also shows that a write lays it out anew.
  EXPECT_EQ(kit::read_file(list), kEmptyList.substr(0, kEmptyList.find("\"\"")) + "\"ctf\"" +
                                      kEmptyList.substr(kEmptyList.find("\"\"") + 2));
  // The old list was kept as the backup by the safe write.
  EXPECT_TRUE(std::filesystem::exists(list.string() + ".bak"));
}

// A list that is JSON but no object (the ids alone) is the player's as
// much as a broken one: set aside at a start and at a write that finds it
// so, each time told, and kept once however often it comes back; after
// every write its bytes are on disk once.
TEST_F(ModFiles, AListThatIsNoObjectIsSetAsideAndKeptOnceThroughTheWrites) {
  std::filesystem::create_directories(data);
  const std::string theirs = R"(["mod-a", "mod-b"])";
  // Gathers the reports of unread files for the whole test, across both starts and the later
  // write; the checks below index them in that order.
  kit::UnreadTold seen;
  for (const char* mode : {"ctf", "dm"}) {
    SCOPED_TRACE(mode);
    // Put back each round, because the write at the end of the previous one replaced it with a
    // proper list.
    kit::write_file(list, theirs);
    open();
    runtime::launch_game("grael", mode);
    mods::stop_mod_save_thread();
    EXPECT_EQ(nlohmann::json::parse(kit::read_file(list))["latest_game_mode"], mode);
    // Has to stop the test when it fails, as the next line reads the first report.
    ASSERT_FALSE(seen.told.empty());
    EXPECT_EQ(kit::holding(data, theirs), std::vector<std::filesystem::path>{seen.told[0].kept});
  }
  // Found so by the write itself: what this copy holds goes in its place.
  open();
  // The order matters: the registry has already read the good list with "dm" in it, and only then
  // is the file swapped underneath. The start therefore has nothing to report, and it is the write
  // that meets the bad list.
  kit::write_file(list, theirs);
  runtime::launch_game("grael", "race");
  testing::internal::CaptureStderr();
  mods::stop_mod_save_thread();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(list))["latest_game_mode"], "race");
  // Two reports from the two starts and one from the write.
  ASSERT_EQ(seen.told.size(), 3u);
  for (const platform::fs::UnreadFile& told : seen.told) {
    EXPECT_EQ(told.why, "is not a JSON object");
    EXPECT_EQ(told.kept, seen.told[0].kept);
  }
  // The first report made the copy. The third found the same bytes already kept, so it names that
  // copy and adds none.
  EXPECT_FALSE(seen.told[0].kept_before);
  EXPECT_TRUE(seen.told[2].kept_before);
  // The write did not go back to a backup or to defaults: what the registry held in memory took
  // the file's place.
  EXPECT_EQ(seen.told[2].instead, platform::fs::UsedInstead::Held);
  EXPECT_EQ(kit::holding(data, theirs), std::vector<std::filesystem::path>{seen.told[0].kept});
}

TEST_F(ModFiles, RegisteringAGameWithAModGameIdLetsModsTargetIt) {
  runtime::RegisteredGame g;
  g.game_id = "grael";
  g.display_name = "Grael: Skarnel";
  g.mod_game_id = "zvk";
  runtime::register_game(g);
  // The same struct is registered again with an empty mod game id. A game without one must not
  // make "" a valid target for mods.
  g.game_id = "plain";
  g.mod_game_id = "";
  runtime::register_game(g);
  EXPECT_TRUE(mods::registry().has_game_id("zvk"));
  EXPECT_FALSE(mods::registry().has_game_id(""));
}

TEST(ModErrors, LoadErrorTexts) {
  // Codes 0 to 7 have texts of their own. Past them the number is printed as a signed 32-bit
  // value, so 0xFFFFFFFF shows as -1.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Good"},
      {1, "Invalid game"},
      {2, "Mod requires a newer version of this project"},
      {3, "Missing dependency"},
      {4, "Wrong dependency version"},
      {5, "Failed to load mod code"},
      {6, "ROM patch mod conflict"},
      {7, "Invalid ROM patch"},
      {8, "Unknown mod loading error 8"},
      {0xFFFFFFFFu, "Unknown mod loading error -1"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(mods::load_error_text(code), text) << code;
}

// ---- exports ----------------------------------------------------------------

class ModExports : public ::testing::Test {
 protected:
  kit::GameMemory mem;
  std::uint8_t* rdram = mem.rdram();
  runtime::CpuContext ctx = kit::fresh_context();
  void SetUp() override {
    // The reset comes first and the exports after it, since the tests look the functions up by
    // name.
    mods::reset_mods_for_tests();
    mods::export_heap_functions();
    mods::export_config_functions();
    mods::export_hook_return_functions();
  }
  void TearDown() override { mods::reset_mods_for_tests(); }
  std::int64_t call(const char* name, std::initializer_list<std::uint32_t> args) {
    runtime::GuestFunction* f = runtime::find_runtime_export(name);
    // EXPECT and a plain return, because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_NE(f, nullptr) << name;
    if (!f) return 0;
    // A mark in v0 before the call: a function that forgets to set its result gives 0x5555 and not
    // a 0 that would pass for an answer.
    ctx.r2 = 0x5555;
    return kit::call_guest(f, rdram, ctx, args);
  }
};

TEST_F(ModExports, BeforeTheHeapExistsAllocationGivesZero) {
  EXPECT_EQ(call("runtime_alloc", {16}), 0);
  call("runtime_free", {0x81000100u});  // nothing to free into: no crash
}

TEST_F(ModExports, AllocGivesGameAddressesInTheHeapThatFreeGivesBack) {
  testing::internal::CaptureStdout();
  // The address is off a 16-byte boundary on purpose: 0x81000008 is rounded up, so the heap begins
  // at 0x81000010.
  runtime::GuestHeap* heap = mods::init_mod_heap(rdram, 0x81000008u);
  testing::internal::GetCapturedStdout();
  ASSERT_NE(heap, nullptr);
  std::uint32_t capacity = heap->capacity;

  std::int64_t a = call("runtime_alloc", {16});
  std::int64_t b = call("runtime_alloc", {100});
  // Game addresses as the game holds them: sign-extended KSEG0 addresses
  // past the heap's header, 16 bytes past a block header.
  const std::int64_t heap_start = static_cast<std::int32_t>(0x81000010u);
  EXPECT_EQ(a, heap_start + runtime::kGuestHeapHeader + runtime::kGuestBlockHeader);
  // The 16 bytes of the first payload and the 16-byte header of the second block lie between the
  // two addresses.
  EXPECT_EQ(b, a + 32);
  // The payload is game memory the mod can use.
  mem.set_u32(static_cast<std::uint32_t>(b), 0xCAFEF00Du);
  EXPECT_EQ(mem.u32(static_cast<std::uint32_t>(b)), 0xCAFEF00Du);
  // Each block counts with its header and its size rounded up to 16: 16 + 16 = 32, and 100 becomes
  // 112, + 16 = 128.
  EXPECT_EQ(heap->in_use, 32u + 128u);

  call("runtime_free", {static_cast<std::uint32_t>(a)});
  call("runtime_free", {static_cast<std::uint32_t>(b)});
  // Freeing address 0 does nothing, as with free in C.
  call("runtime_free", {0});
  EXPECT_EQ(heap->in_use, 0u);
  EXPECT_EQ(heap->capacity, capacity);
  // Nothing fits: game address 0.
  EXPECT_EQ(call("runtime_alloc", {0xF0000000u}), 0);
  EXPECT_EQ(call("runtime_alloc", {0}), 0);
}

TEST_F(ModExports, FreeRefusesAddressesOutsideGameRam) {
  testing::internal::CaptureStdout();
  runtime::GuestHeap* heap = mods::init_mod_heap(rdram, 0x81000000u);
  testing::internal::GetCapturedStdout();
  std::int64_t a = call("runtime_alloc", {16});
  ASSERT_NE(a, 0);
  // Game RAM runs from 0x80000000 to 0x9FFFFFFF. Two of these lie below it, one is the first
  // address past its end, and the last is near the top of the 32-bit range.
  for (std::uint32_t bad : {0x00001000u, 0x7FFFFFF0u, 0xA0000000u, 0xFFFFFFF0u}) {
    testing::internal::CaptureStderr();
    call("runtime_free", {bad});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refused"), std::string::npos) << std::hex << bad;
  }
  // The one live block still counts, so no refused call changed the heap's books.
  EXPECT_EQ(heap->in_use, 32u);
}

TEST_F(ModExports, AHeapOutsideGameRamIsNotSetUp) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(mods::init_mod_heap(rdram, 0xA0000000u), nullptr);
  // This address is itself in game RAM, but rounding it up to 16 gives 0xA0000000, which is the
  // end.
  EXPECT_EQ(mods::init_mod_heap(rdram, 0x9FFFFFF8u), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("not in game RAM"), std::string::npos);
  EXPECT_EQ(mods::mod_heap(), nullptr);
}

TEST_F(ModExports, TheHeapStartsAtTheNextSixteenBytesOrNotAtAll) {
  struct Case {
    std::uint32_t address;
    const char* line;  // the one line printed; standard error when it refuses
    bool made;
  };
  // The offset is the rounded address less 0x80000000, and the size is what remains up to
  // 0x20000000: 0x81000007 gives 0x01000010 and 0x1EFFFFF0. The least room accepted is 0xC0 bytes;
  // 0x9FFFFF41 rounds to 0x9FFFFF50, leaves 0xB0 and is refused. Rounding 0xFFFFFFF8 up would pass
  // the end of 32 bits.
  const Case cases[] = {
      {0x81000000u, "Initializing runtime heap at offset 0x01000000 with size 0x1F000000\n", true},
      {0x81000007u, "Initializing runtime heap at offset 0x01000010 with size 0x1EFFFFF0\n", true},
      {0x9FFFFF40u, "Initializing runtime heap at offset 0x1FFFFF40 with size 0x000000C0\n", true},
      {0x9FFFFF41u, "[ZVK] No runtime heap: 0x9FFFFF41 is not in game RAM or leaves no room for one\n", false},
      {0x00001000u, "[ZVK] No runtime heap: 0x00001000 is not in game RAM or leaves no room for one\n", false},
      {0xFFFFFFF8u, "[ZVK] No runtime heap: 0xFFFFFFF8 is not in game RAM or leaves no room for one\n", false},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    runtime::GuestHeap* heap = mods::init_mod_heap(rdram, c.address);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.made ? out : err, c.line) << std::hex << c.address;
    EXPECT_EQ(c.made ? err : out, "") << std::hex << c.address;
    EXPECT_EQ(heap != nullptr, c.made) << std::hex << c.address;
    // The cases that succeed come first, so the first refusal finds a heap from the round before
    // and must drop it.
    EXPECT_EQ(mods::mod_heap(), heap) << "a refusal leaves no heap behind";
  }
}

}  // namespace
