/*
 * Runs the mod menu: a scrolling list of draggable entries beside a details pane, with install,
 * refresh and folder buttons below and a shared modal for a mod's settings. ModMenu reads its list
 * from runtime::mods and builds an entry for each mod; entries report selection and drags back by
 * index, so mod_list, entry_buttons and entry_tops must stay in step. A static state holds the
 * game id, which has to be set before a menu is constructed, the current menu and the modal.
 * Outside callers go through free functions that open the menu's context and queue an update,
 * where a requested refresh is carried out.
 */
#include "ui/mod_menu.h"

#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "n64os/timers.h"
#include "platform/shell.h"
#include "runtime/run_state.h"
#include "ui/config_page_options.h"
#include "ui/drop_files.h"
#include "ui/program_folders.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }

struct MenuState {
  std::string mod_game_id;
  // The UI thread makes and destroys the menu with its context open, so the
  // menu lives as long as another thread holds that context. `menu_lock`
  // only covers reading the pointer and its context before then; it is
  // never held while a context is opened.
  std::mutex menu_lock;
  ModMenu* menu = nullptr;
  ContextId menu_context;
  // Made by the first ModMenu and used again by later ones; destroying a menu leaves it in place.
  Modal* config_modal = nullptr;
  ModMenuTexturePacks texture_packs;
};
MenuState& state() {
  static MenuState s;
  return s;
}

// Runs the change with the context open on this thread, whatever was open
// before, and puts the caller's context back afterwards.
class InContext {
 public:
  // Closing first means one context is open on this thread at a time, so these guards can be
  // nested, as when closing the modal from inside the menu's context leads on to other guards.
  explicit InContext(ContextId context) : previous(close_current_context()), context(context) { context.open(); }
  ~InContext() {
    context.close();
    if (!previous.is_none()) previous.open();
  }
  InContext(const InContext&) = delete;
  InContext& operator=(const InContext&) = delete;

 private:
  ContextId previous;
  ContextId context;
};

// Passes the parent straight through so that the check can sit in the base class initializer and
// throw before any part of the element is built.
Element* require_mod_game_id(Element* parent) {
  if (state().mod_game_id.empty())
    throw std::runtime_error("ModMenu created before game mod ID was set. call update_game_mod_id() first.");
  return parent;
}

// The result is a snapshot: the menu may be gone by the time the caller has opened this context,
// so callers ask menu_in again afterwards.
ContextId current_menu_context() {
  std::lock_guard lock(state().menu_lock);
  return state().menu == nullptr ? no_context : state().menu_context;
}

// The menu made in `context`, if it is still there; `context` is open here.
ModMenu* menu_in(ContextId context) {
  // Comparing contexts matters when the menu was replaced in the meantime: the new menu lives in a
  // context that isn't open here, so the answer is null and not a pointer the caller mustn't
  // touch.
  std::lock_guard lock(state().menu_lock);
  return state().menu_context == context ? state().menu : nullptr;
}

// Needs a live menu, since the context is found through that menu's document.
ContextId context_of_menu() { return get_context_from_document(state().menu->get_base()->GetOwnerDocument()); }
}  // namespace

void update_game_mod_id(std::string mod_game_id) { state().mod_game_id = std::move(mod_game_id); }
std::string game_mod_id() { return state().mod_game_id; }
// The id "foo" gives "?/mods/foo/thumb". The bytes are queued under this name and the views use it
// as their image source, so both sides must build it here.
std::string mod_thumbnail_name(std::string_view mod_id) { return "?/mods/" + std::string(mod_id) + "/thumb"; }
void set_mod_menu_texture_packs(ModMenuTexturePacks packs) { state().texture_packs = std::move(packs); }

// ---- spacer ------------------------------------------------------------------

ModEntrySpacer::ModEntrySpacer(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
  set_border_width(theme_border_width);
  set_border_color(theme(64));
  apply_height();
}
ModEntrySpacer::~ModEntrySpacer() = default;

void ModEntrySpacer::apply_height() { set_height(current_height); }

