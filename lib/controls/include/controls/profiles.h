#pragma once
// The profile store (named binding sets per device kind), each player's two
// profile indices, and the identity by which a physical controller is known
// again in a later run. Safe to use from the UI, main and game threads.
#include <SDL_gamecontroller.h>

#include <cstdint>
#include <string>
#include <vector>

#include "controls/game_input.h"

namespace controls {

inline constexpr int max_players = 128;

struct InputProfile {
  std::string key;  // unique; the profile's name in the controls file
  std::string name;
  InputDevice device = Controller;
  InputField mappings[game_input_count][2] = {};
  bool custom = false;
};

// A live reference to one stored binding. Reads and writes are whole: a
// reader on another thread sees the old or the new binding, never a mix.
class BindingRef {
 public:
  InputField get() const;
  operator InputField() const { return get(); }
  BindingRef& operator=(const InputField& value);
  BindingRef& operator=(const BindingRef& other) { return *this = other.get(); }
  BindingRef(const BindingRef&) = default;

 private:
  friend BindingRef profile_binding(int, int, int);
  BindingRef(int profile, int input, int slot) : profile_(profile), input_(input), slot_(slot) {}
  int profile_;
  int input_;
  int slot_;  // 2 or more: the shared spare binding
};

// --- profile store -------------------------------------------------------
// Existing key: returns its index and changes nothing.
int get_or_add_profile(const std::string& key, const std::string& name, int device, bool custom);
int find_profile(const std::string& key);  // -1 when absent
int profile_count();
std::string profile_name(int profile);
std::string profile_key(int profile);
int profile_device(int profile);
bool profile_custom(int profile);
std::vector<int> profiles_for_device(int device);  // custom profiles only

// Game inputs of 25 or more throw std::out_of_range in these four.
BindingRef profile_binding(int profile, int input, int slot);
void set_profile_binding(int profile, int input, int slot, InputField binding);
void clear_input_bindings(int profile, int input);
void reset_input_bindings(int profile, int device, int input);
// Keyboard profiles of assigned multiplayer players reset to empty; every
// other profile to the device defaults.
void reset_profile_bindings(int profile, int device);

// Copies all 50 bindings of a profile in one go; false for a bad index.
bool copy_profile_bindings(int profile, InputField (&out)[game_input_count][2]);

void set_player_profile(int player, int profile, int device);
int player_profile(int player, int device);
int default_controller_profile();  // "controller_sp", -1 before loading
int default_keyboard_profile();    // "keyboard_sp", -1 before loading
void set_default_profiles(int keyboard, int controller);

std::string player_keyboard_profile_key(int player);
std::string player_keyboard_profile_name(int player);
int player_keyboard_profile(int player);

// ORs the N64 button bit of every held button input of the profile.
void add_profile_buttons(int profile, int player, std::uint16_t& buttons);
// N64 button bit driven by a game input, 0 for the stick, menu and chat inputs.
std::uint16_t n64_button_bit(int input);

// --- controller identity ---------------------------------------------------
struct ControllerIdentity {
  std::uint64_t hash = 0;  // 0: no controller
  std::string serial;
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::uint32_t version = 0;
  std::uint32_t crc16 = 0;
  // An identity is known by its hash alone.
  friend bool operator==(const ControllerIdentity& a, const ControllerIdentity& b) { return a.hash == b.hash; }
};

struct ControllerEntry {
  ControllerIdentity identity;
  std::int32_t profile = -1;
};

// XXH3-64 (seed 0) of the four numbers as 32-bit little-endian values; the
// serial takes no part, so one model and version shares one identity.
std::uint64_t identity_hash(std::uint32_t vendor, std::uint32_t product, std::uint32_t version, std::uint32_t crc16);
ControllerIdentity make_identity(std::string serial, std::uint32_t vendor, std::uint32_t product,
                                 std::uint32_t version, std::uint32_t crc16);
ControllerIdentity controller_identity(SDL_GameController* controller);
std::string controller_identity_key(const ControllerIdentity& identity);

int remember_controller_profile(const ControllerIdentity& identity, int profile);
int find_controller_entry(const ControllerIdentity& identity);
int controller_profile(SDL_GameController* controller);
std::vector<ControllerEntry> remembered_controllers();

// Controllers plugged in during single-player mode without a remembered
// profile; they get one when single-player mode ends.
void add_unprofiled_controller(const ControllerIdentity& identity);
std::vector<ControllerIdentity> unprofiled_controllers();
// The controller's own profile (key from its identity), created with the
// controller defaults when absent.
int get_or_create_controller_profile(const ControllerIdentity& identity);

}  // namespace controls
