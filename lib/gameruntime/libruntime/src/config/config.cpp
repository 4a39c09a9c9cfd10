/*
 * Keeps typed options with their current, pending and live values, and carries them to and from a
 * JSON settings file. A setter stores under mutex_, lets it go to call the change callback, then
 * applies the disable and hide rules; UI changes are queued as notices. Saving commits pending
 * values and merges what changed into the file on disk, while loading picks between the file and
 * its backup. An option's index names the same entry in options_, current_, pending_ and live_, so
 * options must be defined before load. Methods ending in _locked expect the caller to hold mutex_.
 */
#include "runtime/config/config.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <limits>
#include <memory>
#include <stdexcept>

#include "platform/fs.h"
#include "platform/lock_wait.h"
#include "platform/safe_write.h"
#include "runtime/config/safe_write.h"
#include "runtime/plain_name.h"

namespace runtime::config {
namespace {
// Shared by every Config in the process. Its mutex is separate from a Config's own mutex_, and the
// code here never holds both at once, so the two have no lock order to keep.
struct FolderState {
  std::mutex mutex;
  std::filesystem::path data_folder;
  std::string runtime_version;
};
FolderState& folder_state() {
  static FolderState state;
  return state;
}

// Only A to Z are folded, whatever the locale; other bytes, UTF-8 included, must match exactly.
// "High" equals "hIGH", but an accented capital does not equal its small letter.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Precision 0 stores a signed 32-bit integer; the fraction is dropped. Out of
// range or not-a-number values would be undefined to convert, so they are
// pinned to the nearest representable integer (0 for NaN).
std::int32_t to_stored_integer(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// This number is compared with OptionValue's variant index, so the enumerators of OptionKind must
// stay in the order of the variant's alternatives.
std::size_t kind_index(OptionKind kind) { return static_cast<std::size_t>(kind); }

// A document is usable when it is an object (and a mod config's "storage",
// when present, is one too).
bool usable_document(const nlohmann::json& doc, bool mod_config) {
  if (!doc.is_object()) return false;
  if (mod_config) {
    auto it = doc.find("storage");
    if (it != doc.end() && !it->is_object()) return false;
  }
  return true;
}

// A missing member and an explicit null look the same to the caller, and value_from_json takes
// both as "use the default". The static null lets a reference be returned in either case.
const nlohmann::json& member_or_null(const nlohmann::json& source, const std::string& id) {
  static const nlohmann::json null_value;
  if (!source.is_object()) return null_value;
  auto it = source.find(id);
  return it == source.end() ? null_value : *it;
}

// A plain config keeps its values at the top level, a mod's under "storage". A mod file without
// that member reads as an empty object, so its options take their defaults. The result may point
// into doc, which must outlive it.
const nlohmann::json& values_source(const nlohmann::json& doc, bool mod_config) {
  static const nlohmann::json empty_object = nlohmann::json::object();
  if (!mod_config) return doc;
  auto it = doc.find("storage");
  return it == doc.end() ? empty_object : *it;
}

// Unusable: a file was read but holds no settings document (`why` says
// so, completing "<file> ..."); Refused: the path holds something that is
// no file, or one too large to read, said in its own line.
enum class FileRead { Missing, Refused, Unusable, Good };
FileRead read_document(const std::filesystem::path& path, nlohmann::json& doc, bool mod_config, std::string& why) {
  std::string text;
  switch (runtime::read_checked(path, text)) {
    case runtime::ReadOutcome::Missing: return FileRead::Missing;
    case runtime::ReadOutcome::Refused: return FileRead::Refused;
    case runtime::ReadOutcome::Ok: break;
  }
  // With exceptions turned off, a syntax error comes back as a discarded value, which the next
  // test catches.
  doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) {
    why = "is not valid JSON";
    return FileRead::Unusable;
  }
  if (!usable_document(doc, mod_config)) {
    why = mod_config ? "is not a JSON object with an object \"storage\"" : "is not a JSON object";
    return FileRead::Unusable;
  }
  return FileRead::Good;
}

// A mod's file is its own only when it names the mod: two long ids alike
// at their start share the start of their names, and one mod's file (or
// backup) must never give another its values.
bool names_mod(const nlohmann::json& doc, const std::string& mod_id) {
  auto id = doc.find("mod_id");
  return id != doc.end() && id->is_string() && id->get_ref<const std::string&>() == mod_id;
}

// A rule naming an option that was never defined is dropped.
void add_rule(const IdIndex& ids, DependencyTable& table, std::string_view dependent, std::string_view controlling,
              std::vector<OptionValue> values) {
  auto d = ids.find(dependent);
  auto c = ids.find(controlling);
  if (d == ids.end() || c == ids.end()) return;
  table.add(d->second, c->second, std::move(values));
}

}  // namespace

void set_data_folder(const std::filesystem::path& folder) {
  std::lock_guard lock(folder_state().mutex);
  folder_state().data_folder = folder;
}

std::filesystem::path config_folder(bool mod_config) {
  std::lock_guard lock(folder_state().mutex);
  return mod_config ? folder_state().data_folder / "mod_config" : folder_state().data_folder;
}

void set_runtime_version_text(std::string text) {
  std::lock_guard lock(folder_state().mutex);
  folder_state().runtime_version = std::move(text);
}

OptionValue default_from_details(const OptionDef& def) {
  switch (def.kind) {
    case OptionKind::Enum: return std::get<EnumDetails>(def.details).default_value;
    case OptionKind::Number: return std::get<NumberDetails>(def.details).default_value;
    case OptionKind::String: return std::get<StringDetails>(def.details).default_value;
    case OptionKind::Bool: return std::get<BoolDetails>(def.details).default_value;
  }
  return {};
}

// Trigger values are kept per dependent, not per pair: a later call for the same dependent in this
// table replaces them.
void DependencyTable::add(std::size_t dependent, std::size_t controlling, std::vector<OptionValue> values) {
  dependents[controlling].insert(dependent);
  triggers[dependent] = std::move(values);
}

// file_name_ is built from the member id_, because the parameter has been moved from by then; id_
// must therefore be declared before it.
Config::Config(std::string display_name, std::string id, bool requires_confirmation)
    : display_name_(std::move(display_name)),
      id_(std::move(id)),
      requires_confirmation_(requires_confirmation),
      file_name_(id_ + ".json") {}

// A mutex can't be moved, so this object starts with its own and takes the rest through the
// assignment below.
Config::Config(Config&& other) noexcept { *this = std::move(other); }

Config& Config::operator=(Config&& other) noexcept {
  if (this == &other) return *this;
  // Both mutexes are taken together by scoped_lock's deadlock-avoiding order, so two threads that
  // assign a pair of configs in opposite directions don't block each other forever.
  std::scoped_lock lock(mutex_, other.mutex_);
  display_name_ = std::move(other.display_name_);
  id_ = std::move(other.id_);
  requires_confirmation_ = other.requires_confirmation_;
  modified_ = std::move(other.modified_);
  unwritten_ = std::move(other.unwritten_);
  loaded_ = other.loaded_;
  mod_config_ = other.mod_config_;
  file_name_ = std::move(other.file_name_);
  mod_version_ = std::move(other.mod_version_);
  options_ = std::move(other.options_);
  current_ = std::move(other.current_);
  live_ = std::move(other.live_);
  pending_ = std::move(other.pending_);
  callbacks_ = std::move(other.callbacks_);
  after_load = std::move(other.after_load);
  after_save = std::move(other.after_save);
  notices_ = std::move(other.notices_);
  disabled_ = std::move(other.disabled_);
  hidden_ = std::move(other.hidden_);
  disabled_reasons_ = std::move(other.disabled_reasons_);
  disabled_enum_values_ = std::move(other.disabled_enum_values_);
  readers_ = std::move(other.readers_);
  writers_ = std::move(other.writers_);
  return *this;
}

// The id comes later through set_mod_id. The mod_config_ flag decides the folder, puts the values
// under "storage" and makes load ask that the file name this mod.
Config Config::construct_for_mod() {
  Config c("Mod Config", "", false);
  c.mod_config_ = true;
  return c;
}

void Config::set_mod_id(std::string id) {
  std::lock_guard lock(mutex_);
  id_ = std::move(id);
  file_name_ = id_ + ".json";
}

void Config::set_mod_version(std::string version) {
  std::lock_guard lock(mutex_);
  mod_version_ = std::move(version);
}

std::string Config::mod_version() const {
  std::lock_guard lock(mutex_);
  return mod_version_;
}

bool Config::loaded() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

// An empty path means that this config has no file: load then takes the defaults, and
// write_changes leaves it to write_file to say that nothing was saved.
std::filesystem::path Config::file_path() const {
  if (!mod_config_) return config_folder(false) / file_name_;
  // A mod's id names its settings file; an id that is no plain file name
  // names none, or a mod could write over the program's own files. Every
  // id the opener takes gets a name that fits the folder, by the rule of
  // the backup's and staged file's names beside it.
  if (!runtime::plain_file_name(id_)) return {};
  return platform::fs::fitted_file(config_folder(true), id_ + ".json");
}

// ---- definitions ----

void Config::define_option(OptionDef def) {
  // Done before the lock and before any member changes, so a throw leaves the config as it was.
  OptionValue def_value = default_from_details(def);  // throws on a details/kind mismatch
  std::lock_guard lock(mutex_);
  // The size before the push is the new option's index. Each parallel container below grows by
  // exactly one; leaving one out would shift later options against each other. def.id is read
  // before def is moved away.
  const std::size_t index = options_.options.size();
  options_.id_index[def.id] = index;
  options_.options.push_back(std::move(def));
  current_.push_back(def_value);
  live_.emplace_back(0);
  // current_ already holds this value, so the call finds no difference and does not mark the
  // option unwritten. It is made for the live copy, which would otherwise stay 0.
  set_current_locked(index, current_.back());
  pending_.push_back(std::move(def_value));
}

void Config::define_enum_option(std::string id, std::string name, std::string description,
                                std::vector<EnumChoice> choices, std::uint32_t default_value, bool hidden) {
  define_option({std::move(id), std::move(name), std::move(description), hidden, OptionKind::Enum,
                 EnumDetails{std::move(choices), default_value}});
}

void Config::define_number_option(std::string id, std::string name, std::string description, double min,
                                  double max, double step, std::int32_t precision, bool percent,
                                  double default_value, bool hidden) {
  define_option({std::move(id), std::move(name), std::move(description), hidden, OptionKind::Number,
                 NumberDetails{min, max, step, precision, percent, default_value}});
}

void Config::define_percent_option(std::string id, std::string name, std::string description,
                                   double default_value, bool hidden) {
  // Precision 0 makes a percentage go to the file as a whole number: 75.0 is written as 75.
  define_number_option(std::move(id), std::move(name), std::move(description), 0, 100, 1, 0, true, default_value,
                       hidden);
}

void Config::define_string_option(std::string id, std::string name, std::string description,
                                  std::string default_value, bool hidden) {
  define_option({std::move(id), std::move(name), std::move(description), hidden, OptionKind::String,
                 StringDetails{std::move(default_value)}});
}

void Config::define_bool_option(std::string id, std::string name, std::string description, bool default_value,
                                bool hidden) {
  define_option({std::move(id), std::move(name), std::move(description), hidden, OptionKind::Bool,
                 BoolDetails{default_value}});
}

// ---- lookup ----

std::optional<std::size_t> Config::index_of(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return std::nullopt;
  return it->second;
}

bool Config::has_option(std::string_view id) const { return index_of(id).has_value(); }

// Throws for an unknown id, where the value getters return a default-constructed OptionValue. The
// reference is used after the lock is released, so don't keep it across a later definition or
// description change.
const OptionDef& Config::option_by_id(std::string_view id) const {
  auto index = index_of(id);
  if (!index) throw std::out_of_range("Option ID not found: " + std::string(id));
  return options_.options[*index];
}

const OptionDef& Config::option_at(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= options_.options.size())
    throw std::out_of_range("Option index out of range: " + std::to_string(index));
  return options_.options[index];
}

