/*
 * Derives what the video output shows from one set of VI registers, and keeps the three latest
 * register sets and intervals. The register methods only unpack bit fields and change nothing, so
 * they can be called in any order. RecentVIs writes its two rings independently, and the frame
 * rate comes from the interval ring alone.
 */
#include "render/vi_registers.h"

#include <cmath>

namespace render {
namespace {
constexpr std::uint32_t kSerrate = 1u << 6;
constexpr std::uint32_t kGamma = 1u << 3;
std::uint32_t startField(std::uint32_t reg) { return (reg >> 16) & 0x3FFu; }
std::uint32_t endField(std::uint32_t reg) { return reg & 0x3FFu; }
}  // namespace

bool VIRegisters::showsImage() const { return type() != 0 && startField(hStart) != 0; }

bool VIRegisters::differsFrom(const VIRegisters& other) const { return !(*this == other); }

// Compares width and the position and scale fields, with the other bits masked off. A flip that
// changes just origin, or a change in status, still counts as the same output.
bool VIRegisters::sameOutput(const VIRegisters& o) const {
  return width == o.width && (hStart & 0x3FF03FFu) == (o.hStart & 0x3FF03FFu) &&
         (vStart & 0x3FF03FFu) == (o.vStart & 0x3FF03FFu) && (xScale & 0xFFF0FFFu) == (o.xScale & 0xFFF0FFFu) &&
         (yScale & 0xFFF0FFFu) == (o.yScale & 0xFFF0FFFu);
}

std::uint8_t VIRegisters::pixelSizeCode() const { return static_cast<std::uint8_t>(0x03020000u >> (8u * type())); }

// Steps back one line from origin: width 320 with type 2 gives 640 bytes, doubled on an odd
// interlaced field. A smaller origin is returned as it is, so the subtraction cannot wrap.
std::uint32_t VIRegisters::displayedAddress() const {
  if ((type() & 2u) == 0) return origin;
  std::uint32_t lineBytes = width << (type() - 1);
  if ((status & kSerrate) != 0 && (current & 1u) != 0) lineBytes <<= 1;
  return origin >= lineBytes ? origin - lineBytes : origin;
}

VIRegisters::Size VIRegisters::outputSize() const {
  std::uint32_t w = width;
  if ((status & kSerrate) != 0) {
    float visible = float(int(endField(hStart)) - int(startField(hStart))) / (1024.0f / float(xScale & 0xFFFu));
    // An interlaced image is drawn at twice its displayed width.
    if (float(w) / 1.875f > visible) w >>= 1;
  }
  float lines = float(int(endField(vStart)) - int(startField(vStart)));
  // With 474 half-lines, a yScale of 1024 and w not halved, h is 237 and the height becomes 240.
  float h = std::round(lines / (2.0f * (1024.0f / float(yScale & 0xFFFu)) * (float(w) / float(width))));
  if (w == 0 || !(h != 0.0f)) return {0, 0};
  // Always the next multiple of 4 above h (240 gives 244), as the output pass expects.
  float rounded = 4.0f * std::round((h + 2.0f) / 4.0f);
  // The negated test refuses a NaN along with zero and negative heights.
  if (!(rounded > 0.0f)) return {0, 0};
  return {w, static_cast<std::uint32_t>(rounded)};
}

float VIRegisters::horizontalZoom() const { return 1024.0f / float(xScale & 0xFFFu); }
float VIRegisters::verticalZoom() const { return 1024.0f / float(yScale & 0xFFFu); }
float VIRegisters::horizontalSubpixelOffset() const { return float((xScale >> 16) & 0xFFFu) * (1.0f / 1024.0f); }
float VIRegisters::verticalSubpixelOffset() const { return float((yScale >> 16) & 0xFFFu) * (1.0f / 1024.0f); }

float VIRegisters::gammaDitherScale() const { return (status & kGamma) != 0 ? 1.0f / 2.2f : 1.0f; }  // both in single precision

void RecentVIs::pushRegisters(const VIRegisters& registers, std::uint32_t value) {
  entryIndex_ = (entryIndex_ + 1) % 3;
  entries_[entryIndex_] = {registers, value};
}

void RecentVIs::pushInterval(std::uint32_t vis) {
  intervalIndex_ = (intervalIndex_ + 1) % 3;
  intervals_[intervalIndex_] = vis;
}

// Needs three equal intervals: 2, 2, 2 gives 30, while 2, 3, 2 gives 0.
std::uint32_t RecentVIs::stableFrameRate() const {
  if (intervals_[0] == 0 || intervals_[1] != intervals_[0] || intervals_[2] != intervals_[0]) return 0;
  return 60 / intervals_[0];
}

}  // namespace render
