#pragma once
// The settings part of start-up, in the program's order: the tabs and their
// options, the first-run check, loading the files, the first-run preset.
namespace zvk::config {
void create_settings_tabs();
// create_settings_tabs, presets::first_run, ui::config::finalize and
// presets::apply_on_first_run.
void load_settings();
}  // namespace zvk::config
