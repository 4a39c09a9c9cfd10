/*
 * Keeps the settings tabs and what is attached to them in one shared TabState. Callers register
 * tabs, buttons and checks first, then finalize() loads the configs, once per run. Checks are tied
 * to options by ID alone, and run_disabled_checks() looks for those options when it runs, so a
 * check may be registered before its option.
 */
#include <memory>
#include <mutex>
#include <stdexcept>

#include "tab_state.h"

namespace ui::config {
namespace {
// Built on the first call, so tabs can be registered even during static initialisation.
TabState& fresh_state() {
  static std::unique_ptr<TabState> state = std::make_unique<TabState>();
  return *state;
}
}  // namespace

TabState& tab_state() { return fresh_state(); }

// Destroys the configs, so references handed out earlier dangle.
void reset_for_tests() { fresh_state() = TabState{}; }

// The reference survives growth of the vector, because each Config has its own allocation.
// Duplicate IDs are accepted, and find_config_by_id() returns the first.
Config& create_config_tab(std::string display_name, std::string id, bool requires_confirmation) {
  auto& s = tab_state();
  s.configs.push_back(std::make_unique<Config>(std::move(display_name), std::move(id), requires_confirmation));
  return *s.configs.back();
}

Config* find_config_by_id(std::string_view id) noexcept {
  for (auto& c : tab_state().configs)
    if (c->id() == id) return c.get();
  return nullptr;
}

Config& get_config_by_id(std::string_view id) {
  if (Config* c = find_config_by_id(id)) return *c;
  throw std::runtime_error("Could not find config with ID '" + std::string(id) + "'.");
}

std::vector<Config*> registered_configs() {
  std::vector<Config*> out;
  for (auto& c : tab_state().configs) out.push_back(c.get());
  return out;
}

void add_option_action_button(std::string option_id, std::string text, std::function<void()> action) {
  tab_state().action_buttons.push_back({std::move(option_id), std::move(text), std::move(action)});
}

const std::vector<ActionButton>& action_buttons() { return tab_state().action_buttons; }

void set_option_disabled_check(std::string option_id, std::function<bool()> check) {
  // A second check for the same option replaces the first.
  tab_state().disabled_checks[std::move(option_id)] = std::move(check);
}

void run_disabled_checks() {
  for (auto& [id, check] : tab_state().disabled_checks) {
    // Calling an empty std::function would throw.
    if (!check) continue;
    for (auto& c : tab_state().configs)
      if (c->has_option(id)) c->set_option_disabled(id, check());
  }
}

void add_controls_page_option(std::string config_id, std::string option_id, int player_index) {
  tab_state().controls_page.push_back({std::move(config_id), std::move(option_id), player_index});
}

const std::vector<ControlsPageOption>& controls_page_options() { return tab_state().controls_page; }

void set_hotkey_tab(std::string tab_id) { tab_state().hotkey_tab = std::move(tab_id); }
const std::string& hotkey_tab() { return tab_state().hotkey_tab; }

void create_controls_tab(std::string title) { tab_state().plain_tabs.push_back({std::move(title), "controls"}); }
void create_mods_tab(std::string title) { tab_state().plain_tabs.push_back({std::move(title), "mods"}); }

void finalize() {
  auto& s = tab_state();
  if (s.finalized) throw std::runtime_error("Configurations have already been loaded.");
  // Set before loading, so a load that throws can't be followed by a second round.
  s.finalized = true;
  for (auto& c : s.configs) c->load();
}
}  // namespace ui::config
