// Launch and exit requests, and the runtime's own command-line switches.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/game_memory.h"
#include "mod_fixtures.h"
#include "kit/registered_game.h"
#include "kit/rom_builder.h"
#include "kit/temp_folder.h"
#include "runtime/game_registry.h"
#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "runtime/pi.h"
#include "runtime/run_state.h"

namespace {

// Runtime state outlives a single test, so the fixture resets it on both sides of each one. It
// registers two games but gives only "grael" a verified ROM, which leaves "other" for the refusal
// paths.
class GameStart : public ::testing::Test {
 protected:
  mods_kit::DataFolder df;
  void SetUp() override {
    runtime::mods::reset_mods_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::reset_game_start_for_tests();
    runtime::set_data_folder(df.data);  // the reset forgot it
    // The switches and the printed lists use the second string ("zvk"), while current_game_id()
    // returns the first ("grael"). Expected values below therefore differ by where they are read.
    add("grael", "zvk", "Grael: Skarnel");
    add("other", "oth", "Other Game");
    runtime::add_verified_rom("grael");
  }
  void TearDown() override {
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::mods::reset_mods_for_tests();
  }
  // ROM hash and entry function keep their defaults, because these tests stop at the launch
  // request and never run game_entry().
  static void add(const char* id, const char* mod_id, const char* name) {
    runtime::RegisteredGame g;
    g.game_id = id;
    g.mod_game_id = mod_id;
    g.display_name = name;
    runtime::register_game(g);
  }
};

// start_state is 1 when the switches launched a game and 0 when they did not. messages is the
// whole of stderr, compared exactly, so an extra line fails the case too.
struct SwitchCase {
  std::vector<const char*> args;
  std::uint32_t start_state;
  std::string messages;
};

TEST_F(GameStart, CommandLineSwitches) {
  // Games appear in registration order, and the one without a verified ROM is still listed, with a
  // suffix.
  const std::string list = "\"zvk\" (Grael: Skarnel)\n\"oth\" (Other Game) (No ROM)\n";
  // A bad mode cancels the launch even when the game is valid: "--game zvk --game-mode ctf" leaves
  // state 0. No mods are opened here, so the mode lists end right after their heading. A mode
  // given without a game launches nothing and prints nothing.
  const SwitchCase cases[] = {
      {{"prog", "--fullscreen", "--game", "zvk"}, 1, ""},
      {{"prog", "--game"}, 0, "No argument was specified for the game. Possible options are:\n" + list},
      {{"prog", "--game", "nope"}, 0, "Game \"nope\" is not available. Possible options are:\n" + list},
      {{"prog", "--game", "oth"},
       0,
       "Game \"oth\" does not have a valid ROM. Please select a ROM on the launcher first.\n"
       "Game \"oth\" is not available. Possible options are:\n" +
           list},
      {{"prog", "--game", "zvk", "--game-mode"}, 0,
       "No argument was specified for the game mode. Possible options are:\n"},
      {{"prog", "--game-mode", "deathmatch"}, 0, ""},
      {{"prog", "--game-mode"},
       0,
       "No argument was specified for the game mode. The game must be specified first to show the options.\n"},
      {{"prog", "--game", "zvk", "--game-mode", "ctf"}, 0,
       "Game mode \"ctf\" is not available. Possible options are:\n"},
  };
  for (const auto& c : cases) {
    // The first case leaves state 1 behind; without this reset the next case, which expects 0,
    // would fail.
    runtime::reset_game_start_for_tests();
    testing::internal::CaptureStderr();
    // Unlike a real argv, the vector has no null after its last element, so the parser has to stop
    // by the count. A trailing "--game" checks that.
    runtime::command_line_game_options(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.args.back();
    EXPECT_EQ(runtime::start_state().load(), c.start_state) << c.args.back();
  }
  // The last case launched nothing, and current_game_id() throws in that state, so a good launch
  // is made again before reading the ids. An empty mode id means that no mode was chosen.
  runtime::reset_game_start_for_tests();
  const char* args[] = {"prog", "--game", "zvk"};
  runtime::command_line_game_options(3, args);
  EXPECT_EQ(runtime::current_game_id(), "grael");
  EXPECT_EQ(runtime::current_game_mode_id(), "");
}

TEST_F(GameStart, GameModeSwitchesChooseAmongTheGamesEnabledModes) {
  namespace mods = runtime::mods;
  using mods_kit::folder_mod;
  folder_mod(df.mods, "ctf", R"("custom_gamemode": true)");
  folder_mod(df.mods, "hats");
  folder_mod(df.mods, "arena", R"("custom_gamemode": true)");
  folder_mod(df.mods, "tag", R"("custom_gamemode": true)");
  // Enabled, but it belongs to the other game, so it must be refused for "zvk" and missing from
  // its list.
  folder_mod(df.mods, "race", R"("custom_gamemode": true)", "oth");
  // This enabled mod pulls in "arena", which "enabled_mods" leaves out. That is why "arena" can be
  // launched and is listed without "(Disabled)", while "tag" is not.
  folder_mod(df.mods, "needs_arena", R"("dependencies": ["arena"])");
  // Listed in the order, so only the ids in "enabled_mods" are on.
  kit::write_file(df.data / "mods.json", R"({"enabled_mods": ["ctf", "hats", "needs_arena", "race"],
      "mod_order": ["ctf", "hats", "arena", "tag", "race", "needs_arena"]})");
  // The mod folders and mods.json have to be on disk before this point, since the enabled set and
  // the order are expected to come from them.
  mods::init_mod_folders();
  testing::internal::CaptureStdout();
  mods::open_all_mods();
  testing::internal::GetCapturedStdout();
  // The list follows "mod_order" and keeps disabled modes, marked as such. "hats" and
  // "needs_arena" drop out because they are not game modes.
  const std::string modes = "\"ctf\" (Mod ctf)\n\"arena\" (Mod arena)\n\"tag\" (Mod tag) (Disabled)\n";
  struct ModeCase {
    std::vector<const char*> args;
    const char* launched_mode;  // null: no launch
    std::string messages;
  };
  // The second case puts the mode before the game, so a mode cannot be judged at the moment its
  // switch is read: the game that decides which modes exist may still follow.
  const ModeCase cases[] = {
      {{"prog", "--game", "zvk", "--game-mode", "ctf"}, "ctf", ""},
      {{"prog", "--game-mode", "arena", "--game", "zvk"}, "arena", ""},  // enabled only as a dependency
      {{"prog", "--game", "zvk", "--game-mode", "tag"},
       nullptr,
       "Game mode \"tag\" is disabled. Please enable it on the mods menu first.\n"
       "Game mode \"tag\" is not available. Possible options are:\n" +
           modes},
      {{"prog", "--game", "zvk", "--game-mode", "hats"}, nullptr,
       "Game mode \"hats\" is not available. Possible options are:\n" + modes},  // not a game mode
      {{"prog", "--game", "zvk", "--game-mode", "race"}, nullptr,
       "Game mode \"race\" is not available. Possible options are:\n" + modes},  // another game's
      {{"prog", "--game", "zvk", "--game-mode"}, nullptr,
       "No argument was specified for the game mode. Possible options are:\n" + modes},
  };
  for (const auto& c : cases) {
    runtime::reset_game_start_for_tests();
    testing::internal::CaptureStderr();
    runtime::command_line_game_options(static_cast<int>(c.args.size()), c.args.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.args.back();
    EXPECT_EQ(runtime::start_state().load(), c.launched_mode ? 1u : 0u) << c.args.back();
    // Without a launch there is no current game and current_game_id() would throw, so the ids are
    // read only for launching cases.
    if (c.launched_mode) {
      EXPECT_EQ(runtime::current_game_id(), "grael");
      EXPECT_EQ(runtime::current_game_mode_id(), c.launched_mode);
      EXPECT_EQ(mods::latest_game_mode(), c.launched_mode);
    }
  }
}

TEST_F(GameStart, ExitBeforeAnyLaunchWakesTheWaiterWithStateTwo) {
  std::uint32_t seen = 0;
  // The exit request may come before or after the thread starts to wait. It must therefore be
  // remembered, not just signalled, or a late waiter would hang the join. Reading seen is sound
  // only after that join.
  std::thread waiter([&] { seen = runtime::wait_for_launch(); });
  runtime::request_exit();
  waiter.join();
  EXPECT_EQ(seen, 2u);
  EXPECT_TRUE(runtime::exit_requested());
  // No game was ever chosen, so asking for its id throws instead of returning an empty string.
  EXPECT_THROW(runtime::current_game_id(), std::bad_optional_access);
}

TEST_F(GameStart, TheGameIdStaysValidAfterExitWasRequested) {
  std::uint32_t seen = 0;
  std::thread waiter([&] { seen = runtime::wait_for_launch(); });
  runtime::launch_game("grael", "mode");
  waiter.join();
  EXPECT_EQ(seen, 1u);
  runtime::request_exit();
  // Threads created while the game winds down still find their game.
  EXPECT_EQ(runtime::current_game_id(), "grael");
  // An exit after a launch leaves the state at 1; in the test above, with nothing launched, the
  // waiter saw 2.
  EXPECT_EQ(runtime::start_state().load(), 1u);
}

}  // namespace

namespace {

int g_entry_calls = 0;
// Leaves two traces for the tests: the call count, and the float mode found in the context on
// entry, written to guest memory where it can be read after game_entry() returns.
void synthetic_entry(std::uint8_t* rdram, runtime::CpuContext* ctx) {
  ++g_entry_calls;
  runtime::store_u32(rdram, 0x80100000u, ctx->mips3_float_mode);
}

// Registers a game whose entry is the function above, but does not store its ROM. Each test
// chooses when to import it, which lets one of them launch with no stored ROM at all.
class Launch : public ::testing::Test {
 protected:
  kit::TempFolder folder;
  kit::RomBuilder rom{0x4000};
  kit::GameMemory mem;
  void SetUp() override {
    runtime::mods::reset_mods_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::reset_game_start_for_tests();
    kit::use_data_folder(folder);
    // These words sit at cartridge offset 0x1000, and a successful launch must copy them to the
    // entry address 0x80000400. The contents are set before the registration is built from the
    // ROM.
    rom.name("GRAEL SKARNEL").words(0x1000, std::vector<std::uint32_t>{0x27BDFFE8, 0xAFBF0014});
    runtime::RegisteredGame g = kit::grael_registration(rom, "grael");
    // The cast keeps the bit pattern and makes the value negative: 0x80000400 becomes -2147482624.
    g.entry_address = static_cast<std::int32_t>(0x80000400u);
    g.entry_function = synthetic_entry;
    runtime::register_game(g);
    g_entry_calls = 0;
  }
  // Exit is requested first, then the writer is joined, and only then is state reset, so what the
  // resets clear stays in place until the join has returned.
  void TearDown() override {
    runtime::request_exit();
    runtime::join_save_writer();
    runtime::reset_game_start_for_tests();
    runtime::reset_game_registry_for_tests();
    runtime::mods::reset_mods_for_tests();
  }
  // A failed ASSERT leaves only this helper, not the test that called it, so the test would carry
  // on without a stored ROM.
  void import_rom() { ASSERT_EQ(kit::import_rom(folder, rom, "grael"), runtime::kRomOk); }
};

TEST_F(Launch, AnUnreadableStoredRomReturnsToWaitingAndTheNextLaunchRuns) {
  runtime::CpuContext ctx{};
  // Nothing has been imported yet, so the launch is accepted but the ROM cannot be opened.
  runtime::launch_game("grael", "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime::game_entry(mem.rdram(), &ctx));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error opening stored ROM! Please restart this program."),
            std::string::npos);
  EXPECT_EQ(g_entry_calls, 0);
  // The failed start puts the state back to 0, which is what allows the second launch below in the
  // same process.
  EXPECT_EQ(runtime::start_state().load(), 0u);

