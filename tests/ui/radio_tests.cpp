/*
 * Checks how a Radio keeps one option selected and who hears about it. Clicks on options report
 * through the index callback, which make_radio records in picks, while set_index and
 * set_input_value change the index silently. The other tests follow the enabled state, the
 * navigation links and the focus events that pass between the radio and its options. Tests that
 * use the real mouse must first apply the updates and lay the document out.
 */
#include "ui/radio.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace ui;
using Rml::PropertyId;

class RadioTest : public uitest::ShownContextFixture {
 protected:
  Radio* make_radio(int count) {
    Radio* r = id.make<Radio>(root);
    for (int i = 0; i < count; ++i) r->add_option("Choice " + std::to_string(i));
    // Added after the options, so picks cannot hear of anything that happens while they are being
    // added.
    r->add_index_changed_callback([this](std::uint32_t i) { picks.push_back(i); });
    return r;
  }
  std::vector<std::uint32_t> picks;
};

// The first option is selected without a click. The links to the neighbours are checked only for
// being set, not for where they lead.
TEST_F(RadioTest, FirstOptionStartsSelectedAndTheRestAreChained) {
  Radio* r = make_radio(3);
  const auto& o = r->get_options();
  EXPECT_TRUE(o[0]->is_style_enabled("checked"));
  EXPECT_TRUE(o[0]->is_nav_selected());
  EXPECT_FALSE(o[1]->is_style_enabled("checked"));
  EXPECT_EQ(r->get_index(), 0u);
  EXPECT_TRUE(picks.empty());
  EXPECT_NE(uitest::own_property(*o[0], PropertyId::NavRight), nullptr);
  EXPECT_NE(uitest::own_property(*o[1], PropertyId::NavLeft), nullptr);
  EXPECT_EQ(o[2]->get_type_name(), "LabelRadioOption");
  EXPECT_EQ(uitest::shown_text(id, o[2]), "Choice 2");
}

