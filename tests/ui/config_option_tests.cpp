/*
 * Checks the settings rows, one row class for each kind of option, against a real Config store.
 * Each test defines the same options, builds rows over them and then works from one of two sides.
 * A change made in the store is followed by the row's matching update call before the row is read.
 * A user's action is sent as an event to the row or its widget and comes back through callbacks,
 * which the fixture records; the store changes only if a callback writes to it.
 */
#include <sstream>
#include <stdexcept>

#include "runtime/config/config.h"
#include "ui/config_option.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace ui;
using runtime::config::Config;
using runtime::config::OptionValue;
using Rml::PropertyId;

enum class Kind { Enum, Number, String, Bool };
// The order matters: the focus test picks kinds by position and casts its rows accordingly.
const Kind kAllKinds[] = {Kind::Enum, Kind::Number, Kind::String, Kind::Bool};
const char* id_of(Kind k) {
  switch (k) {
    case Kind::Enum: return "mode";
    case Kind::Number: return "volume";
    case Kind::String: return "nick";
    default: return "vsync";
  }
}

// The store every test builds: one option of each kind, then a few for the
// edge cases.
void define_options(Config& c) {
  // The values 10, 20 and 30 differ from the positions 0, 1 and 2, so mixing up the two shows. The
  // default 20 is position 1.
  c.define_enum_option("mode", "Mode", "", {{10, "a", "Alpha"}, {20, "b", "Beta"}, {30, "c", "Gamma"}}, 20);
  // Runs from 0 to 100 in steps of 5 with no decimals and a percent sign, so the default reads
  // "70%".
  c.define_number_option("volume", "Volume", "", 0, 100, 5, 0, true, 70);
  c.define_string_option("nick", "Nickname", "", "anon");
  c.define_bool_option("vsync", "Vsync", "", true);
  c.define_enum_option("odd", "", "", {{1, "x", "X"}, {2, "y", "Y"}}, 7);  // no choice holds its default
  // Two decimals and no percent sign: the default reads "1.00".
  c.define_number_option("scale", "Scale", "", 0.5, 2, 0.25, 2, false, 1);
  c.define_bool_option("advanced", "Advanced", "", false);
  // The two rules are opposites: "advanced" being false hides "scale", being true hides "mode".
  // One switch thus hides either row and brings it back.
  c.add_hide_dependency("scale", "advanced", {OptionValue(false)});
  c.add_hide_dependency("mode", "advanced", {OptionValue(true)});
}

// Builds rows under the root and keeps what their callbacks report. Both lists are shared by the
// rows made through make_row, in the order of the events, so a test that reuses them clears them
// first.
class ConfigRows : public uitest::ShownContextFixture {
 protected:
  template <typename Row>
  Row* make_row(const Config& c, const std::string& option) {
    // The result is dereferenced unchecked, so the option must be defined in the store before its
    // row is made.
    const std::size_t index = *c.index_of(option);
    return id.make<Row>(root, option, index, &c,
                        [this](const std::string& who, OptionValue v) { changes.push_back({who, std::move(v)}); },
                        [this](const std::string& who) { hovers.push_back(who); });
  }
  ConfigOptionElement* make_kind(const Config& c, Kind k) {
    switch (k) {
      case Kind::Enum: return make_row<ConfigOptionEnum>(c, id_of(k));
      case Kind::Number: return make_row<ConfigOptionNumber>(c, id_of(k));
      case Kind::String: return make_row<ConfigOptionString>(c, id_of(k));
      default: return make_row<ConfigOptionBool>(c, id_of(k));
    }
  }
  // What the row's widget shows, as text.
  static std::string shown(ConfigOptionElement* row) {
    // Text gives the four kinds one form to compare in a table. An enumeration prints the chosen
    // position, not the value: 20 in "mode" gives "index 1". A number prints without trailing
    // zeros, 70.0 as "70".
    std::ostringstream out;
    if (auto* e = dynamic_cast<ConfigOptionEnum*>(row)) out << "index " << e->get_radio()->get_index();
    else if (auto* n = dynamic_cast<ConfigOptionNumber*>(row)) out << n->get_slider()->get_value();
    else if (auto* s = dynamic_cast<ConfigOptionString*>(row)) out << s->get_text_input()->text;
    else if (auto* b = dynamic_cast<ConfigOptionBool*>(row)) out << std::boolalpha << b->get_toggle()->is_checked();
    return out.str();
  }
  static Element* widget(ConfigOptionElement* row) {
    if (auto* e = dynamic_cast<ConfigOptionEnum*>(row)) return e->get_radio();
    if (auto* n = dynamic_cast<ConfigOptionNumber*>(row)) return n->get_slider();
    if (auto* s = dynamic_cast<ConfigOptionString*>(row)) return s->get_text_input();
    // A row that is none of the three kinds above is taken to be a Bool row, without a check.
    return static_cast<ConfigOptionBool*>(row)->get_toggle();
  }

