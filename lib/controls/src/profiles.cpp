/*
 * Keeps the input profiles, which give every game input two binding slots, and records which
 * profile belongs to which player and known controller. Callers hold integer profile indices:
 * get_or_add_profile hands one out for a string key, and bindings, player assignments and
 * remembered controllers refer back to it. Indices stay valid because profiles are only appended
 * until reset_profiles replaces the store. For a pad read, add_profile_buttons copies a profile's
 * bindings out and turns the pressed ones into N64 button bits. The lock is not recursive, so
 * functions that take it must not be called with it held.
 */
#include "controls/profiles.h"

#include <xxhash.h>

#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_map>

#include "controls/default_bindings.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "internal.h"

namespace controls {
namespace {

struct IdentityHasher {
  std::size_t operator()(const ControllerIdentity& i) const { return static_cast<std::size_t>(i.hash); }
};

// The UI thread edits bindings and adds profiles, the main thread stores scan
// results and per-controller profiles, the game thread reads bindings during
// pad reads. One reader-writer lock covers the whole store; profiles live in a
// deque so that growth never moves an existing one. Per-player indices are
// atomics because the game thread reads them on every pad read.
struct Store {
  std::shared_mutex mutex;
  std::deque<InputProfile> profiles;
  std::unordered_map<std::string, int> by_key;
  // Indexed by device number, so Controller and Keyboard must be 0 and 1 in some order; holds
  // custom profiles only, in the order they were added.
  std::vector<int> custom[2];
  InputField spare;
  std::vector<ControllerEntry> remembered;
  // Hash to position in remembered; entries are never removed or reordered, so a position stays
  // right.
  std::unordered_map<std::uint64_t, std::size_t> remembered_by_hash;
  std::vector<ControllerIdentity> unprofiled;

  std::atomic<int> sp_keyboard{-1};
  std::atomic<int> sp_controller{-1};
  // These start at 0, not -1 like the two above, so a player who was never given a profile reads
  // as index 0.
  std::array<std::atomic<int>, max_players> player_controller{};
  std::array<std::atomic<int>, max_players> player_keyboard{};
};

// Built on first use, so that no static initialiser elsewhere can reach it
// unbuilt; tests replace it whole (detail::reset_*).
Store*& store_slot() {
  static Store* p = new Store;
  return p;
}
Store& store() { return *store_slot(); }

void check_input(int input) {
  if (input < 0 || input >= game_input_count) throw std::out_of_range("game input out of range");
}

bool valid_profile(const Store& s, int profile) {
  return profile >= 0 && static_cast<std::size_t>(profile) < s.profiles.size();
}

// Defaults are read before the store lock is taken: they have their own.
void fill_defaults(InputField (&slots)[2], int device, int input) {
  // A default list shorter than two leaves the rest empty: one default gives that binding in slot
  // 0 and an empty InputField in slot 1. Entries past the second are ignored.
  const auto& list = default_mapping(device, input);
  slots[0] = list.size() > 0 ? list[0] : InputField{};
  slots[1] = list.size() > 1 ? list[1] : InputField{};
}

// Indexed by game input number, so the order must follow that numbering: input 4 gives 0x8000,
// input 9 gives 0x1000. A 0 marks an input with no button, which add_profile_buttons skips.
constexpr std::uint16_t button_bits[game_input_count] = {
    0, 0, 0, 0,                              // stick directions
    0x8000, 0x4000, 0x2000, 0x0020, 0x0010,  // A B Z L R
    0x1000,                                  // START
    0x0008, 0x0004, 0x0002, 0x0001,          // C up, down, left, right
    0x0800, 0x0400, 0x0200, 0x0100,          // D-pad up, down, left, right
    0, 0, 0, 0, 0, 0, 0,                     // menu inputs and chat
};

}  // namespace

// The slot is tested before the profile, so a bad slot reads the spare even when the profile is
// invalid too. input_ is not tested here; profile_binding checks it when it makes the reference.
InputField BindingRef::get() const {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  if (slot_ >= 2 || slot_ < 0) return s.spare;
  if (!valid_profile(s, profile_)) return {};
  return s.profiles[static_cast<std::size_t>(profile_)].mappings[input_][slot_];
}

BindingRef& BindingRef::operator=(const InputField& value) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  if (slot_ >= 2 || slot_ < 0) {
    s.spare = value;
  } else if (valid_profile(s, profile_)) {
    s.profiles[static_cast<std::size_t>(profile_)].mappings[input_][slot_] = value;
  }
  return *this;
}