// Starts an animated change that process_event carries on, one update at a time. A difference
// below 0.01 is settled at once and needs no update.
void ModEntrySpacer::set_target_height(float height) {
  target_height = height;
  // Restarts the clock, or the time the spacer spent idle would count as elapsed and the first
  // step would jump to the target.
  last_step_ns = n64os::uptime_ns();
  if (std::fabs(target_height - current_height) < 0.01f) {
    current_height = target_height;
    apply_height();
  } else {
    queue_update();
  }
}

// Skips the animation. Current and target are set together, so an update still queued finds no gap
// left and doesn't ask for another.
void ModEntrySpacer::set_height_now(float height) {
  current_height = target_height = height;
  last_step_ns = n64os::uptime_ns();
  apply_height();
}

void ModEntrySpacer::set_highlighted(bool on) {
  highlighted = on;
  if (on) {
    set_border_color(theme(17));
    set_background_color(theme(17), 63);
  } else {
    set_border_color(theme(64));
    set_background_color(theme(64));
  }
}

void ModEntrySpacer::process_event(const Event& event) {
  if (event.type != EventType::Update) return;
  const std::int64_t now = n64os::uptime_ns();
  // Steps are scaled by real time, so the speed doesn't depend on the frame rate: 16,000,000 ns
  // count as 0.016 s. A negative difference is treated as zero.
  const double elapsed = std::max(0.0, double(now - last_step_ns) / 1e9);
  last_step_ns = now;
  const float step = float(kSpeed * elapsed);
  const float gap = target_height - current_height;
  // Landing on the target when the gap is no larger than the step prevents overshoot: with a step
  // of 5, a gap of 3 ends the move, while a gap of -20 shrinks the height by 5.
  if (std::fabs(gap) <= step) {
    current_height = target_height;
  } else {
    current_height += gap > 0 ? step : -step;
  }
  if (std::fabs(target_height - current_height) < 0.01f) {
    current_height = target_height;
  } else {
    // Each update asks for the next, so the animation runs until the target is reached and then
    // costs nothing.
    queue_update();
  }
  apply_height();
}

// ---- entry view and button ---------------------------------------------------

ModEntryView::ModEntryView(ResourceId id, Element* parent)
    : Element(id, parent, ui::events_mask(EventType::Update), "div", false) {
  const ContextId context = get_current_context();
  set_display(Display::Flex);
  set_flex_direction(FlexDirection::Row);
  set_width(100, Unit::Percent);
  set_height_auto();
  set_padding(4);
  set_border_left_width(2);
  set_border_color(theme(74));
  set_background_color(theme(74));
  set_cursor(Cursor::Pointer);
  set_color(theme(7));

  checked_style.set_border_color(theme(59));
  checked_style.set_color(theme(73));
  checked_style.set_background_color(theme(75));
  hover_style.set_border_color(theme(58));
  checked_hover_style.set_border_color(theme(7));
  focus_style.set_border_color(theme(31));
  // The styles are registered by address, so they have to live as long as the view. This also lets
  // process_event change focus_style later and bring the change in with apply_styles.
  add_style(&checked_style, "checked");
  add_style(&hover_style, "hover");
  add_style(&checked_hover_style, {"checked", "hover"});
  add_style(&focus_style, "focus");

  thumbnail = context.make<Image>(this, "");
  thumbnail->set_width(120);
  thumbnail->set_height(120);
  // The minimum size keeps the flex row from squeezing the thumbnail when the text beside it is
  // long.
  thumbnail->set_min_width(120);
  thumbnail->set_min_height(120);
  thumbnail->set_background_color(theme(3));

  body = context.make_div(this);
  body->set_width_auto();
  body->set_margin_left(16);
  body->set_padding_top(8);
  body->set_padding_bottom(8);
  // Capped at the thumbnail's height and clipped, so a long description is cut off and doesn't
  // make its row taller than the others.
  body->set_max_height(120);
  body->set_overflow_y(Overflow::Hidden);
  name_label = context.make<Label>(body, LabelStyle::Large);
  description_label = context.make<Label>(body, LabelStyle::Normal);
  description_label->set_margin_top(4);
  description_label->set_color(theme(9));
}
ModEntryView::~ModEntryView() = default;

void ModEntryView::show_mod(const runtime::mods::ModSummary& mod, const std::string& thumbnail_name) {
  name_label->set_text(mod.display_name);
  description_label->set_text(mod.short_description);
  thumbnail->set_src(thumbnail_name);
}