  // Option id and new value of each change a user made, in order.
  std::vector<std::pair<std::string, OptionValue>> changes;
  // Option id of each row that reported focus or hover, in order.
  std::vector<std::string> hovers;
};

TEST_F(ConfigRows, RowsShowPendingValuesUnderConfirmationAndNeverCallBack) {
  struct Case {
    Kind kind;
    std::string initially;
    OptionValue set;
    std::string after;
  };
  const Case cases[] = {
      {Kind::Enum, "index 1", OptionValue(std::uint32_t(30)), "index 2"},
      {Kind::Number, "70", OptionValue(35.0), "35"},
      {Kind::String, "anon", OptionValue(std::string("K<3")), "K<3"},
      {Kind::Bool, "true", OptionValue(false), "false"},
  };
  // With confirmation a set value stays pending: the row shows it while value_of still gives the
  // old one. Without it the value is current at once.
  for (bool confirm : {true, false}) {
    Config c("Test", "test", confirm);
    define_options(c);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(id_of(k.kind)) + (confirm ? " confirmed" : " direct"));
      ConfigOptionElement* row = make_kind(c, k.kind);
      EXPECT_EQ(shown(row), k.initially);
      c.set_value(id_of(k.kind), k.set);
      row->update_value();
      EXPECT_EQ(shown(row), k.after);
      EXPECT_EQ(c.value_of(id_of(k.kind)) == k.set, !confirm) << "the pending value is not the current one";
      if (confirm) {
        // Dropping the pending value does not touch the row by itself in this test's terms; the
        // update that follows must bring back the first text.
        c.revert_pending_values();
        row->update_value();
        EXPECT_EQ(shown(row), k.initially);
      }
      // Repeated updates with nothing new to show must stay silent too. The check after the loops
      // would catch a widget that reports a value set from code as if the user had chosen it.
      row->update_value();
      row->update_disabled();
      row->update_hidden();
      row->update_disabled_reason();
    }
  }
  EXPECT_TRUE(changes.empty());
}

TEST_F(ConfigRows, UserChangesGoToTheCallbackWithTheOptionId) {
  Config c("Test", "test", false);
  define_options(c);
  auto* mode = make_row<ConfigOptionEnum>(c, "mode");
  auto* volume = make_row<ConfigOptionNumber>(c, "volume");
  auto* nick = make_row<ConfigOptionString>(c, "nick");
  auto* vsync = make_row<ConfigOptionBool>(c, "vsync");
  // This is Beta, value 20, the current choice. It must add no entry, which is why five events
  // give only four changes.
  mode->get_radio()->get_options()[1]->process_event(uitest::click());  // already chosen
  mode->get_radio()->get_options()[0]->process_event(uitest::click());
  // One step to the right adds the option's step: 70 + 5 = 75.
  volume->get_slider()->process_event(uitest::navigate(NavDirection::Right));
  // The event's text replaces the old content: the result is "Vex", not "anonVex".
  nick->get_text_input()->process_event({EventType::Text, EventText{"Vex"}});
  vsync->get_toggle()->process_event(uitest::click());
  const std::vector<std::pair<std::string, OptionValue>> expected = {
      {"mode", OptionValue(std::uint32_t(10))},
      {"volume", OptionValue(75.0)},
      {"nick", OptionValue(std::string("Vex"))},
      {"vsync", OptionValue(false)},
  };
  EXPECT_EQ(changes, expected);
  EXPECT_EQ(c.value_of("mode"), OptionValue(std::uint32_t(20))) << "a row never writes the store";
}

