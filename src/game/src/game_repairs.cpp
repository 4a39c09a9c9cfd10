// Guards around game data that can arrive damaged: a linked match list that
// the game is about to walk and free, and a colour faded by an alpha that
// may lie out of range.
#include <algorithm>
#include <cstdio>

#include "game_words.h"
#include "zvk/game/hooks.h"

namespace zvk::game {
namespace {
// The header of a doubly linked list: head, tail, offset of a node's
// previous link, offset of its next link, count.
constexpr std::uint32_t kHead = 0, kTail = 4, kPrevOffset = 8, kNextOffset = 12, kCount = 16;
constexpr std::uint32_t kMaxLinkOffset = 4096;
constexpr int kMaxNodes = 4097;

bool list_is_whole(const std::uint8_t* rdram, std::uint32_t header, std::uint32_t head) {
  const std::uint32_t prev_offset = runtime::load_u32(rdram, header + kPrevOffset);
  const std::uint32_t next_offset = runtime::load_u32(rdram, header + kNextOffset);
  if (prev_offset >= kMaxLinkOffset || next_offset >= kMaxLinkOffset || next_offset % 4 != 0) return false;
  std::uint32_t node = head, before = 0;
  for (int n = 0; n < kMaxNodes; ++n) {
    if (!valid_pointer(node) || !valid_pointer(node + next_offset)) return false;
    if (runtime::load_u32(rdram, node + prev_offset) != before) return false;
    const std::uint32_t next = runtime::load_u32(rdram, node + next_offset);
    if (next == 0) return node == runtime::load_u32(rdram, header + kTail);
    before = node;
    node = next;
  }
  return false;  // longer than any list the game builds: a loop
}

// The three colour words and their copies.
constexpr std::uint32_t kColour = 0x80135798u, kColourCopy = 0x801357A4u;
constexpr std::uint32_t kObjectAlpha = 0x12F4;
}  // namespace
}  // namespace zvk::game

namespace zvk::hooks {
using namespace zvk::game;

void repair_match_list(std::uint8_t* rdram, std::uint32_t header) {
  const std::uint32_t head = runtime::load_u32(rdram, header + kHead);
  if (head == 0 || list_is_whole(rdram, header, head)) return;
  std::fprintf(stderr, "[ZVK] match list at 0x%08X no longer whole (head 0x%08X); emptied\n", header, head);
  runtime::store_u32(rdram, header + kHead, 0);
  runtime::store_u32(rdram, header + kTail, 0);
  runtime::store_u32(rdram, header + kCount, 0);
}

void scale_colour_by_alpha(std::uint8_t* rdram, std::uint32_t object) {
  const std::uint32_t alpha = std::min(runtime::load_u32(rdram, object + kObjectAlpha), 255u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t c = std::min(runtime::load_u32(rdram, kColour + 4 * i), 255u) * alpha / 255;
    runtime::store_u32(rdram, kColour + 4 * i, c);
    runtime::store_u32(rdram, kColourCopy + 4 * i, c);
  }
}
}  // namespace zvk::hooks
