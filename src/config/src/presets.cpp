/*
 * Writes one of two groups of settings, Modern or Classic, into the graphics, general, sound and
 * enhancements sections and saves each. The preset option in the general section records which
 * group was applied last, and the launcher's title and toggle read it back. A run that finds no
 * graphics.json counts as the first and gets Modern, provided first_run() is called before
 * apply_on_first_run(). Separately, a stored MSAA value the device doesn't allow can be lowered to
 * one it does.
 */
#include "zvk/config/presets.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "ui/config/tabs.h"

namespace zvk::presets {
namespace {
using runtime::config::Config;
std::atomic<bool> first_run_flag{false};

constexpr const char* kMsaaKeys[] = {"None", "MSAA2X", "MSAA4X"};

// The wanted MSAA value or the nearest one below it that the device allows.
std::uint32_t supported_msaa(Config& graphics, std::uint32_t wanted) {
  // index_of is dereferenced directly, so the graphics options have to be defined before this is
  // called.
  const std::size_t msaa = *graphics.index_of("msaa_option");
  if (graphics.is_option_disabled(msaa)) return 0;
  // 2 is the last entry in kMsaaKeys. If the device disables 2 but not 1, the result is 1; 0 is
  // the fallback and isn't checked.
  std::uint32_t value = std::min<std::uint32_t>(wanted, 2);
  while (value > 0 && graphics.is_enum_value_disabled(msaa, value)) --value;
  return value;
}
}  // namespace

void first_run() {
  std::error_code ec;
  // With an error_code, exists() reports a failure instead of throwing, and a failure counts as a
  // first run just like a missing file. Call this before graphics.json is first saved, or the run
  // no longer looks like the first.
  const bool present = std::filesystem::exists(runtime::config::config_folder(false) / "graphics.json", ec);
  if (ec || !present) first_run_flag = true;
}

bool is_first_run() { return first_run_flag; }

void apply_on_first_run() {
  if (first_run_flag) apply(1);
}

void apply(int preset) {
  // Only 1 means Modern; any other number gives Classic.
  const bool modern = preset == 1;
  auto e = [&](std::uint32_t m, std::uint32_t c) { return std::uint32_t{modern ? m : c}; };

  Config& graphics = ui::config::get_graphics_config();
  graphics.set_value_from_code("res_option", e(1, 0));
  graphics.set_value_from_code("ds_option", e(4, 0));
  graphics.set_value_from_code("ar_option", e(1, 0));
  graphics.set_value_from_code("rr_option", e(1, 0));
  graphics.set_value_from_code("msaa_option", modern ? supported_msaa(graphics, 2) : 0u);
  graphics.set_value_from_code("bloom", e(1, 0));
  graphics.set_value_from_code("hr_option", e(2, 0));
  graphics.set_value_from_code("screen_filter", e(2, 0));
  graphics.set_value_from_code("screen_filter_menus_only", modern);
  graphics.set_value_from_code("no_menu_scanlines", modern);
  graphics.save();

  Config& general = ui::config::get_general_config();
  general.set_value_from_code("menu_cursor", modern);
  general.set_value_from_code("look_spring_override", modern);
  for (int player = 2; player <= 4; ++player)
    general.set_value_from_code("look_spring_override_p" + std::to_string(player), modern);
  // Only a record of the last group applied. Changing one of its settings later doesn't alter it
  // here.
  general.set_value_from_code("preset", static_cast<std::uint32_t>(modern ? 1 : 0));
  general.save();

  Config& sound = ui::config::get_sound_config();
  sound.set_value_from_code("weapon_reverb", modern);
  // Classic turns the reverb off but leaves the amount as the player set it.
  if (modern) sound.set_value_from_code("weapon_reverb_amount", 50.0);
  sound.save();

  Config& enhancements = ui::config::get_config_by_id("enhancements");
  enhancements.set_value_from_code("idle_demo", !modern);
  enhancements.save();
}

void fit_to_device() {
  // A program without a data folder (a tool, a test) has no stored values
  // to mend, and its save would land in the working folder.
  if (runtime::config::config_folder(false).empty()) return;
  Config& graphics = ui::config::get_graphics_config();
  const auto stored = std::get<std::uint32_t>(graphics.value_of("msaa_option"));
  const std::uint32_t fitted = supported_msaa(graphics, stored);
  // Nothing is written when the stored value already fits.
  if (fitted == stored) return;
  // The stored value may lie beyond the table, so its index is capped; supported_msaa never
  // returns more than 2.
  std::fprintf(stderr, "[ZVK] msaa_option %s isn't available on this device: %s stored instead\n",
               kMsaaKeys[std::min<std::uint32_t>(stored, 2)], kMsaaKeys[fitted]);
  graphics.set_value_from_code("msaa_option", fitted);
  graphics.save();
}

int current_preset() {
  return static_cast<int>(std::get<std::uint32_t>(ui::config::get_general_config().value_of("preset")));
}

std::string launcher_title() { return current_preset() == 1 ? "Preset: Modern" : "Preset: Classic"; }

// The old preset is read first because apply() overwrites it. The text returned names the new
// preset, in the same words as launcher_title().
std::string toggle_from_launcher() {
  const bool was_modern = current_preset() == 1;
  apply(was_modern ? 0 : 1);
  return was_modern ? "Preset: Classic" : "Preset: Modern";
}

void reset_for_tests() { first_run_flag = false; }
}  // namespace zvk::presets