TEST_F(ConfigRows, EnumerationsSelectAndDisableByValue) {
  Config c("Test", "test", false);
  define_options(c);
  auto* odd = make_row<ConfigOptionEnum>(c, "odd");
  // The choices take positions 0 and 1, so an index of 2 or more points at none of them.
  EXPECT_GE(odd->get_radio()->get_index(), 2u) << "no choice has 7: nothing is chosen";
  for (RadioOption* o : odd->get_radio()->get_options()) EXPECT_FALSE(o->is_style_enabled("checked"));

  auto* mode = make_row<ConfigOptionEnum>(c, "mode");
  c.set_enum_value_disabled("mode", 2, true);  // a position, not a value: nothing
  c.set_enum_value_disabled("mode", 30, true);  // the third choice's value
  mode->update_enum_disabled();
  std::vector<bool> enabled;
  for (RadioOption* o : mode->get_radio()->get_options()) enabled.push_back(o->is_enabled());
  // Only Gamma is off. Had the 2 been taken as a position it would name Gamma as well, so it is
  // the 30 that must work by value here.
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false}));
  c.set_option_disabled("mode", true);
  mode->update_disabled();
  for (RadioOption* o : mode->get_radio()->get_options()) EXPECT_FALSE(o->is_enabled());
  // Enabling the option as a whole must not enable every choice: Gamma was disabled by value and
  // has to stay off.
  c.set_option_disabled("mode", false);
  mode->update_disabled();
  enabled.clear();
  for (RadioOption* o : mode->get_radio()->get_options()) enabled.push_back(o->is_enabled());
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false}));

  c.set_disabled_reason("mode", "Needs a restart");
  mode->update_disabled_reason();
  EXPECT_EQ(uitest::shown_text(id, mode->get_disabled_reason_label()), "Needs a restart");
  // An empty reason must clear the label, not leave the old text standing.
  c.set_disabled_reason("mode", "");
  mode->update_disabled_reason();
  EXPECT_EQ(uitest::shown_text(id, mode->get_disabled_reason_label()), "");
}

