/*
 * Holds the state that the tab functions share: filled during registration, then read when the
 * configs load and the checks run.
 */
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/config/tabs.h"

namespace ui::config {
struct PlainTab {
  std::string title;
  std::string id;
};

struct TabState {
  std::vector<std::unique_ptr<Config>> configs;  // stable addresses for the getters
  std::vector<PlainTab> plain_tabs;
  std::vector<ActionButton> action_buttons;
  // Keyed by option ID, so an option has at most one check.
  std::map<std::string, std::function<bool()>> disabled_checks;
  std::vector<ControlsPageOption> controls_page;
  std::string hotkey_tab;
  bool finalized = false;
  bool general_created = false;
  bool sound_created = false;
  bool graphics_created = false;
  // The three functions below start empty, and calling an empty one throws.
  std::function<void(Config&)> after_aspect_ratio;
  std::function<void(Config&)> after_msaa;
  std::function<void(const GraphicsValues&)> graphics_sink;
};

TabState& tab_state();
}  // namespace ui::config
