/*
 * Ties each Element to one RmlUi element: it creates or wraps it, keeps the parent and child lists
 * in step with the library's tree, layers styles by state, hands the disabled state down and turns
 * library events into the UI's own. An event enters at ProcessEvent, which switches to the
 * listener's context, and translate converts it and passes it to deliver. Creating, moving and
 * removing elements needs a context open on the thread. base points to the library element
 * throughout, while base_owning holds it only as long as it is outside the library's tree.
 */
#include "ui/element.h"

#include <RmlUi/Core/ElementDocument.h>
#include <RmlUi/Core/FormControls.h>
#include <RmlUi/Core/Input.h>

#include <algorithm>
#include <stdexcept>

#include "context_internal.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
using Rml::PropertyId;

void erase_first(std::vector<Element*>& list, const Element* element) {
  auto it = std::find(list.begin(), list.end(), element);
  if (it != list.end()) list.erase(it);
}

template <typename T>
Event make_event(EventType type, T payload) {
  return Event{type, std::move(payload)};
}
}  // namespace

// The replaced characters are all ASCII, so the bytes of longer UTF-8 characters pass through
// unchanged. A newline becomes a line break element, because the markup would otherwise treat it
// as ordinary white space.
std::string escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br/>"; break;
      default: out += c;
    }
  }
  return out;
}

// A context must be open: the library element is created by the document of the record this thread
// holds, and held_record() is null when there is none. base is taken before attach_under, which
// moves base_owning away, and the mask is set before listen_for_mask reads it. Without a parent
// the element remains in base_owning.
Element::Element(ResourceId rid, Element* new_parent, std::uint32_t mask, std::string_view tag, bool settable)
    : Style(rid), text_settable(settable) {
  get_current_context();
  base_owning = detail::held_record()->document->CreateElement(std::string(tag));
  base = base_owning.get();
  if (new_parent) attach_under(new_parent);
  set_display(Display::Block);
  set_property(PropertyId::BoxSizing, Rml::Property(1, Rml::Unit::KEYWORD));  // border-box
  events_mask = mask;
  listen_for_mask();
}

// Wraps a library element that belongs to someone else. base_borrowed keeps the destructor from
// removing it from the library's tree, and wrapper makes the destructor leave the children alone.
Element::Element(ResourceId rid, Rml::Element* existing) : Style(rid), base(existing) {
  base_borrowed = true;
  wrapper = true;
}

namespace {
// The library events behind each mask bit, in the order they are listened to.
template <typename F>
void for_each_listened_event(std::uint32_t mask, F&& f) {
  // Listening and unlistening both go through this list, so they match as long as the mask stays
  // the same. Bits with no library event behind them, such as Update and Enable, register nothing.
  auto wants = [&](EventType type) { return (mask & events_mask_bit(type)) != 0; };
  if (wants(EventType::Click)) f("click");
  if (wants(EventType::MouseButton)) f("mousedown"), f("mouseup");
  if (wants(EventType::Focus)) f("focus"), f("blur");
  if (wants(EventType::Hover)) f("mouseover"), f("mouseout");
  if (wants(EventType::Drag)) f("drag"), f("dragstart"), f("dragend");
  if (wants(EventType::Text)) f("change");
  // Both bits share a single keydown listener, so translate runs once per key press even when an
  // element wants both.
  if (wants(EventType::Navigate) || wants(EventType::MenuAction)) f("keydown");
}
}  // namespace

// The library keeps a bare pointer to this object, so stop_listening has to run before the object
// goes if the library element can outlive it. The false argument selects the bubble phase instead
// of the capture phase.
void Element::listen_for_mask() {
  for_each_listened_event(events_mask, [&](const char* name) { base->AddEventListener(name, this, false); });
}

void Element::stop_listening() {
  for_each_listened_event(events_mask, [&](const char* name) { base->RemoveEventListener(name, this, false); });
}

// Expects the library element in base_owning. AppendChild takes it over and returns the plain
// pointer, so base_owning is empty afterwards, which the destructor reads as being in the
// library's tree.
void Element::attach_under(Element* new_parent) {
  parent = new_parent;
  base = new_parent->base->AppendChild(std::move(base_owning), true);
  // Also under a text-settable parent: its own destruction and its next
  // text must take the child with them, or the child keeps a library
  // element that is gone.
  new_parent->children.push_back(this);
  listed_in_parent = true;
  // A wrapper does not destroy its children, so the context keeps track of them instead.
  if (new_parent->wrapper) get_current_context().add_loose_element(this);
}

