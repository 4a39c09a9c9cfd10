#pragma once
// The drop-down list over the document library's select control (which
// opens the list box and writes the chosen value), its entries, and the
// small round-ended button with an icon, a text or both.
#include <functional>
#include <string>
#include <vector>

#include "ui/basic_elements.h"

namespace ui {

struct SelectOption {
  std::string text;
  std::string value;  // what the control reports when the entry is chosen; entries are found by it
  std::int32_t tag = 0;  // kept with the entry, not interpreted
};

class Option : public Element {
 public:
  Option(ResourceId id, Element* parent, const SelectOption& option);
  ~Option() override;
  std::string_view get_type_name() override { return "Option"; }
  void process_event(const Event& event) override;
  const SelectOption& get_option() const { return option; }
  bool is_selected() const { return selected; }
  void set_selected(bool on);

 private:
  SelectOption option;
  Style hover_style{no_resource};
  Style focus_style{no_resource};
  Style disabled_style{no_resource};
  Style active_style{no_resource};
  bool selected = false;
};

class Select : public Element {
 public:
  Select(ResourceId id, Element* parent, std::vector<SelectOption> options, std::string selected_value);
  ~Select() override;
  std::string_view get_type_name() override { return "Select"; }
  void process_event(const Event& event) override;
  void add_change_callback(std::function<void(const SelectOption&, int)> callback);
  void rebuild_options();

  int get_selected_index() const { return selected_index; }
  const std::vector<SelectOption>& get_options() const { return options; }
  const std::vector<Option*>& get_option_elements() const { return option_elements; }
  Element* get_wrapper() const { return wrapper; }
  Svg* get_caret() const { return caret; }
  bool is_open() const { return open; }

 private:
  int selected_index = -1;
  std::string selected_value;
  Element* wrapper = nullptr;  // holds the select, its focus ring and its caret
  Svg* caret = nullptr;
  std::vector<SelectOption> options;
  std::vector<Option*> option_elements;
  bool open = false;
  Style hover_style{no_resource};
  Style focus_style{no_resource};
  Style disabled_style{no_resource};
  Style hover_disabled_style{no_resource};
  std::vector<std::function<void(const SelectOption&, int)>> change_callbacks;
};

// 0 Primary, 1 Secondary, 2 Text, 3 Success, 4 Warning, 5 Danger, 6 Text
// shown only while hovered or focused; other values colour nothing.
class PillButton : public Element {
 public:
  PillButton(ResourceId id, Element* parent, std::string_view text, std::string_view icon_src, ButtonStyle style,
             int size);
  ~PillButton() override;
  std::string_view get_type_name() override { return "PillButton"; }
  void process_event(const Event& event) override;
  void add_pressed_callback(std::function<void()> callback);
  // Recolours; the state styles stay registered once.
  void set_style(ButtonStyle style);
  ButtonStyle get_style() const { return button_style; }
  Svg* get_icon() const { return icon; }

 private:
  ButtonStyle button_style;
  int size;
  ButtonStateStyles states;
  std::vector<std::function<void()>> pressed_callbacks;
  Svg* icon = nullptr;
};

}  // namespace ui
