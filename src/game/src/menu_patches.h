#pragma once
// The menu hooks' shared pieces: reading the game's menu elements, the open
// menu pass and the snapshot for the menu cursor. Game thread.
#include <cstdint>
#include <vector>

#include "runtime/translated.h"

namespace zvk::game::menu {
constexpr std::uint32_t kMenuPage = 0x80144E18u;   // the current page, or negative: see the stack
constexpr std::uint32_t kMenuStack = 0x80144E00u;  // address of the menu stack

struct Element {
  std::uint32_t address = 0, parent = 0, next = 0, child = 0;
  std::uint16_t type = 0;
  std::uint32_t flags = 0;
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  std::uint32_t id = 0;
};
bool usable_element(std::uint32_t e);
Element element_at(const std::uint8_t* rdram, std::uint32_t e);
// -1 when the stack it lies in cannot be read.
std::int32_t current_menu_page(const std::uint8_t* rdram);
std::uint32_t find_entry(const std::uint8_t* rdram, std::uint32_t root, std::uint32_t id);

// Depth-first, pre-order: an element, then its children, then its next
// sibling. Stops early when `visit` answers true.
template <class Visit>
void walk(const std::uint8_t* rdram, std::uint32_t root, int max_elements, int max_depth, int max_siblings,
          Visit&& visit) {
  struct Frame {
    std::uint32_t at;
    int depth, siblings;
  };
  std::vector<Frame> stack{{root, 0, 0}};
  int visited = 0;
  while (!stack.empty()) {
    Frame f = stack.back();
    stack.pop_back();
    if (!usable_element(f.at) || visited >= max_elements) continue;
    ++visited;
    const Element e = element_at(rdram, f.at);
    if (visit(e, f.depth)) return;
    // The root's own siblings are not part of its tree.
    if (f.depth > 0 && f.siblings + 1 < max_siblings) stack.push_back({e.next, f.depth, f.siblings + 1});
    if (f.depth + 1 < max_depth) stack.push_back({e.child, f.depth + 1, 0});
  }
}

// The pass runs from the menu hook to the drawer's exit with the same stack
// pointer (its token).
void open_pass(std::uint32_t token);
bool close_pass(std::uint32_t token);  // true when it closed the open pass
bool pass_open();

void publish_snapshot(const std::uint8_t* rdram, std::uint32_t root);
void reset_for_tests();
}  // namespace zvk::game::menu
