/*
 * Drives the settings modal with synthetic clicks and checks the pending values, the section files
 * and the modal's own state. Tabs are registered first; build() then finalizes the registry and
 * makes the modal, in that order because init_modal() throws before the configurations are loaded.
 * Actions that stand for the modal's own events run inside in_modal(), with its context open, and
 * frame() processes the updates they queue. Writes are detected by deleting a section's file and
 * looking whether it comes back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "registry_fixture.h"
#include "settings_modal_fixture.h"
#include "runtime/game_start.h"
#include "runtime/run_state.h"
#include "ui/config/modal.h"
#include "ui/config_page_options.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "widget_helpers.h"

namespace {
using namespace registry_fixture;

class SettingsModal : public settings_modal_fixture::SettingsModalTest {
 protected:
  // A confirmed section and a plain one, then a tab of the program's own.
  void register_tabs() {
    // Index 0. Passing true holds changes as pending until they are applied, so leaving with
    // changes asks first. The sound section, index 1, passes false and is written on leaving
    // without a question.
    Config& g = ui::config::create_config_tab("Graphics", "graphics", true);
    g.define_enum_option("res", "Res", "", {{0, "A", "A"}, {1, "B", "B"}}, 0);
    Config& s = ui::config::create_config_tab("Sound", "sound", false);
    s.define_bool_option("loud", "Loud", "", false);
    ui::config::add_tab("Netplay", "netplay", {});
  }
  // Call once per test and after the last tab is registered: a second finalize() or init_modal()
  // throws.
  ui::TabbedModal* build() {
    ui::config::finalize();
    ui::config::init_modal();
    return ui::config::get_modal();
  }
  // One UI frame of the modal's context.
  void frame() {
    ui::ContextId c = ui::config::modal_context_id();
    c.open();
    c.process_updates();
    c.close();
  }
  // Clicks the tab itself instead of calling select_tab(), so the switch can be held back by the
  // tab being left. Check current_tab afterwards; the click alone does not prove a switch.
  void pick_tab(std::int32_t index) {
    in_modal([&] { ui::config::get_modal()->tab_set->tabs[index]->process_event(uitest::click()); });
  }
  // Null both for an empty body and for a first child of another type, where the cast fails. The
  // empty check must come first, since front() on an empty list is undefined.
  ui::ConfigPage* shown_page() {
    auto& children = ui::config::get_modal()->body->get_children();
    return children.empty() ? nullptr : dynamic_cast<ui::ConfigPage*>(children.front());
  }
  std::filesystem::path file(const char* id) { return registry->folder.path() / (std::string(id) + ".json"); }
};

TEST_F(SettingsModal, MisuseIsRefusedWithASentence) {
  const char* none = "Config modal has not been initialized.";
  EXPECT_EQ(error_of([] { ui::config::open_modal(); }), none);
  EXPECT_EQ(error_of([] { ui::config::get_modal(); }), none);
  EXPECT_EQ(error_of([] { ui::config::modal_context_id(); }), none);
  EXPECT_EQ(error_of([] { ui::config::init_modal(); }),
            "Configurations have not been loaded. Call ui::config::finalize() first.");
  register_tabs();
  build();
  EXPECT_EQ(error_of([] { ui::config::init_modal(); }), "Config modal has already been initialized.");
  // The page of a section that is gone.
  ui::config::reset_for_tests();
  // The modal keeps its tabs and their builders after the registry is reset, so the builder of tab
  // 0 still runs, looks its section up by id and throws.
  EXPECT_EQ(error_of([&] { in_modal([] { ui::config::get_modal()->tabs[0].builder(ui::config::modal_context_id(), ui::config::get_modal()->body); }); }),
            "No config with ID 'graphics' has been added to the config modal.");
  // The exception skipped the close() at the end of in_modal(), so the modal's context is still
  // open here and has to be closed by hand.
  ui::close_current_context();
}

TEST_F(SettingsModal, TabsSwitchedBeforeTheModalTakeEffectThere) {
  register_tabs();
  ui::config::create_mods_tab("Mods");
  // A session entered before the UI started.
  ui::config::set_tab_enabled("mods", false);
  ui::config::set_tab_enabled("sound", false);
  // The enabled flags set above are kept for the modal, but a selection has nothing to act on yet
  // and throws.
  EXPECT_NE(error_of([] { ui::config::select_tab("sound"); }), "no error");
  ui::TabbedModal* m = build();
  // Registration order gives graphics 0, sound 1, netplay 2 and mods 3, which the indices below
  // rely on.
  ASSERT_EQ(m->tabs.size(), 4u);
  EXPECT_EQ(m->tab_set->active_tab, 0);
  EXPECT_TRUE(m->tab_set->tabs[0]->enabled);
  EXPECT_FALSE(m->tab_set->tabs[1]->enabled);
  EXPECT_TRUE(uitest::is_hidden(*m->tab_set->tabs[3]));
  // Afterwards the modal acts, and unknown ids are ignored.
  ui::config::set_tab_enabled("sound", true);
  EXPECT_TRUE(m->tab_set->tabs[1]->enabled);
  EXPECT_EQ(error_of([] { ui::config::select_tab("cheats"); }), "no error");
  EXPECT_EQ(ui::config::current_tab_id(), "");  // before the first opening
  in_modal([] { ui::config::open_modal(); });
  EXPECT_EQ(ui::config::current_tab_id(), "graphics");
}

TEST_F(SettingsModal, LeavingWithUnappliedChangesAsksAndKeepsTheTab) {
  register_tabs();
  ui::TabbedModal* m = build();
  in_modal([] { ui::config::open_modal(); });
  frame();
  auto* page = dynamic_cast<ui::ConfigPageOptionsMenu*>(shown_page());
  ASSERT_NE(page, nullptr);
  // From here on the file can exist only if something writes it, so the later checks do not depend
  // on what finalize() did.
  std::filesystem::remove(file("graphics"));
  in_modal([&] { page->on_option_changed("res", std::uint32_t(1)); });

  // The pending change stops the switch: the body and the tab strip both stay on index 0 while the
  // prompt is open.
  pick_tab(1);
  EXPECT_EQ(m->current_tab, 0);
  EXPECT_EQ(m->tab_set->active_tab, 0);
  ASSERT_TRUE(ui::is_prompt_open());
  ui::PromptParts prompt = ui::get_prompt_parts_for_tests();
  prompt.context.open();
  EXPECT_EQ(uitest::shown_text(prompt.context, prompt.header), "Graphics options have unapplied changes.");
  EXPECT_EQ(uitest::shown_text(prompt.context, prompt.cancel->get_label()), "Discard");
  // Discard restores the shown values; the tab stays until picked again.
  prompt.cancel->process_event(uitest::click());
  prompt.context.close();
  Config& g = ui::config::get_config_by_id("graphics");
  EXPECT_FALSE(g.has_pending_changes());
  EXPECT_EQ(g.pending_value_of("res"), OptionValue(std::uint32_t(0)));
  EXPECT_EQ(m->current_tab, 0);
  // With nothing pending any more the same click goes through. The file is still absent, so
  // neither the discard nor this leave wrote it.
  pick_tab(1);
  EXPECT_EQ(m->current_tab, 1);
  EXPECT_FALSE(std::filesystem::exists(file("graphics")));

  // Apply while closing writes the file and closes the modal.
  pick_tab(0);
  frame();
  // The earlier pointer belongs to the page shown before the tab was left, so the page is looked
  // up again.
  page = dynamic_cast<ui::ConfigPageOptionsMenu*>(shown_page());
  ASSERT_NE(page, nullptr);
  in_modal([&] { page->on_option_changed("res", std::uint32_t(1)); });
  // close() returns false because the prompt has to be answered first. Confirming then applies the
  // change and finishes the close without a second call.
  in_modal([&] { EXPECT_FALSE(m->close()); });
  EXPECT_TRUE(m->is_open);
  prompt = ui::get_prompt_parts_for_tests();
  prompt.context.open();
  prompt.confirm->process_event(uitest::click());
  prompt.context.close();
  EXPECT_FALSE(m->is_open);
  EXPECT_TRUE(std::filesystem::exists(file("graphics")));
  EXPECT_EQ(g.value_of("res"), OptionValue(std::uint32_t(1)));
}

TEST_F(SettingsModal, APlainSectionIsWrittenOnEveryLeave) {
  register_tabs();
  ui::TabbedModal* m = build();
  in_modal([] { ui::config::open_modal(); });
  pick_tab(1);
  // Deleted after the tab is entered, so the file's return can only come from leaving it.
  std::filesystem::remove(file("sound"));
  pick_tab(2);  // unchanged, still written
  EXPECT_TRUE(std::filesystem::exists(file("sound")));
  frame();
  EXPECT_NE(shown_page(), nullptr);  // a tab without a page of its own shows an empty one
  pick_tab(1);
  std::filesystem::remove(file("sound"));
  // Closing the modal counts as leaving the current tab and writes its section too.
  in_modal([&] { m->close(); });
  EXPECT_TRUE(std::filesystem::exists(file("sound")));
}

TEST_F(SettingsModal, HeaderIconsWithoutAGameOrARestartHandler) {
  register_tabs();
  ui::TabbedModal* m = build();
  auto& icons = m->header->right->get_children();
  ASSERT_EQ(icons.size(), 2u);  // quit and close, no restart
  in_modal([] { ui::config::open_modal(); });
  // With no game started, quitting requests the exit at once instead of asking through a prompt.
  in_modal([&] { icons[0]->process_event(uitest::click()); });
  EXPECT_TRUE(runtime::exit_requested());
  EXPECT_FALSE(ui::is_prompt_open());
  in_modal([&] { icons[1]->process_event(uitest::click()); });
  EXPECT_FALSE(m->is_open);
}

TEST_F(SettingsModal, ARestartHandlerAddsTheRestartIcon) {
  int restarts = 0;
  // Set before build(), so the handler is known when the header is made. Restart then takes index
  // 1, which is the close icon when there is no handler.
  ui::set_restart_handler([&] { ++restarts; });
  register_tabs();
  ui::TabbedModal* m = build();
  auto& icons = m->header->right->get_children();
  ASSERT_EQ(icons.size(), 3u);
  in_modal([&] { icons[1]->process_event(uitest::click()); });
  EXPECT_EQ(restarts, 1);
}
}  // namespace
