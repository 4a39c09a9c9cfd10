/*
 * Builds full-window dialogs, each living in a UI context of its own, with a header, a body and a
 * bar along the bottom that names the keys or buttons bound to its actions. Menu actions arrive as
 * events and run the callback stored for them. Update events drive the rest: they redraw the bar
 * when the input device or profile has changed and, in the tabbed kind, rebuild the body. A tab
 * change only records an index; the body follows at the next Update. A tab can refuse to be left,
 * which stops both a switch and a close.
 */
#include "ui/modal.h"

#include <RmlUi/Core.h>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "ui/basic_elements.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }

// The prompt bar lists the actions in this order.
constexpr MenuAction kPromptOrder[] = {MenuAction::Accept,  MenuAction::Back,     MenuAction::Close,
                                       MenuAction::TabLeft, MenuAction::TabRight, MenuAction::Apply};

// Needs the new context open while make runs: the constructors reach rebuild_action_prompts(),
// which builds its elements in get_current_context(). It is closed again before returning, so
// whoever adds content later must open it first.
template <typename T>
T* build_in_new_context(ModalType type) {
  // A modal's context is its own: the caller's stays closed meanwhile.
  ContextSuspension caller;
  ContextId context = create_context();
  context.open();
  T* modal = context.make<T>(context.get_root_element(), context, type);
  context.close();
  return modal;
}
}  // namespace

// Covers its parent from edge to edge. The window and the prompt bar are both built under it.
ModalOverlay::ModalOverlay(ResourceId id, Element* parent)
    : Element(id, parent, ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable), "div",
              false),
      created_under(parent) {
  set_display(Display::Block);
  set_position(Position::Absolute);
  set_inset(0);
  set_background_color(theme(3));
}

ModalOverlay::~ModalOverlay() = default;

Modal* Modal::create(ModalType type) { return build_in_new_context<Modal>(type); }
TabbedModal* TabbedModal::create(ModalType type) { return build_in_new_context<TabbedModal>(type); }

// The modal starts hidden and stays so until open(). Elements nest as overlay, centring box,
// window, then header above body; the prompt bar hangs directly under the overlay, so clearing the
// body never touches it.
Modal::Modal(ResourceId id, Element* parent, ContextId context, ModalType type)
    : Element(id, parent, ui::events_mask(EventType::MenuAction), "div", false), modal_type(type), context_id(context) {
  set_display(Display::None);
  set_position(Position::Absolute);
  set_inset(0);

  overlay = context.make<ModalOverlay>(this);

  Element* centring = context.make_div(overlay);
  centring->set_display(Display::Flex);
  centring->set_position(Position::Absolute);
  centring->set_inset(0);
  // The prompt bar at the overlay's bottom is 64 high too, so this padding keeps the window off
  // it. Change the two together.
  centring->set_padding(64);
  centring->set_align_items(AlignItems::Center);
  centring->set_justify_content(JustifyContent::Center);

  window = context.make_div(centring);
  window->set_display(Display::Flex);
  window->set_position(Position::Relative);
  window->set_flex_grow(1);
  window->set_flex_shrink(1);
  window->set_flex_basis_auto();
  window->set_flex_basis(100, Unit::Percent);
  window->set_flex_direction(FlexDirection::Column);
  window->set_width(100, Unit::Percent);
  window->set_max_width(1920);
  window->set_height(100, Unit::Percent);
  window->set_margin_auto();
  window->set_border_width(theme_border_width);
  window->set_border_radius(theme_border_radius_large);
  window->set_border_color(theme(56));
  window->set_background_color(theme(4));
  window->set_as_navigation_container(NavigationType::Vertical);
  window->set_nav_wrapping(true);

  header = context.make<ConfigHeaderFooter>(window, true);
  header->set_padding_top(0);
  header->set_padding_bottom(0);
  header->set_padding_left(8);
  header->set_padding_right(8);
  header->set_border_top_left_radius(theme_border_radius_large);
  header->set_border_top_right_radius(theme_border_radius_large);

  body = context.make_div(window);
  body->set_display(Display::Flex);
  body->set_position(Position::Relative);
  body->set_flex_grow(1);
  body->set_flex_shrink(1);
  body->set_flex_basis_auto();
  body->set_flex_direction(FlexDirection::Row);
  body->set_width(100, Unit::Percent);

  // Registered last because it builds the prompt bar at once, and that needs the overlay to exist.
  add_menu_action(MenuAction::Close, [this] { close(); }, "Close");
}

