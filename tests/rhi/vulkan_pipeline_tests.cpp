/*
 * Builds compute, graphics and ray-tracing pipelines through the device and checks the native
 * handles and tables behind them. The abstract objects that come back are cast to their Vulkan
 * types, so a refused creation shows as a null handle inside a live object and not as a null
 * pointer. The graphics variants each start from a fresh triangle spec and change a few fields,
 * while the ray-tracing test works on a device whose capability flag is off. Specs hold raw
 * pointers to layouts, shaders and constants, so those locals must live until the creating call
 * returns.
 */
#include <gtest/gtest.h>

#include "vulkan_fixture.h"

namespace {

using namespace rhi;
using rhi_test::triangleSpec;

class VulkanPipelineTest : public rhi_test::VulkanTest {
protected:
    // No descriptor sets and no push constants. The specs take only a raw pointer from the result,
    // so callers keep the returned object in a local while they create pipelines with it.
    std::unique_ptr<RenderPipelineLayout> emptyLayout() { return device->createPipelineLayout(RenderPipelineLayoutSpec{}); }
};

TEST_F(VulkanPipelineTest, ComputePipelineWithSpecialisationConstants) {
    auto computeShader = shader("fill.comp");
    auto layout = fillShaderLayout();
    // Constant id 0 gets the value 5. The value is a raw 32-bit pattern, which is why the float in
    // the next test is written as hexadecimal.
    const RenderSpecConstant constants[] = {{0, 5}};
    RenderComputePipelineSpec spec{layout.get(), computeShader.get(), constants, 1};
    auto pipeline = device->createComputePipeline(spec);
    auto* vulkanPipeline = static_cast<VulkanPipeline*>(pipeline.get());
    EXPECT_NE(vulkanPipeline->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanPipeline->type, RenderPipelineType::COMPUTE);
    // A pipeline without a group table answers index 0 for an arbitrary name; the lookup must not
    // fail on it.
    EXPECT_EQ(pipeline->programByName("anything").programIndex, 0u);
    pipeline->setDebugName("fill");
}

TEST_F(VulkanPipelineTest, GraphicsPipelinesForStateVariants) {
    auto layout = emptyLayout();
    auto vs = shader("triangle.vert");
    auto ps = shader("triangle.frag");
    const RenderSpecConstant brightness{0, 0x3F000000}; // 0.5f
    // The lambdas capture nothing, so they convert to plain function pointers and the table can
    // stay a constant array.
    struct Variant {
        const char* name;
        void (*apply)(RenderGraphicsPipelineSpec&);
    };
    const Variant variants[] = {
        {"plain", [](RenderGraphicsPipelineSpec&) {}},
        {"strip with restart", [](RenderGraphicsPipelineSpec& s) { s.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP; }},
        {"fan, culled", [](RenderGraphicsPipelineSpec& s) {
             s.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_FAN;
             s.cullMode = RenderCullMode::BACK;
             s.frontFace = RenderFrontFace::CLOCKWISE;
         }},
        {"blend with constant colour", [](RenderGraphicsPipelineSpec& s) {
             s.renderTargetBlend[0].blendEnabled = true;
             s.renderTargetBlend[0].srcBlend = RenderBlend::BLEND_FACTOR;
             s.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
             s.renderTargetBlend[0].blendOp = RenderBlendOperation::REV_SUBTRACT;
         }},
        {"depth and stencil", [](RenderGraphicsPipelineSpec& s) {
             // Stencil state needs a format with stencil bits, hence the combined one here; the
             // depth bias variant below gets by with plain D32_FLOAT.
             s.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT;
             s.depthEnabled = s.depthWriteEnabled = s.stencilEnabled = true;
             s.depthFunction = RenderComparisonFunction::GREATER_EQUAL;
             s.stencilFrontFace = {RenderStencilOp::REPLACE, RenderStencilOp::KEEP, RenderStencilOp::INCREMENT_AND_WRAP,
                                   RenderComparisonFunction::EQUAL};
             s.depthBias = -2;
             s.slopeScaledDepthBias = 1.5f;
         }},
        {"dynamic depth bias", [](RenderGraphicsPipelineSpec& s) {
             s.depthTargetFormat = RenderFormat::D32_FLOAT;
             s.dynamicDepthBiasEnabled = true;
         }},
        {"logic op", [](RenderGraphicsPipelineSpec& s) {
             s.logicOpEnabled = true;
             s.logicOp = RenderLogicOperation::XOR;
             // On the normalised target the shader writes floats into: an
             // integer one would take undefined values from it.
         }},
        {"depth only", [](RenderGraphicsPipelineSpec& s) {
             // Zero colour targets and no pixel shader leave a vertex-only pipeline that writes
             // depth. A missing pixel shader is thus legal, unlike a missing vertex shader, which
             // the recording tests use to get a refused pipeline.
             s.renderTargetCount = 0;
             s.pixelShader = nullptr;
             s.depthTargetFormat = RenderFormat::D16_UNORM;
         }},
        {"four samples", [](RenderGraphicsPipelineSpec& s) {
             s.multisampling.sampleCount = 4;
             s.alphaToCoverageEnabled = true;
         }},
    };
    for (const Variant& v : variants) {
        // A fresh spec for each row, so that no state leaks from one variant into the next. The
        // constants are set before apply, so a variant could still replace them.
        RenderGraphicsPipelineSpec spec = triangleSpec(layout.get(), vs.get(), ps.get());
        spec.specConstants = &brightness;
        spec.specConstantsCount = 1;
        v.apply(spec);
        auto pipeline = device->createGraphicsPipeline(spec);
        auto* graphics = static_cast<VulkanGraphicsPipeline*>(pipeline.get());
        EXPECT_NE(graphics->vk, VK_NULL_HANDLE) << v.name;
        EXPECT_NE(graphics->renderPass, VK_NULL_HANDLE) << v.name;
    }
}

TEST_F(VulkanPipelineTest, RenderPassWithoutAttachments) {
    // A null format pointer is allowed because the count is 0, and VK_FORMAT_UNDEFINED means no
    // depth attachment. The returned handle is a bare Vulkan one with no owner, so each pass is
    // destroyed by hand before the variable is reused.
    VkRenderPass pass = createVulkanRenderPass(vulkan, nullptr, 0, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_NE(pass, VK_NULL_HANDLE);
    vkDestroyRenderPass(vulkan->vk, pass, nullptr);
    const VkFormat swapFormat = VK_FORMAT_B8G8R8A8_UNORM;
    pass = createVulkanRenderPass(vulkan, &swapFormat, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_NE(pass, VK_NULL_HANDLE);
    vkDestroyRenderPass(vulkan->vk, pass, nullptr);
}

// Groups are numbered in symbol order first and hit groups after them. Only ray-generation and
// miss symbols get a group of their own here: P is 0, Q is 1, and the hit group T follows as 2,
// because S and C take stages but no group.
TEST_F(VulkanPipelineTest, RaytracingGroupsFollowSymbolsThenHitGroups) {
    // The group table is built before the driver is asked, so it can be
    // checked with ray tracing switched off: creation then reports cleanly.
    vulkan->capabilities.raytracing = false;
    // A compute shader will do as the library, since creation is refused and no ray-tracing
    // pipeline is made from its code.
    auto library = shader("fill.comp");
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"P", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, nullptr, nullptr, 0},
        {"Y", RenderRaytracingPipelineLibrarySymbolType::MISS, "Q", nullptr, 0},
        {"S", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr, nullptr, 0},
        {"C", RenderRaytracingPipelineLibrarySymbolType::CALLABLE, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary libraries[] = {{library.get(), symbols, 4}};
    // T names S as its closest-hit shader and leaves the other two out, which must become
    // VK_SHADER_UNUSED_KHR and not stage index 0, as that is P.
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"T", "S", nullptr, nullptr}};
    auto layout = emptyLayout();
    RenderRaytracingPipelineSpec spec;
    spec.libraries = libraries;
    spec.librariesCount = 1;
    spec.hitGroups = hitGroups;
    spec.hitGroupsCount = 1;
    spec.pipelineLayout = layout.get();
    testing::internal::CaptureStderr();
    auto pipeline = device->createRaytracingPipeline(spec, nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    auto* rt = static_cast<VulkanRaytracingPipeline*>(pipeline.get());
    EXPECT_EQ(rt->vk, VK_NULL_HANDLE);
    EXPECT_NE(err.find("vkCreateRayTracingPipelinesKHR failed"), std::string::npos);
    EXPECT_EQ(pipeline->programByName("P").programIndex, 0u);
    EXPECT_EQ(pipeline->programByName("Q").programIndex, 1u); // found under its export name
    EXPECT_EQ(pipeline->programByName("T").programIndex, 2u);
    ASSERT_EQ(rt->groups.size(), 3u);
    // This is a stage index, not a group index: the stages are P, Y, S, C, so S is number 2.
    EXPECT_EQ(rt->groups[2].closestHitShader, 2u);
    EXPECT_EQ(rt->groups[2].anyHitShader, VK_SHADER_UNUSED_KHR);
    EXPECT_EQ(rt->groups[2].intersectionShader, VK_SHADER_UNUSED_KHR);
    // The stage keeps the name inside the shader module, Y, while lookups go by the export name Q.
    EXPECT_EQ(rt->stageEntryPoints[1], "Y");
    EXPECT_EQ(rt->stages.size(), 4u); // the callable symbol has a stage and no group
    // The table has three groups, but the count stays 0 because creation failed.
    EXPECT_EQ(rt->groupCount, 0u);

    // The rest of the ray-tracing surface refuses cleanly as well.
    RenderShaderBindingTableInfo table;
    testing::internal::CaptureStderr();
    device->fillShaderBindingTableInfo(table, RenderShaderBindingPrograms{}, pipeline.get());
    RenderAccelerationStructureSpec asSpec;
    asSpec.type = RenderAccelerationStructureType::BOTTOM_LEVEL;
    auto structure = device->createAccelerationStructure(asSpec);
    const std::string more = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(table.tableBufferData.empty());
    EXPECT_NE(more.find("ray tracing is not supported"), std::string::npos);
    EXPECT_EQ(static_cast<VulkanAccelerationStructure*>(structure.get())->vk, VK_NULL_HANDLE);
    RenderBottomLevelASBuildInfo buildInfo;
    // Three floats a vertex make the stride of 12 bytes. With an index count of 0 the primitives
    // come from the vertices: 9 / 3 = 3.
    const RenderBottomLevelASMesh mesh{{}, {}, RenderFormat::UNKNOWN, RenderFormat::R32G32B32_FLOAT, 0, 9, 12, true};
    device->fillBottomLevelBuildInfo(buildInfo, &mesh, 1, true, false);
    EXPECT_EQ(buildInfo.primitiveCount, 3u); // 9 vertices without indices
    // Both calls are recorded with objects whose native handles are null and with empty buffer
    // references, so the list has to drop them itself before the driver sees them.
    runOnce([&](RenderCommandList& list) {
        list.buildBottomLevelStructure(structure.get(), RenderBufferReference{}, buildInfo);
        list.traceRays(4, 4, 1, RenderBufferReference{}, RenderShaderBindingGroups{});
    });
}

} // namespace