OptionValue Config::default_value_of(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return {};
  return default_from_details(options_.options[it->second]);
}

OptionList Config::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

std::size_t Config::option_count() const {
  std::lock_guard lock(mutex_);
  return options_.options.size();
}

std::string Config::description_of(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < options_.options.size() ? options_.options[index].description : std::string();
}

// ---- values ----

OptionValue Config::value_locked(std::size_t index, Store store) const {
  // Without confirmation pending_ isn't kept up to date, so a request for the pending value
  // answers with the option's default. Code that commits must check requires_confirmation_ first,
  // or that default would replace the player's value.
  if (store == Store::Pending && !requires_confirmation_) return default_from_details(options_.options[index]);
  return store == Store::Pending ? pending_[index] : current_[index];
}

OptionValue Config::stored_value_of(std::string_view id, Store store) const {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return {};
  return value_locked(it->second, store);
}

OptionValue Config::value_of(std::string_view id) const { return stored_value_of(id, Store::Current); }

namespace {
// Packs a value into 64 bits so that one atomic load can read it without the mutex. A double keeps
// its exact bit pattern (1.0 becomes 0x3FF0000000000000), so the reader must know the option's
// kind. A string has no such form and gives 0; live_value hands out nothing for strings.
std::uint64_t live_bits(const OptionValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const std::uint32_t* e = std::get_if<std::uint32_t>(&v)) return *e;
  if (const double* d = std::get_if<double>(&v)) return std::bit_cast<std::uint64_t>(*d);
  return 0;
}
}  // namespace