Modal::~Modal() = default;

// A second call for the same action replaces its callback and label. The whole bar is rebuilt each
// time, so the modal's context must be open. An empty label keeps the action working but leaves it
// out of the bar.
void Modal::add_menu_action(MenuAction action, std::function<void()> callback, std::string label) {
  menu_actions[action] = MenuActionEntry{std::move(callback), std::move(label)};
  rebuild_action_prompts();
}

// With one player the bar follows the kind of input in use at the moment; with several it follows
// the device of player 0, since any of them may hold another kind. Without a device the profile is
// -1 and must not be looked up.
Modal::PromptSource Modal::prompt_source() {
  if (controls::is_single_player()) {
    if (is_controller_active()) return {controls::Controller, controls::default_controller_profile()};
    return {controls::Keyboard, controls::default_keyboard_profile()};
  }
  const int device = controls::player_device_kind(0, false);
  if (device == controls::no_device) return {controls::no_device, -1};
  return {device, controls::player_profile(0, device)};
}

void Modal::rebuild_action_prompts() {
  // Asked first: the question may wait for the UI state with this context
  // closed, and the bar must not stand half-cleared meanwhile.
  const PromptSource source = prompt_source();
  ContextId context = get_current_context();
  if (prompt_bar != nullptr) {
    prompt_bar->clear_children();
  } else {
    prompt_bar = context.make_div(overlay);
    prompt_bar->set_position(Position::Absolute);
    prompt_bar->set_bottom(0);
    prompt_bar->set_margin_left_auto();
    prompt_bar->set_margin_right_auto();
    prompt_bar->set_padding_left(64);
    prompt_bar->set_padding_right(64);
    prompt_bar->set_width(100, Unit::Percent);
    // 2048 is the window's maximum width of 1920 plus this bar's padding of 64 on each side.
    prompt_bar->set_max_width(2048);
    prompt_bar->set_height(64);
    prompt_bar->set_display(Display::Flex);
    prompt_bar->set_justify_content(JustifyContent::FlexStart);
    prompt_bar->set_align_items(AlignItems::Center);
    prompt_bar->set_gap(32);
  }
  // Stored before the return below: process_event() compares against these, and with no device
  // assigned it would otherwise find a difference and rebuild at every Update.
  prompt_device = source.device;
  prompt_profile = source.profile;
  if (source.device == controls::no_device) return;

  for (MenuAction action : kPromptOrder) {
    auto found = menu_actions.find(action);
    if (found == menu_actions.end() || found->second.label.empty()) continue;
    const controls::GameInput input = input_for_menu_action(action);
    // COUNT stands for no input: such an action has no binding to look up.
    if (input == controls::COUNT) continue;
    std::vector<controls::InputField> kept;
    // Each input has two binding slots, and both are shown when usable. If slot 0 is empty or
    // holds a reserved menu key and slot 1 holds another key, only slot 1 appears. If neither is
    // left, the action drops out of the bar, though its callback still runs.
    for (int slot = 0; slot < 2; ++slot) {
      const controls::InputField binding = controls::profile_binding(source.profile, input, slot);
      if (binding.type == 0) continue;
      if (binding.type == std::uint32_t(controls::InputType::Keyboard) &&
          is_reserved_menu_scancode(std::uint32_t(binding.id)))
        continue;
      kept.push_back(binding);
    }
    if (kept.empty()) continue;
    Element* prompt = context.make_element(prompt_bar, "span", 0u, false);
    prompt->set_display(Display::Flex);
    prompt->set_flex_direction(FlexDirection::Row);
    prompt->set_align_items(AlignItems::Center);
    prompt->set_gap(4);
    prompt->set_color(theme(15));
    context.make<Label>(prompt, found->second.label + ":", Typography(5));
    for (const controls::InputField& binding : kept) {
      const std::string text = binding.to_string();
      Label* glyph = context.make<Label>(prompt, text, Typography(5));
      // A key named in words keeps the bar's own font.
      if (!controls::drawn_in_prompt_font(text)) continue;
      glyph->set_font_family("promptfont");
      glyph->set_font_style(FontStyle::Normal);
      glyph->set_font_weight(400);
    }
  }
}