// Lookup and insert share one exclusive lock, so two threads asking for the same key get the same
// index. For a key that exists, name, device and custom are ignored.
int get_or_add_profile(const std::string& key, const std::string& name, int device, bool custom) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  auto it = s.by_key.find(key);
  if (it != s.by_key.end()) return it->second;
  InputProfile p;
  p.key = key;
  p.name = name;
  p.device = static_cast<InputDevice>(device);
  p.custom = custom;
  s.profiles.push_back(std::move(p));
  int index = static_cast<int>(s.profiles.size() - 1);
  s.by_key.emplace(key, index);
  if (custom && (device == Controller || device == Keyboard)) s.custom[device].push_back(index);
  return index;
}

int find_profile(const std::string& key) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  auto it = s.by_key.find(key);
  return it == s.by_key.end() ? -1 : it->second;
}

int profile_count() {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return static_cast<int>(s.profiles.size());
}

std::string profile_name(int profile) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return valid_profile(s, profile) ? s.profiles[static_cast<std::size_t>(profile)].name : std::string();
}

std::string profile_key(int profile) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return valid_profile(s, profile) ? s.profiles[static_cast<std::size_t>(profile)].key : std::string();
}

int profile_device(int profile) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return valid_profile(s, profile) ? s.profiles[static_cast<std::size_t>(profile)].device : no_device;
}

bool profile_custom(int profile) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return valid_profile(s, profile) && s.profiles[static_cast<std::size_t>(profile)].custom;
}

std::vector<int> profiles_for_device(int device) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  if (device != Controller && device != Keyboard) return {};
  return s.custom[device];
}

// Neither profile nor slot is checked here; the reference looks the profile up again on each read
// or write.
BindingRef profile_binding(int profile, int input, int slot) {
  check_input(input);
  return BindingRef(profile, input, slot);
}

void set_profile_binding(int profile, int input, int slot, InputField binding) {
  check_input(input);
  if (slot < 0 || slot >= 2) return;
  auto& s = store();
  std::unique_lock lock(s.mutex);
  if (valid_profile(s, profile)) s.profiles[static_cast<std::size_t>(profile)].mappings[input][slot] = binding;
}

void clear_input_bindings(int profile, int input) {
  check_input(input);
  auto& s = store();
  std::unique_lock lock(s.mutex);
  if (!valid_profile(s, profile)) return;
  auto& m = s.profiles[static_cast<std::size_t>(profile)].mappings[input];
  m[0] = {};
  m[1] = {};
}

void reset_input_bindings(int profile, int device, int input) {
  check_input(input);
  InputField slots[2];
  fill_defaults(slots, device, input);
  auto& s = store();
  std::unique_lock lock(s.mutex);
  if (!valid_profile(s, profile)) return;
  auto& m = s.profiles[static_cast<std::size_t>(profile)].mappings[input];
  m[0] = slots[0];
  m[1] = slots[1];
}

// A keyboard profile belonging to one of the currently assigned players is emptied instead of
// getting the defaults; it is recognised by comparing its index with the profile under each
// player's key. device picks the defaults and is not compared with the profile's own.
void reset_profile_bindings(int profile, int device) {
  bool empty = false;
  if (device == Keyboard) {
    const int assigned = static_cast<int>(assigned_player_count());
    for (int n = 0; n < assigned && !empty; ++n) empty = find_profile(player_keyboard_profile_key(n)) == profile;
  }
  // The whole table is prepared before the exclusive lock, as find_profile and default_mapping
  // take locks of their own; the copy below then replaces all bindings in one step for readers.
  InputField fresh[game_input_count][2] = {};
  if (!empty)
    for (int i = 0; i < game_input_count; ++i) fill_defaults(fresh[i], device, i);
  auto& s = store();
  std::unique_lock lock(s.mutex);
  if (!valid_profile(s, profile)) return;
  std::memcpy(s.profiles[static_cast<std::size_t>(profile)].mappings, fresh, sizeof fresh);
}

