// The game menu's snapshots kept for the menu cursor: several passes of one
// frame merge into the richest, and an old snapshot is not handed out; the
// pointer's picture and its overlay.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/ui_state.h"
#include "ui_fixture.h"

#include "kit/fake_clock.h"
#include "zvk/menu_cursor.h"

namespace mc = zvk::menu_cursor;

namespace {
mc::MenuSnapshot with_selectable(int n) {
  mc::MenuSnapshot s;
  s.item_count = s.selectable_count = n;
  return s;
}
}  // namespace

TEST(MenuCursorSnapshot, PassesWithin8msMergeAndOldSnapshotsAreNotGiven) {
  kit::FakeClock clock;
  mc::reset_for_tests();
  mc::MenuSnapshot out;
  EXPECT_FALSE(mc::latest_menu(out));
  mc::publish_menu(with_selectable(2));
  ASSERT_TRUE(mc::latest_menu(out));
  EXPECT_EQ(out.sequence, 1u);
  clock.advance(3'000'000);
  mc::publish_menu(with_selectable(1));  // fewer: the richer pass stays
  ASSERT_TRUE(mc::latest_menu(out));
  EXPECT_EQ(out.selectable_count, 2);
  mc::publish_menu(with_selectable(5));  // more: replaces, same number
  ASSERT_TRUE(mc::latest_menu(out));
  EXPECT_EQ(out.selectable_count, 5);
  EXPECT_EQ(out.sequence, 1u);
  clock.advance(8'000'000);
  mc::publish_menu(with_selectable(1));  // a later frame: taken as it is
  ASSERT_TRUE(mc::latest_menu(out));
  EXPECT_EQ(out.selectable_count, 1);
  EXPECT_EQ(out.sequence, 2u);
  clock.advance(250'000'000);
  EXPECT_TRUE(mc::latest_menu(out));
  clock.advance(1);
  EXPECT_FALSE(mc::latest_menu(out));
}

TEST(MenuCursorSnapshot, APublisherAndAReaderOnTwoThreadsSeeWholeMenus) {
  mc::reset_for_tests();
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    for (int i = 1; !stop.load(); i = i % 40 + 1) {
      mc::MenuSnapshot s = with_selectable(i);
      for (int k = 0; k < i; ++k) s.items[std::size_t(k)].element = std::uint32_t(i);
      mc::publish_menu(s);
    }
  });
  int seen = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until || seen == 0) {
    mc::MenuSnapshot out;
    if (!mc::latest_menu(out)) continue;
    ++seen;
    // A half-written menu would mix the counts of two publishes.
    ASSERT_EQ(out.item_count, out.selectable_count);
    for (int k = 0; k < out.item_count; ++k) ASSERT_EQ(out.items[std::size_t(k)].element, std::uint32_t(out.item_count));
  }
  stop.store(true);
  publisher.join();
  EXPECT_GT(seen, 0);
}

TEST(MenuCursorPicture, CornersAreClearAndTheOutlineIsBright) {
  const std::vector<std::uint8_t> p = mc::draw_pointer_picture();
  ASSERT_EQ(p.size(), std::size_t(mc::kPointerWidth) * mc::kPointerHeight * 4);
  auto at = [&](int x, int y) { return &p[(std::size_t(y) * mc::kPointerWidth + x) * 4]; };
  for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 95}, {63, 95}})
    for (int c = 0; c < 4; ++c) EXPECT_EQ(at(x, y)[c], 0) << x << "," << y;
  // The tip: the outline's bright green, fully covered nearby.
  EXPECT_GT(at(4, 6)[1], 120);
  EXPECT_EQ(at(4, 6)[3], 255);
  // Inside the arrow, away from its lines: the translucent dark fill.
  EXPECT_NEAR(at(12, 40)[3], 107, 2);
  EXPECT_LT(at(12, 40)[1], 40);
  // The same picture every time: nothing random in it.
  EXPECT_EQ(mc::draw_pointer_picture(), p);
}

class MenuCursorOverlay : public uitest::UiFixture {};

TEST_F(MenuCursorOverlay, MadeOnceOnlyWhileTheUiRunsAndKeepsNoInput) {
  mc::reset_for_tests();
  mc::update();  // no UI yet: nothing, and no failure
  EXPECT_EQ(ui::create_context().id, 0x00100000u);  // the overlay made none
  ui::UIState state;
  ui::ui_state = &state;
  mc::update();
  ASSERT_EQ(state.shown_contexts.size(), 1u);
  const ui::ContextId overlay = state.shown_contexts[0].id;
  EXPECT_FALSE(overlay.captures_input());
  EXPECT_FALSE(overlay.captures_mouse());
  mc::update();
  EXPECT_EQ(state.shown_contexts.size(), 1u);
  ui::Element* pointer = overlay.get_root_element()->get_children().at(0);
  EXPECT_EQ(pointer->get_type_name(), "MenuCursor");
  EXPECT_EQ(pointer->get_base()->GetAttribute<Rml::String>("src", ""), "?/zvk/menu_cursor");
  EXPECT_EQ(pointer->get_display(), ui::Display::None);
  ui::ui_state = nullptr;
  mc::reset_for_tests();
}
