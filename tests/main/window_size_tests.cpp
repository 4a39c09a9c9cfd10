#include <gtest/gtest.h>

#include <optional>

#include "zvk/app_callbacks.h"

using zvk::WindowSize;

TEST(FirstWindowSize, TwoThirdsOfTheHeightAt16By9WithinNineTenthsOfTheWidth) {
  struct Case {
    std::optional<WindowSize> usable;
    WindowSize expected;
  } cases[] = {
      {WindowSize{2560, 1400}, {1658, 933}},  // not limited (limit 2304)
      {WindowSize{1280, 1024}, {1152, 648}},  // 720 high would be 1280 wide, over the limit of 1152
      {WindowSize{1920, 1080}, {1280, 720}},  // two thirds is exactly the minimum
      {WindowSize{1366, 768}, {1229, 691}},   // the 720 minimum, then the width limit
      {WindowSize{3840, 2160}, {2560, 1440}},
      {WindowSize{1080, 1920}, {972, 546}},   // a portrait display: the width decides
      {std::nullopt, {1280, 720}},            // the display query failed
      {WindowSize{1920, 0}, {1280, 720}},     // no usable height
  };
  for (const Case& c : cases) {
    WindowSize got = zvk::first_window_size(c.usable);
    EXPECT_EQ(got, c.expected) << (c.usable ? c.usable->width : -1) << "x" << (c.usable ? c.usable->height : -1)
                               << " gave " << got.width << "x" << got.height;
  }
}