// Ties are undone from the outside in: children, listeners, the parent's lists, the context's
// records and last the library element, because stop_listening still calls into base.
Element::~Element() {
  if (!wrapper) {
    if (!children.empty()) {
      ContextId context = get_current_context();
      std::vector<Element*> doomed = std::move(children);
      children.clear();
      // The children stay listed while they go: their own removal from the
      // emptied list finds nothing, and their parent pointer stays good.
      for (Element* child : doomed) context.destroy_resource(child);
    }
  } else {
    // A wrapper leaves its children to the context; they must not reach
    // back to it once it is gone.
    for (Element* child : children) {
      child->parent = nullptr;
      child->listed_in_parent = false;
    }
  }
  // Its library element may outlive it (released after the library's
  // dispatch under way): it must not call back into this one.
  if (!wrapper && base) stop_listening();
  // An element destroyed on its own leaves its parent's lists and the
  // context's loose elements, so nothing destroys it again or reads it later.
  if (parent && listed_in_parent) {
    erase_first(parent->children, this);
    if (Element* nav_parent = get_nav_parent()) erase_first(nav_parent->nav_children, this);
  }
  if (Context* record = detail::held_record()) {
    if (loose) record->loose_elements.remove(this);
    // The root reaches this point with its Document part already destroyed, so forget_element must
    // not be called on it.
    if (this != &record->root) record->root.forget_element(this);
  }
  if (!base_borrowed && !base_owning && base) {
    // RemoveChild returns ownership, and dropping the result releases the library element. When
    // base_owning is set, the element is already outside the tree and goes with that member.
    if (Rml::Element* library_parent = base->GetParentNode()) library_parent->RemoveChild(base);
  }
}

// First half of a delayed destruction. The element leaves the lists and the library's tree at
// once, while base_owning keeps the library element alive until the destructor runs. Clearing
// parent, listed_in_parent and loose keeps the destructor from repeating these removals; children
// and listeners are left for it to handle.
void Element::detach_until_destroyed() {
  if (parent && listed_in_parent) {
    erase_first(parent->children, this);
    if (Element* nav_parent = get_nav_parent()) erase_first(nav_parent->nav_children, this);
  }
  parent = nullptr;
  listed_in_parent = false;
  if (Context* record = detail::held_record()) {
    if (loose) record->loose_elements.remove(this);
    if (this != &record->root) record->root.forget_element(this);
  }
  loose = false;
  if (!base_borrowed && !base_owning && base)
    if (Rml::Element* library_parent = base->GetParentNode()) base_owning = library_parent->RemoveChild(base);
}

// The library's copy takes effect on screen, and the copy in Style lets apply_styles bring the
// value back after a state style has covered it.
void Element::set_property(PropertyId id, const Rml::Property& property) {
  base->SetProperty(id, property);
  Style::set_property(id, property);
}

void Element::remove_property(PropertyId id) {
  base->RemoveProperty(id);
  Style::remove_property(id);
}

// Defaults for elements without behaviour of their own: false lets translate carry on with the
// key, and monostate stands for having no value.
bool Element::consume_rml_event(Rml::Event&) { return false; }
void Element::process_event(const Event&) {}
ElementValue Element::get_input_value() { return std::monostate{}; }
void Element::set_input_value(const ElementValue&) {}

// The change is queued with the context, not made here. Markup characters are escaped so that they
// show as typed, whereas set_text_unescaped passes the string on as it is. Both ignore elements
// that are not text-settable.
void Element::set_text(std::string_view text) {
  if (!text_settable) return;
  get_current_context().queue_set_text(this, escape_text(text));
}

void Element::set_text_unescaped(std::string_view text) {
  if (!text_settable) return;
  get_current_context().queue_set_text(this, std::string(text));
}

