/*
 * Builds the settings modal from the registry's pending tabs and gives the rest of the program
 * access to it. init_modal() needs the configs loaded and turns each pending tab into a modal tab;
 * config tabs get a page builder and leave handlers that find their section by id. It then
 * installs a bridge through which the registry enables, selects and queries tabs. Until that has
 * run, opening or fetching the modal throws.
 */
#include <stdexcept>

#include "runtime/game_start.h"
#include "runtime/run_state.h"
#include "ui/config/modal.h"
#include "ui/config_page_options.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"

namespace ui::config {
namespace {
// Null until init_modal() has built every tab; outside callers go through checked_modal(), which
// throws instead of dereferencing null.
TabbedModal* modal = nullptr;

std::runtime_error no_modal() { return std::runtime_error("Config modal has not been initialized."); }

TabbedModal& checked_modal() {
  if (!modal) throw no_modal();
  return *modal;
}

void close_checked_modal() { checked_modal().close(); }

// The tab's page: its section's options, looked up by id each time since the
// store may only be reached through the registry.
ContentsBuilder options_page_builder(std::string id) {
  return [id](const ContextId& context, Element* parent) {
    Config* section = find_config_by_id(id);
    if (!section)
      throw std::runtime_error("No config with ID '" + id + "' has been added to the config modal.");
    context.make<ConfigPageOptionsMenu>(parent, section, true);
  };
}

// A section held for confirmation asks before its tab is left; the others
// may always go.
CanClose confirm_before_leaving(std::string id, std::string name) {
  return [id, name](TabCloseContext how) {
    Config& section = get_config_by_id(id);
    // Returning false refuses the leave while the prompt is up, so the answer has to finish the
    // job: for CloseModal it closes the modal itself, for any other leave it only saves or
    // reverts.
    if (!section.requires_confirmation() || !section.has_pending_changes()) return true;
    const bool closing = how == TabCloseContext::CloseModal;
    open_choice_prompt(
        name + " options have unapplied changes.", "Would you like to apply or discard the changes?", "Apply",
        "Discard",
        [id, closing] {
          // Settle the changes before closing: a close that ran this check again with changes
          // still pending would ask a second time.
          get_config_by_id(id).save();
          if (closing) close_checked_modal();
        },
        [id, closing] {
          get_config_by_id(id).revert_pending_values();
          if (closing) close_checked_modal();
        },
        ButtonStyle(3), ButtonStyle(5), prompt_focus_cancel);
    return false;
  };
}

// Sections without confirmation are written on every leave, changed or not.
OnClose save_on_leave(std::string id) {
  return [id](TabCloseContext) {
    Config& section = get_config_by_id(id);
    // A section with confirmation is written only by the prompt's Apply, so discarded values are
    // not saved here.
    if (!section.requires_confirmation()) section.save();
  };
}

void empty_page(const ContextId& context, Element* parent) { context.make<ConfigPage>(parent, 0u); }

// Callers from outside the modal (the launcher, netplay) may have another
// context open: the change happens in the modal's own.
template <class F>
void in_modal_context(F&& change) {
  // Declared first so that it is destroyed last, after the modal's context has been closed again.
  ContextSuspension previous;
  modal->context_id.open();
  change();
  modal->context_id.close();
}

std::string tab_id_at_current(const TabbedModal& m) {
  const std::int32_t c = m.current_tab;
  // With three tabs, index 2 gives the last id, while -1 or 3 gives an empty string.
  return c >= 0 && c < std::int32_t(m.tabs.size()) ? m.tabs[std::size_t(c)].id : std::string();
}

void add_header_icons(TabbedModal& m) {
  ContextId context = get_current_context();
  Container* right = m.header->right;
  IconButton* quit = context.make<IconButton>(right, "icons/Quit.svg", ButtonStyle(6), 56);
  quit->add_pressed_callback([] {
    if (runtime::game_started())
      open_quit_game_prompt();
    else
      runtime::request_exit();
  });
  // Checked once while the modal is built: a restart handler set later gets no button.
  if (has_restart_handler()) {
    IconButton* restart = context.make<IconButton>(right, "icons/Reset.svg", ButtonStyle(6), 56);
    restart->add_pressed_callback([] {
      if (runtime::game_started())
        open_restart_game_prompt();
      else
        run_restart_handler();
    });
  }
  IconButton* close = context.make<IconButton>(right, "icons/X.svg", ButtonStyle(6), 56);
  close->add_pressed_callback(close_checked_modal);
}
}  // namespace

void init_modal() {
  if (!configs_loaded())
    throw std::runtime_error("Configurations have not been loaded. Call ui::config::finalize() first.");
  if (modal) throw std::runtime_error("Config modal has already been initialized.");
  ContextSuspension previous;
  TabbedModal* m = TabbedModal::create(ModalType::Plain);
  const ContextId context = m->context_id;
  context.open();
  for (const PendingTab& tab : pending_tabs()) {
    ContentsBuilder contents = tab.contents;
    CanClose can_close = tab.can_close;
    OnClose on_close = tab.on_close;
    // Config tabs ignore the callbacks they were registered with; the section's id supplies all
    // three.
    if (tab.config_tab) {
      contents = options_page_builder(tab.id);
      can_close = confirm_before_leaving(tab.id, tab.name);
      on_close = save_on_leave(tab.id);
    }
    // The controls and mods pages come later; until then their tabs show an
    // empty page frame.
    auto builder = [contents](ContextId c, Element* parent) {
      ContextId inner = c;
      if (contents) contents(inner, parent);
      // Tests what was actually made, so a builder that adds nothing gets the empty frame too.
      if (parent->get_children().empty()) empty_page(inner, parent);
    };
    m->add_tab(tab.name, tab.id, builder, can_close, on_close);
    if (tab.disabled) m->set_tab_enabled(tab.id, false);
  }
  m->set_active_tab(0);
  add_header_icons(*m);
  context.close();
  // Set only once the tabs and icons are complete, so a throw above leaves it null, and before the
  // bridge, whose callbacks dereference it unchecked.
  modal = m;
  install_modal_bridge(
      {[](std::string_view id, bool enabled) {
         in_modal_context([&] { modal->set_tab_enabled(std::string(id), enabled); });
       },
       [](std::string_view id) { in_modal_context([&] { modal->set_active_tab(std::string(id)); }); },
       [] { return tab_id_at_current(*modal); }});
}

void open_modal() { checked_modal().open(); }
TabbedModal* get_modal() { return &checked_modal(); }
ContextId modal_context_id() { return checked_modal().context_id; }

// Only forgets the pointer so that init_modal() can run again; the modal is not destroyed here.
void reset_modal_for_tests() { modal = nullptr; }
}  // namespace ui::config
