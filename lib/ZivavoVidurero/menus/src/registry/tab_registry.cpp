/*
 * Keeps one shared TabState that holds the config sections, the tabs waiting for the modal and the
 * callbacks attached to options. Sections and tabs are registered first, then finalize() loads
 * each section and the controls file a single time. Tabs queue up as pending entries until
 * install_modal_bridge() is called; from then on enabling, selecting and querying tabs go through
 * the bridge. Lookups return references and pointers into the shared state, so they last no longer
 * than the state itself.
 */
#include <atomic>
#include <memory>
#include <stdexcept>

#include "runtime/game_registry.h"
#include "tab_state.h"

namespace ui::config {
namespace {
// Built on first use, so it is ready even when another source file registers something during
// static initialization.
TabState& fresh_state() {
  static std::unique_ptr<TabState> state = std::make_unique<TabState>();
  return *state;
}

std::runtime_error no_tab(std::string_view id) {
  return std::runtime_error("No tab with ID '" + std::string(id) + "' has been added to the config modal.");
}
}  // namespace

std::atomic<std::uint64_t> registry_generation_count{1};

TabState& tab_state() { return fresh_state(); }

// Replaces the contents in place, which destroys every Config. References kept from before the
// call dangle, while the raised generation count shows that a reset took place.
void reset_for_tests() {
  registry_generation_count.fetch_add(1, std::memory_order_acq_rel);
  fresh_state() = TabState{};
}

Config& create_config_tab(std::string display_name, std::string id, bool requires_confirmation) {
  auto& s = tab_state();
  if (find_config_by_id(id))
    throw std::runtime_error("A config with ID '" + id + "' has already been added to the config modal.");
  // Each Config has its own allocation, so references already handed out stay valid when the
  // vector grows.
  s.configs.push_back(std::make_unique<Config>(display_name, id, requires_confirmation));
  PendingTab tab;
  tab.name = std::move(display_name);
  tab.id = std::move(id);
  tab.config_tab = true;
  s.pending.push_back(std::move(tab));
  return *s.configs.back();
}

void add_tab(std::string name, std::string id, ContentsBuilder contents, CanClose can_close, OnClose on_close) {
  tab_state().pending.push_back(
      {std::move(name), std::move(id), std::move(contents), std::move(can_close), std::move(on_close), false, false});
}

const std::vector<PendingTab>& pending_tabs() { return tab_state().pending; }

void set_tab_enabled(std::string_view id, bool enabled) {
  auto& s = tab_state();
  // Once the modal is installed the pending list is no longer consulted, and an unknown id is left
  // to the bridge.
  if (s.modal_installed) {
    if (s.modal.set_tab_enabled) s.modal.set_tab_enabled(id, enabled);
    return;
  }
  for (PendingTab& t : s.pending)
    if (t.id == id) {
      t.disabled = !enabled;
      return;
    }
  throw no_tab(id);
}

void select_tab(std::string_view id) {
  auto& s = tab_state();
  // Before the modal exists there is nothing to select, so even a registered id throws.
  if (!s.modal_installed) throw no_tab(id);
  if (s.modal.select_tab) s.modal.select_tab(id);
}

std::string current_tab_id() {
  auto& s = tab_state();
  // Gives an empty string when there is no modal or the bridge lacks this function.
  return s.modal_installed && s.modal.current_tab_id ? s.modal.current_tab_id() : std::string();
}

void install_modal_bridge(ModalBridge bridge) {
  tab_state().modal = std::move(bridge);
  tab_state().modal_installed = true;
}

bool modal_installed() { return tab_state().modal_installed; }
bool configs_loaded() { return tab_state().finalized; }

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
  tab_state().action_buttons.insert_or_assign(std::move(option_id),
                                              OptionActionButton{std::move(text), std::move(action)});
}

// Returns null for an option without a button. Otherwise the pointer leads to the stored entry,
// whose contents change if a button is added again for the same id.
const OptionActionButton* find_option_action_button(std::string_view option_id) {
  auto& m = tab_state().action_buttons;
  auto it = m.find(option_id);
  return it == m.end() ? nullptr : &it->second;
}

void set_option_change_callback(std::string option_id, std::function<bool()> predicate) {
  tab_state().change_predicates.insert_or_assign(std::move(option_id), std::move(predicate));
}

// The result tells whether a predicate ran. On false, disabled keeps the caller's value; an empty
// function counts as no predicate.
bool query_option_change_callback(std::string_view option_id, bool& disabled) {
  auto& m = tab_state().change_predicates;
  auto it = m.find(option_id);
  if (it == m.end() || !it->second) return false;
  disabled = it->second();
  return true;
}

void add_controls_page_option(std::string config_id, std::string option_id, int player_index) {
  tab_state().controls_page.push_back({std::move(config_id), std::move(option_id), player_index});
}

const std::vector<ControlsPageOption>& controls_page_options() { return tab_state().controls_page; }

void set_hotkey_tab(std::string tab_id) { tab_state().hotkey_tab = std::move(tab_id); }
const std::string& hotkey_tab() { return tab_state().hotkey_tab; }

void finalize() {
  auto& s = tab_state();
  if (s.finalized) throw std::runtime_error("Configurations have already been loaded.");
  for (auto& c : s.configs) c->load();
  load_controls_file();
  // Set last, so if a load throws, configs_loaded() stays false and finalize() can be called
  // again.
  s.finalized = true;
}
}  // namespace ui::config
