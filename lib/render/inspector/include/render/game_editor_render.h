#pragma once
// The game editor's "Render" tab: the frame-time plot with its averages,
// the texture pool, shader statistics, the ubershader switches and what the
// device offers.
#include <cstdint>
#include <vector>

#include "render/line_plot.h"

namespace render {

class DurationLog;
class GameEditorRenderer;

// A timing log's history ring as a plot line, its oldest sample first. The
// values are a copy kept in `copy`: the log's writer goes on meanwhile.
PlotLine plotLineOfLog(const char* label, const DurationLog& log, std::vector<double>& copy);

// Inside the editor's frame, while the tab is selected. The inspector's API
// value: 0 Direct3D 12, 1 Vulkan, 2 Metal.
void drawRenderTab(GameEditorRenderer& renderer, std::uint32_t inspectorGraphicsAPI);

}  // namespace render
