/*
 * Builds the launcher page in a UI context of its own and drives it: a title, a version label and
 * a list of options to load a ROM, start the game, open a settings tab or exit. init_launcher
 * makes the page and fills it through the setup callback or, without one, from the first
 * registered game; update_launcher then runs the frame callback in the same context. Their shared
 * state is one static struct. The start option imports a ROM while none is verified, and otherwise
 * launches directly or through the game mode menu.
 */
#include "ui/launcher.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include "runtime/game_registry.h"
#include "runtime/game_start.h"
#include "runtime/mods.h"
#include "ui/config/modal.h"
#include "ui/config/tabs.h"
#include "ui/game_mode_menu.h"
#include "ui/message_box.h"
#include "ui/mod_menu.h"
#include "ui/program_folders.h"
#include "ui/programconfig.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }

// Set on the main thread before the UI starts, then only read on the
// present thread: no lock.
struct LauncherState {
  ContextId context;
  LauncherMenu* menu = nullptr;
  LauncherCallback setup;
  LauncherCallback frame;
  std::atomic<bool> built{false};
};
// The state is created on first use, so a callback can be set before anything else of the launcher
// exists.
LauncherState& launcher() {
  static LauncherState s;
  return s;
}

// Walks up from the element, itself included, to the launcher page it sits in. Returns null if it
// is not part of one.
LauncherMenu* page_of(Element* element) {
  for (Element* e = element; e != nullptr; e = e->get_parent())
    if (auto* page = dynamic_cast<LauncherMenu*>(e)) return page;
  return nullptr;
}
}  // namespace

// Must be set before init_launcher, which reads it once. A setup callback replaces the default
// page content entirely, so it has to add its own options.
void set_launcher_setup_callback(LauncherCallback callback) { launcher().setup = std::move(callback); }
void set_launcher_frame_callback(LauncherCallback callback) { launcher().frame = std::move(callback); }

void init_launcher() {
  LauncherState& s = launcher();
  // Declared before the launcher's context is opened and so destroyed after it is closed, on the
  // normal path and on an exception alike. Whatever context the caller had open is set aside in
  // between.
  ContextSuspension caller;
  s.context = create_context();
  s.context.open();
  try {
    // The page is stored before the setup callback runs, so launcher_menu() already works inside
    // it.
    s.menu = s.context.make<LauncherMenu>(s.context.get_root_element(), s.context);
    if (s.setup)
      s.setup(s.menu);
    else
      build_default_launcher(s.menu);
  } catch (...) {
    // The context must not stay open when setup fails. The exception goes on to the caller, and
    // built stays false.
    s.context.close();
    throw;
  }
  s.context.close();
  // Set last, so launcher_built() reports true only after the page has been filled without an
  // error.
  s.built.store(true);
}

void update_launcher() {
  LauncherState& s = launcher();
  // Before init_launcher there is no context yet, and the call does nothing.
  if (s.context.is_none()) return;
  ContextSuspension caller;
  s.context.open();
  try {
    if (s.frame) s.frame(s.menu);
  } catch (...) {
    s.context.close();
    throw;
  }
  s.context.close();
}

ContextId launcher_context_id() { return launcher().context; }
bool launcher_built() { return launcher().built.load(); }
LauncherMenu* launcher_menu() { return launcher().menu; }

// Uses only the first registered game, even if there are more. Without any game it throws, which
// makes init_launcher close the context and pass the error on.
void build_default_launcher(LauncherMenu* menu) {
  const std::vector<const runtime::RegisteredGame*> games = runtime::registered_games();
  if (games.empty()) throw std::runtime_error("No game has been registered for the launcher.");
  const runtime::RegisteredGame& game = *games.front();
  GameOptionsMenu* options = menu->init_game_options_menu(game.game_id, game.mod_game_id, game.display_name,
                                                          game.launcher_data, GameOptionsMenuLayout::Center);
  update_game_mod_id(game.mod_game_id);
  options->add_default_options();
}