void Modal::process_event(const Event& event) {
  if (event.type == EventType::MenuAction) {
    auto found = menu_actions.find(std::get<EventMenuAction>(event.data).action);
    if (found != menu_actions.end() && found->second.callback) found->second.callback();
    return;
  }
  if (event.type != EventType::Update) return;
  // The device can change without any event reaching the modal, so it is polled here. A closed
  // modal skips the check and catches up at its first Update after opening.
  if (is_open) {
    const PromptSource source = prompt_source();
    if (source.device != prompt_device || source.profile != prompt_profile) rebuild_action_prompts();
  }
  // Each Update asks for the next one; without this the polling would stop.
  queue_update();
}

// Opening a modal that is already open is harmless, as the context is shown only if it is not
// shown yet.
void Modal::open() {
  if (!is_context_shown(context_id)) show_context(context_id);
  is_open = true;
  set_display(Display::Block);
}

bool Modal::close() {
  if (is_context_shown(context_id)) {
    set_display(Display::None);
    hide_context(context_id);
  }
  // Cleared before on_close runs, so a callback that opens the modal again is not undone
  // afterwards. on_close runs even when the context was already hidden.
  is_open = false;
  if (on_close) on_close();
  return true;
}

TabbedModal::TabbedModal(ResourceId id, Element* parent, ContextId context, ModalType type)
    : Modal(id, parent, context, type) {
  add_menu_action(
      MenuAction::Back,
      [this] {
        if (tab_set != nullptr) tab_set->focus_active_tab();
      },
      "Back");
  add_menu_action(MenuAction::TabLeft, [this] { step_tab(-1); }, "Previous Tab");
  add_menu_action(MenuAction::TabRight, [this] { step_tab(+1); }, "Next Tab");
}

TabbedModal::~TabbedModal() = default;

// The tab bar reports the change to switch_tab(), which may refuse it. current_tab is read after
// the call: a refused switch leaves it at the old index, so the focus is not moved then.
void TabbedModal::step_tab(std::int32_t step) {
  if (tabs.empty() || tab_set == nullptr) return;
  const std::int32_t next = tab_set->find_enabled_tab(tab_set->active_tab, step);
  tab_set->set_active_tab(next, true);
  if (next == current_tab) tab_set->focus_active_tab();
}

// The tab being left is asked first and told second, so on_close never runs for a tab that
// refused. After a refusal the tab bar, which has already moved, is set back to the old tab. With
// no valid current tab there is nobody to ask.
void TabbedModal::switch_tab(std::int32_t index) {
  const std::int32_t c = current_tab;
  if (c >= 0 && c < std::int32_t(tabs.size())) {
    TabContext& leaving = tabs[c];
    if (leaving.can_close && !leaving.can_close(TabCloseContext::SwitchTab)) {
      tab_set->set_active_tab(c, false);
      return;
    }
    if (leaving.on_close) leaving.on_close(TabCloseContext::SwitchTab);
  }
  // Only the index changes here; process_event() builds the body later, so a control inside the
  // body can switch tabs without being removed during its own callback.
  current_tab = index;
}

// The tab bar is made with the first tab, so a modal without tabs has none and tab_set stays null.
// switch_tab() uses the bar's index directly in tabs, so both must gain their entries in the same
// order.
std::int32_t TabbedModal::initialize_tab(TabContext& tab) {
  ContextId context = get_current_context();
  if (tab_set == nullptr) {
    header->set_padding_left(0);
    tab_set = context.make<TabSet>(header->left);
    tab_set->set_on_change([this](std::int32_t index) { switch_tab(index); });
  }
  return tab_set->add_tab(tab.label);
}

