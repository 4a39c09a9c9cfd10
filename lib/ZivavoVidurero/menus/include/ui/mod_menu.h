#pragma once
// The page of the settings modal's "mods" tab: the installed mods of one game
// in load order on the left, reordered by dragging, the selected mod's
// details on the right, and a footer to install mods, rescan the mods folder
// and open it. Each mod's settings open in one shared modal of their own.
//
// Everything runs on the UI thread with the settings modal's context open,
// except the two request functions, which open that context themselves when
// another one is current.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "runtime/mods.h"
#include "ui/basic_elements.h"
#include "ui/mod_details.h"
#include "ui/modal.h"

namespace ui {

// Which game's mods the menu shows; the launcher sets it before it opens the
// mods tab.
void update_game_mod_id(std::string mod_game_id);
std::string game_mod_id();
// "?/mods/<id>/thumb": a mod id only ever names a picture, never markup.
std::string mod_thumbnail_name(std::string_view mod_id);

// What the menu needs of the renderer for a mod's texture pack. Installed by
// the program before the UI starts; empty entries do nothing.
struct ModMenuTexturePacks {
  std::function<bool(const runtime::config::OptionDef&)> is_texture_pack_option;
  std::function<void(const std::string& mod_id)> enable;
  std::function<void(const std::string& mod_id)> disable;
};
void set_mod_menu_texture_packs(ModMenuTexturePacks packs);

// An animated gap before each entry, opened where a dragged entry would land.
class ModEntrySpacer : public Element {
 public:
  static constexpr float kOpenHeight = 128;
  static constexpr float kSpeed = 1000;  // dp per second

  ModEntrySpacer(ResourceId id, Element* parent);
  ~ModEntrySpacer() override;
  std::string_view get_type_name() override { return "ModEntrySpacer"; }
  void process_event(const Event& event) override;

  // Moves toward the height over the following frames.
  void set_target_height(float height);
  // Jumps there.
  void set_height_now(float height);
  void set_highlighted(bool on);

  float current_height = 0;
  float target_height = 0;
  bool highlighted = false;
  std::int64_t last_step_ns = 0;

 private:
  void apply_height();
};

// What an entry shows: picture, name and short description.
class ModEntryView : public Element {
 public:
  ModEntryView(ResourceId id, Element* parent);
  ~ModEntryView() override;
  std::string_view get_type_name() override { return "ModEntryView"; }
  void process_event(const Event& event) override;
  void show_mod(const runtime::mods::ModSummary& mod, const std::string& thumbnail_name);

  Image* thumbnail = nullptr;
  Element* body = nullptr;
  Label* name_label = nullptr;
  Label* description_label = nullptr;
  Style checked_style{no_resource}, hover_style{no_resource}, checked_hover_style{no_resource},
      focus_style{no_resource};
};

class ModEntryButton : public Element {
 public:
  ModEntryButton(ResourceId id, Element* parent, std::uint32_t index, std::function<void(std::uint32_t)> selected,
                 std::function<void(std::uint32_t, const EventDrag&)> dragged);
  ~ModEntryButton() override;
  std::string_view get_type_name() override { return "ModEntryButton"; }
  void process_event(const Event& event) override;

  std::uint32_t index;
  ModEntryView* view = nullptr;

 private:
  std::function<void(std::uint32_t)> selected_callback;
  std::function<void(std::uint32_t, const EventDrag&)> drag_callback;
};

class ModMenu : public Element {
 public:
  // Throws std::runtime_error while no mod game id is set.
  ModMenu(ResourceId id, Element* parent);
  ~ModMenu() override;
  std::string_view get_type_name() override { return "ModMenu"; }
  void process_event(const Event& event) override;

  void refresh_mods(bool rescan);
  void create_mod_list();
  void mod_selected(std::int32_t index);
  void mod_dragged(std::uint32_t index, const EventDrag& drag);
  void mod_configure_requested();
  void open_install_dialog();
  void mod_toggled(bool enabled);
  // Closes the settings modal of a mod when it is open; its page reads the
  // mod's options store, which a rescan or an install destroys.
  void close_config_modal();

  Container* body_row = nullptr;
  Container* list_column = nullptr;
  ScrollContainer* list = nullptr;
  ModDetailsPanel* details_panel = nullptr;
  Container* no_mods_box = nullptr;
  Container* footer = nullptr;
  Button* install_button = nullptr;
  IconButton* refresh_button = nullptr;
  Button* open_folder_button = nullptr;

  std::int32_t selected = -1;
  std::vector<ModEntryButton*> entry_buttons;
  std::vector<ModEntrySpacer*> spacers;
  std::vector<float> entry_tops;
  ModEntryView* drag_view = nullptr;
  float drag_start_x = 0, drag_start_y = 0, drag_entry_left = 0, drag_entry_top = 0;
  std::uint32_t drop_position = 0;
  std::uint32_t dragged_index = 0;
  std::vector<runtime::mods::ModSummary> mod_list;
  std::unordered_set<std::string> thumbnail_names;
  std::string mod_game_id;
  bool refresh_pending = false;
  bool rescan_requested = false;
  // The mod whose settings the shared modal shows; empty while it is shut.
  std::string configured_mod_id;

 private:
  bool mod_shown_enabled(const runtime::mods::ModSummary& mod) const;
  void refresh_entry(std::size_t index);
  std::uint32_t spacer_for_position(std::uint32_t position) const;
  void on_config_modal_closed();
};

// Any thread's UI code; nothing while no mods menu exists.
void request_mod_menu_refresh(bool rescan);
void queue_mod_menu_update();
// The mods folder in the system's file browser.
void open_mods_folder();

// Tests.
ModMenu* current_mod_menu();
Modal* mod_config_modal();
void reset_mod_menu_for_tests();

}  // namespace ui
