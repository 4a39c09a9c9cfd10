#pragma once
// The RSP keeps its viewport, modes, projections and matrices on fixed stacks
// of parallel arrays with one entry always present: a push copies the top
// entry up and is ignored when the stack is full; a pop never removes the
// last entry. Both say whether they happened.
#include <cstdint>

namespace render {

template <typename... Arrays>
bool pushStackTop(std::int32_t& size, std::int32_t capacity, Arrays&... arrays) {
  if (size > capacity - 1) return false;
  ((arrays[size] = arrays[size - 1]), ...);
  size += 1;
  return true;
}

inline bool popStackTop(std::int32_t& size) {
  if (size < 2) return false;
  size -= 1;
  return true;
}

}  // namespace render