// The callbacks are cleared as well, so a following init_launcher builds the default page unless a
// setup callback is set again.
void reset_launcher_for_tests() {
  LauncherState& s = launcher();
  s.context = {};
  s.menu = nullptr;
  s.setup = {};
  s.frame = {};
  s.built.store(false);
}

// Turns an import result into a message for the player. The reason in why is used only for an
// unreadable file and is put into a sentence: "it is empty" gives "This ROM file can't be used: it
// is empty." It should therefore come without a full stop of its own.
std::string rom_import_error_text(int result, std::string_view why) {
  if (result == runtime::kRomUnreadable && !why.empty()) return "This ROM file can't be used: " + std::string(why) + ".";
  switch (result) {
    case runtime::kRomUnreadable: return "Failed to open ROM file.";
    case runtime::kRomNotN64: return "This is not a valid ROM file.";
    case runtime::kRomWrongGame: return "This ROM is not the correct game.";
    case runtime::kRomNotSupported: return "This game isn't supported yet.";
    case runtime::kRomWrongVersion:
      return "This ROM is the correct game, but the wrong version.\nThis project requires the NTSC-U N64 version of "
             "the game.";
    case runtime::kRomUnknownGame: return "An unknown error has occurred.";
    // A check that passed but could not keep its copy must not look like
    // success: the next start would find no ROM.
    case runtime::kRomStoreFailed: return "The ROM could not be stored in the data folder.";
    // Results without a message, success among them, give an empty text, and select_rom then opens
    // no message box.
    default: return "";
  }
}

// ---- the page ----------------------------------------------------------------

LauncherMenu::LauncherMenu(ResourceId id, Element* parent, ContextId context)
    : Element(id, parent, 0u, "div", false), context(context) {
  set_position(Position::Relative);
  set_width(100, Unit::Percent);
  set_height(100, Unit::Percent);
  set_background_color(theme(0));

  // Made first because positioned siblings are drawn in document order, which puts the background
  // beneath the title and the menus.
  background = context.make_div(this);
  background->set_position(Position::Absolute);
  background->set_top(0);
  background->set_left(0);
  background->set_height(100, Unit::Percent);
  background->set_width(100, Unit::Percent);

  title = context.make_div(this);
  title->set_position(Position::Absolute);
  title->set_top(25, Unit::Percent);
  title->set_left(50, Unit::Percent);
  // Shifts the title back by half its own size, so its centre, not its corner, lies at 50% across
  // and 25% down.
  title->set_translate(-50, -50, Unit::Percent);
  title->set_width_auto();
  title->set_height_auto();
  Label* name = context.make<Label>(title, programconfig::get_program_name(), Typography(0));
  name->set_color(theme(16));

  // Holds the options list and keeps it 24 away from the page's edges; the list's own offsets
  // count from this area.
  menu_area = context.make_div(this);
  menu_area->set_position(Position::Absolute);
  menu_area->set_top(24);
  menu_area->set_right(24);
  menu_area->set_bottom(24);
  menu_area->set_left(24);

  version_label =
      context.make<Label>(this, "v" + runtime::SemVer::to_text(runtime::program_version()), LabelStyle::Normal);
  version_label->set_position(Position::Absolute);
  version_label->set_bottom(4);
  version_label->set_left(4);
}

LauncherMenu::~LauncherMenu() = default;

GameOptionsMenu* LauncherMenu::init_game_options_menu(std::string game_id, std::string mod_game_id,
                                                      std::string display_name,
                                                      std::span<const std::uint8_t> thumbnail,
                                                      GameOptionsMenuLayout layout) {
  // The old list goes with its elements: kept hidden, every refresh would
  // leave one more behind.
  if (options_menu != nullptr) {
    menu_area->remove_child(options_menu->get_resource_id(), true);
    options_menu = nullptr;
  }
  // Copied before the next statement moves mod_game_id away, since the id is needed once more
  // after it.
  const std::string mod_id = mod_game_id;
  options_menu = get_current_context().make<GameOptionsMenu>(menu_area, std::move(game_id), std::move(mod_game_id),
                                                             std::move(display_name), thumbnail, layout);
  update_game_mod_id(mod_id);
  return options_menu;
}

