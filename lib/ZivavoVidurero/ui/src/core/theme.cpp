/*
 * Holds the UI's colours and text styles in tables looked up by position. The built-in colours are
 * a constant table of name and value, copied once at start-up into a palette that can be changed.
 * Reading and setting a colour go to the palette, while names come from the constant table, so
 * recolouring an entry never renames it. The text styles are constant and have no setter.
 */
#include "ui/theme.h"

#include <array>

namespace ui {
namespace {
// Each cast keeps only the low eight bits, so the shifts need no masks: 0x1d5de2 gives 0x1d, 0x5d
// and 0xe2.
constexpr Color rgb(std::uint32_t hex, std::uint8_t alpha) {
  return {std::uint8_t(hex >> 16), std::uint8_t(hex >> 8), std::uint8_t(hex), alpha};
}

struct NamedColor {
  const char* name;
  Color color;
};

// A family: base, light, dark, then the base at 5, 20, 30, 50 and 80 percent.
#define ZVK_FAMILY(name, base, light, dark)                                                      \
  {#name, rgb(base, 255)}, {#name "L", rgb(light, 255)}, {#name "D", rgb(dark, 255)},            \
      {#name "A5", rgb(base, 13)}, {#name "A20", rgb(base, 51)}, {#name "A30", rgb(base, 77)},   \
      {#name "A50", rgb(base, 128)}, {#name "A80", rgb(base, 204)}

// The order is the contract: an entry's position must equal its ThemeColor value. Each family line
// expands to eight entries in a row, so Primary takes 16 to 23 and Secondary starts at 24. Alphas
// are percentages of 255, rounded: 5 percent is 12.75, stored as 13.
constexpr NamedColor kDefaults[] = {
    {"Background1", rgb(0x020712, 255)},
    {"Background2", rgb(0x070f22, 255)},
    {"Background3", rgb(0x121826, 255)},
    {"BGOverlay", rgb(0xb6c2dd, 26)},
    {"ModalOverlay", rgb(0x020712, 229)},
    {"BGShadow", rgb(0x000000, 89)},
    {"BGShadow2", rgb(0x020712, 184)},
    {"Text", rgb(0xf2f2f2, 255)},
    {"TextActive", rgb(0xf5f5f5, 255)},
    {"TextDim", rgb(0xcccccc, 255)},
    {"TextInactive", rgb(0xffffff, 153)},
    {"TextA5", rgb(0xf2f2f2, 13)},
    {"TextA20", rgb(0xf2f2f2, 51)},
    {"TextA30", rgb(0xf2f2f2, 77)},
    {"TextA50", rgb(0xf2f2f2, 128)},
    {"TextA80", rgb(0xf2f2f2, 204)},
    ZVK_FAMILY(Primary, 0x1d5de2, 0xa7bff1, 0x002675),
    ZVK_FAMILY(Secondary, 0xf79e08, 0xffd794, 0xe08d00),
    ZVK_FAMILY(Warning, 0xfffe00, 0xfffe8f, 0xc5a302),
    ZVK_FAMILY(Danger, 0xff351f, 0xff958a, 0xa31000),
    ZVK_FAMILY(Success, 0x28ee20, 0x9bf797, 0x129d0c),
    {"Border", rgb(0xffffff, 51)},
    {"BorderSoft", rgb(0xffffff, 26)},
    {"BorderHard", rgb(0xffffff, 77)},
    {"BorderSolid", rgb(0xffffff, 153)},
    {"Elevated", rgb(0xb6c2dd, 26)},
    {"ElevatedSoft", rgb(0xb6c2dd, 13)},
    {"ElevatedBorder", rgb(0xb6c2dd, 204)},
    {"ElevatedBorderHard", rgb(0xb6c2dd, 255)},
    {"Transparent", rgb(0x000000, 0)},
    ZVK_FAMILY(A, 0x3333ff, 0xb2b2ff, 0x2020ac),
    {"White", rgb(0xffffff, 255)},
    {"WhiteA5", rgb(0xffffff, 13)},
    {"WhiteA20", rgb(0xffffff, 51)},
    {"WhiteA30", rgb(0xffffff, 77)},
    {"WhiteA50", rgb(0xffffff, 128)},
    {"WhiteA80", rgb(0xffffff, 204)},
    {"BW05", rgb(0x0d0d0d, 255)},
    {"BW10", rgb(0x1a1a1a, 255)},
    {"BW25", rgb(0x404040, 255)},
    {"BW50", rgb(0x808080, 255)},
    {"BW75", rgb(0xbfbfbf, 255)},
    {"BW90", rgb(0xe5e5e5, 255)},
    {"Player1", rgb(0x00b9fd, 255)},
    {"Player2", rgb(0xfd4c00, 255)},
    {"Player3", rgb(0xfdc200, 255)},
    {"Player4", rgb(0x93fd00, 255)},
    {"Player5", rgb(0x00fda4, 255)},
    {"Player6", rgb(0xfd00bd, 255)},
    {"Player7", rgb(0x8c4aff, 255)},
    {"Player8", rgb(0xffba76, 255)},
};
#undef ZVK_FAMILY
// Catches an entry added or dropped on one side only. Two swapped entries still compile and would
// exchange their colours and names.
static_assert(std::size(kDefaults) == theme_color_count);

std::array<Color, theme_color_count> make_palette() {
  std::array<Color, theme_color_count> palette{};
  for (int i = 0; i < theme_color_count; ++i) palette[i] = kDefaults[i].color;
  return palette;
}

std::array<Color, theme_color_count> palette = make_palette();

// Rows follow the order of Typography, which indexes them directly. The third number is 7, 11 or
// 14 percent of the first (68 gives 4.76), and zero in the last row.
constexpr TypographyEntry kTypography[typography_count] = {
    {68, 68, 4.76f, 700, FontStyle::Normal}, {52, 52, 3.64f, 700, FontStyle::Normal},
    {36, 36, 2.52f, 700, FontStyle::Normal}, {36, 36, 3.96f, 700, FontStyle::Normal},
    {28, 28, 3.08f, 700, FontStyle::Normal}, {20, 20, 2.8f, 700, FontStyle::Normal},
    {18, 18, 2.52f, 400, FontStyle::Normal}, {20, 20, 0.0f, 400, FontStyle::Normal},
};
}  // namespace

// The reference points into the palette itself, so a later set_theme_color on the same index shows
// through it; copy the colour to keep the old value.
const Color& get_theme_color(ThemeColor index) { return palette[static_cast<std::size_t>(index)]; }
void set_theme_color(ThemeColor index, const Color& color) { palette[static_cast<std::size_t>(index)] = color; }
const char* get_theme_color_name(ThemeColor index) { return kDefaults[static_cast<std::size_t>(index)].name; }
const TypographyEntry& get_typography(Typography row) { return kTypography[row]; }

}  // namespace ui