// Changes to an existing current value go through here, which keeps three things in step: the
// value, its live copy and the unwritten mark. The comparison must come before the assignment, or
// no change would ever be seen. Setting the value already held marks nothing, so it causes no
// write by itself.
void Config::set_current_locked(std::size_t index, const OptionValue& value) {
  if (current_[index] != value) unwritten_.insert(index);
  current_[index] = value;
  live_[index].bits.store(live_bits(value), std::memory_order_release);
}

// The result points at the atomic inside live_, so it follows later changes without another
// lookup, and must not be used once this config is gone. An unknown id or a string option gives an
// empty LiveValue.
LiveValue Config::live_value(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end() || options_.options[it->second].kind == OptionKind::String) return {};
  return LiveValue(&live_[it->second].bits);
}
OptionValue Config::pending_value_of(std::string_view id) const { return stored_value_of(id, Store::Pending); }

bool Config::store_locked(std::size_t index, const OptionValue& value, Store store, OptionValue* old) {
  ValueMap& map = store == Store::Pending ? pending_ : current_;
  if (old) *old = map[index];
  if (store == Store::Pending)
    pending_[index] = value;
  else
    set_current_locked(index, value);
  return true;
}

// The mark follows the difference, not the act of setting. With a current value of 3, setting 5
// adds the option to modified_ and setting 3 again takes it out, so has_pending_changes turns
// false.
void Config::update_modified_locked(std::size_t index) {
  if (value_locked(index, Store::Pending) != value_locked(index, Store::Current))
    modified_.insert(index);
  else
    modified_.erase(index);
}

void Config::set_value(std::string_view id, OptionValue value) { store_value(id, std::move(value), false); }

// A value set by code and its notice in one critical section: a page that
// takes the notices between the two would otherwise miss the new value.
void Config::set_value_from_code(std::string_view id, OptionValue value) { store_value(id, std::move(value), true); }

// Works in three steps: store under the lock, call the callback without it, then take the lock
// again for the rules. An unknown id is ignored. A callback may set this same option again; the
// rules run last and read the value held at that moment, not the one passed in.
void Config::store_value(std::string_view id, OptionValue value, bool by_code) {
  std::vector<Change> changes;
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    auto it = options_.id_index.find(id);
    if (it == options_.id_index.end()) return;
    index = it->second;
    // The getters read the kind's alternative without checking; a value of
    // another kind would make them throw on a game thread.
    if (value.index() != kind_index(options_.options[index].kind)) {
      std::fprintf(stderr, "[ZVK] option %s.%s refused a value of the wrong kind\n", id_.c_str(),
                   options_.options[index].id.c_str());
      return;
    }
    // With confirmation on, the new value waits in pending_: value_of, the live copy and the file
    // keep the old one until a commit.
    const Store store = requires_confirmation_ ? Store::Pending : Store::Current;
    OptionValue old;
    store_locked(index, value, store, &old);
    if (requires_confirmation_) update_modified_locked(index);
    if (by_code) queue_notice_locked(index, OptionNoticeKind::ValueChangedByCode);
    changes.push_back({index, std::move(value), std::move(old),
                       requires_confirmation_ ? OptionChangeContext::Pending : OptionChangeContext::Applied});
  }
  notify(changes);
  std::lock_guard lock(mutex_);
  apply_dependencies_locked(index);
}