// The pointer is cleared along with the element, so calling this again does nothing.
void LauncherMenu::remove_default_title() {
  if (title == nullptr) return;
  remove_child(title->get_resource_id(), true);
  title = nullptr;
}

void LauncherMenu::show_game_mode_menu(std::string game_id, std::string display_name,
                                       std::span<const std::uint8_t> thumbnail) {
  if (options_menu != nullptr) options_menu->hide();
  // Created on first use and then reused for later games. It is made a child of the page itself,
  // because its go_back expects a LauncherMenu as parent.
  if (game_mode_menu == nullptr) game_mode_menu = get_current_context().make<GameModeMenu>(this);
  game_mode_menu->show_for_game(std::move(game_id), std::move(display_name), thumbnail);
}

// ---- the options list --------------------------------------------------------

GameOptionsMenu::GameOptionsMenu(ResourceId id, Element* parent, std::string game_id, std::string mod_game_id,
                                 std::string display_name, std::span<const std::uint8_t> thumbnail,
                                 GameOptionsMenuLayout layout)
    : Element(id, parent, 0u, "div", false),
      game_id(std::move(game_id)),
      mod_game_id(std::move(mod_game_id)),
      display_name(std::move(display_name)),
      thumbnail(thumbnail),
      rom_verified(runtime::has_verified_rom(this->game_id)),
      layout(layout) {
  // rom_verified is read through this->game_id because the parameter of the same name has already
  // been moved from. For that to work, the member game_id must be declared before rom_verified.
  set_display(Display::Flex);
  set_position(Position::Absolute);
  set_height_auto();
  set_width(50, Unit::Percent);
  set_flex_direction(FlexDirection::Column);
  set_gap(8);
  set_align_items(AlignItems::Center);
  set_as_navigation_container(NavigationType::Vertical);
  // Moving past the last option leads to the first one, and the other way round.
  set_nav_wrapping(true);
  // The list is anchored at the bottom in all three layouts, so additional options make it grow
  // upwards. In the centred one it starts at 50% and is shifted left by half its width, with no
  // vertical shift.
  switch (layout) {
    case GameOptionsMenuLayout::Left:
      set_left(24);
      set_bottom(24);
      break;
    case GameOptionsMenuLayout::Center:
      set_left(50, Unit::Percent);
      set_bottom(25, Unit::Percent);
      set_translate(-50, 0, Unit::Percent);
      break;
    case GameOptionsMenuLayout::Right:
      set_right(24);
      set_bottom(24);
      break;
  }
}

GameOptionsMenu::~GameOptionsMenu() = default;

// Appends an option at the end of the list and passes on the layout, which decides how its label
// is aligned. The returned pointer is valid as long as this menu keeps its children.
GameOption* GameOptionsMenu::add_game_option(std::string title, std::function<void()> callback) {
  GameOption* option = get_current_context().make<GameOption>(this, std::move(title), std::move(callback), layout);
  options.push_back(option);
  return option;
}

GameOption* GameOptionsMenu::add_start_game_or_load_rom_option(std::string load_text, std::string start_text) {
  // Created without a callback, which is set below. The title depends on whether a verified ROM
  // was found when the menu was built.
  GameOption* option = add_game_option(rom_verified ? start_text : load_text, {});
  option->set_nav_selected(true);
  get_current_context().set_autofocus_element(option);
  option->set_callback([this, start_text] { start_or_load(start_text); });
  // Remembered because start_or_load changes its title after a successful import and the game mode
  // menu gives it the focus on going back.
  start_option = option;
  return option;
}

