#pragma once
// A two-state switch: a rounded track whose knob slides between the ends,
// in a large or a small size; and the same with an icon at each end, so the
// two states read as two named choices. set_checked never calls back.
#include <deque>
#include <functional>
#include <vector>

#include "ui/basic_elements.h"

namespace ui {

struct ToggleColors {
  ThemeColor border;
  ThemeColor highlight;  // the track while hovered or focused
  ThemeColor knob;
  ThemeColor knob_disabled;  // always at alpha 128
};

class Toggle : public Element {
 public:
  Toggle(ResourceId id, Element* parent, int large);
  ~Toggle() override;
  std::string_view get_type_name() override { return "Toggle"; }
  void process_event(const Event& event) override;
  virtual ToggleColors unchecked_colors();
  virtual ToggleColors checked_colors();
  virtual void set_checked_internal(bool checked, bool animate, bool force, bool notify);

  void set_checked(bool checked);
  void add_checked_callback(std::function<void(bool)> callback);
  void apply_colors(bool checked);

  bool is_checked() const { return checked; }
  bool is_large() const { return large != 0; }
  float get_knob_left() const { return knob_left; }
  // The knob's left offset of a state, in dp.
  float knob_target(bool checked_state) const;
  Element* get_knob() const { return knob; }
  PseudoBorder* get_inner_border() const { return inner_border; }
  FocusBorder* get_focus_border() const { return focus_border; }

 private:
  enum Group { TrackOff, KnobOff, InnerOff, TrackOn, KnobOn, InnerOn };
  enum Kind { Base, Hover, Focus, Disabled };
  Style& state_style(int group, int kind) { return state_styles[std::size_t(group * 4 + kind)]; }
  void register_state_styles(Element& element, int off_group);
  void set_state_on_parts(std::string_view state, bool on);

  Element* knob = nullptr;
  PseudoBorder* inner_border = nullptr;
  FocusBorder* focus_border = nullptr;
  float knob_left = 0;
  std::int64_t last_update_time = 0;  // ns of the runtime's uptime
  std::vector<std::function<void(bool)>> checked_callbacks;
  // Six groups of four (base, hover, focus, disabled): track, knob and inner
  // border unchecked, then the same checked. The unchecked bases stay unused:
  // the parts' own styles play their part.
  std::deque<Style> state_styles;
  bool checked = false;
  int large;
};

class IconToggle : public Toggle {
 public:
  IconToggle(ResourceId id, Element* parent, std::string_view unchecked_icon_src, std::string_view checked_icon_src,
             int large);
  ~IconToggle() override;
  std::string_view get_type_name() override { return "IconToggle"; }
  ToggleColors unchecked_colors() override;
  void set_checked_internal(bool checked, bool animate, bool force, bool notify) override;

  Svg* get_unchecked_icon() const { return unchecked_icon; }
  Svg* get_checked_icon() const { return checked_icon; }

 private:
  Svg* unchecked_icon = nullptr;
  Svg* checked_icon = nullptr;
};

}  // namespace ui