void Config::notify(const std::vector<Change>& changes) const {
  for (const Change& c : changes) {
    // Setting an equal value calls nobody. Loaded is the exception: load passes the same value as
    // old and new, and the owner must still hear of it.
    if (c.context != OptionChangeContext::Loaded && c.new_value == c.old_value) continue;
    ChangeCallback callback;
    {
      // The callback is copied under the lock and called after it, so it may use this config's
      // getters and setters without deadlock, and replacing it meanwhile doesn't destroy the one
      // that runs.
      std::lock_guard lock(mutex_);
      auto it = callbacks_.find(c.index);
      if (it == callbacks_.end() || !it->second) continue;
      callback = it->second;
    }
    callback(c.new_value, c.old_value, c.context);
  }
}

// ---- confirmation ----

bool Config::has_pending_changes() const {
  std::lock_guard lock(mutex_);
  return !modified_.empty();
}

// Differs from has_pending_changes: pending values await a commit, while unwritten ones are
// already current and await the file. A committed change leaves the first set but stays in this
// one until a write succeeds.
bool Config::has_unwritten_changes() const {
  std::lock_guard lock(mutex_);
  return !unwritten_.empty();
}

// The old value must be copied before set_current_locked overwrites it. Callers make sure that
// confirmation is on, since otherwise the pending value is just the default.
void Config::commit_locked(std::size_t index, std::vector<Change>& changes) {
  OptionValue old_value = current_[index];
  OptionValue new_value = value_locked(index, Store::Pending);
  set_current_locked(index, new_value);
  changes.push_back({index, std::move(new_value), std::move(old_value), OptionChangeContext::Applied});
}

void Config::commit_pending_option(std::string_view id) {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    // Without confirmation there is no pending value: committing would put the
    // default over the current value.
    if (!requires_confirmation_) return;
    auto it = options_.id_index.find(id);
    if (it == options_.id_index.end()) return;
    commit_locked(it->second, changes);
    modified_.erase(it->second);
  }
  notify(changes);
}

void Config::revert_pending_values() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    if (!requires_confirmation_) return;
    modified_.clear();
    // Every option gets a change record, but notify skips those whose pending value already
    // equalled the current one, so only real reverts reach a callback.
    for (std::size_t i = 0; i < options_.options.size(); ++i) {
      OptionValue old_value = pending_[i];
      pending_[i] = current_[i];
      changes.push_back({i, current_[i], std::move(old_value), OptionChangeContext::Pending});
    }
  }
  notify(changes);
  std::lock_guard lock(mutex_);
  // Notices, unlike callbacks, are queued for all options, changed or not. They come after the
  // callbacks, as do the rules, which must see all values reverted.
  for (std::size_t i = 0; i < options_.options.size(); ++i) queue_notice_locked(i, OptionNoticeKind::ValueChangedByCode);
  for (std::size_t i = 0; i < options_.options.size(); ++i) apply_dependencies_locked(i);
}

// Commits every option when confirmation is on, calls the callbacks and then writes. False means
// that the file was not brought up to date during this call, for example because the write was put
// off; the values are current in memory all the same.
bool Config::save() {
  std::vector<Change> changes;
  {
    std::lock_guard lock(mutex_);
    if (requires_confirmation_) {
      for (std::size_t i = 0; i < options_.options.size(); ++i) commit_locked(i, changes);
      modified_.clear();
    }
  }
  notify(changes);
  return write_changes();
}

// ---- UI state and rules ----

void Config::queue_notice_locked(std::size_t index, OptionNoticeKind kind) {
  // One entry per option, with its kinds in the order they arrived. The same kind may appear more
  // than once: setting a value twice from code gives two ValueChangedByCode entries.
  for (OptionNotice& n : notices_) {
    if (n.option == index) {
      n.kinds.push_back(kind);
      return;
    }
  }
  notices_.push_back({index, {kind}});
}

void Config::queue_option_notice(std::size_t index, OptionNoticeKind kind) {
  std::lock_guard lock(mutex_);
  queue_notice_locked(index, kind);
}

// The swap empties the queue under the same lock, so no notice is handed out twice and none queued
// meanwhile is lost. peek_notices leaves the queue as it is.
std::vector<OptionNotice> Config::take_notices() {
  std::lock_guard lock(mutex_);
  std::vector<OptionNotice> out;
  out.swap(notices_);
  return out;
}

std::vector<OptionNotice> Config::peek_notices() const {
  std::lock_guard lock(mutex_);
  return notices_;
}

void Config::set_option_disabled(std::string_view id, bool disabled) {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return;
  // A call that changes nothing queues no notice. set_enum_value_disabled has no such test and
  // queues one each time.
  const bool now = disabled_.count(it->second) != 0;
  if (now == disabled) return;
  if (disabled)
    disabled_.insert(it->second);
  else
    disabled_.erase(it->second);
  queue_notice_locked(it->second, OptionNoticeKind::DisabledChanged);
}

bool Config::is_option_disabled(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return disabled_.count(index) != 0;
}

// Two sources can hide an option: its definition, which is permanent, and the hide rules, which
// come and go through hidden_. An index past the end is simply not hidden.
bool Config::is_option_hidden(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index < options_.options.size() && options_.options[index].hidden) return true;
  return hidden_.count(index) != 0;
}

