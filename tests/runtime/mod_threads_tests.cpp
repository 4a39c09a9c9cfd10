// The mod system's public functions from several threads at once, as the
// menus, the save thread and a refresh of the mods folder use it; run under
// ThreadSanitizer by tools/test-threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mod_fixtures.h"
#include "runtime/mods.h"

namespace {

namespace mods = runtime::mods;
using namespace std::chrono_literals;

TEST(ModThreads, MenusSaveThreadAndRefreshShareTheRegistry) {
  mods_kit::DataFolder df;
  const char* const ids[] = {"M1", "M2", "M3", "M4"};
  for (const char* id : ids)
    mods_kit::folder_mod(df.mods, id,
                         R"("enabled_by_default": false, "config_schema": {"options": [
                             {"id": "on", "name": "On", "type": "Bool", "default": true}]})");
  mods::reset_mods_for_tests(5ms);
  {
    std::lock_guard lock(mods::api_mutex());
    mods::registry().register_game_id("zvk");
  }
  testing::internal::CaptureStdout();
  mods::init_mod_folders();
  mods::open_all_mods();

  std::atomic<bool> refreshing{true};
  std::thread refresher([&] {
    for (int i = 0; i < 20; ++i) {
      mods::open_all_mods();
      std::this_thread::sleep_for(1ms);
    }
    refreshing = false;
  });
  // The menus: toggles, moves, settings saves and every kind of query.
  std::uint64_t answers = 0;
  for (int i = 0; refreshing || i < 200; ++i) {
    const char* id = ids[i % 4];
    mods::change_mod_enabled(id, i % 3 != 0);
    mods::move_mod_in_order("", id, static_cast<std::size_t>(i % 5));
    {
      std::lock_guard lock(mods::api_mutex());
      mods::registry().queue_mod_config_save(id);
    }
    answers += mods::mod_is_enabled(id) + mods::mod_enabled_as_dependency(id);
    answers += mods::mods_for_game("").size() + mods::mods_for_game("zvk").size();
    answers += mods::count_game_mode_mods("", true) + mods::mod_order_position(id);
    answers += mods::find_mod_summary(id).has_value() + mods::mod_file_for_id(id).empty();
    answers += std::holds_alternative<bool>(mods::mod_config_value(0, "on"));
    answers += mods::latest_game_mode().size();
  }
  refresher.join();
  testing::internal::GetCapturedStdout();
  EXPECT_GT(answers, 0u);

  // After the last change the file on disk says what the registry holds.
  mods::change_mod_enabled("M2", true);
  mods::stop_mod_save_thread();
  nlohmann::json doc = nlohmann::json::parse(kit::read_file(df.data / "mods.json"));
  std::set<std::string, std::less<>> listed;
  for (const auto& e : doc["enabled_mods"]) listed.insert(e.get<std::string>());
  {
    std::lock_guard lock(mods::api_mutex());
    EXPECT_EQ(listed, mods::registry().enabled_mods());
    EXPECT_EQ(doc["mod_order"].get<std::vector<std::string>>(), mods::registry().mod_order_ids());
  }
  mods::reset_mods_for_tests();
}

}  // namespace
