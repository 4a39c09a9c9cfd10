#pragma once
// The modal shown while local players are assigned: one compact card per
// possible player, following the input layer's pending assignment, and the
// buttons to keep the current players, start again or confirm. It lives in a
// UI context of its own, built once at UI start and shown over the settings
// modal by the controls page.
//
// Built, opened and driven on the UI thread; closed by the input layer from
// the main thread once an assignment has ended.
#include <vector>

#include "ui/basic_elements.h"
#include "ui/player_card.h"

namespace ui {

class AssignPlayersModal : public Element {
 public:
  AssignPlayersModal(ResourceId id, Element* parent);
  ~AssignPlayersModal() override;
  std::string_view get_type_name() override { return "AssignPlayersModal"; }
  void process_event(const Event& event) override;

  void rebuild_player_cards();
  void update_buttons();
  void hold_focus(bool hold);
  void retry();

  bool open = false;
  Element* card_area = nullptr;
  Element* focus_holder = nullptr;
  std::vector<PlayerCard*> player_cards;
  Button* keep_button = nullptr;
  Button* retry_button = nullptr;
  Button* confirm_button = nullptr;
  // An assignment was running at the last Update: when it is found stopped
  // (the input layer ends it on Escape without closing the modal), the
  // buttons are brought back to their idle state.
  bool saw_assignment = false;
};

// UI thread, once, at UI start.
void init_assign_players_modal();
// UI thread; each does nothing before init. Whatever context the caller has
// open is open again when they return.
void open_assign_players_modal();
// Main thread (the input layer) or the UI thread.
void close_assign_players_modal();

AssignPlayersModal* get_assign_players_modal();
ContextId assign_players_modal_context();
// Tests: forget the modal (its context is destroyed with all contexts).
void reset_assign_players_modal_for_tests();

}  // namespace ui