// A row too narrow for the choices and the reason they are off side by side
// (a 4:3 window) keeps the choices on one line and puts the reason below;
// a wide one keeps the reason beside them.
TEST_F(ConfigRows, TheReasonGoesBelowTheChoicesWhereBothDoNotFitSideBySide) {
  Config c("Test", "test", false);
  define_options(c);
  c.set_disabled_reason("mode", "Not available on this device (it lacks what the choice needs)");
  Element* holder = id.make_div(root);
  holder->set_display(Display::Block);
  holder->set_width(1200);
  const std::size_t index = *c.index_of("mode");
  // No callbacks are needed, as this test sends no events and looks only at the layout.
  auto* row = id.make<ConfigOptionEnum>(holder, std::string("mode"), index, &c, nullptr, nullptr);
  row->update_disabled_reason();
  // Both steps have to run after each change of width, or the boxes read below would be those of
  // the old layout.
  auto settle = [&] {
    id.process_updates();
    library->Update();
  };
  settle();
  Rml::Element* radio = row->get_radio()->get_base();
  Rml::Element* reason = row->get_disabled_reason_label()->get_base();
  auto top = [](Rml::Element* e) { return e->GetAbsoluteTop(); };
  auto bottom = [](Rml::Element* e) { return e->GetAbsoluteTop() + e->GetBox().GetSize(Rml::BoxArea::Border).y; };
  auto width = [](Rml::Element* e) { return e->GetBox().GetSize(Rml::BoxArea::Border).x; };
  // Kept from the wide layout, where the reason has room, because the narrow width is worked out
  // from it.
  const float said = width(reason);
  ASSERT_GT(said, 0) << "the reason is laid out as text";
  // The reason starting above the lower edge of the choices means that the two share a line.
  EXPECT_LT(top(reason), bottom(radio)) << "wide: the reason stands beside the choices";

  // Room for the row's padding, the choices and the gap after them, and
  // half of the reason.
  const float around = 1200 - width(radio->GetParentNode());
  const float gap = reason->GetAbsoluteLeft() - (radio->GetAbsoluteLeft() + width(radio));
  // This falls short of what both need side by side by half the reason's width, so the reason has
  // to move while the choices still fit.
  holder->set_width(around + width(radio) + gap + said / 2);
  settle();
  for (RadioOption* o : row->get_radio()->get_options())
    EXPECT_FLOAT_EQ(top(o->get_base()), top(row->get_radio()->get_options()[0]->get_base()))
        << "every choice stays on the first line";
  EXPECT_GE(top(reason), bottom(radio)) << "narrow: the reason goes below the choices";
}

TEST_F(ConfigRows, ADisabledNumberDisablesItsRowOtherKindsOnlyTheirWidget) {
  Config c("Test", "test", false);
  define_options(c);
  for (Kind k : kAllKinds) {
    SCOPED_TRACE(id_of(k));
    ConfigOptionElement* row = make_kind(c, k);
    c.set_option_disabled(id_of(k), true);
    row->update_disabled();
    // Number is the one kind whose whole row goes off, its name label included. The others keep
    // row and label enabled and turn off only the widget.
    const bool whole = k == Kind::Number;
    EXPECT_EQ(row->is_enabled(), !whole);
    EXPECT_EQ(row->get_name_label()->is_enabled(), !whole);
    // For an enumeration the single choices are checked, since these are what the user clicks.
    if (k == Kind::Enum) {
      for (RadioOption* o : static_cast<ConfigOptionEnum*>(row)->get_radio()->get_options())
        EXPECT_FALSE(o->is_enabled());
    } else {
      EXPECT_FALSE(widget(row)->is_enabled());
    }
    // The hidden state's own pass does not enable a disabled row again.
    row->update_hidden();
    EXPECT_EQ(row->get_name_label()->is_enabled(), !whole);
    c.set_option_disabled(id_of(k), false);
    row->update_disabled();
    EXPECT_TRUE(row->get_name_label()->is_enabled());
    EXPECT_TRUE(widget(row)->is_enabled());
  }
}

TEST_F(ConfigRows, AHiddenRowIsDisabledUntilItIsShownAgain) {
  Config c("Test", "test", false);
  define_options(c);
  // "advanced" starts as false, so it goes to true first to make the next call a real change for
  // the rule to act on.
  c.set_value("advanced", true);
  c.set_value("advanced", false);  // the rule hides "scale"
  ASSERT_TRUE(c.is_option_hidden(*c.index_of("scale")));
  auto* scale = make_row<ConfigOptionNumber>(c, "scale");
  // The row is built while its option is hidden and no update has been called, so it must take the
  // hidden state when it is made.
  EXPECT_EQ(scale->get_display(), Display::None);
  EXPECT_FALSE(scale->is_enabled());
  EXPECT_FALSE(scale->get_slider()->is_enabled());
  c.set_value("advanced", true);
  scale->update_hidden();
  // The row is laid out as a flex box when shown, so showing it must restore that display and not
  // some other visible one.
  EXPECT_EQ(scale->get_display(), Display::Flex);
  EXPECT_TRUE(scale->is_enabled());
  EXPECT_TRUE(scale->get_slider()->is_enabled());
}

