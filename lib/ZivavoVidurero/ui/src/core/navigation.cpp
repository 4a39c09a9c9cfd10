// Directional navigation: the containers' lists rebuilt from the element
// tree on every arrow key, and the search that climbs and descends them.
#include <RmlUi/Core/Box.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "ui/document.h"

namespace ui {
namespace {
struct Rect {
  float left, top, right, bottom;
};

// The content box in document coordinates.
Rect content_rect(Element* element) {
  Rml::Element* base = element->get_base();
  Rml::Vector2f offset = base->GetAbsoluteOffset(Rml::BoxArea::Content);
  Rml::Vector2f size = base->GetBox().GetSize(Rml::BoxArea::Content);
  return {offset.x, offset.y, offset.x + size.x, offset.y + size.y};
}

float gap(float near_a, float far_a, float near_b, float far_b) {
  return std::min(std::fabs(near_a - far_b), std::fabs(far_a - near_b));
}

// Grid lines move along the axis of the list kind they stand for.
NavigationType axis_of(NavigationType type) {
  if (type == NavigationType::GridVertical) return NavigationType::Vertical;
  if (type == NavigationType::GridHorizontal) return NavigationType::Horizontal;
  return type;
}

bool is_grid_line(NavigationType type) {
  return type == NavigationType::GridVertical || type == NavigationType::GridHorizontal;
}
}  // namespace

// Nearest ancestor flagged as a container, past any plain elements in between, or null at the top.
// rebuild_nav_children files plain descendants under that same container, and find_next depends on
// the two agreeing.
Element* Element::get_nav_parent() const {
  for (Element* p = parent; p; p = p->parent)
    if (p->nav_container) return p;
  return nullptr;
}

// Returns 2 for an element that is hidden, disabled or has focus none, 1 when its tab index is
// auto, and 0 when it may take focus but has no auto tab index. Only code 1 gets a plain element
// into a navigation list.
int Element::get_nav_focus_state() const {
  const Rml::Style::ComputedValues& computed = base->GetComputedValues();
  if (!base->IsVisible() || !own_enabled || computed.focus() == Rml::Style::Focus::None) return 2;
  return computed.tab_index() == Rml::Style::TabIndex::Auto ? 1 : 0;
}

// Appends to the container's list without clearing it, so the caller clears it before the
// outermost call. The walk is depth-first, which keeps the list in tree order.
void Element::rebuild_nav_children(Element* container, Element* focused) {
  if (!base->IsVisible()) return;
  for (Element* child : children) {
    // The focused element is listed even when hidden or disabled, because find_next throws if its
    // starting element is missing from the list.
    if (child == focused) {
      container->nav_children.push_back(child);
      // Kept however it stands, but a focused container's own list is
      // rebuilt like any other: a later key searches it.
      if (child->nav_container) {
        child->nav_children.clear();
        child->rebuild_nav_children(child, focused);
        if (child->nav_children.empty()) child->collect_tabbable_descendants(child);
      }
      continue;
    }
    if (!child->base->IsVisible() || !child->own_enabled) continue;
    if (child->nav_container) {
      container->nav_children.push_back(child);
      child->nav_children.clear();
      child->rebuild_nav_children(child, focused);
      if (child->nav_children.empty()) child->collect_tabbable_descendants(child);
      // Nothing below is reachable, so the container is dropped again. The recursion filled the
      // child's own list, so the last entry here is still the child.
      if (child->nav_children.empty()) container->nav_children.pop_back();
    } else {
      if (child->get_nav_focus_state() == 1) container->nav_children.push_back(child);
      // A plain element is transparent: its descendants join the same container's list, right
      // after it.
      child->rebuild_nav_children(container, focused);
    }
  }
}

// Fallback for a container whose rebuilt list is empty. It ignores nav_container, so a nested
// container dropped for being empty can still be listed through its own auto tab index. Focus none
// cuts off the whole subtree, and a tabbable element ends the descent.
void Element::collect_tabbable_descendants(Element* container) {
  for (Element* child : children) {
    if (!child->base->IsVisible() || !child->own_enabled ||
        child->base->GetComputedValues().focus() == Rml::Style::Focus::None)
      continue;
    if (child->base->GetComputedValues().tab_index() == Rml::Style::TabIndex::Auto) container->nav_children.push_back(child);
    else child->collect_tabbable_descendants(container);
  }
}

// Climbs from the element until some container offers a move, and returns the outermost container
// if none does. The result may itself be a container, which descend can resolve to an element
// inside it.
Element* NavigationQuery::find_next(Element* element, std::int32_t cross_index) const {
  Element* container = element->get_nav_parent();
  if (!container) return element;
  Element* child = element;
  while (true) {
    const std::vector<Element*>& list = container->get_nav_children();
    auto it = std::find(list.begin(), list.end(), child);
    if (it == list.end())
      throw std::runtime_error("This should never ever ever happen. Element not found in its parent's nav children.");
    const auto i = std::int32_t(it - list.begin());
    const auto length = std::int32_t(list.size());
    const std::int32_t j = i + step;
    const bool neighbour = j >= 0 && j < length && list[std::size_t(j)] != nullptr;
    const NavigationType type = container->get_navigation_type();
    std::int32_t next_cross = -1;

    // Example: Down from index 2 of a GridHorizontal row in a GridVertical container. The row lies
    // across the key, so the first pass only stores 2; the second finds the next row and returns
    // its entry 2, or its last entry if that row has just two.
    if (cross_index >= 0 && is_grid_line(type) && is_grid_line(child->get_navigation_type()) &&
        child->get_navigation_type() != type && neighbour) {
      // The grid jump: the same position in the neighbouring line.
      const std::vector<Element*>& line = list[std::size_t(j)]->get_nav_children();
      if (line.empty()) return list[std::size_t(j)];
      return std::size_t(cross_index) < line.size() ? line[std::size_t(cross_index)] : line.back();
    }
    if (axis_of(axis) == axis_of(type)) {
      if (neighbour) return list[std::size_t(j)];
      // The raw type is compared here, so with a plain axis the grid kinds do not wrap and the
      // climb goes on.
      if (type == axis && container->is_nav_wrapping() && !list.empty()) return step > 0 ? list.front() : list.back();
    } else if (is_grid_line(type)) {
      next_cross = i;
    } else if (type == NavigationType::Spatial) {
      if (Element* found = nearest_in_direction(child, list)) return found;
    }

    child = container;
    container = container->get_nav_parent();
    if (!container) return child;
    // The index is valid for one level only; it falls back to -1 unless the container just left
    // was a grid line across the key.
    cross_index = next_cross;
  }
}

// Follows the lists down to an element whose list is empty. Off the key's axis it prefers a
// selected entry, then the one nearest to start; null means the list held nothing but start.
Element* NavigationQuery::descend(Element* element) const {
  while (!element->get_nav_children().empty()) {
    const std::vector<Element*>& list = element->get_nav_children();
    if (axis_of(element->get_navigation_type()) == axis_of(axis)) {
      // Enter from the side the key comes from.
      element = step > 0 ? list.front() : list.back();
      continue;
    }
    auto selected = std::find_if(list.begin(), list.end(), [](Element* e) { return e->is_nav_selected(); });
    Element* next = selected != list.end() ? *selected : nearest_to_start(list);
    if (!next) return nullptr;
    element = next;
  }
  return element;
}

// Keeps candidates lying wholly past the element's edge, touching included, and picks the smallest
// gap along the key's axis. The cross gap only breaks exact ties: 10 along and 300 across beats 12
// along and 0 across.
Element* NavigationQuery::nearest_in_direction(Element* element, const std::vector<Element*>& list) const {
  const Rect x = content_rect(element);
  const bool horizontal = axis == NavigationType::Horizontal;
  Element* best = nullptr;
  float best_along = std::numeric_limits<float>::max(), best_cross = std::numeric_limits<float>::max();
  for (Element* candidate : list) {
    if (candidate == element) continue;
    const Rect c = content_rect(candidate);
    bool beyond = false;
    switch (direction) {
      case NavDirection::Up: beyond = x.top >= c.bottom; break;
      case NavDirection::Right: beyond = c.left >= x.right; break;
      case NavDirection::Down: beyond = c.top >= x.bottom; break;
      case NavDirection::Left: beyond = x.left >= c.right; break;
    }
    if (!beyond) continue;
    const float gap_x = gap(x.left, x.right, c.left, c.right);
    const float gap_y = gap(x.top, x.bottom, c.top, c.bottom);
    const float along = horizontal ? gap_x : gap_y;
    const float cross = horizontal ? gap_y : gap_x;
    if (along < best_along || (along == best_along && cross < best_cross)) {
      best = candidate;
      best_along = along;
      best_cross = cross;
    }
  }
  return best;
}

// Ranks by the smaller of the two axis gaps, so 5 across and 200 down counts as 5. Without a start
// the origin stands in for it, and on a tie the earlier entry stays.
Element* NavigationQuery::nearest_to_start(const std::vector<Element*>& list) const {
  Element* best = nullptr;
  float best_distance = std::numeric_limits<float>::max();
  const bool have_start = start != nullptr;
  const Rect s = have_start ? content_rect(start) : Rect{0, 0, 0, 0};
  for (Element* candidate : list) {
    if (candidate == start) continue;
    const Rect e = content_rect(candidate);
    const float distance = std::min(gap(s.left, s.right, e.left, e.right), gap(s.top, s.bottom, e.top, e.bottom));
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace ui
