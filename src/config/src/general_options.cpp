// General options and the saved assignment of controllers to players.
#include "ui/config/tabs.h"
#include "zvk/config/neighbours.h"
#include "zvk/config/options.h"

namespace zvk::config {
using runtime::config::OptionChangeContext;
using runtime::config::OptionValue;

// accessory() returns these numbers and uses 0 and 2 as literals, so Controller Pak has to stay 0
// and None has to stay 2 when a choice is added.
const std::vector<EnumChoice> accessory_choices{
    {0, "ControllerPak", "Controller Pak"}, {1, "RumblePak", "Rumble Pak"}, {2, "None", "None"}};

const std::string local_multiplayer_id = "local_multiplayer";
const std::string stick_sensitivity_id = "stick_sensitivity";
const std::string look_spring_override_id = "look_spring_override";
const std::string player_assignment_id = "player_assignment";

// The getters of this section check this flag and use fixed defaults while it is false.
// load_player_assignment does nothing until it is set.
std::atomic<bool> general_options_added{false};

namespace {
const char* const look_spring_text =
    "<b>Intended for mouse control.</b> Keeps your aim where you put it instead of the game pulling it back to "
    "level.<br/><br/>It can make gamepad aiming feel off. With a gamepad, you can turn it off and use the game's "
    "own Look Spring option (in its Options) instead.";

// The program never changes its single-player mode while it runs, so any
// change away from the running mode needs a restart.
void local_multiplayer_changed(OptionValue n, OptionValue o, OptionChangeContext ctx) {
  // A value arriving from the settings file isn't a choice the player just made, and setting the
  // same value again changes nothing, so neither opens a prompt.
  if (ctx == OptionChangeContext::Loaded || n == o) return;
  const bool on = std::get<bool>(n);
  const bool running_multiplayer = !controls().is_single_player();
  // The comparison is with the running mode, not with the old value. Started in single player,
  // switching on asks for a restart; switching off again before restarting matches the running
  // mode and asks nothing.
  if (on == running_multiplayer) return;
  prompts().open_info_prompt("Restart Required",
                             on ? "Close and reopen the game to turn on Local Multiplayer. Then open the Controls "
                                  "tab and use Assign players to choose each player's controller or keyboard."
                                : "Close and reopen the game to turn off Local Multiplayer.",
                             "OK", [] {}, 0);
}
}  // namespace

// Players count from 0 but the suffix counts from 1: 0 gives look_spring_override, 1 gives
// look_spring_override_p2 and 3 gives look_spring_override_p4. The page table below and
// presets::apply spell these ids out, so a change here has to be made there too.
std::string look_spring_option_id(unsigned player) {
  return player == 0 ? look_spring_override_id : look_spring_override_id + "_p" + std::to_string(player + 1);
}

void add_general_options(Config& general) {
  general_options_added = true;
  general.define_enum_option("p1_accessory", "Player 1 Accessory", "The pak plugged into player 1's controller.",
                             accessory_choices, 0);
  general.define_enum_option("other_accessory", "Players 2-4 Accessory",
                             "The pak plugged into the other players' controllers in local multiplayer. Each "
                             "player's Controller Pak is a separate .mpk file.",
                             accessory_choices, 1);
  general.define_bool_option(local_multiplayer_id, "Local Multiplayer",
                             "Lets up to 4 players use their own controllers.<br/><br/><b>Restart the game after "
                             "changing this.</b> Then open the Controls tab and use <b>Assign players</b> to choose "
                             "each player's controller or keyboard.",
                             false);
  general.set_change_callback(local_multiplayer_id, local_multiplayer_changed);
  general.define_bool_option("invert_mouse_y", "Invert Mouse Y", "Moving the mouse forward looks down instead of up.",
                             false);
  general.define_bool_option("menu_cursor", "Mouse in Menus", "", true);
  // stick_sensitivity() repeats the limits 50 and 300 and divides by 100, so the default of 100
  // becomes a factor of 1.0. Change both places together.
  general.define_number_option(stick_sensitivity_id, "Stick Sensitivity",
                               "How fast a controller's stick turns and looks in a match. <b>100%</b> turns as the "
                               "game does.<br/><br/>With Look Spring Override on, looking up and down follows it "
                               "too.",
                               50, 300, 5, 0, true, 100);
  general.define_bool_option(look_spring_override_id, "Look Spring Override", look_spring_text, true);
  // Player 1's option was defined just above under the id without a suffix, so the loop starts at
  // 1. The other three are tied to Local Multiplayer and hidden while it is off.
  for (unsigned player = 1; player <= 3; ++player) {
    const std::string id = look_spring_option_id(player);
    general.define_bool_option(id, "Player " + std::to_string(player + 1) + " Look Spring Override", look_spring_text,
                               true);
    general.add_hide_dependency(id, local_multiplayer_id, {false});
  }
  general.define_string_option(player_assignment_id, "Player Assignment", "", "", true);
  general.define_enum_option("preset", "Preset", "", {{0, "Classic", "Classic"}, {1, "Modern", "Modern"}}, 1, true);
  // mouse_sensitivity isn't defined in this function; only its description is replaced.
  general.set_option_description("mouse_sensitivity",
                                 "How fast the mouse turns and aims. <b>Zero turns mouse aiming off</b> and frees the "
                                 "cursor.<br/><br/>The mouse locks to the window while the game runs; press "
                                 "<b>F1</b> for this menu.");
  // Each id is paired with a player index from 0, or with -1 when the option doesn't belong to one
  // look spring player. The entries are added to the page in this order.
  const std::pair<const char*, int> page[] = {{"menu_cursor", -1},
                                              {"mouse_sensitivity", -1},
                                              {"joystick_deadzone", -1},
                                              {"stick_sensitivity", -1},
                                              {"invert_mouse_y", -1},
                                              {"look_spring_override", 0},
                                              {"look_spring_override_p2", 1},
                                              {"look_spring_override_p3", 2},
                                              {"look_spring_override_p4", 3},
                                              {"background_input_mode", -1}};
  for (const auto& [id, player] : page) ui::config::add_controls_page_option("general", id, player);
}

// Joins the entries with semicolons and leaves none at the end, so keyboard and pad:abc:0 are
// stored as keyboard;pad:abc:0. An entry must not contain a semicolon itself, or
// load_player_assignment would split it in two.
void save_player_assignment() {
  std::string text;
  for (const std::string& entry : controls().describe_player_assignment()) {
    if (!text.empty()) text += ';';
    text += entry;
  }
  Config& general = ui::config::get_general_config();
  general.set_value_from_code(player_assignment_id, text);
  general.save();
}

// Returns false only when restore_player_assignment refuses the stored entries; having nothing to
// restore counts as success. Players who are already assigned, or are being assigned right now,
// are left alone so that the stored text can't replace a newer choice.
bool load_player_assignment() {
  if (!general_options_added || controls().assigned_player_count() != 0 || controls().is_assigning_players())
    return true;
  const std::string text = std::get<std::string>(ui::config::get_general_config().value_of(player_assignment_id));
  if (text.empty()) return true;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Cuts at each semicolon and keeps empty pieces, so a;;b gives three entries with an empty one
  // in the middle. The piece with no semicolon after it is the last and ends the loop.
  for (;;) {
    const std::size_t semi = text.find(';', start);
    pieces.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return controls().restore_player_assignment(pieces);
}

// Clears only the flags. Options already defined in the store stay there.
void reset_for_tests() {
  graphics_options_added = false;
  extra_tabs_added = false;
  general_options_added = false;
}
}  // namespace zvk::config
