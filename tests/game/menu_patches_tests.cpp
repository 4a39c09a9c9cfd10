// The menus' scanline overlay follows the user's option.
#include <gtest/gtest.h>

#include "game_world.h"

using game_world::GameWorld;

TEST(MenuScanlines, SkippedOnlyWhenRemovedAndOnlyTheOverlay) {
  GameWorld w;
  constexpr std::uint32_t kOverlay = 0x80200000u, kPanel = 0x80200100u;
  w.memory.set_u32(kOverlay + 0x2C, 187);
  w.memory.set_u32(kPanel + 0x2C, 186);
  struct Case {
    bool removed;
    std::uint32_t element;
    std::int32_t skipped;
  };
  // The word at 0x2C decides: 187 is the overlay, 186 an ordinary panel. An address not aligned to
  // four, one near 0x80800000 whose word was never set, and a null element are not skipped either.
  const Case cases[] = {{false, kOverlay, 0}, {true, kOverlay, 1}, {true, kPanel, 0},
                        {true, kOverlay + 2, 0}, {true, 0x807FFF00u, 0}, {true, 0, 0}};
  for (const Case& c : cases) {
    GameWorld::set("graphics", "no_menu_scanlines", c.removed);
    EXPECT_EQ(zvk::hooks::skip_menu_scanlines(w.rdram(), c.element), c.skipped) << std::hex << c.element;
  }
}
