// Graphics, sound, enhancement, unlock and cheat options.
#include "ui/config/tabs.h"
#include "zvk/config/neighbours.h"
#include "zvk/config/options.h"

namespace zvk::config {
using runtime::config::OptionChangeContext;
using runtime::config::OptionValue;

// The number in each entry is the stored value. The screen filter callback and its disable
// dependency below test for 0 as "None", so renumbering the entries would change both.
const std::vector<EnumChoice> screen_filter_choices{
    {0, "None", "None"}, {1, "CRT", "CRT"}, {2, "Scanlines", "Scanlines"}, {3, "LCD", "LCD"}};
const std::vector<EnumChoice> bloom_choices{{0, "Off", "Off"}, {1, "Low", "Low"}, {2, "High", "High"}};
// Two of these numbers are used by value in add_extra_tabs(): 0 (Game) disables color, size and
// opacity, and 8 (Custom) disables only color. Keep them in step when adding a style.
const std::vector<EnumChoice> crosshair_style_choices{
    {0, "Game", "Game"},     {1, "Cross", "Cross"},        {2, "GapCross", "Open"},
    {3, "Dot", "Dot"},       {4, "CrossDot", "Open+Dot"},  {5, "Circle", "Ring"},
    {6, "CircleDot", "Ring+Dot"}, {7, "T", "T"},           {8, "Custom", "Image"}};
const std::vector<EnumChoice> crosshair_color_choices{{0, "Green", "Green"}, {1, "White", "White"},
                                                      {2, "Red", "Red"},     {3, "Yellow", "Yellow"},
                                                      {4, "Cyan", "Cyan"},   {5, "Magenta", "Magenta"}};
const std::vector<EnumChoice> weapon_rule_choices{{0, "All", "All"},           {1, "Hammers", "Hammers"},
                                                  {2, "Bullet", "Bullet"},     {3, "Energy", "Energy"},
                                                  {4, "Explosive", "Explosive"}, {5, "Scorpion", "Scorpion"}};

// Set before the options are defined, so true means that add_graphics_options() has begun, not
// that its options can already be looked up.
std::atomic<bool> graphics_options_added{false};
// Set at the start of add_extra_tabs() in the same way, before the tabs it creates exist.
std::atomic<bool> extra_tabs_added{false};

// Only tests that the pointer is set, whatever the settings hold. add_graphics_options() passes it
// as the callback of four options.
bool session_lock() { return session().active_settings() != nullptr; }

// Not called in this file: create_settings_tabs() hands it over as the hook that follows the
// aspect ratio option.
void add_field_of_view_option(Config& graphics) {
  graphics.define_number_option("field_of_view", "Field of View",
                                "How wide the view is in a match, in degrees across a 4:3 picture (wider screens "
                                "show more at the sides). <b>90</b> is the game's own.",
                                60, 120, 1, 0, false, 90);
}

// Also a hook, for the place after the MSAA option. The last argument picks entry 1, "Low", so
// bloom isn't off by default.
void add_bloom_option(Config& graphics) { graphics.define_enum_option("bloom", "Bloom", "", bloom_choices, 1); }

void add_graphics_options(Config& graphics) {
  graphics_options_added = true;
  // Callbacks are attached by ID, ahead of the option where needed: weapon_reverb isn't defined
  // until add_extra_tabs() runs, later in create_settings_tabs().
  for (const char* id : {"ar_option", "field_of_view", "no_menu_scanlines", "weapon_reverb"})
    ui::config::set_option_change_callback(id, session_lock);
  graphics.define_enum_option("screen_filter", "Screen Filter", "", screen_filter_choices, 1);
  graphics.define_bool_option("screen_filter_menus_only", "Menus Only", "", true);
  // Enum values travel as std::uint32_t, the type the callback below reads with std::get, so the 0
  // for "None" is spelled with that type.
  graphics.add_disable_dependency("screen_filter_menus_only", "screen_filter", {std::uint32_t{0}});
  graphics.define_bool_option("no_menu_scanlines", "Clear Menu Panels", "Removes the scanlines from in-game menus.",
                              true);
  // Picking a filter turns the clear menu panels on; nothing turns them off.
  Config* target = &graphics;
  // The lambda keeps a raw pointer to the tab, so the Config passed in must stay at its address
  // for as long as the callback can run.
  graphics.set_change_callback("screen_filter", [target](OptionValue n, OptionValue o, OptionChangeContext ctx) {
    // Skipping Loaded keeps a saved choice: a file with CRT on and clear panels off stays that way
    // at start-up. A change from 3 to 0 stops here too, while 0 to 3 goes on.
    if (ctx == OptionChangeContext::Loaded || n == o || std::get<std::uint32_t>(n) == 0) return;
    // Apply commits a pick that already turned them on: what the player made
    // of the panels since stands, and no change is left unapplied behind it.
    if (ctx == OptionChangeContext::Applied && target->requires_confirmation()) return;
    // Also reached when one filter replaces another: going from 1 (CRT) to 3 (LCD) turns the
    // panels on again, even if the player had turned them off in between.
    target->set_value_from_code("no_menu_scanlines", true);
  });
}

// Needs the sound tab to exist, since it adds to that tab's config before creating its own three.
// create_settings_tabs() therefore calls create_sound_tab() first.
void add_extra_tabs() {
  extra_tabs_added = true;
  Config& sound = ui::config::get_sound_config();
  sound.set_option_description("main_volume", "");
  sound.define_bool_option("randomize_game_music", "All Music", "Play any of the game's tracks in a match.", false);
  sound.define_bool_option("custom_music", "Custom Music",
                           "Plays your own music instead of the game's: put .mp3, .flac, .wav or .ogg files in the "
                           "<b>Music</b> folder.<br/><br/>Turning this on or off takes effect from the next song.",
                           false);
  // The Music folder's opener belongs to custom music; the button is listed here.
  ui::config::add_option_action_button("custom_music", "Open Music Folder", [] { game().open_music_folder(); });
  sound.define_bool_option("custom_music_keep_song", "Keep Song",
                           "With Custom Music on, one file plays straight through menus, levels and matches until "
                           "it ends, then the next one starts. Off: each new song the game starts gets a new file "
                           "(within a match the file plays on until the match is over).",
                           false);
  sound.define_number_option("custom_music_volume", "Custom Music Volume", "", 0, 100, 1, 0, true, 60);
  // Both options depend on custom_music being on. It is off by default, so they start out
  // disabled.
  sound.add_disable_dependency("custom_music_keep_song", "custom_music", {false});
  sound.add_disable_dependency("custom_music_volume", "custom_music", {false});
  // This ID must match the one in the list in add_graphics_options(), or the session_lock callback
  // would no longer belong to this option.
  sound.define_bool_option("weapon_reverb", "Weapon Reverb", "", true);
  sound.define_number_option("weapon_reverb_amount", "Weapon Reverb Amount", "", 0, 100, 1, 0, true, 50);
  sound.add_disable_dependency("weapon_reverb_amount", "weapon_reverb", {false});

  // The registry owns the Config and holds it by pointer, so this reference stays good while the
  // Unlocks and Cheats tabs are added.
  Config& enh = ui::config::create_config_tab("Enhancements", "enhancements", false);
  enh.define_bool_option("idle_demo", "Demo", "Enable or disable title screen demo match.", false);
  enh.define_bool_option("bot_match_medals", "Medals in Solo Matches", "Earn medals solo, in bot matches and trials.",
                         false);
  enh.define_enum_option("weapon_rule", "Loadout Restrictions", "Limit matches to a single weapon type.",
                         weapon_rule_choices, 0);
  // The preview text is fetched once, while the option is being defined, so game() must be ready
  // to supply it by then.
  enh.define_enum_option("crosshair_style", "Crosshair", game().crosshair_preview_html(), crosshair_style_choices, 0);
  ui::config::add_option_action_button("crosshair_style", "Choose Image", [] { game().choose_crosshair_image(); });
  // The lambda asks game() again on each call, so the answer follows the current match and isn't
  // fixed at start-up.
  ui::config::set_option_change_callback("weapon_rule", [] { return game().weapon_rule_in_effect(); });
  enh.define_enum_option("crosshair_color", "Crosshair Color", "", crosshair_color_choices, 0);
  // Steps of 5 from 50 reach the default of 100 exactly, on the tenth step. Keep the default on a
  // step if the range changes.
  enh.define_number_option("crosshair_size", "Crosshair Size", "", 50, 200, 5, 0, true, 100);
  enh.define_number_option("crosshair_opacity", "Crosshair Opacity", "", 10, 100, 5, 0, true, 100);
  // Styles 1 to 7 leave the color usable. An image (8) loses only the color: size and opacity are
  // disabled for style 0 alone.
  enh.add_disable_dependency("crosshair_color", "crosshair_style", {std::uint32_t{0}, std::uint32_t{8}});
  enh.add_disable_dependency("crosshair_size", "crosshair_style", {std::uint32_t{0}});
  enh.add_disable_dependency("crosshair_opacity", "crosshair_style", {std::uint32_t{0}});

  Config& unlocks = ui::config::create_config_tab("Unlocks", "unlocks", false);
  // The ID and the shown name differ here, so code that looks the option up must use "all_trials",
  // not "All Levels".
  unlocks.define_bool_option("all_trials", "All Levels",
                             "Every level of the 1 Player Trials, Time Trial and Frag Fest is open, and so are the "
                             "extra modes.<br/><br/>Your progress isn't changed.",
                             false);
  unlocks.define_bool_option("all_skins", "All Skins",
                             "Every character's skins can be picked on character select (C-Up), without the medals "
                             "they need.<br/><br/>Your progress isn't changed.",
                             false);
  unlocks.define_bool_option("all_characters", "All Characters",
                             "Every character can be picked.<br/><br/>Your progress isn't changed.", false);
  unlocks.define_bool_option("all_weapons", "All Weapons", "Every weapon can be picked for a loadout.", false);
  unlocks.define_bool_option("extra_modes", "Extra Modes",
                             "Adds Time Trial and Frag Fest to the main menu (the next time it opens).", false);

  Config& cheats = ui::config::create_config_tab("Cheats", "cheats", false);
  cheats.define_bool_option("unlimited_ammo", "Unlimited Ammo", "Weapons never run out of ammo.", false);
  cheats.define_bool_option("infinite_health", "Infinite Health", "Your health never drops below 100.", false);
  cheats.define_bool_option("moon_jump", "Moon Jump", "Hold <b>L</b> to float up into the air.", false);
  cheats.define_bool_option("rapid_fire", "Rapid Fire", "Hold <b>Z</b> (fire) for the weapon to fire as fast as it can.",
                            false);
  cheats.define_bool_option("rapid_fire_semi_auto", "Semi-Auto",
                            "Rapid Fire only on each new press of <b>Z</b>: the weapon fires as fast as you can "
                            "press it. Holding <b>Z</b> fires at the normal rate, so ammo lasts longer.",
                            false);
  // Semi-Auto only changes how Rapid Fire works, so it is disabled while rapid_fire is off.
  cheats.add_disable_dependency("rapid_fire_semi_auto", "rapid_fire", {false});
  cheats.define_bool_option("infinite_time", "Infinite Time",
                            "The match clock stops counting down, so timed matches only end on their frag or score "
                            "limit.",
                            false);
  // Must equal the ID given to create_config_tab() above. The registry stores the text without
  // looking the tab up, so a mismatch raises no error here.
  ui::config::set_hotkey_tab("cheats");
}
}  // namespace zvk::config
