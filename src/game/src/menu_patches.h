#pragma once
// The menu hooks' shared pieces: reading the game's menu elements, the open
// menu pass and the snapshot for the menu cursor. Game thread.
#include <cstdint>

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

// The pass runs from the menu hook to the drawer's exit with the same stack
// pointer (its token).
void open_pass(std::uint32_t token);
bool close_pass(std::uint32_t token);  // true when it closed the open pass
bool pass_open();

void publish_snapshot(const std::uint8_t* rdram, std::uint32_t root);
void reset_for_tests();
}  // namespace zvk::game::menu
