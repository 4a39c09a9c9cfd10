/*
 * Lets the player choose how to start a game: the plain game, or a mode offered by one of its
 * enabled mods. show_for_game stores the game and marks the list for rebuilding; the next Update
 * event makes the rows, and later ones scroll to the preselected row. Clicking a row stores its
 * mode id, goes back to the launcher's options and launches the game with that mode. Pictures
 * queued for the rows are tracked by name and released on a rebuild, on going back and on
 * destruction.
 */
#include "ui/game_mode_menu.h"

#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "ui/launcher.h"
#include "ui/mod_menu.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }
}  // namespace

// One row of the list, with a picture and a title. An empty mode_id stands for the game without a
// mode, and a click hands the id to on_select.
GameModeOption::GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> on_select,
                               std::string mode_id, std::string_view title, std::string_view image_name)
    : Element(id, parent, ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Update), "div",
              false),
      mode_id(std::move(mode_id)),
      on_select(std::move(on_select)) {
  const ContextId context = get_current_context();
  set_display(Display::Flex);
  set_flex_direction(FlexDirection::Row);
  set_width(100, Unit::Percent);
  set_height(136);
  set_padding(8);
  set_border_left_width(2);
  set_border_color(theme(64));
  set_background_color(theme(64));
  set_cursor(Cursor::Pointer);
  set_color(theme(7));
  set_focusable(true);
  set_tab_index_auto();
  hover_style.set_background_color(theme(60));
  focus_style.set_color(theme(31));
  // Both styles are registered by name and switched in process_event. The focus colour set above
  // is just the starting value, as the pulse replaces it while the row has focus.
  add_style(&hover_style, "hover");
  add_style(&focus_style, "focus");

  image = context.make<Image>(this, image_name);
  image->set_width(120);
  image->set_height(120);
  // The minimum size stops a long title beside the picture from squeezing it below 120.
  image->set_min_width(120);
  image->set_min_height(120);

  text_column = context.make_div(this);
  text_column->set_display(Display::Flex);
  text_column->set_flex_direction(FlexDirection::Column);
  text_column->set_justify_content(JustifyContent::Center);
  text_column->set_align_items(AlignItems::FlexStart);
  text_column->set_width_auto();
  text_column->set_margin_left(16);
  text_column->set_padding_top(8);
  text_column->set_padding_bottom(8);
  text_column->set_height(120);
  text_column->set_max_height(120);
  // Text taller than the column's 120 is cut off instead of spilling into the next row.
  text_column->set_overflow_y(Overflow::Hidden);
  // A mod's title is its own text: set_text shows it as it is.
  title_label = context.make<Label>(text_column, title, Typography(1));
}

GameModeOption::~GameModeOption() = default;

void GameModeOption::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Click:
      if (on_select) on_select(mode_id);
      break;
    case EventType::Focus:
      set_style_enabled("focus", std::get<EventFocus>(event.data).active);
      // The row focused while the list is built has instant_first_focus set and passes false, as
      // the menu's own scrolling does. The flag is dropped after one use, so later focus changes
      // pass true.
      scroll_into_view(!instant_first_focus);
      instant_first_focus = false;
      // Starts the colour pulse, which Update then carries on by itself.
      queue_update();
      break;
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.data).active); break;
    case EventType::Update:
      // Each step asks for the next one only while the row has focus, so the pulse ends on its own
      // once the focus is lost.
      if (is_style_enabled("focus")) {
        focus_style.set_color(get_pulse_color(750));
        apply_styles();
        queue_update();
      }
      break;
    default: break;
  }
}

GameModeMenu::GameModeMenu(ResourceId id, Element* parent)
    : Element(id, parent, ui::events_mask(EventType::MenuAction), "div", false) {
  const ContextId context = get_current_context();
  set_display(Display::Flex);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::Center);
  set_position(Position::Absolute);
  set_left(0);
  set_top(0);
  set_height(100, Unit::Percent);
  set_width(100, Unit::Percent);
  set_background_color(theme(4));

  panel = context.make_div(this);
  panel->set_position(Position::Relative);
  panel->set_height_auto();
  panel->set_width(100, Unit::Percent);
  panel->set_max_width(1376);
  panel->set_as_navigation_container(NavigationType::Vertical);

  Element* header = context.make_div(panel);
  header->set_display(Display::Flex);
  header->set_align_items(AlignItems::Center);
  header->set_justify_content(JustifyContent::Center);
  header->set_height(112);
  header->set_width(100, Unit::Percent);
  header->set_gap(16);
  context.make<Label>(header, "Select Game Mode", LabelStyle::Large);

  Element* scroll_box = context.make_div(panel);
  scroll_box->set_position(Position::Relative);
  scroll_box->set_height_auto();
  scroll_box->set_max_height(612);
  scroll_box->set_width(100, Unit::Percent);
  scroll_box->set_overflow_y(Overflow::Scroll);
  // The rows live in their own element inside the scroll box. show_for_game can clear it without
  // touching the header, the footer or the box.
  list = context.make_div(scroll_box);
  list->set_position(Position::Relative);
  list->set_height_auto();
  list->set_width(100, Unit::Percent);
  list->set_as_navigation_container(NavigationType::Vertical);

  Element* footer = context.make_div(panel);
  footer->set_display(Display::Flex);
  footer->set_justify_content(JustifyContent::SpaceBetween);
  footer->set_align_items(AlignItems::Center);
  footer->set_height(112);
  footer->set_width(100, Unit::Percent);
  footer->set_as_navigation_container(NavigationType::Horizontal);
  Element* left = context.make_div(footer);
  left->set_flex(1, 1);
  left->set_flex_basis_auto();
  left->set_display(Display::Flex);
  left->set_flex_direction(FlexDirection::Row);
  left->set_justify_content(JustifyContent::FlexStart);
  left->set_align_items(AlignItems::Center);
  back_button = context.make<Button>(left, "Go back", ButtonStyle(6), 48);
  back_button->set_width_auto();
  back_button->set_white_space(WhiteSpace::NoWrap);
  back_button->add_pressed_callback([this] { go_back(); });
}