void Element::ProcessEvent(Rml::Event& event) {
  // Library calls made by UI code, such as focus(), can dispatch events while a context is open.
  // That context is closed here so that the listener's own can be opened, and it is reopened at
  // the end.
  ContextId previous = close_current_context();
  ContextId own = no_context;
  bool opened = false;
  // The context of the element that listens, not of the target: a handler
  // earlier in the dispatch may have taken the target out of its document.
  if (Rml::ElementDocument* document = base->GetOwnerDocument()) {
    own = get_context_from_document(document);
    if (!own.is_none()) opened = own.open_unless_current();
  }
  // An element destroyed by the handling (this one or any other) lasts
  // until the outermost handling ends; nothing after that touches it.
  detail::begin_handling();
  translate(event);
  // The context has to be closed before end_handling, which may destroy the waiting elements, each
  // with its own context open, and requires that none is open by then.
  if (opened) own.close();
  detail::end_handling();
  if (!previous.is_none()) previous.open();
}

// Delivers at most one UI event per library event, except that a keydown can yield both a Navigate
// and a MenuAction when the mask has both bits.
void Element::translate(Rml::Event& event) {
  const std::string& type = event.GetType();
  auto x = [&] { return event.GetParameter<float>("mouse_x", 0.f); };
  auto y = [&] { return event.GetParameter<float>("mouse_y", 0.f); };

  // Every phase: the element may be the target or an ancestor of it.
  if (type == "mousedown" || type == "mouseup") {
    // A missing button parameter reads as 3, which the range check drops along with the side
    // buttons.
    int button = event.GetParameter<int>("button", 3);
    if (button < 0 || button > 2) return;
    float my = y(), mx = x();
    deliver(make_event(EventType::MouseButton, EventMouseButton{mx, my, button, type == "mousedown"}));
    return;
  }
  if (type == "click") {
    deliver(make_event(EventType::Click, EventClick{x(), y()}));
    return;
  }
  if (type == "drag") {
    deliver(make_event(EventType::Drag, EventDrag{x(), y(), DragPhase::Move}));
    return;
  }
  if (type == "keydown") {
    std::uint32_t key = std::uint32_t(event.GetParameter<int>("key_identifier", 0)) & 0xFFu;
    if (events_mask & events_mask_bit(EventType::Navigate)) {
      // A consumed key ends here, so an arrow that moved the focus does not also arrive as a
      // MenuAction.
      if (consume_rml_event(event)) return;
      // The library numbers the arrows left, up, right, down in a row, so the difference indexes
      // the table: KI_RIGHT - KI_LEFT is 2, which selects NavDirection::Right.
      if (key >= Rml::Input::KI_LEFT && key <= Rml::Input::KI_DOWN) {
        static constexpr NavDirection kDirections[] = {NavDirection::Left, NavDirection::Up, NavDirection::Right,
                                                       NavDirection::Down};
        deliver(make_event(EventType::Navigate, EventNavigate{kDirections[key - Rml::Input::KI_LEFT]}));
      }
    }
    if (events_mask & events_mask_bit(EventType::MenuAction)) {
      MenuAction action = menu_action_for_key(key);
      if (action != MenuAction::None) deliver(make_event(EventType::MenuAction, EventMenuAction{action}));
    }
    return;
  }

  // The rest only where the element itself is the target.
  if (event.GetPhase() != Rml::EventPhase::Target) return;
  // Called after deliver, when a handler may already have taken the target out of its document;
  // the result is then null and the callers skip their report.
  auto root = [&]() -> Document* {
    Rml::ElementDocument* document = event.GetTargetElement()->GetOwnerDocument();
    ContextId own = document ? get_context_from_document(document) : no_context;
    return own.is_none() ? nullptr : own.get_root_element();
  };
  if (type == "mouseover") {
    deliver(make_event(EventType::Hover, EventHover{true}));
    if (Document* document = root()) document->note_hover(this);
  } else if (type == "mouseout") {
    deliver(make_event(EventType::Hover, EventHover{false}));
  } else if (type == "focus") {
    deliver(make_event(EventType::Focus, EventFocus{true}));
    // The root's own focus event is left out, so only focus landing on another element queues a
    // refocus.
    if (Document* document = root(); document && document != static_cast<Element*>(this)) document->queue_refocus();
  } else if (type == "blur") {
    deliver(make_event(EventType::Focus, EventFocus{false}));
  } else if (type == "dragstart") {
    deliver(make_event(EventType::Drag, EventDrag{x(), y(), DragPhase::Start}));
  } else if (type == "dragend") {
    deliver(make_event(EventType::Drag, EventDrag{x(), y(), DragPhase::End}));
  } else if (type == "change" && (events_mask & events_mask_bit(EventType::Text))) {
    if (const Rml::Variant* value = base->GetAttribute("value"))
      deliver(make_event(EventType::Text, EventText{value->Get<Rml::String>()}));
  }
}