void Config::set_disabled_reason(std::string_view id, std::string text) {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return;
  disabled_reasons_[it->second] = std::move(text);
  queue_notice_locked(it->second, OptionNoticeKind::DisabledReasonChanged);
}

std::string Config::disabled_reason(std::size_t index) const {
  std::lock_guard lock(mutex_);
  auto it = disabled_reasons_.find(index);
  return it == disabled_reasons_.end() ? std::string() : it->second;
}

void Config::set_enum_value_disabled(std::string_view id, std::uint32_t value, bool disabled) {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return;
  auto& set = disabled_enum_values_[it->second];
  if (disabled)
    set.insert(value);
  else
    set.erase(value);
  queue_notice_locked(it->second, OptionNoticeKind::EnumValueDisabledChanged);
}

bool Config::is_enum_value_disabled(std::size_t index, std::uint32_t value) const {
  std::lock_guard lock(mutex_);
  auto it = disabled_enum_values_.find(index);
  return it != disabled_enum_values_.end() && it->second.count(value) != 0;
}

void Config::set_option_description(std::string_view id, std::string text) {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return;
  options_.options[it->second].description = std::move(text);
  queue_notice_locked(it->second, OptionNoticeKind::DescriptionChanged);
}

void Config::add_disable_dependency(std::string_view dependent, std::string_view controlling,
                                    std::vector<OptionValue> values) {
  std::lock_guard lock(mutex_);
  add_rule(options_.id_index, options_.disable_rules, dependent, controlling, std::move(values));
}

void Config::add_hide_dependency(std::string_view dependent, std::string_view controlling,
                                 std::vector<OptionValue> values) {
  std::lock_guard lock(mutex_);
  add_rule(options_.id_index, options_.hide_rules, dependent, controlling, std::move(values));
}

// Works out again the state of the options that depend on one controlling option. If B is hidden
// while A is 2, then moving A from 1 to 2 puts B into hidden_ and queues HiddenChanged, and moving
// it on to 3 takes B out and queues another. It doesn't go on to options that depend on B, since
// B's value has not changed.
void Config::apply_dependencies_locked(std::size_t controlling) {
  // With confirmation on, the rules follow the pending value, so a page reacts to a choice before
  // it is saved.
  const OptionValue value = value_locked(controlling, requires_confirmation_ ? Store::Pending : Store::Current);
  auto matches = [&](const DependencyTable& table, std::size_t dependent) {
    auto t = table.triggers.find(dependent);
    if (t == table.triggers.end()) return false;
    return std::find(t->second.begin(), t->second.end(), value) != t->second.end();
  };
  // An option hidden by its definition is left out of the hide rules.
  auto apply = [&](const DependencyTable& table, std::unordered_set<std::size_t>& flagged, OptionNoticeKind kind,
                   bool skip_defined_hidden) {
    auto it = table.dependents.find(controlling);
    if (it == table.dependents.end()) return;
    for (std::size_t dep : it->second) {
      if (skip_defined_hidden && options_.options[dep].hidden) continue;
      const bool should = matches(table, dep);
      // Only a flip is recorded. disabled_ is also what set_option_disabled writes to, so for an
      // option with a disable rule, whichever of the two ran last decides.
      if (should == (flagged.count(dep) != 0)) continue;
      if (should)
        flagged.insert(dep);
      else
        flagged.erase(dep);
      queue_notice_locked(dep, kind);
    }
  };
  apply(options_.disable_rules, disabled_, OptionNoticeKind::DisabledChanged, false);
  apply(options_.hide_rules, hidden_, OptionNoticeKind::HiddenChanged, true);
}

// ---- callbacks and custom JSON ----

void Config::set_change_callback(std::string_view id, ChangeCallback callback) {
  std::lock_guard lock(mutex_);
  auto it = options_.id_index.find(id);
  if (it == options_.id_index.end()) return;
  callbacks_[it->second] = std::move(callback);
}

void Config::set_json_reader(std::string_view id, JsonReader reader) {
  // Readers and writers are keyed by id rather than index, so they can be registered before their
  // option is defined. A change callback can't: an id unknown at that time is dropped.
  std::lock_guard lock(mutex_);
  readers_[std::string(id)] = std::move(reader);
}

void Config::set_json_writer(std::string_view id, JsonWriter writer) {
  std::lock_guard lock(mutex_);
  writers_[std::string(id)] = std::move(writer);
}

// ---- files ----

nlohmann::json Config::values_to_json() const {
  // Writers are called outside the lock: they are the owners' code.
  std::vector<std::pair<std::size_t, OptionValue>> values;
  std::vector<JsonWriter> writers;
  {
    std::lock_guard lock(mutex_);
    // The values are copied from current_, so pending choices never reach the file. One writer is
    // pushed for each option, empty when there is none, so that writers[i] belongs to option i.
    values.reserve(options_.options.size());
    for (std::size_t i = 0; i < options_.options.size(); ++i) {
      values.emplace_back(i, current_[i]);
      auto w = writers_.find(options_.options[i].id);
      writers.push_back(w == writers_.end() ? JsonWriter{} : w->second);
    }
  }
  nlohmann::json out = nlohmann::json::object();
  for (auto& [i, value] : values) {
    const OptionDef& def = options_.options[i];
    // An owner's writer replaces the built-in form entirely; its result is stored as it comes.
    if (writers[i]) {
      out[def.id] = writers[i](value);
      continue;
    }
    switch (def.kind) {
      case OptionKind::Enum: {
        const auto& d = std::get<EnumDetails>(def.details);
        const std::uint32_t v = std::get<std::uint32_t>(value);
        // Enums are stored by key, not by number. With choices "low" = 0 and "high" = 1, the value
        // 1 is written as "high". A value that no choice has, such as 7, leaves the member out,
        // and merge_unwritten then removes it from the file too.
        for (const EnumChoice& c : d.choices) {
          if (c.value == v) {
            out[def.id] = c.key;
            break;
          }
        }
        break;
      }
      case OptionKind::Number: {
        const auto& d = std::get<NumberDetails>(def.details);
        const double v = std::get<double>(value);
        if (d.precision == 0)
          out[def.id] = to_stored_integer(v);
        else
          out[def.id] = v;
        break;
      }
      case OptionKind::String: out[def.id] = std::get<std::string>(value); break;
      case OptionKind::Bool: out[def.id] = std::get<bool>(value); break;
    }
  }
  return out;
}