GameModeMenu::~GameModeMenu() { release_images(); }

// Releases the pictures this menu queued and forgets their names, so a second call does nothing. A
// mod without picture bytes is never entered in the set.
void GameModeMenu::release_images() {
  for (const std::string& name : registered_images) release_image(name);
  registered_images.clear();
}

// Prepares the menu for a game, but removes only the old rows here; the new ones are made on the
// next Update. The picture is kept as a view without copying, so its bytes must stay alive until
// make_options has read them.
void GameModeMenu::show_for_game(std::string game, std::string name, std::span<const std::uint8_t> picture) {
  game_id = std::move(game);
  display_name = std::move(name);
  thumbnail = picture;
  show();
  list->clear_children();
  options.clear();
  rebuild_pending = true;
  queue_update();
}

// Fills the list with the plain game first and then the mods that qualify, and focuses the mode
// used last if it is still on offer. Pictures of the previous list are released first, so names
// that are used again get queued anew.
void GameModeMenu::make_options() {
  const ContextId context = get_current_context();
  release_images();
  selected_mode.clear();
  const std::string latest = runtime::mods::latest_game_mode();
  // Each row keeps its own copy of this callback. The mode is stored first because
  // start_selected_mode reads it from selected_mode.
  auto on_select = [this](const std::string& mode) {
    selected_mode = mode;
    start_selected_mode();
  };

  // The name contains the game id, so pictures of different games do not share a name.
  const std::string base_image = "?/game/" + game_id + "/thumb";
  if (!thumbnail.empty()) {
    queue_image_from_file_bytes(base_image, std::vector<std::uint8_t>(thumbnail.begin(), thumbnail.end()));
    registered_images.insert(base_image);
  }
  GameModeOption* base = context.make<GameModeOption>(list, on_select, "", display_name, base_image);
  options.push_back(base);

  bool latest_found = false;
  for (const runtime::mods::ModSummary& mod : runtime::mods::mods_for_game(game_mod_id())) {
    if (!mod.custom_gamemode) continue;
    // A mod that is on only because another mod depends on it still offers its mode.
    if (!runtime::mods::mod_is_enabled(mod.mod_id) && !runtime::mods::mod_enabled_as_dependency(mod.mod_id)) continue;
    const std::string image = mod_thumbnail_name(mod.mod_id);
    const std::vector<std::uint8_t>& bytes = runtime::mods::mod_thumbnail_bytes(mod.mod_id);
    if (!bytes.empty()) {
      queue_image_from_file_bytes(image, bytes);
      registered_images.insert(image);
    }
    GameModeOption* entry = context.make<GameModeOption>(list, on_select, mod.mod_id, mod.display_name, image);
    options.push_back(entry);
    if (mod.mod_id == latest) {
      entry->instant_first_focus = true;
      entry->focus();
      latest_found = true;
    }
  }
  // If the last mode belongs to a mod that is now disabled or gone, no row matched it and the
  // plain game is focused instead. selected_mode then only tells the countdown which row to scroll
  // to, until a click sets it.
  if (latest_found && !latest.empty()) {
    selected_mode = latest;
  } else {
    base->instant_first_focus = true;
    base->focus();
    selected_mode.clear();
  }
}

void GameModeMenu::process_event(const Event& event) {
  if (event.type == EventType::MenuAction) {
    const MenuAction action = std::get<EventMenuAction>(event.data).action;
    if (action == MenuAction::Back || action == MenuAction::Close) go_back();
    return;
  }
  if (event.type != EventType::Update) return;
  // The first Update builds the rows and sets the countdown to 2. The second brings it to 1 and
  // asks for another; the third reaches 0 and scrolls. With the countdown at 0, further Updates
  // return early.
  if (rebuild_pending) {
    make_options();
    rebuild_pending = false;
    scroll_countdown = 2;
    queue_update();
    return;
  }
  if (scroll_countdown <= 0) return;
  if (--scroll_countdown > 0) {
    queue_update();
    return;
  }
  for (GameModeOption* option : options) {
    // The plain game has an empty id, so an empty selected_mode finds the first row.
    if (option->mode_id == selected_mode) {
      option->scroll_into_view(false);
      break;
    }
  }
}

// Hides the menu and returns to the launcher's options with the focus on the start option. This
// works only while the menu is a direct child of the LauncherMenu; with any other parent it is
// just hidden.
void GameModeMenu::go_back() {
  hide();
  release_images();
  auto* page = dynamic_cast<LauncherMenu*>(get_parent());
  if (page == nullptr || page->options_menu == nullptr) return;
  page->options_menu->show();
  if (page->options_menu->start_option != nullptr) page->options_menu->start_option->focus();
}

void GameModeMenu::start_selected_mode() {
  const std::string mode = selected_mode;
  // Going back before the launch leaves the launcher on its options list, so that is what it shows
  // when it is next opened.
  go_back();
  runtime::launch_game(game_id, mode);
  hide_all_contexts();
}

}  // namespace ui
