/*
 * Reads the command line into one shared record, builds the help text from the registered
 * settings, and shows a message wherever the user can see it. parse only collects setting names
 * and values as text, without checking that such settings exist. The help lists what the configs
 * hold when it is called, so a section whose config cannot be found is left out.
 */
#include <cstdio>

#include "platform/console.h"
#include "platform/message_box.h"
#include "ui/config/tabs.h"
#include "zvk/cli/cli.h"

namespace zvk::cli {
namespace {
Options& record() {
  static Options o;
  return o;
}

bool starts_with_dashes(std::string_view s) { return s.size() >= 2 && s[0] == '-' && s[1] == '-'; }

// Text already at or over the width comes back unchanged, with no space added after it.
std::string pad_to(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// The name shown in help: the first alias listed for the option, else its id, with underscores
// turned into dashes, so look_spring_override shows as look-spring-override.
std::string command_line_name(const std::string& id) {
  std::string name = id;
  for (const auto& [alias, option] : setting_aliases)
    if (id == option) {
      name = alias;
      break;
    }
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}
}  // namespace

const Options& options() { return record(); }
void reset_for_tests() { record() = Options{}; }

// Adds to the record without clearing it first, and on an error leaves what earlier arguments set.
// A repeated setting is stored again, in the order typed.
bool parse(int argc, const char* const* argv, std::string& error) {
  Options& o = record();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg == "-h" || arg == "/?" || arg == "--help") {
      o.help = true;
    } else if (arg == "--boot") {
      o.boot = true;
    } else if (arg == "--netplay") {
      o.netplay = true;
    } else if (arg == "--host") {
      o.host = true;
    } else if (arg == "--rom" || arg == "--join") {
      // The next argument is taken whatever it looks like, even one starting with dashes; only a
      // missing one is an error.
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return false;
      }
      (arg == "--rom" ? o.rom_path : o.join_code) = argv[++i] ? argv[i] : "";
    } else if (!starts_with_dashes(arg) || arg.size() < 3) {
      error = "unknown argument: " + std::string(arg);
      return false;
    } else {
      std::string_view rest = arg.substr(2);
      // Splits at the first '=', so "--a=b=c" is name "a" with value "b=c".
      const std::size_t eq = rest.find('=');
      if (eq != std::string_view::npos) {
        o.settings.emplace_back(std::string(rest.substr(0, eq)), std::string(rest.substr(eq + 1)));
      } else if (i + 1 < argc && !starts_with_dashes(argv[i + 1] ? argv[i + 1] : "")) {
        o.settings.emplace_back(std::string(rest), argv[++i]);
      } else {
        // A name with no value means on: "--x --boot" stores x as "1" and still handles --boot.
        o.settings.emplace_back(std::string(rest), "1");
      }
    }
  }
  return true;
}

std::string help_text(std::string_view head) {
  std::string out(head);
  out += "\n\n";
  const std::pair<const char*, const char*> switches[] = {
      {"--boot", "play at once, without the launcher"},
      {"--rom FILE", "use FILE as the game's ROM (kept, like Load ROM)"},
      {"--netplay", "open the Netplay screen"},
      {"--host", "open the Netplay screen and host"},
      {"--join CODE", "open the Netplay screen and join CODE (a join code or address)"},
      {"--help", "this list"},
  };
  for (const auto& [sw, text] : switches) out += "  " + pad_to(sw, 18) + text + "\n";
  out += "\nAny setting, for this run only (not saved): --NAME VALUE or --NAME=VALUE\n";

  for (const char* section : setting_sections) {
    runtime::config::Config* config = find_config(section);
    if (!config) continue;
    // Collected before the header is written, so a section with only hidden options prints
    // nothing.
    std::string block;
    for (std::size_t i = 0; i < config->option_count(); ++i) {
      const runtime::config::OptionDef& def = config->option_at(i);
      if (def.hidden) continue;
      block += "  --" + command_line_name(def.id) + " " + accepted_values(def);
      if (!def.name.empty()) block += "   (" + def.name + ")";
      block += "\n";
    }
    if (block.empty()) continue;
    std::string header = section;
    // Capitalises by ASCII offset, which needs a section name starting with a lowercase letter:
    // "sound" becomes "Sound".
    header[0] = static_cast<char>(header[0] - 'a' + 'A');
    out += header + ":\n" + block;
  }
  out += "\nExample: zvk --boot --resolution auto --msaa 4x --unlimited-ammo 1\n"
         "Choices can also be given as the settings file has them.\n";
  return out;
}

void show_message(std::string_view caption, std::string_view text) {
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  if (platform::console::has_own()) return;
  if (std::FILE* parent = platform::console::open_parent()) {
    // The leading newline starts the text on a line of its own, below anything already on the
    // parent's current line, such as a prompt.
    std::fprintf(parent, "\n%.*s\n", static_cast<int>(text.size()), text.data());
    std::fclose(parent);
    return;
  }
  // A box that cannot be shown says so; the text is on standard error already.
  (void)platform::message_box(platform::BoxIcon::Information, caption, text);
}
}  // namespace zvk::cli
