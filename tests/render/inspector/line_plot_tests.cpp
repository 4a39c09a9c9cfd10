/*
 * Checks the line plot widget and the reading of a timing ring as a plot line. A PlotLine points
 * at values owned by the caller, and drawLinePlot returns the state of the frame it has just
 * drawn, which the test bodies keep for the assertions. Hidden lines and limits carry over between
 * frames with the ImGui context, so the number of frames run before a check matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "imgui_frames.h"
#include "render/game_editor_render.h"
#include "render/line_plot.h"
#include "render/timing.h"

namespace {

using inspector_test::ImGuiFrames;

TEST(PlotLine, ATimingRingIsReadOldestFirst) {
  struct Case {
    int recorded;
    std::vector<double> read;
  };
  const Case cases[] = {
      {6, {3.0, 4.0, 5.0, 6.0}},  // wrapped: the ring holds 5 6 3 4
      {4, {1.0, 2.0, 3.0, 4.0}},  // just full: the index is back at 0
      {2, {0.0, 0.0, 1.0, 2.0}},  // unfilled slots are the oldest
  };
  for (const Case& c : cases) {
    // The ring has four slots. After two values it holds 1 2 0 0 with slot 2 next to be written,
    // so reading from there and wrapping gives 0 0 1 2.
    render::DurationLog log(4);
    for (int v = 1; v <= c.recorded; ++v) log.recordValue(v);
    std::vector<double> copy;
    const render::PlotLine line = render::plotLineOfLog("log", log, copy);
    EXPECT_STREQ(line.label, "log");
    std::vector<double> read;
    for (int i = 0; i < line.count; ++i) read.push_back(render::plotValue(line, i));
    EXPECT_EQ(read, c.read) << c.recorded;
    EXPECT_EQ(render::plotValue(line, 4), 0.0);  // past the end: nothing read
  }
  // A default line has no values, so the index is rejected before anything is read.
  EXPECT_EQ(render::plotValue(render::PlotLine{}, 0), 0.0);
}

struct LinePlot : ::testing::Test {
  ImGuiFrames imgui{ImVec2(700, 500)};
  std::vector<double> small{2.0, 4.0, 3.0};
  std::vector<double> large{1.0, 40.0};
  // These hold bare pointers into the vectors above, which must be initialised first. A test may
  // assign new values only if the element counts stay the same, so that the buffers and the counts
  // here remain right.
  std::vector<render::PlotLine> lines{{"Small", small.data(), 3, 0}, {"Large", large.data(), 2, 0}};
  render::LinePlotSetup setup;
  render::LinePlotState state;

  LinePlot() {
    setup.yLabel = "ms";
    setup.initialYMin = 0.0;
    setup.initialYMax = 20.0;
    // Bit i stands for line i, so this hides "Large".
    setup.initiallyHidden = 1u << 1;
    imgui.park();
    // Creates the "Test" window without drawing the plot, which leaves the plot's first frame to
    // the test.
    imgui.frame({});
  }
  ImGuiFrames::Body body() {
    return [this] { state = render::drawLinePlot("Frametimes", setup, lines); };
  }
  ImGuiID entry(const char* label) { return imgui.id("Test", {std::string("Frametimes")}, label); }
};

TEST_F(LinePlot, StartsAtItsLimitsThenFitsTheShownLines) {
  // The first frame reports the initial 0 to 20 although the shown line spans 2 to 4; the fitted
  // limits appear one frame later.
  imgui.frame(body());
  EXPECT_TRUE(state.visible);
  EXPECT_EQ(state.hidden, 1u << 1);
  EXPECT_DOUBLE_EQ(state.yMin, 0.0);
  EXPECT_DOUBLE_EQ(state.yMax, 20.0);
  imgui.frame(body());
  // The hidden line's 40 is left out.
  EXPECT_DOUBLE_EQ(state.yMin, 2.0);
  EXPECT_DOUBLE_EQ(state.yMax, 4.0);
}

TEST_F(LinePlot, TheLegendShowsAndHidesLines) {
  imgui.frame(body());
  // The click runs several frames, so the limits have already been fitted again: with both lines
  // shown they span 1 to 40.
  ASSERT_TRUE(imgui.clickItem(entry("Large"), body()));
  EXPECT_EQ(state.hidden, 0u);
  EXPECT_DOUBLE_EQ(state.yMin, 1.0);
  EXPECT_DOUBLE_EQ(state.yMax, 40.0);
  ASSERT_TRUE(imgui.clickItem(entry("Small"), body()));
  EXPECT_EQ(state.hidden, 1u);
  EXPECT_DOUBLE_EQ(state.yMin, 1.0);
  // Hidden lines are remembered from frame to frame, as are the limits
  // when nothing is shown.
  ASSERT_TRUE(imgui.clickItem(entry("Large"), body()));
  EXPECT_EQ(state.hidden, 3u);
  imgui.frame(body());
  EXPECT_EQ(state.hidden, 3u);
  EXPECT_DOUBLE_EQ(state.yMax, 40.0);
}

TEST_F(LinePlot, FlatAndBrokenDataStillGiveARange) {
  small = {5.0, 5.0, 5.0};
  large = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  setup.initiallyHidden = 0;
  imgui.frame(body());
  imgui.frame(body());
  // NaN and infinity are left out of the fit. The remaining values are all 5, and that empty span
  // is widened by 0.5 on each side.
  EXPECT_DOUBLE_EQ(state.yMin, 4.5);
  EXPECT_DOUBLE_EQ(state.yMax, 5.5);
}

// A freshly opened inspector has a context of its own: the plot starts over.
TEST(LinePlotContexts, AFreshContextStartsAfresh) {
  std::vector<double> values{1.0, 2.0};
  const render::PlotLine lines[] = {{"One", values.data(), 2, 0}, {"Two", values.data(), 2, 0}};
  render::LinePlotSetup setup;
  setup.initialYMax = 20.0;
  setup.initiallyHidden = 1u << 1;
  render::LinePlotState state;
  auto body = [&] { state = render::drawLinePlot("Frametimes", setup, lines); };
  // The optional lets the first context be destroyed early. CreateContext makes the new context
  // current only when there is none, so the two must not overlap.
  std::optional<ImGuiFrames> first(std::in_place, ImVec2(700, 500));
  first->park();
  first->frame(body);
  ASSERT_TRUE(first->clickItem(first->id("Test", {std::string("Frametimes")}, "Two"), body));
  EXPECT_EQ(state.hidden, 0u);
  EXPECT_DOUBLE_EQ(state.yMax, 2.0);
  first.reset();
  ImGuiFrames second(ImVec2(700, 500));
  second.park();
  second.frame(body);
  EXPECT_EQ(state.hidden, 1u << 1);
  EXPECT_DOUBLE_EQ(state.yMax, 20.0);
}

}  // namespace
