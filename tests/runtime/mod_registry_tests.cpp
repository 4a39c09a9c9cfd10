// The registry over fixture mods: load order and enabling from the mod list,
// required mods, moving in the order, and the save thread's writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kit/build_path.h"
#include "kit/mod_symbols_builder.h"
#include "kit/other_holder.h"
#include "mod_fixtures.h"
#include "platform/lock_wait.h"
#include "runtime/mods.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;
using namespace std::chrono_literals;
using Ids = std::vector<std::string>;
using IdSet = std::set<std::string, std::less<>>;
constexpr auto kQuiet = 150ms;
// A quiet period that never ends by itself while a test runs: the test ends
// it (written()), so that a burst is one burst however slow the machine.
constexpr auto kHeld = std::chrono::milliseconds(std::chrono::hours(1));
// How long a test waits for the save thread at most: a safety net far past
// any write, never a measure.
constexpr auto kSafety = std::chrono::minutes(2);

class ModList : public ::testing::Test {
 protected:
  mods_kit::DataFolder df;
  fs::path list = df.data / "mods.json";
  std::unique_ptr<mods::ModRegistry> reg;
  std::mutex writes_mutex;
  std::condition_variable writes_changed;
  std::vector<fs::path> writes;

  // Opens the named folder mods in this order, then reads the list.
  void open(const std::vector<std::string>& ids, std::chrono::milliseconds quiet = kQuiet) {
    reg = std::make_unique<mods::ModRegistry>(quiet);
    reg->register_game_id("zvk");
    reg->set_mods_json_path(list);
    reg->set_save_observer([this](const fs::path& p) {
      std::lock_guard lock(writes_mutex);
      writes.push_back(p);
      writes_changed.notify_all();
    });
    std::string param;
    for (const std::string& id : ids) ASSERT_EQ(reg->open_one_mod(df.mods / id, param, {}, true), mods::ModOpenError::Good);
    reg->load_mod_list();
  }
  // Every write asked for so far, the quiet period under way ended first.
  std::vector<fs::path> written() {
    EXPECT_TRUE(reg->finish_saves_for_tests(kSafety)) << "the save thread did not get to the requests";
    std::lock_guard lock(writes_mutex);
    return writes;
  }
  // The writes once there are `count`, with no hand from the test.
  std::vector<fs::path> written_when(std::size_t count) {
    std::unique_lock lock(writes_mutex);
    EXPECT_TRUE(writes_changed.wait_for(lock, kSafety, [&] { return writes.size() >= count; }));
    return writes;
  }
  void four_mods() {
    mods_kit::folder_mod(df.mods, "M1", R"("enabled_by_default": false)");
    mods_kit::folder_mod(df.mods, "M2");
    mods_kit::folder_mod(df.mods, "M3", R"("enabled_by_default": false)");
    mods_kit::folder_mod(df.mods, "M4", R"("enabled_by_default": false)");
  }
};

struct OrderCase {
  const char* file;  // null: no file
  Ids order;
  IdSet enabled;
};

TEST_F(ModList, TheListGivesTheOrderAndTheEnabledMods) {
  four_mods();
  const OrderCase cases[] = {
      {nullptr, {"M1", "M2", "M3", "M4"}, {"M2"}},
      {R"({"mod_order": ["M3", "M1"]})", {"M2", "M4", "M3", "M1"}, {"M2"}},
      {R"({"mod_order": ["M1", "M3", "M1"]})", {"M2", "M4", "M3", "M1"}, {"M2"}},
      {R"({"enabled_mods": ["M1", 3], "mod_order": ["M2"]})", {"M1", "M3", "M4", "M2"}, {}},
      {R"({"enabled_mods": ["M3"], "mod_order": ["gone", "M4"]})", {"M1", "M2", "M3", "M4"}, {"M2", "M3"}},
  };
  for (const OrderCase& c : cases) {
    fs::remove(list);
    if (c.file) kit::write_file(list, c.file);
    testing::internal::CaptureStderr();
    open({"M1", "M2", "M3", "M4"});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(reg->mod_order_ids(), c.order) << (c.file ? c.file : "no file");
    EXPECT_EQ(reg->enabled_mods(), c.enabled) << (c.file ? c.file : "no file");
    for (std::size_t p = 0; p < c.order.size(); ++p) EXPECT_EQ(reg->order_position(c.order[p]), p);
  }
  EXPECT_EQ(reg->order_position("gone"), mods::ModRegistry::kNoPosition);
  EXPECT_TRUE(written().empty()) << "reading asks for no save";
}

