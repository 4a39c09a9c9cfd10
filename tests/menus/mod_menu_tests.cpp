// The mods menu and its details panel over the real mod registry and a
// temporary mods folder, inside the settings modal's "mods" tab.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "kit/png_file.h"
#include "registry_fixture.h"
#include "screens_fixture.h"
#include "ui/config_page_options.h"
#include "ui/drop_files.h"
#include "ui/ui_hooks.h"

namespace {
using namespace screens;
using mods_kit::folder_mod;
using runtime::mods::FlagReason;

// The tests reach the menu through menu() and the settings context. Helpers such as send and
// text_of are handed the context and are called while it is closed, whereas direct calls on
// elements, such as set_target_height or mod_toggled, stand between settings().open() and
// settings().close().
class ModMenuTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    // What the program hands the UI framework, so that installs reach the menu.
    ui::MenuServices s;
    s.select_config_tab = [](const std::string& id) { ui::config::select_tab(id); };
    s.open_config_modal = [] { ui::config::open_modal(); };
    s.config_modal_context_id = [] { return ui::config::modal_context_id(); };
    s.request_mod_menu_refresh = ui::request_mod_menu_refresh;
    ui::set_menu_services(std::move(s));
  }
  void TearDown() override {
    // Empty services replace the callbacks first, so none of them is still registered while the
    // base fixture takes its own state down.
    ui::set_menu_services({});
    ScreensTest::TearDown();
  }
  // Mod folders and mods.json have to be written before this call, because the tests compare the
  // list with what was on disk at that point. The game's mod id is set before the tab is selected,
  // since a ModMenu made without one throws. The ASSERT ends just this helper, not the calling
  // test, unless the caller wraps the call in ASSERT_NO_FATAL_FAILURE.
  void open_mods() {
    start(false);
    ui::update_game_mod_id("zvk");
    ui::config::select_tab("mods");
    settings().open();
    ui::config::open_modal();
    settings().close();
    frames(3);
    ASSERT_NE(menu(), nullptr);
  }
  // Reads the labels on the buttons rather than mod_list, so a test sees the order the player
  // sees, also after a drag that gives the buttons new texts.
  std::vector<std::string> listed_names() {
    std::vector<std::string> out;
    for (ui::ModEntryButton* e : menu()->entry_buttons) out.push_back(text_of(settings(), e->view->name_label));
    return out;
  }
  float opacity(std::size_t i) { return uitest::number(*menu()->entry_buttons[i]->view, Rml::PropertyId::Opacity); }
  // Selection follows focus: a Focus event with true is enough, no click is sent. The index is a
  // position in the list, not tied to a mod, so it means another mod after a reorder.
  void select(std::size_t i) { send(settings(), menu()->entry_buttons[i], uitest::flag_event(ui::EventType::Focus, true)); }
  // Parsing runs with exceptions off. A file that is not valid JSON yields a discarded value,
  // which is no object, so the result is an empty list, the same as for a file without
  // "mod_order".
  std::vector<std::string> saved_order() {
    nlohmann::json j = nlohmann::json::parse(read(data->data / "mods.json"), nullptr, false);
    return j.is_object() ? j.value("mod_order", std::vector<std::string>{}) : std::vector<std::string>{};
  }
  // Plays a whole drag as Start, Move and End on one button, with x fixed at 10. Equal heights
  // leave out the Move, which makes it a press and release on the spot. The button is looked up
  // once, so the three events reach the same element even if the list changes on the way.
  void drag(std::size_t index, float from_y, float to_y) {
    ui::ModEntryButton* e = menu()->entry_buttons[index];
    send(settings(), e, {ui::EventType::Drag, ui::EventDrag{10, from_y, ui::DragPhase::Start}});
    if (to_y != from_y) send(settings(), e, {ui::EventType::Drag, ui::EventDrag{10, to_y, ui::DragPhase::Move}});
    send(settings(), e, {ui::EventType::Drag, ui::EventDrag{10, to_y, ui::DragPhase::End}});
  }
  ui::Modal* config_modal() { return ui::mod_config_modal(); }
  // The page is the first child of the modal's body. The result is null when the body is empty, as
  // it is after closing, and also when that child is of another type.
  ui::ConfigPageOptionsMenu* config_page() {
    auto& children = config_modal()->body->get_children();
    return children.empty() ? nullptr : dynamic_cast<ui::ConfigPageOptionsMenu*>(children.front());
  }
  // The modal has a context of its own, apart from settings(), and that one has to be open while
  // close() runs.
  void close_config_modal() {
    config_modal()->context_id.open();
    config_modal()->close();
    config_modal()->context_id.close();
  }
  // The mod's settings with the texture-pack switch (on) and a text option
  // whose description looks like markup.
  static std::string configurable() {
    // This is a fragment of a manifest, not a whole JSON document: folder_mod takes it as
    // additional fields. The switch defaults to true, which is why closing the page later reports
    // "on packs" without any option being touched.
    return R"("config_schema": {"options": [
      {"id": "_runtime_texture_pack_enabled", "name": "HD Textures", "description": "d", "type": "Bool", "default": true},
      {"id": "tag", "name": "Tag", "description": "<b>bold</b> & <ui-color warning>", "type": "String", "default": "x"}]})";
  }
};

