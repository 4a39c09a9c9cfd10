// The menus' element drawer: the scanline overlay that the user may remove.
// Game thread.
#include "game_words.h"
#include "zvk/config/getters.h"
#include "zvk/game/hooks.h"

namespace zvk::hooks {
namespace {
constexpr int kNoMenuScanlines = 0;  // row of the switch table
constexpr std::uint32_t kElementArt = 0x2C;
constexpr std::uint32_t kScanlineArt = 187;
bool usable_element(std::uint32_t e) { return e % 4 == 0 && e >= 0x80000400u && e <= 0x807FFEFFu; }
}  // namespace

std::int32_t skip_menu_scanlines(std::uint8_t* rdram, std::uint32_t element) {
  if (!zvk::config::option_enabled(kNoMenuScanlines) || !usable_element(element)) return 0;
  return runtime::load_u32(rdram, element + kElementArt) == kScanlineArt ? 1 : 0;
}
}  // namespace zvk::hooks
