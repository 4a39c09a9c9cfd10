/*
 * Checks select boxes, their options and pill buttons inside a shown UI context. Input comes in
 * two ways: straight through process_event, or as key presses given to library, which then reach
 * the widget as a player's input would. Results are read back from the widgets' own getters and
 * from style properties. Caret turns appear only after process_updates has run a frame, so those
 * tests step frames between a key and its check.
 */
#include "ui/select.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace ui;
using Rml::PropertyId;
using uitest::length;

class SelectTest : public uitest::ShownContextFixture {
 protected:
  // Each value gives a title, the value itself and a tag of 2: "5" becomes title "Entry 5", value
  // "5". Titles and values differ so a test can tell which of the two was used.
  std::vector<SelectOption> entries(std::initializer_list<const char*> values) {
    std::vector<SelectOption> list;
    for (const char* v : values) list.push_back({std::string("Entry ") + v, v, 2});
    return list;
  }
  // Besides collecting the selected flags in option order, this checks that each flag agrees with
  // the option's "active" style, so every caller tests both.
  std::vector<bool> marks(Select* s) {
    std::vector<bool> out;
    for (Option* o : s->get_option_elements()) {
      EXPECT_EQ(o->is_selected(), o->is_style_enabled("active"));
      out.push_back(o->is_selected());
    }
    return out;
  }
  // Returns the first 2D rotation of the caret. A caret with no transform and one without a
  // rotation both read as 0, the same as the closed position.
  float caret_turn(Select* s) {
    Rml::TransformPtr t = s->get_caret()->get_transform();
    if (!t) return 0;
    for (const Rml::TransformPrimitive& p : t->GetPrimitives())
      if (p.type == Rml::TransformPrimitive::ROTATE2D) return p.values[0];
    return 0;
  }
};

TEST_F(SelectTest, StartsOnTheEntryWithTheGivenValue) {
  // The value "2" sits at index 1, while index 2 holds "3", so mixing up value and index would
  // fail here.
  Select* s = id.make<Select>(root, entries({"5", "2", "3"}), "2");
  EXPECT_EQ(s->get_selected_index(), 1);
  EXPECT_EQ(marks(s), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(s->get_base()->GetAttribute<Rml::String>("value", ""), "2");
  EXPECT_EQ(s->get_wrapper()->get_children().front(), s) << "the select moved into its wrapper";
  EXPECT_EQ(s->get_options()[2].tag, 2);

  Select* none = id.make<Select>(root, entries({"5", "2", "3"}), "");
  EXPECT_EQ(none->get_selected_index(), -1);
  EXPECT_EQ(marks(none), (std::vector<bool>{false, false, false}));
  // The value "-1" belongs to no entry; the index is -1 because nothing matched, not because the
  // text was read as a number.
  Select* missing = id.make<Select>(root, entries({"5", "2"}), "-1");
  EXPECT_EQ(missing->get_selected_index(), -1);
}

TEST_F(SelectTest, ChoicesMarkEveryEqualEntryAndReportTheLater) {
  Select* s = id.make<Select>(root, entries({"1", "7", "1"}), "7");
  std::vector<std::pair<std::string, int>> calls;
  s->add_change_callback([&](const SelectOption& o, int i) { calls.push_back({o.value + "a", i}); });
  s->add_change_callback([&](const SelectOption& o, int i) { calls.push_back({o.value + "b", i}); });
  // "1" equals entries 0 and 2. Both get marked, the later index 2 is kept, and each callback runs
  // once, in the order of registration, not once per match.
  s->process_event({EventType::Text, EventText{"1"}});
  EXPECT_EQ(marks(s), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(s->get_selected_index(), 2);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>{{"1a", 2}, {"1b", 2}}));
  calls.clear();
  // An unknown value clears the marks but leaves the index at 2, so after it the index and the
  // marks no longer agree.
  s->process_event({EventType::Text, EventText{"nothing"}});
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(s->get_selected_index(), 2) << "an unknown value keeps the index";
  EXPECT_EQ(marks(s), (std::vector<bool>{false, false, false}));
}

