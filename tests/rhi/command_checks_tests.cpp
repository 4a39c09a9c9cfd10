/*
 * Tests the checks a command list makes on viewports and scissors by calling CommandChecks
 * directly, with no device. Each object must begin recording before it is given state. A bad
 * viewport is refused with a line on stderr, while a scissor that overhangs its target is cut to
 * fit. The cut scissors are kept and cut again when the target extent changes, and a flag that is
 * cleared by reading tells whether the result differs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "rhi/command_checks.h"

namespace {

using rhi::CommandChecks;
using rhi::RenderViewport;

// Whether the checks take one viewport, and the line they print when not.
bool judged(const RenderViewport& v, std::string* line = nullptr) {
    // A fresh object for each viewport, so no verdict depends on an earlier one.
    CommandChecks checks;
    checks.beginRecording();
    testing::internal::CaptureStderr();
    const bool refused = checks.refuseNewViewports(&v, 1);
    // This also ends the capture, which must happen before the next call starts another.
    const std::string said = testing::internal::GetCapturedStderr();
    if (line != nullptr) *line = said;
    return !refused;
}

// One representable step down, the nearest miss a float can express: below(-32768) is
// -32768.00390625.
float below(float v) { return std::nextafter(v, -std::numeric_limits<float>::infinity()); }
// The step grows with the value: above(16384) is 16384.001953125, while above(1) is about
// 1.00000012.
float above(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }

// Each bound of a viewport both back ends take, just met and just missed.
TEST(ViewportChecks, EachBoundIsMetAtItsEdgeAndMissedPastIt) {
    struct Row {
        const char* name;
        RenderViewport viewport;
        bool taken;
    };
    // The smallest positive float, so the width rule is shown to be "more than 0" and not some
    // small threshold; its negative is the nearest miss below 0.
    const float tiny = std::numeric_limits<float>::denorm_min();
    // Values stand as x, y, width, height, near and far depth. Right and bottom bounds apply to
    // the sum: 16383 + 16384 = 32767 is taken, 16383.5 + 16384 = 32767.5 is not. -0 compares equal
    // to 0, so it is a valid depth but no height. Near may be greater than far.
    const Row rows[] = {
        {"the largest target", {0, 0, 16384, 16384, 0, 1}, true},
        {"left edge at -32768", {-32768, 0, 1, 1, 0, 1}, true},
        {"left edge past -32768", {below(-32768), 0, 1, 1, 0, 1}, false},
        {"top edge at -32768", {0, -32768, 1, 1, 0, 1}, true},
        {"top edge past -32768", {0, below(-32768), 1, 1, 0, 1}, false},
        {"right edge at 32767", {16383, 0, 16384, 1, 0, 1}, true},
        {"right edge past 32767", {16383.5f, 0, 16384, 1, 0, 1}, false},
        {"right edge past 32767 from a narrow viewport", {32767, 0, 1, 1, 0, 1}, false},
        {"bottom edge at 32767", {0, 32766, 1, 1, 0, 1}, true},
        {"bottom edge past 32767", {0, above(32766), 1, 1, 0, 1}, false},
        {"the least width", {0, 0, tiny, 1, 0, 1}, true},
        {"no width", {0, 0, 0, 1, 0, 1}, false},
        {"no height", {0, 0, 1, -0.0f, 0, 1}, false},
        {"a negative width", {0, 0, -1, 1, 0, 1}, false},
        {"wider than a target", {0, 0, above(16384), 1, 0, 1}, false},
        {"taller than a target", {0, 0, 1, above(16384), 0, 1}, false},
        {"depths at -0 and 1", {0, 0, 1, 1, -0.0f, 1}, true},
        {"near depth below 0", {0, 0, 1, 1, -tiny, 1}, false},
        {"near depth past 1", {0, 0, 1, 1, above(1), 1}, false},
        {"far depth below 0", {0, 0, 1, 1, 0, -tiny}, false},
        {"far depth past 1", {0, 0, 1, 1, 0, above(1)}, false},
        {"far depth before near", {0, 0, 1, 1, 1, 0}, true},
    };
    for (const Row& row : rows) {
        std::string line;
        EXPECT_EQ(judged(row.viewport, &line), row.taken) << row.name;
        // A viewport that is taken must print nothing, and a refused one must print something.
        EXPECT_EQ(line.empty(), row.taken) << row.name << ": " << line;
    }
}

// No number, and no infinity, in any of the six values is taken.
TEST(ViewportChecks, NoNumberOrInfinityAnywhereIsRefused) {
    // Comparisons with NaN are false, so a check written as "refuse if below the minimum or above
    // the maximum" would let it through.
    const float wild[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (int field = 0; field < 6; field++) {
        for (const float value : wild) {
            // Valid as it stands, so a refusal can only come from the one value replaced below.
            RenderViewport v{0, 0, 16, 16, 0, 1};
            float* values[] = {&v.x, &v.y, &v.width, &v.height, &v.minDepth, &v.maxDepth};
            *values[field] = value;
            EXPECT_FALSE(judged(v)) << "field " << field << " = " << value;
        }
    }
}

// A scissor is cut to the target: what lies left of or above it, or past
// it, goes; one wholly outside is left empty at the nearest edge. With no
// target there is no far side.
TEST(ScissorChecks, AScissorIsCutToItsTarget) {
    using rhi::RenderRect;
    struct Row {
        const char* name;
        uint32_t width, height; // 0: no target
        RenderRect scissor, cut;
    };
    // Each edge is clamped by itself, left and right to 0..width, top and bottom to 0..height:
    // 70..90 on a target 64 wide becomes 64..64, empty at the right edge. With no target only the
    // lower limit of 0 applies.
    const Row rows[] = {
        {"inside", 64, 32, {1, 2, 30, 20}, {1, 2, 30, 20}},
        {"the whole target", 64, 32, {0, 0, 64, 32}, {0, 0, 64, 32}},
        {"over the left and top", 64, 32, {-8, -4, 10, 10}, {0, 0, 10, 10}},
        {"past the right and bottom", 64, 32, {60, 30, 100, 90}, {60, 30, 64, 32}},
        {"right of the target", 64, 32, {70, 0, 90, 10}, {64, 0, 64, 10}},
        {"below the target", 64, 32, {0, 40, 10, 50}, {0, 32, 10, 32}},
        {"left of the target", 64, 32, {-30, 0, -10, 10}, {0, 0, 0, 10}},
        {"empty", 64, 32, {5, 5, 5, 5}, {5, 5, 5, 5}},
        {"the widest there is", 64, 32, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {0, 0, 64, 32}},
        {"with no target", 0, 0, {-5, 10, INT32_MAX, INT32_MAX}, {0, 10, INT32_MAX, INT32_MAX}},
    };
    auto same = [](const RenderRect& a, const RenderRect& b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    for (const Row& row : rows) {
        CommandChecks checks;
        checks.beginRecording();
        // Width 0 leaves the extent unset instead of setting a target of no size, which would cut
        // everything to nothing.
        if (row.width != 0) checks.setTargetExtent(row.width, row.height);
        // One scissor, and the same as the second of two: both are cut alike.
        ASSERT_TRUE(checks.scissorTaken(&row.scissor, 1)) << row.name;
        // Copied, because the next call replaces the stored scissors and puts another rectangle in
        // slot 0.
        const RenderRect one = checks.cutScissors()[0];
        const RenderRect two[2] = {{0, 0, 1, 1}, row.scissor};
        // This call returns true on refusal, the opposite sense of `scissorTaken` above.
        ASSERT_FALSE(checks.refuseNewScissors(two, 2)) << row.name;
        EXPECT_TRUE(same(one, row.cut)) << row.name << ": " << one.left << " " << one.top << " " << one.right << " " << one.bottom;
        EXPECT_TRUE(same(checks.cutScissors()[1], row.cut)) << row.name;
    }
}

// A new target extent cuts the scissors set again, and says so when it cut
// them otherwise.
TEST(ScissorChecks, ANewExtentCutsTheScissorsAgain) {
    using rhi::RenderRect;
    CommandChecks checks;
    checks.beginRecording();
    checks.setTargetExtent(64, 64);
    EXPECT_FALSE(checks.takeCutChange()) << "no scissor is set";
    const RenderRect scissor{8, 8, 48, 48};
    ASSERT_TRUE(checks.scissorTaken(&scissor, 1));
    // The right edge goes from 48 to 32, so the cut has changed.
    checks.setTargetExtent(32, 64);
    EXPECT_TRUE(checks.takeCutChange());
    EXPECT_EQ(checks.cutScissors()[0].right, 32);
    EXPECT_FALSE(checks.takeCutChange()) << "said once";
    checks.setTargetExtent(32, 64);
    // The repeated extent before this changes nothing. This one brings the right edge back to 48,
    // which works only if the cut starts from the scissor as it was set and not from the last cut.
    checks.setTargetExtent(128, 128);
    EXPECT_TRUE(checks.takeCutChange());
    EXPECT_EQ(checks.cutScissors()[0].right, 48);
    // The extent shrinks, but 48 still fits within 64, so the cut stays the same and no change is
    // told.
    checks.setTargetExtent(64, 64);
    EXPECT_FALSE(checks.takeCutChange()) << "the scissor fits both";
}

} // namespace
