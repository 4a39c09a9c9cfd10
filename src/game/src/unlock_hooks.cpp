// Unlocks that the game asks about instead of reading its saved progress:
// skins and trials. Game memory is never changed here; the answers are.
#include <algorithm>

#include "game_words.h"
#include "zvk/config/getters.h"
#include "zvk/game/hooks.h"

namespace zvk::game {
namespace {
constexpr int kAllSkins = 6;
// Bytes 87-105 of a profile block: 19 skin levels; the levels a full unlock
// gives (0 where the game keeps a skin for itself).
constexpr std::int32_t kSkinOffsetBase = 87;
constexpr std::int32_t kSkinLevels[19] = {3, 3, 3, 3, 3, 3, 2, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 3, 3};
// Bytes 124-147 of a profile block are its trial flags; R + 0xA74 to
// R + 0xA78 the trial menus' own.
constexpr std::uint32_t kTrialFlagsFirst = 124, kTrialFlagsLast = 147;
constexpr std::uint32_t kMenuTrialFlags = 0xA74, kMenuTrialFlagBytes = 5;

struct Unlocks {
  bool suspended = false;  // the game is writing its own trial flags
};
Unlocks& unlocks() {
  static Unlocks u;
  return u;
}
}  // namespace

void reset_unlocks() { unlocks() = Unlocks{}; }
}  // namespace zvk::game

namespace zvk::hooks {
using namespace zvk::game;

std::int32_t unlocked_skin_byte(std::uint8_t*, std::int32_t offset, std::int32_t value) {
  // The offset counts from byte 87 of the first block, over all four blocks.
  if (!zvk::config::option_enabled(kAllSkins) || offset < -kSkinOffsetBase ||
      offset >= static_cast<std::int32_t>(4 * kProfileSize) - kSkinOffsetBase)
    return value;
  const std::int32_t j = (offset + kSkinOffsetBase) % static_cast<std::int32_t>(kProfileSize) - kSkinOffsetBase;
  if (j < 0 || j > 18) return value;
  return std::max(value, kSkinLevels[j]);
}

std::int32_t trial_flag_forced(std::uint8_t* rdram, std::uint32_t base, std::int32_t bit_index) {
  if (!frame_flags().all_trials || unlocks().suspended || bit_index < 0) return 0;
  const std::uint32_t a = base + static_cast<std::uint32_t>(bit_index / 8);
  const std::uint32_t d = a - kProfiles;  // unsigned: below the blocks is far above them
  if (d < 4 * kProfileSize) {
    const std::uint32_t byte = d % kProfileSize;
    return byte >= kTrialFlagsFirst && byte <= kTrialFlagsLast ? 1 : 0;
  }
  const std::uint32_t r = runtime::load_u32(rdram, kTrialRecord);
  return r != 0 && a - r - kMenuTrialFlags < kMenuTrialFlagBytes ? 1 : 0;
}

void suspend_trial_override(std::int32_t flag) { unlocks().suspended = flag != 0; }
}  // namespace zvk::hooks
