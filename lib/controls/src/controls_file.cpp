#include "controls/controls_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "controls/default_bindings.h"
#include "internal.h"
#include "platform/fs.h"
#include "platform/lock_wait.h"
#include "safe_file.h"

namespace controls {
namespace {

using nlohmann::json;

// A malformed value ends the decoding of the whole document; nothing has
// been applied by then, so the loader can fall back cleanly.
struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

template <typename T>
T integer_of(const json& v, bool allow_bool, const char* what) {
  if (allow_bool && v.is_boolean()) return v.get<bool>() ? T(1) : T(0);
  if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<T>(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return static_cast<T>(v.get<std::uint64_t>());
  if (v.is_number_float()) {
    // Fractions are cut toward zero; a value no integer can hold is refused
    // (converting it would be undefined).
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d) || d < static_cast<double>(std::numeric_limits<T>::min()) ||
        d > static_cast<double>(std::numeric_limits<T>::max()))
      throw Malformed(std::string(what) + " is out of range");
    return static_cast<T>(d);
  }
  throw Malformed(std::string(what) + " is not a number");
}

// One game input's entry: either "take the defaults" or up to two bindings.
struct InputRead {
  bool use_default = true;
  int count = 0;
  InputField fields[2];
};
struct MappingsRead {
  bool present = false;  // value was an object holding the member
  InputRead inputs[game_input_count];
};

MappingsRead decode_mappings(const json& value, const std::string& member) {
  MappingsRead m;
  if (!value.is_object() || !value.contains(member)) return m;
  m.present = true;
  const json& mv = value[member];
  for (int i = 0; i < game_input_count; ++i) {
    const std::string& key = input_json_key(i);
    if (!mv.is_object() || !mv.contains(key) || !mv[key].is_array()) continue;
    const json& list = mv[key];
    InputRead& r = m.inputs[i];
    r.use_default = false;
    r.count = static_cast<int>(std::min<std::size_t>(list.size(), 2));
    for (int k = 0; k < r.count; ++k) {
      const json& b = list[static_cast<std::size_t>(k)];
      if (!b.is_object() || !b.contains("input_type") || !b.contains("input_id"))
        throw Malformed("binding of " + key + " is not an object with input_type and input_id");
      r.fields[k].type = integer_of<std::uint32_t>(b["input_type"], false, "input_type");
      r.fields[k].id = integer_of<std::int32_t>(b["input_id"], true, "input_id");
    }
  }
  return m;
}

void apply_mappings(const MappingsRead& m, int profile, int device) {
  for (int i = 0; i < game_input_count; ++i) {
    const InputRead& r = m.inputs[i];
    if (r.use_default) {
      const auto& list = default_mapping(device, i);
      for (std::size_t k = 0; k < 2 && k < list.size(); ++k)
        set_profile_binding(profile, i, static_cast<int>(k), list[k]);
    } else {
      for (int k = 0; k < r.count; ++k) set_profile_binding(profile, i, k, r.fields[k]);
    }
  }
}

void reset_to_defaults(int profile, int device) {
  for (int i = 0; i < game_input_count; ++i) reset_input_bindings(profile, device, i);
}

std::string string_member(const json& obj, const char* name) {
  if (!obj.contains(name)) return {};
  const json& v = obj[name];
  if (!v.is_string()) throw Malformed(std::string(name) + " is not a string");
  return v.get<std::string>();
}

struct ProfileRecord {
  std::string key;
  std::string name;
  int device = Controller;
  bool custom = false;
  MappingsRead mappings;
};
struct ControllerRecord {
  ControllerIdentity identity;
  std::string profile_key;
};
struct Document {
  bool legacy = false;
  MappingsRead legacy_keyboard;
  MappingsRead legacy_controller;
  std::vector<ProfileRecord> profiles;
  std::vector<ControllerRecord> controllers;
  bool controllers_missing = false;
};

// Reads what the loader will use, checking every type on the way.
Document decode(const json& doc) {
  Document d;
  if (!doc.is_object() || !doc.contains("version")) {
    d.legacy = true;
    d.legacy_keyboard = decode_mappings(doc, "keyboard");
    d.legacy_controller = decode_mappings(doc, "controller");
    return d;
  }
  // Without a profile list nothing in the file could be used, and the
  // single-player profiles would be left without bindings.
  if (!doc.contains("profiles") || !doc["profiles"].is_array()) throw Malformed("\"profiles\" is not an array");
  for (const json& e : doc["profiles"]) {
    if (!e.is_object()) throw Malformed("a profile entry is not an object");
    ProfileRecord p;
    p.key = string_member(e, "key");
    p.name = string_member(e, "name");
    int device = no_device;
    if (e.contains("device")) device = e["device"].is_string() && e["device"] == "Keyboard" ? Keyboard : Controller;
    if (e.contains("custom")) {
      if (!e["custom"].is_boolean()) throw Malformed("custom is not a boolean");
      p.custom = e["custom"].get<bool>();
    }
    if (p.key.empty() || p.name.empty() || device == no_device) continue;
    p.device = device;
    p.mappings = decode_mappings(e, "mappings");
    d.profiles.push_back(std::move(p));
  }
  if (!doc.contains("controllers") || !doc["controllers"].is_array()) {
    d.controllers_missing = true;
    return d;
  }
  for (const json& e : doc["controllers"]) {
    if (!e.is_object() || !e.contains("guid") || !e["guid"].is_object() || !e.contains("profile") ||
        !e["profile"].is_string())
      continue;
    ControllerRecord c;
    c.identity = identity_from_json(e["guid"]);
    c.profile_key = e["profile"].get<std::string>();
    d.controllers.push_back(std::move(c));
  }
  return d;
}

// Returns the load's result.
bool apply(const Document& d, int keyboard_sp, int controller_sp) {
  if (d.legacy) {
    if (d.legacy_keyboard.present)
      apply_mappings(d.legacy_keyboard, keyboard_sp, Keyboard);
    else
      reset_to_defaults(keyboard_sp, Keyboard);
    if (d.legacy_controller.present)
      apply_mappings(d.legacy_controller, controller_sp, Controller);
    else
      reset_to_defaults(controller_sp, Controller);
    return true;
  }
  // A single-player profile the file does not list would otherwise be left
  // without any binding: it gets its defaults.
  bool listed_keyboard = false, listed_controller = false;
  for (const ProfileRecord& p : d.profiles) {
    listed_keyboard = listed_keyboard || p.key == "keyboard_sp";
    listed_controller = listed_controller || p.key == "controller_sp";
  }
  if (!listed_keyboard) reset_to_defaults(keyboard_sp, Keyboard);
  if (!listed_controller) reset_to_defaults(controller_sp, Controller);
  for (const ProfileRecord& p : d.profiles) {
    const int index = get_or_add_profile(p.key, p.name, p.device, p.custom);
    // The profile keeps the device it was created with when the key existed.
    const int device = profile_device(index);
    if (p.mappings.present)
      apply_mappings(p.mappings, index, device);
    else
      reset_to_defaults(index, device);
  }
  if (d.controllers_missing) return false;
  for (const ControllerRecord& c : d.controllers) {
    const int index = find_profile(c.profile_key);
    if (index >= 0) remember_controller_profile(c.identity, index);
  }
  return true;
}

// Refused: no regular file to read (said in the caller's line); Broken: a
// file whose contents are no controls document.
enum class ReadOutcome { Missing, Refused, Broken, Ok };

ReadOutcome read_document(const std::filesystem::path& path, Document& out, std::string& why,
                          std::string* raw = nullptr) {
  std::string text;
  switch (detail::read_whole_file(path, text, why)) {
    case detail::ReadResult::Missing: return ReadOutcome::Missing;
    case detail::ReadResult::Refused: return ReadOutcome::Refused;
    case detail::ReadResult::Ok: break;
  }
  if (raw != nullptr) *raw = text;
  std::istringstream in(std::move(text));
  json doc;
  if (!parse_json_stream(in, doc)) {
    why = "is not valid JSON";
    return ReadOutcome::Broken;
  }
  try {
    out = decode(doc);
  } catch (const std::exception& e) {
    why = std::string("holds a malformed value (") + e.what() + ")";
    return ReadOutcome::Broken;
  }
  return ReadOutcome::Ok;
}

const char* device_text(int device) { return device == Keyboard ? "Keyboard" : "Controller"; }

// What the file holds, in the form a load leaves in the store: every
// profile with its 50 bindings and each remembered controller's profile.
struct Controls {
  std::vector<InputProfile> profiles;
  std::vector<std::pair<ControllerIdentity, std::string>> controllers;  // the profile by key
};

Controls from_store() {
  Controls c;
  c.profiles = detail::snapshot_profiles();
  for (const ControllerEntry& e : remembered_controllers())
    if (e.profile >= 0 && static_cast<std::size_t>(e.profile) < c.profiles.size())
      c.controllers.emplace_back(e.identity, c.profiles[static_cast<std::size_t>(e.profile)].key);
  return c;
}

InputProfile* find_in(std::vector<InputProfile>& profiles, const std::string& key) {
  for (InputProfile& p : profiles)
    if (p.key == key) return &p;
  return nullptr;
}
const InputProfile* find_in(const std::vector<InputProfile>& profiles, const std::string& key) {
  return find_in(const_cast<std::vector<InputProfile>&>(profiles), key);
}
template <typename List>
auto find_controller(List& list, const ControllerIdentity& identity) {
  return std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.first == identity; });
}

