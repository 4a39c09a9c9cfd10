/*
 * Keeps the walk of a display list within the memory it may read. A step forward asks limitOf for
 * the current end and commandInside whether the next command fits, while a jump is checked with
 * rangeInside against the whole of RDRAM. Helpers that must stop the walk set the caller's cursor
 * to null and print one line, so a handler has to check for that before using the cursor again.
 */
#include "gbi_walk.h"

#include <cinttypes>
#include <cstdio>

#include "render/display_list_interpreter.h"

namespace render::gbi_walk {

const std::uint8_t* limitOf(GBIHost* state) {
  DisplayListInterpreter* interpreter = state->interpreter();
  if (interpreter != nullptr && interpreter->walkLimit() != nullptr) return interpreter->walkLimit();
  return state->rdram() + state->rdramSize();
}

bool commandInside(GBIHost* state, const void* p, const std::uint8_t* limit) {
  // Compare as integers: a stray cursor may point anywhere, and pointer
  // comparisons across objects are not defined.
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  // Alignment is measured from the RDRAM base, so the host address of the buffer does not matter.
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(state->rdram());
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(limit);
  // The test against `end` comes before the subtraction, which would otherwise wrap. A command
  // starting 8 bytes before the limit passes and one starting 4 bytes before it fails.
  if (at < base || at > end || end - at < sizeof(DisplayListCommand)) return false;
  return ((at - base) & 7u) == 0;
}

void reportOutside(GBIHost* state, const void* p) {
  const std::intptr_t offset =
      reinterpret_cast<std::intptr_t>(p) - reinterpret_cast<std::intptr_t>(state->rdram());
  std::fprintf(stderr,
               "Display list command at RDRAM offset 0x%" PRIXPTR
               " is outside RDRAM (0x%X bytes) or misaligned; the display list ends.\n",
               static_cast<std::uintptr_t>(offset), state->rdramSize());
}

DisplayListCommand* takeNext(GBIHost* state, DisplayListCommand** cursor) {
  // The address is worked out as an integer so that no pointer is advanced before it has been
  // checked.
  const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(*cursor) + sizeof(DisplayListCommand);
  if (!commandInside(state, reinterpret_cast<const void*>(next), limitOf(state))) {
    reportOutside(state, reinterpret_cast<const void*>(next));
    *cursor = nullptr;
    return nullptr;
  }
  ++*cursor;
  return *cursor;
}

const DisplayListCommand* peekNext(GBIHost* state, DisplayListCommand* const* cursor) {
  const std::uintptr_t next = reinterpret_cast<std::uintptr_t>(*cursor) + sizeof(DisplayListCommand);
  if (!commandInside(state, reinterpret_cast<const void*>(next), limitOf(state))) return nullptr;
  return *cursor + 1;
}

void jumpTo(GBIHost* state, DisplayListCommand** cursor, std::uint32_t physical) {
  std::uint8_t* target = state->rdram() + physical;
  // Physical 0x100 leaves the cursor at 0xF8, and the walk's advance then reaches 0x100.
  if (!rangeInside(state, physical, sizeof(DisplayListCommand)) || (physical & 7u) != 0) {
    reportOutside(state, target);
    *cursor = nullptr;
    return;
  }
  *cursor = reinterpret_cast<DisplayListCommand*>(target) - 1;
}

bool pushReturn(GBIHost* state, DisplayListCommand** cursor) {
  // Testing before the push means the last one accepted happens at depth kMaxDisplayListDepth - 1.
  if (state->displayListDepth() >= kMaxDisplayListDepth) {
    std::fprintf(stderr, "Display list calls nest deeper than %zu levels; the display list ends.\n",
                 kMaxDisplayListDepth);
    *cursor = nullptr;
    return false;
  }
  // The calling command itself is stored, not the one after it, so the walk's advance after a
  // return moves past the call.
  state->pushDisplayList(*cursor);
  return true;
}

bool rangeInside(GBIHost* state, std::uint32_t physical, std::uint32_t length) {
  // In 32 bits, 0xFFFFFFF8 + 0x10 would wrap to 8 and pass; in 64 bits it is 0x100000008 and
  // fails.
  const std::uint64_t end = std::uint64_t(physical) + length;
  return end <= state->rdramSize();
}

}  // namespace render::gbi_walk
