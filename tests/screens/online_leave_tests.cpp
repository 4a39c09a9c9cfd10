/*
 * Builds the netplay tab from scripted player cards, checks the texts it shows, then presses Leave
 * Game twice: once cancelled, once confirmed. Only the confirmed press may ask for a relaunch and
 * an exit. Elements are found by walking the tree, as the tab hands out no pointers to its parts.
 */
#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <functional>

#include "netplay_screens_fixture.h"
#include "runtime/run_state.h"
#include "ui/basic_elements.h"
#include "ui/config/tabs.h"
#include "zvk/screens/online_menu.h"

namespace om = zvk::online_menu;
using fake_netplay::script;

namespace {

// Clears the registered tabs before and after each test, since add_netplay_tab puts its tab in a
// list that outlives the fixture.
class NetplayTabTest : public fake_netplay::NetplayScreensTest {
 protected:
  void SetUp() override {
    NetplayScreensTest::SetUp();
    ui::config::reset_for_tests();
  }
  void TearDown() override {
    ui::config::reset_for_tests();
    NetplayScreensTest::TearDown();
  }
  static void walk(ui::Element* e, const std::function<void(ui::Element*)>& visit) {
    visit(e);
    for (ui::Element* child : e->get_children()) walk(child, visit);
  }
  // Takes the UI state lock before opening the context. The event goes straight to the button, so
  // the 0,0 position doesn't matter.
  void click(ui::ContextId c, ui::Element* button) {
    std::lock_guard lock(ui::ui_state_mutex());
    c.open();
    button->process_event({ui::EventType::Click, ui::EventClick{0, 0}});
    c.close();
  }
};

}  // namespace

TEST_F(NetplayTabTest, CardsAndLeaveGame) {
  // Ann has a ping and a profile, so both appear in her texts. Bob's ping of -1 and empty profile
  // must add nothing: no "ping" and no brackets.
  script().cards = {{0, "Ann", false, true, "10.0.0.1:47000", "Connected", 41},
                    {1, "Bob", true, false, "", "This computer", -1}};
  script().profiles = {"Pad P1", ""};
  om::add_netplay_tab();
  const ui::config::PendingTab* tab = nullptr;
  for (const auto& t : ui::config::pending_tabs())
    if (t.id == "netplay") tab = &t;
  ASSERT_NE(tab, nullptr);
  EXPECT_TRUE(tab->disabled);

  const ui::ContextId c = open_shown_context();
  // The tab is disabled at this point, so the test runs its builder directly.
  tab->contents(c, c.get_root_element());
  c.process_updates();
  std::vector<std::string> texts;
  ui::Element* leave = nullptr;
  walk(c.get_root_element(), [&](ui::Element* e) {
    if (e->get_type_name() == "Label") texts.push_back(e->get_base()->GetInnerRML());
    if (e->get_type_name() == "Button" && e->get_base()->GetInnerRML().find("Leave Game") != std::string::npos)
      leave = e;
  });
  c.close();
  auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("Ann (Pad P1, host)"));
  EXPECT_TRUE(has("Connected, ping 41 ms, 10.0.0.1:47000"));
  EXPECT_TRUE(has("Bob"));
  EXPECT_TRUE(has("This computer"));
  EXPECT_TRUE(has("Input delay: Auto"));
  ASSERT_NE(leave, nullptr);

  click(c, leave);
  ASSERT_TRUE(ui::is_prompt_open());
  ui::PromptParts parts = ui::get_prompt_parts_for_tests();
  EXPECT_EQ(parts.context.get_autofocus_element(), parts.cancel);
  click(parts.context, parts.cancel);
  EXPECT_FALSE(om::relaunch_requested());
  EXPECT_FALSE(runtime::exit_requested());

  click(c, leave);
  // The second press opens the prompt anew, so its parts are fetched again before Confirm is
  // pressed.
  parts = ui::get_prompt_parts_for_tests();
  click(parts.context, parts.confirm);
  EXPECT_TRUE(om::relaunch_requested());
  EXPECT_TRUE(runtime::exit_requested());
}