TEST_F(ModList, RequiredModsFollowTransitivelyAndAreReleasedWhenNoLongerNeeded) {
  mods_kit::folder_mod(df.mods, "M1", R"("enabled_by_default": false, "dependencies": ["M2"], "optional_dependencies": ["M3"])");
  mods_kit::folder_mod(df.mods, "M2", R"("enabled_by_default": false, "dependencies": ["M4"])");
  mods_kit::folder_mod(df.mods, "M3", R"("enabled_by_default": false)");
  mods_kit::folder_mod(df.mods, "M4", R"("enabled_by_default": false)");
  open({"M1", "M2", "M3", "M4"});
  reg->set_enabled("M1", true, false);
  EXPECT_EQ(reg->dependency_enabled_mods(), (IdSet{"M2", "M4"}));
  reg->set_enabled("M1", false, false);
  EXPECT_EQ(reg->dependency_enabled_mods(), IdSet{});

  reg->set_enabled("M1", true, false);
  reg->set_enabled("M2", true, false);
  reg->set_enabled("M1", false, false);
  EXPECT_EQ(reg->dependency_enabled_mods(), IdSet{"M4"}) << "M2, still enabled, needs M4";
  EXPECT_EQ(reg->enabled_mods(), IdSet{"M2"});
}

TEST_F(ModList, AFlaggedModCannotSwitchAndAsksForNoSave) {
  four_mods();
  open({"M1", "M2", "M3", "M4"});
  reg->add_flagged_mod_for_tests("M2", {mods::FlagReason::ModCausesIssues, {-1, -1, -1, ""}});
  reg->set_enabled("M2", false, true);
  reg->set_enabled("M3", true, false);
  EXPECT_EQ(reg->enabled_mods(), (IdSet{"M2", "M3"}));
  EXPECT_TRUE(written().empty());
}

struct MoveCase {
  std::string mod;
  std::size_t position;
  Ids order;
};

TEST_F(ModList, MovingAModPlacesItAtThePositionOrLastAndAlwaysSaves) {
  for (const char* id : {"M1", "M2", "M3"}) mods_kit::folder_mod(df.mods, id);
  const MoveCase cases[] = {
      {"M1", 1, {"M2", "M1", "M3"}}, {"M1", 2, {"M2", "M3", "M1"}}, {"M1", 7, {"M2", "M3", "M1"}},
      {"M3", 0, {"M3", "M1", "M2"}}, {"M2", 1, {"M1", "M2", "M3"}},
  };
  for (const MoveCase& c : cases) {
    fs::remove(list);
    open({"M1", "M2", "M3"});
    reg->move_mod_in_order("", c.mod, c.position);
    EXPECT_EQ(reg->mod_order_ids(), c.order) << c.mod << " to " << c.position;
    reg->move_mod_in_order("unregistered", "M1", 0);
    reg->move_mod_in_order("", "gone", 0);
    EXPECT_EQ(reg->mod_order_ids(), c.order);
    reg->stop_save_thread();
    ASSERT_TRUE(fs::exists(list)) << c.mod << " to " << c.position;
    nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
    EXPECT_EQ(doc["mod_order"].get<Ids>(), c.order);
  }
}

TEST_F(ModList, EachBurstOfChangesIsWrittenOnceAfterItsQuietPeriod) {
  four_mods();
  kit::write_file(list, R"({"enabled_mods": [], "mod_order": []})");
  open({"M1", "M2", "M3", "M4"}, kHeld);
  for (int i = 0; i < 10; ++i) reg->set_enabled("M1", i % 2 == 0, true);
  EXPECT_EQ(written(), std::vector<fs::path>{list});
  EXPECT_EQ(kit::read_file(list.string() + ".bak"), R"({"enabled_mods": [], "mod_order": []})");
  EXPECT_EQ(kit::read_file(list),
            "{\n    \"enabled_mods\": [\n        \"M2\"\n    ],\n    \"latest_game_mode\": \"\",\n"
            "    \"mod_order\": [\n        \"M1\",\n"
            "        \"M2\",\n        \"M3\",\n        \"M4\"\n    ]\n}\n");

  // A settings request with a list change: the settings go first.
  reg->queue_mod_config_save("M2");
  reg->set_enabled("M3", true, true);
  EXPECT_EQ(written(), (std::vector<fs::path>{list, df.mod_config / "M2.json", list}));
  nlohmann::json config = nlohmann::json::parse(kit::read_file(df.mod_config / "M2.json"));
  EXPECT_EQ(config["mod_id"], "M2");

  // A request for a mod closed before the write writes nothing for it.
  reg->queue_mod_config_save("M4");
  reg->close_all();
  EXPECT_EQ(written().size(), 3u);
  EXPECT_FALSE(fs::exists(df.mod_config / "M4.json"));
}

