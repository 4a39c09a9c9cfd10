#pragma once
// Plain 32-bit handles of resources inside a UI context.
#include <cstdint>

namespace ui {

// Bits 0-11 slot, 12-19 page, 20-29 generation of the slot in its context's
// resource table; bit 30 set for an element. Means nothing outside its context.
struct ResourceId {
  std::uint32_t value = 0xFFFFFFFFu;
  bool operator==(const ResourceId&) const = default;
  bool is_element() const { return (value & 0xC0000000u) == 0x40000000u; }
};
inline constexpr ResourceId no_resource{0xFFFFFFFFu};

}  // namespace ui
