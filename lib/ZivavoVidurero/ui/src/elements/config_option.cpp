/*
 * Shows one configuration option as a row with its name and a widget that fits its kind: radio
 * buttons, a slider, a text field or a toggle. Rows only read the Config; a change by the user
 * goes out through change_callback, and the update methods bring the stored value and the disabled
 * state back into the widget. The base class deals with the name, hiding and the hover report.
 * Each derived constructor first checks the option's kind, then makes its widget, fills it, and
 * ends with pass_disabled_to_widgets, which needs the widget to exist.
 */
#include "ui/config_option.h"

#include <cstdio>
#include <stdexcept>

#include "ui/ui_context.h"

namespace ui {
namespace {
using runtime::config::OptionValue;

// Called first in each derived constructor, so a row built for an option of another kind throws
// before any widget is made. "kind" carries its own article, as in "a number", because it is put
// straight into the message.
template <typename Details>
const Details& require(const runtime::config::OptionDef& def, const std::string& id, const char* kind) {
  const auto* details = std::get_if<Details>(&def.details);
  if (!details) throw std::invalid_argument("Option '" + id + "' is not " + kind + " option");
  return *details;
}
}  // namespace

ConfigOptionElement::ConfigOptionElement(ResourceId id, Element* parent, std::string option_id_,
                                         std::size_t option_index_, const runtime::config::Config* config_,
                                         OptionChangeCallback on_change, OptionHoverCallback on_hover)
    : Element(id, parent, ui::events_mask(EventType::Focus, EventType::Hover), "div", false),
      option_id(std::move(option_id_)),
      option_index(option_index_),
      config(config_),
      change_callback(std::move(on_change)),
      hover_callback(std::move(on_hover)) {
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_flex_direction(FlexDirection::Column);
  set_align_items(AlignItems::FlexStart);
  set_justify_content(JustifyContent::FlexStart);
  set_padding_top(12);
  set_padding_left(12);
  set_padding_right(12);
  set_padding_bottom(12);
  set_height_auto();
  set_width(100, Unit::Percent);
  set_as_navigation_container(NavigationType::Spatial);

  // An option without a name keeps its empty label, which the derived classes still refer to, but
  // loses the top padding so that no gap shows in its place.
  const std::string& name = definition().name;
  name_label = get_current_context().make<Label>(this, name, Typography(4));
  if (!name.empty()) name_label->set_margin_bottom(8);
  else set_padding_top(0);
  update_hidden();
}
ConfigOptionElement::~ConfigOptionElement() = default;

// Where changes need confirming, the row shows the pending value, so that an edit stays visible
// before it is applied.
OptionValue ConfigOptionElement::stored_value() const {
  return config->requires_confirmation() ? config->pending_value_of(option_id) : config->value_of(option_id);
}

// The update_value methods call this and return, leaving the widget as it was. The check is for
// the exact type: a number row accepts a double and not an integer.
void ConfigOptionElement::report_wrong_kind() const {
  std::fprintf(stderr, "[ZVK] the option '%s' holds a value of another kind than its row shows; the row is unchanged\n",
               option_id.c_str());
}

// Reads the hidden state afresh from the config, so it has to be called again whenever that may
// have changed. A hidden row is also disabled, not just taken out of the layout.
void ConfigOptionElement::update_hidden() {
  hidden = config->is_option_hidden(option_index);
  set_display(hidden ? Display::None : Display::Flex);
  set_enabled(!hidden && !row_disabled);
  restore_widget_states();
}

// Being hidden and being disabled are kept as two flags, so that ending one does not enable a row
// the other still holds back.
void ConfigOptionElement::set_row_disabled(bool disabled) {
  row_disabled = disabled;
  set_enabled(!hidden && !row_disabled);
}

// The base constructor sets the hidden state before the derived class has made its widgets.
// Switching the row on and off again repeats the disabling now that they exist; a lone
// set_enabled(false) would ask for the state the row already has. Rows that are neither hidden nor
// disabled need nothing.
void ConfigOptionElement::pass_disabled_to_widgets() {
  if (hidden || row_disabled) {
    set_enabled(true);
    set_enabled(false);
    restore_widget_states();
  }
}

// Focus and hover both report the option to hover_callback, but only focus scrolls, so the list
// does not move under the pointer. Losing either reports nothing.
void ConfigOptionElement::process_event(const Event& event) {
  if (event.type == EventType::Focus && std::get<EventFocus>(event.data).active) {
    if (hover_callback) hover_callback(option_id);
    scroll_into_view(false);
  } else if (event.type == EventType::Hover && std::get<EventHover>(event.data).active) {
    if (hover_callback) hover_callback(option_id);
  }
}

ConfigOptionEnum::ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id_, std::size_t option_index_,
                                   const runtime::config::Config* config_, OptionChangeCallback on_change,
                                   OptionHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_, std::move(on_change),
                          std::move(on_hover)) {
  // The parameter option_id_ has been moved into the base by now, so the member option_id is used
  // from here on.
  const auto& details = require<runtime::config::EnumDetails>(definition(), option_id, "an enumeration");
  ContextId context = get_current_context();
  Element* line = context.make_element(this, "div", 0, false);
  line->set_display(Display::Flex);
  line->set_flex_direction(FlexDirection::Row);
  line->set_align_items(AlignItems::Center);
  line->set_justify_content(JustifyContent::FlexStart);
  line->set_width(100, Unit::Percent);
  line->set_gap(12);
  // Where the choices and the reason they are off do not fit side by side
  // (a 4:3 window), the reason goes below, not the last choices.
  line->set_flex_wrap(FlexWrap::Wrap);
  name_label->set_margin_bottom(4);

  radio = context.make<Radio>(line);
  // Focus goes to the radio and not to the row, so it is passed on here to report the option just
  // as focus on the row would.
  radio->set_focus_callback([this](bool active) {
    if (active && hover_callback) hover_callback(option_id);
  });
  radio->add_index_changed_callback([this](std::uint32_t index) {
    const auto& choices = std::get<runtime::config::EnumDetails>(definition().details).choices;
    // The radio counts positions while the config stores values: with choices valued 0, 2 and 5,
    // position 1 is reported as 2. A position past the end is ignored.
    if (index < choices.size() && change_callback) change_callback(option_id, OptionValue(choices[index].value));
  });

  disabled_reason_label = context.make<Label>(line, "", Typography(6));
  disabled_reason_label->set_color(ThemeColor::Primary);

  // Options are added in the order of the choices. update_value and update_enum_disabled match the
  // two lists by position, so both must come after this and rely on that order.
  for (const auto& choice : details.choices) radio->add_option(choice.name);
  update_value();
  update_disabled_reason();
  update_enum_disabled();
  pass_disabled_to_widgets();
}
ConfigOptionEnum::~ConfigOptionEnum() = default;

