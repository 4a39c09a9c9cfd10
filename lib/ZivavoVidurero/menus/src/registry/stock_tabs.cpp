// The general, controls, sound and mods tabs.
#include <stdexcept>

#include "controls/controls_file.h"
#include "runtime/game_registry.h"
#include "tab_state.h"

namespace ui::config {
namespace {
const char* const general_missing = "General config has not been created yet. Call create_general_tab() first.";
const char* const sound_missing = "sound config has not been created yet. Call create_sound_tab() first.";

// Reads options stored as double, which the percent options below are. An id of a bool or enum
// option would make std::get throw.
double number_of(Config& c, std::string_view id) { return std::get<double>(c.value_of(id)); }

std::filesystem::path controls_file() { return runtime::data_folder() / "controls.json"; }
}  // namespace

// finalize() calls this after the config sections have loaded.
void load_controls_file() { controls::load_controls_config(controls_file()); }

// The tab looks the builder up each time its contents are built, so it may be set before or after
// create_controls_tab().
void set_controls_page_builder(ContentsBuilder builder) { tab_state().controls_page_builder = std::move(builder); }
void set_mods_page_builder(ContentsBuilder builder) { tab_state().mods_page_builder = std::move(builder); }

// Goes through add_tab() and not create_config_tab(), so no Config named "controls" exists and
// get_config_by_id("controls") throws unless another caller registers one.
void create_controls_tab(std::string title) {
  // The page's options live in other sections, so leaving writes each of
  // them (once per entry, as listed) after the bindings themselves; a failed
  // bindings write does not keep the options from being saved.
  auto contents = [](const ContextId& context, Element* parent) {
    // An unset builder leaves the page without contents instead of calling an empty std::function,
    // which would throw.
    if (auto& builder = tab_state().controls_page_builder) builder(context, parent);
  };
  auto on_close = [](TabCloseContext) {
    controls::save_controls_config(controls_file());
    // An entry that names an unregistered section makes get_config_by_id() throw, which ends the
    // loop before the later entries are saved. Sections listed in add_controls_page_option() must
    // therefore exist by the time the page closes.
    for (const ControlsPageOption& entry : controls_page_options()) get_config_by_id(entry.config_id).save();
  };
  add_tab(std::move(title), "controls", contents, {}, on_close);
}

// Needs no close handlers, so it relies on the default arguments of add_tab(). The builder is
// looked up late, as on the controls page.
void create_mods_tab(std::string title) {
  auto contents = [](const ContextId& context, Element* parent) {
    if (auto& builder = tab_state().mods_page_builder) builder(context, parent);
  };
  add_tab(std::move(title), "mods", contents);
}

// The flags in options decide which device settings exist at all. An option left out is never
// defined, so code that reads rumble or mouse sensitivity should ask the matching has_ function
// first. The deadzone, background input and debug options are defined in every case.
Config& create_general_tab(GeneralTabOptions options, std::string name) {
  tab_state().general_created = true;
  Config& c = create_config_tab(std::move(name), "general", false);
  c.define_bool_option("debug_mode", "Debug Mode", "Enables debugging features.", false, true);
  if (options.has_rumble_strength)
    c.define_percent_option("rumble_strength", "Rumble Strength",
                            "Controls the strength of rumble when using a controller that supports it. <b>Setting "
                            "this to zero will disable rumble.</b>",
                            25);
  if (options.has_gyro_sensitivity)
    c.define_percent_option(
        "gyro_sensitivity", "Gyro Sensitivity",
        "Controls the sensitivity of gyro aiming when using items in first person for controllers that support "
        "it.<b>Setting this to zero will disable gyro.</b><br /><br /><b>Note: To recalibrate controller gyro, set "
        "the controller down on a still, flat surface for 5 seconds.</b>",
        25);
  if (options.has_mouse_sensitivity)
    c.define_percent_option(
        "mouse_sensitivity", "Mouse Sensitivity",
        "Controls the sensitivity of mouse aiming when using items in first person. <b>Setting this to zero will "
        "disable mouse aiming.</b><br /><br /><b>Note: This option does not allow mouse buttons to activate items. "
        "Mouse aiming is intended to be used with inputs that are mapped to mouse movement, such as gyro on Steam "
        "Deck.</b>",
        50);
  c.define_percent_option("joystick_deadzone", "Joystick Deadzone", "Applies a deadzone to joystick inputs.", 5);
  // The stored 1 means On and is also the default; background_input_enabled() compares against
  // that number.
  c.define_enum_option("background_input_mode", "Background Input Mode",
                       "Allows the game to read controller input when out of focus.<br/><b>This setting does not "
                       "affect keyboard input.</b>",
                       {{0, "Off", "Off"}, {1, "On", "On"}}, 1);
  return c;
}

// The flag is tested first so that the error names the missing create call.
Config& get_general_config() {
  if (!tab_state().general_created) throw std::runtime_error(general_missing);
  return get_config_by_id("general");
}

// Answers whether the game asked for the option, not whether the tab exists: before
// create_general_tab() this throws instead of returning false.
bool has_rumble_strength_option() { return get_general_config().has_option("rumble_strength"); }
bool has_mouse_sensitivity_option() { return get_general_config().has_option("mouse_sensitivity"); }
// Hands back the stored number as it is. No scaling is done here, so a caller that needs a
// fraction has to convert it.
double rumble_strength() { return number_of(get_general_config(), "rumble_strength"); }
double mouse_sensitivity() { return number_of(get_general_config(), "mouse_sensitivity"); }
double joystick_deadzone() { return number_of(get_general_config(), "joystick_deadzone"); }
bool background_input_enabled() {
  return std::get<std::uint32_t>(get_general_config().value_of("background_input_mode")) == 1;
}
bool debug_mode_enabled() { return std::get<bool>(get_general_config().value_of("debug_mode")); }

// Registers the section without confirmation, unlike the graphics tab. It has to be created before
// finalize() for its saved volume to be loaded there.
Config& create_sound_tab(std::string title) {
  tab_state().sound_created = true;
  Config& c = create_config_tab(std::move(title), "sound", false);
  c.define_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", 100);
  return c;
}

Config& get_sound_config() {
  if (!tab_state().sound_created) throw std::runtime_error(sound_missing);
  return get_config_by_id("sound");
}

// Throws until create_sound_tab() has run, so audio code cannot call it earlier to get a default.
double main_volume() { return number_of(get_sound_config(), "main_volume"); }
}  // namespace ui::config
