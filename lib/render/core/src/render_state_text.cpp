/*
 * Turns packed combiner and blender words into readable names, and judges from the blender
 * selectors whether a simple emulation will do. For a combiner, four selectors are cut from two
 * words for the chosen cycle, mapped to names and joined as (A - B) * C + D. Colour selectors
 * first pass through a mapping of their own per input, because one number means different things
 * in each, and then index a shared name list. The blender analysis cuts four two-bit selectors per
 * cycle, sets flags for each computed cycle and combines them. Nothing is kept between calls.
 */
#include "render/render_state_text.h"

#include <algorithm>

namespace render {
namespace {

// The count must stay below 32, where the shift would be undefined. For example, bits(0xABCD, 4,
// 8) is 0xBC.
std::uint32_t bits(std::uint32_t word, unsigned low, unsigned count) { return (word >> low) & ((1u << count) - 1u); }

// Raw selectors as they stand in the words, not yet indexes into a name list.
struct CycleInputs {
  std::uint32_t a, b, c, d;
};

// A and B are four bits wide, C five and D three; A and C come from the first word, B and D from
// the second. Any cycle but 0 takes the second layout, so callers turn away cycles above 1 first.
CycleInputs colorInputs(std::uint32_t w0, std::uint32_t w1, std::uint32_t cycle) {
  if (cycle == 0) return {bits(w0, 20, 4), bits(w1, 28, 4), bits(w0, 15, 5), bits(w1, 15, 3)};
  return {bits(w0, 5, 4), bits(w1, 24, 4), bits(w0, 0, 5), bits(w1, 6, 3)};
}

// Three bits each. Cycle 0 is split over both words, while cycle 1 lies wholly in the second.
CycleInputs alphaInputs(std::uint32_t w0, std::uint32_t w1, std::uint32_t cycle) {
  if (cycle == 0) return {bits(w0, 12, 3), bits(w1, 12, 3), bits(w0, 9, 3), bits(w1, 9, 3)};
  return {bits(w1, 21, 3), bits(w1, 3, 3), bits(w1, 18, 3), bits(w1, 0, 3)};
}

// Colour input value -> name index; 20 is C_ZERO.
std::uint32_t colorNameA(std::uint32_t v) { return v <= 5 ? v : v == 6 ? 19 : v == 7 ? 16 : 20; }
// Selector 6 is the key centre here, but one in A and D.
std::uint32_t colorNameB(std::uint32_t v) { return v <= 5 ? v : v == 6 ? 6 : v == 7 ? 17 : 20; }
// The widest input: selector 6 gives index 7, C_KEY_SCALE, 15 gives 18, C_K5, and 16 to 31 all
// give zero.
std::uint32_t colorNameC(std::uint32_t v) {
  static constexpr std::uint8_t kHigh[] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};  // values 6..15
  if (v <= 5) return v;
  return v <= 15 ? kHigh[v - 6] : 20;
}
std::uint32_t colorNameD(std::uint32_t v) { return v <= 5 ? v : v == 6 ? 19 : 20; }

const char* alphaNameABD(std::uint32_t v) {
  static constexpr const char* kNames[] = {"A_COMBINED", "A_TEXEL0", "A_TEXEL1", "A_PRIMITIVE",
                                           "A_SHADE",    "A_ENVIRONMENT", "A_ONE", "A_ZERO"};
  return kNames[v & 7u];
}
// Differs from the other alpha inputs at two places: 0 is the LOD fraction instead of the combined
// alpha, and 6 the primitive LOD fraction instead of one.
const char* alphaNameC(std::uint32_t v) {
  static constexpr const char* kNames[] = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                           "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};
  return kNames[v & 7u];
}

// Each name carries its raw selector, so different encodings of zero stay apart: (C_TEXEL0(1) -
// C_ZERO(8)) * C_SHADE(4) + C_ZERO(7).
std::string formula(const char* nameA, std::uint32_t a, const char* nameB, std::uint32_t b, const char* nameC,
                    std::uint32_t c, const char* nameD, std::uint32_t d) {
  auto term = [](const char* name, std::uint32_t v) { return std::string(name) + "(" + std::to_string(v) + ")"; };
  return "(" + term(nameA, a) + " - " + term(nameB, b) + ") * " + term(nameC, c) + " + " + term(nameD, d);
}

// Two-bit selectors: p and m pick colours, a an alpha and b a factor, in the order of the tables
// in blenderInputName.
struct BlenderCycle {
  std::uint32_t p, a, m, b;
};

// Cycle 0 sits in bits 18-31 of the low other-mode word, cycle 1 two bits lower.
BlenderCycle blenderCycle(std::uint32_t otherModeL, int cycle) {
  // Cycle 0 has p at bit 30, a at 26, m at 22 and b at 18; cycle 1 has them at 28, 24, 20 and 16.
  const unsigned shift = cycle == 0 ? 2 : 0;
  return {bits(otherModeL, 28 + shift, 2), bits(otherModeL, 24 + shift, 2), bits(otherModeL, 20 + shift, 2),
          bits(otherModeL, 16 + shift, 2)};
}

// These repeat positions in the tables of blenderInputName and must change along with them.
constexpr std::uint32_t kFramebufferColor = 1;  // P and M
constexpr std::uint32_t kCombinedOrBlender = 0;  // P and M
constexpr std::uint32_t kAlphaZero = 3;
constexpr std::uint32_t kOneMinusA = 0;  // B
constexpr std::uint32_t kBZero = 3;

}  // namespace

