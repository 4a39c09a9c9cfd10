/*
 * Turns workload, video-interface and draw-state values into the strings, rectangles and tints the
 * debugger shows. The functions work from their arguments and keep nothing between calls, apart
 * from a table of tints built on first use. Register words are split into bit fields and become
 * lines with an indent level, which the window applies when it draws them. Indices into the
 * workload are compared with the array sizes before anything is read, so a bad one ends in a
 * fallback label or an "out of range" line.
 */
#include "render/debugger_text.h"

#include <cmath>

#include "render/color_conversion.h"
#include "render/vi_registers.h"

namespace render {
namespace {

// Takes bits first to last, both included, moved down to bit 0: bits(0x30, 4, 5) is 3. A full
// 32-bit field gets its mask directly, because shifting a 32-bit value by 32 is undefined.
std::uint32_t bits(std::uint32_t value, int first, int last) {
  const int count = last - first + 1;
  const std::uint32_t mask = count >= 32 ? 0xFFFFFFFFu : ((1u << count) - 1u);
  return (value >> first) & mask;
}

// Rounds to nearest with halves away from zero, as the quarter-pixel
// rectangles of the renderer do.
std::int32_t roundQuarter(float value) { return static_cast<std::int32_t>(std::lround(value * 4.0f)); }

// Splits the burst and the V burst register alike; the caller adds the heading that tells them
// apart.
void burstLines(std::vector<TextLine>& lines, std::uint32_t burst) {
  lines.push_back({1, formatToString("H Sync Width: %u", bits(burst, 0, 7))});
  lines.push_back({1, formatToString("Color Width: %u", bits(burst, 8, 15))});
  lines.push_back({1, formatToString("V Sync Width: %u", bits(burst, 16, 19))});
  lines.push_back({1, formatToString("Color Start: %u", bits(burst, 20, 29))});
}

void transformLines(std::vector<TextLine>& lines, const char* axis, std::uint32_t scale) {
  // The scale field is 2.10 fixed point: a field of 0 is an infinite zoom,
  // and the line says so rather than hiding it.
  const float zoom = 1024.0f / static_cast<float>(bits(scale, 0, 11));
  // The offset has 10 fraction bits as well, so a field of 512 reads 0.5. The zoom above is the
  // inverse of its step: 512 gives 2.0 and 2048 gives 0.5.
  const float offset = static_cast<float>(bits(scale, 16, 27)) / 1024.0f;
  lines.push_back({0, formatToString("%s Transform:", axis)});
  lines.push_back({1, formatToString("%s Scale: %f", axis, zoom)});
  lines.push_back({1, formatToString("%s Offset: %f", axis, offset)});
}

}  // namespace

std::string framebufferPairLabel(std::uint32_t pair) { return formatToString("Framebuffers #%u", pair); }

const char* projectionKindName(std::uint32_t kind) {
  switch (kind) {
    case Projection::Perspective: return "Perspective";
    case Projection::Orthographic: return "Orthographic";
    case Projection::Rectangle: return "Rectangle";
    case Projection::Triangle: return "Triangle";
    default: return "Unknown";
  }
}

// An index must be under both the stated count and the vector's size. When either index fails, the
// kind stays 0 and the label still carries the number asked for.
std::string projectionLabel(const Workload& workload, std::uint32_t pair, std::uint32_t projection) {
  std::uint32_t kind = 0;
  if (pair < workload.framebufferPairCount && pair < workload.framebufferPairs.size()) {
    const FramebufferPair& p = workload.framebufferPairs[pair];
    if (projection < p.projectionCount && projection < p.projections.size()) kind = p.projections[projection].kind;
  }
  return formatToString("%s #%u", projectionKindName(kind), projection);
}

// Returned as a string rather than a literal because the default case has to carry the number it
// was given.
std::string imageFormatName(std::uint32_t format) {
  switch (format) {
    case 0: return "G_IM_FMT_RGBA";
    case 2: return "G_IM_FMT_CI";
    case 3: return "G_IM_FMT_IA";
    case 4: return "G_IM_FMT_I";
    default: return formatToString("Unknown (%d)", static_cast<int>(format));
  }
}

std::string pixelSizeName(std::uint32_t size) {
  switch (size) {
    case 0: return "G_IM_SIZ_4b";
    case 1: return "G_IM_SIZ_8b";
    case 2: return "G_IM_SIZ_16b";
    case 3: return "G_IM_SIZ_32b";
    default: return formatToString("Unknown (%d)", static_cast<int>(size));
  }
}

// Bit 0 is mirror and bit 1 is clamp, which is why 3 names both.
std::string textureAddressingName(std::uint32_t addressing) {
  switch (addressing) {
    case 0: return "G_TX_WRAP";
    case 1: return "G_TX_MIRROR";
    case 2: return "G_TX_CLAMP";
    case 3: return "G_TX_MIRROR | G_TX_CLAMP";
    default: return formatToString("Unknown (%d)", static_cast<int>(addressing));
  }
}

const char* flushReasonText(std::uint32_t reason) {
  switch (reason) {
    case 1: return "The next framebuffer pair samples from this color image.";
    case 2: return "The next framebuffer pair samples from this depth image.";
    case 3: return "The color image was changed.";
    case 4: return "The depth image was changed.";
    case 5: return "All display lists were processed.";
    default: return "No valid reason provided.";
  }
}

std::vector<TextLine> viRegisterLines(const VIRegisters& vi) {
  // Both tables have four entries because a two-bit field indexes them; no register value can read
  // past their end.
  static const char* const kTypes[] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
  static const char* const kAntiAliasing[] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                              "Unknown"};
  std::vector<TextLine> lines;
  const std::uint32_t s = vi.status;
  lines.push_back({0, "Status:"});
  lines.push_back({1, formatToString("Type: %s", kTypes[bits(s, 0, 1)])});
  lines.push_back({1, formatToString("Gamma Dither Enable: %u", bits(s, 2, 2))});
  lines.push_back({1, formatToString("Gamma Correction Enable: %u", bits(s, 3, 3))});
  lines.push_back({1, formatToString("Divot Enable: %u", bits(s, 4, 4))});
  lines.push_back({1, formatToString("V Bus Clock Enable: %u", bits(s, 5, 5))});
  lines.push_back({1, formatToString("Serrate: %u", bits(s, 6, 6))});
  lines.push_back({1, formatToString("Test Mode: %u", bits(s, 7, 7))});
  lines.push_back({1, formatToString("Anti-Aliasing Mode: %s", kAntiAliasing[bits(s, 8, 9)])});
  lines.push_back({1, formatToString("Reserved: %u", bits(s, 10, 10))});
  lines.push_back({1, formatToString("Diagnostics: %u", bits(s, 11, 11))});
  lines.push_back({1, formatToString("Pixel Advance: %u", bits(s, 12, 15))});
  lines.push_back({1, formatToString("Dither Filter: %u", bits(s, 16, 16))});
  lines.push_back({0, formatToString("Origin: %u / 0x%X", vi.origin, vi.origin)});
  lines.push_back({0, formatToString("Width: %u", vi.width)});
  lines.push_back({0, formatToString("Intr: %u", vi.intr)});
  lines.push_back({0, formatToString("V Current Line: %u", vi.current)});
  lines.push_back({0, "Burst:"});
  burstLines(lines, vi.burst);
  lines.push_back({0, formatToString("V Sync: %u", vi.vSync)});
  lines.push_back({0, "H Sync:"});
  lines.push_back({1, formatToString("H Sync: %u", bits(vi.hSync, 0, 11))});
  lines.push_back({1, formatToString("Leap: %u", bits(vi.hSync, 16, 20))});
  lines.push_back({0, "Leap:"});
  lines.push_back({1, formatToString("Leap A: %u", bits(vi.leap, 16, 27))});
  lines.push_back({1, formatToString("Leap B: %u", bits(vi.leap, 0, 11))});
  lines.push_back({0, "H Region:"});
  // The region registers hold the start in the upper half and the end in the lower: 0x006C02EC
  // reads as start 108 and end 748.
  lines.push_back({1, formatToString("H Start: %u", bits(vi.hStart, 16, 25))});
  lines.push_back({1, formatToString("H End: %u", bits(vi.hStart, 0, 9))});
  lines.push_back({0, "V Region:"});
  lines.push_back({1, formatToString("V Start: %u", bits(vi.vStart, 16, 25))});
  lines.push_back({1, formatToString("V End: %u", bits(vi.vStart, 0, 9))});
  lines.push_back({0, "V Burst:"});
  burstLines(lines, vi.vBurst);
  transformLines(lines, "X", vi.xScale);
  transformLines(lines, "Y", vi.yScale);
  return lines;
}