TEST_F(ConfigRows, AnEnumerationShownAgainKeepsItsDisabledValues) {
  Config c("Test", "test", false);
  define_options(c);
  c.set_enum_value_disabled("mode", 20, true);
  c.set_value("advanced", true);  // hides "mode"
  auto* mode = make_row<ConfigOptionEnum>(c, "mode");
  ASSERT_EQ(mode->get_display(), Display::None);
  // While the row is hidden every choice is off, the two with enabled values included.
  for (RadioOption* o : mode->get_radio()->get_options()) EXPECT_FALSE(o->is_enabled());
  c.set_value("advanced", false);
  mode->update_hidden();
  std::vector<bool> enabled;
  for (RadioOption* o : mode->get_radio()->get_options()) enabled.push_back(o->is_enabled());
  // Showing the row again gives back Alpha and Gamma but not Beta, whose value 20 was disabled on
  // its own.
  EXPECT_EQ(enabled, (std::vector<bool>{true, false, true}));
  mode->get_radio()->get_options()[1]->process_event(uitest::click());
  EXPECT_TRUE(changes.empty()) << "the disabled value cannot be picked";
}

TEST_F(ConfigRows, NumbersReadByTheirFlagsAndADoubleClickAsksForTheDefault) {
  Config c("Test", "test", false);
  define_options(c);
  auto* volume = make_row<ConfigOptionNumber>(c, "volume");
  auto* scale = make_row<ConfigOptionNumber>(c, "scale");
  EXPECT_EQ(uitest::shown_text(id, volume->get_slider()->get_value_label()), "70%");
  EXPECT_EQ(uitest::shown_text(id, scale->get_slider()->get_value_label()), "1.00");
  EXPECT_FLOAT_EQ(uitest::length(*volume->get_slider(), PropertyId::MaxWidth), 512);

  // An owner that stores what it hears: the row then shows the default.
  c.set_value("volume", 15.0);
  volume->update_value();
  Config* store = &c;
  // A second row over the same option, differing from the first in that its callback writes to the
  // store.
  auto* stored = id.make<ConfigOptionNumber>(
      root, "volume", *c.index_of("volume"), &c,
      [&, store](const std::string& who, OptionValue v) {
        changes.push_back({who, v});
        store->set_value(who, v);
      },
      [](const std::string&) {});
  Slider* s = stored->get_slider();
  s->process_event(uitest::press(10, 10));
  // The presses are 100 ms apart and count as one double click. A single change is expected, so
  // the first press alone reports nothing.
  clock.advance(100'000'000);
  s->process_event(uitest::press(10, 10));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].second, OptionValue(70.0));
  EXPECT_DOUBLE_EQ(s->get_value(), 70);
  // One that ignores it: the row shows what the store still holds.
  changes.clear();
  // The storing callback left 70 in the store. Setting 15 again makes the default differ from the
  // current value.
  c.set_value("volume", 15.0);
  volume->update_value();
  volume->get_slider()->process_event(uitest::press(10, 10));
  volume->get_slider()->process_event(uitest::press(10, 10));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].second, OptionValue(70.0));
  // The row asked for 70 but nobody stored it, so the slider must go back to the store's 15.
  EXPECT_DOUBLE_EQ(volume->get_slider()->get_value(), 15);
}

