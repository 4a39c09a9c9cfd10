#pragma once
// The Controls tab's page: the bindings of one profile as a list of game
// inputs (with the controls-page options of other sections above them), or,
// with several local players, one card per player from which a profile is
// chosen or edited.
//
// The mode (single player or several) is read once when the page is built and
// kept for its life. Everything runs on the UI thread with the settings
// modal's context open, except request_controls_rerender, which the input
// layer calls from the main thread: the page then redraws on its next Update.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/game_input.h"
#include "ui/basic_elements.h"
#include "ui/binding_button.h"
#include "ui/config_option.h"
#include "ui/config_page_elements.h"
#include "ui/player_card.h"
#include "ui/toggle.h"

namespace ui {

// What one row of the mapping list shows. Texts are copies: a later change
// of the input layer's texts shows after the next rebuild of the list.
struct GameInputContext {
  std::string name;
  std::string description;
  controls::GameInput input = controls::COUNT;
  bool clearable = true;
};

struct GameInputGroup {
  std::string name;
  std::vector<GameInputContext> inputs;
};

// One group's rows under an optional title.
class GameInputRowsWrapper : public Element {
 public:
  GameInputRowsWrapper(ResourceId id, Element* parent, std::string_view title, bool menu_section);
  ~GameInputRowsWrapper() override;
  std::string_view get_type_name() override { return "GameInputRowsWrapper"; }

  bool menu_section;
};

// The last child of each row, reaching 16 dp beyond it on every side: bringing
// it into view scrolls the list until the row and that margin are visible.
class ScrollBuffer : public Element {
 public:
  ScrollBuffer(ResourceId id, Element* parent);
  ~ScrollBuffer() override;
  std::string_view get_type_name() override { return "ScrollBuffer"; }
};

using BindCallback = std::function<void(controls::GameInput input, int slot)>;
using ClearOrResetCallback = std::function<void(controls::GameInput input, bool reset)>;

class GameInputRow : public Element {
 public:
  GameInputRow(ResourceId id, Element* parent, const GameInputContext& context, std::function<void()> on_focus,
               BindCallback on_bind, ClearOrResetCallback on_clear_or_reset);
  ~GameInputRow() override;
  std::string_view get_type_name() override { return "GameInputRow"; }
  void process_event(const Event& event) override;

  // Ends the recording look and shows each binding that differs from the one
  // already shown; an unchanged button is not touched.
  void update_bindings(const std::array<controls::InputField, 2>& bindings);

  controls::GameInput input;
  std::array<controls::InputField, 2> shown_bindings{};
  std::uint32_t shown_caps_generation = 0;
  ScrollBuffer* scroll_buffer = nullptr;
  std::array<BindingButton*, 2> binding_buttons{};
  IconButton* clear_button = nullptr;  // the trash icon, or the reset icon for an input that must keep a binding
  Style active_style{no_resource};
  std::function<void()> focus_callback;
};

class ConfigPageControls : public ConfigPage {
 public:
  ConfigPageControls(ResourceId id, Element* parent);
  ~ConfigPageControls() override;
  std::string_view get_type_name() override { return "ConfigPageControls"; }
  void process_event(const Event& event) override;

  // Any thread. The next Update redraws header, body and footer once, however
  // many requests came in between.
  void request_rerender() { change_counter.fetch_add(1, std::memory_order_relaxed); }

  void render_header();
  void render_body();
  void render_footer();
  void render_body_players();
  void render_control_mappings();
  void build_game_input_contexts();
  void update_control_mappings();
  const GameInputContext* find_game_input_context(int input) const;

  // 0 controller, 1 keyboard, 2 none: the selected player's device with
  // several players, the footer toggle's choice with one.
  int device_kind() const;

  // The page's actions, as its buttons, cards and toggle call them.
  void go_back();
  void assign_players();
  void choose_profile(int player, int profile);
  void edit_profile(int player);
  void toggle_device(bool keyboard);
  void reset_to_defaults();

  std::int32_t drawn_change_count = 0;
  std::uint32_t drawn_caps_generation = 0;
  std::atomic<std::int32_t> change_counter{0};
  std::int32_t selected_player = 0;
  std::int32_t selected_profile = -1;
  std::uint64_t player_count = 1;
  bool multiplayer = false;
  bool editing = true;
  bool keyboard_view = false;
  bool scan_pending = false;
  bool scan_of_menu_input = false;
  // The binding the running scan replaces, to tell a clash and to put it back.
  std::int32_t scan_profile = -1, scan_input = -1, scan_slot = -1;
  controls::InputField scan_before{};
  // Set by a clash prompt's answer: the next Update shows the bindings anew.
  std::atomic<bool> bindings_changed{false};
  bool focus_first_binding = false;
  bool focus_selected_card = false;
  std::array<GameInputGroup, 2> game_input_groups;
  std::vector<PlayerCard*> player_cards;
  std::vector<GameInputRowsWrapper*> group_sections;
  std::vector<GameInputRow*> game_input_rows;
  IconToggle* device_toggle = nullptr;
  Element* description_box = nullptr;
  Label* editing_label = nullptr;
  std::string editing_label_text;
  Button* go_back_button = nullptr;
  Button* assign_players_button = nullptr;
  Element* scroll_container = nullptr;
  std::vector<ConfigOptionElement*> option_rows;

 private:
  void set_description(const GameInputContext* context);
};

// The input layer's request after a player assignment ends: the controls page
// that exists, if any, redraws on its next Update. Holds the current-page lock
// across the call, so a page being destroyed on the UI thread is never reached.
void request_controls_rerender();

// One binding slot of an input.
struct BindingClash {
  int input = -1;
  int slot = -1;
};
// Every other binding of the profile that equals `made`, in the context of
// `input`: the menu inputs among themselves, every other input (the pad's
// controls and the chat, all read in play) among themselves; in input
// order. Empty when there is none, or `made` is empty.
std::vector<BindingClash> find_binding_clashes(int profile, int input, controls::InputField made);
// Tells the player that the binding `made` for (input, slot) is held by
// `holders` too, and lets the answer decide; the profile keeps what
// (input, slot) had until then. Move it: (input, slot) gets it and every
// holder loses it. In play the other answer keeps both (all act at once);
// two menu actions can never share one input, so there it leaves the
// binding where it was. An input that must keep a binding and has no other
// keeps it: the player is told, and nothing changes.
void tell_binding_clash(int profile, int input, int slot, controls::InputField made,
                        std::vector<BindingClash> holders);

// The Controls tab's contents builder.
void build_controls_page(const ContextId& context, Element* parent);

}  // namespace ui
