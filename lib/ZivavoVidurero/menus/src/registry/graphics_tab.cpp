// The graphics tab's own options, their rules and the renderer's view of them.
#include <cmath>
#include <stdexcept>

#include "tab_state.h"

namespace ui::config {
namespace {
using runtime::config::EnumChoice;
using runtime::config::OptionChangeContext;
using runtime::config::OptionValue;

const char* const graphics_missing = "Graphics config has not been created yet. Call create_graphics_tab() first.";

// The first field of a choice is the number the option stores, and other code depends on these
// numbers. A resolution of 2 is what blocks downsampling in the disable dependency below, and
// update_downsampling_reason() tests for 0 and 1.
const std::vector<EnumChoice> resolution_choices{{0, "Original", "Original"}, {1, "Original2x", "Original 2x"},
                                                 {2, "Auto", "Auto"}};
// Values are the downsampling factor itself.
const std::vector<EnumChoice> downsampling_choices{{0, "Off", "Off"}, {2, "2x", "2x"}, {4, "4x", "4x"}};
const std::vector<EnumChoice> aspect_ratio_choices{{0, "Original", "Original"}, {1, "Expand", "Expand"}};
// toggle_window_mode() flips between these two numbers directly, so a third mode would need a
// change there as well.
const std::vector<EnumChoice> window_mode_choices{{0, "Windowed", "Windowed"}, {1, "Fullscreen", "Fullscreen"}};
// The hide dependency on rr_manual_value lists 0 and 1, so a new choice would show the manual
// field unless its number is added there.
const std::vector<EnumChoice> framerate_choices{{0, "Original", "Original"}, {1, "Display", "Display"},
                                                {2, "Manual", "Manual"}};
// update_msaa_availability() disables choices by these numbers, 1 for 2X and 2 for 4X.
const std::vector<EnumChoice> msaa_choices{{0, "None", "None"}, {1, "MSAA2X", "2X"}, {2, "MSAA4X", "4X"}};
const std::vector<EnumChoice> hud_choices{{0, "Original", "Original"}, {1, "Clamp16x9", "16:9"},
                                          {2, "Expand", "Expand"}};
const std::vector<EnumChoice> api_choices{{0, "Auto", "Auto"}, {1, "D3D12", "D3D12"}, {2, "Vulkan", "Vulkan"}};
const std::vector<EnumChoice> precision_choices{{0, "Auto", "Auto"}, {1, "On", "On"}, {2, "Off", "Off"}};

// Checks the flag before the lookup, so a caller that comes too early is told which create call is
// needed instead of getting the general "Could not find config" error.
Config& checked_graphics() {
  if (!tab_state().graphics_created) throw std::runtime_error(graphics_missing);
  return get_config_by_id("graphics");
}

// Pending values while the page holds an unconfirmed change, else current.
OptionValue graphics_option_value(std::string_view id, OptionChangeContext context) {
  Config& c = checked_graphics();
  return context == OptionChangeContext::Pending ? c.pending_value_of(id) : c.value_of(id);
}

// Builds the hint from both options together, so it has to run again whenever either one changes.
// With res 1 and a stored factor of 2 the text is "Rendered in 960p and scaled to 480p"; with the
// factor Off it is empty. The caller passes the resolution, while the factor is read from the
// config under the same context, so a pending edit is paired with pending values.
void update_downsampling_reason(std::uint32_t res, OptionChangeContext context) {
  const std::uint32_t ds = std::get<std::uint32_t>(graphics_option_value("ds_option", context));
  std::string text;
  // Only 0 and 1 have a fixed output height to describe. Any other resolution falls through to the
  // auto message, whatever the factor is.
  if (res == 0)
    text = ds == 4 ? "Rendered in 960p and scaled to 240p" : ds == 2 ? "Rendered in 480p and scaled to 240p" : "";
  else if (res == 1)
    text = ds == 4 ? "Rendered in 4K and scaled to 480p" : ds == 2 ? "Rendered in 960p and scaled to 480p" : "";
  else
    text = "Downsampling is not available at auto resolution";
  checked_graphics().set_disabled_reason("ds_option", std::move(text));
}

// Enum options are held as 32-bit unsigned values inside a variant, so std::get throws if the id
// names an option of another type. GraphicsValues takes them as signed integers.
std::int32_t enum_of(Config& c, std::string_view id) {
  return static_cast<std::int32_t>(std::get<std::uint32_t>(c.value_of(id)));
}
}  // namespace

// Shared by the framerate choice and the manual value, so both show the same text and the same
// refresh rate.
std::string framerate_description(std::uint32_t hz) {
  return "Sets the game's output framerate. This option does not affect gameplay.<br /><br />Note: If you have "
         "issues with <ui-color primary>Display</ui-color> mode while using an external frame limiter, use "
         "<ui-color primary>Manual</ui-color> mode instead and configure it to that same frame limit.<br /><br "
         "/><ui-color primary>Detected display refresh rate: " +
         std::to_string(hz) + "hz</ui-color>";
}

// The hook is called while create_graphics_tab() runs, so it must be set before that call. Setting
// it later adds nothing to a tab that is already built. The MSAA hook follows the same rule.
void set_extra_options_after_aspect_ratio(std::function<void(Config&)> adder) {
  tab_state().after_aspect_ratio = std::move(adder);
}
void set_extra_options_after_msaa(std::function<void(Config&)> adder) { tab_state().after_msaa = std::move(adder); }
// Storing the sink does not call it. It gets its first values from the next load, save or explicit
// refresh.
void set_graphics_values_sink(std::function<void(const GraphicsValues&)> sink) {
  tab_state().graphics_sink = std::move(sink);
}

// Registers the section with confirmation on, which is why the code here has to tell pending
// values from current ones. Options are defined in the order listed, with the two hooks adding
// theirs in between, and the section's load and save both end in apply_graphics_config().
Config& create_graphics_tab(std::string title) {
  tab_state().graphics_created = true;
  Config& c = create_config_tab(std::move(title), "graphics", true);
  c.after_load = apply_graphics_config;
  c.after_save = apply_graphics_config;
  c.define_bool_option("developer_mode", "Dev Mode", "Enables developer features.", false, true);
  c.define_enum_option("res_option", "Resolution",
                       "Sets the output resolution of the game. <ui-color primary>Original</ui-color> matches the "
                       "game's original 240p resolution. <ui-color primary>Original 2x</ui-color> will render at "
                       "480p. <ui-color primary>Auto</ui-color> will scale based on the game window's resolution.",
                       resolution_choices, 2);
  // Uses the new value handed to the callback for the resolution and passes the context on, so the
  // downsampling factor is looked up in the same pending or current set.
  c.set_change_callback("res_option", [](OptionValue n, OptionValue, OptionChangeContext ctx) {
    update_downsampling_reason(std::get<std::uint32_t>(n), ctx);
  });
  c.define_enum_option(
      "ds_option", "Downsampling Quality",
      "Renders at a higher resolution and scales it down to the output resolution for increased quality. Only "
      "available in <ui-color primary>Original</ui-color> and <ui-color primary>Original 2x</ui-color> "
      "resolution.<br /><br />Note: <ui-color primary>4x</ui-color> downsampling quality at <ui-color "
      "primary>Original 2x</ui-color> resolution may cause performance issues on low end devices, as it will cause "
      "the game to render <ui-color warning>at almost 4k internal resolution</ui-color>.",
      downsampling_choices, 0);
  // The opposite direction of the callback above: the resolution is fetched here and the factor is
  // read again inside update_downsampling_reason(), so the new value argument is not needed.
  c.set_change_callback("ds_option", [](OptionValue, OptionValue, OptionChangeContext ctx) {
    update_downsampling_reason(std::get<std::uint32_t>(graphics_option_value("res_option", ctx)), ctx);
  });
  // Disables downsampling while the resolution is 2, Auto. The value is written as std::uint32_t
  // because that is the type enum options hold.
  c.add_disable_dependency("ds_option", "res_option", {std::uint32_t{2}});
  // graphics.json keeps the factor as a number, not by its key.
  c.set_json_reader("ds_option", [](const nlohmann::json& j) -> OptionValue {
    if (j.is_boolean()) return std::uint32_t{j.get<bool>() ? 1u : 0u};
    // Fractions are cut off, so 2.9 reads as 2. The range check must come before the cast, since
    // converting a negative, non-finite or too large double to an unsigned integer is undefined
    // behavior.
    if (j.is_number_float()) {
      const double d = j.get<double>();
      if (!std::isfinite(d) || d < 0 || d > 4294967295.0) throw std::out_of_range("ds_option out of range");
      return static_cast<std::uint32_t>(d);
    }
    // Compares in 64 bits before narrowing. Without the upper bound 4294967296 would wrap to 0 and
    // read as Off. Negative numbers fall through to the throw below, as strings, null, arrays and
    // objects do.
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 0xFFFFFFFF)
      return static_cast<std::uint32_t>(j.get<std::int64_t>());
    throw std::invalid_argument(std::string("type must be number, but is ") + j.type_name());
  });
  // Must stay in step with the reader above: the factor goes out as a plain number, so 4x is
  // written as 4.
  c.set_json_writer("ds_option", [](const OptionValue& v) { return nlohmann::json(std::get<std::uint32_t>(v)); });
  c.define_enum_option("ar_option", "Aspect Ratio",
                       "Sets the horizontal aspect ratio. <ui-color primary>Original</ui-color> uses the game's "
                       "original 4:3 aspect ratio. <ui-color primary>Expand</ui-color> will adjust to match the "
                       "game window's aspect ratio.",
                       aspect_ratio_choices, 0);
  // Called at this point so that the added options sit between the aspect ratio and the window
  // mode. An empty hook is skipped, because calling an empty std::function throws.
  if (tab_state().after_aspect_ratio) tab_state().after_aspect_ratio(c);
  c.define_enum_option("wm_option", "Window Mode",
                       "Sets whether the game should display <ui-color primary>Windowed</ui-color> or <ui-color "
                       "primary>Fullscreen</ui-color>. You can also use <ui-color primary>F11</ui-color> or "
                       "<ui-color primary>Alt + Enter</ui-color> to toggle this option.",
                       window_mode_choices, 0);
  // The 60 in both descriptions stands until update_framerate_description() supplies the detected
  // rate.
  c.define_enum_option("rr_option", "Framerate", framerate_description(60), framerate_choices, 1);
  c.define_number_option("rr_manual_value", "", framerate_description(60), 20, 240, 1, 0, false, 60);
  // Hidden for Original and Display, which leaves the field visible only for Manual.
  c.add_hide_dependency("rr_manual_value", "rr_option", {std::uint32_t{0}, std::uint32_t{1}});
  c.define_enum_option("msaa_option", "MS Anti-Aliasing",
                       "Sets the multisample anti-aliasing (MSAA) quality level. This reduces jagged edges in the "
                       "final image at the expense of rendering performance.<br /><br /><ui-color primary>Note: "
                       "This option won't be available if your GPU does not support programmable MSAA sample "
                       "positions, as it is currently required to avoid rendering glitches.</ui-color>",
                       msaa_choices, 1);
  if (tab_state().after_msaa) tab_state().after_msaa(c);
  c.define_enum_option("hr_option", "HUD Placement",
                       "Adjusts the placement of HUD elements to fit the selected aspect ratio. <ui-color "
                       "primary>Expand</ui-color> will use the aspect ratio of the game's output window.",
                       hud_choices, 1);
  c.define_enum_option("api_option", "Graphics API",
                       "Which graphics driver interface to draw with. <ui-color primary>Auto</ui-color> uses D3D12 "
                       "on Windows. If the game crashes or the graphics driver stops responding, try the other "
                       "one.<br /><br /><b>Takes effect the next time the game starts.</b>",
                       api_choices, 0);
  c.define_enum_option("hpfb_option", "High Precision Framebuffer",
                       "Sets whether to use a high precision framebuffer.", precision_choices, 2, true);
  return c;
}