TEST_F(ConfigRows, FocusScrollsTheRowIntoViewAndReportsItsId) {
  Config c("Test", "test", false);
  define_options(c);
  Element* page = id.make_div(root);
  // Too low for the six rows together, so that there is something to scroll.
  page->set_height(120);
  page->set_overflow_y(Overflow::Auto);
  std::vector<ConfigOptionElement*> rows;
  // The kinds run Enum, Number, String, Bool, Enum, Number. The casts below rely on it: rows 0 and
  // 4 are enumerations, 1 and 5 numbers, 3 is the Bool row.
  for (int n = 0; n < 6; ++n) rows.push_back(make_kind(c, kAllKinds[n % 4]));
  // make_kind puts rows under the root, so they are moved into the scrolling page before the
  // layout runs.
  for (ConfigOptionElement* row : rows) row->set_parent(page);
  id.process_updates();
  library->Update();
  ASSERT_FLOAT_EQ(page->get_scroll_top(), 0);

  // Focus inside a row reports the id and leaves the scroll alone.
  auto* enum_row = static_cast<ConfigOptionEnum*>(rows[4]);
  enum_row->get_radio()->get_options()[0]->process_event(uitest::flag_event(EventType::Focus, true));
  static_cast<ConfigOptionNumber*>(rows[5])->get_slider()->process_event(uitest::flag_event(EventType::Focus, true));
  EXPECT_EQ(hovers, (std::vector<std::string>{"mode", "volume"}));
  EXPECT_FLOAT_EQ(page->get_scroll_top(), 0);
  static_cast<ConfigOptionBool*>(rows[3])->get_toggle()->process_event(uitest::flag_event(EventType::Focus, true));
  EXPECT_EQ(hovers.size(), 2u) << "the toggle reports nothing of its own";

  hovers.clear();
  // Here the row itself gets the focus, not a widget in it, and this is the case that scrolls.
  rows[5]->process_event(uitest::flag_event(EventType::Focus, true));
  EXPECT_EQ(hovers, std::vector<std::string>{"volume"});
  EXPECT_GT(page->get_scroll_top(), 0) << "scrolled at once, without animation";
  rows[1]->process_event(uitest::flag_event(EventType::Hover, true));
  rows[1]->process_event(uitest::flag_event(EventType::Hover, false));
  rows[1]->process_event(uitest::flag_event(EventType::Focus, false));
  // Rows 1 and 5 are both "volume". The second entry comes from row 1 being hovered; the end of
  // hover and the loss of focus add nothing.
  EXPECT_EQ(hovers, (std::vector<std::string>{"volume", "volume"}));
}

TEST_F(ConfigRows, NamesMisuseAndTypeNames) {
  Config c("Test", "test", false);
  define_options(c);
  auto* unnamed = make_row<ConfigOptionEnum>(c, "odd");
  // An option with an empty name gets no padding above, while the left and lower sides keep the
  // usual 12.
  EXPECT_FLOAT_EQ(uitest::length(*unnamed, PropertyId::PaddingTop), 0);
  EXPECT_FLOAT_EQ(uitest::length(*unnamed, PropertyId::PaddingLeft), 12);
  EXPECT_FLOAT_EQ(uitest::length(*unnamed, PropertyId::PaddingBottom), 12);
  EXPECT_EQ(uitest::shown_text(id, unnamed->get_name_label()), "");
  auto* named = make_row<ConfigOptionBool>(c, "vsync");
  EXPECT_FLOAT_EQ(uitest::length(*named, PropertyId::PaddingTop), 12);
  EXPECT_EQ(uitest::shown_text(id, named->get_name_label()), "Vsync");
  EXPECT_EQ(named->get_type_name(), "ConfigOptionBool");
  EXPECT_EQ(unnamed->get_type_name(), "ConfigOptionEnum");

  auto noop = [](const std::string&, OptionValue) {};
  auto quiet = [](const std::string&) {};
  // Counted before the two refused rows, so that a half-built element left under the root would
  // show.
  const std::size_t children = root->get_children().size();
  // Index 99 lies past the options defined, which is an out_of_range error. The next line names an
  // existing option of the wrong kind, an enumeration given to a Number row, which is an
  // invalid_argument.
  EXPECT_THROW(id.make<ConfigOptionBool>(root, "nope", 99, &c, noop, quiet), std::out_of_range);
  EXPECT_THROW(id.make<ConfigOptionNumber>(root, "mode", *c.index_of("mode"), &c, noop, quiet), std::invalid_argument);
  EXPECT_EQ(root->get_children().size(), children) << "nothing of a refused row stays behind";
}

}  // namespace
