#pragma once
// The options store: one named section of typed options with current and
// pending values, change callbacks, rules that disable or hide options, UI
// state for the settings page, and a JSON file written through the safe write.
//
// Threads: definitions, rules, callbacks, readers and writers are set up on
// the main thread before load(). After that any thread may read and write
// values; every value access is done under the config's own mutex, so a read
// overlapping a write sees the old or the new value whole. Change callbacks,
// after_load and after_save run on the calling thread with that mutex
// released, so a callback may set other options of the same config.
//
// Readers that cannot take that mutex on every read (the game's per-frame
// option hooks) hold a LiveValue instead: each change of a current value
// also stores the value's bits in a word of its own, under the same mutex
// and at the same point, so a LiveValue read sees the old or the new value
// whole exactly as a locked read does.
#include <atomic>
#include <bit>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace runtime::config {

// Alternative index = kind number: 0 empty, 1 enum value, 2 number, 3 text, 4 bool.
using OptionValue = std::variant<std::monostate, std::uint32_t, double, std::string, bool>;

enum class OptionKind : std::int32_t { Enum = 1, Number = 2, String = 3, Bool = 4 };
enum class OptionChangeContext : std::int32_t { Loaded = 0, Pending = 1, Applied = 2 };
enum class OptionNoticeKind : std::int32_t {
  DisabledChanged = 0,
  HiddenChanged = 1,
  DisabledReasonChanged = 2,
  EnumValueDisabledChanged = 3,
  ValueChangedByCode = 4,
  DescriptionChanged = 5,
};

struct EnumChoice {
  std::uint32_t value = 0;
  std::string key;   // stored in the file
  std::string name;  // shown on the page
};

struct EnumDetails {
  std::vector<EnumChoice> choices;
  std::uint32_t default_value = 0;
};
struct NumberDetails {
  double min = 0;
  double max = 0;
  double step = 1;
  std::int32_t precision = 0;  // digits after the point; 0 stores an integer
  bool percent = false;
  double default_value = 0;
};
struct StringDetails {
  std::string default_value;
};
struct BoolDetails {
  bool default_value = false;
};
using OptionDetails = std::variant<EnumDetails, NumberDetails, StringDetails, BoolDetails>;

struct OptionDef {
  std::string id;
  std::string name;
  std::string description;
  bool hidden = false;
  OptionKind kind = OptionKind::Bool;
  OptionDetails details;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using IdIndex = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;

struct DependencyTable {
  // controlling option index -> dependent option indices
  std::unordered_map<std::size_t, std::unordered_set<std::size_t>> dependents;
  // dependent option index -> the values of its controller that affect it
  std::unordered_map<std::size_t, std::vector<OptionValue>> triggers;
  void add(std::size_t dependent, std::size_t controlling, std::vector<OptionValue> values);
};

struct OptionList {
  std::vector<OptionDef> options;
  IdIndex id_index;
  DependencyTable disable_rules;
  DependencyTable hide_rules;
};

struct OptionNotice {
  std::size_t option = 0;
  std::vector<OptionNoticeKind> kinds;
};

using ChangeCallback = std::function<void(OptionValue new_value, OptionValue old_value, OptionChangeContext)>;
using JsonReader = std::function<OptionValue(const nlohmann::json&)>;
using JsonWriter = std::function<nlohmann::json(const OptionValue&)>;
using JsonCheck = std::function<bool(const nlohmann::json&)>;

// The folder the program's configs live in (mod configs: its "mod_config").
// The runtime sets it when it chooses the data folder.
void set_data_folder(const std::filesystem::path& folder);
std::filesystem::path config_folder(bool mod_config);
// The program's version as mod config files record it.
void set_runtime_version_text(std::string text);

// The default value an option's details give, in the kind's alternative.
OptionValue default_from_details(const OptionDef& def);

// An option's current value read without the store's lock: one atomic load.
// Bool, enum and number options; an empty handle reads as false/0. Valid
// while its Config lives (a moved Config hands its words on).
class LiveValue {
 public:
  LiveValue() = default;
  explicit operator bool() const { return word_ != nullptr; }
  bool flag() const { return bits() != 0; }
  std::uint32_t choice() const { return static_cast<std::uint32_t>(bits()); }
  double number() const { return std::bit_cast<double>(bits()); }