  ASSERT_EQ(kit::import_rom(folder, rom, "grael"), runtime::kRomOk);
  runtime::launch_game("grael", "");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(runtime::game_entry(mem.rdram(), &ctx));
  // The heap runs from 0x01000000 to 0x01000000 + 0x1F000000 = 0x20000000, the 512 MB mark.
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Initializing runtime heap at offset 0x01000000 with size 0x1F000000"),
            std::string::npos);
  EXPECT_EQ(g_entry_calls, 1);
  EXPECT_EQ(mem.u32(0x80100000u), 0u);  // the entry runs in FR = 0 unless the game's init says otherwise
  EXPECT_EQ(mem.u32(0x80000300u), 1u);
  // One 64-bit read checks two neighbouring words: the upper is 0xB0000000 and the lower is zero.
  EXPECT_EQ(mem.u64(0x80000308u), 0xB0000000ull << 32);
  EXPECT_EQ(mem.u32(0x80000318u), 0x800000u);
  EXPECT_EQ(mem.u32(0x80000400u), 0x27BDFFE8u);  // the first code, copied from cartridge 0x1000
}

TEST_F(Launch, ModLoadErrorsAreShownAndTheNextLaunchStartsAgain) {
  namespace mods = runtime::mods;
  import_rom();
  const std::filesystem::path mods_folder = runtime::data_folder() / "mods";
  // "brims" is never created, so this mod fails on its dependency, but only once the version check
  // has passed.
  mods_kit::folder_mod(mods_folder, "hats", R"("display_name": "Hats for All", "dependencies": ["brims:1.0.0"])");
  mods_kit::folder_mod(mods_folder, "newer", R"("minimum_runtime_version": "9.0.0")");
  mods_kit::folder_mod(mods_folder, "other", "", "zvk");
  // The program is 1.0.0 and "newer" asks for 9.0.0, so the version check must fail while that mod
  // is enabled.
  runtime::set_program_version({1, 0, 0, ""});
  mods::init_mod_folders();
  testing::internal::CaptureStdout();
  mods::open_all_mods();
  testing::internal::GetCapturedStdout();
  runtime::CpuContext ctx{};
  runtime::launch_game("grael", "");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(runtime::game_entry(mem.rdram(), &ctx));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The version check comes first; its failure ends the load.
  EXPECT_NE(err.find("Error loading mods:\n\nMod newer: Mod requires a newer version of this project (9.0.0)\n"),
            std::string::npos)
      << err;
  // The line appears although the load failed, so it announces an attempt and does not prove
  // success. It uses the mod id, while the error messages use the display name.
  EXPECT_NE(out.find("Loading mod hats\n"), std::string::npos) << out;
  EXPECT_EQ(g_entry_calls, 0);
  EXPECT_EQ(out.find("Initializing runtime heap"), std::string::npos) << "no heap for a failed start";
  EXPECT_EQ(runtime::start_state().load(), 0u);

  // With the version failure gone, the same launch gets as far as the dependency check and fails
  // there instead.
  mods::change_mod_enabled("newer", false);
  runtime::launch_game("grael", "");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(runtime::game_entry(mem.rdram(), &ctx));
  testing::internal::GetCapturedStdout();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error loading mods:\n\nHats for All: Missing dependency (brims)\n"), std::string::npos) << err;
  EXPECT_EQ(mods::registry().loaded_game_index(), -1) << "a failed load is undone";

  // With the failing mods off the rest load; no code takes space yet.
  mods::change_mod_enabled("hats", false);
  runtime::launch_game("grael", "");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(runtime::game_entry(mem.rdram(), &ctx));
  // Matching both lines as one string shows that mods load before the heap is set up, and that
  // "other" is the last one loaded. The heap has the same place and size as in a start without
  // mods.
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "Loading mod other\nInitializing runtime heap at offset 0x01000000 with size 0x1F000000"),
            std::string::npos);
  EXPECT_EQ(g_entry_calls, 1);
  // Index 0 is the only registered game; -1 above meant that none was loaded.
  EXPECT_EQ(mods::registry().loaded_game_index(), 0);
}