void TabbedModal::add_tab(std::string label, std::string id, std::function<void(ContextId, Element*)> builder,
                          std::function<bool(TabCloseContext)> can_close, std::function<void(TabCloseContext)> on_close) {
  TabContext tab;
  tab.label = std::move(label);
  tab.id = std::move(id);
  tab.builder = std::move(builder);
  tab.can_close = std::move(can_close);
  tab.on_close = std::move(on_close);
  tabs.push_back(std::move(tab));
  initialize_tab(tabs.back());
}

void TabbedModal::process_event(const Event& event) {
  if (event.type == EventType::Update && is_open && tab_set != nullptr) fit_tab_bar();
  // Several switches between two Updates build only the last tab. built_tab is recorded even when
  // the tab has no builder, which leaves the body empty rather than clearing it again each time.
  if (event.type == EventType::Update && built_tab != current_tab) {
    body->clear_children();
    if (current_tab >= 0 && current_tab < std::int32_t(tabs.size()) && tabs[current_tab].builder)
      tabs[current_tab].builder(context_id, body);
    built_tab = current_tab;
    queue_update();
  }
  Modal::process_event(event);
}

// The tab bar shares the header with the icon buttons: in a window
// narrower than 16:9 its labels shrink rather than run into the icons.
void TabbedModal::fit_tab_bar() {
  Rml::Element* bar = header->get_base();
  Rml::ElementDocument* document = bar->GetOwnerDocument();
  Rml::Context* library = document ? document->GetContext() : nullptr;
  // Without a document or context there is no pixel ratio to work with, and the labels keep their
  // size.
  if (library == nullptr) return;
  constexpr float kGapToIcons = 16;
  // Boxes are measured in pixels, so the gap is scaled to match. A bar 1000 wide with icons taking
  // 200 at a ratio of 1.5 leaves 1000 - 200 - 24 = 776 for the tabs.
  const float room = bar->GetBox().GetSize(Rml::BoxArea::Content).x -
                     header->right->get_base()->GetBox().GetSize(Rml::BoxArea::Margin).x -
                     kGapToIcons * library->GetDensityIndependentPixelRatio();
  tab_set->fit_to(room);
}

void TabbedModal::open() {
  Modal::open();
  if (tab_set != nullptr) {
    tab_set->focus_active_tab();
    // Called directly so that current_tab matches the bar's active tab even if the bar reported no
    // change; the next Update then builds that tab if it is not built yet.
    switch_tab(tab_set->active_tab);
  }
}

// Returns false when the current tab refuses, and then nothing is hidden and the modal's own
// on_close does not run.
bool TabbedModal::close() {
  const std::int32_t c = current_tab;
  if (c >= 0 && c < std::int32_t(tabs.size())) {
    TabContext& leaving = tabs[c];
    if (leaving.can_close && !leaving.can_close(TabCloseContext::CloseModal)) return false;
    if (leaving.on_close) leaving.on_close(TabCloseContext::CloseModal);
  }
  return Modal::close();
}

// With duplicate ids the first tab wins; -1 means no such tab, which the callers by id ignore
// silently.
std::int32_t TabbedModal::find_tab(const std::string& id) const {
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i].id == id) return std::int32_t(i);
  return -1;
}

void TabbedModal::set_active_tab(std::int32_t index) {
  if (tab_set != nullptr) tab_set->set_active_tab(index, true);
}

void TabbedModal::set_active_tab(const std::string& id) {
  if (tab_set == nullptr || tabs.empty()) return;
  if (const std::int32_t index = find_tab(id); index >= 0) tab_set->set_active_tab(index, true);
}

void TabbedModal::set_tab_enabled(const std::string& id, bool enabled) {
  if (tab_set == nullptr || tabs.empty()) return;
  if (const std::int32_t index = find_tab(id); index >= 0) tab_set->set_tab_enabled(index, enabled);
}

}  // namespace ui