// Pulses the text colour while "focus" is enabled, queuing its own next update each time. It stops
// by itself once the style is off, so whoever enables the style must queue the first update.
void ModEntryView::process_event(const Event& event) {
  if (event.type != EventType::Update || !is_style_enabled("focus")) return;
  focus_style.set_color(get_pulse_color(750));
  apply_styles();
  queue_update();
}

// The index is the entry's position in the list and stays fixed for the button's life. It doesn't
// identify a mod: after a reorder the button stays where it is and is refilled with another one.
ModEntryButton::ModEntryButton(ResourceId id, Element* parent, std::uint32_t index,
                               std::function<void(std::uint32_t)> selected,
                               std::function<void(std::uint32_t, const EventDrag&)> dragged)
    : Element(id, parent, ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Drag), "div",
              false),
      index(index),
      selected_callback(std::move(selected)),
      drag_callback(std::move(dragged)) {
  set_drag(Drag::Drag);
  enable_focus();
  view = get_current_context().make<ModEntryView>(this);
}
ModEntryButton::~ModEntryButton() = default;

void ModEntryButton::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Focus: {
      const bool active = std::get<EventFocus>(event.data).active;
      if (selected_callback) selected_callback(index);
      view->set_style_enabled("focus", active);
      // Gets the pulse going when focus arrives; when focus has left, the update finds the style
      // off and ends there.
      view->queue_update();
      if (active) scroll_into_view(false);
      break;
    }
    case EventType::Hover: view->set_style_enabled("hover", std::get<EventHover>(event.data).active); break;
    case EventType::Drag:
      if (drag_callback) drag_callback(index, std::get<EventDrag>(event.data));
      break;
    default: break;
  }
}

// ---- the menu ----------------------------------------------------------------

ModMenu::ModMenu(ResourceId id, Element* parent)
    : Element(id, require_mod_game_id(parent), 0u, "div", false), mod_game_id(state().mod_game_id) {
  const ContextId context = get_current_context();
  {
    std::lock_guard lock(state().menu_lock);
    // Pointer and context are stored under one lock, so another thread can't pair the new menu
    // with an old context.
    state().menu = this;
    state().menu_context = context;
  }
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_flex_with_basis(1, 1, 100, Unit::Percent);
  set_flex_direction(FlexDirection::Column);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::FlexStart);
  set_width(100, Unit::Percent);
  set_height(100, Unit::Percent);

  body_row = context.make<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
  body_row->set_as_navigation_container(NavigationType::Horizontal);
  body_row->set_flex_with_basis(1, 1, 100, Unit::Percent);
  body_row->set_width(100, Unit::Percent);
  body_row->set_height(100, Unit::Percent);

  list_column = context.make<Container>(body_row, FlexDirection::Column, JustifyContent::Center, 0u);
  list_column->set_as_navigation_container(NavigationType::Vertical);
  list_column->set_nav_selected(true);
  list_column->set_display(Display::Block);
  list_column->set_flex_basis(100, Unit::Percent);
  list_column->set_align_items(AlignItems::Center);
  list_column->set_height(100, Unit::Percent);
  list_column->set_background_color(theme(5));
  list_column->set_border_bottom_left_radius(theme_border_radius_large);
  list = context.make<ScrollContainer>(list_column, ScrollDirection::Vertical);

  details_panel = context.make<ModDetailsPanel>(body_row);
  details_panel->set_mod_toggled_callback([this](bool enabled) { mod_toggled(enabled); });
  details_panel->set_mod_configure_pressed_callback([this] { mod_configure_requested(); });

  no_mods_box = context.make<Container>(this, FlexDirection::Column, JustifyContent::SpaceBetween, 0u);
  no_mods_box->set_flex_with_basis(1, 1, 100, Unit::Percent);
  no_mods_box->set_display(Display::None);
  // The empty boxes above and below the label take the two ends under SpaceBetween, which leaves
  // the label in the middle.
  context.make_div(no_mods_box);
  context.make<Label>(no_mods_box, "You have no mods.", LabelStyle::Huge);
  context.make_div(no_mods_box);

  footer = context.make<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
  footer->set_as_navigation_container(NavigationType::Horizontal);
  footer->set_width(100, Unit::Percent);
  footer->set_align_items(AlignItems::Center);
  footer->set_background_color(theme(5));
  footer->set_border_top_width(theme_border_width);
  footer->set_border_top_color(theme(57));
  footer->set_padding(20);
  footer->set_gap(20);
  footer->set_border_bottom_left_radius(theme_border_radius_large);
  footer->set_border_bottom_right_radius(theme_border_radius_large);
  install_button = context.make<Button>(footer, "Install Mods", ButtonStyle(0), 72);
  install_button->add_pressed_callback([this] { open_install_dialog(); });
  Element* gap = context.make_div(footer);
  // The growing empty box takes up the spare width and pushes the buttons after it to the right
  // edge.
  gap->set_flex(1, 0);
  refresh_button = context.make<IconButton>(footer, "icons/Reset.svg", ButtonStyle(1), 72);
  refresh_button->add_pressed_callback([this] { refresh_mods(true); });
  open_folder_button = context.make<Button>(footer, "Open Mods Folder", ButtonStyle(2), 72);
  open_folder_button->add_pressed_callback([] { open_mods_folder(); });

  // A single view stands in for whichever entry is being dragged. It is placed absolutely within
  // the menu, which is why the menu has a relative position and mod_dragged subtracts the menu's
  // top.
  drag_view = context.make<ModEntryView>(this);
  drag_view->set_display(Display::None);
  drag_view->set_position(Position::Absolute);
  drag_view->set_style_enabled("checked", true);

  // The shared modal of mods' settings lives in a context of its own, made
  // with none open on this thread.
  if (state().config_modal == nullptr) {
    const ContextId previous = close_current_context();
    state().config_modal = Modal::create(ModalType::Plain);
    if (!previous.is_none()) previous.open();
  }
  // Comes last because filling the list also touches the details pane and the two boxes that are
  // shown in turn. It takes the mods as the runtime already knows them, without a rescan.
  refresh_mods(false);
}

