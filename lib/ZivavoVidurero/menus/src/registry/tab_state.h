/*
 * Holds the registry's shared state for the settings tabs, reached by reference through
 * tab_state(): the option stores, the tabs waiting to be built, callbacks keyed by string, and the
 * bridge to the modal.
 */
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/config/tabs.h"

namespace ui::config {
struct TabState {
  std::vector<std::unique_ptr<Config>> configs;  // stable addresses for the getters
  std::vector<PendingTab> pending;
  // The transparent comparator lets find() take a std::string_view without building a std::string
  // first.
  std::map<std::string, OptionActionButton, std::less<>> action_buttons;
  std::map<std::string, std::function<bool()>, std::less<>> change_predicates;
  std::vector<ControlsPageOption> controls_page;
  std::string hotkey_tab;
  bool finalized = false;
  bool general_created = false;
  bool sound_created = false;
  bool graphics_created = false;
  std::function<void(Config&)> after_aspect_ratio;
  std::function<void(Config&)> after_msaa;
  std::function<void(const GraphicsValues&)> graphics_sink;
  ContentsBuilder controls_page_builder;
  ContentsBuilder mods_page_builder;
  ModalBridge modal;
  bool modal_installed = false;
};

TabState& tab_state();
// The data folder's "controls.json", read once all sections are loaded.
void load_controls_file();
}  // namespace ui::config