// The list is emptied before the first child goes, so a child's destructor finds nothing to erase
// and cannot disturb the loop.
void Element::clear_children() {
  if (children.empty()) return;
  ContextId context = get_current_context();
  std::vector<Element*> doomed = std::move(children);
  children.clear();
  for (Element* child : doomed) context.destroy_resource(child);
}

// Looks at direct children only and returns false if none has the id. Without destroy, the child
// leaves this list but keeps its place in the library's tree and its parent pointer, so set_parent
// can still move it.
bool Element::remove_child(ResourceId child_id, bool destroy) {
  ContextId context = get_current_context();
  auto it = std::find_if(children.begin(), children.end(),
                         [&](Element* child) { return child->get_resource_id() == child_id; });
  if (it == children.end()) return false;
  Element* child = *it;
  children.erase(it);
  if (destroy) context.destroy_resource(child);
  else child->listed_in_parent = false;
  return true;
}

// Does nothing for an element without a parent. RemoveChild puts the library element back into
// base_owning, where attach_under expects it.
void Element::set_parent(Element* new_parent) {
  if (!parent) return;
  get_current_context();
  if (listed_in_parent) {
    auto it = std::find_if(parent->children.begin(), parent->children.end(),
                           [&](Element* child) { return child->get_resource_id() == get_resource_id(); });
    if (it != parent->children.end()) parent->children.erase(it);
    listed_in_parent = false;
  }
  // A loose registration belongs to the old wrapper parent; keeping it would
  // destroy the element a second time at shutdown.
  if (loose) {
    detail::held_record()->loose_elements.remove(this);
    loose = false;
  }
  if (Rml::Element* library_parent = base->GetParentNode()) base_owning = library_parent->RemoveChild(base);
  attach_under(new_parent);
  // The argument says whether the parent disables this element, hence the negation. A change is
  // passed on to the children.
  recompute_enabled(!new_parent->is_enabled());
}

void Element::add_style(Style* style, std::string_view state) { add_style(style, {state}); }

// A style applies only while all its states are on, and unmet counts those that are off. With
// hover and focus required and hover already on, the count starts at 1 and drops to 0 when focus
// is enabled. styles and unmet_states share the index stored in state_index, so they must grow
// together. Nothing is applied until the next apply_styles, and only the pointer is kept, so the
// style must stay alive.
void Element::add_style(Style* style, std::initializer_list<std::string_view> states) {
  std::size_t index = styles.size();
  std::uint32_t unmet = 0;
  for (std::string_view state : states) {
    state_index.emplace(state, index);
    if (!enabled_states.count(state)) ++unmet;
  }
  styles.push_back(style);
  unmet_states.push_back(unmet);
}

void Element::set_style_enabled(std::string_view state, bool on) {
  // Skipping repeats keeps the counters exact: enabling a state twice would otherwise take an
  // unsigned count below zero.
  if (on == (enabled_states.count(state) != 0)) return;
  if (on) enabled_states.insert(state);
  else enabled_states.erase(state);
  auto [first, last] = state_index.equal_range(state);
  for (auto it = first; it != last; ++it) {
    if (on) --unmet_states[it->second];
    else ++unmet_states[it->second];
  }
  apply_styles();
}

bool Element::is_style_enabled(std::string_view state) const { return enabled_states.count(state) != 0; }

void Element::apply_style(const Style& style) {
  for (const auto& [id, property] : style.get_properties()) {
    const Rml::Property* local = base->GetLocalProperty(id);
    // Equal values are not written again, which spares the library from marking unchanged
    // properties dirty.
    if (local && local->unit == property.unit && local->value == property.value) continue;
    base->SetProperty(id, property);
  }
}