TEST_F(SelectTest, ALibraryChoiceReachesTheCallbacks) {
  Select* s = id.make<Select>(root, entries({"a", "b", "c"}), "a");
  // Starts at -1, which is no entry's index, so a callback that never ran can't pass for a choice.
  int reported = -1;
  s->add_change_callback([&](const SelectOption&, int i) { reported = i; });
  id.process_updates();
  library->Update();
  s->get_base()->Focus();
  // Return opens the box, two Downs walk from index 0 to 2, and the last Return takes that entry.
  library->ProcessKeyDown(Rml::Input::KI_RETURN, 0);
  library->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
  library->ProcessKeyDown(Rml::Input::KI_DOWN, 0);
  library->ProcessKeyDown(Rml::Input::KI_RETURN, 0);
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(marks(s), (std::vector<bool>{false, false, true}));
}

TEST_F(SelectTest, TheCaretTurnsTheFrameAfterTheBoxOpensAndCloses) {
  Select* s = id.make<Select>(root, entries({"a", "b"}), "a");
  id.process_updates();
  library->Update();
  EXPECT_FLOAT_EQ(caret_turn(s), 0);
  auto* control = dynamic_cast<Rml::ElementFormControl*>(s->get_base());
  ASSERT_NE(control, nullptr);
  s->get_base()->Focus();
  library->ProcessKeyDown(Rml::Input::KI_RETURN, 0);  // opens
  EXPECT_FLOAT_EQ(caret_turn(s), 0) << "not before the next frame";
  // The caret follows the box's open state in process_updates, not in the key handling, hence one
  // frame after each key.
  id.process_updates();
  EXPECT_FLOAT_EQ(caret_turn(s), 180);
  library->ProcessKeyDown(Rml::Input::KI_ESCAPE, 0);
  id.process_updates();
  EXPECT_FLOAT_EQ(caret_turn(s), 0);
  // One more frame with the box closed must leave the caret where it is.
  id.process_updates();
  EXPECT_FLOAT_EQ(caret_turn(s), 0);
}

TEST_F(SelectTest, StateStylesAndTheDisabledLook) {
  Select* s = id.make<Select>(root, entries({"a"}), "a");
  s->process_event(uitest::flag_event(EventType::Focus, true));
  EXPECT_TRUE(s->get_wrapper()->is_style_enabled("focus")) << "the ring pulses";
  EXPECT_EQ(uitest::shown_colour(*s, PropertyId::BorderTopColor), uitest::theme(ThemeColor::ElevatedBorderHard));
  s->process_event(uitest::flag_event(EventType::Focus, false));
  s->set_enabled(false);
  // The hover arrives after disabling and must not switch the style on.
  s->process_event(uitest::flag_event(EventType::Hover, true));
  EXPECT_FALSE(s->is_style_enabled("hover"));
  // The disabled border keeps its colour with a quarter of the theme's alpha in whole numbers: 50
  // would give 12. The text uses a fixed alpha of 128 instead.
  const int quarter = get_theme_color(ThemeColor::ElevatedBorder).a / 4;
  EXPECT_EQ(uitest::shown_colour(*s, PropertyId::BorderTopColor), uitest::theme(ThemeColor::ElevatedBorder, quarter));
  EXPECT_EQ(uitest::shown_colour(*s, PropertyId::Color), uitest::theme(ThemeColor::TextDim, 128));
}