// Handles a press of the start option. With a verified ROM it opens the game mode menu if there
// are mods for it, and otherwise launches with an empty mode. Without one it asks for a file; a
// successful import only renames the option, and the game starts on the next press.
void GameOptionsMenu::start_or_load(std::string start_text) {
  if (rom_verified) {
    update_game_mod_id(mod_game_id);
    if (runtime::mods::count_game_mode_mods(mod_game_id, false) > 0) {
      // If this menu is not inside a launcher page there is nowhere to show the modes, and the
      // game is launched without one.
      if (LauncherMenu* page = page_of(this)) {
        page->show_game_mode_menu(game_id, display_name, thumbnail);
        return;
      }
    }
    runtime::launch_game(game_id, "");
    hide_all_contexts();
    return;
  }
  GameOption* option = start_option;
  select_rom([this, option, start_text](bool loaded) {
    if (!loaded) return;
    rom_verified = true;
    const ContextId context = get_context_from_document(option->get_base()->GetOwnerDocument());
    // Changing the title needs the option's context to be open. It may already be the current one,
    // so it is closed below only if it was opened here.
    const bool opened = context.open_unless_current();
    option->set_title(start_text);
    if (opened) context.close();
  });
}

// Lets the player pick a file, imports it and calls done once with the result. Cancelling counts
// as failure but shows no message. The inner callback refers to done and this without copying,
// which works because the dialog does not return until it is closed.
void GameOptionsMenu::select_rom(const std::function<void(bool)>& done) {
  // The dialog blocks the present thread until it closes.
  open_file_dialog([&](bool chosen, const std::filesystem::path& path) {
    if (!chosen) {
      done(false);
      return;
    }
    std::string why;
    const int result = runtime::import_rom_file(path, game_id, &why);
    if (result == runtime::kRomOk) {
      done(true);
      return;
    }
    // The reason filled in by the import is turned into a message here, and the player sees it
    // before done reports the failure.
    const std::string message = rom_import_error_text(result, why);
    if (!message.empty()) message_box(message.c_str());
    done(false);
  });
}

GameOption* GameOptionsMenu::add_tab_option(std::string title, std::string tab_id) {
  // The callback needs the option that is only created by the next call. Both share this small
  // holder, which starts as null and is filled once the option exists.
  auto chosen = std::make_shared<GameOption*>(nullptr);
  GameOption* option = add_game_option(std::move(title), [this, tab_id, chosen] {
    // Back from the settings, the launcher's focus lands on this entry again,
    // not on the first one.
    if (GameOption* entry = *chosen)
      get_context_from_document(entry->get_base()->GetOwnerDocument()).set_autofocus_element(entry);
    // The mod game and the tab are chosen before the settings open, so they come up on the right
    // page. The launcher is hidden first, as hiding every context after open_modal would take the
    // settings away too.
    update_game_mod_id(mod_game_id);
    config::select_tab(tab_id);
    hide_all_contexts();
    config::open_modal();
  });
  *chosen = option;
  return option;
}

// The second argument here and in the two functions below is a tab id, not a label, and must match
// the id of a tab in the settings.
GameOption* GameOptionsMenu::add_setup_controls_option(std::string title) {
  return add_tab_option(std::move(title), "controls");
}
GameOption* GameOptionsMenu::add_settings_option(std::string title) { return add_tab_option(std::move(title), "general"); }
GameOption* GameOptionsMenu::add_mods_option(std::string title) { return add_tab_option(std::move(title), "mods"); }
GameOption* GameOptionsMenu::add_exit_option(std::string title) {
  return add_game_option(std::move(title), [] { runtime::request_exit(); });
}

// The order of these calls is the order on screen. The first entry reads "Load ROM" until a ROM is
// verified and "Start Game" from then on.
void GameOptionsMenu::add_default_options() {
  add_start_game_or_load_rom_option("Load ROM", "Start Game");
  add_setup_controls_option("Controls");
  add_settings_option("Settings");
  add_mods_option("Mods");
  add_exit_option("Exit");
}

