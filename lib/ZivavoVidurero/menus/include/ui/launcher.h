#pragma once
// The screen shown before a game runs: a full-window page with the options
// of one registered game ("Start Game" or "Load ROM", the settings tabs,
// "Exit" and what the program adds), from which a ROM is loaded and checked,
// a game mode picked and the game started. The program fills the page
// through two callbacks set before the UI starts; without a setup callback
// the page gets the default options.
//
// Runs on the present thread inside the UI hooks: init_launcher once from
// the UI's start-up, update_launcher on every frame the launcher shows, the
// elements' handlers from the UI's event dispatch.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/basic_elements.h"

namespace ui {

class GameModeMenu;
class GameOptionsMenu;
class LauncherMenu;

using LauncherCallback = std::function<void(LauncherMenu*)>;
void set_launcher_setup_callback(LauncherCallback callback);
void set_launcher_frame_callback(LauncherCallback callback);
void init_launcher();
void update_launcher();
ContextId launcher_context_id();
// Any thread: true once init_launcher has built the page.
bool launcher_built();
LauncherMenu* launcher_menu();
void build_default_launcher(LauncherMenu* menu);

enum class GameOptionsMenuLayout : std::uint32_t { Left = 0, Center = 1, Right = 2 };

class GameOption : public Element {
 public:
  GameOption(ResourceId id, Element* parent, std::string title, std::function<void()> callback,
             GameOptionsMenuLayout layout);
  ~GameOption() override;
  std::string_view get_type_name() override { return "GameOption"; }
  void process_event(const Event& event) override;
  void set_title(std::string title);
  void set_callback(std::function<void()> callback) { this->callback = std::move(callback); }

  std::string title;
  std::function<void()> callback;
  Label* label = nullptr;
  Style hover_style{no_resource}, focus_style{no_resource}, disabled_style{no_resource},
      hover_disabled_style{no_resource};
};

class GameOptionsMenu : public Element {
 public:
  GameOptionsMenu(ResourceId id, Element* parent, std::string game_id, std::string mod_game_id,
                  std::string display_name, std::span<const std::uint8_t> thumbnail, GameOptionsMenuLayout layout);
  ~GameOptionsMenu() override;
  std::string_view get_type_name() override { return "GameOptionsMenu"; }

  GameOption* add_game_option(std::string title, std::function<void()> callback);
  GameOption* add_start_game_or_load_rom_option(std::string load_text, std::string start_text);
  GameOption* add_setup_controls_option(std::string title);
  GameOption* add_settings_option(std::string title);
  GameOption* add_mods_option(std::string title);
  GameOption* add_exit_option(std::string title);
  void add_default_options();

  std::vector<GameOption*> options;
  GameOption* start_option = nullptr;
  std::string game_id;
  std::string mod_game_id;
  std::string display_name;
  std::span<const std::uint8_t> thumbnail;
  bool rom_verified = false;
  GameOptionsMenuLayout layout;

 private:
  GameOption* add_tab_option(std::string title, std::string tab_id);
  void start_or_load(std::string start_text);
  void select_rom(const std::function<void(bool)>& done);
};

class LauncherMenu : public Element {
 public:
  LauncherMenu(ResourceId id, Element* parent, ContextId context);
  ~LauncherMenu() override;
  std::string_view get_type_name() override { return "LauncherMenu"; }

  GameOptionsMenu* init_game_options_menu(std::string game_id, std::string mod_game_id, std::string display_name,
                                          std::span<const std::uint8_t> thumbnail, GameOptionsMenuLayout layout);
  void remove_default_title();
  void show_game_mode_menu(std::string game_id, std::string display_name, std::span<const std::uint8_t> thumbnail);

  Element* background = nullptr;
  Element* menu_area = nullptr;
  Label* version_label = nullptr;
  Element* title = nullptr;
  GameOptionsMenu* options_menu = nullptr;
  GameModeMenu* game_mode_menu = nullptr;
  ContextId context;
};

// The message of a ROM import result; empty for success and for codes that
// have none.
// A file refused before its bytes were checked gives the reason the import
// found (`why`, "the file is empty") instead of a guess.
std::string rom_import_error_text(int result, std::string_view why = {});

// Tests: the launcher forgets its context (destroyed with all contexts) and
// its callbacks.
void reset_launcher_for_tests();

}  // namespace ui
