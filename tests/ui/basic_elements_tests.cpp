/*
 * Checks the basic UI elements by building them in a shown context and comparing the properties
 * they end up with. Two places are read: the element's own Style, which holds what was set on it,
 * and the Rml element behind it, where state styles such as focus, hover and disabled take effect.
 * Input is simulated by handing events straight to process_event. Label text and the focus ring's
 * colour change only when the context processes its updates, so those tests call process_updates
 * first.
 */
#include <cmath>

#include "n64os/timers.h"
#include "ui/basic_elements.h"
#include "ui_fixture.h"

namespace {
using namespace ui;
using Rml::PropertyId;

// Gives null when the style itself does not set the property, so a test can tell "left to the
// library's default" from a value that was set.
const Rml::Property* property(const Style& style, PropertyId id) {
  auto it = style.get_properties().find(id);
  return it == style.get_properties().end() ? nullptr : &it->second;
}
// A missing property fails here and then yields NAN, which equals nothing, so the caller's
// comparison fails too instead of reading through null. The unit is checked as well: the same
// number in pixels would not pass.
float dp(const Style& style, PropertyId id) {
  const Rml::Property* p = property(style, id);
  EXPECT_NE(p, nullptr);
  if (!p) return NAN;
  EXPECT_EQ(p->unit, Rml::Unit::DP);
  return p->value.Get<float>();
}
Rml::Colourb colour(const Style& style, PropertyId id) {
  const Rml::Property* p = property(style, id);
  EXPECT_NE(p, nullptr);
  // EXPECT_NE records the failure but does not stop the function, so null still has to be handled
  // here.
  return p ? p->value.Get<Rml::Colourb>() : Rml::Colourb();
}
// Copies the theme colour channel by channel into Rml's colour type, the one that properties hold,
// so the two can be compared.
Rml::Colourb theme(ThemeColor c, int alpha = -1) {
  Color t = compose_theme_color(c, alpha);
  return {t.r, t.g, t.b, t.a};
}

// Builds the payload that goes with the type. active matters only to Focus, Hover and Enable;
// every other type gets a click at 0,0, so Text events must be written out by hand.
Event event(EventType type, bool active) {
  switch (type) {
    case EventType::Focus: return {type, EventFocus{active}};
    case EventType::Hover: return {type, EventHover{active}};
    case EventType::Enable: return {type, EventEnable{active}};
    default: return {type, EventClick{0, 0}};
  }
}

using BasicElements = uitest::ShownContextFixture;

TEST_F(BasicElements, ButtonMetricsFollowTheSize) {
  struct Case {
    int size;
    float padding, height, font_size;
  };
  // The height is the size less 2.2 dp: 48 gives 45.8. Padding and font size go in steps instead:
  // 32 and 48 share a padding of 9.8 but differ in font size.
  const Case cases[] = {{32, 9.8f, 29.8f, 18}, {48, 9.8f, 45.8f, 20}, {72, 21.8f, 69.8f, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Button* b = id.make<Button>(root, "OK", 0u, c.size);
    EXPECT_FLOAT_EQ(dp(*b, PropertyId::PaddingLeft), c.padding);
    EXPECT_FLOAT_EQ(dp(*b, PropertyId::PaddingRight), c.padding);
    EXPECT_FLOAT_EQ(dp(*b, PropertyId::Height), c.height);
    EXPECT_FLOAT_EQ(dp(*b, PropertyId::MaxHeight), c.height);
    EXPECT_FLOAT_EQ(dp(*b->get_label(), PropertyId::FontSize), c.font_size);
    ASSERT_EQ(b->get_children().size(), 2u);
    EXPECT_EQ(b->get_children()[0]->get_type_name(), "FocusBorder") << "the ring first, then the label";
    EXPECT_FLOAT_EQ(dp(*b->get_children()[0], PropertyId::BorderTopLeftRadius), 16.4f);
  }
}

TEST_F(BasicElements, IconButtonIsACircleWithAnIconOfItsSize) {
  struct Case {
    int size;
    float across, icon;
  };
  // The width is the size less 2.2 dp, as with Button heights, and the radius is half of that: 20
  // gives 17.8 across and a radius of 8.9. The icon does not scale in proportion.
  for (const Case& c : {Case{20, 17.8f, 16}, Case{56, 53.8f, 32}, Case{72, 69.8f, 40}}) {
    SCOPED_TRACE(c.size);
    IconButton* b = id.make<IconButton>(root, "icons/x.svg", 0u, c.size);
    EXPECT_FLOAT_EQ(dp(*b, PropertyId::Width), c.across);
    EXPECT_FLOAT_EQ(dp(*b, PropertyId::Height), c.across);
    EXPECT_FLOAT_EQ(dp(*b, PropertyId::BorderTopLeftRadius), c.across / 2);
    EXPECT_FLOAT_EQ(dp(*b->get_icon(), PropertyId::Width), c.icon);
  }
}

TEST_F(BasicElements, ButtonSchemesColourRestAndStateStyles) {
  Button* primary = id.make<Button>(root, "OK", 5u, 48);
  EXPECT_EQ(colour(*primary, PropertyId::BorderTopColor), theme(ThemeColor::Danger, 204));
  EXPECT_EQ(colour(*primary, PropertyId::BackgroundColor), theme(ThemeColor::Danger, 13));
  primary->set_style_enabled("focus", true);
  // State styles are read from the Rml element, because the button's own Style is where the
  // colours at rest were just read.
  EXPECT_EQ(primary->get_base()->GetProperty(PropertyId::BackgroundColor)->value.Get<Rml::Colourb>(),
            theme(ThemeColor::Danger, 77));
  // Focus is switched off first so that the border read below comes from the disabled style alone.
  primary->set_style_enabled("focus", false);
  primary->set_enabled(false);
  primary->process_event(event(EventType::Enable, false));
  EXPECT_EQ(primary->get_base()->GetProperty(PropertyId::BorderTopColor)->value.Get<Rml::Colourb>(),
            theme(ThemeColor::Danger, 51));

  // Scheme 7 brings no colours of its own: only the text colour is set, and border and background
  // stay unset.
  Button* unknown = id.make<Button>(root, "OK", 7u, 48);
  EXPECT_EQ(property(*unknown, PropertyId::BackgroundColor), nullptr) << "the library's default colours stay";
  EXPECT_EQ(property(*unknown, PropertyId::BorderTopColor), nullptr);
  EXPECT_EQ(colour(*unknown, PropertyId::Color), theme(ThemeColor::Text));
}

TEST_F(BasicElements, DisabledButtonsCallNothingAndShowNoHover) {
  int presses = 0;
  Button* b = id.make<Button>(root, "OK", 0u, 48);
  IconButton* i = id.make<IconButton>(root, "icons/x.svg", 0u, 32);
  b->add_pressed_callback([&] { ++presses; });
  i->add_pressed_callback([&] { ++presses; });
  // Each element gets one click while enabled, then a click and a hover while disabled. Only the
  // first click of each counts, which makes 2.
  for (Element* e : std::initializer_list<Element*>{b, i}) {
    e->process_event(event(EventType::Click, true));
    e->set_enabled(false);
    e->process_event(event(EventType::Click, true));
    e->process_event(event(EventType::Hover, true));
    EXPECT_FALSE(e->is_style_enabled("hover")) << e->get_type_name();
  }
  EXPECT_EQ(presses, 2) << "one press each while enabled";
}

TEST_F(BasicElements, RestylingKeepsTheStateStyleLists) {
  Button* b = id.make<Button>(root, "OK", 0u, 48);
  IconButton* i = id.make<IconButton>(root, "icons/x.svg", 0u, 32);
  const std::size_t button_styles = b->get_state_style_count();
  const std::size_t icon_styles = i->get_state_style_count();
  EXPECT_EQ(button_styles, 4u);
  // Runs through schemes 0 to 7 repeatedly, including 7, which sets no border or background. If
  // restyling added state styles instead of updating them, the counts would grow with each pass.
  for (int n = 0; n < 100; ++n) {
    b->set_style(ButtonStyle(n % 8));
    i->set_style(ButtonStyle(n % 8));
  }
  EXPECT_EQ(b->get_state_style_count(), button_styles);
  EXPECT_EQ(i->get_state_style_count(), icon_styles);
  b->set_style(1u);
  b->set_style_enabled("hover", true);
  EXPECT_EQ(b->get_base()->GetProperty(PropertyId::BorderTopColor)->value.Get<Rml::Colourb>(),
            theme(ThemeColor::Secondary, 255)) << "the state styles take the new scheme";
}

TEST_F(BasicElements, PulseIsATriangleBetweenSecondaryShades) {
  // Takes the clock back to zero, because the pulse's phase follows the uptime. With a period of
  // 750 ms, 0 ms is an end of the triangle, 375 ms its middle and 750 ms the next end.
  clock.advance(-n64os::uptime_ns());
  const Color ends = get_theme_color(ThemeColor::SecondaryL);
  const Color middle = get_theme_color(ThemeColor::Secondary);
  EXPECT_EQ(get_pulse_color(750), ends);
  clock.advance(375'000'000);
  EXPECT_EQ(get_pulse_color(750), middle);
  clock.advance(375'000'000);
  EXPECT_EQ(get_pulse_color(750), ends);

  const Color a{10, 20, 30, 40}, b{250, 1, 128, 255};
  // The ends must come back exactly, in all four channels, with no rounding error.
  EXPECT_EQ(lerp_color(a, b, 0), a);
  EXPECT_EQ(lerp_color(a, b, 1), b);
}

TEST_F(BasicElements, BordersKeepTheirWidthAndTheRingStaysClearUntilFocused) {
  PseudoBorder* inside = id.make<PseudoBorder>(root, true, 0.0f, 5.0f);
  PseudoBorder* outside = id.make<PseudoBorder>(root, false, -3.0f, 5.0f);
  EXPECT_FLOAT_EQ(dp(*inside, PropertyId::BorderTopWidth), 1.1f);
  // The inside border is offset inwards by a positive amount; the outside one gets a negative
  // offset, which puts it beyond its parent's edge.
  EXPECT_FLOAT_EQ(dp(*inside, PropertyId::Top), 1.1f);
  EXPECT_FLOAT_EQ(dp(*outside, PropertyId::BorderTopWidth), 1.1f);
  EXPECT_FLOAT_EQ(dp(*outside, PropertyId::Left), -6.1f);

  Element* owner = id.make_div(root);
  FocusBorder* ring = id.make<FocusBorder>(owner, false);
  EXPECT_FLOAT_EQ(dp(*ring, PropertyId::Top), -4.4f);
  // Several passes without focus: the ring must keep alpha 0 and also go on updating, or it would
  // miss the focus set below.
  for (int pass = 0; pass < 3; ++pass) id.process_updates();
  EXPECT_EQ(colour(*ring, PropertyId::BorderTopColor), theme(ThemeColor::PrimaryL, 0));
  // Focus is set on the parent, not on the ring, which takes its state from the element it
  // surrounds.
  owner->set_style_enabled("focus", true);
  id.process_updates();
  // The test does not advance the clock after the update, so this gives the same pulse colour that
  // the ring has just taken.
  const Color pulse = get_pulse_color(750);
  EXPECT_EQ(colour(*ring, PropertyId::BorderTopColor), (Rml::Colourb{pulse.r, pulse.g, pulse.b, pulse.a}))
      << "the ring keeps asking for updates";
}

TEST_F(BasicElements, TextInputHidesPasswordsAndSetTextCallsNobody) {
  TextInput* secret = id.make<TextInput>(root, false);
  TextInput* plain = id.make<TextInput>(root, true);
  // The flag tells whether the text is visible: false makes a password field, true leaves the type
  // attribute off altogether.
  EXPECT_EQ(secret->get_base()->GetAttribute<Rml::String>("type", ""), "password");
  EXPECT_FALSE(plain->get_base()->HasAttribute("type"));
  int changes = 0;
  std::vector<bool> focus;
  plain->add_text_changed_callback([&](const std::string&) { ++changes; });
  plain->set_focus_callback([&](bool active) { focus.push_back(active); });
  // Setting text from code changes both the stored text and the shown value but does not call the
  // change callback; only a Text event, as from typing, does.
  plain->set_text("a<b");
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(plain->text, "a<b");
  EXPECT_EQ(plain->get_base()->GetAttribute<Rml::String>("value", ""), "a<b") << "shown at once, unescaped";
  plain->process_event({EventType::Text, EventText{"typed"}});
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(plain->text, "typed");
  plain->process_event(event(EventType::Focus, true));
  EXPECT_EQ(focus, std::vector<bool>{true});
  EXPECT_TRUE(plain->is_style_enabled("focus"));
}

TEST_F(BasicElements, ADisabledTextInputLooksItAndTakesNoTyping) {
  TextInput* field = id.make<TextInput>(root, true);
  int changes = 0;
  field->add_text_changed_callback([&](const std::string&) { ++changes; });
  field->set_enabled(false);
  EXPECT_TRUE(field->is_style_enabled("disabled"));
  field->process_event({EventType::Text, EventText{"typed"}});
  EXPECT_EQ(changes, 0);
  // Typing into a disabled field is discarded, not kept for later: after enabling, only the second
  // event counts, so changes ends at 1.
  EXPECT_EQ(field->text, "");
  field->set_enabled(true);
  EXPECT_FALSE(field->is_style_enabled("disabled"));
  field->process_event({EventType::Text, EventText{"typed"}});
  EXPECT_EQ(changes, 1);
}

TEST_F(BasicElements, LabelsTakeTheirRowAndShowTextAtTheNextUpdate) {
  Label* small = id.make<Label>(root, "Hi", LabelStyle::Small);
  Label* row = id.make<Label>(root, "Big", Typography(0));
  // The font size is in the style as soon as the label is made, whereas its text has to wait for
  // process_updates.
  EXPECT_FLOAT_EQ(dp(*small, PropertyId::FontSize), 18);
  EXPECT_FLOAT_EQ(dp(*row, PropertyId::FontSize), 68);
  id.process_updates();
  EXPECT_EQ(small->get_base()->GetInnerRML(), "Hi");
  Container* box = id.make<Container>(root, FlexDirection::Column, JustifyContent::Center, 0u);
  EXPECT_EQ(box->get_type_name(), "Container");
  // The type name is not always the class name: Image reports itself as "ImageView".
  EXPECT_EQ(id.make<Image>(root, "a.png")->get_type_name(), "ImageView");
}

}  // namespace

namespace {
TEST_F(BasicElements, FactoriesMakeOwnedContainersAndLabelsInTheOpenContext) {
  Container* box = create_container_element(id, root, FlexDirection::Column, JustifyContent::FlexEnd);
  Label* label = create_label_element(id, box, "a<b", Typography(5));
  EXPECT_EQ(box->get_parent(), root);
  EXPECT_EQ(label->get_parent(), box);
  EXPECT_EQ(box->get_type_name(), "Container");
  // Compared with a label made directly in the same typography, so the test needs no font size of
  // its own.
  EXPECT_FLOAT_EQ(dp(*label, PropertyId::FontSize), dp(*id.make<Label>(root, "x", Typography(5)), PropertyId::FontSize));
  id.process_updates();
  // Label text becomes RML, so the less-than sign is escaped, unlike in TextInput's value
  // attribute.
  EXPECT_EQ(label->get_base()->GetInnerRML(), "a&lt;b");
}
}  // namespace
