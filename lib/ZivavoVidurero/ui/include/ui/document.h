#pragma once
// The root element of every UI context: fills the document, is the outermost
// navigation container, moves focus on arrow keys that no element took on
// the way up, and remembers the last focused and last hovered elements.
#include "ui/element.h"

namespace ui {

class Document : public Element {
 public:
  Document(ResourceId id, Rml::ElementDocument* document);
  ~Document() override;

  bool consume_rml_event(Rml::Event& event) override;
  void process_event(const Event& event) override;
  std::string_view get_type_name() override { return "Document"; }

  // Records the focused element at the document's next Update.
  void queue_refocus();
  void note_hover(Element* element);
  void forget_element(const Style* element);

  // The context gives its root the id of its first resource once that exists.
  void set_root_resource_id(ResourceId id) { set_resource_id(id); }

  Element* get_last_focused_element() const { return last_focused_element; }
  Element* get_last_hovered_element() const { return last_hovered_element; }

 private:
  friend struct ContextAccess;
  Element* last_focused_element = nullptr;
  Element* last_hovered_element = nullptr;
  bool refocus_pending = false;
};

// One arrow key's search.
struct NavigationQuery {
  Element* start;
  std::int32_t step;    // -1 or +1
  NavigationType axis;  // Vertical or Horizontal
  NavDirection direction;

  // Throws std::runtime_error when an element is missing from its nav
  // parent's list (a focused element inside a hidden or disabled container).
  Element* find_next(Element* element, std::int32_t cross_index) const;
  Element* descend(Element* element) const;
  Element* nearest_in_direction(Element* element, const std::vector<Element*>& list) const;
  Element* nearest_to_start(const std::vector<Element*>& list) const;
};

}  // namespace ui
