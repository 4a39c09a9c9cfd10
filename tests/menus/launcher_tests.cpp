// The launcher's default page and its game mode page over the real mod
// registry, driven by synthetic events and UI frames.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "kit/png_file.h"
#include "registry_fixture.h"
#include "screens_fixture.h"
#include "ui/game_mode_menu.h"

namespace {
using namespace screens;
using mods_kit::folder_mod;

// Plays the launcher through events sent to its elements. What the launcher should find, such as
// mods, mods.json or a stored ROM, is written before start(); after that a choice often needs a
// further frame() before its effect can be read.
class Launcher : public ScreensTest {
 protected:
  ui::GameOptionsMenu* options() { return ui::launcher_menu()->options_menu; }
  // Searches the current list on each call, so it stays right after the list has been replaced. An
  // unknown title records a failure without ending the test and gives null.
  ui::GameOption* option(const std::string& title) {
    for (ui::GameOption* o : options()->options)
      if (o->title == title) return o;
    ADD_FAILURE() << "no option " << title;
    return nullptr;
  }
  void choose(ui::GameOption* o) { send(ui::launcher_context_id(), o, uitest::click()); }
  std::string start_title() { return text_of(ui::launcher_context_id(), options()->start_option->label); }
  std::filesystem::path rom_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path p = data->folder / name;
    kit::write_file(p, std::string(bytes.begin(), bytes.end()));
    return p;
  }
  ui::GameModeMenu* mode_page() { return ui::launcher_menu()->game_mode_menu; }
  // Gives the titles as the labels hold them, markup escapes included, in page order with the base
  // game's entry first.
  std::vector<std::string> mode_titles() {
    std::vector<std::string> out;
    for (ui::GameModeOption* o : mode_page()->options) out.push_back(text_of(ui::launcher_context_id(), o->title_label));
    return out;
  }
  // Waits out the save thread's quiet period for the file to hold the key.
  nlohmann::json mods_json_with(const char* key) {
    // Tries up to 200 times, 10 ms apart, so about two seconds of sleeping at most. Parsing runs
    // without exceptions: a file caught half written gives a discarded value, fails is_object()
    // and is read again. A key that holds an empty string counts as not yet saved.
    for (int i = 0; i < 200; ++i) {
      std::error_code ec;
      if (std::filesystem::exists(data->data / "mods.json", ec)) {
        nlohmann::json j = nlohmann::json::parse(read(data->data / "mods.json"), nullptr, false);
        if (j.is_object() && j.contains(key) && !(j[key].is_string() && j[key].get<std::string>().empty())) return j;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A timeout gives a null JSON; calling value() on it throws, so the waiting test fails instead
    // of passing on a default.
    return {};
  }
  // Three game-mode mods: one enabled, one enabled only as a dependency of
  // an enabled mod, one disabled; "arena" carries a thumbnail.
  void game_mode_mods() {
    folder_mod(data->mods, "arena", R"("custom_gamemode": true, "display_name": "Arena")");
    const std::uint8_t pixel[4] = {255, 0, 0, 255};
    const std::vector<std::uint8_t> png = kit::pngFile(pixel, 1, 1);
    kit::write_file(data->mods / "arena" / "thumb.png", std::string(png.begin(), png.end()));
    folder_mod(data->mods, "brims", R"("custom_gamemode": true, "display_name": "Brims")");
    folder_mod(data->mods, "hats", R"("display_name": "Hats", "dependencies": ["brims"])");
    folder_mod(data->mods, "duel", R"("custom_gamemode": true, "display_name": "Duel")");
    // Expected on the page after the base game: Brims, then Arena. mod_order decides, although
    // enabled_mods names arena first; hats is no game mode and duel is not enabled, so neither is
    // listed.
    write_mods_json(R"({"enabled_mods": ["arena", "hats"], "mod_order": ["hats", "brims", "duel", "arena"]})");
  }
};

TEST_F(Launcher, LoadsARomWithoutStartingThenStartsOnTheSecondChoice) {
  start();
  frame();
  EXPECT_EQ(start_title(), "Load ROM");
  EXPECT_TRUE(ui::is_context_shown(ui::launcher_context_id()));
  // The dialog's answer is queued before the click that opens it: true with a path is an accepted
  // choice, false with no path a cancelled one.
  platform::dialogs::script({{true, {rom_file("pick.z64", rom.image())}}});
  choose(options()->start_option);
  EXPECT_EQ(start_title(), "Start Game");
  EXPECT_FALSE(runtime::game_started());
  EXPECT_TRUE(std::filesystem::exists(runtime::stored_rom_path(kGameId)));

  choose(options()->start_option);
  ASSERT_TRUE(runtime::game_started());
  EXPECT_EQ(runtime::current_game_id(), kGameId);
  // With no game mode mods present the second choice starts directly, and the mode id stays empty.
  EXPECT_EQ(runtime::current_game_mode_id(), "");
  EXPECT_TRUE(state->shown_contexts.empty());
  frame();  // a started game keeps the launcher away
  EXPECT_TRUE(state->shown_contexts.empty());
}

TEST_F(Launcher, EachImportFailureShowsItsSentenceAndKeepsLoadRom) {
  kit::RomBuilder other{0x4000};
  other.name("ANOTHER GAME");
  // Carries the name of the expected game but different contents, so it must get the wrong version
  // sentence, not the one for another game.
  const kit::RomBuilder other_version = kit::RomBuilder{0x4000}.name("GRAEL SKARNEL");
  struct Case {
    const char* what;
    // A function rather than a path, so each file is made in its own turn. The last case also
    // moves the data folder, which must not happen while the earlier ones run.
    std::function<std::filesystem::path()> file;
    std::string message;
  } cases[] = {
      // A file refused before its bytes were checked: the import's own reason.
      {"missing", [&] { return data->folder / "missing.z64"; }, "This ROM file can't be used: there is no such file."},
      {"empty", [&] { return rom_file("empty.z64", {}); }, "This ROM file can't be used: the file is empty."},
      {"junk", [&] { return rom_file("junk.bin", std::vector<std::uint8_t>(64, 0x5A)); },
       "This is not a valid ROM file."},
      {"another game", [&] { return rom_file("other.z64", other.image()); }, "This ROM is not the correct game."},
      {"another version", [&] { return rom_file("version.z64", other_version.image()); },
       "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of the "
       "game."},
      {"no room in the data folder",
       [&] {
         std::filesystem::path p = rom_file("good.z64", rom.image());
         // The ROM itself is good here, so storing it is the step left to fail.
         runtime::set_data_folder(data->folder / "good.z64");  // a file, not a folder
         return p;
       },
       "The ROM could not be stored in the data folder."},
  };
  start();
  for (const Case& c : cases) {
    platform::dialogs::script({{true, {c.file()}}});
    // Capturing begins after the case's file is made, and the comparison is exact: the choice may
    // print this one message and nothing else.
    testing::internal::CaptureStdout();
    choose(options()->start_option);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] " + c.message + "\n") << c.what;
    EXPECT_EQ(start_title(), "Load ROM") << c.what;
    // Undoes the last case's change of folder; for the others it changes nothing.
    runtime::set_data_folder(data->data);
  }
  // A cancelled dialog says nothing and changes nothing.
  platform::dialogs::script({{false, {}}});
  testing::internal::CaptureStdout();
  choose(options()->start_option);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(start_title(), "Load ROM");
  EXPECT_FALSE(runtime::game_started());
}

TEST(LauncherText, ImportResultMessages) {
  // Codes 0 and 8 have no sentence and give empty text. Code 1 takes the second argument and puts
  // it after its fixed opening, with a full stop added.
  EXPECT_EQ(ui::rom_import_error_text(0), "");
  EXPECT_EQ(ui::rom_import_error_text(4), "This game isn't supported yet.");
  EXPECT_EQ(ui::rom_import_error_text(6), "An unknown error has occurred.");
  EXPECT_EQ(ui::rom_import_error_text(8), "");
  EXPECT_EQ(ui::rom_import_error_text(1, "the file is empty"), "This ROM file can't be used: the file is empty.");
}

TEST_F(Launcher, AGameNobodyRegisteredGetsTheUnknownErrorSentence) {
  start();
  ui::ContextId c = ui::launcher_context_id();
  // Elements are built between open() and close() of their context; the choice below is sent once
  // it is closed again.
  c.open();
  ui::GameOptionsMenu* list = ui::launcher_menu()->init_game_options_menu("someone.else", "zvk", "Else", {},
                                                                          ui::GameOptionsMenuLayout::Left);
  list->add_default_options();
  c.close();
  // The file is the same good image that loads for the registered game, so the failure comes from
  // the unknown game id.
  platform::dialogs::script({{true, {rom_file("good.z64", rom.image())}}});
  testing::internal::CaptureStdout();
  choose(list->start_option);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[ERROR] An unknown error has occurred.\n");
}

TEST_F(Launcher, TabOptionsOpenTheSettingsOnTheirTabAndTheLauncherReturns) {
  start();
  frame();
  // Cleared first, so the "zvk" read after the choice must have been set by the option. Later
  // rounds find it already set.
  ui::update_game_mod_id("");
  for (auto [title, tab] : {std::pair{"Controls", "controls"}, {"Settings", "general"}, {"Mods", "mods"}}) {
    choose(option(title));
    EXPECT_EQ(ui::config::current_tab_id(), tab) << title;
    EXPECT_EQ(ui::game_mod_id(), "zvk");
    EXPECT_TRUE(ui::is_context_shown(settings())) << title;
    EXPECT_FALSE(ui::is_context_shown(ui::launcher_context_id())) << title;
    frames(2);
    // The modal is closed with the settings context open, and the launcher is shown again on the
    // next frame, not at once.
    settings().open();
    ui::config::get_modal()->close();
    settings().close();
    frame();
    EXPECT_TRUE(ui::is_context_shown(ui::launcher_context_id())) << title;
  }
  EXPECT_EQ(ui::current_mod_menu() != nullptr, true);
  choose(option("Exit"));
  EXPECT_TRUE(runtime::exit_requested());
}

TEST_F(Launcher, FromTheKeyboardTheChosenEntryHasTheFocusAgainWhenTheSettingsClose) {
  start();
  frame();
  // Tells the UI that the mouse is not in use, which is the condition for handing focus back to an
  // entry.
  state->mouse_active = false;
  for (const char* title : {"Settings", "Controls"}) {
    SCOPED_TRACE(title);
    choose(option(title));
    ASSERT_TRUE(ui::is_context_shown(settings()));
    settings().open();
    ui::config::get_modal()->close();
    settings().close();
    frame();
    const ui::ContextId launcher = ui::launcher_context_id();
    ASSERT_TRUE(ui::is_context_shown(launcher));
    launcher.open();
    // The entry is looked up anew after the return. Two different titles are tried, so a focus
    // that falls back to one fixed entry cannot pass both rounds.
    EXPECT_EQ(launcher.get_focused_element(), static_cast<ui::Element*>(option(title))) << "not the first entry";
    launcher.close();
  }
}

TEST_F(Launcher, AnEntryTheKeyboardFocusesTakesTheBoxFromTheOneUnderThePointer) {
  start();
  frame();
  const ui::ContextId launcher = ui::launcher_context_id();
  ui::GameOption* pointed = options()->start_option;
  send(launcher, pointed, uitest::flag_event(ui::EventType::Hover, true));
  ASSERT_TRUE(pointed->is_style_enabled("hover"));
  // No event ends the hover on the first entry; the focus event on another one has to clear it.
  send(launcher, option("Settings"), uitest::flag_event(ui::EventType::Focus, true));
  EXPECT_FALSE(pointed->is_style_enabled("hover")) << "two entries would look chosen";
  EXPECT_TRUE(option("Settings")->is_style_enabled("focus"));
}

// Each refresh of the entries replaces the list: counted, none pile up.
TEST_F(Launcher, ARefreshedOptionsListLeavesNoOldOneBehind) {
  start();
  const ui::ContextId c = ui::launcher_context_id();
  c.open();
  ui::LauncherMenu* page = ui::launcher_menu();
  // Taken with one list already in place, so five replacements must leave the same count; five
  // leftovers would make it before + 5.
  const std::size_t before = page->menu_area->get_children().size();
  for (int n = 0; n < 5; ++n) {
    ui::GameOptionsMenu* list =
        page->init_game_options_menu(kGameId, "zvk", "Again", {}, ui::GameOptionsMenuLayout::Left);
    list->add_default_options();
  }
  EXPECT_EQ(page->menu_area->get_children().size(), before);
  // The newest list is the last child and the one the page points to, so later choices reach it
  // and not a removed one.
  EXPECT_EQ(page->menu_area->get_children().back(), page->options_menu);
  c.close();
  frame();
}

TEST_F(Launcher, VersionLabelIsVThenTheVersionWithItsSuffix) {
  for (auto [version, text] : {std::pair{runtime::SemVer{0, 1, 9, ""}, "v0.1.9"},
                               {runtime::SemVer{0, 1, 9, "-rc.2"}, "v0.1.9-rc.2"},
                               {runtime::SemVer{1, 0, 0, "+build"}, "v1.0.0+build"}}) {
    // Set before the page is made, and a new page is made for each version. The suffix brings its
    // own sign: 0.1.9 with "-rc.2" reads "v0.1.9-rc.2", with nothing put between.
    runtime::set_program_version(version);
    ui::ContextId c = open_shown_context();
    auto* page = c.make<ui::LauncherMenu>(c.get_root_element(), c);
    EXPECT_EQ(uitest::shown_text(c, page->version_label), text);
    c.close();
  }
}

TEST_F(Launcher, GameModeModsMakeStartOpenThePageInLoadOrder) {
  game_mode_mods();
  verify_rom();
  start();
  frame();
  choose(options()->start_option);
  EXPECT_FALSE(runtime::game_started());
  ASSERT_NE(mode_page(), nullptr);
  EXPECT_TRUE(uitest::is_hidden(*options()));
  // The choice shows the page, but its entries are built on the following frame, so titles and
  // images are read after it.
  frame();
  EXPECT_EQ(mode_titles(), (std::vector<std::string>{"Grael: Skarnel", "Brims", "Arena"}));
  EXPECT_EQ(mode_page()->options[2]->image->get_base()->GetAttribute<Rml::String>("src", ""), "?/mods/arena/thumb");
  // The thumbnail is registered under the same name the image element uses as its source; starting
  // the mode must release it again, as checked below.
  EXPECT_EQ(mode_page()->registered_images.count("?/mods/arena/thumb"), 1u);
  // Nothing was started before: the base game's entry has the focus.
  EXPECT_TRUE(mode_page()->options[0]->is_style_enabled("focus"));

  send(ui::launcher_context_id(), mode_page()->options[2], uitest::click());
  ASSERT_TRUE(runtime::game_started());
  EXPECT_EQ(runtime::current_game_mode_id(), "arena");
  EXPECT_TRUE(state->shown_contexts.empty());
  EXPECT_TRUE(mode_page()->registered_images.empty());
  // The start is immediate but the save comes later from another thread, hence the wait.
  EXPECT_EQ(mods_json_with("latest_game_mode").value("latest_game_mode", ""), "arena");
}

TEST_F(Launcher, TheLastModeIsFocusedAndScrolledIntoViewOnTheThirdUpdate) {
  std::string order;
  // Seven modes make the list taller than its box, so the last one can be reached only by
  // scrolling. The string grows as "mode0", "mode1" and so on, and serves for both the enabled
  // mods and their order.
  for (int i = 0; i < 7; ++i) {
    const std::string id = "mode" + std::to_string(i);
    folder_mod(data->mods, id, R"("custom_gamemode": true)");
    order += (i ? ", \"" : "\"") + id + "\"";
  }
  write_mods_json(R"({"enabled_mods": [)" + order + R"(], "mod_order": [)" + order +
                  R"(], "latest_game_mode": "mode6"})");
  verify_rom();
  start();
  frame();
  choose(options()->start_option);
  ui::Element* scroll_box = mode_page()->list->get_parent();
  frame();  // built
  EXPECT_TRUE(mode_page()->options.back()->is_style_enabled("focus"));
  EXPECT_EQ(mode_page()->selected_mode, "mode6");
  frame();
  // The countdown reads 1 after the second frame and 0 after the third. The scroll offset is
  // checked after one more library update.
  EXPECT_EQ(mode_page()->scroll_countdown, 1);
  frame();
  EXPECT_EQ(mode_page()->scroll_countdown, 0);
  library->Update();
  EXPECT_GT(scroll_box->get_scroll_top(), 0.0f);
}

TEST_F(Launcher, GoBackBackAndCloseReturnToTheOptionsWithStartFocused) {
  game_mode_mods();
  verify_rom();
  start();
  frame();
  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"Go back", [&] { send(ui::launcher_context_id(), mode_page()->back_button, uitest::click()); }},
      {"Back",
       [&] { send(ui::launcher_context_id(), mode_page(), {ui::EventType::MenuAction, ui::EventMenuAction{ui::MenuAction::Back}}); }},
      {"Close",
       [&] { send(ui::launcher_context_id(), mode_page(), {ui::EventType::MenuAction, ui::EventMenuAction{ui::MenuAction::Close}}); }},
  };
  for (const Case& c : cases) {
    choose(options()->start_option);
    // Three frames let the page build its entries and finish its scroll countdown before it is
    // left.
    frames(3);
    // Checked before leaving, so that the empty set afterwards proves the images were released and
    // not just never registered.
    EXPECT_FALSE(mode_page()->registered_images.empty()) << c.what;
    c.act();
    // The options come back on a frame after the action. Each round opens the page again from
    // there, so a way out that left the start entry unusable would also break the next round.
    frame();
    EXPECT_TRUE(uitest::is_hidden(*mode_page())) << c.what;
    EXPECT_FALSE(uitest::is_hidden(*options())) << c.what;
    EXPECT_TRUE(options()->start_option->is_style_enabled("focus")) << c.what;
    EXPECT_TRUE(mode_page()->registered_images.empty()) << c.what;
    EXPECT_FALSE(runtime::game_started()) << c.what;
  }
}

}  // namespace

namespace {
TEST_F(Launcher, AGameModesTitleIsPlainText) {
  // The name holds a tag pair, a bare ampersand and a self-closing tag: a title inserted as markup
  // would turn these into elements instead of showing them.
  mods_kit::folder_mod(data->mods, "odd", R"("custom_gamemode": true, "display_name": "<b>Odd</b> & <br />")");
  write_mods_json(R"({"enabled_mods": ["odd"], "mod_order": ["odd"]})");
  verify_rom();
  start();
  frame();
  choose(options()->start_option);
  frame();
  // Entry 0 is the base game, so the mod is entry 1. The label's text is read in its escaped form,
  // with "<b>" as "&lt;b&gt;".
  EXPECT_EQ(mode_titles().at(1), "&lt;b&gt;Odd&lt;/b&gt; &amp; &lt;br /&gt;");
}
}  // namespace