// The element's own values go first, bringing back what a style now switched off had covered. The
// active styles follow in the order they were added, so a later one wins over an earlier one.
void Element::apply_styles() {
  apply_style(*this);
  for (std::size_t i = 0; i < styles.size(); ++i)
    if (unmet_states[i] == 0) apply_style(*styles[i]);
}

// Only a disabled parent matters here; a later return to enabled arrives through the parent's
// recompute_enabled.
void Element::follow_parent_enabled() {
  if (parent && !parent->is_enabled()) recompute_enabled(true);
}

void Element::set_enabled(bool enabled) {
  own_enabled = enabled;
  recompute_enabled(disabled_from_parent);
}

// An element is disabled by its parent or by its own flag. If a child was disabled itself,
// enabling the parent passes false, but own_enabled is still false, so the result stays disabled,
// nothing changes and the walk stops at that child.
void Element::recompute_enabled(bool from_parent) {
  disabled_from_parent = from_parent;
  bool disabled = from_parent || !own_enabled;
  if (disabled == disabled_attribute) return;
  disabled_attribute = disabled;
  if (disabled) base->SetAttribute("disabled", true);
  else base->RemoveAttribute("disabled");
  if (events_mask & events_mask_bit(EventType::Enable)) deliver(make_event(EventType::Enable, EventEnable{!disabled}));
  // The loop runs over a copy because an Enable handler further down may add or remove children.
  std::vector<Element*> current = children;
  for (Element* child : current) child->recompute_enabled(disabled);
}

void Element::set_attribute(const std::string& name, const std::string& value) { base->SetAttribute(name, value); }
void Element::set_src(std::string_view src) { base->SetAttribute("src", std::string(src)); }
void Element::set_value_attribute(std::string_view value) { base->SetAttribute("value", std::string(value)); }

// The value goes through the form control, not the attribute; elements with another tag are
// ignored.
void Element::set_select_value(std::string_view value) {
  if (base->GetTagName() != "select") return;
  if (auto* control = dynamic_cast<Rml::ElementFormControl*>(base)) control->SetValue(std::string(value));
}

// Passing true also counts the children a select builds internally, outside the normal document
// tree. The result is a borrowed wrapper with id 0, so its end leaves the library element in
// place. A missing tag throws.
Element Element::get_select_child(std::string_view tag) {
  for (int i = 0; i < base->GetNumChildren(true); ++i) {
    Rml::Element* child = base->GetChild(i);
    if (child && child->GetTagName() == tag) return Element(ResourceId{0}, child);
  }
  throw std::runtime_error("Select element has no child with the specified tag name");
}

bool Element::is_pseudo_class_set(const std::string& name) const { return base->IsPseudoClassSet(name); }

void Element::enable_focus() {
  set_tab_index_auto();
  set_focusable(true);
  for (NavDirection d : {NavDirection::Up, NavDirection::Down, NavDirection::Left, NavDirection::Right}) set_nav_auto(d);
}

// The library sends blur and focus events during this call, so handlers run through ProcessEvent
// before it returns.
void Element::focus() { base->Focus(false); }

void Element::scroll_into_view(bool smooth) {
  // Nearest scrolls only as far as needed, so an element already fully in view does not move.
  base->ScrollIntoView(Rml::ScrollIntoViewOptions(Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest,
                                                  smooth ? Rml::ScrollBehavior::Smooth : Rml::ScrollBehavior::Instant));
}

void Element::queue_update() { get_current_context().queue_element_update(get_resource_id()); }

float Element::get_absolute_left() { return base->GetAbsoluteLeft(); }
float Element::get_absolute_top() { return base->GetAbsoluteTop(); }
float Element::get_offset_top() { return base->GetOffsetTop(); }
float Element::get_scroll_top() { return base->GetScrollTop(); }
float Element::get_client_width() { return base->GetClientWidth(); }
float Element::get_client_height() { return base->GetClientHeight(); }

// Call it once, after the element has its parent: each call adds an entry to the navigation
// parent's list, and the destructor erases only one.
void Element::set_as_navigation_container(NavigationType type) {
  nav_container = true;
  navigation_type = type;
  if (Element* nav_parent = get_nav_parent()) nav_parent->nav_children.push_back(this);
}

}  // namespace ui
