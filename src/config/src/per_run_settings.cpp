// Settings given on the command line for one run: checked all first, then
// applied through the store like a change from the menus, and kept out of the
// settings files by a writer that writes the file's earlier value instead.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "ui/config/tabs.h"
#include "zvk/cli/cli.h"

namespace zvk::cli {
using runtime::config::Config;
using runtime::config::EnumChoice;
using runtime::config::EnumDetails;
using runtime::config::NumberDetails;
using runtime::config::OptionDef;
using runtime::config::OptionKind;
using runtime::config::OptionValue;

// apply_settings searches in this order, and the first section that has the option wins.
const std::array<const char*, 6> setting_sections{"general", "graphics", "sound", "enhancements", "unlocks", "cheats"};

// The left-hand names are compared after apply_settings has lowered the case and turned dashes
// into underscores, so write them in that form: --Window-Mode becomes window_mode and then
// wm_option. The option's own id works too.
const std::array<std::pair<const char*, const char*>, 10> setting_aliases{{
    {"resolution", "res_option"},
    {"downsampling", "ds_option"},
    {"aspect_ratio", "ar_option"},
    {"window_mode", "wm_option"},
    {"framerate", "rr_option"},
    {"framerate_manual", "rr_manual_value"},
    {"msaa", "msaa_option"},
    {"hud_placement", "hr_option"},
    {"graphics_api", "api_option"},
    {"high_precision_framebuffer", "hpfb_option"},
}};

namespace {
// std::tolower has undefined behavior for a negative value other than EOF, which a plain char can
// hold, hence the cast to unsigned char.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// config and def point at objects the store owns. def has to stay valid after the run list is
// gone, because the JSON writer keeps a reference to it.
struct RunEntry {
  Config* config;
  const OptionDef* def;
  OptionValue value;
};

std::optional<OptionValue> parse_value(const OptionDef& def, const std::string& text) {
  switch (def.kind) {
    case OptionKind::Enum: {
      const auto& choices = std::get<EnumDetails>(def.details).choices;
      const std::string v = normalize_choice_name(text);
      // Keys can be used in any case, but display names only when they tell the choices apart. For
      // p1_accessory, both controllerpak and controller-pak select 0.
      const bool names = choice_names_usable(choices);
      for (const EnumChoice& c : choices)
        if (normalize_choice_name(c.key) == v || (names && normalize_choice_name(c.name) == v)) return c.value;
      return std::nullopt;
    }
    case OptionKind::Number: {
      std::string t = text;
      // One trailing percent sign is dropped, so 150% and 150 mean the same. A lone % leaves no
      // number and is refused.
      if (!t.empty() && t.back() == '%') t.pop_back();
      if (t.empty()) return std::nullopt;
      char* end = nullptr;
      const double d = std::strtod(t.c_str(), &end);
      const auto& n = std::get<NumberDetails>(def.details);
      // The first test refuses leftover text, as in 5x. The range test negates the whole condition
      // so that NaN, which fails each comparison, is refused as well.
      if (end != t.c_str() + t.size() || !(n.min <= d && d <= n.max)) return std::nullopt;
      return d;
    }
    case OptionKind::String: return text;
    case OptionKind::Bool: {
      std::string t;
      for (char c : text) t += lower(c);
      if (t == "1" || t == "on" || t == "yes" || t == "true") return true;
      if (t == "0" || t == "no" || t == "off" || t == "false") return false;
      return std::nullopt;
    }
  }
  return std::nullopt;
}
}  // namespace

// Turns the exception for an unknown section into null, so that apply_settings can go on to the
// next section.
Config* find_config(std::string_view section_id) {
  try {
    return &ui::config::get_config_by_id(section_id);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string normalize_choice_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) out += c == ' ' ? '-' : lower(c);
  return out;
}

// One empty name or one clash rules out the whole list: Low Res and low-res would both become
// low-res. parse_value and accepted_values both ask here, so an error message lists only names
// that would be accepted.
bool choice_names_usable(const std::vector<EnumChoice>& choices) {
  std::vector<std::string> seen;
  for (const EnumChoice& c : choices) {
    std::string n = normalize_choice_name(c.name);
    if (n.empty()) return false;
    for (const std::string& s : seen)
      if (s == n) return false;
    seen.push_back(std::move(n));
  }
  return true;
}

std::string accepted_values(const OptionDef& def) {
  switch (def.kind) {
    case OptionKind::Enum: {
      const auto& choices = std::get<EnumDetails>(def.details).choices;
      const bool names = choice_names_usable(choices);
      std::string out;
      for (const EnumChoice& c : choices) {
        if (!out.empty()) out += '|';
        out += normalize_choice_name(names ? c.name : c.key);
      }
      return out;
    }
    case OptionKind::Number: {
      const auto& n = std::get<NumberDetails>(def.details);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%g-%g", n.min, n.max);
      return buf;
    }
    case OptionKind::String: return "TEXT";
    case OptionKind::Bool: return "0|1";
  }
  return {};
}

nlohmann::json value_to_json(const OptionDef& def, const OptionValue& value) {
  // Comes before the switch because ds_option is written as a plain number, where an enum would
  // otherwise be written as its choice's key.
  if (def.id == "ds_option" && value.index() == 1) return nlohmann::json(std::get<std::uint32_t>(value));
  switch (def.kind) {
    case OptionKind::Enum: {
      const std::uint32_t v = std::get<std::uint32_t>(value);
      for (const EnumChoice& c : std::get<EnumDetails>(def.details).choices)
        if (c.value == v) return c.key;
      // A value that matches no choice has no key to write, so it becomes JSON null.
      return nullptr;
    }
    case OptionKind::Number: return nlohmann::json(std::get<double>(value));
    case OptionKind::String: return std::get<std::string>(value);
    case OptionKind::Bool: return std::get<bool>(value);
  }
  return nullptr;
}

bool apply_settings(std::string& error) {
  // Keyed by the final option id, so a setting given twice, or once by alias and once by id, is
  // applied once with the last value. The first loop only checks; a bad setting returns before
  // anything in the store has changed.
  std::map<std::string, RunEntry> run;
  for (const auto& [name, text] : options().settings) {
    std::string key;
    for (char c : name) key += c == '-' ? '_' : lower(c);
    for (const auto& [alias, option] : setting_aliases)
      if (key == alias) {
        key = option;
        break;
      }
    Config* config = nullptr;
    for (const char* section : setting_sections) {
      Config* c = find_config(section);
      if (c && c->has_option(key)) {
        config = c;
        break;
      }
    }
    const OptionDef* def = config ? &config->option_by_id(key) : nullptr;
    // A hidden option gets the same message as one that doesn't exist.
    if (!def || def->hidden) {
      error = "unknown setting: --" + name;
      return false;
    }
    std::optional<OptionValue> value = parse_value(*def, text);
    if (!value) {
      error = "--" + name + " can't be " + text + " (it takes " + accepted_values(*def) + ")";
      return false;
    }
    run[key] = RunEntry{config, def, std::move(*value)};
  }

  bool graphics_changed = false;
  Config* graphics = find_config("graphics");
  for (auto& [id, entry] : run) {
    Config& config = *entry.config;
    const OptionDef& def = *entry.def;
    // Has to be read before set_value, after which the file form would show this run's value
    // instead of the earlier one.
    nlohmann::json file_form = config.to_json();
    nlohmann::json stored = file_form.is_object() && file_form.contains(id) ? file_form[id]
                                                                           : value_to_json(def, config.value_of(id));
    config.set_value(id, entry.value);
    // Where changes wait for confirmation, the value would otherwise stay pending, so it is
    // committed at once.
    if (config.requires_confirmation()) config.commit_pending_option(id);
    // With 100 in the file and 150 for this run, a save writes 100 while the option is still 150;
    // after the player picks 120, a save writes 120. The writer holds its own copies of both
    // values because the run list ends with this function.
    config.set_json_writer(id, [&def, applied = entry.value, stored](const OptionValue& current) {
      return current == applied ? stored : value_to_json(def, current);
    });
    graphics_changed |= &config == graphics;
    std::fprintf(stderr, "[ZVK] setting for this run: %s = %s\n", id.c_str(), value_to_json(def, entry.value).dump().c_str());
  }
  // Done once after the loop, so several graphics settings cause a single refresh.
  if (graphics_changed) ui::config::refresh_graphics_config();
  return true;
}
}  // namespace zvk::cli
