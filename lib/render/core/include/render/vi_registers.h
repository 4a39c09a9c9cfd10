#pragma once
// The renderer's copy of the N64 video interface's fourteen registers for one
// VI update, and the last few of them with the intervals between game frames.
#include <array>
#include <cstdint>

namespace render {

struct VIRegisters {
  // Hardware order (VI_STATUS_REG .. VI_Y_SCALE_REG).
  std::uint32_t status = 0;  // bits 0-1 type (0 blank, 2 16-bit, 3 32-bit), bit 3 gamma, bit 6 serrate
  std::uint32_t origin = 0;  // RDRAM byte address of the framebuffer, one line in
  std::uint32_t width = 0;   // framebuffer width in pixels
  std::uint32_t intr = 0;
  std::uint32_t current = 0;  // bit 0: odd field
  std::uint32_t burst = 0;
  std::uint32_t vSync = 0;
  std::uint32_t hSync = 0;
  std::uint32_t leap = 0;
  std::uint32_t hStart = 0;  // start in bits 16-25, end in bits 0-9
  std::uint32_t vStart = 0;  // start in bits 16-25, end in bits 0-9 (half-lines)
  std::uint32_t vBurst = 0;
  std::uint32_t xScale = 0;  // offset in bits 16-27, scale in bits 0-11 (2.10)
  std::uint32_t yScale = 0;

  struct Size {
    std::uint32_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  struct Scale {
    float offsetX, offsetY, scaleX, scaleY;
  };

  std::uint32_t type() const { return status & 3u; }
  bool showsImage() const;
  bool differsFrom(const VIRegisters& other) const;
  bool sameOutput(const VIRegisters& other) const;
  std::uint8_t pixelSizeCode() const;
  std::uint32_t displayedAddress() const;
  Size outputSize() const;
  float horizontalZoom() const;  // 1024 / scale; xScale 0 gives infinity
  float verticalZoom() const;
  float horizontalSubpixelOffset() const;
  float verticalSubpixelOffset() const;
  float gammaDitherScale() const;
  // Offset (0, 0) and scale (1, 1), whatever the registers hold.
  Scale defaultScale() const { return {0.0f, 0.0f, 1.0f, 1.0f}; }

  friend bool operator==(const VIRegisters&, const VIRegisters&) = default;
};
static_assert(sizeof(VIRegisters) == 14 * 4, "the fourteen registers in hardware order");

// The last three pushed register sets and the last three VI counts between
// game frames. Owned by one thread.
class RecentVIs {
 public:
  struct Entry {
    VIRegisters registers;
    std::uint32_t value = 0;
  };

  void pushRegisters(const VIRegisters& registers, std::uint32_t value);
  void pushInterval(std::uint32_t vis);
  // 60 / interval when the last three intervals agree (0 otherwise).
  std::uint32_t stableFrameRate() const;
  const Entry& latest() const { return entries_[entryIndex_]; }
  const Entry& entry(std::uint32_t index) const { return entries_[index % 3]; }
  // The three entries in storage order.
  const std::array<Entry, 3>& entries() const { return entries_; }

 private:
  std::array<Entry, 3> entries_{};
  std::array<std::uint32_t, 3> intervals_{};
  std::uint32_t entryIndex_ = 0;
  std::uint32_t intervalIndex_ = 0;
};

}  // namespace render
