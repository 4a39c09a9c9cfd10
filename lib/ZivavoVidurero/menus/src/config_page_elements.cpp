/*
 * Lays out a page of the settings modal as a header bar, a two-column body and a footer bar, and
 * runs a row of tabs. A derived page fills the left and right parts of the bars and body; both
 * bars start hidden, and the show calls reveal them and return them for filling. A tab keeps no
 * selection logic of its own: its click goes back to the tab set, which marks one tab active,
 * unmarks the others and then tells its listener. Disabling the active tab takes the same path, so
 * the listener hears of that change too.
 */
#include "ui/config_page_elements.h"

#include <RmlUi/Core.h>

#include <algorithm>
#include <cmath>

#include "ui/theme.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }
constexpr ThemeColor kIndicatorOn = theme(59);
constexpr ThemeColor kTransparent = theme(64);
}  // namespace

// One class serves both bars: the flag only picks which edge gets the border line and whether the
// bottom corners are rounded, as the footer sits on the page's rounded bottom edge.
ConfigHeaderFooter::ConfigHeaderFooter(ResourceId id, Element* parent, bool header)
    : Element(id, parent, 0u, "div", false) {
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_flex_direction(FlexDirection::Row);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::SpaceBetween);
  set_width(100, Unit::Percent);
  set_height_auto();
  // A bar keeps its height in a full modal: the page below it scrolls
  // instead, or the tabs would be pressed against the window's top edge.
  set_flex_shrink(0);
  set_as_navigation_container(NavigationType::Horizontal);
  set_padding(20);
  set_background_color(theme(5));
  if (header) {
    set_border_bottom_width(theme_border_width);
    set_border_bottom_color(theme(57));
  } else {
    set_border_top_width(theme_border_width);
    set_border_top_color(theme(57));
    set_border_bottom_left_radius(theme_border_radius_large);
    set_border_bottom_right_radius(theme_border_radius_large);
  }
  ContextId context = get_current_context();
  // The two sides are made in this order because the row lays out its children as they come; with
  // SpaceBetween the first lands at the left edge and the second at the right.
  for (JustifyContent justify : {JustifyContent::FlexStart, JustifyContent::FlexEnd}) {
    Container* side = context.make<Container>(this, FlexDirection::Row, justify, 0u);
    side->set_align_items(AlignItems::Center);
    side->set_width_auto();
    side->set_height_auto();
    side->set_flex_basis_auto();
    side->set_gap(8);
    side->set_as_navigation_container(NavigationType::Horizontal);
    (justify == JustifyContent::FlexStart ? left : right) = side;
  }
}

ConfigHeaderFooter::~ConfigHeaderFooter() = default;

ConfigBody::ConfigBody(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_flex_grow(1);
  set_flex_shrink(1);
  set_flex_basis_auto();
  set_flex_direction(FlexDirection::Row);
  set_width(100, Unit::Percent);
  ContextId context = get_current_context();
  // The loop goes over the addresses of the two members, so both columns get the same setup and
  // each pointer is filled in turn.
  for (Element** column : {&left, &right}) {
    Element* c = context.make_div(this);
    c->set_flex_grow(1);
    c->set_flex_shrink(1);
    // Both columns ask for the full width and shrink alike, so they end up as equal halves. When a
    // page hides one with Display::None, as the controls page does for its player cards, the other
    // takes the whole row.
    c->set_flex_basis(100, Unit::Percent);
    c->set_width_auto();
    c->set_height_auto();
    c->set_padding(16);
    *column = c;
  }
}

ConfigBody::~ConfigBody() = default;

ConfigPage::ConfigPage(ResourceId id, Element* parent, std::uint32_t events_mask)
    : Element(id, parent, events_mask, "div", false) {
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_flex_grow(1);
  set_flex_shrink(1);
  set_flex_basis(100, Unit::Percent);
  set_flex_direction(FlexDirection::Column);
  set_justify_content(JustifyContent::SpaceBetween);
  set_width(100, Unit::Percent);
  set_height(100, Unit::Percent);
  set_border_bottom_left_radius(theme_border_radius_large);
  set_border_bottom_right_radius(theme_border_radius_large);
  ContextId context = get_current_context();
  // Header, body and footer must be made in this order, since the column stacks them as they are
  // created.
  header = context.make<ConfigHeaderFooter>(this, true);
  header->set_display(Display::None);
  body = context.make<ConfigBody>(this);
  footer = context.make<ConfigHeaderFooter>(this, false);
  footer->set_display(Display::None);
}

ConfigPage::~ConfigPage() = default;

