#pragma once
// Shared between the library's own files only.
#include <SDL_gamecontroller.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controls/binding_scan.h"
#include "controls/profiles.h"
#include "controls/services.h"

namespace controls::detail {

// Guards the open-controller map, the controller snapshot and every SDL call
// on a handle that a removal might close. Taken before the assignment lock,
// never while the profile store lock is held.
std::mutex& input_mutex();

// A copy of the installed services; empty entries answer "no UI".
Services services();
// The installed set itself, for callers that make several calls in a row.
std::shared_ptr<const Services> current_services();
bool ui_input_captured();
double deadzone_percent();
double mouse_sensitivity_percent();
bool rumble_option_present();
double rumble_percent();
bool mouse_sensitivity_option_present();
bool ui_mouse_active();
bool inspector_shown();

// Binding scan, for the event pump: the pump decides on one reading of the
// scan and ends that scan only.
void finish_scan(const ScanState& seen, InputField binding);
bool scan_accepts(const ScanState& seen, int instance_id);

// Player assignment, for the device layer. The caller holds input_mutex.
SDL_GameController* committed_controller(int player);
bool slot_holds(SDL_GameController* controller);
// Rank of the committed slot that holds the handle (lower: earlier among
// equal GUIDs), for choosing which unplugged handle a returning pad takes.
long long slot_rank(SDL_GameController* controller);
void reattach(SDL_GameController* old_handle, SDL_GameController* fresh);

// Device layer, for the assignment. The caller holds input_mutex.
void sweep_detached_locked();

// Rumble step for one player (or every controller in single-player mode).
void rumble_player(int player, bool single_player, std::uint16_t amplitude);

std::vector<ControllerIdentity> take_unprofiled_controllers();
int remembered_profile(const ControllerIdentity& identity);
std::vector<InputProfile> snapshot_profiles();

void reset_defaults();
void reset_profiles();
void reset_devices();
void reset_assignment();
void reset_rumble();
void reset_services();
void reset_scan();
void reset_pump();
void reset_controls_file();

}  // namespace controls::detail
