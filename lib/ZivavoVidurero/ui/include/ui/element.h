#pragma once
// The base of every piece of user interface: one document-library element
// (owned while detached, else owned by its library parent), the ui tree
// beside the library's own, state styles, the enabled state that parents pass
// down, queued text, and the translation of library events into ui::Event.
// Every operation runs on the thread that has the element's context open.
#include <RmlUi/Core/Element.h>
#include <RmlUi/Core/Event.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ui/style.h"

namespace ui {

enum class NavigationType : std::uint32_t {
  None = 0,        // plain group: keys always leave it
  Spatial = 1,     // nearest child in the pressed direction by position
  Vertical = 2,    // up and down
  Horizontal = 3,  // left and right
  GridVertical = 4,
  GridHorizontal = 5,
};

using ElementValue = std::variant<std::uint32_t, float, double, std::monostate>;

class Element : public Style, public Rml::EventListener {
 public:
  // The full constructor: makes a library element with the tag in the open
  // context's document and places it under the parent (or leaves it detached).
  Element(ResourceId id, Element* parent, std::uint32_t events_mask, std::string_view tag, bool text_settable);
  // A wrapper over an existing library element: no listener, no property,
  // never destroys its children or the library element.
  Element(ResourceId id, Rml::Element* existing);
  ~Element() override;

  void set_property(Rml::PropertyId id, const Rml::Property& property) override;
  void remove_property(Rml::PropertyId id) override;
  bool is_element() const override { return true; }
  // True stops this element's own handling of the key press.
  virtual bool consume_rml_event(Rml::Event& event);
  virtual void process_event(const Event& event);
  virtual ElementValue get_input_value();
  virtual void set_input_value(const ElementValue& value);
  virtual std::string_view get_type_name() { return "Element"; }
  // Escapes "&<>\"" and line feeds, then queues the text for the next update pass.
  virtual void set_text(std::string_view text);

  // The library's listener entry: the same translation for every element class.
  void ProcessEvent(Rml::Event& event) final;

  // The ui tree.
  void clear_children();
  bool remove_child(ResourceId child, bool destroy);
  void set_parent(Element* new_parent);
  Element* get_parent() const { return parent; }
  const std::vector<Element*>& get_children() const { return children; }

  // State styles: a style applies while all of its states are on; later ones win.
  // State names are kept as views and must outlive the element (literals).
  void add_style(Style* style, std::string_view state);
  void add_style(Style* style, std::initializer_list<std::string_view> states);
  void set_style_enabled(std::string_view state, bool on);
  bool is_style_enabled(std::string_view state) const;
  std::size_t get_state_style_count() const { return styles.size(); }
  void apply_styles();

  void set_enabled(bool enabled);
  // A new element under a disabled parent starts disabled; the factories
  // call this once the element is whole, so its own Enable handling runs.
  void follow_parent_enabled();
  bool is_enabled() const { return own_enabled && !disabled_from_parent; }

  void set_text_unescaped(std::string_view text);
  void set_attribute(const std::string& name, const std::string& value);
  void set_src(std::string_view src);
  void set_value_attribute(std::string_view value);
  void set_select_value(std::string_view value);
  // A wrapper over the first library child with the tag (non-DOM children
  // included), never registered; throws std::runtime_error when there is none.
  Element get_select_child(std::string_view tag);
  bool is_pseudo_class_set(const std::string& name) const;

  void enable_focus();
  void focus();
  void scroll_into_view(bool smooth);
  void queue_update();
  float get_absolute_left();
  float get_absolute_top();
  float get_offset_top();
  float get_scroll_top();
  float get_client_width();
  float get_client_height();

  // Directional navigation (the document walks these).
  void set_as_navigation_container(NavigationType type);
  void set_nav_wrapping(bool wrapping) { nav_wrapping = wrapping; }
  void set_nav_selected(bool selected) { nav_selected = selected; }
  bool is_nav_container() const { return nav_container; }
  bool is_nav_wrapping() const { return nav_wrapping; }
  bool is_nav_selected() const { return nav_selected; }
  NavigationType get_navigation_type() const { return navigation_type; }
  const std::vector<Element*>& get_nav_children() const { return nav_children; }
  Element* get_nav_parent() const;
  // 2 not reachable (hidden, own flag off, focus none), 1 tabbable, 0 focusable only.
  int get_nav_focus_state() const;
  void rebuild_nav_children(Element* container, Element* focused);
  void collect_tabbable_descendants(Element* container);

  Rml::Element* get_base() const { return base; }
  const std::string& get_id() const { return id; }
  std::uint32_t get_events_mask() const { return events_mask; }
  bool is_wrapper() const { return wrapper; }
  bool is_text_settable() const { return text_settable; }

 protected:
  // The root document owns its children but not its library element.
  void set_owns_children() { wrapper = false; }
  // Adds the listener for the library events that the mask asks for.
  void listen_for_mask();
  void stop_listening();

 private:
  friend class Document;
  friend struct ContextId;
  friend struct ContextAccess;

  void attach_under(Element* new_parent);
  // Out of both trees at once, owning its library element again: how an
  // element waits for its destruction while a handler is still running.
  void detach_until_destroyed();
  void recompute_enabled(bool from_parent);
  void apply_style(const Style& style);
  void deliver(const Event& event) { process_event(event); }
  void translate(Rml::Event& event);

  Rml::Element* base = nullptr;
  Rml::ElementPtr base_owning;
  std::uint32_t events_mask = 0;
  std::vector<Style*> styles;
  std::vector<std::uint32_t> unmet_states;
  std::unordered_set<std::string_view> enabled_states;
  std::unordered_multimap<std::string_view, std::size_t> state_index;
  Element* parent = nullptr;
  std::vector<Element*> children;
  std::string id;
  bool wrapper = false;
  bool base_borrowed = false;    // built over an existing library element
  bool listed_in_parent = false;  // in parent->children
  bool loose = false;             // in the context's loose elements
  bool own_enabled = true;
  bool disabled_attribute = false;
  bool disabled_from_parent = false;
  bool text_settable = false;
  bool nav_container = false;
  bool nav_wrapping = false;
  NavigationType navigation_type = NavigationType::Spatial;
  bool nav_selected = false;
  std::vector<Element*> nav_children;
};

// Escapes text for use as markup: the four entities and line feeds as <br/>.
std::string escape_text(std::string_view text);

}  // namespace ui
