#pragma once
// Full-screen dialogs in contexts of their own: a dimmed backdrop, a centred
// window with a header bar and a body, and a bar along the bottom that shows,
// for every menu action the dialog answers, its label and the glyphs of the
// keys or buttons bound to it. A tabbed modal puts a tab bar in the header
// and builds the active tab's contents into the body one update pass after
// the tab changes; a tab may refuse being left.
//
// Owners open `context_id` before they touch any element of a modal.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ui/config_page_elements.h"
#include "ui/element.h"
#include "ui/ui_context.h"

namespace ui {

enum class ModalType : std::uint32_t { Plain = 0 };
enum class TabCloseContext : std::uint32_t { SwitchTab = 0, CloseModal = 1 };

class ModalOverlay : public Element {
 public:
  ModalOverlay(ResourceId id, Element* parent);
  ~ModalOverlay() override;
  std::string_view get_type_name() override { return "ModalOverlay"; }
  void process_event(const Event&) override {}

  Element* created_under;
};

struct MenuActionEntry {
  std::function<void()> callback;
  std::string label;
};

struct MenuActionHash {
  std::size_t operator()(MenuAction action) const { return std::hash<std::uint32_t>()(std::uint32_t(action)); }
};

class Modal : public Element {
 public:
  // Each makes a context of its own and builds the modal in it.
  static Modal* create(ModalType type);

  Modal(ResourceId id, Element* parent, ContextId context, ModalType type);
  ~Modal() override;
  std::string_view get_type_name() override { return "Modal"; }
  void process_event(const Event& event) override;
  virtual void open();
  // False when the modal refused to close.
  virtual bool close();

  // Both need the modal's context open.
  void add_menu_action(MenuAction action, std::function<void()> callback, std::string label);
  void rebuild_action_prompts();
  void set_on_close(std::function<void()> callback) { on_close = std::move(callback); }

  bool is_open = false;
  Element* window = nullptr;
  ConfigHeaderFooter* header = nullptr;
  ModalOverlay* overlay = nullptr;
  Element* body = nullptr;
  Element* prompt_bar = nullptr;
  ModalType modal_type;
  std::function<void()> on_close;
  std::unordered_map<MenuAction, MenuActionEntry, MenuActionHash> menu_actions;
  std::int32_t prompt_device = 2;
  std::int32_t prompt_profile = -1;
  ContextId context_id;

 private:
  struct PromptSource {
    std::int32_t device;
    std::int32_t profile;
  };
  static PromptSource prompt_source();
};

struct TabContext {
  virtual ~TabContext() = default;
  std::string label;
  std::string id;
  std::function<void(ContextId, Element*)> builder;
  std::function<bool(TabCloseContext)> can_close;
  std::function<void(TabCloseContext)> on_close;
};

class TabbedModal : public Modal {
 public:
  static TabbedModal* create(ModalType type);

  TabbedModal(ResourceId id, Element* parent, ContextId context, ModalType type);
  ~TabbedModal() override;
  std::string_view get_type_name() override { return "TabbedModal"; }
  void process_event(const Event& event) override;
  void open() override;
  bool close() override;

  // Needs the modal's context open.
  void add_tab(std::string label, std::string id, std::function<void(ContextId, Element*)> builder,
               std::function<bool(TabCloseContext)> can_close = {},
               std::function<void(TabCloseContext)> on_close = {});
  void set_active_tab(std::int32_t index);
  void set_active_tab(const std::string& id);
  void set_tab_enabled(const std::string& id, bool enabled);

  std::vector<TabContext> tabs;
  TabSet* tab_set = nullptr;
  std::int32_t built_tab = -1;
  std::int32_t current_tab = -1;

 protected:
  std::int32_t initialize_tab(TabContext& tab);

 private:
  void switch_tab(std::int32_t index);
  void fit_tab_bar();
  void step_tab(std::int32_t step);
  std::int32_t find_tab(const std::string& id) const;
};

}  // namespace ui
