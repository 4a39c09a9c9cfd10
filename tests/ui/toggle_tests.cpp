/*
 * Checks the toggle's two ways of changing state: set_checked moves the knob at once and stays
 * silent, while a click calls the callbacks and lets the knob slide over the following updates.
 * Time comes from the fixture's clock, which the tests advance by hand before each
 * process_updates(), so the animation steps are exact. The remaining tests cover the disabled
 * state and the IconToggle, mainly through the colours and opacities set on the toggle's parts.
 */
#include "n64os/timers.h"
#include "ui/toggle.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace ui;
using Rml::PropertyId;
using uitest::length;

class ToggleTest : public uitest::ShownContextFixture {
 protected:
  // Each toggle gets a callback that records the new state together with the knob position at that
  // moment, which shows whether the callback ran before or after the move. The update pass clears
  // the one queued by creation, so later passes show only what the test caused.
  Toggle* make_toggle(int large) {
    Toggle* t = id.make<Toggle>(root, large);
    t->add_checked_callback([this, t](bool on) { calls.push_back({on, t->get_knob_left()}); });
    id.process_updates();  // the update every new element gets
    return t;
  }
  // Reads the position from the knob element's style, where the recorded calls use the toggle's
  // own figure; both must agree.
  float knob_left(Toggle* t) { return length(*t->get_knob(), PropertyId::Left); }
  struct Call {
    bool checked;
    float knob_at_call;
  };
  std::vector<Call> calls;
};

