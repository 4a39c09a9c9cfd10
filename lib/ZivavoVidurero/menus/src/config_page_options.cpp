/*
 * Builds the settings page for one config section: a column of option rows on the left, the
 * description of the hovered option on the right and, for a section that requires confirmation, a
 * footer with an Apply button. The constructor lays this out once; from then on the Update event
 * keeps it current. A row reports edits and hovers through two callbacks held by the page, which
 * write to the section or show a text. Changes made elsewhere come back as notices, which
 * update_options takes from the section and passes to the matching row.
 */
#include "ui/config_page_options.h"

#include <cstdio>

#include "ui/config/tabs.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
using runtime::config::Config;
using runtime::config::OptionKind;
using runtime::config::OptionNoticeKind;

// The controls page shows these options of this section instead.
bool shown_on_controls_page(const Config* section, const std::string& option_id) {
  // An entry names a section by id and an option by id, and both must match. An option of the same
  // name in another section therefore stays on its own page. The section is compared by address,
  // so the caller has to pass the registered Config itself, not a copy.
  for (const config::ControlsPageOption& entry : config::controls_page_options())
    if (entry.option_id == option_id && config::find_config_by_id(entry.config_id) == section) return true;
  return false;
}
}  // namespace

ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId id, Element* parent, Config* config,
                                             bool descriptions_as_markup)
    : ConfigPage(id, parent, ui::events_mask(EventType::Hover, EventType::Update, EventType::MenuAction)),
      config(config),
      descriptions_as_markup(descriptions_as_markup) {
  // The rows are made before the description element, so set_description and
  // show_option_description both check for a missing element. The footer comes last and exists
  // only if the section requires confirmation; sync_apply_button relies on apply_button being null
  // otherwise.
  set_as_navigation_container(NavigationType::Vertical);
  render_config_options();
  ContextId context = get_current_context();
  description_element = context.make_element(body->right, "p", 0u, true);
  description_element->set_typography(Typography(7));
  description_element->set_line_height(28);
  description_element->set_padding(8);
  set_description("");
  if (config->requires_confirmation()) render_confirmation_footer();
}

ConfigPageOptionsMenu::~ConfigPageOptionsMenu() = default;

void ConfigPageOptionsMenu::render_config_options() {
  Element* column = body->left;
  column->clear_children();
  column->set_padding(0);
  column->set_display(Display::Block);
  column->set_position(Position::Relative);
  column->set_height(100, Unit::Percent);
  // The pointers here refer to rows that were children of the column just cleared, so the two must
  // be emptied together. update_options walks this list on each Update.
  option_elements.clear();

  ContextId context = get_current_context();
  Element* list = context.make_div(column);
  list->set_display(Display::Block);
  list->set_width(100, Unit::Percent);
  list->set_min_height(100, Unit::Percent);
  list->set_max_height(100, Unit::Percent);
  list->set_padding(16);
  list->set_overflow_y(Overflow::Auto);
  list->set_as_navigation_container(NavigationType::Vertical);

  // Both callbacks are handed to the rows and capture this, so the rows must not outlive the page.
  // They are set before the loop because the rows receive them on construction.
  on_option_hovered = [this](const std::string& option_id) { show_option_description(option_id); };
  on_option_changed = [this](const std::string& option_id, runtime::config::OptionValue value) {
    apply_option_change(option_id, std::move(value));
  };

  // Only ids and kinds are read here: they never change once defined, while
  // descriptions may change on other threads (read under the store's lock).
  const std::size_t count = config->option_count();
  // The index i is the option's place in the section, not in option_elements. If option 1 is shown
  // on the controls page, option 2 becomes option_elements[1] but still gets index 2. That is why
  // update_options finds rows by id and not by position.
  for (std::size_t i = 0; i < count; ++i) {
    const std::string option_id = config->option_at(i).id;
    if (shown_on_controls_page(config, option_id)) continue;
    ConfigOptionElement* row = nullptr;
    switch (config->option_at(i).kind) {
      case OptionKind::Enum:
        row = context.make<ConfigOptionEnum>(list, option_id, i, config, on_option_changed, on_option_hovered);
        break;
      case OptionKind::Number:
        row = context.make<ConfigOptionNumber>(list, option_id, i, config, on_option_changed, on_option_hovered);
        break;
      case OptionKind::String:
        row = context.make<ConfigOptionString>(list, option_id, i, config, on_option_changed, on_option_hovered);
        break;
      case OptionKind::Bool:
        row = context.make<ConfigOptionBool>(list, option_id, i, config, on_option_changed, on_option_hovered);
        break;
    }
    // A kind without a case above leaves row null, and such an option gets neither a row nor an
    // action button.
    if (!row) continue;
    // A new row first takes over the current disabled and hidden state. Later changes reach it
    // through the notices in update_options.
    row->update_disabled();
    row->update_hidden();
    option_elements.push_back(row);
    // An option may have an action button registered under its id, placed in the list right after
    // its row. The button is not added to option_elements, so notices for the option go to the row
    // alone.
    if (const config::OptionActionButton* action = config::find_option_action_button(option_id)) {
      Button* button = context.make<Button>(list, action->text, ButtonStyle(1), 32);
      // As wide as its label needs, never narrower than the usual 240: a
      // longer label than the font allows for at 240 would wrap out of it.
      button->set_display(Display::InlineFlex);
      button->set_min_width(240);
      button->set_margin_bottom(16);
      // Looked up again on press: the registry owns the action.
      button->add_pressed_callback([option_id] {
        if (const config::OptionActionButton* b = config::find_option_action_button(option_id))
          if (b->action) b->action();
      });
    }
  }
}

