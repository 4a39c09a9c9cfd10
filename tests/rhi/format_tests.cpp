/*
 * Checks the block size and the classification of render formats by number, then the rule that a
 * lost device is reported once for each back end. The format tests run past the last format, 74,
 * to cover unknown numbers. The device-lost tests share a global handler, global flags and the
 * list lostCalls, so they reset these first and put the previous handler back at the end.
 */
#include <gtest/gtest.h>

#include "rhi/format.h"
#include "rhi/render_interface.h"

namespace {

using rhi::RenderFormat;

TEST(FormatBlockBytes, EveryValueHasItsSize) {
    // Both ends are inclusive. Together the ranges cover 0 to 80 without a gap, and unknown
    // formats answer 1, not 0.
    struct Range {
        uint32_t first, last, bytes;
    };
    const Range table[] = {
        {1, 4, 16}, {5, 8, 12}, {9, 18, 8}, {19, 31, 4}, {32, 32, 4}, {33, 33, 8}, {34, 36, 4}, {37, 48, 2},
        {49, 53, 1}, {54, 56, 8}, {57, 62, 16}, {63, 65, 8}, {66, 74, 16}, {0, 0, 1}, {75, 80, 1}, {0xFFFFFFFF, 0xFFFFFFFF, 1},
    };
    for (const Range& r : table) {
        // The counter has 64 bits because the last range ends at 0xFFFFFFFF: a 32-bit counter
        // would wrap to 0 and the loop would not end.
        for (uint64_t v = r.first; v <= r.last; v++) {
            EXPECT_EQ(rhi::formatBlockBytes(static_cast<RenderFormat>(v)), r.bytes) << "format " << v;
        }
    }
}

TEST(FormatBlockBytes, ClassifiesCompressedAndDepth) {
    for (uint32_t v = 0; v <= 80; v++) {
        const auto f = static_cast<RenderFormat>(v);
        EXPECT_EQ(rhi::formatIsBlockCompressed(f), v >= 54 && v <= 74) << v;
        EXPECT_EQ(rhi::formatIsDepth(f), v == 32 || v == 33 || v == 44) << v;
    }
}

struct LostCall {
    std::string api;
    uint32_t code;
    uint32_t extra;
};
// The handler receives no context pointer, so its calls are collected in a global.
std::vector<LostCall> lostCalls;
void recordLost(const char* api, uint32_t code, uint32_t extra) { lostCalls.push_back({api, code, extra}); }

TEST(DeviceLost, HandlerRunsOncePerBackEnd) {
    lostCalls.clear();
    rhi::resetDeviceLostFlags();
    rhi::DeviceLostHandler previous = rhi::deviceLostHandler;
    rhi::deviceLostHandler = recordLost;
    EXPECT_TRUE(rhi::reportDeviceLost(rhi::RenderBackend::VULKAN, "Vulkan", 0xFFFFFFFC, 0));
    EXPECT_FALSE(rhi::reportDeviceLost(rhi::RenderBackend::VULKAN, "Vulkan", 0xFFFFFFFC, 0));
    EXPECT_TRUE(rhi::reportDeviceLost(rhi::RenderBackend::D3D12, "D3D12", 0x887A0005, 0x887A0006));
    // Stops here if a call is absent, since the lines below index the list.
    ASSERT_EQ(lostCalls.size(), 2u);
    EXPECT_EQ(lostCalls[0].api, "Vulkan");
    EXPECT_EQ(lostCalls[0].code, 0xFFFFFFFCu);
    EXPECT_EQ(lostCalls[1].extra, 0x887A0006u);
    rhi::deviceLostHandler = previous;
    rhi::resetDeviceLostFlags();
}

TEST(DeviceLost, WithoutHandlerNothingIsSpent) {
    rhi::resetDeviceLostFlags();
    rhi::DeviceLostHandler previous = rhi::deviceLostHandler;
    rhi::deviceLostHandler = nullptr;
    // With no handler the report returns false and leaves the back end's flag unset.
    EXPECT_FALSE(rhi::reportDeviceLost(rhi::RenderBackend::VULKAN, "Vulkan", 0xFFFFFFFC, 0));
    // A handler installed later still hears the first real report.
    lostCalls.clear();
    rhi::deviceLostHandler = recordLost;
    EXPECT_TRUE(rhi::reportDeviceLost(rhi::RenderBackend::VULKAN, "Vulkan", 0xFFFFFFFC, 0));
    EXPECT_EQ(lostCalls.size(), 1u);
    rhi::deviceLostHandler = previous;
    rhi::resetDeviceLostFlags();
}

} // namespace