// Gives the edges in quarter pixels. Each edge is the translation minus a clip ratio times the
// scale: translation 160, scale 160 and ratios 1 and -1 give 0 and 320, stored as 0 and 1280. A
// negative scale or swapped ratios would exchange the corners, so the minima and maxima are taken
// at the end.
ViewportRect viewportRect(const RSPViewport& viewport, const std::int16_t clipRatios[4]) {
  const float* s = viewport.scale;
  const float* t = viewport.translate;
  const std::int32_t x1 = roundQuarter(t[0] - clipRatios[0] * s[0]);
  const std::int32_t y1 = roundQuarter(t[1] - clipRatios[1] * s[1]);
  const std::int32_t x2 = roundQuarter(t[0] - clipRatios[2] * s[0]);
  const std::int32_t y2 = roundQuarter(t[1] - clipRatios[3] * s[1]);
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The step has 10 fraction bits. It is sign-extended before the raw value is printed as unsigned,
// so -1024 shows as 4294966272 with -1.000000 beside it.
std::string textureStepLine(const char* name, std::int16_t step) {
  const std::int32_t extended = step;
  return formatToString("%s: %u (%0.6f)", name, static_cast<std::uint32_t>(extended),
                        static_cast<double>(extended) / 1024.0);
}

const DebugTints& debugTints() {
  // Filled by position, so the order here has to follow the order of the fields in DebugTints.
  static const DebugTints tints = {
      packColor8888(0.25f, 0.25f, 0.25f, 0.5f), packColor8888(0.75f, 0.25f, 0.25f, 0.5f),
      packColor8888(0.25f, 0.25f, 0.75f, 0.5f), packColor8888(0.25f, 0.75f, 0.25f, 0.5f),
      packColor8888(0.25f, 0.25f, 0.25f, 0.5f), packColor8888(1.0f, 0.0f, 1.0f, 0.5f),
  };
  return tints;
}

// Group 0 has a fixed tint. An id of 0xFFFFFFFF means no group, and the matrix index then seeds
// the colour instead. The two families stay apart by the component left at 0: the first one
// without a group, the third one with a group.
std::uint32_t transformGroupTint(std::uint32_t groupId, std::uint32_t matrixIndex) {
  if (groupId == 0) return debugTints().transformGroupZero;
  const bool noGroup = groupId == 0xFFFFFFFFu;
  std::uint32_t seed = noGroup ? matrixIndex : groupId;
  const float r1 = nextRandomUnit(seed);
  const float r2 = nextRandomUnit(seed);
  if (noGroup) return packColor8888(0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f);
  return packColor8888(0.25f + 0.75f * r2, 0.25f * r1, 0.0f, 0.5f);
}

}  // namespace render