// Another copy of the program shares the data folder and changed another
// setting of the same mod after this copy read the file: the save thread's
// write keeps it, and a setting both changed takes this copy's, the later.
TEST_F(ModList, TheSaveThreadWritesOnlyThisCopysSettingsOverTheFile) {
  mods_kit::folder_mod(df.mods, "M1", R"("config_schema": {"options": [
      {"id": "mine", "name": "Mine", "type": "Bool", "default": false},
      {"id": "theirs", "name": "Theirs", "type": "Number", "min": 0, "max": 9, "precision": 0, "default": 1},
      {"id": "both", "name": "Both", "type": "String", "default": "start"}]})");
  open({"M1"});
  runtime::config::Config* config = reg->config_for("M1");
  ASSERT_NE(config, nullptr);
  const fs::path file = df.mod_config / "M1.json";
  nlohmann::json other = {{"mod_id", "M1"}, {"mod_version", "1.0.0"}, {"runtime_version", "0.1.9"},
                          {"storage", {{"mine", false}, {"theirs", 7}, {"both", "theirs"}}}};
  kit::write_file(file, other.dump(4));  // the other copy's write

  config->set_value("mine", true);
  config->set_value("both", std::string("mine"));
  reg->queue_mod_config_save("M1");
  ASSERT_EQ(written(), std::vector<fs::path>{file});
  const nlohmann::json stored = nlohmann::json::parse(kit::read_file(file))["storage"];
  EXPECT_EQ(stored["mine"], true);
  EXPECT_EQ(stored["theirs"], 7);
  EXPECT_EQ(stored["both"], "mine");

  // Written once: a later request with no new change leaves the file alone.
  other = nlohmann::json::parse(kit::read_file(file));
  other["storage"]["theirs"] = 8;
  kit::write_file(file, other.dump(4));
  reg->queue_mod_config_save("M1");
  EXPECT_EQ(written().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(file))["storage"]["theirs"], 8);
}

// A copy of the program in a child process on the fixture's data folder:
// it opens the mods and reads the list, says so, and at the parent's word
// makes its change and ends, its save thread writing what is pending.
struct Copy {
  pid_t pid = -1;
  int ready = -1, go = -1;  // the parent's ends
};