Config& get_graphics_config() { return checked_graphics(); }

// Takes a snapshot of the current values through value_of(), so changes that are still waiting for
// confirmation do not reach the renderer.
GraphicsValues read_graphics_values() {
  Config& c = checked_graphics();
  GraphicsValues v;
  v.developer_mode = std::get<bool>(c.value_of("developer_mode"));
  v.res_option = enum_of(c, "res_option");
  v.wm_option = enum_of(c, "wm_option");
  v.hr_option = enum_of(c, "hr_option");
  v.api_option = enum_of(c, "api_option");
  v.ar_option = enum_of(c, "ar_option");
  v.msaa_option = enum_of(c, "msaa_option");
  v.rr_option = enum_of(c, "rr_option");
  v.hpfb_option = enum_of(c, "hpfb_option");
  const double manual = std::get<double>(c.value_of("rr_manual_value"));
  // Drops the fraction, so 59.9 becomes 59. NaN and infinity become 0, since casting them to an
  // integer is undefined behavior.
  v.rr_manual_value = std::isfinite(manual) ? static_cast<std::int32_t>(manual) : 0;
  v.ds_option = enum_of(c, "ds_option");
  return v;
}

// Reads the values before looking at the sink, so calling this without a graphics tab throws even
// when no sink is set.
void apply_graphics_config() {
  GraphicsValues v = read_graphics_values();
  if (tab_state().graphics_sink) tab_state().graphics_sink(v);
}

