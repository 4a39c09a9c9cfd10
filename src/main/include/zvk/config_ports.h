#pragma once
// Start-up connects the program's options and the input library to the
// neighbours that exist: the options reach the real input layer, the
// runtime's deterministic time and the match's weapon rule, and the game
// hooks reach the renderer's modes and the menu cursor; the input library
// asks the settings tabs.
namespace zvk {
void connect_option_ports();
void connect_controls_services();
// The crosshair is drawn by the UI, in a context of its own over the game.
void connect_crosshair_overlay();
// The graphics tab hands its values to the runtime's graphics settings.
void connect_graphics_settings();
}  // namespace zvk