// ---- one option --------------------------------------------------------------

GameOption::GameOption(ResourceId id, Element* parent, std::string title, std::function<void()> callback,
                       GameOptionsMenuLayout layout)
    : Element(id, parent, ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable),
              "button", false),
      title(std::move(title)),
      callback(std::move(callback)) {
  set_opacity(1);
  set_cursor(Cursor::Pointer);
  enable_focus();
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_align_items(AlignItems::Center);
  // The label is aligned to the side the list stands on, or centred with it.
  switch (layout) {
    case GameOptionsMenuLayout::Left: set_justify_content(JustifyContent::FlexStart); break;
    case GameOptionsMenuLayout::Center: set_justify_content(JustifyContent::Center); break;
    case GameOptionsMenuLayout::Right: set_justify_content(JustifyContent::FlexEnd); break;
  }
  set_height_auto();
  set_width(100, Unit::Percent);
  set_padding(16);
  set_border_radius(theme_border_radius_small);
  set_background_color(theme(64));
  set_color(theme(9));
  // Reads the member through this->title, as the parameter of the same name has been moved from.
  label = get_current_context().make<Label>(this, this->title, Typography(3));

  hover_style.set_background_color(theme(60));
  hover_style.set_color(theme(8));
  focus_style.set_background_color(theme(60));
  focus_style.set_color(theme(8));
  disabled_style.set_opacity(0.5f);
  disabled_style.set_background_color(theme(64));
  // Takes a disabled option out of the tab order as well as dimming it.
  disabled_style.set_tab_index_none();
  disabled_style.set_cursor(Cursor::None);
  hover_disabled_style.set_opacity(0.5f);
  hover_disabled_style.set_background_color(theme(64));
  add_style(&hover_style, "hover");
  add_style(&focus_style, "focus");
  add_style(&disabled_style, "disabled");
  // Applies while both names are on, for example when an option is disabled under the pointer. It
  // keeps the disabled background, which the plain hover style would otherwise compete with.
  add_style(&hover_disabled_style, {"hover", "disabled"});
}

GameOption::~GameOption() = default;

// Keeps the stored title and the visible label the same. The option's context has to be open for
// this, which start_or_load sees to after an import.
void GameOption::set_title(std::string text) {
  title = std::move(text);
  label->set_text(title);
}

void GameOption::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Click:
      // A disabled option still receives the click, so it is checked here. An option without a
      // callback ignores it.
      if (is_enabled() && callback) callback();
      break;
    case EventType::Focus: {
      const bool active = std::get<EventFocus>(event.data).active;
      set_style_enabled("focus", active);
      if (!active) break;
      queue_update();
      // The keyboard took the focus to this entry: the one under a resting
      // pointer loses its box, so only one entry looks chosen.
      if (Element* menu = get_parent())
        for (Element* sibling : menu->get_children())
          if (sibling != this && dynamic_cast<GameOption*>(sibling)) sibling->set_style_enabled("hover", false);
      break;
    }
    case EventType::Hover:
      // A disabled option does not light up under the pointer, while leaving it switches the style
      // off in either state.
      set_style_enabled("hover", std::get<EventHover>(event.data).active && is_enabled());
      break;
    case EventType::Enable: {
      const bool enabled = std::get<EventEnable>(event.data).active;
      // The style changes the look, and the calls below make the pointer and the focus agree with
      // it, so a disabled option cannot be reached by navigation.
      set_style_enabled("disabled", !enabled);
      set_cursor(enabled ? Cursor::Pointer : Cursor::None);
      set_focusable(enabled);
      break;
    }
    case EventType::Update:
      if (is_style_enabled("focus")) {
        focus_style.set_color(get_pulse_color(750));
        apply_styles();
        queue_update();
      }
      break;
    default: break;
  }
}

}  // namespace ui
