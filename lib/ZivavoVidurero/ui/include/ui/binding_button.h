#pragma once
// The button of a controls row: one input binding as a prompt-font glyph,
// turning into a breathing recording look while the new input is awaited.
#include <functional>
#include <string>
#include <vector>

#include "ui/basic_elements.h"

namespace ui {

class BindingButton : public Element {
 public:
  BindingButton(ResourceId id, Element* parent, std::string binding);
  ~BindingButton() override;
  std::string_view get_type_name() override { return "BindingButton"; }
  void process_event(const Event& event) override;
  // Exactly "UNKNOWN" shows the question icon instead of the glyph.
  void set_binding(std::string binding);
  void set_recording(bool recording);
  void add_pressed_callback(std::function<void()> callback);

  bool is_recording() const { return recording; }
  const std::string& get_binding() const { return binding; }
  Element* get_glyph() const { return glyph; }
  Svg* get_unknown_icon() const { return unknown_icon; }
  Element* get_record_indicator() const { return record_indicator; }
  Element* get_record_dot() const { return record_dot; }

 private:
  void set_glyph_size(float size);
  void show_glyph_text(std::string text);
  void fit_glyph();
  void cut_glyph(float room, const std::function<float()>& width);

  bool recording = false;
  std::string binding;
  // What the glyph shows (the binding, or its start cut to fit) and at what size.
  std::string glyph_text;
  float glyph_size = 32;
  bool fit_pending = false;
  bool glyph_widened = false;
  Element* glyph = nullptr;
  Svg* unknown_icon = nullptr;
  Element* record_indicator = nullptr;
  Element* record_dot = nullptr;
  Element* record_ring_holder = nullptr;
  Svg* record_ring = nullptr;
  Style hover_style{no_resource};
  Style focus_style{no_resource};
  Style disabled_style{no_resource};
  std::vector<std::function<void()>> pressed_callbacks;
};

// The recording dot's scale at an uptime in whole milliseconds: 0.775 to 0.925, every 1.5 s.
float record_dot_scale(std::int64_t uptime_ms);

}  // namespace ui
