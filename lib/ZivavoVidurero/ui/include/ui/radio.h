#pragma once
// A horizontal group of text options of which one is selected. The owner
// selects with set_index (no callback); the user's picks reach the
// index-changed callbacks. A disabled option cannot be picked.
#include <functional>
#include <vector>

#include "ui/basic_elements.h"

namespace ui {

class RadioOption : public Element {
 public:
  RadioOption(ResourceId id, Element* parent, std::string_view text, std::uint32_t index);
  ~RadioOption() override;
  std::string_view get_type_name() override { return "LabelRadioOption"; }
  void process_event(const Event& event) override;
  std::uint32_t get_index() const { return index; }

  // Filled by the radio.
  std::function<void(std::uint32_t)> pressed_callback;
  std::function<void(bool)> focus_callback;

 private:
  Style hover_style{no_resource};
  Style checked_style{no_resource};
  Style focus_style{no_resource};
  Style disabled_style{no_resource};
  std::uint32_t index;
};

class Radio : public Container {
 public:
  Radio(ResourceId id, Element* parent);
  ~Radio() override;
  std::string_view get_type_name() override { return "LabelRadio"; }
  void process_event(const Event& event) override;
  ElementValue get_input_value() override;
  void set_input_value(const ElementValue& value) override;
  // Also passed to the options: up and down to all, right to the last, left to the first.
  void set_nav_auto(NavDirection direction) override;
  void set_nav_none(NavDirection direction) override;
  void set_nav_target(NavDirection direction, Element* target) override;
  void set_nav_target_id(NavDirection direction, const std::string& id) override;

  void add_option(std::string_view text);
  // An index at or past the option count selects nothing and is kept as it is.
  void set_index(std::uint32_t index);
  void set_index_internal(std::uint32_t index, bool force, bool notify);
  void add_index_changed_callback(std::function<void(std::uint32_t)> callback);
  void set_focus_callback(std::function<void(bool)> callback);

  std::uint32_t get_index() const { return selected_index; }
  const std::vector<RadioOption*>& get_options() const { return options; }

 private:
  template <typename F>
  void for_options_in(NavDirection direction, F&& f);

  std::vector<RadioOption*> options;
  std::uint32_t selected_index = 0;
  std::vector<std::function<void(std::uint32_t)>> index_changed_callbacks;
  std::function<void(bool)> focus_callback;
};

}  // namespace ui
