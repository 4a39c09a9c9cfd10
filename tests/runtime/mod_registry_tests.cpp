// The registry over fixture mods: load order and enabling from the mod list,
// required mods, moving in the order, and the save thread's writes.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "mod_fixtures.h"
#include "runtime/mods.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;
using namespace std::chrono_literals;
using Ids = std::vector<std::string>;
using IdSet = std::set<std::string, std::less<>>;
constexpr auto kQuiet = 150ms;

class ModList : public ::testing::Test {
 protected:
  mods_kit::DataFolder df;
  fs::path list = df.data / "mods.json";
  std::unique_ptr<mods::ModRegistry> reg;
  std::mutex writes_mutex;
  std::vector<fs::path> writes;

  // Opens the named folder mods in this order, then reads the list.
  void open(const std::vector<std::string>& ids) {
    reg = std::make_unique<mods::ModRegistry>(kQuiet);
    reg->register_game_id("zvk");
    reg->set_mods_json_path(list);
    reg->set_save_observer([this](const fs::path& p) {
      std::lock_guard lock(writes_mutex);
      writes.push_back(p);
    });
    std::string param;
    for (const std::string& id : ids) ASSERT_EQ(reg->open_one_mod(df.mods / id, param, {}, true), mods::ModOpenError::Good);
    reg->load_mod_list();
  }
  std::vector<fs::path> written() {
    std::this_thread::sleep_for(kQuiet * 4);
    std::lock_guard lock(writes_mutex);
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
  open({"M1", "M2", "M3", "M4"});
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

TEST_F(ModList, AStopRightAfterAChangeStillWritesIt) {
  four_mods();
  open({"M1", "M2", "M3", "M4"});
  reg->set_enabled("M3", true, true);
  reg->stop_save_thread();
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(list));
  EXPECT_EQ(doc["enabled_mods"].get<Ids>(), (Ids{"M2", "M3"}));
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

}  // namespace
