#pragma once
// One settings section as a page of option rows: a row per option of the
// section (except those the controls page shows), an action button under
// each option that has one, a description panel beside the list, and an
// "Apply" footer when the section holds its changes until confirmed.
//
// The page follows the section on its own: once per UI frame it polls the
// registered predicates and drains the section's notices (in one locked take,
// so nothing queued meanwhile is lost) into its rows.
#include <string>
#include <vector>

#include "runtime/config/config.h"
#include "ui/basic_elements.h"
#include "ui/config_option.h"
#include "ui/config_page_elements.h"

namespace ui {

class ConfigPageOptionsMenu : public ConfigPage {
 public:
  // The section must outlive the page. Descriptions from the settings tabs
  // are markup; a mod's are shown as plain text.
  ConfigPageOptionsMenu(ResourceId id, Element* parent, runtime::config::Config* config,
                        bool descriptions_as_markup);
  ~ConfigPageOptionsMenu() override;
  std::string_view get_type_name() override { return "ConfigPageOptionsMenu"; }
  void process_event(const Event& event) override;

  runtime::config::Config* config;
  bool descriptions_as_markup;
  std::vector<ConfigOptionElement*> option_elements;
  Element* description_element = nullptr;
  std::string description_option_id;
  Button* apply_button = nullptr;
  OptionHoverCallback on_option_hovered;
  OptionChangeCallback on_option_changed;

 private:
  void render_config_options();
  void render_confirmation_footer();
  void update_options();
  void apply_option_change(const std::string& option_id, runtime::config::OptionValue value);
  void show_option_description(const std::string& option_id);
  void set_description(const std::string& text);
  void sync_apply_button();
};

}  // namespace ui
