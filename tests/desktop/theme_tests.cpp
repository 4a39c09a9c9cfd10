/*
 * Checks a toggle on the shared theme colours: the test snapshots every entry, switches once and
 * compares with a fixed table, then switches back and compares with the snapshot. The snapshot has
 * to come before the first switch.
 */
#include <gtest/gtest.h>

#include <set>

#include "ui/theme.h"
#include "zvk/theme.h"

namespace {
// Red sits in the top byte and alpha in the lowest; each cast keeps the low eight bits, so
// 0xe25d1d0d gives 226, 93, 29, 13.
ui::Color rgba(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

TEST(ThemeColours, ExactlyTheBlueEntriesTurnRedAndASecondCallRestoresThem) {
  std::vector<ui::Color> before;
  for (int i = 0; i < ui::theme_color_count; ++i) before.push_back(ui::get_theme_color(static_cast<ui::ThemeColor>(i)));
  const std::pair<int, std::uint32_t> expected[] = {
      {0, 0x120702ff},  {1, 0x220f07ff},  {2, 0x261812ff},  {3, 0xddc2b61a},  {4, 0x120702e5},  {6, 0x120702b8},
      {16, 0xe25d1dff}, {17, 0xf1bfa7ff}, {18, 0x752600ff}, {19, 0xe25d1d0d}, {20, 0xe25d1d33}, {21, 0xe25d1d4d},
      {22, 0xe25d1d80}, {23, 0xe25d1dcc}, {60, 0xddc2b61a}, {61, 0xddc2b60d}, {62, 0xddc2b6cc}, {63, 0xddc2b6ff},
      {65, 0xff3333ff}, {66, 0xffb2b2ff}, {67, 0xac2020ff}, {68, 0xff33330d}, {69, 0xff333333}, {70, 0xff33334d},
      {71, 0xff333380}, {72, 0xff3333cc},
  };
  zvk::theme::adjust_colors();
  std::set<int> changed;
  for (auto [index, colour] : expected) {
    changed.insert(index);
    EXPECT_EQ(ui::get_theme_color(static_cast<ui::ThemeColor>(index)), rgba(colour)) << "entry " << index;
  }
  // Entries missing from the table must still equal the snapshot, so an extra recoloured one fails
  // here.
  for (int i = 0; i < ui::theme_color_count; ++i)
    if (!changed.count(i)) {
      EXPECT_EQ(ui::get_theme_color(static_cast<ui::ThemeColor>(i)), before[i]) << "entry " << i;
    }
  // Also leaves the colours as found for later tests in this process.
  zvk::theme::adjust_colors();
  for (int i = 0; i < ui::theme_color_count; ++i)
    EXPECT_EQ(ui::get_theme_color(static_cast<ui::ThemeColor>(i)), before[i]) << "entry " << i;
}
}  // namespace
