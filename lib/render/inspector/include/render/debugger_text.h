#pragma once
// The names and lines the debugger shows for render state, apart from the
// window so that each table can be read on its own. Pure functions.
#include <cstdint>
#include <string>
#include <vector>

#include "render/workload.h"

namespace render {

struct VIRegisters;

// "Framebuffers #3"
std::string framebufferPairLabel(std::uint32_t pair);
// "Perspective #0"; "Unknown #n" for a kind without a name or a position
// past the workload's pairs or projections.
std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection);
const char* projectionKindName(std::uint32_t kind);

std::string imageFormatName(std::uint32_t format);  // "G_IM_FMT_RGBA", "Unknown (1)"
std::string pixelSizeName(std::uint32_t size);      // "G_IM_SIZ_16b", "Unknown (4)"
std::string textureAddressingName(std::uint32_t addressing);
const char* flushReasonText(std::uint32_t reason);

// One line of a block of text, with its indentation depth.
struct TextLine {
  int indent = 0;
  std::string text;
  friend bool operator==(const TextLine&, const TextLine&) = default;
};
// The "VI" header's contents, registers decoded field by field.
std::vector<TextLine> viRegisterLines(const VIRegisters& vi);

// The viewport of a transform in quarter pixels: min x, min y, max x, max y.
struct ViewportRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ViewportRect&, const ViewportRect&) = default;
};
ViewportRect viewportRect(const RSPViewport& viewport, const std::int16_t clipRatios[4]);

// "Dsdx: %u (%0.6f)" with a signed s5.10 step.
std::string textureStepLine(const char* name, std::int16_t step);

// Debug tints (packed RGBA8, red in the top byte).
struct DebugTints {
  std::uint32_t transformGroupZero;
  std::uint32_t nativeSamplersNone;
  std::uint32_t nativeSamplersSome;
  std::uint32_t nativeSamplersAll;
  std::uint32_t noTiles;
  std::uint32_t highlight;
};
const DebugTints& debugTints();
// The tint of a transform group id; without group (0xFFFFFFFF) the matrix
// index seeds it, so a group keeps its colour from frame to frame.
std::uint32_t transformGroupTint(std::uint32_t groupId, std::uint32_t matrixIndex);

}  // namespace render

namespace render {

// "Vertex contents" line of one position in the index stream; a position
// or vertex past its stream reads as out of range.
std::string vertexContentLine(const Workload& workload, std::uint32_t position);
// "Triangle contents" line of one RDP vertex.
std::string triangleContentLine(const Workload& workload, std::uint32_t vertex);

}  // namespace render
