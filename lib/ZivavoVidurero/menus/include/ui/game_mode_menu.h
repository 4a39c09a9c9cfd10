#pragma once
// "Select Game Mode": the page the launcher shows instead of starting at once
// when mods add game modes. One entry for the base game, then one per
// enabled game-mode mod in load order; choosing one starts the game in that
// mode, "Go back" (or Back, Close) returns to the launcher's options.
// Lives in the launcher's context; made on first use and reused.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "ui/basic_elements.h"

namespace ui {

class GameModeOption : public Element {
 public:
  GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> on_select,
                 std::string mode_id, std::string_view title, std::string_view image_name);
  ~GameModeOption() override;
  std::string_view get_type_name() override { return "GameModeOption"; }
  void process_event(const Event& event) override;

  std::string mode_id;  // empty: the base game
  std::function<void(const std::string&)> on_select;
  Image* image = nullptr;
  Element* text_column = nullptr;
  Label* title_label = nullptr;
  Style hover_style{no_resource}, focus_style{no_resource};
  bool instant_first_focus = false;
};

class GameModeMenu : public Element {
 public:
  GameModeMenu(ResourceId id, Element* parent);
  ~GameModeMenu() override;
  std::string_view get_type_name() override { return "GameModeMenu"; }
  void process_event(const Event& event) override;

  void show_for_game(std::string game_id, std::string display_name, std::span<const std::uint8_t> thumbnail);
  void make_options();
  void go_back();
  void start_selected_mode();

  Element* panel = nullptr;
  Element* list = nullptr;
  Button* back_button = nullptr;
  std::vector<GameModeOption*> options;
  bool rebuild_pending = false;
  int scroll_countdown = 0;
  std::string game_id;
  std::string display_name;
  std::span<const std::uint8_t> thumbnail;
  std::string selected_mode;
  std::unordered_set<std::string> registered_images;

 private:
  void release_images();
};

}  // namespace ui