ModMenu::~ModMenu() {
  std::lock_guard lock(state().menu_lock);
  // Clears the pointer only if it is still this menu's, as a newer menu may have registered itself
  // before this one is destroyed.
  if (state().menu == this) state().menu = nullptr;
}

bool ModMenu::mod_shown_enabled(const runtime::mods::ModSummary& mod) const {
  return runtime::mods::mod_is_enabled(mod.mod_id) || runtime::mods::mod_enabled_as_dependency(mod.mod_id);
}

// Rereads the mods and rebuilds every entry. Images queued for the old list are released first,
// since create_mod_list queues them again. Once the game has started a rescan is skipped, but the
// list is still rebuilt.
void ModMenu::refresh_mods(bool rescan) {
  for (const std::string& name : thumbnail_names) release_image(name);
  thumbnail_names.clear();
  if (rescan && !runtime::game_started()) {
    // An open settings page reads a mod's store, which reopening the mods may replace, so it has
    // to close first.
    close_config_modal();
    runtime::mods::open_all_mods();
  }
  mod_list = runtime::mods::mods_for_game(mod_game_id);
  create_mod_list();
}

void ModMenu::create_mod_list() {
  const ContextId context = get_current_context();
  list->clear_children();
  // These vectors hold plain pointers to the children just cleared, so they are emptied together
  // with the list.
  entry_buttons.clear();
  spacers.clear();
  // The entries that held the selection are gone.
  selected = -1;
  for (std::size_t i = 0; i < mod_list.size(); ++i) {
    const runtime::mods::ModSummary& mod = mod_list[i];
    const std::string name = mod_thumbnail_name(mod.mod_id);
    const std::vector<std::uint8_t>& bytes = runtime::mods::mod_thumbnail_bytes(mod.mod_id);
    // A mod without a thumbnail still passes its name to the view, but nothing is queued and there
    // is nothing to release later.
    if (!bytes.empty()) {
      queue_image_from_file_bytes(name, bytes);
      thumbnail_names.insert(name);
    }
    // Spacer i goes in just before entry i; spacer_for_position relies on this order.
    spacers.push_back(context.make<ModEntrySpacer>(list));
    ModEntryButton* entry = context.make<ModEntryButton>(
        list, std::uint32_t(i), [this](std::uint32_t index) { mod_selected(std::int32_t(index)); },
        [this](std::uint32_t index, const EventDrag& drag) { mod_dragged(index, drag); });
    entry->view->show_mod(mod, name);
    entry->view->set_opacity(mod_shown_enabled(mod) ? 1.0f : 0.5f);
    entry_buttons.push_back(entry);
  }
  // With n entries there are n + 2 spacers. For three entries, spacers 0 to 2 precede them, spacer
  // 3 is the slot after the last entry, and spacer 4 is never a drop slot: it only adds room at
  // the end during a drag.
  spacers.push_back(context.make<ModEntrySpacer>(list));
  spacers.push_back(context.make<ModEntrySpacer>(list));
  entry_tops.assign(entry_buttons.size(), 0.0f);
  if (mod_list.empty()) {
    body_row->set_display(Display::None);
    no_mods_box->set_display(Display::Flex);
  } else {
    body_row->set_display(Display::Flex);
    no_mods_box->set_display(Display::None);
    // A rebuilt list starts over at its first entry, so the details pane has a mod to show.
    mod_selected(0);
  }
}