// Two copies on one data folder, both opened before either writes: each
// one's switches, move and game mode go over what the other wrote, whichever
// writes first or both at once, and a copy that changed nothing leaves the
// file as it is. Entries of mods missing here ("ghost") are kept.
TEST_F(ModList, TwoCopiesKeepEachOthersListChanges) {
#if defined(__SANITIZE_THREAD__)
  // A copy forked from the fixture's threads starts a save thread of its
  // own, which ThreadSanitizer refuses in a child of a threaded process; the
  // other builds run the copies.
  GTEST_SKIP() << "copies forked from a threaded process cannot start threads under ThreadSanitizer";
#endif
  for (const char* id : {"M1", "M2", "M3"}) mods_kit::folder_mod(df.mods, id, R"("enabled_by_default": false)");
  const std::string start = R"({"enabled_mods": ["M2", "ghost"], "mod_order": ["M1", "ghost", "M2", "M3"]})";
  using Change = std::function<void(mods::ModRegistry&)>;
  const Change enable_m1 = [](mods::ModRegistry& r) { r.set_enabled("M1", true, true); };
  const Change disable_m2 = [](mods::ModRegistry& r) { r.set_enabled("M2", false, true); };
  const Change m3_first = [](mods::ModRegistry& r) { r.move_mod_in_order("", "M3", 0); };
  const Change m1_last = [](mods::ModRegistry& r) { r.move_mod_in_order("", "M1", 2); };
  const Change nothing = [](mods::ModRegistry& r) { r.set_enabled("M2", true, true); };  // on already: a save, no change
  const Change arena = [](mods::ModRegistry& r) { r.set_latest_game_mode("arena"); };
  struct Case {
    const char* what;
    Change a, b;
    bool b_changes;
    Ids enabled, order;
    const char* latest;
  };
  const Case cases[] = {
      {"A enables M1, B disables M2", enable_m1, disable_m2, true, {"M1", "ghost"}, {"M1", "ghost", "M2", "M3"}, ""},
      {"A moves M3 first, B changes nothing", m3_first, nothing, false, {"M2", "ghost"}, {"M3", "ghost", "M1", "M2"}, ""},
      {"A enables M1, B moves M3 first", enable_m1, m3_first, true, {"M1", "M2", "ghost"}, {"M3", "ghost", "M1", "M2"}, ""},
      // Each copy's own move stands, whichever writes last.
      {"A moves M3 first, B moves M1 last", m3_first, m1_last, true, {"M2", "ghost"}, {"M3", "ghost", "M2", "M1"}, ""},
      {"A starts a game mode, B enables M1", arena, enable_m1, true, {"M1", "M2", "ghost"}, {"M1", "ghost", "M2", "M3"},
       "arena"},
  };
  auto start_copy = [&](const Change& change) {
    int up[2], down[2];
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(down), 0);
    Copy copy{fork(), up[0], down[1]};
    if (copy.pid == 0) {
      close(up[0]);
      close(down[1]);
      open({"M1", "M2", "M3"});
      char c = 1;
      (void)!write(up[1], &c, 1);
      if (read(down[0], &c, 1) == 1) change(*reg);
      reg->stop_save_thread();
      ::_exit(reg && reg->mod_order_ids().size() == 3 ? 0 : 1);  // the parent's failures are no child's
    }
    close(up[1]);
    close(down[0]);
    char c = 0;
    EXPECT_EQ(read(copy.ready, &c, 1), 1) << "the copy opened its mods";
    return copy;
  };
  auto let_go = [](const Copy& copy) {
    (void)!write(copy.go, "g", 1);
    close(copy.go);
  };
  auto finish = [](const Copy& copy) {
    int status = -1;
    EXPECT_EQ(waitpid(copy.pid, &status, 0), copy.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(copy.ready);
  };
  for (const Case& c : cases) {
    for (const char* schedule : {"A, then B", "B, then A", "at once", "at once", "at once", "at once"}) {
      SCOPED_TRACE(std::string(c.what) + "; " + schedule);
      fs::remove(list.string() + ".bak");
      kit::write_file(list, start);
      const Copy a = start_copy(c.a), b = start_copy(c.b);
      const std::string order(schedule);
      if (order == "at once") {
        let_go(a);
        let_go(b);
        finish(a);
        finish(b);
      } else {
        for (const Copy* copy : order[0] == 'A' ? std::array{&a, &b} : std::array{&b, &a}) {
          const std::string before = kit::read_file(list);
          let_go(*copy);
          finish(*copy);
          if (copy == &b && !c.b_changes) {
            EXPECT_TRUE(kit::read_file(list) == before) << "a copy that changed nothing wrote the list";
          }
        }
      }
      const nlohmann::json doc = nlohmann::json::parse(kit::read_file(list), nullptr, false);
      ASSERT_TRUE(doc.is_object()) << kit::read_file(list);
      EXPECT_EQ(doc["enabled_mods"].get<Ids>(), c.enabled);
      EXPECT_EQ(doc["mod_order"].get<Ids>(), c.order);
      EXPECT_EQ(doc["latest_game_mode"], c.latest);
    }
  }
}

TEST_F(ModList, AStopRightAfterAChangeStillWritesIt) {
  four_mods();
  open({"M1", "M2", "M3", "M4"});
  reg->set_enabled("M3", true, true);
  reg->stop_save_thread();
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
  EXPECT_EQ(doc["enabled_mods"].get<Ids>(), (Ids{"M2", "M3"}));
}

// Another copy holds the data folder past the save thread's whole wait:
// the list's changes are kept, the newest with them, and written as soon as
// the folder is free, with no request from the player. The deadlines only
// end a hung run.
TEST_F(ModList, AListChangeKeptForAHeldFolderLandsWithTheNewestOnceItIsFree) {
  four_mods();
  open({"M1", "M2", "M3", "M4"});
  std::optional<kit::OtherHolder> other(std::in_place, df.data);
  testing::internal::CaptureStderr();
  reg->set_enabled("M3", true, true);
  const auto waits = [&] {
    const std::vector<fs::path> files = platform::fs::files_waiting_for_locks();
    return std::find(files.begin(), files.end(), list) != files.end();
  };
  const auto until = std::chrono::steady_clock::now() + platform::fs::kLockWaitLimit + kSafety;
  while (!waits() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(waits()) << "the write's wait ran out";
  reg->set_enabled("M4", true, true);
  // Past the newer change's quiet period and its own try: what lands once
  // the folder is free is written by the thread itself.
  std::this_thread::sleep_for(kQuiet + 1s);
  other.reset();
  EXPECT_EQ(written_when(1), std::vector<fs::path>{list});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(list))["enabled_mods"].get<Ids>(), (Ids{"M2", "M3", "M4"})) << err;
  EXPECT_FALSE(waits());
  reg->stop_save_thread();
  platform::fs::reset_lock_waits_for_tests();
}

