/*
 * Turns a mod's JSON manifest into a ModDescriptor and, when a configuration is passed, into
 * option definitions, and loads the stored values of such options. The reads go through a small
 * Reader that returns an error code and leaves the failing key or text in a string shared with its
 * caller, and the first failure ends the parse. The manifest's own keys come first, then each
 * option, then in a second pass the rules that disable or hide options depending on others. A
 * failed parse can leave the descriptor and the configuration partly filled, so their contents
 * count only when the result is Good.
 */
#include "runtime/mod_manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <type_traits>

#include "checked_read.h"
#include "runtime/config/safe_write.h"
#include "runtime/plain_name.h"

namespace runtime::mods {
namespace {

using nlohmann::json;
using E = ModOpenError;


// The option kinds by their "type" text, compared exactly.
std::optional<config::OptionKind> kind_of(const std::string& text) {
  // A text such as "enum" matches none of these and is reported as a wrong "type", although the
  // choices of an enum are compared without regard to case.
  if (text == "Enum") return config::OptionKind::Enum;
  if (text == "Number") return config::OptionKind::Number;
  if (text == "String") return config::OptionKind::String;
  if (text == "Bool") return config::OptionKind::Bool;
  return std::nullopt;
}

// Only A to Z are folded, whatever the locale. Other bytes must be equal, so accented letters in
// UTF-8 that differ in case stay different.
bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The typed reads of one object: absent and wrong-typed keys give the codes
// the caller chooses (manifest keys and option keys differ), the key naming
// the failure.
struct Reader {
  // Held by reference, so the JSON object must outlive the reader.
  const json& object;
  // Being a reference, it can be written from the const methods below; the text lands in the
  // caller's string.
  std::string& error_param;
  E missing;
  E wrong_type;