namespace render {

// The position selects an entry of the face indices, and that entry names the vertex whose
// attributes are printed. The two range failures read differently, so a bad position can be told
// from a bad index stored at a good one.
std::string vertexContentLine(const Workload& w, std::uint32_t position) {
  if (position >= w.faceIndices.size()) return formatToString("#%u: out of range", position);
  const std::uint32_t v = w.faceIndices[position];
  // Widened before the multiplications below: in 32 bits, 4 * i could wrap for a huge index and
  // pass the checks. The last component read is the one tested, so vertex 5 needs positions[17].
  const std::size_t i = v;
  const bool inRange = 3 * i + 2 < w.positions.size() && 2 * i + 1 < w.texcoords.size() &&
                       4 * i + 3 < w.colorsNormals.size() && i < w.viewProjIndices.size() &&
                       i < w.worldIndices.size() && i < w.fogIndices.size() && i < w.lightIndices.size() &&
                       i < w.lightCounts.size() && i < w.lookAtIndices.size() && 4 * i + 3 < w.clipPositions.size() &&
                       4 * i + 2 < w.screenPositions.size();
  if (!inRange) return formatToString("#%u: INDEX %u out of range", position, v);
  const float* p = &w.positions[3 * i];
  const float* tc = &w.texcoords[2 * i];
  const std::uint8_t* nc = &w.colorsNormals[4 * i];
  const float* tf = &w.clipPositions[4 * i];
  const float* scr = &w.screenPositions[4 * i];
  return formatToString(
      "#%u: INDEX %u POS %0.2f %0.2f %0.2f TC %0.2f %0.2f NORM/COL %u %u %u %u VIEWPROJ %u WORLD %u FOG %u LIGHT "
      "%u/%u LOOKAT %u POS_TF %0.2f %0.2f %0.2f %0.2f POS_SCR %0.2f %0.2f %0.4f",
      position, v, p[0], p[1], p[2], tc[0], tc[1], nc[0], nc[1], nc[2], nc[3], w.viewProjIndices[i],
      w.worldIndices[i], w.fogIndices[i], w.lightIndices[i], w.lightCounts[i], w.lookAtIndices[i], tf[0], tf[1],
      tf[2], tf[3], scr[0], scr[1], scr[2]);
}

// For triangles that don't go through face indices: the number addresses the arrays directly, and
// positions have four components here instead of three.
std::string triangleContentLine(const Workload& w, std::uint32_t vertex) {
  const std::size_t i = vertex;
  if (4 * i + 3 >= w.triPositions.size() || 2 * i + 1 >= w.triTexcoords.size() || 4 * i + 3 >= w.triColors.size()) {
    return formatToString("#%u: out of range", vertex);
  }
  const float* p = &w.triPositions[4 * i];
  const float* tc = &w.triTexcoords[2 * i];
  const float* c = &w.triColors[4 * i];
  return formatToString("#%u: POS %0.3f %0.3f %0.3f %0.3f TC %0.3f %0.3f COL %0.3f %0.3f %0.3f %0.3f", vertex, p[0],
                        p[1], p[2], p[3], tc[0], tc[1], c[0], c[1], c[2], c[3]);
}

}  // namespace render
