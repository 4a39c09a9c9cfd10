#pragma once
// Reading back what a widget set on itself, and making its events, for the
// widget tests.
#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <cmath>
#include <string>

#include "ui/element.h"
#include "ui/style.h"
#include "ui/ui_context.h"

namespace uitest {

inline const Rml::Property* own_property(const ui::Style& style, Rml::PropertyId id) {
  auto it = style.get_properties().find(id);
  return it == style.get_properties().end() ? nullptr : &it->second;
}
// A length in the given unit; NaN (and a failure) when unset or in another unit.
inline float length(const ui::Style& style, Rml::PropertyId id, Rml::Unit unit = Rml::Unit::DP) {
  const Rml::Property* p = own_property(style, id);
  EXPECT_NE(p, nullptr);
  if (!p) return NAN;
  EXPECT_EQ(p->unit, unit);
  return p->value.Get<float>();
}
inline float number(const ui::Style& style, Rml::PropertyId id) {
  const Rml::Property* p = own_property(style, id);
  EXPECT_NE(p, nullptr);
  return p ? p->value.Get<float>() : NAN;
}
inline Rml::Colourb colour(const ui::Style& style, Rml::PropertyId id) {
  const Rml::Property* p = own_property(style, id);
  EXPECT_NE(p, nullptr);
  return p ? p->value.Get<Rml::Colourb>() : Rml::Colourb();
}
// What the library element shows now (own style and the state styles on).
inline Rml::Colourb shown_colour(const ui::Element& element, Rml::PropertyId id) {
  const Rml::Property* p = element.get_base()->GetProperty(id);
  EXPECT_NE(p, nullptr);
  return p ? p->value.Get<Rml::Colourb>() : Rml::Colourb();
}
inline Rml::Colourb theme(ui::ThemeColor c, int alpha = -1) {
  ui::Color t = ui::compose_theme_color(c, alpha);
  return {t.r, t.g, t.b, t.a};
}
inline Rml::Colourb rgba(const ui::Color& c) { return {c.r, c.g, c.b, c.a}; }
inline bool is_hidden(const ui::Style& style) { return style.get_display() == ui::Display::None; }

inline ui::Event flag_event(ui::EventType type, bool active) {
  using ui::EventType;
  switch (type) {
    case EventType::Focus: return {type, ui::EventFocus{active}};
    case EventType::Hover: return {type, ui::EventHover{active}};
    case EventType::Enable: return {type, ui::EventEnable{active}};
    default: return {type, ui::EventClick{0, 0}};
  }
}
inline ui::Event click() { return {ui::EventType::Click, ui::EventClick{0, 0}}; }
inline ui::Event update() { return {ui::EventType::Update, std::monostate{}}; }
inline ui::Event press(float x, float y, int button = 0, bool down = true) {
  return {ui::EventType::MouseButton, ui::EventMouseButton{x, y, button, down}};
}
inline ui::Event navigate(ui::NavDirection direction) { return {ui::EventType::Navigate, ui::EventNavigate{direction}}; }

// The inner markup once the queued texts are written.
inline std::string shown_text(ui::ContextId id, ui::Element* element) {
  id.process_updates();
  return element->get_base()->GetInnerRML();
}

}  // namespace uitest