// For a mod the values are wrapped with its id, which load and merge_unwritten later check, and
// with the two versions. The runtime version is copied first so that the folder lock is released
// before this config's mutex is taken.
nlohmann::json Config::to_json() const {
  if (!mod_config_) return values_to_json();
  std::string version;
  {
    std::lock_guard lock(folder_state().mutex);
    version = folder_state().runtime_version;
  }
  return {{"mod_id", id_}, {"mod_version", mod_version()}, {"runtime_version", version}, {"storage", values_to_json()}};
}

bool Config::write_file(const std::filesystem::path& path, const nlohmann::json& document) {
  std::ostringstream text;
  // The JSON library takes the stream's width as its indent, so the file comes out with four
  // spaces per level.
  text << std::setw(4) << document;
  return runtime::write_file_safely(path, text.str());
}

bool Config::write_file(const nlohmann::json& document) {
  const std::filesystem::path path = file_path();
  bool result = false;
  if (path.empty())
    std::fprintf(stderr, "[ZVK] Not saving the settings of mod \"%s\": %s\n", id_.c_str(),
                 runtime::plain_file_name(id_) ? "no file name its folder takes can hold its id"
                                               : "its id is not a plain file name");
  else
    result = write_file(path, document);
  // Runs whether or not the write succeeded, and also when there is no path at all.
  if (after_save) after_save();
  return result;
}

// Takes all that a write needs, so that the write can run later without touching this object. The
// changed options are listed with their values, which lets mark_written tell whether one has
// changed again since.
Config::UnwrittenCopy Config::unwritten_copy() const {
  UnwrittenCopy copy;
  copy.path = file_path();
  copy.mod_config = mod_config_;
  // The changes before the values: one made between the two stays unwritten
  // for the next write.
  {
    std::lock_guard lock(mutex_);
    for (std::size_t i : unwritten_) copy.changed.emplace_back(i, current_[i]);
  }
  // In index order, because merge_unwritten matches position i here with the index stored in
  // changed.
  copy.ids.reserve(options_.options.size());
  for (const OptionDef& def : options_.options) copy.ids.push_back(def.id);
  copy.document = to_json();
  return copy;
}

// Another copy of the program may share the data folder: the file is read
// again and only what this copy changed (and what the file lacks) goes over
// it, so neither copy undoes the other's choices. Nothing changed and
// nothing missing: the file is left alone.
bool Config::write_unwritten(const UnwrittenCopy& copy, bool* wrote) {
  // The lock is held until this function returns, so the read, the merge and the write inside
  // merge_unwritten count as one step to another copy of the program. Without it, a write between
  // the read and ours would be lost. When the lock isn't granted nothing is written and wrote
  // becomes false.
  const platform::fs::FolderLock turn(copy.path.parent_path(), platform::fs::waiting_for(copy.path));
  if (!turn.may_write()) {
    if (wrote != nullptr) *wrote = false;
    platform::fs::report_not_locked(copy.path);
    return false;
  }
  platform::fs::lock_wait_over(copy.path);
  return merge_unwritten(copy, wrote);
}

bool Config::merge_unwritten(const UnwrittenCopy& copy, bool* wrote) {
  const std::filesystem::path& path = copy.path;
  const bool mod_config = copy.mod_config;
  nlohmann::json disk;
  // What is no file was said once when it was read; the write says the rest.
  std::error_code not_file;
  std::string why;
  // A missing file fails the regular-file test and also ends up as Refused. That makes no
  // difference below: both start from an empty document, and neither is set aside.
  FileRead read = std::filesystem::is_regular_file(path, not_file) ? read_document(path, disk, mod_config, why)
                                                                   : FileRead::Refused;
  const std::string mod_id = mod_config ? copy.document.value("mod_id", std::string()) : std::string();
  if (read == FileRead::Good && mod_config && !names_mod(disk, mod_id)) {
    why = "holds no settings of " + mod_id;
    read = FileRead::Unusable;
  }
  // Broken since it was read (by hand, say): the player's bytes are kept
  // aside, and what this copy holds is written in their place.
  if (read == FileRead::Unusable)
    platform::fs::set_aside_unread(path, why, platform::fs::UsedInstead::Held, "writing the settings held now");
  // Starting empty means that every option counts as missing, so the loop below writes all the
  // values that have a JSON form. For a mod, "storage" must already be there as an object.
  if (read != FileRead::Good)
    disk = mod_config ? nlohmann::json{{"storage", nlohmann::json::object()}} : nlohmann::json::object();
  nlohmann::json& stored = mod_config ? disk["storage"] : disk;
  const nlohmann::json& mine = copy.document;
  // Indexing a const document needs the member to exist; to_json puts "storage" into every mod
  // document.
  const nlohmann::json& own = mod_config ? mine["storage"] : mine;
  bool needed = false;
  // Say this copy changed A, another copy wrote B, and the file has no C. A is overwritten, B is
  // left as the other copy wrote it, and C is filled in from the values held here.
  for (std::size_t i = 0; i < copy.ids.size(); ++i) {
    const std::string& id = copy.ids[i];
    const bool is_changed =
        std::any_of(copy.changed.begin(), copy.changed.end(), [i](const auto& c) { return c.first == i; });
    if (!is_changed && stored.contains(id)) continue;
    auto value = own.find(id);
    // A changed option without a JSON form, such as an enum value with no key, loses its old
    // member, so the file doesn't keep a choice that is no longer held.
    if (value != own.end()) {
      stored[id] = *value;
      needed = true;
    } else if (stored.erase(id) != 0) {
      needed = true;
    }
  }
  // A mod's file names the versions that wrote it last.
  if (mod_config)
    for (const char* member : {"mod_id", "mod_version", "runtime_version"})
      if (!disk.contains(member) || disk[member] != mine[member]) {
        disk[member] = mine[member];
        needed = true;
      }
  // wrote tells whether a write was needed, not whether it worked; the return value tells that,
  // and is true when the file already held everything.
  if (wrote != nullptr) *wrote = needed;
  return !needed || write_file(path, disk);
}

