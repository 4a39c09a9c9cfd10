#pragma once
// The small elements every screen is built from: flex containers, labels,
// pictures, a one-line text field, text and icon buttons in seven colour
// schemes, and outlines drawn as extra children (the focus ring pulses).
// All are made through the context's factories with the context open.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/element.h"
#include "ui/theme.h"
#include "ui/ui_context.h"

namespace ui {

// Shared by the widgets, in dp.
inline constexpr float theme_border_width = 1.1f;
inline constexpr float theme_border_radius_small = 8.0f;
inline constexpr float theme_border_radius_medium = 12.0f;
inline constexpr float theme_border_radius_large = 16.0f;

// 0 Primary, 1 Secondary, 2 Elevated, 3 Success, 4 Warning, 5 Danger,
// 6 Elevated without border or background at rest; other values colour nothing.
using ButtonStyle = std::uint32_t;
// Small -> typography row 6, Normal -> row 7, Large -> row 4, Huge -> row 2;
// other values set none.
enum class LabelStyle : std::uint32_t { Small = 0, Normal = 1, Large = 2, Huge = 3 };

class Container : public Element {
 public:
  Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify, std::uint32_t events_mask);
  ~Container() override;
  std::string_view get_type_name() override { return "Container"; }
};

class Label : public Element {
 public:
  Label(ResourceId id, Element* parent, LabelStyle style);
  Label(ResourceId id, Element* parent, std::string_view text, LabelStyle style);
  Label(ResourceId id, Element* parent, std::string_view text, Typography row);
  ~Label() override;
  std::string_view get_type_name() override { return "Label"; }
};

class Image : public Element {
 public:
  Image(ResourceId id, Element* parent, std::string_view src);
  ~Image() override;
  std::string_view get_type_name() override { return "ImageView"; }
};

class Svg : public Element {
 public:
  Svg(ResourceId id, Element* parent, std::string_view src);
  ~Svg() override;
  std::string_view get_type_name() override { return "Svg"; }
};

class TextInput : public Element {
 public:
  TextInput(ResourceId id, Element* parent, bool text_visible);
  ~TextInput() override;
  std::string_view get_type_name() override { return "TextInput"; }
  void process_event(const Event& event) override;
  // Shows the text at once; no callback hears it.
  void set_text(std::string_view text) override;
  void add_text_changed_callback(std::function<void(const std::string&)> callback);
  void set_focus_callback(std::function<void(bool)> callback);

  std::string text;

 private:
  std::vector<std::function<void(const std::string&)>> text_changed_callbacks;
  std::function<void(bool)> focus_callback;
  Style focus_style{no_resource};
  Style disabled_style{no_resource};
};

class FocusBorder;

// The state styles of both button kinds, registered once at construction:
// a restyle only recolours them.
struct ButtonStateStyles {
  Style hover{no_resource}, focus{no_resource}, disabled{no_resource}, hover_disabled{no_resource};
  void register_on(Element& button);
  // The round, dim-text look that icon and pill buttons share, with its
  // hover, focus and disabled states; `across` is the inner height.
  void apply_round_look(Element& button, float across);
};

class Button : public Element {
 public:
  Button(ResourceId id, Element* parent, std::string_view text, ButtonStyle style, int size);
  ~Button() override;
  std::string_view get_type_name() override { return "Button"; }
  void process_event(const Event& event) override;
  void set_text(std::string_view text) override;
  void add_pressed_callback(std::function<void()> callback);
  void set_style(ButtonStyle style);
  ButtonStyle get_style() const { return button_style; }
  Label* get_label() const { return label; }

 private:
  ButtonStyle button_style;
  int size;
  ButtonStateStyles states;
  std::vector<std::function<void()>> pressed_callbacks;
  Label* label = nullptr;
};

class IconButton : public Element {
 public:
  IconButton(ResourceId id, Element* parent, std::string_view icon_src, ButtonStyle style, int size);
  ~IconButton() override;
  std::string_view get_type_name() override { return "IconButton"; }
  void process_event(const Event& event) override;
  void add_pressed_callback(std::function<void()> callback);
  void set_style(ButtonStyle style);
  Svg* get_icon() const { return icon; }

 private:
  ButtonStyle button_style;
  int size;
  ButtonStateStyles states;
  std::vector<std::function<void()>> pressed_callbacks;
  Svg* icon = nullptr;
};

// An outline as an absolutely placed child, inside the parent's edge or
// outside it with a gap; its colour is the owner's. A width of 0 or less
// draws the theme border width.
class PseudoBorder : public Element {
 public:
  PseudoBorder(ResourceId id, Element* parent, bool inside, float border_width, float spacing);
  ~PseudoBorder() override;
  std::string_view get_type_name() override { return "PseudoBorder"; }
};

// Invisible until its parent's "focus" state is on, then pulsing.
class FocusBorder : public PseudoBorder {
 public:
  FocusBorder(ResourceId id, Element* parent, bool wide_gap);
  ~FocusBorder() override;
  std::string_view get_type_name() override { return "FocusBorder"; }
  void process_event(const Event& event) override;
};

// Secondary in the middle of each period, SecondaryL at its ends.
Color get_pulse_color(std::uint32_t period_ms);

// Made in `context`, which must be the one open on this thread, and owned by it.
Container* create_container_element(ContextId context, Element* parent, FlexDirection direction, JustifyContent justify);
Label* create_label_element(ContextId context, Element* parent, std::string_view text, Typography row);
Color lerp_color(const Color& a, const Color& b, float t);

}  // namespace ui