TEST_F(ModList, QueriesAnswerUnknownIdsWithEmptyResults) {
  mods_kit::folder_mod(df.mods, "M1", R"("custom_gamemode": true, "enabled_by_default": false)");
  mods_kit::folder_mod(df.mods, "M2", R"("dependencies": ["M1:1.0.0", "M3:2.0.0"], "optional_dependencies": ["M5"])");
  mods_kit::folder_mod(df.mods, "M3");
  open({"M1", "M2", "M3"});
  EXPECT_EQ(reg->summaries_for_game("").size(), 3u);
  EXPECT_TRUE(reg->summaries_for_game("nope").empty());
  EXPECT_EQ(reg->count_game_mode_mods("zvk", true), 1u);
  EXPECT_EQ(reg->count_game_mode_mods("zvk", false), 1u) << "M1 is on as M2's dependency";
  EXPECT_EQ(reg->count_game_mode_mods("nope", true), 0u);
  EXPECT_EQ(reg->count_game_mode_mods("", true), 1u) << "no game id selects every mod";
  EXPECT_EQ(reg->count_game_mode_mods("", false), 1u);
  EXPECT_EQ(mods::mod_flag_reason_text(mods::FlagReason::None), "Reason is unknown");
  EXPECT_EQ(mods::mod_flag_reason_text(static_cast<mods::FlagReason>(9)), "Reason is unknown");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(reg->config_value(3, "x")));
  EXPECT_EQ(reg->mod_id_for_file("M2"), "M2");
  EXPECT_EQ(reg->mod_id_for_file("M9"), "");

  runtime::set_program_version({0, 1, 0, "-beta"});  // the fixtures' minimum, in its suffix only
  runtime::RegisteredGame game;
  game.mod_game_id = "zvk";
  std::uint32_t used = 1;
  testing::internal::CaptureStdout();
  std::vector<mods::LoadErrorRecord> errors = reg->load_enabled_mods(game, "other", nullptr, 0x81000000u, used);
  testing::internal::GetCapturedStdout();
  // M1 is a game mode of another id, so not loaded; M3 is too old for M2.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].code, 3u);
  EXPECT_EQ(errors[0].detail, "M1");
  EXPECT_EQ(errors[1].code, 4u);
  testing::internal::CaptureStdout();
  errors = reg->load_enabled_mods(game, "M1", nullptr, 0x81000000u, used);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].detail, "requires mod \"M3\" 2.0.0, got 1.0.0");
  EXPECT_EQ(reg->loaded_game_index(), -1) << "a failed load is undone";
}

// The quiet period itself ends a burst: no stop and no hand from the test.
TEST_F(ModList, AChangeIsWrittenWhenItsQuietPeriodEnds) {
  four_mods();
  open({"M1", "M2", "M3", "M4"});
  reg->set_enabled("M3", true, true);
  EXPECT_EQ(written_when(1), std::vector<fs::path>{list});
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
  EXPECT_EQ(doc["enabled_mods"].get<Ids>(), (Ids{"M2", "M3"}));
}

TEST_F(ModList, TwoBurstsApartGiveTwoWrites) {
  four_mods();
  open({"M1", "M2", "M3", "M4"}, kHeld);
  for (int i = 0; i < 5; ++i) reg->set_enabled("M3", i % 2 == 0, true);
  EXPECT_EQ(written(), std::vector<fs::path>{list});
  for (int i = 0; i < 5; ++i) reg->move_mod_in_order("", "M4", static_cast<std::size_t>(i % 4));
  EXPECT_EQ(written(), (std::vector<fs::path>{list, list}));
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
  EXPECT_EQ(doc["mod_order"].get<Ids>(), (Ids{"M4", "M1", "M2", "M3"})) << "the last move, to the front";
  EXPECT_EQ(doc["enabled_mods"].get<Ids>(), (Ids{"M2", "M3"}));
}

TEST_F(ModList, SettingsOfAModWhoseIdIsNoPlainFileNameAreNeverWritten) {
  const std::pair<const char*, const char*> mods_by_folder[] = {
      {"m1", "a/b"}, {"m2", ".."}, {"m3", "."}, {"m4", ""}, {"m5", "c:b"}, {"m6", "ok"}};
  for (const auto& [folder, id] : mods_by_folder) {
    fs::create_directories(df.mods / folder);
    kit::write_file(df.mods / folder / "mod.json", mods_kit::manifest(id));
  }
  open({"m6"});
  std::string param;
  for (const char* folder : {"m1", "m2", "m3", "m4", "m5"})
    EXPECT_EQ(reg->open_one_mod(df.mods / folder, param, {}, true), mods::ModOpenError::InvalidManifestSchema);
  for (const auto& [folder, id] : mods_by_folder) reg->queue_mod_config_save(id);
  reg->stop_save_thread();
  std::set<fs::path> files;
  for (const fs::path& root : {df.data, df.mod_config})
    for (const fs::directory_entry& e : fs::directory_iterator(root))
      if (e.is_regular_file()) files.insert(e.path());
  EXPECT_EQ(files, std::set<fs::path>{df.mod_config / "ok.json"});
  EXPECT_FALSE(fs::exists(df.mod_config / "a"));
}