// The same rules as apply(), on a copy instead of the store.
Controls resolve(const Document& d) {
  Controls c;
  // Profiles are added by reference into a growing list: used at once.
  auto add = [&](const std::string& key, const std::string& name, int device, bool custom) -> InputProfile& {
    if (InputProfile* p = find_in(c.profiles, key)) return *p;
    InputProfile p;
    p.key = key;
    p.name = name;
    p.device = static_cast<InputDevice>(device);
    p.custom = custom;
    c.profiles.push_back(std::move(p));
    return c.profiles.back();
  };
  auto fill = [](InputProfile& p, const MappingsRead* m) {
    for (int i = 0; i < game_input_count; ++i) {
      if (m != nullptr && !m->inputs[i].use_default) {
        for (int k = 0; k < m->inputs[i].count; ++k) p.mappings[i][k] = m->inputs[i].fields[k];
        continue;
      }
      const auto& list = default_mapping(p.device, i);
      for (std::size_t k = 0; k < 2; ++k) p.mappings[i][k] = k < list.size() ? list[k] : InputField{};
    }
  };
  // A single-player profile the file does not list has its defaults; one
  // it lists starts empty, as a fresh load leaves it.
  for (const auto& [key, name, device] : {std::tuple{"keyboard_sp", "Keyboard (SP)", Keyboard},
                                          std::tuple{"controller_sp", "Controller (SP)", Controller}}) {
    InputProfile& p = add(key, name, device, false);
    const auto is_it = [key = key](const ProfileRecord& r) { return r.key == key; };
    if (std::none_of(d.profiles.begin(), d.profiles.end(), is_it)) fill(p, nullptr);
  }
  for (const ProfileRecord& r : d.profiles) {
    InputProfile& p = add(r.key, r.name, r.device, r.custom);
    fill(p, r.mappings.present ? &r.mappings : nullptr);
  }
  for (const ControllerRecord& r : d.controllers) {
    if (find_in(c.profiles, r.profile_key) == nullptr) continue;
    auto it = find_controller(c.controllers, r.identity);
    if (it != c.controllers.end())
      it->second = r.profile_key;
    else
      c.controllers.emplace_back(r.identity, r.profile_key);
  }
  return c;
}

