#pragma once
// The process-wide palette and typography rows. Written once by start-up
// (main thread, before the UI threads exist), read without a lock afterwards.
// No operation checks its index: callers pass enumerators.
#include <cstdint>

#include "ui/style_enums.h"

namespace ui {

struct Color {
  std::uint8_t r, g, b, a;
  bool operator==(const Color&) const = default;
};

enum class ThemeColor : std::uint32_t {
  Background1, Background2, Background3, BGOverlay, ModalOverlay, BGShadow, BGShadow2,
  Text, TextActive, TextDim, TextInactive, TextA5, TextA20, TextA30, TextA50, TextA80,
  Primary, PrimaryL, PrimaryD, PrimaryA5, PrimaryA20, PrimaryA30, PrimaryA50, PrimaryA80,
  Secondary, SecondaryL, SecondaryD, SecondaryA5, SecondaryA20, SecondaryA30, SecondaryA50, SecondaryA80,
  Warning, WarningL, WarningD, WarningA5, WarningA20, WarningA30, WarningA50, WarningA80,
  Danger, DangerL, DangerD, DangerA5, DangerA20, DangerA30, DangerA50, DangerA80,
  Success, SuccessL, SuccessD, SuccessA5, SuccessA20, SuccessA30, SuccessA50, SuccessA80,
  Border, BorderSoft, BorderHard, BorderSolid,
  Elevated, ElevatedSoft, ElevatedBorder, ElevatedBorderHard,
  Transparent,
  A, AL, AD, AA5, AA20, AA30, AA50, AA80,
  White, WhiteA5, WhiteA20, WhiteA30, WhiteA50, WhiteA80,
  BW05, BW10, BW25, BW50, BW75, BW90,
  Player1, Player2, Player3, Player4, Player5, Player6, Player7, Player8,
  Count,  // 93
};
inline constexpr int theme_color_count = static_cast<int>(ThemeColor::Count);

// A row index 0-7.
using Typography = std::uint32_t;

struct TypographyEntry {
  float font_size;       // dp
  float line_height;     // dp
  float letter_spacing;  // dp
  std::uint16_t font_weight;
  FontStyle font_style;
};
inline constexpr int typography_count = 8;

const Color& get_theme_color(ThemeColor index);
void set_theme_color(ThemeColor index, const Color& color);
const char* get_theme_color_name(ThemeColor index);
const TypographyEntry& get_typography(Typography row);

}  // namespace ui
