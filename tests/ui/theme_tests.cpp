/*
 * Checks the theme's colour table, its entry names and its typography rows against fixed values.
 * The colour table can be written at run time and is shared by the whole process, so the test that
 * changes it saves the entries first and puts them back at the end. The other two tests only read.
 */
#include <gtest/gtest.h>

#include "ui/theme.h"

namespace {
using namespace ui;

// The start-up adjustment: red and blue exchanged in these entries.
const int kSwapped[] = {0, 1, 2, 3, 4, 6, 16, 17, 18, 19, 20, 21, 22, 23, 60, 61, 62, 63, 65, 66, 67, 68, 69, 70, 71, 72};

// Makes the exchange itself through set_theme_color: {1, 2, 3, a} becomes {3, 2, 1, a}, with alpha
// untouched. Doing it twice would undo it, so an index must not appear twice in kSwapped.
TEST(ThemeTest, StartUpAdjustmentSwapsOnlyItsEntries) {
  Color before[theme_color_count];
  for (int i = 0; i < theme_color_count; ++i) before[i] = get_theme_color(ThemeColor(i));
  for (int i : kSwapped) {
    Color c = get_theme_color(ThemeColor(i));
    set_theme_color(ThemeColor(i), {c.b, c.g, c.r, c.a});
  }
  EXPECT_EQ(get_theme_color(ThemeColor::Primary), (Color{0xe2, 0x5d, 0x1d, 255}));
  EXPECT_EQ(get_theme_color(ThemeColor::Secondary), (Color{0xf7, 0x9e, 0x08, 255}));
  EXPECT_EQ(get_theme_color(ThemeColor::ModalOverlay), (Color{0x12, 0x07, 0x02, 229}));
  EXPECT_EQ(get_theme_color(ThemeColor::AA80), (Color{0xff, 0x33, 0x33, 204}));
  // Mostly the direct neighbours of the exchanged runs, such as 5 between 4 and 6, where a range
  // that is off by one would show.
  for (int i : {5, 7, 15, 24, 59, 64, 73, 92}) EXPECT_EQ(get_theme_color(ThemeColor(i)), before[i]) << i;
  EXPECT_EQ(get_theme_color(ThemeColor::Transparent), (Color{0, 0, 0, 0}));
  // The checks above are EXPECT so that a failure still reaches this restore.
  for (int i = 0; i < theme_color_count; ++i) set_theme_color(ThemeColor(i), before[i]);
}

TEST(ThemeTest, NamesFollowTheEnumeration) {
  const std::pair<ThemeColor, const char*> names[] = {
      {ThemeColor::Background1, "Background1"}, {ThemeColor::PrimaryA80, "PrimaryA80"},
      {ThemeColor::SuccessA5, "SuccessA5"},     {ThemeColor::Transparent, "Transparent"},
      {ThemeColor::A, "A"},                     {ThemeColor::BW90, "BW90"},
      {ThemeColor::Player8, "Player8"},
  };
  for (auto [index, name] : names) EXPECT_STREQ(get_theme_color_name(index), name);
  EXPECT_EQ(int(ThemeColor::Transparent), 64);
  EXPECT_EQ(get_theme_color(ThemeColor::DangerA50), (Color{0xff, 0x35, 0x1f, 128}));
}

TEST(ThemeTest, TypographyRows) {
  // Needs a row for each index below typography_count, since the loop uses that bound to read it.
  const TypographyEntry expected[] = {
      {68, 68, 4.76f, 700, FontStyle::Normal}, {52, 52, 3.64f, 700, FontStyle::Normal},
      {36, 36, 2.52f, 700, FontStyle::Normal}, {36, 36, 3.96f, 700, FontStyle::Normal},
      {28, 28, 3.08f, 700, FontStyle::Normal}, {20, 20, 2.8f, 700, FontStyle::Normal},
      {18, 18, 2.52f, 400, FontStyle::Normal}, {20, 20, 0.0f, 400, FontStyle::Normal},
  };
  for (int row = 0; row < typography_count; ++row) {
    const TypographyEntry& t = get_typography(Typography(row));
    EXPECT_EQ(t.font_size, expected[row].font_size) << row;
    EXPECT_EQ(t.line_height, expected[row].line_height) << row;
    EXPECT_EQ(t.letter_spacing, expected[row].letter_spacing) << row;
    EXPECT_EQ(t.font_weight, expected[row].font_weight) << row;
    EXPECT_EQ(t.font_style, FontStyle::Normal) << row;
  }
}

}  // namespace