// Turns the stored value back into a position: with choices valued 0, 2 and 5, a stored 5 selects
// position 2, and a stored 3 matches nothing and gives 3, the number of choices. If two choices
// share a value, the first one is selected.
void ConfigOptionEnum::update_value() {
  const OptionValue value = stored_value();
  const auto* stored = std::get_if<std::uint32_t>(&value);
  if (!stored) return report_wrong_kind();
  const auto& choices = std::get<runtime::config::EnumDetails>(definition().details).choices;
  std::uint32_t position = std::uint32_t(choices.size());  // past the end: nothing shown as chosen
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == *stored) {
      position = std::uint32_t(i);
      break;
    }
  radio->set_index(position);
}

void ConfigOptionEnum::update_disabled_reason() { disabled_reason_label->set_text(config->disabled_reason(option_index)); }

// A choice is enabled only if neither the whole option nor that single value is disabled. This
// works on the radio's options one by one and leaves the row's own disabled flag alone.
void ConfigOptionEnum::update_enum_disabled() {
  const auto& choices = std::get<runtime::config::EnumDetails>(definition().details).choices;
  if (choices.empty()) return;
  const auto& options = radio->get_options();
  const bool all = config->is_option_disabled(option_index);
  for (std::size_t i = 0; i < options.size() && i < choices.size(); ++i)
    options[i]->set_enabled(!all && !config->is_enum_value_disabled(option_index, choices[i].value));
}

