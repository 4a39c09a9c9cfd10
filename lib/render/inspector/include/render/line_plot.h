#pragma once
// A small line plot drawn with ImGui's draw lists: lines over a shared X
// axis (sample index, from 0), a Y axis that starts at given limits the
// first time the plot is shown and then fits the shown lines' data, and a
// legend whose entries show and hide their lines. What it remembers (shown
// before, hidden lines, Y limits) lives in the window's ImGui storage, so a
// fresh ImGui context starts afresh.
#include <cstdint>
#include <span>

namespace render {

// `count` values read from `offset` on, wrapping: a ring read from its
// write index gives its oldest value first.
struct PlotLine {
  const char* label = "";
  const double* values = nullptr;
  int count = 0;
  int offset = 0;
};

// The line's i-th point, 0 <= i < count.
double plotValue(const PlotLine& line, int i);

struct LinePlotSetup {
  const char* yLabel = "";
  double initialYMin = 0.0;
  double initialYMax = 1.0;
  // Bit i: line i starts hidden.
  std::uint32_t initiallyHidden = 0;
  float height = 300.0f;
};

struct LinePlotState {
  // False while the plot is clipped away: nothing was drawn.
  bool visible = false;
  std::uint32_t hidden = 0;
  double yMin = 0.0;
  double yMax = 0.0;
};

// As wide as the content region; at most 32 lines. The legend entries are
// items with the lines' labels under the title's id.
LinePlotState drawLinePlot(const char* title, const LinePlotSetup& setup, std::span<const PlotLine> lines);

}  // namespace render