void ConfigPageOptionsMenu::render_confirmation_footer() {
  ConfigHeaderFooter* bar = show_footer();
  bar->set_as_navigation_container(NavigationType::Horizontal);
  apply_button = get_current_context().make<Button>(bar->right, "Apply", ButtonStyle(1), 32);
  // Starts disabled, and sync_apply_button turns it on once the section reports pending changes.
  apply_button->set_enabled(false);
  apply_button->set_nav_selected(true);
  // Syncing right after the save updates the button at once instead of on the next Update.
  apply_button->add_pressed_callback([this] {
    config->save();
    sync_apply_button();
  });
}

// Makes the Apply button follow the section's pending state. It runs on each Update and after
// edits, so it calls set_enabled only when the state differs. Without a footer there is no button
// and nothing happens.
void ConfigPageOptionsMenu::sync_apply_button() {
  if (!apply_button) return;
  const bool pending = config->has_pending_changes();
  if (apply_button->is_enabled() != pending) apply_button->set_enabled(pending);
}

// descriptions_as_markup decides whether tags in the text take effect or are shown as plain
// characters. Texts from the section must come through here so that the choice holds for first
// display and later refreshes alike.
void ConfigPageOptionsMenu::set_description(const std::string& text) {
  if (!description_element) return;
  if (descriptions_as_markup)
    description_element->set_text_unescaped(text);
  else
    description_element->set_text(text);
}

// Remembers which option was described last, so that a DescriptionChanged notice can refresh the
// text while it is in use. The text itself is read from the section at this moment and not kept by
// the row.
void ConfigPageOptionsMenu::show_option_description(const std::string& option_id) {
  if (!description_element) return;
  const auto index = config->index_of(option_id);
  if (!index) config->option_by_id(option_id);  // throws the store's out-of-range error
  description_option_id = option_id;
  set_description(config->description_of(*index));
}

void ConfigPageOptionsMenu::apply_option_change(const std::string& option_id, runtime::config::OptionValue value) {
  config->set_value(option_id, std::move(value));
  // The edit may have created or removed a pending change, so the button is synced now and not one
  // Update later.
  if (config->requires_confirmation()) sync_apply_button();
}

void ConfigPageOptionsMenu::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Update:
      sync_apply_button();
      update_options();
      break;
    case EventType::Hover:
      // When the pointer leaves the page the description is emptied. Entering the page does
      // nothing here, as the rows report their own hover.
      if (!std::get<EventHover>(event.data).active) set_description("");
      break;
    case EventType::MenuAction:
      // The Apply menu action saves just as the footer button does, and is ignored in sections
      // without confirmation. The button state follows on the next Update.
      if (std::get<EventMenuAction>(event.data).action == MenuAction::Apply && config->requires_confirmation())
        config->save();
      break;
    default:
      break;
  }
}

void ConfigPageOptionsMenu::update_options() {
  // Asks for the next Update first, so this function keeps running frame after frame and notices
  // are picked up without any other trigger.
  queue_update();
  for (ConfigOptionElement* row : option_elements) {
    bool disabled = false;
    // The flag counts only if the query returns true; otherwise the option keeps the disabled
    // state it has. This pass runs before the notices are taken, so one queued by
    // set_option_disabled is handled in the same frame.
    if (config::query_option_change_callback(row->get_option_id(), disabled))
      config->set_option_disabled(row->get_option_id(), disabled);
  }
  // One take under the store's lock: notices queued by other threads after
  // it wait for the next frame instead of being dropped with these.
  for (const runtime::config::OptionNotice& notice : config->take_notices()) {
    // Skips an index beyond the section's options, which option_at must not be given. With 5
    // options, for example, a notice for index 5 is dropped.
    if (notice.option >= config->option_count()) continue;
    const std::string& option_id = config->option_at(notice.option).id;
    ConfigOptionElement* row = nullptr;
    for (ConfigOptionElement* r : option_elements)
      if (r->get_option_id() == option_id) {
        row = r;
        break;
      }
    if (!row) {
      // The controls page draws these and takes their notices itself; their
      // rules and the values set at load notify here too, at every start.
      if (!shown_on_controls_page(config, option_id))
        std::printf("Failed to update conf option: '%s'\n", option_id.c_str());
      continue;
    }
    for (OptionNoticeKind kind : notice.kinds) switch (kind) {
        case OptionNoticeKind::DisabledChanged: row->update_disabled(); break;
        case OptionNoticeKind::HiddenChanged: row->update_hidden(); break;
        case OptionNoticeKind::DisabledReasonChanged: row->update_disabled_reason(); break;
        case OptionNoticeKind::EnumValueDisabledChanged:
          // Single enum values can be disabled only on an enum row, so the notice is ignored for
          // rows of another type.
          if (auto* e = dynamic_cast<ConfigOptionEnum*>(row)) e->update_enum_disabled();
          break;
        case OptionNoticeKind::ValueChangedByCode: row->update_value(); break;
        case OptionNoticeKind::DescriptionChanged:
          // The text is replaced only if this option was the last one described. Other options
          // need nothing here, since their description is read afresh on hover.
          if (description_option_id == option_id) set_description(config->description_of(notice.option));
          break;
        default: break;
      }
  }
}

}  // namespace ui