TEST_F(ModMenuTest, AModThatFailedToLoadAtTheLastStartSaysWhyInItsNote) {
  folder_mod(data->mods, "hats", R"("display_name": "Hats", "authors": [])");
  folder_mod(data->mods, "brims", R"("display_name": "Brims", "authors": [])");
  write_mods_json(R"({"enabled_mods": ["hats", "brims"], "mod_order": ["hats", "brims"]})");
  {
    std::lock_guard lock(runtime::mods::api_mutex());
    // Only "hats" gets an error, so "brims" serves as the control. The expected note joins a fixed
    // lead, the text belonging to the error code and, in brackets, the detail given here.
    runtime::mods::registry().note_load_errors({{"hats", 5, "Failed to recompile mod:f at 0x80900000 (syscall)"}});
  }
  open_mods();
  ui::ModDetailsPanel* d = menu()->details_panel;
  select(0);
  EXPECT_FALSE(uitest::is_hidden(*d->note_label));
  EXPECT_EQ(text_of(settings(), d->note_label),
            "Not loaded at the last start: Failed to load mod code (Failed to recompile mod:f at 0x80900000 (syscall))");
  select(1);
  EXPECT_TRUE(uitest::is_hidden(*d->note_label));
  {
    std::lock_guard lock(runtime::mods::api_mutex());
    // Empties the recorded errors again, so that they do not carry over to whatever uses the
    // registry next.
    runtime::mods::registry().note_load_errors({});
  }
}

TEST_F(ModMenuTest, ListsInLoadOrderAndShowsTheSelectedModsDetails) {
  folder_mod(data->mods, "hats", R"("display_name": "Hats", "authors": ["Ann", "Bo"], "dependencies": ["brims"],
      "description": "All the hats.", "short_description": "Hats")", "zvk", "1.2.3");
  folder_mod(data->mods, "brims", R"("display_name": "Brims", "authors": ["Cy"])");
  folder_mod(data->mods, "bad", R"("display_name": "Bad", "authors": [])");
  // "brims" is left out of enabled_mods on purpose: it counts as on because "hats" is enabled and
  // depends on it. The order here differs from the order the folders were made in, so the list
  // check below proves that mod_order decides.
  write_mods_json(R"({"enabled_mods": ["hats"], "mod_order": ["bad", "hats", "brims"]})");
  {
    std::lock_guard lock(runtime::mods::api_mutex());
    runtime::mods::registry().add_flagged_mod_for_tests("bad", {FlagReason::ModCausesIssues, {-1, -1, -1, ""}});
  }
  open_mods();
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"Bad", "Hats", "Brims"}));
  ui::ModDetailsPanel* d = menu()->details_panel;

  // The rows cover three states of the toggle: off and locked for a flagged mod, on and free for
  // an ordinary enabled one, on and locked for one that an enabled mod requires. An empty note
  // means that the label must be hidden, not merely blank.
  struct Case {
    std::size_t index;
    std::string title, version, authors, note;
    bool toggle_on, toggle_usable;
  } cases[] = {
      {0, "Bad", "1.0.0", "Authors:", "This mod is known to cause issues. Please uninstall it", false, false},
      {1, "Hats", "1.2.3", "Authors: Ann, Bo", "", true, true},
      {2, "Brims", "1.0.0", "Authors: Cy", "A currently enabled mod requires this mod", true, false},
  };
  for (const Case& c : cases) {
    select(c.index);
    EXPECT_EQ(menu()->selected, std::int32_t(c.index));
    EXPECT_TRUE(menu()->entry_buttons[c.index]->view->is_style_enabled("checked"));
    EXPECT_EQ(text_of(settings(), d->title_label), c.title);
    EXPECT_EQ(text_of(settings(), d->version_label), c.version);
    EXPECT_EQ(text_of(settings(), d->authors_label), c.authors);
    EXPECT_EQ(uitest::is_hidden(*d->note_label), c.note.empty()) << c.title;
    if (!c.note.empty()) {
      EXPECT_EQ(text_of(settings(), d->note_label), c.note);
    }
    EXPECT_EQ(d->enable_toggle->is_checked(), c.toggle_on) << c.title;
    EXPECT_EQ(d->enable_toggle->is_enabled(), c.toggle_usable) << c.title;
    // None of the three manifests has a config_schema, so there is nothing to configure.
    EXPECT_FALSE(d->configure_button->is_enabled()) << c.title;
  }
  select(1);
  EXPECT_EQ(text_of(settings(), d->description_label), "All the hats.");
  // The row in the list carries the short description, while the panel above carries the long one.
  EXPECT_EQ(text_of(settings(), menu()->entry_buttons[1]->view->description_label), "Hats");

  // Turning off the mod that needs "brims" dims "brims" too.
  EXPECT_FLOAT_EQ(opacity(2), 1.0f);
  settings().open();
  // The call names no mod; it acts on the selected one, which select(1) made "Hats". With that off
  // nothing requires "brims" any more, and as it was never enabled by itself both rows drop from
  // 1.0 to 0.5.
  menu()->mod_toggled(false);
  settings().close();
  EXPECT_FALSE(runtime::mods::mod_is_enabled("hats"));
  EXPECT_FLOAT_EQ(opacity(1), 0.5f);
  EXPECT_FLOAT_EQ(opacity(2), 0.5f);
}