void Config::mark_written(const UnwrittenCopy& copy) {
  // A change made while the file was written waits for the next write.
  std::lock_guard lock(mutex_);
  for (const auto& [i, value] : copy.changed)
    if (current_[i] == value) unwritten_.erase(i);
}

bool Config::write_changes() {
  // With no path, write_file says why nothing is saved and runs after_save, so this path must not
  // call it again.
  if (file_path().empty()) return write_file(to_json());
  auto copy = std::make_shared<const UnwrittenCopy>(unwritten_copy());
  // Run later, the job holds only its copy: this config may be gone by then.
  // Its changes stay unwritten here, so the next write takes them again.
  auto ran_now = std::make_shared<bool>(false);
  // This refers to the path inside the shared copy, not to the job, so it stays valid after the
  // job is moved away.
  const std::filesystem::path& path = copy->path;
  // The two closures share ownership of the copy and of ran_now, so both outlive this call if the
  // job is put off. The result of the merge comes back through ran_now, which stays false until
  // the job has run.
  platform::fs::LockedJob job{path.parent_path(), path.string(),
                              platform::fs::waiting_for(path),
                              [copy, ran_now] { *ran_now = merge_unwritten(*copy, nullptr); },
                              [copy](platform::fs::LockOutcome) {
                                // Only the options' defaults to fill in: no
                                // choice of the player's waits.
                                if (!copy->changed.empty()) platform::fs::report_not_locked(copy->path);
                              }};
  const bool now = platform::fs::run_locked_or_later(std::move(job)) == platform::fs::JobRan::Now;
  // ran_now is read only when the job ran within this call. A job put off may set it later from
  // elsewhere, so reading it then would be a race.
  const bool written = now && *ran_now;
  if (after_save) after_save();
  // The marks are cleared only after a successful write. After a failed or postponed one the
  // changes stay in unwritten_ and go into the next copy.
  if (written) mark_written(*copy);
  return written;
}

// Turns one JSON member into a value of the option's kind, or its default. fits must not be null;
// it becomes false only when a member is there but can't be used, which tells load to try the
// backup. A missing member or an enum key that no longer exists gives the default with fits still
// true.
OptionValue Config::value_from_json(const nlohmann::json& value, std::size_t index, bool* fits) const {
  const OptionDef& def = options_.options[index];
  const OptionValue fallback = default_from_details(def);
  *fits = true;
  auto reader = readers_.find(def.id);
  if (reader != readers_.end() && reader->second) {
    // A reader is the owner's code: a standard exception, or a value of the wrong kind, is treated
    // as unreadable input. The built-in conversion is not tried after it.
    try {
      OptionValue v = reader->second(value);
      if (v.index() == kind_index(def.kind)) return v;
    } catch (const std::exception&) {
    }
    // A missing member is not a fault of the file.
    *fits = value.is_null();
    return fallback;
  }
  if (value.is_null()) return fallback;
  switch (def.kind) {
    case OptionKind::Number: {
      if (!value.is_number()) break;
      const double v = value.get<double>();
      if (!std::isfinite(v)) break;
      // A number outside the bounds is pulled to the nearer one and still counts as readable: with
      // bounds 0 and 100, a stored 250 loads as 100.
      const auto& d = std::get<NumberDetails>(def.details);
      // min and max both 0 (or crossed) is a number with no bounds: keep it.
      return d.min < d.max ? std::clamp(v, d.min, d.max) : v;
    }
    case OptionKind::String:
      if (value.is_string()) return value.get<std::string>();
      break;
    case OptionKind::Bool:
      if (value.is_boolean()) return value.get<bool>();
      break;
    case OptionKind::Enum: {
      if (!value.is_string()) break;
      const auto& key = value.get_ref<const std::string&>();
      for (const EnumChoice& c : std::get<EnumDetails>(def.details).choices)
        if (ascii_equal_nocase(c.key, key)) return c.value;
      return fallback;  // an unknown key is a choice that no longer exists, not damage
    }
  }
  *fits = false;
  return fallback;
}

// The defaults are already in current_ from define_option, so this copies them to the pending
// values instead of setting them again. Values set by code before the load therefore remain.
void Config::load_defaults(bool write_file) {
  revert_pending_values();
  // Only the program's own configs create their file here. A mod's file first appears when
  // something saves it.
  if (!mod_config_ && write_file) save();
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.options.size(); ++i) apply_dependencies_locked(i);
  // Cleared last, because the revert and the rules above have both queued notices that say nothing
  // new about a config just loaded.
  notices_.clear();
  loaded_ = true;
}