TEST_F(SelectTest, OptionsPrintTheirHoverBothWays) {
  Select* s = id.make<Select>(root, entries({"x"}), "");
  Option* o = s->get_option_elements()[0];
  // Capture has to start before the first event, since the expected text holds one line for
  // hovering and one for leaving, both with the title.
  testing::internal::CaptureStdout();
  o->process_event(uitest::flag_event(EventType::Hover, true));
  EXPECT_TRUE(o->is_style_enabled("hover"));
  o->process_event(uitest::flag_event(EventType::Hover, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Option hovered: Entry x\nOption hovered: Entry x\n");
  EXPECT_EQ(o->get_base()->GetAttribute<Rml::String>("value", ""), "x");
}

TEST_F(SelectTest, PillMetricsAndColours) {
  PillButton* p = id.make<PillButton>(root, "", "icons/PlusKeyboard.svg", 2u, 32);
  // Size 32 gives a height of 29.8. The minimum width equals the height and the radius is half of
  // it, so a pill with only an icon can be a circle.
  EXPECT_FLOAT_EQ(length(*p, PropertyId::Height), 29.8f);
  EXPECT_FLOAT_EQ(length(*p, PropertyId::MinWidth), 29.8f);
  EXPECT_FLOAT_EQ(length(*p, PropertyId::PaddingLeft), 6);
  EXPECT_FLOAT_EQ(length(*p, PropertyId::BorderTopLeftRadius), 14.9f);
  ASSERT_NE(p->get_icon(), nullptr);
  EXPECT_FLOAT_EQ(length(*p->get_icon(), PropertyId::Height), 12);
  EXPECT_EQ(p->get_children().size(), 2u) << "the ring and the icon, no label";
  EXPECT_EQ(uitest::shown_colour(*p, PropertyId::BorderTopColor), uitest::theme(ThemeColor::Text, 204));
  EXPECT_EQ(uitest::shown_colour(*p, PropertyId::BackgroundColor), uitest::theme(ThemeColor::Text, 13));
  // Hovering raises the border's alpha from 204 to 255 and the background's from 13 to 77; the
  // colour itself stays Text.
  p->process_event(uitest::flag_event(EventType::Hover, true));
  EXPECT_EQ(uitest::shown_colour(*p, PropertyId::BorderTopColor), uitest::theme(ThemeColor::Text, 255));
  EXPECT_EQ(uitest::shown_colour(*p, PropertyId::BackgroundColor), uitest::theme(ThemeColor::Text, 77));
  EXPECT_EQ(uitest::colour(*p->get_icon(), PropertyId::ImageColor), uitest::theme(ThemeColor::Text));
  p->process_event(uitest::flag_event(EventType::Hover, false));

  struct Size {
    int size;
    float padding, icon;
  };
  // Padding and icon size are not one fixed ratio of the size: 48 and 72 share a padding of 16,
  // but their icons are 32 and 40. With a label there are three children.
  for (Size c : {Size{20, 2, 16}, Size{72, 16, 40}, Size{48, 16, 32}}) {
    PillButton* q = id.make<PillButton>(root, "Go", "icons/x.svg", 6u, c.size);
    EXPECT_FLOAT_EQ(length(*q, PropertyId::PaddingRight), c.padding);
    EXPECT_FLOAT_EQ(length(*q->get_icon(), PropertyId::Height), c.icon);
    EXPECT_EQ(q->get_children().size(), 3u);
    EXPECT_EQ(uitest::colour(*q, PropertyId::BorderTopColor), uitest::theme(ThemeColor::Text, 0));
  }
}

TEST_F(SelectTest, PillRegistersItsStatesOnceAndADisabledPillStaysDim) {
  int presses = 0;
  PillButton* p = id.make<PillButton>(root, "Add", "icons/x.svg", 0u, 32);
  p->add_pressed_callback([&] { ++presses; });
  EXPECT_EQ(p->get_state_style_count(), 4u);
  // Cycles through styles 0 to 7 over and over. The count must stay at 4, so changing the style
  // reuses the registered state styles instead of adding more.
  for (int n = 0; n < 50; ++n) p->set_style(ButtonStyle(n % 8));
  EXPECT_EQ(p->get_state_style_count(), 4u);
  p->set_style(5u);
  p->process_event(uitest::flag_event(EventType::Focus, true));
  EXPECT_EQ(uitest::shown_colour(*p, PropertyId::BorderTopColor), uitest::theme(ThemeColor::Danger, 255));
  p->process_event(uitest::flag_event(EventType::Focus, false));

  // The first click counts and the one after disabling does not, which leaves presses at 1. The
  // hover that follows must not brighten the dimmed icon.
  p->process_event(uitest::click());
  p->set_enabled(false);
  p->process_event(uitest::click());
  p->process_event(uitest::flag_event(EventType::Hover, true));
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(uitest::colour(*p->get_icon(), PropertyId::ImageColor), uitest::theme(ThemeColor::TextDim));
  EXPECT_FLOAT_EQ(p->get_base()->GetProperty(PropertyId::Opacity)->value.Get<float>(), 0.5f);
}

}  // namespace