// The knob goes from 8 to 80 on the large toggle and from 6 to 34 on the small one. The update
// pass at the end proves that no slide was left pending, and the repeated set_checked that setting
// the same state is harmless.
TEST_F(ToggleTest, SetCheckedJumpsWithoutCallbacks) {
  for (int large : {1, 0}) {
    SCOPED_TRACE(large);
    Toggle* t = make_toggle(large);
    const float off = large ? 8 : 6, on = large ? 80 : 34;
    EXPECT_FLOAT_EQ(knob_left(t), off);
    EXPECT_FLOAT_EQ(length(*t, PropertyId::Width), large ? 144 : 64);
    t->set_checked(true);
    EXPECT_FLOAT_EQ(knob_left(t), on);
    EXPECT_TRUE(t->is_style_enabled("checked"));
    EXPECT_TRUE(t->get_knob()->is_style_enabled("checked"));
    EXPECT_TRUE(t->get_inner_border()->is_style_enabled("checked"));
    t->set_checked(true);
    EXPECT_FLOAT_EQ(knob_left(t), on);
    id.process_updates();
    EXPECT_FLOAT_EQ(knob_left(t), on);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(ToggleTest, AClickCallsBackFirstThenTheKnobSlidesToItsPlace) {
  Toggle* t = make_toggle(1);
  std::vector<char> order;
  t->add_checked_callback([&](bool) { order.push_back('B'); });
  t->add_checked_callback([&](bool) { order.push_back('C'); });
  t->process_event(uitest::click());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].checked);
  EXPECT_FLOAT_EQ(calls[0].knob_at_call, 8) << "called before the knob moves";
  EXPECT_EQ(order, (std::vector<char>{'B', 'C'}));
  std::vector<float> steps;
  float previous = 8;
  // Stops at the first frame in which the knob does not move; 20 frames is only a limit in case it
  // never settles.
  for (int frame = 0; frame < 20; ++frame) {
    clock.advance(1'000'000'000 / 60);
    id.process_updates();
    float now = knob_left(t);
    if (now == previous) break;
    steps.push_back(now - previous);
    previous = now;
  }
  // One frame of 1/60 s moves 740 / 60 = 12.33 dp. Five frames cover 61.67 of the 72 dp from 8 to
  // 80, and the sixth is cut to the 10.33 left, which is why the loop below leaves out the last
  // step.
  ASSERT_EQ(steps.size(), 6u) << "72 dp at 740 dp/s";
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_NEAR(steps[i], 12.33f, 0.01f);
  EXPECT_EQ(knob_left(t), 80.0f) << "the last step lands exactly";
  EXPECT_EQ(calls.size(), 1u);

  // A click back, then a long pause: straight to the left end.
  t->process_event(uitest::click());
  // Two seconds would carry the knob 1480 dp, far past the end, so this shows that the step is
  // limited to the distance left.
  clock.advance(2'000'000'000);
  id.process_updates();
  EXPECT_EQ(knob_left(t), 8.0f);
  EXPECT_FALSE(calls.back().checked);
}

TEST_F(ToggleTest, ADisabledToggleIgnoresClicksAndHover) {
  Toggle* t = make_toggle(0);
  t->process_event(uitest::flag_event(EventType::Focus, true));
  t->set_enabled(false);
  t->process_event(uitest::click());
  t->process_event(uitest::flag_event(EventType::Hover, true));
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(t->is_checked());
  EXPECT_FALSE(t->is_style_enabled("hover"));
  EXPECT_TRUE(t->get_knob()->is_style_enabled("disabled"));
  // Disabled colours at alpha 128 on the outline and the knob.
  EXPECT_EQ(uitest::shown_colour(*t->get_inner_border(), PropertyId::BorderTopColor),
            uitest::theme(ThemeColor::BW50, 128));
  EXPECT_EQ(uitest::shown_colour(*t->get_knob(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::TextDim, 128));
  // Disabling blocks user events, not the program: the state still changes, and the knob moves
  // from one dimmed colour to the other. Enabling again keeps the checked state and gives the full
  // colour.
  t->set_checked(true);
  EXPECT_EQ(uitest::shown_colour(*t->get_knob(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::PrimaryD, 128));
  t->set_enabled(true);
  EXPECT_EQ(uitest::shown_colour(*t->get_knob(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::Primary));
  t->process_event(uitest::flag_event(EventType::Hover, true));
  EXPECT_EQ(uitest::shown_colour(*t, PropertyId::BackgroundColor), uitest::theme(ThemeColor::PrimaryA30));
}

TEST_F(ToggleTest, IconToggleSwapsItsIconOpacitiesAndUsesItsOwnColours) {
  // The icon of the current state has opacity 1 and the other one 0.5, and a change exchanges
  // them. The icons sit 16 from opposite edges. The knob is coloured in both states, Secondary
  // when unchecked and Primary when checked.
  IconToggle* t = id.make<IconToggle>(root, "icons/Cont.svg", "icons/Keyboard.svg", 1);
  EXPECT_FLOAT_EQ(uitest::number(*t->get_unchecked_icon(), PropertyId::Opacity), 1.0f);
  EXPECT_FLOAT_EQ(uitest::number(*t->get_checked_icon(), PropertyId::Opacity), 0.5f);
  EXPECT_FLOAT_EQ(length(*t->get_unchecked_icon(), PropertyId::Width), 40);
  EXPECT_FLOAT_EQ(length(*t->get_unchecked_icon(), PropertyId::Left), 16);
  EXPECT_FLOAT_EQ(length(*t->get_checked_icon(), PropertyId::Right), 16);
  EXPECT_EQ(uitest::shown_colour(*t->get_knob(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::Secondary));
  t->set_checked(true);
  EXPECT_FLOAT_EQ(uitest::number(*t->get_unchecked_icon(), PropertyId::Opacity), 0.5f);
  EXPECT_FLOAT_EQ(uitest::number(*t->get_checked_icon(), PropertyId::Opacity), 1.0f);
  EXPECT_EQ(uitest::shown_colour(*t->get_knob(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::Primary));
  EXPECT_EQ(t->get_type_name(), "IconToggle");
  // Asserted first because the next lines index the list.
  ASSERT_EQ(t->get_children().size(), 5u);
  EXPECT_EQ(t->get_children()[0], t->get_focus_border()) << "ring, outline, knob, then the icons";
  EXPECT_EQ(t->get_children()[2], t->get_knob());
}

}  // namespace