bool same_bindings(const InputProfile& a, const InputProfile& b, int input) {
  return a.mappings[input][0] == b.mappings[input][0] && a.mappings[input][1] == b.mappings[input][1];
}

// Another copy of the program may have written the file since this one read
// it: what this copy changed since (against `known`, what it read or last
// wrote) goes over the file's contents, binding by binding, and what the file
// lacks is added; the rest of the file stays as the other copy left it.
void merge_changes(Controls& disk, const Controls& mine, const Controls* known) {
  for (const InputProfile& p : mine.profiles) {
    const InputProfile* before = known != nullptr ? find_in(known->profiles, p.key) : nullptr;
    InputProfile* there = find_in(disk.profiles, p.key);
    if (there == nullptr) {
      disk.profiles.push_back(p);
      continue;
    }
    if (before == nullptr || before->name != p.name) there->name = p.name;
    if (before == nullptr || before->custom != p.custom) there->custom = p.custom;
    for (int i = 0; i < game_input_count; ++i)
      if (before == nullptr || !same_bindings(*before, p, i))
        for (int k = 0; k < 2; ++k) there->mappings[i][k] = p.mappings[i][k];
  }
  for (const auto& entry : mine.controllers) {
    if (known != nullptr) {
      auto before = find_controller(known->controllers, entry.first);
      if (before != known->controllers.end() && before->second == entry.second) continue;
    }
    auto there = find_controller(disk.controllers, entry.first);
    if (there != disk.controllers.end())
      there->second = entry.second;
    else
      disk.controllers.push_back(entry);
  }
}