// Moves the highlight from the old entry to the new one and fills the details pane from the
// runtime's present state. It also serves as a plain refresh when called with the index already
// selected.
void ModMenu::mod_selected(std::int32_t index) {
  if (selected >= 0 && std::size_t(selected) < entry_buttons.size()) {
    entry_buttons[std::size_t(selected)]->view->set_style_enabled("checked", false);
    entry_buttons[std::size_t(selected)]->set_nav_selected(false);
  }
  // Stored before the range check, so an index outside the list leaves nothing highlighted;
  // methods that use the selection check its range again.
  selected = index;
  if (index < 0 || std::size_t(index) >= mod_list.size() || std::size_t(index) >= entry_buttons.size()) return;
  const runtime::mods::ModSummary& mod = mod_list[std::size_t(index)];
  const bool as_dependency = runtime::mods::mod_enabled_as_dependency(mod.mod_id);
  const bool enabled = runtime::mods::mod_is_enabled(mod.mod_id) || as_dependency;
  // Locked means the user can't decide: another enabled mod needs this one, or its version is
  // flagged.
  const bool locked = as_dependency || runtime::mods::mod_version_is_flagged(mod.mod_id, mod.version);
  // Before the game starts any unlocked mod can be switched; afterwards only those marked as
  // toggleable at run time can.
  const bool toggle_usable = !locked && (mod.runtime_toggleable || !runtime::game_started());
  const bool configurable = !runtime::mods::mod_config_options(mod.mod_id).options.empty();
  details_panel->set_mod_details(mod, mod_thumbnail_name(mod.mod_id), enabled, toggle_usable, locked, configurable,
                                 runtime::mods::mod_flag_reason(mod.mod_id),
                                 runtime::mods::mod_load_failure(mod.mod_id));
  ModEntryButton* entry = entry_buttons[std::size_t(index)];
  entry->view->set_style_enabled("checked", true);
  entry->set_nav_selected(true);
}

// Acts on the selected entry, which is the mod the details pane shows. An index outside the list
// is ignored.
void ModMenu::mod_toggled(bool enabled) {
  if (selected < 0 || std::size_t(selected) >= mod_list.size()) return;
  runtime::mods::change_mod_enabled(mod_list[std::size_t(selected)].mod_id, enabled);
  // Enabling or disabling one mod can change what its dependencies show.
  for (std::size_t i = 0; i < entry_buttons.size() && i < mod_list.size(); ++i)
    entry_buttons[i]->view->set_opacity(mod_shown_enabled(mod_list[i]) ? 1.0f : 0.5f);
}

// Maps a final list position to the spacer that opens for it, allowing for the hidden entry that
// still holds its place among the elements. With entry 1 dragged, positions 0 and 1 use spacers 0
// and 1, but position 2 lies behind entry 2 and so uses spacer 3.
std::uint32_t ModMenu::spacer_for_position(std::uint32_t position) const {
  return position > dragged_index ? position + 1 : position;
}

// The index must be valid in both mod_list and entry_buttons. The thumbnail's name follows the
// mod's id, so an image queued earlier is found again after a reorder.
void ModMenu::refresh_entry(std::size_t i) {
  const runtime::mods::ModSummary& mod = mod_list[i];
  entry_buttons[i]->view->show_mod(mod, mod_thumbnail_name(mod.mod_id));
  entry_buttons[i]->view->set_opacity(mod_shown_enabled(mod) ? 1.0f : 0.5f);
}

