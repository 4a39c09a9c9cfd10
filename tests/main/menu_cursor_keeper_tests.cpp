// The game menu's snapshots kept for the menu cursor: several passes of one
// frame merge into the richest, and an old snapshot is not handed out.
#include <gtest/gtest.h>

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

TEST(MenuCursorKeeper, PassesWithin8msMergeAndOldSnapshotsAreNotGiven) {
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
