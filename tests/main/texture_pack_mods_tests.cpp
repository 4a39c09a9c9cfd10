// Texture packs as mods: the mod system's content type fills the renderer
// bridge's set of enabled packs. The game's start queues every enabled pack
// (a ".tpz", or a mod whose archive or folder holds "render.json"), a switch
// during play queues the enable or disable, a move in the load order or a
// new opening of the mods (an install, a removal) queues an update, a pack's
// own switch option keeps it out, and the packs load in the mods' load
// order, checked here through the bridge's own drain of its queue.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/temp_folder.h"
#include "mod_fixtures.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"
#include "ui/renderer/render_app_context.h"
#include "ui/renderer/texture_pack_mods.h"

namespace {

namespace fs = std::filesystem;
namespace mods = runtime::mods;
using Ids = std::vector<std::string>;

constexpr char kDatabase[] = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": []})";
constexpr char kSwitchOption[] =
    R"("config_schema": {"options": [{"id": "_runtime_texture_pack_enabled", "name": "HD", "description": "d",
        "type": "Bool", "default": false}]})";

class TexturePackMods : public ::testing::Test {
 protected:
  mods_kit::DataFolder df;
  ui::renderer::TexturePackSets sets;

  void SetUp() override {
    mods::reset_mods_for_tests(std::chrono::milliseconds(20));
    {
      std::lock_guard lock(mods::api_mutex());
      mods::registry().register_game_id("zvk");
    }
    ui::renderer::register_texture_pack_mods();
    mods::init_mod_folders();
    runtime::set_program_version({1, 0, 0, ""});
    drain();  // what earlier tests of this program left queued
    sets = {};
  }
  void TearDown() override {
    {
      std::lock_guard lock(mods::api_mutex());
      mods::registry().reset_loaded_state();
    }
    mods::reset_mods_for_tests();
    runtime::set_program_version({});
    drain();
  }

  std::optional<Ids> drain() { return ui::renderer::drain_texture_pack_actions(sets); }

  // A ".tpz" as a pack author ships it: the database and no manifest.
  void tpz(const std::string& name) { mods_kit::write_zip(df.mods / (name + ".tpz"), {{"render.json", kDatabase}}); }
  // A mod of its own that carries a pack, as a folder or a ".zmod".
  void folder_pack(const std::string& id, const std::string& extra = R"("enabled_by_default": false)") {
    mods_kit::folder_mod(df.mods, id, extra);
    kit::write_file(df.mods / id / "render.json", kDatabase);
  }
  void zmod_pack(const std::string& id) {
    mods_kit::write_zip(df.mods / (id + ".zmod"),
                        {{"mod.json", mods_kit::manifest(id, R"("enabled_by_default": false)")}, {"render.json", kDatabase}});
  }
  void list(const Ids& enabled, const Ids& order) {
    nlohmann::json doc{{"enabled_mods", enabled}, {"mod_order", order}, {"latest_game_mode", ""}};
    kit::write_file(df.data / "mods.json", doc.dump());
  }
  void open() {
    testing::internal::CaptureStdout();
    mods::open_all_mods();
    testing::internal::GetCapturedStdout();
  }
  // Two enabled packs, stone then moss, and the game started.
  void two_packs_playing() {
    tpz("stone");
    tpz("moss");
    list({"stone", "moss"}, {"stone", "moss"});
    open();
    start_game();
    EXPECT_EQ(drain(), (Ids{"stone", "moss"}));
  }
  // The game's start: its enabled mods load.
  void start_game() {
    runtime::RegisteredGame game;
    game.mod_game_id = "zvk";
    std::uint32_t used = 0;
    testing::internal::CaptureStdout();
    std::vector<mods::LoadErrorRecord> errors;
    {
      std::lock_guard lock(mods::api_mutex());
      errors = mods::registry().load_enabled_mods(game, "", nullptr, 0x81000000u, used);
    }
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(errors.empty()) << errors.front().mod_id << " " << errors.front().code;
  }
};

TEST_F(TexturePackMods, ATpzOpensAsAModOfItsNameThatHoldsAPack) {
  tpz("stone");
  open();
  const std::optional<mods::ModSummary> summary = mods::find_mod_summary("stone");
  ASSERT_TRUE(summary) << "a .tpz is no longer skipped as a non-mod";
  EXPECT_EQ(summary->display_name, "stone");
  EXPECT_TRUE(summary->runtime_toggleable) << "a pack may be switched during play";
  EXPECT_EQ(mods::mod_file_for_id("stone"), df.mods / "stone.tpz");
  EXPECT_TRUE(mods::mod_is_enabled("stone")) << "a pack without a manifest is enabled by default";
}

TEST_F(TexturePackMods, TheGamesStartQueuesEveryEnabledPackInLoadOrder) {
  tpz("stone");
  folder_pack("moss");
  zmod_pack("ivy");
  mods_kit::folder_mod(df.mods, "plain", R"("enabled_by_default": false)");  // no pack
  folder_pack("off");                                                        // a pack, not enabled
  // Load order: ivy, stone, moss; byte-wise it would be ivy, moss, stone.
  list({"stone", "moss", "ivy", "plain"}, {"ivy", "stone", "plain", "off", "moss"});
  open();
  // Opening the mods asked for an update, which finds nothing enabled yet.
  EXPECT_EQ(drain(), Ids{});
  EXPECT_FALSE(drain()) << "nothing more was queued before the game's start";

  start_game();
  EXPECT_EQ(drain(), (Ids{"ivy", "stone", "moss"}));
}