  E fail(E code, const char* key) const {
    error_param = key;
    return code;
  }
  // Null means that the key is absent. A key whose value is JSON null counts as present and then
  // fails the type checks.
  const json* find(const char* key) const {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  // An absent optional key leaves out untouched, so callers set their default before the call.
  E string(const char* key, std::string& out, bool required) const {
    const json* v = find(key);
    if (v == nullptr) return required ? fail(missing, key) : E::Good;
    if (!v->is_string()) return fail(wrong_type, key);
    out = v->get<std::string>();
    return E::Good;
  }
  // An optional JSON boolean or number; absent keeps out as it is.
  template <class T>
  E scalar(const char* key, T& out) const {
    const json* v = find(key);
    if (v == nullptr) return E::Good;
    // The library keeps booleans and numbers apart: 1 is refused for a boolean and true for a
    // number, while integers and fractions both pass as numbers.
    if (std::is_same_v<T, bool> ? !v->is_boolean() : !v->is_number()) return fail(wrong_type, key);
    out = v->get<T>();
    return E::Good;
  }
  E boolean(const char* key, bool& out) const { return scalar(key, out); }
  E number(const char* key, double& out) const { return scalar(key, out); }
  E strings(const char* key, std::vector<std::string>& out, bool required) const {
    const json* v = find(key);
    if (v == nullptr) return required ? fail(missing, key) : E::Good;
    if (!read_string_array(*v, out)) return fail(wrong_type, key);
    return E::Good;
  }
  // Appends to what out already holds, so callers start with an empty vector. One element that is
  // not a string empties it again, and an empty array is valid.
  static bool read_string_array(const json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return false;
    for (const json& e : v) {
      if (!e.is_string()) {
        out.clear();
        return false;
      }
      out.push_back(e.get<std::string>());
    }
    return true;
  }
};

// Accepts a letter or underscore followed by letters, digits or underscores: "my_mod2" passes,
// "2mod" and "my-mod" do not. "." and "*" pass as well because linking gives those two names a
// meaning of their own.
bool valid_mod_id(std::string_view id) {
  if (id == "." || id == "*") return true;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (id.empty() || !letter(id[0])) return false;
  for (char c : id.substr(1))
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

// The version is required. When it does not parse, the error carries the bad text itself instead
// of the key.
E read_version(const Reader& r, const char* key, SemVer& out, E invalid) {
  std::string text;
  if (E e = r.string(key, text, true); e != E::Good) return e;
  if (!SemVer::parse(text, out)) {
    r.error_param = text;
    return invalid;
  }
  return E::Good;
}

E read_dependencies(const Reader& r, const char* key, bool optional, ModDescriptor& d) {
  std::vector<std::string> texts;
  if (E e = r.strings(key, texts, false); e != E::Good) return e;
  for (const std::string& text : texts) {
    std::optional<ModRequirement> req = parse_dependency(text);
    if (!req) {
      r.error_param = text;
      return E::InvalidDependencyString;
    }
    req->optional = optional;
    // The size before the push is the position the entry is about to get, and the id must be
    // copied before req is moved from. emplace keeps the first entry of a repeated id: a mod
    // listed as both required and optional stays mapped to the required one, which is read first,
    // though both entries remain in the vector.
    d.dependencies_by_id.emplace(req->mod_id, d.dependencies.size());
    d.dependencies.push_back(std::move(*req));
  }
  return E::Good;
}

// Each member pairs a library's file name with an array of its export names; they are only
// recorded here. A fault in any member is reported under "native_libraries", not under the
// member's name.
E read_native_libraries(const Reader& r, ModDescriptor& d) {
  const json* v = r.find("native_libraries");
  if (v == nullptr) return E::Good;
  if (!v->is_object()) return r.fail(E::IncorrectManifestFieldType, "native_libraries");
  // Members come in the JSON library's key order (ascending bytes).
  for (const auto& [name, value] : v->items()) {
    NativeLibraryEntry entry;
    entry.name = name;
    // The name picks a file to load as native code: never a path.
    if (!plain_file_name(name) || !Reader::read_string_array(value, entry.exports))
      return r.fail(E::IncorrectManifestFieldType, "native_libraries");
    d.native_libraries.push_back(std::move(entry));
  }
  return E::Good;
}

// "precision" keeps the integer part; values past 32 bits saturate.
std::int32_t precision_of(double v) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Clamping comes before the cast because converting a double outside the integer's range is
  // undefined. 2.9 gives 2, -2.9 gives -2 and 1e12 gives 2147483647.
  return static_cast<std::int32_t>(std::trunc(std::clamp(v, lo, hi)));
}

// Each case fills a local struct and stores it in def only after all its checks pass. A missing
// "default" keeps the value that struct starts with.
E read_kind_details(const Reader& r, config::OptionKind kind, config::OptionDef& def) {
  switch (kind) {
    case config::OptionKind::Enum: {
      config::EnumDetails d;
      std::vector<std::string> texts;
      if (E e = r.strings("options", texts, false); e != E::Good) return e;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        // Choices are looked up without regard to case, so "On" and "on" in one list could not be
        // told apart.
        for (std::size_t j = 0; j < i; ++j)
          if (ascii_equal_nocase(texts[i], texts[j])) return r.fail(E::DuplicateEnumStrings, "options");
        // A choice's value is its position: "Low" and "High" get 0 and 1. Reordering the list in a
        // manifest therefore changes which choice a number stands for.
        d.choices.push_back({static_cast<std::uint32_t>(i), texts[i], texts[i]});
      }
      // Nothing to show or to store: the page would have no value to draw.
      if (d.choices.empty()) return r.fail(r.find("options") ? E::InvalidConfigSchemaDefault : r.missing, "options");
      // With the choices "Low" and "High", a default of "high" matches the second and gives 1.
      // Without the key the default value stays as the struct sets it.
      if (const json* v = r.find("default")) {
        if (!v->is_string()) return r.fail(E::IncorrectConfigSchemaType, "default");
        const std::string& key = v->get_ref<const std::string&>();
        bool matched = false;
        for (const config::EnumChoice& c : d.choices)
          if (ascii_equal_nocase(c.key, key)) {
            d.default_value = c.value;
            matched = true;
            break;
          }
        if (!matched) return r.fail(E::InvalidConfigSchemaDefault, "default");
      }
      def.details = std::move(d);
      return E::Good;
    }
    case config::OptionKind::Number: {
      config::NumberDetails d;
      // Set here so that a manifest without "step" yields 0 whatever the struct starts with.
      d.step = 0;
      double precision = 0;
      if (E e = r.number("min", d.min); e != E::Good) return e;
      if (E e = r.number("max", d.max); e != E::Good) return e;
      if (E e = r.number("step", d.step); e != E::Good) return e;
      if (E e = r.number("precision", precision); e != E::Good) return e;
      if (E e = r.boolean("percent", d.percent); e != E::Good) return e;
      if (E e = r.number("default", d.default_value); e != E::Good) return e;
      // The slider could not show such a default, and the first save would
      // store it.
      if (r.find("min") && r.find("max") && d.min > d.max) return r.fail(E::InvalidConfigSchemaDefault, "max");
      // A bound counts only if the manifest gives it. A missing default is checked too, with its
      // starting value, so a range that leaves that value out needs an explicit default.
      if ((r.find("min") && d.default_value < d.min) || (r.find("max") && d.default_value > d.max))
        return r.fail(E::InvalidConfigSchemaDefault, "default");
      d.precision = precision_of(precision);
      def.details = d;
      return E::Good;
    }
    case config::OptionKind::String: {
      config::StringDetails d;
      if (E e = r.string("default", d.default_value, false); e != E::Good) return e;
      def.details = std::move(d);
      return E::Good;
    }
    case config::OptionKind::Bool: {
      config::BoolDetails d;
      if (E e = r.boolean("default", d.default_value); e != E::Good) return e;
      def.details = d;
      return E::Good;
    }
  }
  return E::IncorrectConfigSchemaType;
}

// The values of the named option that "matches" lists; empty when unusable.
std::vector<config::OptionValue> matched_values(const json& rule, const config::Config& config) {
  // An empty result covers each way a rule can be unusable, and the caller turns it into the
  // rule's error. Options of kind Number and String also end that way, as only Bool and Enum can
  // be matched.
  if (!rule.is_object()) return {};
  auto id = rule.find("id");
  auto matches = rule.find("matches");
  if (id == rule.end() || !id->is_string() || matches == rule.end()) return {};
  // The named option must already be defined in config, which is why the rules are read after all
  // options.
  std::optional<std::size_t> index = config.index_of(id->get_ref<const std::string&>());
  if (!index) return {};
  const config::OptionDef& named = config.option_at(*index);
  std::vector<config::OptionValue> values;
  if (named.kind == config::OptionKind::Bool) {
    // A Bool option takes a plain true or false here, not an array.
    if (matches->is_boolean()) values.emplace_back(matches->get<bool>());
  } else if (named.kind == config::OptionKind::Enum) {
    std::vector<std::string> texts;
    if (!Reader::read_string_array(*matches, texts)) return {};
    const auto& choices = std::get<config::EnumDetails>(named.details).choices;
    // For the choices "Low" and "High", the list "Low", "Medium", "High" yields only the value of
    // "Low". If the first text is already unknown, nothing is collected and the rule fails.
    for (const std::string& text : texts) {
      auto c = std::find_if(choices.begin(), choices.end(),
                            [&](const config::EnumChoice& ch) { return ascii_equal_nocase(ch.key, text); });
      if (c == choices.end()) break;  // the first unknown text ends the list
      values.emplace_back(c->value);
    }
  }
  return values;
}

}  // namespace

// The text is an id, optionally followed by a colon and a version, split at the first colon.
// "my_mod:1.2.0" asks for that version, while "my_mod" alone gets 0.0.0.
std::optional<ModRequirement> parse_dependency(std::string_view text) {
  ModRequirement req;
  std::size_t colon = text.find(':');
  std::string_view id = text.substr(0, colon);
  if (!valid_mod_id(id)) return std::nullopt;
  req.mod_id = id;
  req.version = SemVer{0, 0, 0, ""};
  if (colon != std::string_view::npos && !SemVer::parse(text.substr(colon + 1), req.version)) return std::nullopt;
  return req;
}

// With a null config the option is checked in full but defined nowhere. Otherwise define_option
// receives it only after every check has passed.
ModOpenError parse_config_option(const json& element, std::string& error_param, config::Config* config) {
  // Static, because the reader keeps a reference to it, and const like element, so that the choice
  // below picks one of the two without copying.
  static const json kEmpty = json::object();
  // An element that is no object lacks "id" like an empty one.
  Reader r{element.is_object() ? element : kEmpty, error_param, E::MissingConfigSchemaField,
           E::IncorrectConfigSchemaType};
  config::OptionDef def;
  std::string type;
  if (E e = r.string("id", def.id, true); e != E::Good) return e;
  if (E e = r.string("name", def.name, true); e != E::Good) return e;
  if (E e = r.string("description", def.description, false); e != E::Good) return e;
  if (E e = r.string("type", type, true); e != E::Good) return e;
  std::optional<config::OptionKind> kind = kind_of(type);
  if (!kind) return r.fail(E::IncorrectConfigSchemaType, "type");
  def.kind = *kind;
  def.hidden = false;
  if (E e = read_kind_details(r, *kind, def); e != E::Good) return e;
  if (config) config->define_option(std::move(def));
  return E::Good;
}

// The element must have passed parse_config_option before, since at() and get_ref() throw when
// "id" is missing or not a string.
ModOpenError parse_option_dependencies(const json& element, config::Config& config) {
  const std::string& id = element.at("id").get_ref<const std::string&>();
  // Pairs a rule's key with its error code and the Config method that records it, so both rules
  // run through the same loop.
  struct Rule {
    const char* key;
    E failure;
    void (config::Config::*add)(std::string_view, std::string_view, std::vector<config::OptionValue>);
  };
  const Rule rules[] = {
      {"disabled_from", E::InvalidDisableOptionDependency, &config::Config::add_disable_dependency},
      {"hidden_from", E::InvalidHideOptionDependency, &config::Config::add_hide_dependency},
  };
  for (const Rule& rule : rules) {
    auto it = element.find(rule.key);
    if (it == element.end()) continue;
    std::vector<config::OptionValue> values = matched_values(*it, config);
    // Values that are not empty also prove that the rule is an object with a string "id", which
    // the lookup below relies on.
    if (values.empty()) return rule.failure;
    (config.*rule.add)(id, it->at("id").get_ref<const std::string&>(), std::move(values));
  }
  return E::Good;
}

// Expects a fresh descriptor, as game ids and dependencies are appended to what it holds. The
// order of the reads decides which fault is reported when a manifest has several. A document that
// does not parse or is no object leaves error_param as it was.
ModOpenError parse_mod_json(ModDescriptor& d, std::span<const std::uint8_t> bytes, std::string& error_param,
                            config::Config* config) {
  // Strict: no exceptions, and a comment is a syntax error.
  json doc = json::parse(bytes.begin(), bytes.end(), nullptr, false, false);
  if (doc.is_discarded()) return E::FailedToParseManifest;
  if (!doc.is_object()) return E::InvalidManifestSchema;

  // error_param is written only on failure, so read into a scratch text.
  std::string param;
  Reader r{doc, param, E::MissingManifestField, E::IncorrectManifestFieldType};
  auto failed = [&](E e) {
    error_param = param;
    return e;
  };
  std::string game_id;
  if (E e = r.string("game_id", game_id, true); e != E::Good) return failed(e);
  d.game_ids.push_back(std::move(game_id));
  if (E e = r.string("id", d.mod_id, true); e != E::Good) return failed(e);
  if (E e = r.string("display_name", d.display_name, true); e != E::Good) return failed(e);
  if (E e = r.string("description", d.description, false); e != E::Good) return failed(e);
  if (E e = r.string("short_description", d.short_description, false); e != E::Good) return failed(e);
  if (E e = read_version(r, "version", d.version, E::InvalidVersionString); e != E::Good) return failed(e);
  if (E e = r.strings("authors", d.authors, true); e != E::Good) return failed(e);
  if (E e = read_version(r, "minimum_runtime_version", d.minimum_runtime_version, E::InvalidMinimumRuntimeVersion);
      e != E::Good)
    return failed(e);
  // An absent key leaves its target alone, so the default is set first: a mod that does not
  // mention the key is enabled.
  d.enabled_by_default = true;
  if (E e = r.boolean("enabled_by_default", d.enabled_by_default); e != E::Good) return failed(e);
  d.custom_gamemode = false;
  if (E e = r.boolean("custom_gamemode", d.custom_gamemode); e != E::Good) return failed(e);
  // Required dependencies go first so that an id found in both lists maps to its required entry.
  if (E e = read_dependencies(r, "dependencies", false, d); e != E::Good) return failed(e);
  if (E e = read_dependencies(r, "optional_dependencies", true, d); e != E::Good) return failed(e);
  if (E e = read_native_libraries(r, d); e != E::Good) return failed(e);

  const json* schema = r.find("config_schema");
  if (schema == nullptr) return E::Good;
  if (!schema->is_object()) return failed(r.fail(E::IncorrectManifestFieldType, "config_schema"));
  // Shares param with the first reader, so failed() reports errors from either of them.
  Reader s{*schema, param, E::MissingConfigSchemaField, E::IncorrectManifestFieldType};
  const json* options = s.find("options");
  if (options == nullptr) return failed(s.fail(E::MissingConfigSchemaField, "options"));
  if (!options->is_array()) return failed(s.fail(E::IncorrectManifestFieldType, "options"));
  // One id names one stored value: a second option of it would show the
  // first one's value and have its own never saved.
  std::set<std::string, std::less<>> option_ids;
  for (const json& element : *options) {
    if (E e = parse_config_option(element, param, config); e != E::Good) return failed(e);
    const std::string& id = element.at("id").get_ref<const std::string&>();
    // The message is written straight to error_param because param holds no failure at this point.
    if (!option_ids.insert(id).second) {
      error_param = "option id \"" + id + "\" is used twice";
      return E::InvalidManifestSchema;
    }
  }
  // Rules may name options defined after them, so they wait for a second
  // pass; without a configuration there is nothing to check them against.
  if (config == nullptr) return E::Good;
  for (const json& element : *options) {
    // The result is Good or one of the two rule errors tested below. The reported text is the
    // rule's key, not the id of the option that carries it.
    E e = parse_option_dependencies(element, *config);
    if (e == E::InvalidDisableOptionDependency) return failed(s.fail(e, "disabled_from"));
    if (e == E::InvalidHideOptionDependency) return failed(s.fail(e, "hidden_from"));
  }
  return E::Good;
}

// Loads the stored values of one mod, or sets the defaults and returns true when the file or its
// backup is refused.
bool parse_mod_config_storage(std::string_view mod_id, config::Config& config) {
  // Thousands of options fit in a small part of this.
  constexpr std::int64_t kMaxModConfigBytes = std::int64_t{16} << 20;
  const std::filesystem::path path = config.file_path();
  // Both files are checked before config.load runs, and one refused file is enough to give up on
  // the pair. A missing file is not refused, so it goes on to the load, as does an empty path.
  for (const std::filesystem::path& p : {path, bak_path(path)}) {
    std::string why;
    if (path.empty() || check_input_file(p, kMaxModConfigBytes, why) != CheckedRead::Refused) continue;
    // Neither is opened then: a FIFO in their place would hold the start.
    std::fprintf(stderr, "[ZVK] The settings file %s %s; the mod's defaults are used\n", p.string().c_str(),
                 why.c_str());
    config.load_defaults();
    return true;
  }
  // A document is accepted only if its "mod_id" equals this mod's id and "storage" is an object,
  // so a settings file copied over from another mod is not taken.
  return config.load([mod_id](const json& doc) {
    if (!doc.is_object()) return false;
    auto id = doc.find("mod_id");
    auto storage = doc.find("storage");
    return id != doc.end() && id->is_string() && id->get_ref<const std::string&>() == mod_id &&
           storage != doc.end() && storage->is_object();
  });
}

}  // namespace runtime::mods