TEST_F(ModList, ARefreshReopensTheFolderAndEnablesWhatTheFileLists) {
  four_mods();
  open({"M1", "M2", "M3", "M4"});
  reg->set_enabled("M3", true, true);
  reg->move_mod_in_order("", "M4", 0);
  reg->stop_save_thread();
  reg->set_enabled("M1", true, false);  // never saved: gone after the refresh
  mods_kit::folder_mod(df.mods, "M5");  // new since the last opening, on by default
  testing::internal::CaptureStdout();
  EXPECT_TRUE(reg->open_folder_mods(df.mods).empty());
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(reg->enabled_mods().empty()) << "closing forgets what was enabled";
  reg->load_mod_list();
  EXPECT_EQ(reg->enabled_mods(), (IdSet{"M2", "M3", "M5"}));
  const Ids order = reg->mod_order_ids();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(Ids(order.end() - 4, order.end()), (Ids{"M4", "M1", "M2", "M3"})) << "listed mods after the new one";
}

TEST_F(ModList, ASwitchMadeJustBeforeARescanIsKeptAndWritten) {
  four_mods();
  // What Refresh and every install do, and the overwrite answer: a close,
  // here long enough for the save thread's write to fall inside it.
  const std::pair<const char*, std::function<void(mods::ModRegistry&)>> rescans[] = {
      {"a rescan 50 ms later", [](mods::ModRegistry& r) {
         std::this_thread::sleep_for(50ms);
         r.open_folder_mods(r.mods_json_path().parent_path() / "mods");
         r.load_mod_list();
       }},
      {"a close, then a rescan", [](mods::ModRegistry& r) {
         r.close_all();
         std::this_thread::sleep_for(kQuiet * 3);
         r.open_folder_mods(r.mods_json_path().parent_path() / "mods");
         r.load_mod_list();
       }},
  };
  for (const auto& [what, rescan] : rescans) {
    SCOPED_TRACE(what);
    kit::write_file(list, R"({"enabled_mods": ["M3"], "mod_order": []})");
    open({"M1", "M2", "M3", "M4"});
    reg->set_enabled("M1", true, true);
    reg->set_enabled("M2", false, true);  // on by default, and never listed
    testing::internal::CaptureStdout();
    rescan(*reg);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reg->enabled_mods(), (IdSet{"M1", "M3"}));
    reg->stop_save_thread();
    nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
    EXPECT_EQ(doc["enabled_mods"].get<Ids>(), (Ids{"M1", "M3"}));
    // Once written, the file alone says it.
    open({"M1", "M2", "M3", "M4"});
    EXPECT_EQ(reg->enabled_mods(), (IdSet{"M1", "M3"}));
  }
}

// A move stands through a rescan that reads the list before the move is
// written, and one that may fall while the write is under way; once
// written, the order here is the file's.
TEST_F(ModList, AMoveMadeJustBeforeARescanKeepsItsPlaceHereAndInTheFile) {
  four_mods();
  kit::write_file(list, R"({"enabled_mods": [], "mod_order": ["M1", "M2", "M3", "M4"]})");
  open({"M1", "M2", "M3", "M4"});
  reg->move_mod_in_order("", "M4", 0);
  for (const auto wait : {0ms, kQuiet}) {
    SCOPED_TRACE(wait.count());
    std::this_thread::sleep_for(wait);
    testing::internal::CaptureStdout();
    reg->open_folder_mods(reg->mods_json_path().parent_path() / "mods");
    reg->load_mod_list();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reg->mod_order_ids(), (Ids{"M4", "M1", "M2", "M3"}));
  }
  reg->stop_save_thread();
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
  EXPECT_EQ(doc["mod_order"].get<Ids>(), reg->mod_order_ids());
}

