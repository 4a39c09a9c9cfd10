/*
 * Implements the root element of a UI context: it turns arrow keys into focus moves and remembers
 * which elements were last focused and hovered. A bubbling keydown reaches consume_rml_event,
 * which rebuilds the navigation lists, asks a NavigationQuery for the next element and focuses it.
 * A queued update then lets process_event record where the focus ended up. Elements report hover
 * and focus here, and forget_element must be called when one goes away, or the remembered pointers
 * would dangle.
 */
#include "ui/document.h"

#include <RmlUi/Core/ElementDocument.h>
#include <RmlUi/Core/Input.h>

#include <cstdio>
#include <stdexcept>

#include "ui/ui_context.h"

namespace ui {
namespace {
struct ArrowKey {
  std::uint32_t key;
  std::int32_t step;
  NavigationType axis;
  NavDirection direction;
};
constexpr ArrowKey kArrowKeys[] = {
    {Rml::Input::KI_LEFT, -1, NavigationType::Horizontal, NavDirection::Left},
    {Rml::Input::KI_UP, -1, NavigationType::Vertical, NavDirection::Up},
    {Rml::Input::KI_RIGHT, +1, NavigationType::Horizontal, NavDirection::Right},
    {Rml::Input::KI_DOWN, +1, NavigationType::Vertical, NavDirection::Down},
};
}  // namespace

Document::Document(ResourceId id, Rml::ElementDocument* document) : Element(id, document) {
  set_owns_children();
  set_width(100, Unit::Percent);
  set_height(100, Unit::Percent);
  set_as_navigation_container(NavigationType::Vertical);
  // The mask must be set before listen_for_mask, which reads it. stop_listening walks the same
  // mask later, so it must not change in between.
  events_mask = ui::events_mask(EventType::Focus, EventType::Update, EventType::Navigate);
  listen_for_mask();
}

// The library document outlives the root: it must not call back into it.
Document::~Document() { stop_listening(); }

bool Document::consume_rml_event(Rml::Event& event) {
  if (event.GetType() != "keydown" || event.GetPhase() != Rml::EventPhase::Bubble || !event.IsPropagating()) return false;
  auto key = std::uint32_t(event.GetParameter<int>("key_identifier", 0));
  const ArrowKey* arrow = nullptr;
  for (const ArrowKey& k : kArrowKeys)
    if (k.key == key) arrow = &k;
  if (!arrow) return false;

  // Visibility and focus properties are read from computed values.
  static_cast<Rml::ElementDocument*>(get_base())->UpdateDocument();
  NavigationQuery query{get_current_context().get_focused_element(), arrow->step, arrow->axis, arrow->direction};
  nav_children.clear();
  rebuild_nav_children(this, query.start);
  if (!query.start) return false;

  Element* next;
  try {
    next = query.find_next(query.start, -1);
  } catch (const std::runtime_error& error) {
    // A focused element inside a hidden or disabled container: the key does
    // nothing rather than letting the exception into the library's dispatch.
    std::fprintf(stderr, "[ZVK] Arrow key ignored: %s\n", error.what());
    event.StopPropagation();
    return true;
  }
  if (!next) return false;
  // When the search ends at the root itself, the key is used up and the focus stays where it is.
  if (next == this) {
    event.StopPropagation();
    return true;
  }
  Element* target = query.descend(next);
  if (!target) return false;
  event.StopPropagation();
  target->focus();
  queue_refocus();
  return true;
}

// The focus is read at the update, so several changes before it cost one lookup. If nothing has
// focus by then, the earlier element stays remembered.
void Document::process_event(const Event& event) {
  if (event.type != EventType::Update || !refocus_pending) return;
  if (Element* focused = get_current_context().get_focused_element()) last_focused_element = focused;
  refocus_pending = false;
}

void Document::queue_refocus() {
  if (refocus_pending) return;
  refocus_pending = true;
  queue_update();
}

void Document::note_hover(Element* element) {
  if (element->get_nav_focus_state() == 1) last_hovered_element = element;
}

// Only addresses are compared and nothing is read through the pointer, so an element's destructor
// can call this.
void Document::forget_element(const Style* element) {
  if (last_focused_element == element) last_focused_element = nullptr;
  if (last_hovered_element == element) last_hovered_element = nullptr;
}

}  // namespace ui