json to_document(const Controls& c) {
  json doc = json::object();
  doc["version"] = 3;
  json profiles = json::array();
  for (const InputProfile& p : c.profiles) {
    json e = json::object();
    e["key"] = p.key;
    e["name"] = p.name;
    e["device"] = device_text(p.device);
    e["custom"] = p.custom;
    json mappings = json::object();
    for (int i = 0; i < game_input_count; ++i) {
      json pair = json::array();
      for (int k = 0; k < 2; ++k)
        pair.push_back({{"input_type", p.mappings[i][k].type}, {"input_id", p.mappings[i][k].id}});
      mappings[input_json_key(i)] = std::move(pair);
    }
    e["mappings"] = std::move(mappings);
    profiles.push_back(std::move(e));
  }
  doc["profiles"] = std::move(profiles);
  json controllers = json::array();
  for (const auto& [identity, key] : c.controllers) {
    json guid = {{"serial", identity.serial},
                 {"vendor", identity.vendor},
                 {"product", identity.product},
                 {"version", identity.version},
                 {"crc16", identity.crc16}};
    controllers.push_back({{"guid", std::move(guid)}, {"profile", key}});
  }
  doc["controllers"] = std::move(controllers);
  return doc;
}

std::string text_of(const json& doc) {
  // Names and serials come from outside; bytes that are not UTF-8 are
  // replaced instead of failing the whole save.
  return doc.dump(4, ' ', false, json::error_handler_t::replace);
}

// What this copy read from the file or last wrote to it.
struct Known {
  std::mutex mutex;
  std::optional<Controls> controls;
};
Known& known() {
  static Known k;
  return k;
}
void remember_store() {
  Controls now = from_store();
  std::lock_guard lock(known().mutex);
  known().controls = std::move(now);
}

}  // namespace

namespace detail {
void reset_controls_file() {
  std::lock_guard lock(known().mutex);
  known().controls.reset();
}
}  // namespace detail

bool parse_json_stream(std::istream& in, json& out) {
  if (!in.good()) return false;
  try {
    in >> out;  // stops after the first complete value
  } catch (const json::exception&) {
    return false;
  }
  return true;
}

bool read_json_with_backup(const std::filesystem::path& path, json& out) {
  for (const std::filesystem::path& p : {path, detail::backup_path(path)}) {
    std::string text, why;
    if (detail::read_whole_file(p, text, why) != detail::ReadResult::Ok) continue;
    std::istringstream in(std::move(text));
    if (parse_json_stream(in, out)) return true;
  }
  return false;
}

bool write_json_with_backup(const std::filesystem::path& path, const json& value) {
  return detail::write_file_safely(path, text_of(value));
}

ControllerIdentity identity_from_json(const json& guid) {
  if (!guid.is_object()) throw Malformed("guid is not an object");
  for (const char* name : {"serial", "vendor", "product", "version", "crc16"})
    if (!guid.contains(name)) throw Malformed(std::string("guid has no ") + name);
  if (!guid["serial"].is_string()) throw Malformed("serial is not a string");
  return make_identity(guid["serial"].get<std::string>(), integer_of<std::uint32_t>(guid["vendor"], true, "vendor"),
                       integer_of<std::uint32_t>(guid["product"], true, "product"),
                       integer_of<std::uint32_t>(guid["version"], true, "version"),
                       integer_of<std::uint32_t>(guid["crc16"], true, "crc16"));
}

bool read_profile_mappings(const json& value, int profile, int device, const std::string& member) {
  MappingsRead m;
  try {
    m = decode_mappings(value, member);
  } catch (const std::exception&) {
    return false;
  }
  if (!m.present) return false;
  apply_mappings(m, profile, device);
  return true;
}

