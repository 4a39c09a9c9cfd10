#pragma once
// The game editor's "Render" tab: the frame-time plot with its averages,
// the texture pool, shader statistics, the ubershader switches and what the
// device offers.
#include <cstdint>

namespace render {

class GameEditorRenderer;

// Inside the editor's frame, while the tab is selected. The inspector's API
// value: 0 Direct3D 12, 1 Vulkan, 2 Metal.
void drawRenderTab(GameEditorRenderer& renderer, std::uint32_t inspectorGraphicsAPI);

}  // namespace render
