// The tab bar on its own: stepping between enabled tabs with wrap-around,
// activation and its notifications, and disabling tabs.
#include "ui/config_page_elements.h"
#include "ui_fixture.h"

namespace {
using namespace ui;

class TabSetTest : public uitest::ShownContextFixture {
 protected:
  // Builds a bar with the given tabs, the first one active. The change callback is attached last
  // on purpose: disabling the active tab sends a notice, and those from the set-up must not end up
  // in notified.
  TabSet* bar(int tabs, std::initializer_list<int> disabled = {}) {
    TabSet* set = id.make<TabSet>(root);
    for (int i = 0; i < tabs; ++i) set->add_tab("Tab " + std::to_string(i));
    for (int i : disabled) set->set_tab_enabled(i, false);
    set->set_on_change([this](std::int32_t index) { notified.push_back(index); });
    return set;
  }
  std::vector<std::int32_t> notified;
};

TEST_F(TabSetTest, FindEnabledTabWrapsBothWaysAndCountsTheStartOnlyAfterACircle) {
  struct Case {
    const char* what;
    int tabs;
    std::initializer_list<int> disabled;
    std::int32_t start, step, expected;
  };
  // With tabs 1 and 2 of four disabled, a step right from 0 passes over both and gives 3. The
  // start itself is tried last, after a full circle, so it is the answer only if it is enabled and
  // no other tab is.
  const Case cases[] = {
      {"right from the last wraps to the first", 4, {}, 3, +1, 0},
      {"left from the first wraps to the last", 4, {}, 0, -1, 3},
      {"disabled tabs are skipped", 4, {1, 2}, 0, +1, 3},
      {"left past disabled ones", 4, {2, 3}, 0, -1, 1},
      {"the only enabled one is its own answer", 3, {1, 2}, 0, +1, 0},
      {"a disabled start with nothing else: none", 3, {0, 1, 2}, 0, +1, -1},
      {"no tabs at all", 0, {}, 0, +1, -1},
  };
  for (const Case& c : cases) {
    TabSet* set = bar(c.tabs, c.disabled);
    EXPECT_EQ(set->find_enabled_tab(c.start, c.step), c.expected) << c.what;
  }
}

TEST_F(TabSetTest, ActivationNotifiesOnlyOnARealChange) {
  TabSet* set = bar(3);
  EXPECT_EQ(set->active_tab, 0) << "the first tab is active without a notice";
  set->set_active_tab(0, true);
  set->set_active_tab(3, true);
  EXPECT_TRUE(notified.empty()) << "the active index and one past the end do nothing";
  // A silent change: tab 2 becomes active but nothing is recorded, so the list below holds only
  // the 1 from the next call.
  set->set_active_tab(2, false);
  set->set_active_tab(1, true);
  EXPECT_EQ(notified, (std::vector<std::int32_t>{1}));
  EXPECT_TRUE(set->tabs[1]->is_style_enabled("checked"));
  EXPECT_FALSE(set->tabs[2]->is_style_enabled("checked"));
  set->tabs[1]->process_event({EventType::Click, EventClick{0, 0}});
  EXPECT_EQ(notified.size(), 1u) << "clicking the active tab does nothing";
  set->tabs[0]->process_event({EventType::Click, EventClick{0, 0}});
  EXPECT_EQ(notified, (std::vector<std::int32_t>{1, 0}));
}

TEST_F(TabSetTest, DisablingTheActiveTabMovesOnAndAnInactiveOneChangesNothing) {
  TabSet* set = bar(3);
  set->set_tab_enabled(2, false);
  EXPECT_TRUE(notified.empty());
  EXPECT_EQ(set->active_tab, 0);
  // Tab 2 is already disabled, so the active index can only move to 1. Disabling that one as well
  // leaves none, and listeners are told so with -1; they must not use the index unchecked.
  set->set_tab_enabled(0, false);
  EXPECT_EQ(set->active_tab, 1);
  EXPECT_EQ(notified, (std::vector<std::int32_t>{1}));
  set->set_tab_enabled(1, false);
  EXPECT_EQ(set->active_tab, -1) << "the last enabled one gone: none active";
  EXPECT_EQ(notified, (std::vector<std::int32_t>{1, -1}));
  set->set_tab_enabled(7, false);
  set->set_tab_enabled(-1, true);
  EXPECT_EQ(notified.size(), 2u) << "out-of-range indices do nothing";
}

}  // namespace
