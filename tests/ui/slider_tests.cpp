/*
 * Checks how a slider turns owner values, key steps and mouse presses into a value, a label and a
 * handle position. A value is snapped to a multiple of the step and then clamped to the range, and
 * the handle's left edge is its share of that range in percent. Values set by the owner call
 * nobody, while navigation and the mouse report each change once. Mouse tests need a laid-out
 * slider, because a press is turned into a value by the track's width. Time moves only through the
 * test clock.
 */
#include <cmath>

#include "ui/slider.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace ui;
using Rml::PropertyId;
using uitest::length;
using uitest::shown_text;

class SliderTest : public uitest::ShownContextFixture {
 protected:
  // Reads the position in percent, so the result needs no layout: 25 means a quarter of the range.
  float handle_left(Slider* s) { return length(*s->get_handle(), PropertyId::Left, Rml::Unit::PERCENT); }
  std::string text(Slider* s) { return shown_text(id, s->get_value_label()); }
  // A slider 600 dp wide, laid out, that counts its changes.
  Slider* laid_out(double min, double max, double step) {
    Slider* s = id.make<Slider>(root, SliderType::Double);
    s->set_width(600);
    s->set_min_value(min);
    s->set_max_value(max);
    s->set_step_value(step);
    s->add_value_changed_callback([this](double v) { changes.push_back(v); });
    // Lays the slider out now; before this the track has no width to place a press on.
    library->Update();
    return s;
  }
  // The move comes first because the library sends button events to the element under the pointer.
  // Coordinates are cut to whole pixels, so a press can land slightly left of the point asked for.
  void press_at(float x, float y) {
    library->ProcessMouseMove(int(x), int(y), 0);
    library->ProcessMouseButtonDown(0, 0);
    library->ProcessMouseButtonUp(0, 0);
    library->Update();
  }
  // Here t is the share of the track's width, not a slider value; 2.0 lies far past the right end.
  float track_x(Slider* s, double t) {
    return s->get_track()->get_absolute_left() + float(t) * s->get_track()->get_client_width();
  }
  float middle_y(Element* e) { return e->get_absolute_top() + e->get_client_height() / 2; }

  // Shared by all sliders of a test, so it is cleared before a new count begins.
  std::vector<double> changes;
};

