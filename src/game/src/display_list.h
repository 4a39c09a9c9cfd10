#pragma once
// The pieces the display-list patches and the menu patches share: the game's
// write pointer and buffers, the renderer's extended commands and a writer
// that appends commands at the pointer.
#include <cmath>
#include <cstdint>
#include <limits>

#include "game_words.h"
#include "runtime/translated.h"

namespace zvk::game::dl {
constexpr std::uint32_t kWritePointer = 0x8010A574u;
constexpr std::uint32_t kBuffer0 = 0x806D2000u, kBuffer1 = 0x806E9000u, kBuffersEnd = 0x80700000u;
constexpr std::uint32_t kBufferStart[2] = {kBuffer0, kBuffer1};
constexpr std::uint32_t kBufferEnd[2] = {kBuffer1, kBuffersEnd};
constexpr std::uint32_t kMarkerW0 = 0xE05A564Bu, kMarkerW1 = 0x10000064u;
constexpr std::uint32_t kFrontEndWidth = 284, kFrontEndHeight = 222;

constexpr std::uint32_t ext(std::uint32_t index) { return 0x64000000u + index; }
enum Ext : std::uint32_t {
  kScissorAnchored = 5,
  kFrameMode = 9,
  kGroupOpen = 12,
  kGroupClose = 13,
  kPushScissor = 23,
  kPopScissor = 24,
  kPushOtherModes = 25,
  kPopOtherModes = 26,
  kPushCombine = 27,
  kPopCombine = 28,
  kPushFillColour = 37,
  kPopFillColour = 38,
  kPushPrimColour = 39,
  kPopPrimColour = 40,
  kDrawTag = 51,
  kEdgeAnchoring = 52,
  kMenuPass = 53,
};

// Where the port may write: a command-aligned pointer with room below the
// end of the game's RAM.
inline bool usable_pointer(std::uint32_t p) { return p % 8 == 0 && p >= 0x80000400u && p <= 0x807EFFFFu; }
inline int buffer_of(std::uint32_t p) { return p >= kBuffer1 ? 1 : 0; }
inline std::uint32_t opcode(std::uint32_t w0) { return w0 >> 24; }

// "Wide": the user chose the window's aspect ratio over the game's 4:3.
bool wide();

// Appends commands at the game's write pointer; the pointer moves when the
// writer is committed (or destroyed).
class Writer {
 public:
  explicit Writer(std::uint8_t* rdram) : rdram_(rdram), at_(runtime::load_u32(rdram, kWritePointer)) {}
  ~Writer() { commit(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool usable() const { return usable_pointer(at_); }
  std::uint32_t at() const { return at_; }
  std::uint8_t* rdram() const { return rdram_; }
  Writer& put(std::uint32_t w0, std::uint32_t w1) {
    runtime::store_u32(rdram_, at_, w0);
    runtime::store_u32(rdram_, at_ + 4, w1);
    at_ += 8;
    moved_ = true;
    return *this;
  }
  Writer& marker() { return put(kMarkerW0, kMarkerW1); }
  Writer& cmd(std::uint32_t index, std::uint32_t w1 = 0) { return put(ext(index), w1); }
  void skip_to(std::uint32_t p) {
    at_ = p;
    moved_ = true;
  }
  void commit() {
    if (moved_) runtime::store_u32(rdram_, kWritePointer, at_);
    moved_ = false;
  }

 private:
  std::uint8_t* rdram_;
  std::uint32_t at_;
  bool moved_ = false;
};

// A float back to a 16.16 entry or a coordinate: clamped to the 32-bit
// range, NaN as 0, rounded to nearest.
inline std::int32_t to_fixed(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::llround(v));
}
}  // namespace zvk::game::dl
