/*
 * Tests arrow-key navigation by building a small tree of navigation containers and buttons,
 * focusing one element, sending keys and checking which element ends up focused. The fixture's
 * builders return the elements they make, so results are checked by comparing pointers. Keys take
 * the library's own dispatch path, so container lookup, climbing and entering are exercised
 * together. Some tests also read a container's list of navigation children or the last focused
 * element, which are brought up to date at different moments.
 */
#include "ui_fixture.h"

namespace {
using namespace ui;
using Rml::Input::KI_DOWN;
using Rml::Input::KI_LEFT;
using Rml::Input::KI_RIGHT;
using Rml::Input::KI_UP;

class NavigationTest : public uitest::ShownContextFixture {
 protected:
  // The layout and the navigation type are set separately: a list meant to be stepped sideways
  // passes row = true as well, so that its children also stand side by side.
  Element* container(Element* parent, NavigationType type, bool row = false) {
    Element* e = id.make_div(parent);
    if (row) {
      e->set_display(Display::Flex);
      e->set_flex_direction(FlexDirection::Row);
    }
    e->set_as_navigation_container(type);
    return e;
  }
  Element* button(Element* parent) {
    // Buttons hear their own focus, which makes the document note it.
    Element* b = id.make_element(parent, "button", events_mask(EventType::Focus), false);
    b->enable_focus();
    // The fixed box lets tests that depend on position work with plain numbers: two buttons placed
    // 200 px apart leave a gap of 100 px.
    b->set_width(100, Unit::Px);
    b->set_height(40, Unit::Px);
    b->set_margin(4, Unit::Px);
    return b;
  }
  // The result is in child order, so index i in a test is the i-th button of its container.
  std::vector<Element*> buttons(Element* parent, int n) {
    std::vector<Element*> out;
    for (int i = 0; i < n; ++i) out.push_back(button(parent));
    return out;
  }
  // A key goes through the library's dispatch, which opens the context itself.
  void press(int key) {
    id.close();
    library->ProcessKeyDown(Rml::Input::KeyIdentifier(key), 0);
    id.open();
  }
  Element* focused() { return id.get_focused_element(); }
};

TEST_F(NavigationTest, VerticalListsStepEnterAndStopAtTheEnd) {
  Element* first = container(root, NavigationType::Vertical);
  Element* second = container(root, NavigationType::Vertical);
  auto a = buttons(first, 3);
  auto b = buttons(second, 2);
  // Starting in the middle makes the first press a step within the list and the second one a step
  // out of it.
  a[1]->focus();
  press(KI_DOWN);
  EXPECT_EQ(focused(), a[2]);
  press(KI_DOWN);
  EXPECT_EQ(focused(), b[0]) << "climbs to the document and enters the next list from its start";
  press(KI_UP);
  EXPECT_EQ(focused(), a[2]) << "entered with up: the list's last element";
  // The last button of the last list has no later sibling at either level.
  b[1]->focus();
  press(KI_DOWN);
  EXPECT_EQ(focused(), b[1]) << "nothing further: consumed, focus stays";
}

// A focused element that is itself a list has its entries rebuilt with the
// rest of the tree on every key, not kept from before it took the focus.
TEST_F(NavigationTest, AFocusedListsOwnEntriesAreRebuiltOnAKey) {
  Element* outer = container(root, NavigationType::Vertical);
  // A horizontal list has no use for the down key, so the key is passed up to outer, which holds
  // nothing else to go to.
  Element* list = container(outer, NavigationType::Horizontal, true);
  list->enable_focus();
  auto a = buttons(list, 3);
  list->focus();
  press(KI_DOWN);
  ASSERT_EQ(focused(), list) << "nothing below: the focus stays";
  EXPECT_EQ(list->get_nav_children(), a);
  // Hiding an entry between two keys tells a rebuilt list from a kept one: a kept list would still
  // hold all three.
  a[1]->set_display(Display::None);
  press(KI_DOWN);
  EXPECT_EQ(list->get_nav_children(), (std::vector<Element*>{a[0], a[2]}));
}

TEST_F(NavigationTest, AWrappingListComesRound) {
  Element* list = container(root, NavigationType::Vertical);
  // Without wrapping, down on the last entry leaves the focus where it is.
  list->set_nav_wrapping(true);
  auto a = buttons(list, 3);
  a[2]->focus();
  press(KI_DOWN);
  EXPECT_EQ(focused(), a[0]);
  press(KI_UP);
  EXPECT_EQ(focused(), a[2]);
}

TEST_F(NavigationTest, SidewaysClimbsToAHorizontalAncestorAndEntersSelectedElseNearest) {
  Element* row = container(root, NavigationType::Horizontal, true);
  Element* left = container(row, NavigationType::Vertical);
  Element* right = container(row, NavigationType::Vertical);
  // The margin on the container moves its whole column to the right, clear of the left one.
  right->set_margin_left(300, Unit::Px);
  auto l = buttons(left, 2);
  auto r = buttons(right, 2);
  // Both second buttons are pushed down by the same 250 px, so l[1] and r[1] are level and r[0] is
  // clearly farther from l[1].
  l[1]->set_margin_top(250, Unit::Px);
  r[1]->set_margin_top(250, Unit::Px);
  l[1]->focus();
  press(KI_RIGHT);
  EXPECT_EQ(focused(), r[1]) << "no selected child: the one nearest the start";
  // The selection goes to the farther button, so landing there on the next right press shows that
  // selection beats distance.
  r[0]->set_nav_selected(true);
  press(KI_LEFT);
  EXPECT_EQ(focused(), l[1]);
  press(KI_RIGHT);
  EXPECT_EQ(focused(), r[0]) << "the selected child wins";
}

TEST_F(NavigationTest, GridJumpKeepsThePositionOrTakesTheLastOfAShorterRow) {
  Element* grid = container(root, NavigationType::GridVertical);
  Element* row1 = container(grid, NavigationType::GridHorizontal, true);
  Element* row2 = container(grid, NavigationType::GridHorizontal, true);
  Element* row3 = container(grid, NavigationType::GridHorizontal, true);
  auto a = buttons(row1, 3);
  auto b = buttons(row2, 2);
  auto c = buttons(row3, 3);
  // Index 2 does not exist in the two-button row, so down lands on its last, index 1. The next
  // down starts from that 1 and reaches c[1]: the earlier 2 is not remembered.
  a[2]->focus();
  press(KI_DOWN);
  EXPECT_EQ(focused(), b[1]);
  press(KI_DOWN);
  EXPECT_EQ(focused(), c[1]);
  press(KI_RIGHT);
  EXPECT_EQ(focused(), c[2]);
  press(KI_UP);
  EXPECT_EQ(focused(), b[1]);
}

TEST_F(NavigationTest, SpatialRightTakesTheSmallestGapAndSkipsOverlaps) {
  Element* group = container(root, NavigationType::Spatial);
  // Absolute children are placed against the nearest positioned ancestor and add nothing to its
  // height, so the group needs both a position and a height of its own.
  group->set_position(Position::Relative);
  group->set_height(400, Unit::Px);
  auto place = [&](float x, float y) {
    Element* b = button(group);
    b->set_position(Position::Absolute);
    b->set_left(x, Unit::Px);
    b->set_top(y, Unit::Px);
    return b;
  };
  Element* start = place(0, 0);
  Element* far = place(300, 0);
  // From the right edge of start, near_lower is 100 px away and far is 200 px away, so near_lower
  // wins although it sits lower. It ends where far begins, and a gap of 0 still counts as lying to
  // the right.
  Element* near_lower = place(200, 150);
  place(50, 60);  // overlaps the start horizontally: never chosen by right
  start->focus();
  press(KI_RIGHT);
  EXPECT_EQ(focused(), near_lower);
  press(KI_RIGHT);
  EXPECT_EQ(focused(), far);
}

TEST_F(NavigationTest, HiddenAndDisabledContainersAreSkipped) {
  Element* list = container(root, NavigationType::Vertical);
  Element* top = button(list);
  Element* disabled_box = container(list, NavigationType::Vertical);
  buttons(disabled_box, 2);
  disabled_box->set_enabled(false);
  button(list)->set_enabled(false);
  Element* hidden_box = container(list, NavigationType::Vertical);
  buttons(hidden_box, 2);
  hidden_box->hide();
  Element* empty_box = container(list, NavigationType::Vertical);
  // A plain div cannot take the focus, so this container has a child but no entry.
  id.make_div(empty_box);
  Element* bottom = button(list);
  top->focus();
  // One press has to pass the disabled container, the disabled button, the hidden container and
  // the empty one.
  press(KI_DOWN);
  EXPECT_EQ(focused(), bottom);
  EXPECT_EQ(list->get_nav_children(), (std::vector<Element*>{top, bottom}))
      << "a container with nothing focusable is dropped";
}

TEST_F(NavigationTest, LastFocusedIsRecordedNextPassAndForgottenOnDestruction) {
  Element* list = container(root, NavigationType::Vertical);
  auto a = buttons(list, 2);
  id.process_updates();
  a[0]->focus();
  id.process_updates();
  EXPECT_EQ(root->get_last_focused_element(), a[0]);
  press(KI_DOWN);
  EXPECT_EQ(root->get_last_focused_element(), a[0]) << "recorded at the next pass, not at once";
  id.process_updates();
  EXPECT_EQ(id.get_last_focused_element(), a[1]);
  // The record must not outlive the element it points to. It becomes null and does not fall back
  // to a[0], which had the focus before.
  id.destroy_resource(a[1]);
  EXPECT_EQ(root->get_last_focused_element(), nullptr);
}

TEST_F(NavigationTest, AFocusedElementInAHiddenContainerMakesTheKeyDoNothing) {
  Element* list = container(root, NavigationType::Vertical);
  Element* outside = button(list);
  Element* box = container(list, NavigationType::Vertical);
  Element* inside = button(box);
  inside->focus();
  // Hiding comes after focusing, so the focus is left on an element that its list no longer
  // offers. The visible button above would be the natural target of up.
  box->hide();
  testing::internal::CaptureStderr();
  press(KI_UP);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[ZVK] Arrow key ignored: This should never ever ever happen."), std::string::npos) << err;
  EXPECT_EQ(focused(), inside);
  EXPECT_NE(focused(), outside);
}

}  // namespace
