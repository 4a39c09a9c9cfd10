#pragma once
// A number on a horizontal track, moved with the pointer (press or drag) and
// with left and right, its value as text beside the track; and the plain
// pressable block the slider is made of. The owner sets values without
// callbacks; the user's changes reach the value-changed callbacks.
#include <functional>
#include <vector>

#include "ui/basic_elements.h"
#include "ui/element.h"

namespace ui {

// Presses of the primary button and drag steps, with pointer coordinates.
class Clickable : public Element {
 public:
  Clickable(ResourceId id, Element* parent, bool draggable);
  ~Clickable() override;
  std::string_view get_type_name() override { return "Clickable"; }
  void process_event(const Event& event) override;
  void add_pressed_callback(std::function<void(float, float)> callback);
  void add_dragged_callback(std::function<void(float, float, DragPhase)> callback);

 private:
  std::vector<std::function<void(float, float)>> pressed_callbacks;
  std::vector<std::function<void(float, float, DragPhase)>> dragged_callbacks;
};

// How the value reads: 0 decimals of the precision, 1 whole percent, 2 whole number.
enum class SliderType : std::uint32_t { Double = 0, Percent = 1, Integer = 2 };

class Slider : public Element {
 public:
  Slider(ResourceId id, Element* parent, SliderType type);
  ~Slider() override;
  std::string_view get_type_name() override { return "Slider"; }
  void process_event(const Event& event) override;
  ElementValue get_input_value() override;
  void set_input_value(const ElementValue& value) override;

  // As the owner: no callback runs.
  void set_value(double value);
  // The one value step every path takes. The snapped value is held inside
  // [minimum, maximum]; a NaN is refused.
  void set_value_internal(double value, bool force, bool notify);
  // These redraw the handle and the text at once.
  void set_min_value(double value);
  void set_max_value(double value);
  void set_step_value(double value);
  void set_precision(int value);
  void update_value_text();
  void add_value_changed_callback(std::function<void(double)> callback);
  void set_focus_callback(std::function<void(bool)> callback);
  void set_double_click_callback(std::function<void()> callback);

  double get_value() const { return value; }
  double get_min_value() const { return min_value; }
  double get_max_value() const { return max_value; }
  double get_step_value() const { return step_value; }
  int get_precision() const { return precision; }
  SliderType get_slider_type() const { return type; }
  Label* get_value_label() const { return value_label; }
  Clickable* get_track() const { return track; }
  Clickable* get_bar() const { return bar; }
  Clickable* get_handle() const { return handle; }

 private:
  void move_to_pointer(float x);
  void redraw();

  SliderType type;
  Label* value_label = nullptr;
  Clickable* track = nullptr;
  Clickable* bar = nullptr;
  Clickable* handle = nullptr;
  double value = 50;
  double min_value = 0;
  double max_value = 100;
  double step_value = 0;
  int precision = 0;
  std::vector<std::function<void(double)>> value_changed_callbacks;
  std::function<void(bool)> focus_callback;
  std::function<void()> double_click_callback;
  double last_press_time = -1;  // seconds, monotonic clock; -1 none remembered
  float last_press_x = 0;
  float last_press_y = 0;
};

}  // namespace ui