 private:
  friend class Config;
  explicit LiveValue(const std::atomic<std::uint64_t>* word) : word_(word) {}
  std::uint64_t bits() const { return word_ ? word_->load(std::memory_order_acquire) : 0; }
  const std::atomic<std::uint64_t>* word_ = nullptr;
};

class Config {
 public:
  Config() = default;
  Config(std::string display_name, std::string id, bool requires_confirmation);
  Config(Config&& other) noexcept;
  Config& operator=(Config&& other) noexcept;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  static Config construct_for_mod();
  void set_mod_id(std::string id);
  void set_mod_version(std::string version);

  const std::string& id() const { return id_; }
  const std::string& display_name() const { return display_name_; }
  bool requires_confirmation() const { return requires_confirmation_; }
  bool is_mod_config() const { return mod_config_; }
  bool loaded() const;
  const std::string& file_name() const { return file_name_; }
  std::filesystem::path file_path() const;
  // A copy of the definitions and rules, taken under the store's lock:
  // another thread may replace a description meanwhile.
  OptionList options() const;
  std::size_t option_count() const;

  void define_enum_option(std::string id, std::string name, std::string description, std::vector<EnumChoice> choices,
                          std::uint32_t default_value, bool hidden = false);
  void define_number_option(std::string id, std::string name, std::string description, double min, double max,
                            double step, std::int32_t precision, bool percent, double default_value,
                            bool hidden = false);
  void define_percent_option(std::string id, std::string name, std::string description, double default_value,
                             bool hidden = false);
  void define_string_option(std::string id, std::string name, std::string description, std::string default_value,
                            bool hidden = false);
  void define_bool_option(std::string id, std::string name, std::string description, bool default_value,
                          bool hidden = false);
  void define_option(OptionDef def);

  bool has_option(std::string_view id) const;
  const OptionDef& option_by_id(std::string_view id) const;
  const OptionDef& option_at(std::size_t index) const;
  std::optional<std::size_t> index_of(std::string_view id) const;
  OptionValue default_value_of(std::string_view id) const;
  std::string description_of(std::size_t index) const;

  OptionValue value_of(std::string_view id) const;
  // Empty for an unknown id and for a text option.
  LiveValue live_value(std::string_view id) const;
  OptionValue pending_value_of(std::string_view id) const;
  enum class Store { Current, Pending };
  OptionValue stored_value_of(std::string_view id, Store store) const;
  void set_value(std::string_view id, OptionValue value);
  void set_value_from_code(std::string_view id, OptionValue value);

  bool has_pending_changes() const;
  // Whether this copy holds values its file does not have yet (changed, or
  // not written because the write failed).
  bool has_unwritten_changes() const;
  void commit_pending_option(std::string_view id);
  void revert_pending_values();
  bool save();

  void set_option_disabled(std::string_view id, bool disabled);
  bool is_option_disabled(std::size_t index) const;
  bool is_option_hidden(std::size_t index) const;
  void set_disabled_reason(std::string_view id, std::string text);
  std::string disabled_reason(std::size_t index) const;
  void set_enum_value_disabled(std::string_view id, std::uint32_t value, bool disabled);
  bool is_enum_value_disabled(std::size_t index, std::uint32_t value) const;
  void set_option_description(std::string_view id, std::string text);
  void add_disable_dependency(std::string_view dependent, std::string_view controlling,
                              std::vector<OptionValue> values);
  void add_hide_dependency(std::string_view dependent, std::string_view controlling, std::vector<OptionValue> values);
  void queue_option_notice(std::size_t index, OptionNoticeKind kind);
  // The settings page applies these to its rows; reading empties the queue.
  std::vector<OptionNotice> take_notices();
  std::vector<OptionNotice> peek_notices() const;

  void set_change_callback(std::string_view id, ChangeCallback callback);
  std::function<void()> after_load;
  std::function<void()> after_save;
  void set_json_reader(std::string_view id, JsonReader reader);
  void set_json_writer(std::string_view id, JsonWriter writer);

