#pragma once
// The command line: a few fixed switches, and "--NAME VALUE" / "--NAME=VALUE"
// for any setting of the six program sections, for this run only.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/config/config.h"

namespace zvk::cli {
struct Options {
  bool help = false;
  bool boot = false;
  bool netplay = false;
  bool host = false;
  std::string join_code;
  std::string rom_path;
  std::vector<std::pair<std::string, std::string>> settings;  // names as typed, without "--"
};

// Fills the one record from argv[1..]; false with the message in error.
bool parse(int argc, const char* const* argv, std::string& error);
const Options& options();
void reset_for_tests();

std::string help_text(std::string_view head);
// Standard error first, then the parent's console, else a message box.
void show_message(std::string_view caption, std::string_view text);

extern const std::array<const char*, 6> setting_sections;
extern const std::array<std::pair<const char*, const char*>, 10> setting_aliases;  // alias, option id

// Checks every per-run setting, then applies them all, or none.
bool apply_settings(std::string& error);
runtime::config::Config* find_config(std::string_view section_id);
nlohmann::json value_to_json(const runtime::config::OptionDef& def, const runtime::config::OptionValue& value);
std::string accepted_values(const runtime::config::OptionDef& def);
std::string normalize_choice_name(std::string_view text);
bool choice_names_usable(const std::vector<runtime::config::EnumChoice>& choices);
}  // namespace zvk::cli