// Start hides the entry and shows the floating view in its place, Move opens the spacer nearest to
// that view, and End applies the new order. Move and End depend on the positions and indices that
// Start records.
void ModMenu::mod_dragged(std::uint32_t a, const EventDrag& drag) {
  if (a >= entry_buttons.size() || a >= mod_list.size()) return;
  ModEntryButton* entry = entry_buttons[a];
  const float menu_top = get_absolute_top();
  switch (drag.phase) {
    case DragPhase::Start: {
      // Taken before anything is hidden or opened. Move compares against these fixed tops, because
      // the live ones shift as spacers grow and shrink and the nearest slot could flicker.
      for (std::size_t i = 0; i < entry_buttons.size(); ++i) entry_tops[i] = entry_buttons[i]->get_offset_top();
      // Size and position are read before the entry is hidden, as a hidden element has no layout
      // to measure.
      const float width = entry->get_client_width();
      const float height = entry->get_client_height();
      drag_entry_left = entry->get_absolute_left();
      drag_entry_top = entry->get_absolute_top();
      entry->set_display(Display::None);
      entry->view->set_style_enabled("focus", false);
      entry->view->queue_update();

      drag_view->set_display(Display::Flex);
      drag_view->show_mod(mod_list[a], mod_thumbnail_name(mod_list[a].mod_id));
      drag_view->set_opacity(mod_shown_enabled(mod_list[a]) ? 1.0f : 0.5f);
      drag_view->set_left(0, Unit::Px);
      drag_view->set_top(drag_entry_top - menu_top, Unit::Px);
      drag_view->set_width(width, Unit::Px);
      drag_view->set_height(height, Unit::Px);

      drag_start_x = drag.x;
      drag_start_y = drag.y;
      dragged_index = a;
      drop_position = a;
      // Opened at once and not animated, because the entry vanishes in this same step and the gap
      // has to take over its place.
      spacers[a]->set_height_now(ModEntrySpacer::kOpenHeight);
      spacers[a]->set_highlighted(true);
      spacers.back()->set_height_now(ModEntrySpacer::kOpenHeight);
      break;
    }
    case DragPhase::Move: {
      const float dy = drag.y - drag_start_y;
      drag_view->set_left(0, Unit::Px);
      drag_view->set_top(drag_entry_top + dy - menu_top, Unit::Px);
      // Brings the floating view's top into the list's scrolled content, to match entry_tops. With
      // a scroll of 100, an entry top of 300, a drag of 40 down and a menu top of 50, the line is
      // 390. The scroll is read on each move, so scrolling during the drag is counted.
      const float line = list->get_scroll_top() + drag_entry_top + dy - menu_top;
      std::uint32_t nearest = 0;
      // The strict comparison lets the earlier entry win when two are equally near.
      for (std::size_t i = 1; i < entry_tops.size(); ++i)
        if (std::fabs(entry_tops[i] - line) < std::fabs(entry_tops[nearest] - line)) nearest = std::uint32_t(i);
      // Without a change of slot there is nothing to animate, and setting the target again would
      // only restart the spacer's clock.
      if (nearest == drop_position) break;
      ModEntrySpacer* old_spacer = spacers[spacer_for_position(drop_position)];
      old_spacer->set_target_height(0);
      old_spacer->set_highlighted(false);
      ModEntrySpacer* new_spacer = spacers[spacer_for_position(nearest)];
      new_spacer->set_target_height(ModEntrySpacer::kOpenHeight);
      new_spacer->scroll_into_view(true);
      new_spacer->set_highlighted(true);
      drop_position = nearest;
      break;
    }
    case DragPhase::End: {
      entry->set_display(Display::Block);
      entry->view->set_style_enabled("checked", false);
      entry->set_nav_selected(false);
      ModEntrySpacer* gap = spacers[spacer_for_position(drop_position)];
      // Closed in one step, since the entry comes back into the list at the same moment and would
      // otherwise add to the gap.
      gap->set_height_now(0);
      gap->set_highlighted(false);
      drag_view->set_display(Display::None);

      runtime::mods::move_mod_in_order(mod_game_id, mod_list[a].mod_id, drop_position);
      // The order is read back from the runtime and not rearranged here, so the list shows what
      // was really stored.
      mod_list = runtime::mods::mods_for_game(mod_game_id);
      // The buttons stay where they are and each is refilled with the mod now at its index, so
      // index and position keep matching without a rebuild.
      for (std::size_t i = 0; i < entry_buttons.size() && i < mod_list.size(); ++i) refresh_entry(i);
      mod_selected(std::int32_t(drop_position));
      if (drop_position + 1 < entry_buttons.size())
        entry_buttons[drop_position]->scroll_into_view(true);
      else
        spacers.back()->scroll_into_view(true);
      spacers.back()->set_height_now(0);
      break;
    }
  }
}

