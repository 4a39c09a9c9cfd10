#pragma once
// The right-hand side of the mods menu: the selected mod's picture, name,
// version, authors and description, its enable toggle with a note on why
// the toggle may be locked, and "Configure". It shows what the menu hands it
// and reports the user's actions through two callbacks; it never asks the
// mod system itself. Every text a mod supplies is shown as plain text.
#include <functional>
#include <string>

#include "runtime/mods.h"
#include "ui/basic_elements.h"
#include "ui/toggle.h"

namespace ui {

enum class ScrollDirection : std::uint32_t { Horizontal = 0, Vertical = 1 };

// A box that scrolls its overflow along one axis.
class ScrollContainer : public Element {
 public:
  ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction);
  ~ScrollContainer() override;
  std::string_view get_type_name() override { return "ScrollContainer"; }
};

class ModDetailsPanel : public Element {
 public:
  ModDetailsPanel(ResourceId id, Element* parent);
  ~ModDetailsPanel() override;
  std::string_view get_type_name() override { return "ModDetailsPanel"; }

  // A load failure from the last game start takes the note's place, since
  // it says why the mod did nothing though enabled.
  void set_mod_details(const runtime::mods::ModSummary& summary, const std::string& thumbnail_name, bool enabled,
                       bool toggle_usable, bool locked, bool configurable, runtime::mods::FlagReason flag_reason,
                       const std::string& load_failure = {});
  void disable_toggle();
  void set_mod_toggled_callback(std::function<void(bool)> callback) { toggled_callback = std::move(callback); }
  void set_mod_configure_pressed_callback(std::function<void()> callback) {
    configure_callback = std::move(callback);
  }

  runtime::mods::ModSummary shown_mod;
  Container* thumbnail_box = nullptr;
  Image* thumbnail = nullptr;
  Container* header = nullptr;
  Container* title_box = nullptr;
  Label* title_label = nullptr;
  Label* version_label = nullptr;
  ScrollContainer* body = nullptr;
  Label* description_label = nullptr;
  Label* authors_label = nullptr;
  Container* footer = nullptr;
  Container* toggle_row = nullptr;
  Toggle* enable_toggle = nullptr;
  Label* note_label = nullptr;
  Button* configure_button = nullptr;

 private:
  std::function<void(bool)> toggled_callback;
  std::function<void()> configure_callback;
};

// "Authors:" and the names, the first after a space, the rest after ", ".
std::string authors_text(const std::vector<std::string>& authors);

}  // namespace ui
