// The default launcher page, the game mode page and the mods menu, drawn by
// the document library's reference rasteriser and compared with goldens.
#include <gtest/gtest.h>

#include "screens_fixture.h"

namespace {
using namespace screens;
using mods_kit::folder_mod;

class ScreenPictures : public ScreensTest {};

TEST_F(ScreenPictures, DefaultLauncher) {
  start();
  frames(2);
  expect_golden("launcher");
}

TEST_F(ScreenPictures, GameModePage) {
  folder_mod(data->mods, "arena", R"("custom_gamemode": true, "display_name": "Arena")");
  folder_mod(data->mods, "duel", R"("custom_gamemode": true, "display_name": "Duel")");
  // Both mods are enabled and ordered here because start() opens the mods, so the file has to be
  // in place before it.
  write_mods_json(R"({"enabled_mods": ["arena", "duel"], "mod_order": ["arena", "duel"]})");
  verify_rom();
  start();
  frame();
  ui::GameOptionsMenu* options = ui::launcher_menu()->options_menu;
  // The click goes through send(), which opens the launcher's context around it; the frames after
  // it let the page settle before the picture.
  send(ui::launcher_context_id(), options->start_option, uitest::click());
  frames(3);
  expect_golden("game_mode_page");
}

TEST_F(ScreenPictures, ModsMenu) {
  folder_mod(data->mods, "hats", R"("display_name": "Hats", "authors": ["Ann", "Bo"], "dependencies": ["brims"],
      "description": "All the hats.", "short_description": "Hats for all")");
  folder_mod(data->mods, "brims", R"("display_name": "Brims", "short_description": "Wide ones")");
  write_mods_json(R"({"enabled_mods": ["hats"], "mod_order": ["hats", "brims"]})");
  // Without a launcher, frame() has no launcher context to bring up, so the modal opened below is
  // what gets drawn.
  start(false);
  ui::update_game_mod_id("zvk");
  // Works only after start(), as selecting a tab throws while there is no modal.
  ui::config::select_tab("mods");
  settings().open();
  ui::config::open_modal();
  settings().close();
  frames(3);
  expect_golden("mods_menu");
}

}  // namespace