ConfigHeaderFooter* ConfigPage::show_header() {
  header->set_display(Display::Flex);
  return header;
}

void ConfigPage::hide_header() { header->set_display(Display::None); }

// The footer has rounded bottom corners of its own, so the page squares its corners while the
// footer shows; hide_footer rounds them again, as the page's own edge is then the lowest one.
ConfigHeaderFooter* ConfigPage::show_footer() {
  footer->set_display(Display::Flex);
  set_border_bottom_left_radius(0);
  set_border_bottom_right_radius(0);
  return footer;
}

void ConfigPage::hide_footer() {
  footer->set_display(Display::None);
  set_border_bottom_left_radius(theme_border_radius_large);
  set_border_bottom_right_radius(theme_border_radius_large);
}

Tab::Tab(ResourceId id, Element* parent, std::int32_t index, std::string_view label_text,
         std::function<void(std::int32_t)> on_select)
    : Element(id, parent, ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable),
              "button", false),
      index(index),
      on_select(std::move(on_select)) {
  enable_focus();
  set_display(Display::Block);
  set_position(Position::Relative);
  // A tab keeps its label's width: the bar shrinks the labels instead
  // (TabSet::fit_to), which reads what the tabs take.
  set_flex_shrink(0);
  set_margin(0);
  set_padding_top(20);
  set_padding_bottom(20);
  set_padding_left(24);
  set_padding_right(24);
  set_tab_index_auto();
  set_cursor(Cursor::Pointer);
  set_color(theme(10));
  set_background_color(kTransparent);
  set_opacity(1);
  hover_style.set_color(theme(78));
  checked_style.set_color(theme(73));
  focus_style.set_color(theme(78));
  disabled_style.set_cursor(Cursor::None);
  disabled_style.set_color(theme(9));
  disabled_style.set_opacity(0.5f);
  // The styles are registered by address under the names that set_style_enabled uses. The pulse in
  // process_event relies on this: it recolours focus_style in place.
  add_style(&hover_style, "hover");
  add_style(&checked_style, "checked");
  add_style(&focus_style, "focus");
  add_style(&disabled_style, "disabled");
  ContextId context = get_current_context();
  label = context.make<Label>(this, label_text, Typography(2));
  indicator = context.make_div(this);
  indicator->set_display(Display::Block);
  // Taken out of the flow, the line adds nothing to the tab's size, and it is placed against the
  // tab because the tab itself is positioned Relative.
  indicator->set_position(Position::Absolute);
  indicator->set_height(2);
  indicator->set_bottom(2);
  indicator->set_left(0);
  indicator->set_right(0);
  indicator->set_background_color(kTransparent);
}

Tab::~Tab() = default;

// Sizes are worked out from the full-size values, not the current ones, so repeated calls do not
// compound: a scale of 0.5 gives side paddings of 12 however often it is set.
void Tab::set_scale(float scale) {
  const TypographyEntry& type = get_typography(Typography(2));
  label->set_font_size(type.font_size * scale);
  label->set_line_height(type.line_height * scale);
  set_padding_left(24 * scale);
  set_padding_right(24 * scale);
}

void Tab::set_active(bool on) {
  active = on;
  set_nav_selected(on);
  set_style_enabled("checked", on);
  indicator->set_background_color(on ? kIndicatorOn : kTransparent);
}

void Tab::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Click:
      if (on_select) on_select(index);
      break;
    case EventType::Focus: {
      const bool focused = std::get<EventFocus>(event.data).active;
      set_style_enabled("focus", focused);
      // Starts the pulse: each Update queues the next one for as long as the focus style is on,
      // and the chain ends by itself at the first Update after focus is lost.
      if (focused) queue_update();
      break;
    }
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.data).active); break;
    case EventType::Enable: {
      const bool on = std::get<EventEnable>(event.data).active;
      set_style_enabled("disabled", !on);
      if (!on) indicator->set_background_color(kTransparent);
      break;
    }
    case EventType::Update:
      if (is_style_enabled("focus")) {
        const Color pulse = get_pulse_color(750);
        focus_style.set_color(pulse);
        if (active)
          indicator->set_background_color(pulse);
        else
          indicator->set_background_color(kTransparent);
        // The focus style is already enabled when its colour changes, so the styles have to be
        // applied again for the new colour to show.
        apply_styles();
        queue_update();
      }
      break;
    default: break;
  }
}

TabSet::TabSet(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
  set_display(Display::Flex);
  set_flex_direction(FlexDirection::Row);
  set_justify_content(JustifyContent::FlexStart);
  set_align_items(AlignItems::Stretch);
  set_gap(0);
  set_as_navigation_container(NavigationType::Horizontal);
}

