#pragma once
// Render state as text for the inspector, and the blender analysis that both
// the inspector and the full sync's blender check use. Pure functions.
#include <cstdint>
#include <string>

namespace render {

// The combiner words are the two words of the RDP's combine command, the
// first holding the command's low 24 bits. cycle is 0 or 1; any other cycle
// gives an empty text.
std::string colorCombinerFormula(std::uint32_t firstWord, std::uint32_t secondWord, std::uint32_t cycle);
std::string alphaCombinerFormula(std::uint32_t firstWord, std::uint32_t secondWord, std::uint32_t cycle);
// Name index as the colour inputs use it (0 "C_COMBINED" .. 20 "C_ZERO").
const char* colorCombinerInputName(std::uint32_t index);

// The four inputs of one blender cycle: (P * A + M * B).
enum class BlenderInput : std::uint8_t { P, A, M, B };
const char* blenderInputName(BlenderInput input, std::uint32_t value);  // value 0..3

// Name of a draw attribute number (also the bits of a changed-attributes mask).
const char* drawAttributeName(std::uint32_t attribute);

struct BlenderAnalysis {
  std::int32_t cyclesUsed = 0;      // 1 or 2; 0 in copy and fill mode
  std::int32_t cyclesComputed = 0;  // cycles whose blending must be emulated
  bool simpleEmulation = false;     // ordinary GPU blending gives the result
  // When not simple: 0 none, 1 both cycles blend colour over the
  // framebuffer by alpha, 2 the second cycle blends the first's result that way.
  std::int32_t approximation = 0;
  bool passthrough[2] = {};
  bool numeratorCanOverflow[2] = {};
  bool usesFramebufferColor[2] = {};
};
BlenderAnalysis analyzeBlender(std::uint32_t otherModeL, std::uint32_t otherModeH);

}  // namespace render