void ModMenu::process_event(const Event& event) {
  if (event.type != EventType::Update) return;
  // Requests only set a flag; the rebuild happens here, during the menu's own update.
  if (refresh_pending) {
    refresh_mods(rescan_requested);
    refresh_pending = false;
  }
  const bool started = runtime::game_started();
  if (started) {
    install_button->set_enabled(false);
    refresh_button->set_enabled(false);
  }
  // The game may start while a mod is already selected, so its toggle is checked again here. This
  // only disables; mod_selected makes the full decision.
  if (selected >= 0 && std::size_t(selected) < mod_list.size()) {
    const runtime::mods::ModSummary& mod = mod_list[std::size_t(selected)];
    if (runtime::mods::mod_enabled_as_dependency(mod.mod_id) ||
        runtime::mods::mod_version_is_flagged(mod.mod_id, mod.version) || (!mod.runtime_toggleable && started))
      details_panel->disable_toggle();
  }
}

void ModMenu::mod_configure_requested() {
  if (selected < 0 || std::size_t(selected) >= mod_list.size()) return;
  Modal* modal = state().config_modal;
  if (modal == nullptr) return;
  const runtime::mods::ModSummary mod = mod_list[std::size_t(selected)];
  runtime::config::Config* config = runtime::mods::mod_config_for(mod.mod_id);
  if (config == nullptr) return;
  // The modal's elements belong to its own context, so the menu's is closed for the rest of this
  // method and restored on return.
  InContext in_modal(modal->context_id);
  const ContextId context = modal->context_id;
  // The id is kept and not the config pointer, so that the closing handler can look the store up
  // afresh.
  configured_mod_id = mod.mod_id;
  // The modal outlives any one menu, so the handler is set again at each opening and leads to the
  // menu that opened it.
  modal->set_on_close([this] { on_config_modal_closed(); });

  ConfigHeaderFooter* header = modal->header;
  header->set_padding(16);
  header->set_padding_left(20);
  header->set_gap(24);
  header->set_flex_with_basis(1, 1, 100, Unit::Percent);
  // The modal is shared, so the header may still hold the button and title of the mod configured
  // before.
  header->clear_children();
  Button* back = context.make<Button>(header, "Back", ButtonStyle(1), 48);
  back->add_pressed_callback([modal] { modal->close(); });
  // The back action takes two steps: it first moves focus to the Back button, and closes the modal
  // only if that button already has it.
  modal->add_menu_action(
      MenuAction::Back,
      [modal, back] {
        if (modal->context_id.get_focused_element() == back)
          modal->close();
        else
          back->focus();
      },
      "");
  context.make<Label>(header, mod.display_name, Typography(2));

  modal->body->clear_children();
  // A mod's descriptions are its own text: shown as they are, never as markup.
  context.make<ConfigPageOptionsMenu>(modal->body, config, false);
  modal->open();
  back->focus();
}

// Does nothing when the modal was never made or isn't open. Closing leads to
// on_config_modal_closed, which saves the settings.
void ModMenu::close_config_modal() {
  Modal* modal = state().config_modal;
  if (modal == nullptr || !modal->is_open) return;
  InContext in_modal(modal->context_id);
  modal->close();
}