bool copy_profile_bindings(int profile, InputField (&out)[game_input_count][2]) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  if (!valid_profile(s, profile)) return false;
  std::memcpy(out, s.profiles[static_cast<std::size_t>(profile)].mappings, sizeof out);
  return true;
}

// The profile index is stored unchecked, so readers of it must cope with one that does not exist;
// other devices are ignored.
void set_player_profile(int player, int profile, int device) {
  if (player < 0 || player >= max_players) return;
  auto& s = store();
  if (device == Controller) s.player_controller[static_cast<std::size_t>(player)].store(profile);
  if (device == Keyboard) s.player_keyboard[static_cast<std::size_t>(player)].store(profile);
}

int player_profile(int player, int device) {
  if (player < 0 || player >= max_players) return -1;
  auto& s = store();
  if (device == Controller) return s.player_controller[static_cast<std::size_t>(player)].load();
  if (device == Keyboard) return s.player_keyboard[static_cast<std::size_t>(player)].load();
  return -1;
}

int default_controller_profile() { return store().sp_controller.load(); }
int default_keyboard_profile() { return store().sp_keyboard.load(); }
void set_default_profiles(int keyboard, int controller) {
  store().sp_keyboard.store(keyboard);
  store().sp_controller.store(controller);
}

// The key counts players from 0 and the name from 1: player 0 has key keyboard_mp_player_0 and
// name Keyboard (Player 1).
std::string player_keyboard_profile_key(int player) { return "keyboard_mp_player_" + std::to_string(player); }
std::string player_keyboard_profile_name(int player) {
  return "Keyboard (Player " + std::to_string(player + 1) + ")";
}

// The first lookup needs only the shared lock. If another thread adds the key in between,
// get_or_add_profile finds it and returns the same index. No default bindings are filled in here.
int player_keyboard_profile(int player) {
  const std::string key = player_keyboard_profile_key(player);
  int found = find_profile(key);
  if (found >= 0) return found;
  return get_or_add_profile(key, player_keyboard_profile_name(player), Keyboard, false);
}

std::uint16_t n64_button_bit(int input) {
  return input >= 0 && input < game_input_count ? button_bits[input] : 0;
}

// Works on a copy so that the store is not locked while any_input_pressed runs. Bits are only
// added: with buttons at 0x0001 and the input for 0x8000 pressed, the result is 0x8001.
void add_profile_buttons(int profile, int player, std::uint16_t& buttons) {
  if (profile < 0) return;
  InputField m[game_input_count][2];
  if (!copy_profile_bindings(profile, m)) return;
  for (int i = 0; i < game_input_count; ++i) {
    if (button_bits[i] != 0 && any_input_pressed(player, m[i], 2)) buttons |= button_bits[i];
  }
}

// --- controller identity ---------------------------------------------------

std::uint64_t identity_hash(std::uint32_t vendor, std::uint32_t product, std::uint32_t version, std::uint32_t crc16) {
  // The bytes are laid out low byte first whatever the machine's byte order, so the hash input is
  // the same everywhere: 0x1234 becomes 34 12 00 00.
  unsigned char bytes[16];
  const std::uint32_t values[4] = {vendor, product, version, crc16};
  for (int v = 0; v < 4; ++v)
    for (int b = 0; b < 4; ++b) bytes[v * 4 + b] = static_cast<unsigned char>(values[v] >> (8 * b));
  return XXH3_64bits(bytes, sizeof bytes);
}

ControllerIdentity make_identity(std::string serial, std::uint32_t vendor, std::uint32_t product,
                                 std::uint32_t version, std::uint32_t crc16) {
  ControllerIdentity id;
  id.serial = std::move(serial);
  id.vendor = vendor;
  id.product = product;
  id.version = version;
  id.crc16 = crc16;
  // The serial stays out of the hash, so pads differing only in serial share one remembered entry,
  // though controller_identity_key gives them separate profile keys.
  id.hash = identity_hash(vendor, product, version, crc16);
  return id;
}