TEST_F(ModMenuTest, DraggingReordersSavesAndSelectsTheMovedModInPlace) {
  for (const char* id : {"m1", "m2", "m3"}) folder_mod(data->mods, id, std::string(R"("display_name": ")") + id + "\"");
  write_mods_json(R"({"enabled_mods": [], "mod_order": ["m1", "m2", "m3"]})");
  open_mods();
  // A copy of the pointers, taken before any drag, so that the comparison below can tell
  // relabelled buttons from new ones.
  const std::vector<ui::ModEntryButton*> entries = menu()->entry_buttons;
  const float top0 = entries[0]->get_offset_top(), top2 = entries[2]->get_offset_top();
  ASSERT_GT(top2, top0);

  // Released where it was taken: nothing moves.
  drag(0, 100, 100);
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_EQ(menu()->selected, 0);

  // The distance between the first and third rows is measured, not assumed, so the drag spans
  // exactly two rows whatever the row height. "m1" leaves slot 0 and lands in slot 2, the others
  // move up one: m2, m3, m1.
  drag(0, 100, 100 + (top2 - top0));
  EXPECT_EQ(menu()->drop_position, 2u);
  EXPECT_EQ(menu()->entry_buttons, entries);  // relabelled, not rebuilt
  EXPECT_EQ(listed_names(), (std::vector<std::string>{"m2", "m3", "m1"}));
  // selected is an index, so it has to change from 0 to 2 to stay on the moved mod. The same holds
  // for the "checked" style, which now belongs on the third button because that one shows "m1".
  EXPECT_EQ(menu()->selected, 2);
  EXPECT_TRUE(entries[2]->view->is_style_enabled("checked"));
  EXPECT_TRUE(uitest::is_hidden(*menu()->drag_view));
  clock.advance(1'000'000'000);  // the gap it left closes over the next frames
  frames(2);
  for (ui::ModEntrySpacer* s : menu()->spacers) EXPECT_FLOAT_EQ(s->current_height, 0.0f);
  // The order is written by a separate thread, so the file can be read only after that thread has
  // finished.
  ASSERT_TRUE(runtime::mods::registry().finish_saves_for_tests()) << "the save thread did not get to the move";
  EXPECT_EQ(saved_order(), (std::vector<std::string>{"m2", "m3", "m1"}));
}

TEST_F(ModMenuTest, SpacersGrowAtMostAThousandDpPerSecond) {
  folder_mod(data->mods, "m1");
  open_mods();
  ui::ModEntrySpacer* s = menu()->spacers[0];
  settings().open();
  s->set_target_height(128);
  settings().close();
  // The clock counts nanoseconds: 50'000'000 is 0.05 s, and at 1000 dp per second that allows 50
  // dp. The second step reaches 100. The third would allow 1000 more, but the height stops at its
  // target of 128.
  clock.advance(50'000'000);
  frame();
  EXPECT_NEAR(s->current_height, 50.0f, 0.01f);
  EXPECT_NEAR(uitest::length(*s, Rml::PropertyId::Height), 50.0f, 0.01f);
  clock.advance(50'000'000);
  frame();
  EXPECT_NEAR(s->current_height, 100.0f, 0.01f);
  clock.advance(1'000'000'000);
  frame();
  EXPECT_FLOAT_EQ(s->current_height, 128.0f);
  // A short change lands at once.
  settings().open();
  s->set_target_height(128.005f);
  settings().close();
  // The change is 0.005 dp, and no frame runs between setting the target and this check, so the
  // height must have been set by the call itself.
  EXPECT_FLOAT_EQ(s->current_height, 128.005f);
}

TEST_F(ModMenuTest, ConfigureShowsPlainDescriptionsAndClosingSavesAndSwitchesThePack) {
  folder_mod(data->mods, "packs", configurable());
  open_mods();
  EXPECT_TRUE(menu()->details_panel->configure_button->is_enabled());
  send(settings(), menu()->details_panel->configure_button, uitest::click());
  ASSERT_TRUE(config_modal()->is_open);
  ui::ConfigPageOptionsMenu* page = config_page();
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->descriptions_as_markup);
  config_modal()->context_id.open();
  page->on_option_hovered("tag");
  // The expected text is the escaped form. With descriptions_as_markup off, the tags and the
  // ampersand from the manifest reach the label as characters and create no elements.
  EXPECT_EQ(uitest::shown_text(config_modal()->context_id, page->description_element),
            "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;ui-color warning&gt;");
  config_modal()->context_id.close();

  close_config_modal();
  EXPECT_FALSE(config_modal()->is_open);
  EXPECT_TRUE(std::filesystem::exists(data->mod_config / "packs.json"));
  // The whole list is compared, so the switch must be reported exactly once.
  EXPECT_EQ(packs, (std::vector<std::string>{"on packs"}));
  // The page must be gone from the body as well, not just hidden with the modal.
  EXPECT_TRUE(config_modal()->body->get_children().empty());
}

// The player's keys on a mod's page: Down from Back onto its one option,
// then Escape, which closes the page while the key is still on its way up
// from that option.
TEST_F(ModMenuTest, EscapeFromAnOptionClosesTheModsPageAndSavesIt) {
  // Two mods with one option each, a number and a string, because the key passes through a
  // different kind of control in each.
  folder_mod(data->mods, "number",
             R"("config_schema": {"options": [)"
             R"({"id": "speed", "name": "Speed", "type": "Number", "min": 0, "max": 10, "step": 1, "default": 5}]})");
  folder_mod(data->mods, "string",
             R"("config_schema": {"options": [{"id": "tag", "name": "Tag", "type": "String", "default": "x"}]})");
  open_mods();
  ASSERT_EQ(menu()->mod_list.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    select(i);
    const std::string mod_id = menu()->mod_list[i].mod_id;
    send(settings(), menu()->details_panel->configure_button, uitest::click());
    ASSERT_TRUE(config_modal()->is_open) << mod_id;
    frames(1);
    library->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
    const ui::ContextId page = config_modal()->context_id;
    page.open();
    ui::Element* focused = page.get_focused_element();
    // Focus starts in the header, on Back. A focused element whose parent is not the header shows
    // that Down has moved on to the option. Without this check Escape could be sent from Back, and
    // the case this test is about would go untried.
    const bool on_option = focused != nullptr && focused->get_parent() != config_modal()->header;
    page.close();
    EXPECT_TRUE(on_option) << mod_id;
    // Sent with the page's context closed again, like the Down key above. The checks that follow
    // run without a frame in between, so closing and saving must be done by the time the key call
    // returns.
    library->ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
    EXPECT_FALSE(config_modal()->is_open) << mod_id;
    EXPECT_TRUE(config_modal()->body->get_children().empty()) << mod_id;
    EXPECT_TRUE(std::filesystem::exists(data->mod_config / (mod_id + ".json"))) << mod_id;
    frames(2);
  }
}

TEST_F(ModMenuTest, ARescanOrAnInstallFirstClosesAModsSettings) {
  folder_mod(data->mods, "packs", configurable());
  open_mods();
  for (const char* how : {"rescan", "install"}) {
    send(settings(), menu()->details_panel->configure_button, uitest::click());
    ASSERT_TRUE(config_modal()->is_open) << how;
    // Removed while the page is open, so a file found afterwards can only come from this round's
    // closing and not from the round before.
    std::filesystem::remove(data->mod_config / "packs.json");
    if (std::string(how) == "rescan") {
      send(settings(), menu()->refresh_button, uitest::click());
    } else {
      const std::filesystem::path file = data->folder / "drop" / "new.zmod";
      // The package is written to a folder outside the mods folder, so it can enter the list only
      // by being installed.
      mods_kit::write_zip(file, {{"mod.json", mods_kit::manifest("new")}});
      platform::dialogs::script({{true, {file}}});
      send(settings(), menu()->install_button, uitest::click());
    }
    // Closed while the store still existed: its values were written first.
    EXPECT_FALSE(config_modal()->is_open) << how;
    EXPECT_TRUE(config_modal()->body->get_children().empty()) << how;
    EXPECT_TRUE(std::filesystem::exists(data->mod_config / "packs.json")) << how;
    ui::finish_installs_for_tests();
    frames(2);  // the menu's own refresh after the install
  }
  // "packs" was there from the start and "new" came with the install, which makes two.
  EXPECT_EQ(menu()->mod_list.size(), 2u);
}

// The event pump queues updates while the UI thread switches tabs, which
// destroys the menu and makes a new one.
TEST_F(ModMenuTest, UpdatesQueuedFromAnotherThreadWhileTabSwitchesDestroyTheMenuAreSafe) {
  folder_mod(data->mods, "alpha", R"("display_name": "Alpha")");
  ASSERT_NO_FATAL_FAILURE(open_mods());
  std::atomic<bool> done{false};
  std::atomic<int> queued{0};
  std::thread pump([&] {
    // Queues without a pause, so that updates keep arriving while menus are destroyed and made on
    // the main thread.
    while (!done.load()) {
      ui::queue_mod_menu_update();
      queued.fetch_add(1);
    }
  });
  for (int i = 0; i < 12; ++i) {
    // Even rounds leave the mods tab and destroy the menu, odd rounds make a new one. The last
    // round is 11, an odd one, so a menu exists when the loop ends.
    ui::config::select_tab(i % 2 == 0 ? "general" : "mods");
    frames(1);
    if (i % 2 == 0) {
      EXPECT_EQ(menu(), nullptr) << i;
    }
  }
  while (queued.load() < 100) std::this_thread::yield();
  done = true;
  // The join comes before the ASSERT below. A failed ASSERT returns from the test, and destroying
  // a thread that is still joinable would end the whole process.
  pump.join();
  ASSERT_NE(menu(), nullptr);
  EXPECT_EQ(listed_names(), std::vector<std::string>{"Alpha"});
}

TEST_F(ModMenuTest, OpenModsFolderHandsTheShellTheFoldersUrl) {
  open_mods();
  send(settings(), menu()->open_folder_button, uitest::click());
  ASSERT_EQ(opened_urls.size(), 1u);
  EXPECT_EQ(opened_urls[0], "file://" + runtime::mods::mods_folder_path().string());
}

TEST_F(ModMenuTest, InstallModsInstallsEveryChosenFileAndRefreshes) {
  folder_mod(data->mods, "old");
  open_mods();
  std::vector<std::filesystem::path> files;
  for (const char* id : {"one", "two"}) {
    files.push_back(data->folder / "drop" / (std::string(id) + ".zmod"));
    mods_kit::write_zip(files.back(), {{"mod.json", mods_kit::manifest(id)}});
  }
  // Sets the answer of the next file dialog: accepted, with both files. It has to be in place
  // before the click that opens the dialog.
  platform::dialogs::script({{true, files}});
  send(settings(), menu()->install_button, uitest::click());
  // Installing goes on after the click returns. This waits for it to finish, and the frames after
  // it let the menu take up the result.
  ui::finish_installs_for_tests();
  frames(2);
  EXPECT_TRUE(std::filesystem::exists(data->mods / "one.zmod"));
  EXPECT_TRUE(std::filesystem::exists(data->mods / "two.zmod"));
  // "old" plus the two installed packages.
  EXPECT_EQ(menu()->mod_list.size(), 3u);
  // A cancelled dialog installs nothing.
  platform::dialogs::script({{false, {}}});
  send(settings(), menu()->install_button, uitest::click());
  ui::finish_installs_for_tests();
  frames(2);
  EXPECT_EQ(menu()->mod_list.size(), 3u);
}

TEST_F(ModMenuTest, AfterAGameStartsNoRescansAndUntoggleableModsStayLocked) {
  folder_mod(data->mods, "patch");
  // The patch file is what sets this mod apart from "plain": with it in the folder, the mod can no
  // longer be toggled once a game has started.
  kit::write_file(data->mods / "patch" / "patch.bps", "BPS1");
  folder_mod(data->mods, "plain");
  open_mods();
  runtime::start_state().store(1);
  // The start state is set before the request, so the request arrives with a game already running.
  // The "late" folder appears before the next frame; the count staying at 2 shows that no scan
  // took place.
  ui::request_mod_menu_refresh(true);
  folder_mod(data->mods, "late");  // a rescan would find it
  frame();
  EXPECT_FALSE(menu()->install_button->is_enabled());
  EXPECT_FALSE(menu()->refresh_button->is_enabled());
  EXPECT_EQ(menu()->mod_list.size(), 2u);
  select(0);
  frame();
  EXPECT_FALSE(menu()->details_panel->enable_toggle->is_enabled());
  select(1);
  frame();
  // The lock belongs to the mod, not to the whole menu: "plain" can still be switched while the
  // game runs.
  EXPECT_TRUE(menu()->details_panel->enable_toggle->is_enabled());
}

TEST_F(ModMenuTest, AnEmptyFolderSaysSo) {
  open_mods();
  EXPECT_TRUE(menu()->mod_list.empty());
  EXPECT_TRUE(uitest::is_hidden(*menu()->body_row));
  EXPECT_FALSE(uitest::is_hidden(*menu()->no_mods_box));
  // -1 stands for no selection, as no index is valid in an empty list.
  EXPECT_EQ(menu()->selected, -1);
}

TEST_F(ModMenuTest, AMenuBeforeAGameModIdIsRefused) {
  start(false);
  ui::update_game_mod_id("");
  ui::ContextId c = open_shown_context();
  // The constructor throws, and error_of returns the message. The check after it makes sure that a
  // menu which failed to construct is not left registered as the current one.
  EXPECT_EQ(registry_fixture::error_of([&] { c.make<ui::ModMenu>(c.get_root_element()); }),
            "ModMenu created before game mod ID was set. call update_game_mod_id() first.");
  EXPECT_EQ(ui::current_mod_menu(), nullptr);
  c.close();
}

TEST_F(ModMenuTest, ModTextsStayPlainTextEverywhere) {
  folder_mod(data->mods, "odd", R"("display_name": "<b>Big</b> & co", "short_description": "<br />x",
      "description": "<ui-color warning>w</ui-color>", "authors": ["<i>A</i>"], "custom_gamemode": true)");
  // Enabled and listed beforehand, so the single entry is at index 0 and its details show without
  // a call to select.
  write_mods_json(R"({"enabled_mods": ["odd"], "mod_order": ["odd"]})");
  open_mods();
  ui::ModEntryView* v = menu()->entry_buttons[0]->view;
  ui::ModDetailsPanel* d = menu()->details_panel;
  // Each field that comes from the manifest is compared in escaped form: "<" becomes "&lt;" and
  // "&" becomes "&amp;". A raw tag in any of them would mean that the mod could put elements into
  // the menu.
  EXPECT_EQ(text_of(settings(), v->name_label), "&lt;b&gt;Big&lt;/b&gt; &amp; co");
  EXPECT_EQ(text_of(settings(), v->description_label), "&lt;br /&gt;x");
  EXPECT_EQ(text_of(settings(), d->title_label), "&lt;b&gt;Big&lt;/b&gt; &amp; co");
  EXPECT_EQ(text_of(settings(), d->description_label), "&lt;ui-color warning&gt;w&lt;/ui-color&gt;");
  EXPECT_EQ(text_of(settings(), d->authors_label), "Authors: &lt;i&gt;A&lt;/i&gt;");
  // The id only ever names a picture.
  EXPECT_EQ(v->thumbnail->get_base()->GetAttribute<Rml::String>("src", ""), "?/mods/odd/thumb");
}

}  // namespace
