#include "zvk/theme.h"

#include <utility>

#include "ui/theme.h"

namespace zvk::theme {
void adjust_colors() {
  // The backgrounds, overlays, the primary family, the elevated surfaces and
  // the accent family: the entries that carry the blue of the palette.
  static constexpr int kEntries[] = {0,  1,  2,  3,  4,  6,  16, 17, 18, 19, 20, 21, 22,
                                     23, 60, 61, 62, 63, 65, 66, 67, 68, 69, 70, 71, 72};
  for (int index : kEntries) {
    auto entry = static_cast<ui::ThemeColor>(index);
    ui::Color c = ui::get_theme_color(entry);
    std::swap(c.r, c.b);
    ui::set_theme_color(entry, c);
  }
}
}  // namespace zvk::theme