TEST_F(Launch, TenThousandMissingDependenciesGiveAShortMessage) {
  namespace mods = runtime::mods;
  import_rom();
  std::string deps;
  // Builds the inside of a JSON array, "dep0", "dep1" and so on, with a comma before each entry
  // except the first.
  for (int i = 0; i < 10000; ++i) deps += (i ? ", \"" : "\"") + std::string("dep") + std::to_string(i) + "\"";
  mods_kit::folder_mod(runtime::data_folder() / "mods", "needy",
                       R"("display_name": "Needy", "dependencies": [)" + deps + "]");
  runtime::set_program_version({1, 0, 0, ""});
  mods::init_mod_folders();
  testing::internal::CaptureStdout();
  mods::open_all_mods();
  runtime::CpuContext ctx{};
  runtime::launch_game("grael", "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(runtime::game_entry(mem.rdram(), &ctx));
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  const std::size_t at = err.find("Error loading mods:\n\n");
  // This has to be an ASSERT, because substr() throws when given npos. The printed text is cut to
  // 400 characters so that a failure stays readable.
  ASSERT_NE(at, std::string::npos) << err.substr(0, 400);
  const std::string text = err.substr(at);
  EXPECT_NE(text.find("Needy: Missing dependency (dep0)\n"), std::string::npos) << text.substr(0, 400);
  // Twenty errors are shown, dep0 to dep19, and the rest are counted: 10000 - 20 = 9980.
  EXPECT_NE(text.find("Needy: Missing dependency (dep19)\nand 9980 more\n"), std::string::npos);
  EXPECT_EQ(text.find("(dep20)"), std::string::npos);
  // The expected text has 23 line breaks: two in the heading, twenty errors and the closing count.
  // The limit of 25 leaves a little room.
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 25);
}

TEST_F(Launch, AGameThatTakesNoModsLoadsNone) {
  // Drops the fixture's registration so that the same game can be registered again without a
  // mod_game_id, which is what makes it a game that takes no mods.
  runtime::reset_game_registry_for_tests();
  kit::use_data_folder(folder);  // the reset forgot it; the stored ROM belongs in the test's folder
  runtime::RegisteredGame g;
  // The hash is set by hand because this registration does not come from the kit helper. The game
  // must be registered before import_rom(), which names it by id.
  g.rom_hash = rom.hash();
  g.display_name = "Grael: Skarnel";
  g.game_id = "grael";
  g.entry_address = static_cast<std::int32_t>(0x80000400u);
  g.entry_function = synthetic_entry;
  runtime::register_game(g);
  import_rom();
  runtime::CpuContext ctx{};
  runtime::launch_game("grael", "");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(runtime::game_entry(mem.rdram(), &ctx));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("offset 0x01000000 with size 0x1F000000"), std::string::npos);
  EXPECT_EQ(g_entry_calls, 1);
}

}  // namespace