// Mods the list names that are missing now (never seen here), or cannot be
// read at this scan, keep their places and switches through a write.
TEST_F(ModList, AWriteKeepsTheListedModsThatAreMissingOrDamagedNow) {
  four_mods();
  mods_kit::folder_mod(df.mods, "M1");  // on by default: a list that lost it would switch it back on
  const std::string good = kit::read_file(df.mods / "M1" / "mod.json");
  std::string many = R"({"enabled_mods": ["M2", "ghost"], "mod_order": ["M3", "ghost", "M1", "M2", "M4")";
  for (int i = 0; i < 100000; ++i) many += ", \"gone" + std::to_string(i) + "\"";
  kit::write_file(list, many + "]}");
  kit::write_file(df.mods / "M1" / "mod.json", "{ damaged");
  open({"M2", "M3", "M4"});
  reg->set_enabled("M4", true, true);
  reg->stop_save_thread();
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
  const Ids order = doc["mod_order"].get<Ids>();
  ASSERT_EQ(order.size(), 100005u);
  EXPECT_EQ(Ids(order.begin(), order.begin() + 5), (Ids{"M3", "ghost", "M1", "M2", "M4"}));
  EXPECT_EQ(order.back(), "gone99999");
  EXPECT_EQ(doc["enabled_mods"].get<Ids>(), (Ids{"M2", "M4", "ghost"}));

  kit::write_file(df.mods / "M1" / "mod.json", good);
  open({"M1", "M2", "M3", "M4"});
  EXPECT_EQ(reg->enabled_mods(), (IdSet{"M2", "M4"})) << "M1 comes back off, as the player left it";
  EXPECT_EQ(reg->mod_order_ids(), (Ids{"M3", "M1", "M2", "M4"}));
}

TEST_F(ModList, ContainerTypesRefuseUnknownContentDottedAndTakenExtensions) {
  open({});
  struct Case {
    const char* extension;
    std::vector<std::size_t> content;
    bool accepted;
  };
  const Case cases[] = {
      {"pak", {0, 1}, true}, {"pak", {}, false},   {"zmod", {}, false}, {"tar.gz", {}, false},
      {".zip", {}, false},   {"zip", {2}, false}, {"zip", {1}, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reg->register_container_type(c.extension, c.content, false), c.accepted) << c.extension;
  // A registered extension opens as an archive that needs no manifest; its
  // content is limited to the listed types.
  mods_kit::write_zip(df.mods / "hats.zip", {{"patch.bps", "BPS1"}, {"mod_syms.bin", "x"}});
  testing::internal::CaptureStdout();
  std::vector<mods::ModOpenErrorDetails> failures = reg->open_folder_mods(df.mods);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(failures.empty());
  EXPECT_NE(out.find("Opening mod hats\n"), std::string::npos) << out;
  std::optional<std::size_t> hats = reg->opened_mod_index("hats");
  ASSERT_TRUE(hats.has_value());
  EXPECT_EQ(reg->opened_mods()[*hats].content_type_ids, std::vector<std::size_t>{reg->rom_patch_content_type()});
}

// The minimum program version a mod needs, against the program's own.
TEST_F(ModList, ContentIsActivatedOnlyForAProgramAtLeastAsNewAsTheModNeeds) {
  struct Case {
    const char* minimum;
    runtime::SemVer program;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"1.2.3", {1, 2, 3, ""}, 0},     {"1.2.3-rc", {1, 2, 3, ""}, 0}, {"1.2.3", {1, 2, 3, "-beta"}, 0},
      {"1.2.2", {1, 2, 3, ""}, 0},     {"0.9.9", {1, 0, 0, ""}, 0},    {"1.2.4", {1, 2, 3, ""}, 2},
      {"1.3.0", {1, 2, 9, ""}, 2},     {"2.0.0", {1, 9, 9, ""}, 2},
  };
  runtime::RegisteredGame game;
  game.mod_game_id = "zvk";
  for (const Case& c : cases) {
    fs::remove_all(df.mods);
    fs::create_directories(df.mods / "code");
    std::string m = mods_kit::manifest("code");
    m.replace(m.find("\"0.1.0\""), 7, std::string("\"") + c.minimum + "\"");
    // A code mod with no sections: its code loads and takes no space.
    const std::vector<std::uint8_t> no_code = kit::ModSymbolsBuilder{}.build();
    mods_kit::write_zip(df.mods / "code.zmod", {{"mod.json", m},
                                                {"mod_syms.bin", std::string(no_code.begin(), no_code.end())},
                                                {"mod_binary.bin", ""}});
    reg = std::make_unique<mods::ModRegistry>(kQuiet);
    reg->register_game_id("zvk");
    std::string param;
    ASSERT_EQ(reg->open_one_mod(df.mods / "code.zmod", param, {}, true), mods::ModOpenError::Good) << param;
    reg->set_enabled("code", true, false);
    runtime::set_program_version(c.program);
    std::uint32_t used = 0;
    testing::internal::CaptureStdout();
    std::vector<mods::LoadErrorRecord> errors = reg->load_enabled_mods(game, "", nullptr, 0x81000000u, used);
    testing::internal::GetCapturedStdout();
    if (c.code == 0) {
      EXPECT_TRUE(errors.empty()) << c.minimum;
      EXPECT_EQ(reg->code_mod_indices(), std::vector<std::size_t>{0}) << "the code content was activated";
    } else {
      ASSERT_EQ(errors.size(), 1u) << c.minimum;
      EXPECT_EQ(errors[0].code, c.code);
      EXPECT_EQ(errors[0].detail, c.minimum);
      EXPECT_TRUE(reg->code_mod_indices().empty()) << "nothing runs for a refused mod";
    }
  }
  runtime::set_program_version({});
}