TEST_F(SliderTest, ValuesSnapStayInRangeAndReadByType) {
  struct Case {
    SliderType type;
    double min, max, step;
    int precision;
    double set;
    double value;
    const char* text;
    float handle;
  };
  // Snapping counts from zero: 12.4 / 5 rounds to 2 and gives 10. Percent and Integer cut the
  // label but keep the value, so 99.9 reads "99%" and -0.7 reads "0" with no minus sign. The
  // handle uses the uncut value: (-0.7 + 1) / 2 is 15 %.
  const Case cases[] = {
      {SliderType::Double, 0, 100, 0, 0, 50, 50, "50", 50},  // a new slider
      {SliderType::Percent, 0, 100, 0, 0, 50, 50, "50%", 50},
      {SliderType::Integer, 0, 100, 0, 0, 50, 50, "50", 50},
      {SliderType::Double, 0, 1, 0, 2, 0.5, 0.5, "0.50", 50},
      {SliderType::Percent, 0, 100, 0, 0, 99.9, 99.9, "99%", 99.9f},
      {SliderType::Integer, -1, 1, 0, 0, -0.7, -0.7, "0", 15},
      {SliderType::Double, 0, 100, 5, 0, 12.4, 10, "10", 10},
      {SliderType::Double, 0, 100, 5, 0, -2.5, 0, "0", 0},  // the half rounds away from zero, then the clamp
      {SliderType::Double, 1, 10, 2, 0, 1, 2, "2", 100.0f / 9},
      {SliderType::Double, 1, 10, 4, 0, 10, 10, "10", 100},   // 12 after snapping
      {SliderType::Double, 1, 10, 0, 0, 300, 10, "10", 100},
      {SliderType::Double, 5, 5, 0, 0, 7, 5, "5", 0},         // no width: the minimum
      {SliderType::Double, 5, 5, 0.5, 1, 3, 5, "5.0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " step " << c.step << " set " << c.set);
    // Each case gets a new slider, and its range and step are in place before the value is set,
    // since the result depends on both.
    Slider* s = id.make<Slider>(root, c.type);
    s->add_value_changed_callback([this](double v) { changes.push_back(v); });
    s->set_min_value(c.min);
    s->set_max_value(c.max);
    s->set_step_value(c.step);
    s->set_precision(c.precision);
    s->set_value(c.set);
    EXPECT_DOUBLE_EQ(s->get_value(), c.value);
    EXPECT_DOUBLE_EQ(std::get<double>(s->get_input_value()), c.value);
    EXPECT_EQ(text(s), c.text);
    EXPECT_NEAR(handle_left(s), c.handle, 1e-4);
  }
  EXPECT_TRUE(changes.empty()) << "the owner's values call nobody";
}

TEST_F(SliderTest, RangeAndPrecisionChangesRedrawAtOnce) {
  // The number row sets the range and then the stored value; a stored 50
  // equals the initial value and sets nothing, so the range must redraw.
  Slider* s = id.make<Slider>(root, SliderType::Double);
  // The value is still 50, so 50 / 200 puts the handle at 25 %. With the minimum at 40 it becomes
  // (50 - 40) / (200 - 40), or 6.25 %.
  s->set_max_value(200);
  EXPECT_FLOAT_EQ(handle_left(s), 25);
  s->set_min_value(40);
  EXPECT_NEAR(handle_left(s), 100.0f * 10 / 160, 1e-4);
  s->set_precision(1);
  EXPECT_EQ(text(s), "50.0");
  s->set_step_value(3);
  // 50 / 3 rounds to 17, which gives 51. Counting steps from the minimum of 40 would give 49
  // instead.
  s->set_value(50);
  EXPECT_DOUBLE_EQ(s->get_value(), 51) << "a step counts from zero";
}

TEST_F(SliderTest, InputValuesSetWithoutCallbacksAndNanIsRefused) {
  Slider* s = id.make<Slider>(root, SliderType::Integer);
  s->add_value_changed_callback([this](double v) { changes.push_back(v); });
  s->set_input_value(std::uint32_t(7));
  EXPECT_DOUBLE_EQ(s->get_value(), 7);
  // An Integer slider keeps the fraction of a value; the type decides only how the label reads.
  s->set_input_value(2.5f);
  EXPECT_DOUBLE_EQ(s->get_value(), 2.5);
  // An empty input value is ignored. NaN is refused by the public setter and by the internal one
  // even with both flags on, so 2.5 stays.
  s->set_input_value(std::monostate{});
  s->set_value(NAN);
  s->set_value_internal(NAN, true, true);
  EXPECT_DOUBLE_EQ(s->get_value(), 2.5);
  EXPECT_TRUE(changes.empty());
}

TEST_F(SliderTest, NavigateStepsInsideTheRangeOnly) {
  Slider* s = id.make<Slider>(root, SliderType::Double);
  s->add_value_changed_callback([this](double v) { changes.push_back(v); });
  s->process_event(uitest::navigate(NavDirection::Right));
  s->process_event(uitest::navigate(NavDirection::Left));
  EXPECT_TRUE(changes.empty()) << "a step of 0 never moves";
  s->set_step_value(10);
  s->set_value(100);
  // One step past 100 is clamped back to 100; as the value did not change, no callback runs.
  s->process_event(uitest::navigate(NavDirection::Right));
  s->process_event(uitest::navigate(NavDirection::Up));
  s->process_event(uitest::navigate(NavDirection::Down));
  EXPECT_TRUE(changes.empty()) << "at the maximum, and up and down are not its keys";
  s->process_event(uitest::navigate(NavDirection::Left));
  EXPECT_EQ(changes, std::vector<double>{90});
  s->set_value(0);
  changes.clear();
  s->process_event(uitest::navigate(NavDirection::Left));
  EXPECT_TRUE(changes.empty()) << "at the minimum";
  s->set_min_value(1);
  s->set_max_value(10);
  s->set_step_value(4);
  s->set_value(8);
  // 8 + 4 is 12, held to 10. The maximum can be reached although it is no multiple of the step.
  s->process_event(uitest::navigate(NavDirection::Right));
  EXPECT_EQ(changes, std::vector<double>{10}) << "held at the maximum, not snapped past it";
}

TEST_F(SliderTest, PressesOnEveryPartMoveTheValueOnceAndFocus) {
  Slider* s = laid_out(1, 10, 2);
  // Stops the test early if layout gave no usable track, as the presses below would then prove
  // nothing.
  ASSERT_GT(s->get_track()->get_client_width(), 100);
  press_at(track_x(s, 0) + 0.5f, middle_y(s->get_bar()));
  EXPECT_EQ(changes, std::vector<double>{2}) << "1 / 2 rounds to 1: the left end gives 2";
  EXPECT_EQ(id.get_focused_element(), s);

  Slider* t = laid_out(0, 100, 0);
  changes.clear();
  // The tolerance of 0.5 allows for the pointer being cut to a whole pixel.
  press_at(track_x(t, 0.25), middle_y(t->get_bar()));
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_NEAR(t->get_value(), 25, 0.5);
  EXPECT_EQ(id.get_focused_element(), t);
  // The handle sits at 25 %: pressing its right half moves the value a little,
  // once, though the press also reaches the bar and the track.
  library->Update();
  Clickable* handle = t->get_handle();
  // Three quarters of the handle's width lies right of its centre, so the value must rise above
  // 25. A single change shows that the handle, track and bar don't each report the same press.
  float hx = handle->get_absolute_left() + handle->get_client_width() * 0.75f;
  changes.clear();
  press_at(hx, middle_y(handle));
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_GT(t->get_value(), 25);
  // Then a press on the track, far from it.
  changes.clear();
  press_at(track_x(t, 0.9), middle_y(t->get_track()));
  EXPECT_EQ(changes.size(), 1u);
  EXPECT_NEAR(t->get_value(), 90, 0.5);
}

TEST_F(SliderTest, DraggingMovesTheValueAtEachStep) {
  Slider* s = laid_out(0, 100, 10);
  float y = middle_y(s->get_bar());
  // The button goes down at the middle and is held. Clearing afterwards leaves only the changes
  // made by dragging.
  library->ProcessMouseMove(int(track_x(s, 0.5)), int(y), 0);
  library->ProcessMouseButtonDown(0, 0);
  changes.clear();
  library->ProcessMouseMove(int(track_x(s, 0.7)), int(y), 0);
  // 71 snaps back to 70 and so reports nothing. The next move goes far past the right end and is
  // clamped to 100.
  library->ProcessMouseMove(int(track_x(s, 0.71)), int(y), 0);
  library->ProcessMouseMove(int(track_x(s, 2.0)), int(y), 0);
  library->ProcessMouseButtonUp(0, 0);
  EXPECT_EQ(changes, (std::vector<double>{70, 100})) << "each change calls back once";
}

TEST_F(SliderTest, NoWidthOrNoRangeGivesTheMinimumAndNeverNan) {
  Slider* unlaid = id.make<Slider>(nullptr, SliderType::Double);  // detached: never laid out
  unlaid->set_min_value(3);
  unlaid->set_max_value(9);
  unlaid->add_value_changed_callback([this](double v) { changes.push_back(v); });
  // The event goes straight to the track, since a detached slider can't be hit through the
  // library. With no width there is no share to compute, and the minimum is used.
  unlaid->get_track()->process_event(uitest::press(400, 10));
  EXPECT_EQ(changes, std::vector<double>{3});
  EXPECT_FLOAT_EQ(handle_left(unlaid), 0);

  Slider* flat = laid_out(4, 4, 0);
  changes.clear();
  // With minimum and maximum equal, the share of the range would be 0 / 0, which is NaN; the
  // minimum is the expected answer.
  press_at(track_x(flat, 0.6), middle_y(flat->get_bar()));
  EXPECT_EQ(changes, std::vector<double>{4});
  EXPECT_FLOAT_EQ(handle_left(flat), 0);
  EXPECT_FALSE(std::isnan(flat->get_value()));
}

TEST_F(SliderTest, DoubleClickNeedsTwoNearPressesWithinHalfASecond) {
  Slider* s = id.make<Slider>(root, SliderType::Double);
  int doubles = 0;
  s->set_double_click_callback([&] { ++doubles; });
  s->process_event(uitest::press(100, 100));
  clock.advance(400'000'000);
  // 400 ms apart and 5 units off on both axes still counts as a double click.
  s->process_event(uitest::press(105, 95));
  EXPECT_EQ(doubles, 1);
  // The press that completed the pair is used up, so this one starts a new pair although it comes
  // only 200 ms later. The fourth press then completes it.
  clock.advance(200'000'000);
  s->process_event(uitest::press(105, 95));
  EXPECT_EQ(doubles, 1) << "the third press is only remembered";
  clock.advance(100'000'000);
  s->process_event(uitest::press(105, 95));
  EXPECT_EQ(doubles, 2);

  struct Miss {
    std::int64_t gap_ns;
    float dx, dy;
    int button;
    bool down;
  };
  // Each case breaks one condition: a gap of exactly 500 ms, 6 units to the side, 6 units up,
  // another button, or a release instead of a press.
  for (Miss m : {Miss{500'000'000, 0, 0, 0, true}, Miss{100'000'000, 6, 0, 0, true}, Miss{100'000'000, 0, -6, 0, true},
                 Miss{100'000'000, 0, 0, 1, true}, Miss{100'000'000, 0, 0, 0, false}}) {
    // Two seconds keep the first press of this case from pairing with the last press of the case
    // before.
    clock.advance(2'000'000'000);
    s->process_event(uitest::press(300, 300));
    clock.advance(m.gap_ns);
    s->process_event(uitest::press(300 + m.dx, 300 + m.dy, m.button, m.down));
    EXPECT_EQ(doubles, 2) << m.gap_ns << " " << m.dx << " " << m.dy << " " << m.button;
  }
}

TEST_F(SliderTest, DisabledSliderIgnoresPressesAndGreysItsHandle) {
  Slider* s = laid_out(0, 100, 0);
  int doubles = 0;
  s->set_double_click_callback([&] { ++doubles; });
  s->set_enabled(false);
  press_at(track_x(s, 0.9), middle_y(s->get_bar()));
  // Two presses on one spot with no time between them would be a double click if the slider were
  // enabled.
  s->process_event(uitest::press(1, 1));
  s->process_event(uitest::press(1, 1));
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(doubles, 0);
  // The grey is read after a frame, while the normal colour is expected right after enabling, with
  // no frame between.
  id.process_updates();
  EXPECT_EQ(uitest::colour(*s->get_handle(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::BW25));
  s->set_enabled(true);
  EXPECT_EQ(uitest::colour(*s->get_handle(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::TextDim));
}

TEST_F(SliderTest, FocusPulsesTheHandleAndTellsTheOwner) {
  Slider* s = id.make<Slider>(root, SliderType::Double);
  std::vector<bool> focus;
  s->set_focus_callback([&](bool on) { focus.push_back(on); });
  id.process_updates();
  s->process_event(uitest::flag_event(EventType::Focus, true));
  EXPECT_TRUE(s->get_handle()->is_style_enabled("focus"));
  // 375 ms is half of the 750 given to get_pulse_color, so the handle is checked well after the
  // moment it gained focus.
  clock.advance(375'000'000);
  id.process_updates();
  EXPECT_EQ(uitest::colour(*s->get_handle(), PropertyId::BackgroundColor), uitest::rgba(get_pulse_color(750)));
  s->process_event(uitest::flag_event(EventType::Focus, false));
  // Losing focus must end the pulse by the next frame and bring back the resting colour.
  id.process_updates();
  EXPECT_EQ(uitest::colour(*s->get_handle(), PropertyId::BackgroundColor), uitest::theme(ThemeColor::TextDim));
  EXPECT_EQ(focus, (std::vector<bool>{true, false}));
}

}  // namespace