ControllerIdentity controller_identity(SDL_GameController* controller) {
  SDL_Joystick* joystick = controller != nullptr ? SDL_GameControllerGetJoystick(controller) : nullptr;
  if (joystick == nullptr) return {};
  const char* serial = SDL_JoystickGetSerial(joystick);
  Uint16 vendor = 0, product = 0, version = 0, crc16 = 0;
  SDL_GetJoystickGUIDInfo(SDL_JoystickGetGUID(joystick), &vendor, &product, &version, &crc16);
  return make_identity(serial != nullptr ? serial : "", vendor, product, version, crc16);
}

std::string controller_identity_key(const ControllerIdentity& identity) {
  return "SERIAL_" + identity.serial + "_VID_" + std::to_string(identity.vendor) + "_PID_" +
         std::to_string(identity.product) + "_VERSION_" + std::to_string(identity.version) + "_CRC16_" +
         std::to_string(identity.crc16);
}

// Returns the position in the remembered list, not a profile index. For a known hash only the
// profile is replaced; the identity stays as first stored.
int remember_controller_profile(const ControllerIdentity& identity, int profile) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  auto it = s.remembered_by_hash.find(identity.hash);
  if (it != s.remembered_by_hash.end()) {
    s.remembered[it->second].profile = profile;
    return static_cast<int>(it->second);
  }
  s.remembered.push_back({identity, profile});
  s.remembered_by_hash.emplace(identity.hash, s.remembered.size() - 1);
  return static_cast<int>(s.remembered.size() - 1);
}

int find_controller_entry(const ControllerIdentity& identity) {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  auto it = s.remembered_by_hash.find(identity.hash);
  return it == s.remembered_by_hash.end() ? -1 : static_cast<int>(it->second);
}

int controller_profile(SDL_GameController* controller) {
  if (controller == nullptr) return -1;
  ControllerIdentity id;
  {
    // A replugged pad's old handle is closed under this lock.
    std::lock_guard input(detail::input_mutex());
    id = controller_identity(controller);
  }
  // The input mutex is released before the store lock is taken, so this function never holds both.
  // A hash of 0 counts as no identity.
  if (id.hash == 0) return -1;
  auto& s = store();
  std::shared_lock lock(s.mutex);
  auto it = s.remembered_by_hash.find(id.hash);
  return it == s.remembered_by_hash.end() ? -1 : s.remembered[it->second].profile;
}

std::vector<ControllerEntry> remembered_controllers() {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return s.remembered;
}

void add_unprofiled_controller(const ControllerIdentity& identity) {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  // An equal entry is overwritten in place, so adding the same pad repeatedly lists it once.
  for (auto& e : s.unprofiled) {
    if (e == identity) {
      e = identity;
      return;
    }
  }
  s.unprofiled.push_back(identity);
}

std::vector<ControllerIdentity> unprofiled_controllers() {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return s.unprofiled;
}

int get_or_create_controller_profile(const ControllerIdentity& identity) {
  const std::string key = controller_identity_key(identity);
  int found = find_profile(key);
  if (found >= 0) return found;
  int index = get_or_add_profile(key, "Controller", Controller, false);
  // Only a profile that was not found above gets defaults; an existing one keeps the bindings it
  // has.
  reset_profile_bindings(index, Controller);
  return index;
}

namespace detail {
std::vector<ControllerIdentity> take_unprofiled_controllers() {
  auto& s = store();
  std::unique_lock lock(s.mutex);
  std::vector<ControllerIdentity> out;
  // Reading and emptying happen under one exclusive lock, so an identity added at the same time is
  // either returned now or kept for the next call.
  out.swap(s.unprofiled);
  return out;
}

void reset_profiles() {
  // Tests only: no other thread may be inside the store.
  Store* old = store_slot();
  store_slot() = new Store;
  delete old;
}
}  // namespace detail

}  // namespace controls

namespace controls::detail {
int remembered_profile(const ControllerIdentity& identity) {
  if (identity.hash == 0) return -1;
  auto& s = store();
  std::shared_lock lock(s.mutex);
  auto it = s.remembered_by_hash.find(identity.hash);
  return it == s.remembered_by_hash.end() ? -1 : s.remembered[it->second].profile;
}
}  // namespace controls::detail

namespace controls::detail {
// The copy keeps deque order, so element i is the profile with index i.
std::vector<InputProfile> snapshot_profiles() {
  auto& s = store();
  std::shared_lock lock(s.mutex);
  return {s.profiles.begin(), s.profiles.end()};
}
}  // namespace controls::detail