TabSet::~TabSet() = default;

void TabSet::set_on_change(std::function<void(std::int32_t)> callback) { on_change = std::move(callback); }

// Returns the tab's index, which is its position in the list and stays valid because tabs are only
// ever appended here. A tab added while none is active becomes the active one without a call to
// on_change.
std::int32_t TabSet::add_tab(std::string_view label) {
  const auto index = static_cast<std::int32_t>(tabs.size());
  Tab* tab = get_current_context().make<Tab>(this, index, label,
                                              [this](std::int32_t i) { set_active_tab(i, true); });
  tabs.push_back(tab);
  if (active_tab == -1) {
    active_tab = index;
    tab->set_active(true);
  } else {
    tab->set_active(false);
  }
  return index;
}

void TabSet::set_active_tab(std::int32_t index, bool notify) {
  // Choosing the active tab again does nothing, so the listener hears only of real changes. A
  // negative index passes: it leaves every tab inactive, and on_change receives it as it is.
  if (index >= static_cast<std::int32_t>(tabs.size()) || index == active_tab) return;
  active_tab = index;
  for (Tab* tab : tabs) tab->set_active(tab->index == index);
  if (notify && on_change) on_change(index);
}

void TabSet::focus_active_tab() {
  if (active_tab >= 0 && active_tab < static_cast<std::int32_t>(tabs.size())) tabs[active_tab]->focus();
}

// Walks from start in the direction of step, wrapping at both ends, and gives the first enabled
// tab. With three tabs, start 2 and step +1, it looks at 0, then 1. If no other tab is enabled it
// falls back to start itself, or to -1 when that one is disabled too.
std::int32_t TabSet::find_enabled_tab(std::int32_t start, std::int32_t step) const {
  const auto count = static_cast<std::int32_t>(tabs.size());
  if (count == 0) return -1;
  std::int32_t i = start;
  for (std::int32_t walked = 0; walked < count; ++walked) {
    i += step;
    if (i < 0) i = count - 1;
    if (i >= count) i = 0;
    if (i == start) break;
    if (tabs[i]->enabled) return i;
  }
  return start >= 0 && start < count && tabs[start]->enabled ? start : -1;
}

void TabSet::fit_to(float width) {
  // Each step scales by what the bar has against what it takes, a little
  // short of it: text widths do not scale exactly with the type, and a bar
  // that lands just inside stays put instead of trying again every frame.
  // Reading a box lays the document out again, so a few steps settle the
  // bar within the frame that changed the room.
  constexpr float kSmallest = 0.4f;
  for (int step = 0; step < 4; ++step) {
    float taken = 0;
    // Hidden tabs take no room and are left out of the sum, though they are scaled with the rest
    // below so that they match when shown again.
    for (Tab* tab : tabs)
      if (tab->enabled) taken += tab->get_base()->GetBox().GetSize(Rml::BoxArea::Margin).x;
    if (taken <= 0 || width <= 0) return;
    // For a width of 800 and tabs taking 1000 at scale 1, the first step gives 0.792. The tabs
    // then take about 792, which lies between 776 and 800, so neither branch applies and the loop
    // ends.
    float wanted = scale;
    if (taken > width) wanted = scale * width / taken * 0.99f;
    else if (scale < 1.0f && taken < width * 0.97f) wanted = std::min(1.0f, scale * width / taken * 0.99f);
    // At the floor the tabs may still be wider than the bar; the next step then finds no change
    // and returns.
    wanted = std::max(kSmallest, wanted);
    if (std::fabs(wanted - scale) < 0.001f) return;
    scale = wanted;
    for (Tab* tab : tabs) tab->set_scale(scale);
  }
}

void TabSet::set_tab_enabled(std::int32_t index, bool enabled) {
  if (index < 0 || index >= static_cast<std::int32_t>(tabs.size())) return;
  Tab* tab = tabs[index];
  // The flag must be cleared before the search below, or find_enabled_tab could hand back this
  // same tab and set_active_tab would ignore it.
  tab->enabled = enabled;
  tab->set_enabled(enabled);
  tab->set_focusable(enabled);
  if (enabled) {
    tab->set_display(Display::Block);
  } else {
    tab->set_display(Display::None);
    tab->set_nav_selected(false);
    // The next enabled tab takes over, wrapping to the first after the last. If none is left the
    // result is -1, so a listener must be ready for that value.
    if (index == active_tab) set_active_tab(find_enabled_tab(index, +1), true);
  }
}

}  // namespace ui
