/*
 * Builds the pane that shows one mod in full: a header with thumbnail, name and version, a
 * scrolling body with authors and description, and a footer with the enable toggle, a note and the
 * configure button. The constructor creates the element tree once; set_mod_details then overwrites
 * its contents for whichever mod is selected, so a new selection rebuilds nothing. Toggle changes
 * and button presses leave through two optional callbacks, and the pane changes no mod itself.
 */
#include "ui/mod_details.h"

namespace ui {
namespace {
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }
}  // namespace

ScrollContainer::ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction)
    : Element(id, parent, 0u, "div", false) {
  set_flex_with_basis(1, 1, 100, Unit::Percent);
  set_width(100, Unit::Percent);
  set_height(100, Unit::Percent);
  // The cap on the scrolling axis keeps long content from stretching the box: it overflows inside
  // and scrolls there instead.
  if (direction == ScrollDirection::Vertical) {
    set_max_height(100, Unit::Percent);
    set_overflow_y(Overflow::Auto);
  } else {
    set_max_width(100, Unit::Percent);
    set_overflow_x(Overflow::Auto);
  }
}
ScrollContainer::~ScrollContainer() = default;

// Two authors A and B give "Authors: A, B"; an empty list gives "Authors:" with no trailing space.
std::string authors_text(const std::vector<std::string>& authors) {
  std::string text = "Authors:";
  for (std::size_t i = 0; i < authors.size(); ++i) {
    text += i == 0 ? " " : ", ";
    text += authors[i];
  }
  return text;
}

ModDetailsPanel::ModDetailsPanel(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
  const ContextId context = get_current_context();
  // Weighed against the 100 percent basis of ModMenu's list column: together they ask for 300
  // percent of the row, so with equal shrink factors this pane ends up with two thirds.
  set_flex_with_basis(1, 1, 200, Unit::Percent);
  set_height(100, Unit::Percent);
  set_display(Display::Flex);
  set_flex_direction(FlexDirection::Column);
  set_background_color(theme(3));

  header = context.make<Container>(this, FlexDirection::Row, JustifyContent::FlexStart, 0u);
  header->set_flex(0, 0);
  header->set_padding(16);
  header->set_gap(16);
  header->set_background_color(theme(5));
  header->set_border_bottom_width(theme_border_width);
  header->set_border_bottom_color(theme(57));

  thumbnail_box = context.make<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
  thumbnail_box->set_flex(0, 0);
  thumbnail = context.make<Image>(thumbnail_box, "");
  thumbnail->set_width(100);
  thumbnail->set_height(100);
  thumbnail->set_background_color(theme(3));

  title_box = context.make<Container>(header, FlexDirection::Column, JustifyContent::SpaceEvenly, 0u);
  title_box->set_flex_with_basis(1, 1, 100, Unit::Percent);
  title_box->set_text_align(TextAlign::Left);
  title_label = context.make<Label>(title_box, LabelStyle::Huge);
  version_label = context.make<Label>(title_box, LabelStyle::Large);

  body = context.make<ScrollContainer>(this, ScrollDirection::Vertical);
  body->set_text_align(TextAlign::Left);
  body->set_padding(16);
  authors_label = context.make<Label>(body, LabelStyle::Large);
  authors_label->set_margin_bottom(16);
  description_label = context.make<Label>(body, LabelStyle::Large);
  // A modder's name, authors or text may hold a word longer than the pane
  // is wide (a URL, a name without spaces): it breaks where it must and
  // stays inside the pane.
  for (Label* label : {title_label, version_label, authors_label, description_label})
    label->set_word_break(WordBreak::BreakWord);

  footer = context.make<Container>(this, FlexDirection::Row, JustifyContent::SpaceAround, 0u);
  footer->set_justify_content(JustifyContent::SpaceBetween);
  footer->set_as_navigation_container(NavigationType::Horizontal);
  footer->set_flex(0, 0);
  footer->set_padding(16);
  footer->set_border_top_width(theme_border_width);
  footer->set_border_top_color(theme(57));
  footer->set_background_color(theme(5));

  toggle_row = context.make<Container>(footer, FlexDirection::Row, JustifyContent::FlexStart, 0u);
  toggle_row->set_align_items(AlignItems::Center);
  toggle_row->set_gap(16);
  enable_toggle = context.make<Toggle>(toggle_row, 1);
  // The callback is looked up when the toggle fires, so the owner may set it after construction,
  // and without one the change goes nowhere.
  enable_toggle->add_checked_callback([this](bool checked) {
    if (toggled_callback) toggled_callback(checked);
  });
  note_label = context.make<Label>(toggle_row, "", LabelStyle::Small);
  note_label->set_color(theme(16));

  configure_button = context.make<Button>(footer, "Configure", ButtonStyle(1), 72);
  configure_button->add_pressed_callback([this] {
    if (configure_callback) configure_callback();
  });
}

ModDetailsPanel::~ModDetailsPanel() = default;

void ModDetailsPanel::set_mod_details(const runtime::mods::ModSummary& summary, const std::string& thumbnail_name,
                                      bool enabled, bool toggle_usable, bool locked, bool configurable,
                                      runtime::mods::FlagReason flag_reason, const std::string& load_failure) {
  shown_mod = summary;
  thumbnail->set_src(thumbnail_name);
  // set_text escapes: a mod's texts never become markup.
  title_label->set_text(summary.display_name);
  version_label->set_text(runtime::SemVer::to_text(summary.version));
  authors_label->set_text(authors_text(summary.authors));
  description_label->set_text(summary.description);
  enable_toggle->set_checked(enabled);
  // Usable and locked are separate inputs: a mod that can't be toggled once the game has started
  // has a dead toggle but isn't locked, so no note explains it.
  enable_toggle->set_enabled(toggle_usable);
  configure_button->set_enabled(configurable);
  // One label serves both messages, and a load failure wins over a lock. Among locks, a flag
  // reason wins over the dependency text.
  if (!load_failure.empty()) {
    note_label->set_display(Display::Block);
    note_label->set_text("Not loaded at the last start: " + load_failure);
  } else if (locked) {
    note_label->set_display(Display::Block);
    note_label->set_text(flag_reason != runtime::mods::FlagReason::None
                             ? runtime::mods::mod_flag_reason_text(flag_reason)
                             : std::string("A currently enabled mod requires this mod"));
  } else {
    // Hiding the label also keeps the text set for an earlier mod from showing here.
    note_label->set_display(Display::None);
  }
}

// Works one way only; the next set_mod_details decides afresh whether the toggle is usable.
void ModDetailsPanel::disable_toggle() { enable_toggle->set_enabled(false); }

}  // namespace ui