TEST_F(RadioTest, ClicksCallBackOnlyOnAChangeAndNeverForADisabledOption) {
  Radio* r = make_radio(3);
  const auto& o = r->get_options();
  o[0]->process_event(uitest::click());
  EXPECT_TRUE(picks.empty()) << "the selected option";
  o[2]->process_event(uitest::click());
  EXPECT_EQ(picks, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(o[2]->is_style_enabled("checked"));
  EXPECT_FALSE(o[0]->is_style_enabled("checked"));
  EXPECT_FALSE(o[0]->is_nav_selected());

  // A click sent straight to a disabled option must leave both the selection, still 2, and the
  // list of picks alone.
  o[1]->set_enabled(false);
  o[1]->process_event(uitest::click());
  EXPECT_EQ(picks, std::vector<std::uint32_t>{2});
  EXPECT_EQ(r->get_index(), 2u);
  EXPECT_FALSE(o[1]->is_style_enabled("checked"));
  EXPECT_TRUE(o[1]->is_style_enabled("disabled"));

  // Through the document library too: a real click on a disabled option.
  id.process_updates();  // the option texts
  // The position read below is valid only after a layout; 4 pixels in from the corner lands inside
  // the option.
  library->Update();
  Rml::Element* base = o[1]->get_base();
  library->ProcessMouseMove(int(base->GetAbsoluteLeft() + 4), int(base->GetAbsoluteTop() + 4), 0);
  library->ProcessMouseButtonDown(0, 0);
  library->ProcessMouseButtonUp(0, 0);
  EXPECT_EQ(r->get_index(), 2u);
  // The pointer still rests on the option, so the same press and release now select it and also
  // give it the focus.
  o[1]->set_enabled(true);
  library->Update();
  library->ProcessMouseButtonDown(0, 0);
  library->ProcessMouseButtonUp(0, 0);
  EXPECT_EQ(picks, (std::vector<std::uint32_t>{2, 1}));
  ASSERT_NE(id.get_focused_element(), nullptr);
  EXPECT_EQ(id.get_focused_element(), o[1]) << id.get_focused_element()->get_type_name();
}

// An index past the end is kept as it is and checks no option: 7 of 3 reads back as 7. Fractions
// are cut off, so 2.9 gives 2 and 1.2 gives 1; an empty value changes nothing; a negative number
// ends up at 3 or above, beyond the options.
TEST_F(RadioTest, SetIndexAndInputValuesCallNobody) {
  Radio* r = make_radio(3);
  r->set_index(1);
  EXPECT_EQ(r->get_index(), 1u);
  r->set_index(7);
  EXPECT_EQ(std::get<std::uint32_t>(r->get_input_value()), 7u);
  for (RadioOption* o : r->get_options()) EXPECT_FALSE(o->is_style_enabled("checked"));
  r->set_input_value(2.9f);
  EXPECT_EQ(r->get_index(), 2u);
  r->set_input_value(1.2);
  EXPECT_EQ(r->get_index(), 1u);
  r->set_input_value(std::monostate{});
  EXPECT_EQ(r->get_index(), 1u);
  r->set_input_value(-3.0);
  EXPECT_GE(r->get_index(), 3u) << "a negative number selects nothing";
  EXPECT_TRUE(picks.empty());
}

// Disabled and enabled again, by itself or by an ancestor (a page), the radio
// gives back each option as it was: a disabled value stays disabled.
TEST_F(RadioTest, EnablingTheRadioAgainKeepsTheOptionsThatWereDisabled) {
  Element* page = id.make_div(root);
  Radio* r = id.make<Radio>(page);
  for (int i = 0; i < 3; ++i) r->add_option("Choice " + std::to_string(i));
  r->get_options()[1]->set_enabled(false);
  // The second pass starts from what the first gave back, so an option's own disabled state must
  // survive both switches.
  for (Element* switched : {static_cast<Element*>(r), page}) {
    switched->set_enabled(false);
    for (RadioOption* o : r->get_options()) EXPECT_FALSE(o->is_enabled());
    switched->set_enabled(true);
    const auto& o = r->get_options();
    EXPECT_TRUE(o[0]->is_enabled());
    EXPECT_FALSE(o[1]->is_enabled()) << "the disabled value came back";
    EXPECT_TRUE(o[1]->is_style_enabled("disabled"));
    EXPECT_TRUE(o[2]->is_enabled());
    EXPECT_FALSE(o[2]->is_style_enabled("disabled"));
  }
}

// Up leads out of the row from anywhere, so the radio and each option get the target. Right leads
// out only from the last option, so that one alone takes the radio's value.
TEST_F(RadioTest, NavigationSettersReachTheRightOptions) {
  Radio* r = make_radio(3);
  const auto& o = r->get_options();
  Element* away = id.make_div(root);
  r->set_nav_target(NavDirection::Up, away);
  for (Element* e : {static_cast<Element*>(r), static_cast<Element*>(o[0]), static_cast<Element*>(o[1]),
                     static_cast<Element*>(o[2])})
    EXPECT_NE(uitest::own_property(*e, PropertyId::NavUp), nullptr);
  r->set_nav_none(NavDirection::Right);
  const Rml::Property* last = uitest::own_property(*o[2], PropertyId::NavRight);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(*last, *uitest::own_property(*r, PropertyId::NavRight));
  const Rml::Property* middle = uitest::own_property(*o[1], PropertyId::NavRight);
  ASSERT_NE(middle, nullptr);
  EXPECT_NE(*middle, *last) << "the middle option keeps its neighbour";
}

TEST_F(RadioTest, FocusIsForwardedAndAFocusedOptionPulses) {
  Radio* r = make_radio(2);
  std::vector<bool> focus;
  r->set_focus_callback([&](bool on) { focus.push_back(on); });
  RadioOption* o = r->get_options()[1];
  id.process_updates();
  // The event goes to an option, yet the callback set on the radio hears of both the gain and the
  // loss.
  o->process_event(uitest::flag_event(EventType::Focus, true));
  clock.advance(200'000'000);
  id.process_updates();
  EXPECT_EQ(uitest::shown_colour(*o, PropertyId::Color), uitest::rgba(get_pulse_color(750)));
  o->process_event(uitest::flag_event(EventType::Focus, false));
  EXPECT_EQ(focus, (std::vector<bool>{true, false}));
}

}  // namespace
