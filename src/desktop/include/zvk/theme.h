#pragma once
namespace zvk::theme {
// Turns the theme's blue entries red by exchanging their red and blue
// channels. Once, before any UI exists; a second call undoes the first.
void adjust_colors();
}
