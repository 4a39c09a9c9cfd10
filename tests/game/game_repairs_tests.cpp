#include <gtest/gtest.h>

#include <string>

#include "kit/game_memory.h"
#include "kit/game_records.h"
#include "zvk/game/hooks.h"

namespace {
constexpr std::uint32_t kHeader = 0x80260000u;

struct ListCase {
  const char* name;
  std::uint32_t prev_offset, next_offset;
  // Damage done after the list is written: a word stored at node n + offset.
  int damaged_node = -1;
  std::uint32_t damage_offset = 0, damage_value = 0;
  bool emptied;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
class MatchList : public ::testing::TestWithParam<ListCase> {};

constexpr std::uint32_t kNode(int n) { return 0x80270000u + 0x100u * static_cast<std::uint32_t>(n); }
}  // namespace

TEST_P(MatchList, ADamagedListIsEmptiedWithItsLine) {
  const ListCase& c = GetParam();
  kit::GameMemory memory;
  kit::GameList list{kHeader, {kNode(0), kNode(1), kNode(2)}, c.prev_offset, c.next_offset};
  list.write(memory);
  if (c.damaged_node >= 0) memory.set_u32(kNode(c.damaged_node) + c.damage_offset, c.damage_value);
  testing::internal::CaptureStderr();
  zvk::hooks::repair_match_list(memory.rdram(), kHeader);
  const std::string err = testing::internal::GetCapturedStderr();
  if (c.emptied) {
    char line[128];
    std::snprintf(line, sizeof line, "[ZVK] match list at 0x%08X no longer whole (head 0x%08X); emptied\n", kHeader,
                  kNode(0));
    EXPECT_EQ(err, line);
    EXPECT_EQ(memory.u32(kHeader), 0u);
    EXPECT_EQ(memory.u32(kHeader + 4), 0u);
    EXPECT_EQ(memory.u32(kHeader + 16), 0u);
    EXPECT_EQ(memory.u32(kHeader + 12), c.next_offset);  // the offsets stay
  } else {
    EXPECT_EQ(err, "");
    EXPECT_EQ(memory.u32(kHeader), kNode(0));
    EXPECT_EQ(memory.u32(kHeader + 16), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchList,
    ::testing::Values(ListCase{"sound", 0, 4, -1, 0, 0, false},
                      ListCase{"sound_far_links", 0x80, 0xFFC, -1, 0, 0, false},
                      // Offsets that large cannot be the game's, however sound the nodes.
                      ListCase{"next_offset_4096", 0, 4096, -1, 0, 0, true},
                      ListCase{"prev_offset_4096", 4096, 4, -1, 0, 0, true},
                      ListCase{"next_offset_unaligned", 0, 6, -1, 0, 0, true},
                      ListCase{"next_link_out_of_ram", 0, 4, 1, 4, 0x00400000u, true},
                      ListCase{"next_link_unaligned", 0, 4, 0, 4, kNode(1) + 1, true},
                      ListCase{"previous_link_wrong", 0, 4, 2, 0, kNode(0), true},
                      ListCase{"head_has_a_previous", 0, 4, 0, 0, kNode(2), true},
                      ListCase{"ends_before_the_tail", 0, 4, 1, 4, 0, true},
                      ListCase{"loops", 0, 4, 2, 4, kNode(0), true}));

TEST(MatchListRepair, AnEmptyListIsLeftAlone) {
  kit::GameMemory memory;
  memory.set_u32(kHeader + 4, 0x12345678u);  // a tail with no head
  memory.set_u32(kHeader + 12, 9999);
  testing::internal::CaptureStderr();
  zvk::hooks::repair_match_list(memory.rdram(), kHeader);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(memory.u32(kHeader + 4), 0x12345678u);
}

TEST(ColourFade, ScalesEachWordByTheObjectsAlpha) {
  kit::GameMemory memory;
  constexpr std::uint32_t kObject = 0x80280000u;
  struct Case {
    std::uint32_t alpha;
    std::uint32_t colour[3], expect[3];
  } cases[] = {
      {255, {10, 200, 255}, {10, 200, 255}},
      {128, {255, 100, 0}, {128, 50, 0}},
      {0x1000, {300, 20, 7}, {255, 20, 7}},  // both capped at 255
      {0, {255, 255, 255}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    memory.set_u32(kObject + 0x12F4, c.alpha);
    for (std::uint32_t i = 0; i < 3; ++i) memory.set_u32(0x80135798u + 4 * i, c.colour[i]);
    zvk::hooks::scale_colour_by_alpha(memory.rdram(), kObject);
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(memory.u32(0x80135798u + 4 * i), c.expect[i]) << c.alpha << " " << i;
      EXPECT_EQ(memory.u32(0x801357A4u + 4 * i), c.expect[i]) << c.alpha << " " << i;
    }
  }
}