// Saves the settings, drops the page, gives focus back to the configure button and then applies a
// texture pack option if the mod has one.
void ModMenu::on_config_modal_closed() {
  const std::string mod_id = std::move(configured_mod_id);
  // A moved-from string has no guaranteed content. Clearing it makes sure a second call finds no
  // id and saves nothing.
  configured_mod_id.clear();
  // The store is looked up again: a rescan may have replaced the mod.
  runtime::config::Config* config = mod_id.empty() ? nullptr : runtime::mods::mod_config_for(mod_id);
  if (config != nullptr) config->save();
  if (Modal* modal = state().config_modal) {
    InContext in_modal(modal->context_id);
    // No page may outlive the store it reads.
    modal->body->clear_children();
  }
  {
    // The button is in the menu's document, so that context must be open here whatever the modal's
    // closing left open.
    InContext in_menu(context_of_menu());
    details_panel->configure_button->focus();
  }
  if (config == nullptr) return;
  const ModMenuTexturePacks& packs = state().texture_packs;
  // Without a predicate no option can count as a texture pack switch, so the rest is skipped.
  if (!packs.is_texture_pack_option) return;
  const runtime::config::OptionList definitions = config->options();
  for (const runtime::config::OptionDef& option : definitions.options) {
    if (!packs.is_texture_pack_option(option)) continue;
    const runtime::config::OptionValue value = config->value_of(option.id);
    // Stays empty for other kinds of option, or when the value doesn't hold the type its kind
    // suggests; then neither callback runs.
    std::optional<bool> on;
    if (option.kind == runtime::config::OptionKind::Bool) {
      if (const bool* b = std::get_if<bool>(&value)) on = *b;
    } else if (option.kind == runtime::config::OptionKind::Enum) {
      // For an enum the first choice, index 0, means off and any other means on, so index 2
      // enables the pack.
      if (const std::uint32_t* index = std::get_if<std::uint32_t>(&value)) on = *index != 0;
    }
    if (on.has_value()) {
      if (*on && packs.enable) packs.enable(mod_id);
      if (!*on && packs.disable) packs.disable(mod_id);
    }
    // Only the first matching option decides; later ones are ignored.
    break;
  }
}

void ModMenu::open_install_dialog() {
  open_file_dialog_multiple([this](bool chosen, const std::vector<std::filesystem::path>& paths) {
    // A cancelled dialog or an empty choice leaves an open settings page alone.
    if (!chosen || paths.empty()) return;
    close_config_modal();
    // Installing waits for the UI state and shows prompts: no context open.
    ContextSuspension caller;
    drop_files(paths);
  });
}

void request_mod_menu_refresh(bool rescan) {
  const ContextId context = current_menu_context();
  if (context.is_none()) return;
  // Opened only after current_menu_context has released menu_lock. The UI thread takes that lock
  // with its context open, so waiting for the context while holding the lock could leave both
  // threads stuck.
  InContext in_menu(context);
  ModMenu* menu = menu_in(context);
  if (menu == nullptr) return;
  // An install has closed the mods already: the settings page of one must go
  // before anything draws it again.
  if (rescan) {
    menu->close_config_modal();
    // Closing the modal let go of the menu's context for a while.
    menu = menu_in(context);
    if (menu == nullptr) return;
  }
  menu->refresh_pending = true;
  menu->rescan_requested = rescan;
  menu->queue_update();
}

// Makes the menu check its buttons and toggle again, for instance after the game has started,
// without rebuilding the list.
void queue_mod_menu_update() {
  const ContextId context = current_menu_context();
  if (context.is_none()) return;
  InContext in_menu(context);
  if (ModMenu* menu = menu_in(context)) menu->queue_update();
}

void open_mods_folder() { (void)platform::shell::open_folder(runtime::mods::mods_folder_path()); }

// The lock covers only the read. The pointer may be null, and it stays valid only while the caller
// holds the menu's context.
ModMenu* current_mod_menu() {
  std::lock_guard lock(state().menu_lock);
  return state().menu;
}
Modal* mod_config_modal() { return state().config_modal; }
void reset_mod_menu_for_tests() {
  MenuState& s = state();
  {
    std::lock_guard lock(s.menu_lock);
    s.menu = nullptr;
    s.menu_context = no_context;
  }
  // Only the pointer is forgotten, so the next ModMenu makes a new modal; the game id must also be
  // set again before then.
  s.config_modal = nullptr;
  s.mod_game_id.clear();
  s.texture_packs = {};
}

}  // namespace ui