std::string colorCombinerFormula(std::uint32_t firstWord, std::uint32_t secondWord, std::uint32_t cycle) {
  if (cycle > 1) return {};
  const CycleInputs in = colorInputs(firstWord, secondWord, cycle);
  return formula(colorCombinerInputName(colorNameA(in.a)), in.a, colorCombinerInputName(colorNameB(in.b)), in.b,
                 colorCombinerInputName(colorNameC(in.c)), in.c, colorCombinerInputName(colorNameD(in.d)), in.d);
}

std::string alphaCombinerFormula(std::uint32_t firstWord, std::uint32_t secondWord, std::uint32_t cycle) {
  if (cycle > 1) return {};
  const CycleInputs in = alphaInputs(firstWord, secondWord, cycle);
  return formula(alphaNameABD(in.a), in.a, alphaNameABD(in.b), in.b, alphaNameC(in.c), in.c, alphaNameABD(in.d),
                 in.d);
}

// The colorName functions return positions in this list, so a name put in the middle would shift
// what they mean.
const char* colorCombinerInputName(std::uint32_t index) {
  static constexpr const char* kNames[] = {
      "C_COMBINED",       "C_TEXEL0",    "C_TEXEL1",       "C_PRIMITIVE",     "C_SHADE",         "C_ENVIRONMENT",
      "C_KEY_CENTER",     "C_KEY_SCALE", "C_COMBINED_ALPHA", "C_TEXEL0_ALPHA", "C_TEXEL1_ALPHA", "C_PRIMITIVE_ALPHA",
      "C_SHADE_ALPHA",    "C_ENV_ALPHA", "C_LOD_FRACTION", "C_PRIM_LOD_FRAC", "C_NOISE",         "C_K4",
      "C_K5",             "C_ONE",       "C_ZERO"};
  return index < std::size(kNames) ? kNames[index] : "C_UNKNOWN";
}

// Two bits count, so any value lands inside a table. The meaning depends on the input: 3 is
// FOG_COLOR for P but ZERO for A.
const char* blenderInputName(BlenderInput input, std::uint32_t value) {
  static constexpr const char* kColors[] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
  static constexpr const char* kAlphas[] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
  static constexpr const char* kFactors[] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
  value &= 3u;
  switch (input) {
    case BlenderInput::P:
    case BlenderInput::M: return kColors[value];
    case BlenderInput::A: return kAlphas[value];
    case BlenderInput::B: return kFactors[value];
  }
  return "";
}

const char* drawAttributeName(std::uint32_t attribute) {
  switch (attribute) {
    case 0: return "Zero";
    case 1: return "UID";
    case 2: return "Tris";
    case 5: return "Scissor";
    case 7: return "Combine";
    case 8: return "Texture";
    case 9: return "OtherMode";
    case 11: return "GeometryMode";
    case 12: return "PrimColor";
    case 13: return "EnvColor";
    case 14: return "FogColor";
    case 15: return "FillColor";
    case 16: return "BlendColor";
    case 18: return "Lights";
    case 26: return "Extended";
    default: return "Unknown";
  }
}

BlenderAnalysis analyzeBlender(std::uint32_t otherModeL, std::uint32_t otherModeH) {
  BlenderAnalysis r;
  const std::uint32_t cycleType = bits(otherModeH, 20, 2);
  r.cyclesUsed = cycleType == 0 ? 1 : cycleType == 1 ? 2 : 0;
  const bool forceBlender = bits(otherModeL, 14, 1) != 0;
  // Without the force bit the last cycle is not computed: two cycles leave one, and one leaves
  // none. The max keeps zero used cycles from becoming -1.
  r.cyclesComputed = forceBlender ? r.cyclesUsed : std::max(r.cyclesUsed - 1, 0);
  if (r.cyclesComputed == 0) {
    r.simpleEmulation = true;
    return r;
  }

  BlenderCycle cycles[2] = {blenderCycle(otherModeL, 0), blenderCycle(otherModeL, 1)};
  for (int i = 0; i < r.cyclesComputed; i++) {
    const BlenderCycle& c = cycles[i];
    // The blend weighs p by a and m by b. A zero weight leaves one colour in play, and weights
    // that sum to one over two equal colours give that colour back.
    r.passthrough[i] = c.a == kAlphaZero || c.b == kBZero || (c.b == kOneMinusA && c.p == c.m);
    // Weights a and 1 - a cannot carry the sum past one; others can, as a = 0.8 with b = ONE may
    // reach 1.8.
    r.numeratorCanOverflow[i] = !r.passthrough[i] && c.b != kOneMinusA;
    r.usesFramebufferColor[i] = c.p == kFramebufferColor || c.m == kFramebufferColor;
  }

  if (r.cyclesComputed == 1) {
    r.simpleEmulation = !(r.numeratorCanOverflow[0] && r.usesFramebufferColor[0]);
    return r;
  }
  // With two cycles the first one's result must not depend on the
  // framebuffer, since only the second can blend on the GPU.
  r.simpleEmulation = (!r.usesFramebufferColor[0] || r.passthrough[0]) &&
                      !(r.numeratorCanOverflow[1] && r.usesFramebufferColor[1]);
  if (!r.simpleEmulation) {
    const BlenderCycle& c0 = cycles[0];
    const BlenderCycle& c1 = cycles[1];
    // Read through blenderCycle, this value selects FRAMEBUFFER_COLOR for m in both cycles and 0
    // for everything else. It would meet the next condition too, so it has to be tested first.
    if ((otherModeL >> 16) == 0x0050) {
      r.approximation = 1;
    } else if (c0.m == kFramebufferColor && c1.m == kFramebufferColor && c0.b == kOneMinusA && c1.b == kOneMinusA &&
               c1.p == kCombinedOrBlender && c0.p != kFramebufferColor) {
      r.approximation = 2;
    }
  }
  return r;
}

}  // namespace render