  bool load(const JsonCheck& check = {});
  // What load does when there is no usable file: every option at its
  // default (a program config also writes its file, unless `write_file` is
  // false because what stands in the file's place is no file).
  void load_defaults(bool write_file = true);
  nlohmann::json to_json() const;
  nlohmann::json values_to_json() const;
  bool write_file(const nlohmann::json& document);
  // The same write for a copy of a document, to a path taken with it, for a
  // writer that must not touch the config once its lock is released.
  static bool write_file(const std::filesystem::path& path, const nlohmann::json& document);
  std::string mod_version() const;

  // What this copy has to write, taken at once so that it can be written
  // after the config is gone (a mod closed meanwhile): the file, the whole
  // document, and the options this copy changed since it read or wrote it.
  struct UnwrittenCopy {
    std::filesystem::path path;  // empty: the config has no file of its own
    nlohmann::json document;
    std::vector<std::string> ids;  // every option, by index
    std::vector<std::pair<std::size_t, OptionValue>> changed;
    bool mod_config = false;
  };
  UnwrittenCopy unwritten_copy() const;
  // Under the folder's lock, puts the changed options (and those the file
  // lacks) over what the file holds now, as another copy of the program may
  // have written it; writes nothing when the file already holds them all
  // (`wrote` says which). A lock another copy keeps past the wait's bound
  // writes nothing: false, and the player is told.
  static bool write_unwritten(const UnwrittenCopy& copy, bool* wrote = nullptr);
  // After write_unwritten succeeded: those changes are in the file.
  void mark_written(const UnwrittenCopy& copy);

 private:
  struct Change {
    std::size_t index;
    OptionValue new_value;
    OptionValue old_value;
    OptionChangeContext context;
  };
  using ValueMap = std::vector<OptionValue>;

  void store_value(std::string_view id, OptionValue value, bool by_code);
  // The settings are written from the UI's own thread: a folder another
  // copy holds makes the write wait on the lock-waiting thread instead, and
  // the changes stay unwritten here until a write of this config succeeds.
  bool write_changes();
  // write_unwritten's work, with the folder's lock held.
  static bool merge_unwritten(const UnwrittenCopy& copy, bool* wrote);
  OptionValue value_locked(std::size_t index, Store store) const;
  void set_current_locked(std::size_t index, const OptionValue& value);
  bool store_locked(std::size_t index, const OptionValue& value, Store store, OptionValue* old);
  void update_modified_locked(std::size_t index);
  void apply_dependencies_locked(std::size_t controlling);
  void queue_notice_locked(std::size_t index, OptionNoticeKind kind);
  void commit_locked(std::size_t index, std::vector<Change>& changes);
  void notify(const std::vector<Change>& changes) const;
  nlohmann::json values_to_json_locked() const;
  bool read_values(const nlohmann::json& primary, const nlohmann::json* backup, std::vector<Change>& changes);
  OptionValue value_from_json(const nlohmann::json& value, std::size_t index, bool* fits) const;

  mutable std::mutex mutex_;
  std::string display_name_;
  std::string id_;
  bool requires_confirmation_ = false;
  std::unordered_set<std::size_t> modified_;
  // Current values this copy changed since the file was read or written.
  std::unordered_set<std::size_t> unwritten_;
  bool loaded_ = false;
  bool mod_config_ = false;
  std::string file_name_;
  std::string mod_version_;
  OptionList options_;
  ValueMap current_;
  // current_'s scalars for LiveValue, each on lines no other word or member
  // shares: a reader of one option then never misses its line because
  // another option of the section changed (x86 cores fetch lines in pairs,
  // hence two lines). A deque, so growing keeps the words put.
  struct alignas(128) LiveWord {
    explicit LiveWord(std::uint64_t v) : bits(v) {}
    std::atomic<std::uint64_t> bits;
  };
  std::deque<LiveWord> live_;
  ValueMap pending_;
  std::unordered_map<std::size_t, ChangeCallback> callbacks_;
  std::vector<OptionNotice> notices_;
  std::unordered_set<std::size_t> disabled_;
  std::unordered_set<std::size_t> hidden_;
  std::unordered_map<std::size_t, std::string> disabled_reasons_;
  std::unordered_map<std::size_t, std::unordered_set<std::uint32_t>> disabled_enum_values_;
  std::unordered_map<std::string, JsonReader, StringHash, std::equal_to<>> readers_;
  std::unordered_map<std::string, JsonWriter, StringHash, std::equal_to<>> writers_;
};

}  // namespace runtime::config