ConfigOptionNumber::ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id_,
                                       std::size_t option_index_, const runtime::config::Config* config_,
                                       OptionChangeCallback on_change, OptionHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_, std::move(on_change),
                          std::move(on_hover)) {
  const auto& details = require<runtime::config::NumberDetails>(definition(), option_id, "a number");
  slider = get_current_context().make<Slider>(this, details.percent ? SliderType::Percent : SliderType::Double);
  slider->set_width(100, Unit::Percent);
  slider->set_max_width(512);
  // The range, step and precision are set before update_value below, so that the stored value
  // meets the option's own limits and not the slider's initial ones.
  slider->set_min_value(details.min);
  slider->set_max_value(details.max);
  slider->set_step_value(details.step);
  slider->set_precision(details.precision);
  slider->add_value_changed_callback([this](double v) {
    if (change_callback) change_callback(option_id, OptionValue(v));
  });
  slider->set_focus_callback([this](bool active) {
    if (active && hover_callback) hover_callback(option_id);
  });
  // A double click asks for the default through the same callback as any other change. The slider
  // is then read back from the store, so it shows the old value if the change was not taken or no
  // callback is set.
  slider->set_double_click_callback([this] {
    const double fallback = std::get<runtime::config::NumberDetails>(definition().details).default_value;
    if (change_callback) change_callback(option_id, OptionValue(fallback));
    update_value();  // whatever the store now holds
  });
  update_value();
  update_disabled();
  pass_disabled_to_widgets();
}
ConfigOptionNumber::~ConfigOptionNumber() = default;

void ConfigOptionNumber::update_value() {
  const OptionValue value = stored_value();
  const auto* stored = std::get_if<double>(&value);
  if (!stored) return report_wrong_kind();
  slider->set_value(*stored);
}

// Here the row is disabled along with its widget, whereas the text and bool rows pass the state to
// the widget alone.
void ConfigOptionNumber::update_disabled() {
  const bool disabled = config->is_option_disabled(option_index);
  set_row_disabled(disabled);
  slider->set_enabled(!disabled);
  slider->queue_update();  // the handle's colour follows on the next frame
}

ConfigOptionString::ConfigOptionString(ResourceId id, Element* parent, std::string option_id_,
                                       std::size_t option_index_, const runtime::config::Config* config_,
                                       OptionChangeCallback on_change, OptionHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_, std::move(on_change),
                          std::move(on_hover)) {
  // Called only for its check; the details themselves are not needed.
  require<runtime::config::StringDetails>(definition(), option_id, "a text");
  name_label->set_margin_bottom(4);
  text_input = get_current_context().make<TextInput>(this, true);
  text_input->set_width(100, Unit::Percent);
  text_input->set_max_width(100, Unit::Percent);
  // The stored text is put in before the callback is added, so that filling the field cannot be
  // reported as a change by the user.
  update_value();
  text_input->add_text_changed_callback([this](const std::string& text) {
    if (change_callback) change_callback(option_id, OptionValue(text));
  });
  text_input->set_focus_callback([this](bool active) {
    if (active && hover_callback) hover_callback(option_id);
  });
  pass_disabled_to_widgets();
}
ConfigOptionString::~ConfigOptionString() = default;

// Also needed after the store was changed from elsewhere, as the field keeps its own copy of the
// text.
void ConfigOptionString::update_value() {
  const OptionValue value = stored_value();
  const auto* stored = std::get_if<std::string>(&value);
  if (!stored) return report_wrong_kind();
  text_input->set_text(*stored);
}

void ConfigOptionString::update_disabled() { text_input->set_enabled(!config->is_option_disabled(option_index)); }

ConfigOptionBool::ConfigOptionBool(ResourceId id, Element* parent, std::string option_id_, std::size_t option_index_,
                                   const runtime::config::Config* config_, OptionChangeCallback on_change,
                                   OptionHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id_), option_index_, config_, std::move(on_change),
                          std::move(on_hover)) {
  require<runtime::config::BoolDetails>(definition(), option_id, "a bool");
  name_label->set_margin_bottom(4);
  toggle = get_current_context().make<Toggle>(this, 0);
  // As in the text row, the stored state is shown first and the callback is added afterwards, so
  // the initial value is not sent back as a change.
  update_value();
  toggle->add_checked_callback([this](bool on) {
    if (change_callback) change_callback(option_id, OptionValue(on));
  });
  pass_disabled_to_widgets();
}
ConfigOptionBool::~ConfigOptionBool() = default;

// A stored value that is not a bool is reported and the toggle keeps its position; numbers are not
// read as on or off.
void ConfigOptionBool::update_value() {
  const OptionValue value = stored_value();
  const auto* stored = std::get_if<bool>(&value);
  if (!stored) return report_wrong_kind();
  toggle->set_checked(*stored);
}

void ConfigOptionBool::update_disabled() { toggle->set_enabled(!config->is_option_disabled(option_index)); }

}  // namespace ui