namespace {
bool read_and_apply(const std::filesystem::path& path, int keyboard_sp, int controller_sp) {
  Document doc;
  std::string why;
  const ReadOutcome main = read_document(path, doc, why);
  if (main == ReadOutcome::Ok) return apply(doc, keyboard_sp, controller_sp);

  const auto bak = detail::backup_path(path);
  std::string bak_why;
  Document backup_doc;
  const ReadOutcome backup = read_document(bak, backup_doc, bak_why);
  const bool backup_ok = backup == ReadOutcome::Ok;
  using platform::fs::UsedInstead;
  // A file of the player's that holds no controls goes aside before any
  // save can put the defaults over it or push it out of the backup.
  if (main == ReadOutcome::Broken)
    platform::fs::set_aside_unread(path, why, backup_ok ? UsedInstead::Backup : UsedInstead::Defaults,
                                   backup_ok ? "loaded its backup instead" : "using the default bindings");
  if (backup == ReadOutcome::Broken)
    platform::fs::set_aside_unread(bak, bak_why, UsedInstead::Defaults, "using the default bindings");
  if (backup_ok) {
    if (main == ReadOutcome::Refused)
      std::fprintf(stderr, "[ZVK] Controls file \"%s\" %s; loaded its backup instead\n", path.string().c_str(),
                   why.c_str());
    return apply(backup_doc, keyboard_sp, controller_sp);
  }
  if (main == ReadOutcome::Refused || (backup == ReadOutcome::Refused && main != ReadOutcome::Broken)) {
    std::fprintf(stderr, "[ZVK] Controls file \"%s\" %s and its backup %s; using the default bindings\n",
                 path.string().c_str(), main == ReadOutcome::Refused ? why.c_str() : "is missing",
                 backup == ReadOutcome::Refused ? bak_why.c_str()
                                                : (backup == ReadOutcome::Broken ? "was set aside" : "is missing"));
    // What is no file stays where it is; the player hears why it was not read.
    const bool main_refused = main == ReadOutcome::Refused;
    platform::fs::report_unread({main_refused ? path : bak, {}, main_refused ? why : bak_why, UsedInstead::Defaults});
  }
  reset_to_defaults(keyboard_sp, Keyboard);
  reset_to_defaults(controller_sp, Controller);
  return false;
}

}  // namespace

bool load_controls_config(const std::filesystem::path& path) {
  const int keyboard_sp = get_or_add_profile("keyboard_sp", "Keyboard (SP)", Keyboard, false);
  const int controller_sp = get_or_add_profile("controller_sp", "Controller (SP)", Controller, false);
  set_default_profiles(keyboard_sp, controller_sp);
  set_player_profile(0, controller_sp, Controller);
  set_player_profile(0, keyboard_sp, Keyboard);

  const bool read = read_and_apply(path, keyboard_sp, controller_sp);
  remember_store();
  return read;
}

namespace {
// The merge and the write, with the folder's lock held (or none to be had).
bool write_merged(const std::filesystem::path& path, const Controls& mine) {
  Controls merged = mine;
  std::string on_disk;
  Document doc;
  std::string why;
  const ReadOutcome read = read_document(path, doc, why, &on_disk);
  // Broken since it was loaded (edited by hand, say): kept aside, and the
  // bindings held now written in its place.
  if (read == ReadOutcome::Broken)
    platform::fs::set_aside_unread(path, why, platform::fs::UsedInstead::Held, "writing the bindings held now");
  if ((read == ReadOutcome::Ok || read_document(detail::backup_path(path), doc, why) == ReadOutcome::Ok) &&
      !doc.legacy) {
    merged = resolve(doc);
    std::lock_guard lock(known().mutex);
    merge_changes(merged, mine, known().controls ? &*known().controls : nullptr);
  }
  const std::string text = text_of(to_document(merged));
  // Nothing changed and nothing missing: the file is left alone.
  const bool written = (read == ReadOutcome::Ok && text == on_disk) || detail::write_file_safely(path, text);
  if (written) {
    std::lock_guard lock(known().mutex);
    known().controls = mine;
  }
  return written;
}
}  // namespace

bool save_controls_config(const std::filesystem::path& path) {
  // Another copy reads and writes the file under the same lock. The save
  // comes from the UI's thread: while another copy holds the folder, it
  // waits on the lock-waiting thread instead.
  auto written = std::make_shared<bool>(false);
  platform::fs::LockedJob job{path.parent_path(), path.string(),
                              platform::fs::waiting_for(path),
                              [path, mine = from_store(), written] { *written = write_merged(path, mine); },
                              [path](platform::fs::LockOutcome) { platform::fs::report_not_locked(path); }};
  return platform::fs::run_locked_or_later(std::move(job)) == platform::fs::JobRan::Now && *written;
}

}  // namespace controls
