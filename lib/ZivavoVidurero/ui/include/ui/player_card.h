#pragma once
// The card of one local player: its number, its device and, on the controls
// page, its profile with an Edit Profile button; or its compact form in the
// assignment modal, following the assignment as it happens. What it knows of
// players, devices and profiles it asks of the input library.
#include <functional>

#include "ui/basic_elements.h"
#include "ui/select.h"

namespace ui {

class PlayerCard : public Element {
 public:
  PlayerCard(ResourceId id, Element* parent, int player, bool assignment_mode);
  ~PlayerCard() override;
  std::string_view get_type_name() override { return "PlayerCard"; }
  void process_event(const Event& event) override;
  // Called by the assignment modal on each of its updates.
  void update_assignment_state();
  void update_device_icon();
  void add_multiplayer_pill();

  int get_icon_state() const { return icon_state; }
  Element* get_body() const { return body; }
  Svg* get_device_icon() const { return device_icon; }
  PillButton* get_add_player_pill() const { return add_player_pill; }
  Button* get_edit_profile_button() const { return edit_profile_button; }
  Select* get_profile_select() const { return profile_select; }

  // Set by the owner.
  bool focus_edit_profile_pending = false;
  std::function<void(int player, int profile)> on_profile_changed;
  std::function<void(int player)> on_edit_profile;

 private:
  Element* body = nullptr;
  Svg* device_icon = nullptr;
  PillButton* add_player_pill = nullptr;
  Button* edit_profile_button = nullptr;
  Select* profile_select = nullptr;
  int player_index;
  bool assignment_mode;
  int icon_state = 0;
  bool was_next_slot = false;
  bool instant_scroll_pending = false;
};

}  // namespace ui
