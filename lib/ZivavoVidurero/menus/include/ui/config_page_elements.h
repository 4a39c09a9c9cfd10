#pragma once
// The bars and the tab bar that settings pages and tabbed modals are built
// from. A header or footer bar holds a left and a right container for its
// owner's controls; a tab set keeps exactly one tab active (or none) and
// steps between enabled tabs with wrap-around.
#include <functional>
#include <string_view>
#include <vector>

#include "ui/basic_elements.h"

namespace ui {

class ConfigHeaderFooter : public Element {
 public:
  ConfigHeaderFooter(ResourceId id, Element* parent, bool header);
  ~ConfigHeaderFooter() override;
  std::string_view get_type_name() override { return "ConfigHeaderFooter"; }

  Container* left = nullptr;
  Container* right = nullptr;
};

class ConfigBody : public Element {
 public:
  ConfigBody(ResourceId id, Element* parent);
  ~ConfigBody() override;
  std::string_view get_type_name() override { return "ConfigBody"; }

  Element* left = nullptr;
  Element* right = nullptr;
};

// A settings page: header bar, two-column body, footer bar, with the header
// and the footer hidden until the page shows them.
class ConfigPage : public Element {
 public:
  ConfigPage(ResourceId id, Element* parent, std::uint32_t events_mask);
  ~ConfigPage() override;
  std::string_view get_type_name() override { return "ConfigPage"; }

  ConfigHeaderFooter* show_header();
  void hide_header();
  // The footer's own rounded corners then shape the page's bottom.
  ConfigHeaderFooter* show_footer();
  void hide_footer();

  ConfigHeaderFooter* header = nullptr;
  ConfigBody* body = nullptr;
  ConfigHeaderFooter* footer = nullptr;
};

class Tab : public Element {
 public:
  Tab(ResourceId id, Element* parent, std::int32_t index, std::string_view label,
      std::function<void(std::int32_t)> on_select);
  ~Tab() override;
  std::string_view get_type_name() override { return "Tab"; }
  void process_event(const Event& event) override;
  void set_active(bool active);
  // The label's type and the side padding at this share of their size.
  void set_scale(float scale);

  Style hover_style{no_resource}, checked_style{no_resource}, focus_style{no_resource}, disabled_style{no_resource};
  std::int32_t index;
  bool active = false;
  std::function<void(std::int32_t)> on_select;
  Label* label = nullptr;
  Element* indicator = nullptr;
  bool enabled = true;
};

class TabSet : public Element {
 public:
  TabSet(ResourceId id, Element* parent);
  ~TabSet() override;
  std::string_view get_type_name() override { return "TabSet"; }

  void set_on_change(std::function<void(std::int32_t)> callback);
  std::int32_t add_tab(std::string_view label);
  // Nothing for the active index or one past the end; -1 leaves no tab active.
  void set_active_tab(std::int32_t index, bool notify);
  void focus_active_tab();
  // The next enabled tab from start in the step's direction, wrapping; the
  // start itself counts only after a full circle; -1 when none is enabled.
  std::int32_t find_enabled_tab(std::int32_t start, std::int32_t step) const;
  void set_tab_enabled(std::int32_t index, bool enabled);
  // Shrinks the tabs' labels until the bar takes no more than `width`
  // pixels, and lets them grow back to their own size when there is room.
  void fit_to(float width);

  std::vector<Tab*> tabs;
  float scale = 1.0f;
  std::function<void(std::int32_t)> on_change;
  std::int32_t active_tab = -1;
};

}  // namespace ui
