#pragma once
// The Modern and Classic presets: a group of graphics, general, sound and
// enhancement options set at once, kept in the hidden general option "preset".
#include <string>

namespace zvk::presets {
// Before the settings files are loaded: notes whether "graphics.json" is missing.
void first_run();
bool is_first_run();
// After they are loaded: the Modern preset on a first run.
void apply_on_first_run();
// 1 Modern, anything else Classic; writes the options and saves four files.
void apply(int preset);
// Once the renderer has limited the graphics options to what the device
// supports: a stored value the device lacks (the first run's preset is set
// before any device is known) becomes the nearest supported one, saved and
// logged.
void fit_to_device();
int current_preset();
// The launcher entry's title and its click: the menus own the entry itself.
std::string launcher_title();
std::string toggle_from_launcher();  // the entry's new title

void reset_for_tests();
}  // namespace zvk::presets