TEST_F(ModList, WhileAGameIsLoadedOnlyItsRuntimeToggleableModsSwitch) {
  mods_kit::folder_mod(df.mods, "plain", R"("enabled_by_default": false)");
  mods_kit::folder_mod(df.mods, "foreign", R"("enabled_by_default": false)", "other");
  fs::create_directories(df.mods / "code");
  mods_kit::folder_mod(df.mods, "code", R"("enabled_by_default": false)");
  kit::write_file(df.mods / "code" / "mod_syms.bin", "x");
  reg = std::make_unique<mods::ModRegistry>(kQuiet);
  reg->register_game_id("zvk");
  reg->register_game_id("other");
  std::string param;
  for (const char* id : {"plain", "foreign", "code"})
    ASSERT_EQ(reg->open_one_mod(df.mods / id, param, {}, true), mods::ModOpenError::Good) << id;
  runtime::set_program_version({1, 0, 0, ""});
  runtime::RegisteredGame game;
  game.mod_game_id = "zvk";
  std::uint32_t used = 0;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(reg->load_enabled_mods(game, "", nullptr, 0x81000000u, used).empty());
  testing::internal::GetCapturedStdout();
  for (const char* id : {"plain", "foreign", "code"}) reg->set_enabled(id, true, false);
  EXPECT_EQ(reg->enabled_mods(), IdSet{"plain"}) << "another game's mod and a code mod wait for the next start";
  reg->set_enabled("plain", false, false);
  EXPECT_TRUE(reg->enabled_mods().empty());
  reg->reset_loaded_state();
  reg->set_enabled("code", true, false);
  EXPECT_EQ(reg->enabled_mods(), IdSet{"code"}) << "with no game loaded every mod switches";
  runtime::set_program_version({});
}

TEST_F(ModList, ImportNamesComeFromTheModsSymbols) {
  four_mods();
  open({"M1", "M2", "M3", "M4"});
  kit::ModSymbolsBuilder b;
  b.dependencies = {b.name("dep_a"), b.name("dep_b")};
  b.imports = {{b.name("imp0"), 0}, {b.name("imp1"), 1}};
  testing::internal::CaptureStdout();
  ASSERT_EQ(xlate::load_mod_symbol_file(b.build(), {}, {}, reg->recompiler_context_for_tests(1)), 0);
  testing::internal::GetCapturedStdout();
  using Names = std::pair<std::string, std::string>;
  EXPECT_EQ(reg->import_names(1, 0), (Names{"dep_a", "imp0"}));
  EXPECT_EQ(reg->import_names(1, 1), (Names{"dep_b", "imp1"}));
  EXPECT_EQ(reg->import_names(1, 2), Names{}) << "past the imports";
  EXPECT_EQ(reg->import_names(0, 0), Names{}) << "a mod whose code is not loaded has no imports";
  EXPECT_EQ(reg->import_names(4, 0), Names{}) << "past the opened mods";
}

}  // namespace

// A modder writes the manifest from the README: its example loads, settings
// and all.
TEST_F(ModList, TheReadmesExampleManifestLoads) {
  const std::string readme = kit::read_file(kit::build_path(ZVK_README));
  const std::string fence = "```json\n";
  const std::size_t start = readme.find(fence);
  ASSERT_NE(start, std::string::npos) << "the README shows a mod.json";
  const std::size_t end = readme.find("```", start + fence.size());
  ASSERT_NE(end, std::string::npos);
  fs::create_directories(df.mods / "example");
  kit::write_file(df.mods / "example" / "mod.json", readme.substr(start + fence.size(), end - start - fence.size()));
  open({"example"});
  std::optional<std::size_t> index = reg->opened_mod_index("violet_checker");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(reg->opened_mods()[*index].config.option_count(), 1u);
}
