/*
 * Drives a button that shows an input binding, either as text or as an icon, and reads the outcome
 * back from its markup, layout boxes and computed properties. Each test builds its buttons under
 * the fixture's root and acts on them through setters or hand-made events. What depends on layout
 * or time is read only after an update: process_updates for the UI's own state, with
 * library->Update() after it where boxes are measured, and a clock step first where an animation
 * is watched.
 */
#include "n64os/timers.h"
#include "ui/binding_button.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"
#include "widget_helpers.h"

namespace {
using namespace ui;
using Rml::PropertyId;
using uitest::is_hidden;
using uitest::number;

using BindingButtonTest = uitest::ShownContextFixture;

TEST_F(BindingButtonTest, OnlyTheExactUnknownTextShowsTheQuestionIcon) {
  struct Case {
    const char* binding;
    bool icon;
    const char* glyph_markup;
  };
  // The match is on the whole string, so another case or a trailing space makes it ordinary text.
  // "A<b" also shows that a binding is escaped before it becomes markup.
  for (Case c : {Case{"UNKNOWN", true, ""}, Case{"unknown", false, "unknown"}, Case{"A<b", false, "A&lt;b"},
                 Case{"UNKNOWN ", false, "UNKNOWN "}}) {
    SCOPED_TRACE(c.binding);
    BindingButton* b = id.make<BindingButton>(root, c.binding);
    EXPECT_EQ(is_hidden(*b->get_unknown_icon()), !c.icon);
    EXPECT_EQ(is_hidden(*b->get_glyph()), c.icon);
    EXPECT_EQ(uitest::shown_text(id, b->get_glyph()), c.glyph_markup);
    EXPECT_EQ(b->get_binding(), c.binding);
  }
  // Starting from a real text makes the switch prove that the glyph is emptied as well as hidden.
  BindingButton* b = id.make<BindingButton>(root, "x");
  b->set_binding("UNKNOWN");
  EXPECT_EQ(uitest::shown_text(id, b->get_glyph()), "") << "the old glyph does not stay behind";
  EXPECT_FALSE(is_hidden(*b->get_unknown_icon()));
}

// A key's name in words fits inside its cap: a long one is drawn smaller,
// one too long for that is cut, its end an ellipsis; a short one keeps its
// size and every letter.
TEST_F(BindingButtonTest, ALongKeyNameFitsInsideItsCap) {
  register_primary_font("DejaVuSans.ttf", "DejaVu Sans");
  struct Case {
    const char* binding;
    bool smaller, cut;
  };
  const Case cases[] = {
      {"L Ctrl", false, false},
      {"Zenkaku/Hankaku", true, false},
      {"Zenkaku/Hankaku Zenkaku/Hankaku Zenkaku/Hankaku", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.binding);
    Element* row = id.make_div(root);
    row->set_display(Display::Flex);
    row->set_width(160);
    BindingButton* b = id.make<BindingButton>(row, c.binding);
    // Several rounds of update and layout let the fitted size settle before anything is measured.
    for (int frame = 0; frame < 4; ++frame) {
      id.process_updates();
      library->Update();
    }
    Rml::Element* glyph = b->get_glyph()->get_base();
    const float room = b->get_base()->GetBox().GetSize(Rml::BoxArea::Content).x;
    // Text that overflows its box shows up only in the scroll width, so the wider of the two is
    // what must fit.
    const float width = std::max(glyph->GetBox().GetSize(Rml::BoxArea::Border).x, glyph->GetScrollWidth());
    EXPECT_GT(width, 0);
    EXPECT_LE(width, room);
    // Centred by half its box, the name stays inside only when its box holds it.
    EXPECT_LE(glyph->GetScrollWidth(), glyph->GetBox().GetSize(Rml::BoxArea::Border).x + 0.5f);
    // 22 is the size of a name that needs no shrinking.
    const float size = number(*b->get_glyph(), PropertyId::FontSize);
    if (c.smaller) EXPECT_LT(size, 22);
    else EXPECT_FLOAT_EQ(size, 22);
    const std::string text = glyph->GetInnerRML();
    if (c.cut) {
      ASSERT_TRUE(text.ends_with("\u2026")) << text;
      EXPECT_GT(text.size(), std::string("\u2026").size()) << "the name's start shows";
      // The ellipsis takes three bytes in UTF-8. Without them the rest must be an unaltered start
      // of the name.
      EXPECT_TRUE(std::string(c.binding).starts_with(text.substr(0, text.size() - 3))) << text;
    } else {
      EXPECT_EQ(text, c.binding);
    }
  }
  reset_ui_state_for_tests();
}

TEST_F(BindingButtonTest, ClicksToggleTheRecordingLookAfterTheCallbacks) {
  BindingButton* b = id.make<BindingButton>(root, "A");
  std::vector<bool> seen;
  // The callback notes the state at the moment it runs: false on the first click, since recording
  // is switched on only afterwards.
  b->add_pressed_callback([&] { seen.push_back(b->is_recording()); });
  b->process_event(uitest::click());
  EXPECT_EQ(seen, std::vector<bool>{false}) << "the callbacks run first";
  EXPECT_TRUE(b->is_recording());
  EXPECT_FLOAT_EQ(number(*b->get_record_indicator(), PropertyId::Opacity), 1);
  EXPECT_FLOAT_EQ(number(*b->get_glyph(), PropertyId::Opacity), 0);
  EXPECT_FLOAT_EQ(number(*b->get_unknown_icon(), PropertyId::Opacity), 0);
  b->process_event(uitest::click());
  EXPECT_FALSE(b->is_recording());
  EXPECT_FLOAT_EQ(number(*b->get_record_indicator(), PropertyId::Opacity), 0);
  EXPECT_FLOAT_EQ(number(*b->get_glyph(), PropertyId::Opacity), 1);

  b->set_enabled(false);
  b->process_event(uitest::click());
  b->process_event(uitest::flag_event(EventType::Hover, true));
  // The two clicks made while enabled left two entries, so a count still at two means the disabled
  // button ran no callback.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_FALSE(b->is_recording());
  EXPECT_FALSE(b->is_style_enabled("hover"));
}

TEST_F(BindingButtonTest, TheRecordingDotBreathesInsideItsRange) {
  float low = 1, high = 0;
  for (std::int64_t ms = 0; ms <= 3000; ms += 3) {
    float s = record_dot_scale(ms);
    low = std::min(low, s);
    high = std::max(high, s);
  }
  // These two show that the scale really reaches both ends of its range, the next two that it
  // passes neither by more than float rounding.
  EXPECT_NEAR(low, 0.775f, 1e-3);
  EXPECT_NEAR(high, 0.925f, 1e-3);
  EXPECT_GE(low, 0.775f - 1e-6f);
  EXPECT_LE(high, 0.925f + 1e-6f);

  BindingButton* b = id.make<BindingButton>(root, "A");
  b->set_recording(true);
  for (int frame = 0; frame < 120; ++frame) {
    // Whole-number division gives 16,666,666 ns a frame, so the 120 frames cover just under two
    // seconds.
    clock.advance(1'000'000'000 / 60);
    id.process_updates();
    Rml::TransformPtr t = b->get_record_dot()->get_transform();
    ASSERT_TRUE(t) << "the dot keeps being scaled while recording";
    const float s = t->GetPrimitives().front().values[0];
    ASSERT_GE(s, 0.775f - 1e-6f);
    ASSERT_LE(s, 0.925f + 1e-6f);
    // The scale follows the uptime in whole milliseconds, not the time since recording began.
    EXPECT_FLOAT_EQ(s, record_dot_scale(n64os::uptime_ns() / 1'000'000));
  }
}

TEST_F(BindingButtonTest, FocusPulsesTheTextAndBorder) {
  BindingButton* b = id.make<BindingButton>(root, "A");
  id.process_updates();
  b->process_event(uitest::flag_event(EventType::Focus, true));
  clock.advance(300'000'000);
  id.process_updates();
  // Read after the last update with no clock step between, so text and border can be compared with
  // it exactly.
  const Rml::Colourb pulse = uitest::rgba(get_pulse_color(750));
  EXPECT_EQ(uitest::shown_colour(*b, PropertyId::Color), pulse);
  EXPECT_EQ(uitest::shown_colour(*b, PropertyId::BorderTopColor), pulse);
}

}  // namespace