TEST_F(TexturePackMods, SwitchingAPackDuringPlayQueuesItsEnableOrDisable) {
  tpz("stone");
  folder_pack("moss");
  list({"stone"}, {"stone", "moss"});
  open();
  start_game();
  EXPECT_EQ(drain(), Ids{"stone"});

  mods::change_mod_enabled("moss", true);
  EXPECT_EQ(drain(), (Ids{"stone", "moss"}));
  mods::change_mod_enabled("stone", false);
  EXPECT_EQ(drain(), Ids{"moss"});
  mods::change_mod_enabled("moss", false);
  EXPECT_EQ(drain(), Ids{}) << "the last pack off unloads them all";
}

TEST_F(TexturePackMods, SwitchingInTheLauncherWaitsForTheGamesStart) {
  tpz("stone");
  list({}, {"stone"});
  open();
  drain();
  mods::change_mod_enabled("stone", true);
  EXPECT_FALSE(drain()) << "no game runs: nothing for the renderer yet";
  start_game();
  EXPECT_EQ(drain(), Ids{"stone"});
}

TEST_F(TexturePackMods, AMoveInTheLoadOrderReloadsThePacksInTheNewOrder) {
  two_packs_playing();
  mods::move_mod_in_order("zvk", "stone", 1);
  EXPECT_EQ(drain(), (Ids{"moss", "stone"})) << "the later pack wins: stone now";
}

TEST_F(TexturePackMods, ReopeningTheModsQueuesAnUpdateAndAGonePackIsLeftOut) {
  two_packs_playing();
  {
    std::lock_guard lock(mods::api_mutex());
    mods::registry().reset_loaded_state();
  }
  fs::remove(df.mods / "stone.tpz");
  open();  // the mods menu's rescan after an install or a removal
  const std::optional<Ids> ids = drain();
  ASSERT_TRUE(ids) << "the new opening asked for an update";
  // The bridge still holds stone as enabled, now of no open mod: last. It
  // has no file any more, and the bridge leaves it out of the load rather
  // than fail every pack.
  EXPECT_EQ(*ids, (Ids{"moss", "stone"}));
  EXPECT_TRUE(mods::mod_file_for_id("stone").empty());
  EXPECT_FALSE(mods::mod_file_for_id("moss").empty());
}

TEST_F(TexturePackMods, APacksOwnSwitchOptionKeepsItOutWhileItsModIsEnabled) {
  folder_pack("hd", std::string(R"("enabled_by_default": false, )") + kSwitchOption);
  tpz("stone");
  list({"hd", "stone"}, {"hd", "stone"});
  open();
  start_game();
  EXPECT_EQ(drain(), Ids{"stone"}) << "hd's switch is off by default";

  // The mod menu queues the secondary switch when its option changes.
  ui::renderer::queue_texture_pack_secondary_enable("hd");
  EXPECT_EQ(drain(), (Ids{"hd", "stone"}));
}

TEST_F(TexturePackMods, AFailedLoadTakesBackThePacksItQueued) {
  tpz("stone");
  // A mod that needs a newer program than this one fails the whole load.
  mods_kit::folder_mod(df.mods, "future", R"("minimum_runtime_version": "9.0.0")");
  list({"stone", "future"}, {"stone", "future"});
  open();
  drain();
  runtime::RegisteredGame game;
  game.mod_game_id = "zvk";
  std::uint32_t used = 0;
  std::vector<mods::LoadErrorRecord> errors;
  testing::internal::CaptureStdout();
  {
    std::lock_guard lock(mods::api_mutex());
    errors = mods::registry().load_enabled_mods(game, "", nullptr, 0x81000000u, used);
  }
  testing::internal::GetCapturedStdout();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(drain(), Ids{}) << "the game does not start: stone is not left enabled";
}

TEST(TexturePackSwitch, ABooleanAsItIsATwoValuedChoiceOnPastItsFirst) {
  runtime::config::OptionDef flag;
  flag.id = "_runtime_texture_pack_enabled";
  flag.kind = runtime::config::OptionKind::Bool;
  flag.details = runtime::config::BoolDetails{};
  EXPECT_TRUE(ui::renderer::is_texture_pack_option(flag));
  EXPECT_EQ(ui::renderer::texture_pack_switch(flag, true), true);
  EXPECT_EQ(ui::renderer::texture_pack_switch(flag, false), false);
  EXPECT_FALSE(ui::renderer::texture_pack_switch(flag, std::uint32_t{1})) << "a value of the wrong kind";

  runtime::config::OptionDef choice = flag;
  choice.kind = runtime::config::OptionKind::Enum;
  choice.details = runtime::config::EnumDetails{{{0, "off", "Off"}, {1, "on", "On"}}, 0};
  EXPECT_TRUE(ui::renderer::is_texture_pack_option(choice));
  EXPECT_EQ(ui::renderer::texture_pack_switch(choice, std::uint32_t{0}), false);
  EXPECT_EQ(ui::renderer::texture_pack_switch(choice, std::uint32_t{1}), true);

  choice.id = "other";
  EXPECT_FALSE(ui::renderer::is_texture_pack_option(choice));
}

}  // namespace