// Fills the options from the file, its backup or the defaults, in that order. Returns false only
// when neither file can be used and at least one belongs to something else; falling back to the
// defaults counts as success. check, when given, may turn down a document that is otherwise well
// formed.
bool Config::load(const JsonCheck& check) {
  const std::filesystem::path path = file_path();
  nlohmann::json primary, backup;
  // No path (a mod id that names no file): the defaults, as for a missing file.
  const bool named = !path.empty();
  const std::filesystem::path bak = named ? runtime::bak_path(path) : std::filesystem::path();
  std::string primary_why, backup_why;
  const FileRead primary_read = named ? read_document(path, primary, mod_config_, primary_why) : FileRead::Missing;
  const FileRead backup_read = named ? read_document(bak, backup, mod_config_, backup_why) : FileRead::Missing;
  // Each file is judged by itself: the file and its backup are this
  // config's only when each holds its settings.
  const auto own = [&](const nlohmann::json& doc) {
    // For a mod the file must carry this mod's id; the caller's check comes second and is skipped
    // when the id doesn't match.
    return (!mod_config_ || names_mod(doc, id_)) && (!check || check(doc));
  };
  const bool primary_foreign = primary_read == FileRead::Good && !own(primary);
  const bool backup_foreign = backup_read == FileRead::Good && !own(backup);
  const bool primary_ok = primary_read == FileRead::Good && !primary_foreign;
  const bool backup_ok = backup_read == FileRead::Good && !backup_foreign;
  using platform::fs::UsedInstead;
  // A file that holds no settings is the player's to mend: it goes aside,
  // where no later write or backup reaches it, before anything is written.
  if (primary_read == FileRead::Unusable)
    platform::fs::set_aside_unread(path, primary_why, backup_ok ? UsedInstead::Backup : UsedInstead::Defaults,
                                   backup_ok ? "reading its backup" : "using the defaults");
  if (backup_read == FileRead::Unusable)
    platform::fs::set_aside_unread(bak, backup_why, primary_ok ? UsedInstead::File : UsedInstead::Defaults,
                                   primary_ok ? "reading the file itself" : "using the defaults");

  // Not this config's file (another mod's settings, say): kept aside too.
  if (primary_foreign)
    platform::fs::set_aside_unread(path, "holds no settings of " + id_,
                                   backup_ok ? UsedInstead::Backup : UsedInstead::Defaults,
                                   backup_ok ? "reading its backup" : "using the defaults");
  // A backup of another's is left to the next save, which replaces it with
  // this config's file.
  if (backup_foreign)
    std::fprintf(stderr, "[ZVK] %s holds no settings of %s; it is not read\n", bak.string().c_str(), id_.c_str());
  if (!primary_ok && !backup_ok) {
    // Left here with the values and loaded_ untouched, so the caller can tell a foreign file from
    // a first start.
    if (primary_foreign || backup_foreign) return false;
    // A refusal was that file's one line; a write over it would only fail.
    load_defaults(primary_read != FileRead::Refused);
    return true;
  }

  // The file wins whenever it can be used. The backup either replaces it as a whole or, when both
  // are good, serves as second and mends single values. With only one good document there is no
  // second to ask.
  const nlohmann::json& doc = primary_ok ? primary : backup;
  const nlohmann::json& source = values_source(doc, mod_config_);
  const nlohmann::json* second = primary_ok && backup_ok ? &values_source(backup, mod_config_) : nullptr;

  std::string refused;
  const std::size_t count = options_.options.size();
  // The lock is taken anew for each option, so that its callback runs between two of them without
  // the lock. A callback for option 0 therefore still sees the previous values of the options
  // after it.
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<Change> changes;
    {
      std::lock_guard lock(mutex_);
      const std::string& id = options_.options[i].id;
      bool fits = true;
      OptionValue v = value_from_json(member_or_null(source, id), i, &fits);
      // If the file holds text where a number belongs and the backup holds 40, then 40 is used; if
      // the backup's value is unreadable too, v stays the default. Either way the id is listed in
      // the message.
      if (!fits && second) {
        bool backup_fits = true;
        OptionValue b = value_from_json(member_or_null(*second, id), i, &backup_fits);
        if (backup_fits) v = std::move(b);
      }
      if (!fits) refused += (refused.empty() ? "" : ", ") + id;
      set_current_locked(i, v);
      // The pending value must follow, or the loaded option would show up as an unsaved change.
      if (requires_confirmation_) pending_[i] = v;
      changes.push_back({i, v, v, OptionChangeContext::Loaded});
    }
    notify(changes);
  }
  if (!refused.empty())
    std::fprintf(stderr, "[ZVK] settings file %s: unreadable values for %s; kept their backup or default\n",
                 path.string().c_str(), refused.c_str());
  {
    // Done in one go once all the values are in, because a rule may depend on an option later in
    // the list. set_current_locked has marked each value that differed as unwritten, though it
    // came from disk, so those marks are dropped, as are the notices that the rules have just
    // queued.
    std::lock_guard lock(mutex_);
    modified_.clear();
    unwritten_.clear();
    for (std::size_t i = 0; i < count; ++i) apply_dependencies_locked(i);
    notices_.clear();
    loaded_ = true;
  }
  // Called without the lock, so it may use this config. A load that ended in the defaults returns
  // earlier and doesn't call it.
  if (after_load) after_load();
  return true;
}

}  // namespace runtime::config