void refresh_graphics_config() { apply_graphics_config(); }

void update_framerate_description(std::uint32_t hz) {
  Config& c = checked_graphics();
  const std::string text = framerate_description(hz);
  c.set_option_description("rr_option", text);
  c.set_option_description("rr_manual_value", text);
}

void toggle_window_mode() {
  Config& c = checked_graphics();
  // Starts from the pending value, so the key reverses what the page shows. If Fullscreen is
  // chosen but not yet confirmed, pending is 1 and the toggle goes to 0, Windowed.
  const std::uint32_t now = std::get<std::uint32_t>(c.pending_value_of("wm_option"));
  c.set_value("wm_option", std::uint32_t{now == 0 ? 1u : 0u});
  // Current at once without a write: the file gets it with the next save,
  // and the section's other pending changes stay pending.
  c.commit_pending_option("wm_option");
  // Kept at once, as the page's Apply keeps it, so a window mode chosen by
  // key outlives the run; the file gets the current values only, and the
  // section's other pending changes stay pending. The write's saved
  // callback hands the values to the renderer.
  c.write_file(c.to_json());
}

// Each branch only disables; none of them enables a choice again or changes the selected value.
// Level 0 or below rules out 2X and 4X, level 1 rules out 4X only, and level 2 or more leaves both
// open.
void update_msaa_availability(bool sample_positions_supported, int max_msaa_level) {
  Config& c = checked_graphics();
  // Without sample positions the whole option is disabled with a reason, and the level is not
  // looked at.
  if (!sample_positions_supported) {
    c.set_disabled_reason("msaa_option", "Not available (missing sample positions support)");
    c.set_option_disabled("msaa_option", true);
    return;
  }
  if (max_msaa_level <= 0) {
    c.set_enum_value_disabled("msaa_option", 1, true);
    c.set_enum_value_disabled("msaa_option", 2, true);
  } else if (max_msaa_level == 1) {
    c.set_enum_value_disabled("msaa_option", 2, true);
  }
}
}  // namespace ui::config
