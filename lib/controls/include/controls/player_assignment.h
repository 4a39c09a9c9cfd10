#pragma once
// Which device drives which player: the committed assignment, the pending one
// filled while the assign-players modal is open, and single-player mode in
// which every device drives player 1.
#include <SDL_events.h>
#include <SDL_gamecontroller.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace controls {

inline constexpr std::uint64_t min_assigned_players = 1;
inline constexpr std::uint64_t max_assigned_players = 4;
inline constexpr int assignment_slots = 128;

// A copy of one slot as it stood when read.
struct PlayerSlot {
  SDL_GameController* controller = nullptr;  // null for the keyboard or an empty slot
  bool keyboard = false;
  std::uint64_t assigned_at = 0;  // ns, monotonic clock: last claim or re-claim
};

bool is_single_player();
std::uint64_t max_player_count();
std::uint64_t assigned_player_count();
bool enough_players_assigned();
PlayerSlot player_slot(int player, bool pending);
bool is_player_assigned(int player, bool pending);
int player_device_kind(int player, bool pending);  // 0 controller, 1 keyboard, 2 none
bool is_assigning_players();
bool pending_assignment_complete();
bool pending_assignment_short();
bool is_next_pending_slot(int slot);
bool pending_has_keyboard();
std::uint64_t pending_slot_age(int slot);

void set_single_player(bool on);
void begin_player_assignment();
void cancel_player_assignment();
void commit_player_assignment();
void set_players_changed_callback(std::function<void()> callback);

// "keyboard" or "pad:" + GUID text + ":" + n, n counting the opened
// controllers of the same GUID that come before it in SDL's device order.
std::vector<std::string> describe_player_assignment();
bool restore_player_assignment(const std::vector<std::string>& texts);

void add_pending_keyboard();
// Per-event step of the event pump (main thread).
void handle_assignment_event(const SDL_Event& event);

std::vector<SDL_GameController*> list_open_controllers();
std::string controller_guid_text(SDL_GameController* controller);
void create_pending_controller_profiles();

}  // namespace controls
