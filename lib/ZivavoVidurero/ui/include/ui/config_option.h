#pragma once
// One option of an options store on a settings page: its name, the widget
// that edits its value and, for enumerations, why the option is disabled.
// A row only reads the store; every user change goes to the change callback
// with the option id, and the owner decides whether to store it. The owner
// forwards the store's notices to the update operations below.
#include <functional>
#include <string>

#include "runtime/config/config.h"
#include "ui/basic_elements.h"
#include "ui/radio.h"
#include "ui/slider.h"
#include "ui/toggle.h"

namespace ui {

using OptionChangeCallback = std::function<void(const std::string& id, runtime::config::OptionValue value)>;
using OptionHoverCallback = std::function<void(const std::string& id)>;

class ConfigOptionElement : public Element {
 public:
  // The store must outlive the row. An index outside the store's list throws
  // its out-of-range error; an option of another kind than the row's throws
  // std::invalid_argument. Neither builds a row.
  ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, std::size_t option_index,
                      const runtime::config::Config* config, OptionChangeCallback on_change,
                      OptionHoverCallback on_hover);
  ~ConfigOptionElement() override;
  std::string_view get_type_name() override { return "ConfigOptionElement"; }
  void process_event(const Event& event) override;

  // Shows the stored value (pending under confirmation) without calling back.
  virtual void update_value() = 0;
  virtual void update_disabled() = 0;
  // Only the enumeration row has a reason to show; the others stay as they are.
  virtual void update_disabled_reason() {}
  void update_hidden();

  const std::string& get_option_id() const { return option_id; }
  std::size_t get_option_index() const { return option_index; }
  Label* get_name_label() const { return name_label; }

 protected:
  const runtime::config::OptionDef& definition() const { return config->option_at(option_index); }
  runtime::config::OptionValue stored_value() const;
  // One line on standard error when the store holds a value of another kind.
  void report_wrong_kind() const;
  // The number row's own disabled state: a row shown again by update_hidden
  // stays disabled while its option is.
  void set_row_disabled(bool disabled);
  // Widgets made under a row that is already disabled (hidden) do not take
  // that state by themselves: each constructor passes it down once built.
  void pass_disabled_to_widgets();
  // Called after the row's enabled state changed, since enabling a parent
  // re-enables the widgets under it wholesale.
  virtual void restore_widget_states() {}

  std::string option_id;
  std::size_t option_index;
  const runtime::config::Config* config;
  OptionChangeCallback change_callback;
  OptionHoverCallback hover_callback;
  Label* name_label = nullptr;

 private:
  bool hidden = false;
  bool row_disabled = false;
};

class ConfigOptionEnum : public ConfigOptionElement {
 public:
  ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, std::size_t option_index,
                   const runtime::config::Config* config, OptionChangeCallback on_change,
                   OptionHoverCallback on_hover);
  ~ConfigOptionEnum() override;
  std::string_view get_type_name() override { return "ConfigOptionEnum"; }
  void update_value() override;
  void update_disabled() override { update_enum_disabled(); }
  void update_disabled_reason() override;
  void update_enum_disabled();
  Radio* get_radio() const { return radio; }

 protected:
  // A radio that is enabled again enables every option: the disabled values come back here.
  void restore_widget_states() override { update_enum_disabled(); }

 public:
  Label* get_disabled_reason_label() const { return disabled_reason_label; }

 private:
  Radio* radio = nullptr;
  Label* disabled_reason_label = nullptr;
};

class ConfigOptionNumber : public ConfigOptionElement {
 public:
  ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, std::size_t option_index,
                     const runtime::config::Config* config, OptionChangeCallback on_change,
                     OptionHoverCallback on_hover);
  ~ConfigOptionNumber() override;
  std::string_view get_type_name() override { return "ConfigOptionNumber"; }
  void update_value() override;
  // Disables the whole row, name included.
  void update_disabled() override;
  Slider* get_slider() const { return slider; }

 private:
  Slider* slider = nullptr;
};

class ConfigOptionString : public ConfigOptionElement {
 public:
  ConfigOptionString(ResourceId id, Element* parent, std::string option_id, std::size_t option_index,
                     const runtime::config::Config* config, OptionChangeCallback on_change,
                     OptionHoverCallback on_hover);
  ~ConfigOptionString() override;
  std::string_view get_type_name() override { return "ConfigOptionString"; }
  void update_value() override;
  void update_disabled() override;
  TextInput* get_text_input() const { return text_input; }

 private:
  TextInput* text_input = nullptr;
};

class ConfigOptionBool : public ConfigOptionElement {
 public:
  ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, std::size_t option_index,
                   const runtime::config::Config* config, OptionChangeCallback on_change,
                   OptionHoverCallback on_hover);
  ~ConfigOptionBool() override;
  std::string_view get_type_name() override { return "ConfigOptionBool"; }
  void update_value() override;
  void update_disabled() override;
  Toggle* get_toggle() const { return toggle; }

 private:
  Toggle* toggle = nullptr;
};

}  // namespace ui
