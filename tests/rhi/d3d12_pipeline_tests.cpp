// Root signatures, pipeline states, presentation rules and ray-tracing
// programs of the Direct3D 12 back end, as plain records.
#include <gtest/gtest.h>

#include <cstring>

#include "rhi/d3d12_pipelines.h"
#include "rhi/d3d12_present.h"

using namespace rhi;

namespace {

// The tests need only inherited fields such as spec and native, so the overrides do nothing.
// createView returns null, which means a test that needs a real view cannot get one from this
// stub.
struct Texture : D3D12TextureBase {
    std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec&) override { return nullptr; }
    void setDebugName(const std::string&) override {}
};
// Concrete only so that the tests can call the inherited storePrograms and programByName and set
// layout and identifiers directly.
struct RaytracingPipeline : D3D12RaytracingPipelineBase {
    void setDebugName(const std::string&) override {}
};
// The writes are dropped, so a descriptor set in these tests holds just what a test assigns by
// hand, such as viewCount and viewGpuHandle.
struct Set : D3D12DescriptorSetBase {
    void writeBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                     const RenderBufferFormattedView*) override {}
    void writeTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
    void writeSampler(uint32_t, const RenderSampler*) override {}
    void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};

// Keeps the caller's pointer to the ranges, so the array must outlive the returned description and
// every use of it. The boundless size of 100 is filled in even when the last range is bounded.
RenderDescriptorSetSpec setOf(const RenderDescriptorRange* ranges, uint32_t count, bool boundless = false) {
    RenderDescriptorSetSpec set;
    set.descriptorRanges = ranges;
    set.descriptorRangesCount = count;
    set.lastRangeIsBoundless = boundless;
    set.boundlessRangeSize = 100;
    return set;
}

// Root parameters come in a fixed order: one per push constant range, then the view table, then
// the sampler table. The texture and sampler ranges share a set but land in two tables, because
// Direct3D 12 does not let samplers share a descriptor table with views.
TEST(D3D12RootSignature, PushRangesThenViewAndSamplerTables) {
    // The fourth field is a size in bytes, while the root signature counts 32-bit values: 16 bytes
    // give 4 values.
    const RenderPushConstantRange push[2] = {{0, 0, 0, 16, 0}, {1, 0, 0, 6, 0}};
    const RenderDescriptorRange ranges[2] = {{RenderDescriptorRangeType::TEXTURE, 4, 0, nullptr},
                                             {RenderDescriptorRangeType::SAMPLER, 2, 0, nullptr}};
    const RenderDescriptorSetSpec set = setOf(ranges, 2);
    RenderPipelineLayoutSpec spec;
    spec.pushConstantRanges = push;
    spec.pushConstantRangesCount = 2;
    spec.descriptorSetDescs = &set;
    spec.descriptorSetDescsCount = 1;
    D3D12PipelineLayoutBase layout;
    const D3D12RootSignatureRecords& rec = buildRootSignature(spec, layout);

    ASSERT_EQ(rec.parameters.size(), 4u);
    EXPECT_EQ(rec.parameters[0].type, d3d12::ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    EXPECT_EQ(rec.parameters[0].valueCount, 4u);
    EXPECT_EQ(rec.parameters[1].valueCount, 2u); // 6 bytes round up to 2 values
    // The two push constant parameters take indices 0 and 1, so the set's tables start at 2.
    EXPECT_EQ(layout.viewTableRootIndex, std::vector<uint32_t>{2});
    EXPECT_EQ(layout.samplerTableRootIndex, std::vector<uint32_t>{3});
    const D3D12RootParameterRecord& views = rec.parameters[2];
    const D3D12RootParameterRecord& samplers = rec.parameters[3];
    ASSERT_EQ(views.rangeCount, 1u);
    // A parameter refers to its ranges by index into the shared rec.ranges, not by pointer, so
    // every lookup has to go through firstRange.
    EXPECT_EQ(rec.ranges[views.firstRange].rangeType, d3d12::DESCRIPTOR_RANGE_TYPE_SRV);
    ASSERT_EQ(samplers.rangeCount, 1u);
    EXPECT_EQ(rec.ranges[samplers.firstRange].rangeType, d3d12::DESCRIPTOR_RANGE_TYPE_SAMPLER);
    EXPECT_EQ(rec.ranges[samplers.firstRange].count, 2u);
    EXPECT_EQ(layout.rootParameterCount, 4u);
}

// With no view ranges no view table is made, yet the set still gets an entry in
// viewTableRootIndex. That entry holds 0, the same index as the sampler table, so the index alone
// does not tell which table exists.
TEST(D3D12RootSignature, SamplerOnlySetRecordsTheIndexItsSamplerTableTakes) {
    const RenderDescriptorRange ranges[1] = {{RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr}};
    const RenderDescriptorSetSpec set = setOf(ranges, 1);
    RenderPipelineLayoutSpec spec;
    spec.descriptorSetDescs = &set;
    spec.descriptorSetDescsCount = 1;
    D3D12PipelineLayoutBase layout;
    const auto& rec = buildRootSignature(spec, layout);
    ASSERT_EQ(rec.parameters.size(), 1u);
    EXPECT_EQ(layout.viewTableRootIndex[0], 0u);
    EXPECT_EQ(layout.samplerTableRootIndex[0], 0u);
}

// The count of an unbounded range is replaced as a whole: neither the 10 of the range nor the 100
// from setOf shows up in the record. Offsets add up the counts before them, 0, then 1, then 1 + 2
// = 3, so an unbounded range has to come last in its table.
TEST(D3D12RootSignature, BoundlessLastRangeAndRangeTypes) {
    const RenderDescriptorRange ranges[3] = {{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
                                             {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 2, 1, nullptr},
                                             {RenderDescriptorRangeType::TEXTURE, 10, 3, nullptr}};
    const RenderDescriptorSetSpec set = setOf(ranges, 3, true);
    RenderPipelineLayoutSpec spec;
    spec.descriptorSetDescs = &set;
    spec.descriptorSetDescsCount = 1;
    D3D12PipelineLayoutBase layout;
    const auto& rec = buildRootSignature(spec, layout);
    ASSERT_EQ(rec.ranges.size(), 3u);
    EXPECT_EQ(rec.ranges[0].rangeType, d3d12::DESCRIPTOR_RANGE_TYPE_CBV);
    EXPECT_EQ(rec.ranges[1].rangeType, d3d12::DESCRIPTOR_RANGE_TYPE_UAV);
    EXPECT_EQ(rec.ranges[1].offsetFromTableStart, 1u);
    EXPECT_EQ(rec.ranges[2].count, 0xFFFFFFFFu);
    EXPECT_EQ(rec.ranges[2].offsetFromTableStart, 3u);
}

// Samplers given with the layout leave the descriptor table and become static samplers in the root
// signature. The view range after them still starts at offset 2, so positions in the set do not
// shift when samplers are made immutable.
TEST(D3D12RootSignature, ImmutableSamplersBecomeStaticAndKeepTheirViewPositions) {
    RenderSamplerSpec samplerSpec;
    samplerSpec.borderColor = RenderBorderColor::OPAQUE_WHITE;
    samplerSpec.shaderVisibility = 4;
    const D3D12Sampler sampler(samplerSpec);
    // The same sampler is used twice, so the two static samplers should differ only in their
    // register.
    const RenderSampler* immutable[2] = {&sampler, &sampler};
    const RenderDescriptorRange ranges[2] = {{RenderDescriptorRangeType::SAMPLER, 2, 5, immutable},
                                             {RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr}};
    const RenderDescriptorSetSpec set = setOf(ranges, 2);
    RenderPipelineLayoutSpec spec;
    spec.descriptorSetDescs = &set;
    spec.descriptorSetDescsCount = 1;
    spec.isLocal = true;
    spec.allowInputLayout = true;
    D3D12PipelineLayoutBase layout;
    const auto& rec = buildRootSignature(spec, layout);
    ASSERT_EQ(rec.staticSamplers.size(), 2u);
    // The range starts at binding 5, so its second sampler sits at 5 + 1 = 6.
    EXPECT_EQ(rec.staticSamplers[1].shaderRegister, 6u);
    EXPECT_EQ(rec.staticSamplers[0].borderColor, d3d12::STATIC_BORDER_COLOR_OPAQUE_WHITE);
    EXPECT_EQ(rec.staticSamplers[0].visibility, d3d12::SHADER_VISIBILITY_PIXEL);
    ASSERT_EQ(rec.ranges.size(), 1u);
    EXPECT_EQ(rec.ranges[0].offsetFromTableStart, 2u); // after the two static samplers' positions
    // The local root signature flag 0x80 from isLocal, combined with the input assembler flag 0x1
    // from allowInputLayout.
    EXPECT_EQ(rec.flags, 0x81u);
}

// An entry of unknown type is reported on stderr and skipped, in the parameters as well as in
// layout.rootDescriptors, so the two lists stay in step. There are no tables here, so the first
// root descriptor takes index 0.
TEST(D3D12RootSignature, RootDescriptorsFollowTheTables) {
    const RenderRootDescriptorSpec roots[2] = {{1, 2, RenderRootDescriptorType::UNORDERED_ACCESS},
                                               {0, 0, RenderRootDescriptorType::UNKNOWN}};
    RenderPipelineLayoutSpec spec;
    spec.rootDescriptorDescs = roots;
    spec.rootDescriptorDescsCount = 2;
    D3D12PipelineLayoutBase layout;
    // Capture has to begin before the build, since the message is written during it.
    // GetCapturedStderr both returns the text and ends the capture.
    testing::internal::CaptureStderr();
    const auto& rec = buildRootSignature(spec, layout);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(rec.parameters.size(), 1u);
    EXPECT_EQ(rec.parameters[0].type, d3d12::ROOT_PARAMETER_TYPE_UAV);
    ASSERT_EQ(layout.rootDescriptors.size(), 1u);
    EXPECT_EQ(layout.rootDescriptors[0].rootIndex, 0u);
}

// A pipeline state stores just the broad topology type, while the exact topology is kept
// separately for the command list. A fan is therefore a triangle type in the record but is stored
// as 0, the undefined topology.
TEST(D3D12PipelineState, TopologyCullAndDepthFormat) {
    RenderGraphicsPipelineSpec spec;
    spec.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_FAN;
    spec.depthTargetFormat = RenderFormat::D32_FLOAT_S8_UINT; // R32G8X24_TYPELESS in the table
    D3D12GraphicsStateRecord rec;
    buildGraphicsState(spec, rec);
    EXPECT_EQ(rec.topologyType, d3d12::PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE);
    EXPECT_EQ(storedTopology(spec.primitiveTopology), 0u);
    EXPECT_EQ(rec.depthFormat, d3d12::DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(rec.stripCut, d3d12::INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED);

    spec.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_STRIP;
    // The same record is filled a second time, so buildGraphicsState must overwrite the earlier
    // strip cut value. Of the two topologies tried, only the strip gets a cut index.
    buildGraphicsState(spec, rec);
    EXPECT_EQ(rec.stripCut, d3d12::INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
    EXPECT_EQ(storedTopology(spec.primitiveTopology), 5u);

    EXPECT_FALSE(graphicsPipelineHasState(RenderCullMode::UNKNOWN));
    // The cast stands for a number that arrives without validation; it is refused in the same way
    // as UNKNOWN.
    EXPECT_FALSE(graphicsPipelineHasState(static_cast<RenderCullMode>(4)));
    EXPECT_TRUE(graphicsPipelineHasState(RenderCullMode::BACK));
}

TEST(D3D12PipelineState, TranslationTables) {
    // One input number is cast to four different enums, and each further column is the expected
    // Direct3D 12 value. Logic operations come out one lower, so 2 becomes 1 and 16 becomes 15,
    // with 0 as the fallback. The other three columns fall back to 1. Row 6 shows the tables
    // ending at different places: it is still a valid blend factor and stencil operation, but
    // already past the blend operations.
    struct Case { uint32_t in, blend, op, logic, stencil; };
    // Values 0 and past the end fall back; 12..17 skip D3D12's 12 and 13.
    const Case cases[] = {
        {0, 1, 1, 0, 1}, {1, 1, 1, 0, 1}, {2, 2, 2, 1, 2}, {5, 5, 5, 4, 5}, {6, 6, 1, 5, 6},
        {8, 8, 1, 7, 8}, {9, 9, 1, 8, 1}, {11, 11, 1, 10, 1}, {12, 14, 1, 11, 1}, {16, 18, 1, 15, 1},
        {17, 19, 1, 0, 1}, {40, 1, 1, 0, 1},
    };
    // Streaming c.in makes a failure name the row, which the loop would otherwise hide.
    for (const Case& c : cases) {
        EXPECT_EQ(blendFactor(static_cast<RenderBlend>(c.in)), c.blend) << c.in;
        EXPECT_EQ(blendOperation(static_cast<RenderBlendOperation>(c.in)), c.op) << c.in;
        EXPECT_EQ(logicOperation(static_cast<RenderLogicOperation>(c.in)), c.logic) << c.in;
        EXPECT_EQ(stencilOperation(static_cast<RenderStencilOp>(c.in)), c.stencil) << c.in;
    }
    const RenderInputSlot slots[2] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                      {3, 8, RenderInputSlotClassification::PER_INSTANCE_DATA}};
    // The lookup matches the slot's own index, not its place in the array: 3 is found in the
    // second element. Slot 7 matches nothing and falls back to per-vertex data.
    EXPECT_EQ(inputClassification(slots, 2, 3), d3d12::INPUT_CLASSIFICATION_PER_INSTANCE_DATA);
    EXPECT_EQ(inputClassification(slots, 2, 0), d3d12::INPUT_CLASSIFICATION_PER_VERTEX_DATA);
    EXPECT_EQ(inputClassification(slots, 2, 7), d3d12::INPUT_CLASSIFICATION_PER_VERTEX_DATA);
}

// The portable stencil face lists pass, fail, depth fail, while the Direct3D 12 record is checked
// as fail, depth fail, pass. Three different operations are used so that a mix-up of any two
// fields shows.
TEST(D3D12PipelineState, StencilFacesGoToFailDepthFailPassFunction) {
    RenderGraphicsPipelineSpec spec;
    spec.stencilFrontFace = {RenderStencilOp::REPLACE, RenderStencilOp::ZERO, RenderStencilOp::INVERT,
                             RenderComparisonFunction::EQUAL};
    // Wider than the 8 bits that Direct3D 12 keeps for a stencil mask: 0x1F0 loses its top bit and
    // becomes 0xF0.
    spec.stencilReadMask = 0x1F0;
    spec.renderTargetCount = 1;
    spec.renderTargetBlend[0].srcBlend = RenderBlend::SRC1_ALPHA;
    D3D12GraphicsStateRecord rec;
    buildGraphicsState(spec, rec);
    EXPECT_EQ(rec.frontFace.failOp, 2u);
    EXPECT_EQ(rec.frontFace.depthFailOp, 6u);
    EXPECT_EQ(rec.frontFace.passOp, 3u);
    EXPECT_EQ(rec.frontFace.func, 3u);
    EXPECT_EQ(rec.stencilReadMask, 0xF0);
    EXPECT_EQ(rec.targets[0].srcBlend, 18u);
}

// DXGI accepts the tearing flag on a present only with sync interval 0 and on a swap chain created
// with tearing allowed. The cases below walk through both conditions.
TEST(D3D12Present, IntervalsAndTearing) {
    const uint32_t tearing = swapChainFlags(true);
    // 0x800 allows tearing and 0x40 asks for the frame latency waitable object; the second is set
    // with or without tearing.
    EXPECT_EQ(tearing, 0x840u);
    EXPECT_EQ(swapChainFlags(false), 0x40u);
    const auto off = presentParameters(false, false, tearing);
    EXPECT_EQ(off.syncInterval, 0u);
    EXPECT_EQ(off.flags, d3d12::DXGI_PRESENT_ALLOW_TEARING);
    // The second argument brings the interval down to 0 even though vsync is on. Tearing stays
    // off, so the flag follows the vsync setting and not the interval alone.
    const auto onWithIds = presentParameters(true, true, tearing);
    EXPECT_EQ(onWithIds.syncInterval, 0u);
    EXPECT_EQ(onWithIds.flags, 0u);
    EXPECT_EQ(presentParameters(true, false, tearing).syncInterval, 1u);
    // The chain was made without the tearing flag, so the present must not ask for it even with
    // vsync off.
    EXPECT_EQ(presentParameters(false, false, swapChainFlags(false)).flags, 0u);
}

// The size comes from the first colour target, not from the largest, and from the depth target
// when there are no colour targets.
TEST(D3D12Present, FramebufferSizeAndDepthView) {
    Texture small, large, depth;
    small.spec.width = 320;
    small.spec.height = 240;
    large.spec.width = 1920;
    large.spec.height = 1080;
    D3D12FramebufferBase fb;
    fb.colorTargets = {&small, &large};
    uint32_t w = 0, h = 0;
    framebufferSize(fb, w, h);
    EXPECT_EQ(w, 320u);
    EXPECT_EQ(h, 240u);

    depth.spec.dimension = RenderTextureDimension::TEXTURE_2D;
    depth.spec.format = RenderFormat::D32_FLOAT_S8_UINT;
    depth.spec.arraySize = 1;
    depth.spec.width = 64;
    D3D12FramebufferBase depthOnly;
    depthOnly.depthTarget = &depth;
    // Reuses w from the call above, so a result of 64 shows that the depth target really overwrote
    // the 320.
    framebufferSize(depthOnly, w, h);
    EXPECT_EQ(w, 64u);
    // A null view means the whole texture as its spec describes it, and the last argument asks for
    // read-only depth. Only the depth flag is expected, although the format also carries stencil.
    const D3D12TargetViewRecord view = depthTargetView(depth.spec, nullptr, true);
    EXPECT_EQ(view.format, d3d12::DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(view.dimension, d3d12::DSV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(view.flags, d3d12::DSV_FLAG_READ_ONLY_DEPTH);

    RenderTextureSpec array = depth.spec;
    array.arraySize = 6;
    // Both an array size above 1 and a sample count above 1 are needed to reach the multisampled
    // array dimension. All 6 slices are covered because no view narrows them.
    array.multisampling.sampleCount = 4;
    const D3D12TargetViewRecord colour = colorTargetView(array, nullptr);
    EXPECT_EQ(colour.dimension, d3d12::RTV_DIMENSION_TEXTURE2DMSARRAY);
    EXPECT_EQ(colour.sliceCount, 6u);
}

TEST(D3D12Present, TimestampsAndFences) {
    // At 10 MHz one tick lasts 100 ns, so 1000 ticks are 100000 ns.
    EXPECT_EQ(ticksToNanoseconds(2000, 10000000) - ticksToNanoseconds(1000, 10000000), 100000u);
    // waitTarget changes the state: it hands out a signalled value once and then returns 0, which
    // means no wait. The order of these checks therefore matters.
    D3D12FenceValues fence;
    EXPECT_EQ(fence.waitTarget(), 0u); // nothing submitted: nothing to wait for
    EXPECT_EQ(fence.signal(), 1u);
    EXPECT_EQ(fence.waitTarget(), 1u);
    EXPECT_EQ(fence.waitTarget(), 0u); // waited already
    D3D12SemaphoreValues semaphore;
    EXPECT_EQ(semaphore.last, 1u); // the fence starts at 1: a wait completes at once
    EXPECT_EQ(semaphore.signal(), 2u);
}

// The closest-hit symbol D is used by hit group E and cannot be looked up by itself afterwards, so
// three programs remain: A, B and E. Their order is left open; the checks require only valid
// indices that differ from each other.
TEST(D3D12Raytracing, HitGroupMembersLoseTheirIdentifiers) {
    const RenderRaytracingPipelineLibrarySymbol symbols[3] = {
        {"A", RenderRaytracingPipelineLibrarySymbolType::RAYGEN, nullptr, nullptr, 0},
        {"B", RenderRaytracingPipelineLibrarySymbolType::MISS, nullptr, nullptr, 0},
        {"D", RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT, nullptr, nullptr, 0}};
    const RenderRaytracingPipelineLibrary library{nullptr, symbols, 3};
    const RenderRaytracingPipelineHitGroup group{"E", "D", nullptr, nullptr};
    RenderRaytracingPipelineSpec spec;
    spec.libraries = &library;
    spec.librariesCount = 1;
    spec.hitGroups = &group;
    spec.hitGroupsCount = 1;
    const D3D12RaytracingPrograms programs = collectRaytracingPrograms(spec);
    ASSERT_EQ(programs.collection.size(), 3u);

    uint8_t ids[3][32] = {};
    // One pointer for each collected program, which is why the size is asserted first. The
    // identifiers may all be zero here because the lookup goes by name.
    std::vector<const void*> identifiers = {ids[0], ids[1], ids[2]};
    RaytracingPipeline pipeline;
    pipeline.storePrograms(programs.collection, identifiers);
    const uint32_t a = pipeline.programByName("A").programIndex;
    const uint32_t b = pipeline.programByName("B").programIndex;
    const uint32_t e = pipeline.programByName("E").programIndex;
    EXPECT_LT(a, 3u);
    EXPECT_LT(b, 3u);
    EXPECT_LT(e, 3u);
    EXPECT_NE(a, b);
    EXPECT_NE(a, e);
    EXPECT_NE(b, e);
    EXPECT_EQ(pipeline.programByName("D").programIndex, kNoProgram);
    EXPECT_EQ(programs.symbolPrograms.size(), 3u);
}

// The library is searched for the import name, while the pipeline knows the program only by its
// export name. The accented letter checks that names are converted from UTF-8 to UTF-16 for the
// export and are still found by their UTF-8 form.
TEST(D3D12Raytracing, ExportIsFoundUnderItsOwnNameOnly) {
    const RenderRaytracingPipelineLibrarySymbol symbol{"mainRayGen", RenderRaytracingPipelineLibrarySymbolType::RAYGEN,
                                                       "Gen\xC3\xA9", nullptr, 0};
    const RenderRaytracingPipelineLibrary library{nullptr, &symbol, 1};
    RenderRaytracingPipelineSpec spec;
    spec.libraries = &library;
    spec.librariesCount = 1;
    const D3D12RaytracingPrograms programs = collectRaytracingPrograms(spec);
    ASSERT_EQ(programs.libraryExports[0].size(), 1u);
    EXPECT_EQ(programs.libraryExports[0][0].name, u"Gen\u00E9");
    EXPECT_EQ(programs.libraryExports[0][0].importName, u"mainRayGen");
    uint8_t id[32] = {};
    RaytracingPipeline pipeline;
    pipeline.storePrograms(programs.collection, {id});
    EXPECT_EQ(pipeline.programByName("Gen\xC3\xA9").programIndex, 0u);
    EXPECT_EQ(pipeline.programByName("mainRayGen").programIndex, kNoProgram);
}

// The four bytes in the middle encode one character above U+FFFF, which takes two UTF-16 units, so
// the length is 1 + 2 + 1 = 4. The byte 0xFF can never occur in UTF-8 and turns into a single
// replacement character.
TEST(D3D12Raytracing, Utf16RoundTripKeepsSurrogatePairs) {
    const char* text = "a\xF0\x9F\x98\x80z";
    const std::u16string wide = utf8ToUtf16(text);
    EXPECT_EQ(wide.size(), 4u);
    EXPECT_EQ(utf16ToUtf8(wide), text);
    EXPECT_EQ(utf8ToUtf16("\xFF"), u"\uFFFD");
}

TEST(D3D12Raytracing, BindingTableLayout) {
    // A record is a 32-byte identifier plus 8 bytes per root parameter, rounded up to 64: 32 + 24
    // = 56 gives 64, and 32 + 40 = 72 gives 128.
    EXPECT_EQ(bindingRecordStride(3), 64u);
    EXPECT_EQ(bindingRecordStride(5), 128u);

    D3D12PipelineLayoutBase layout;
    layout.rootParameterCount = 3;
    layout.setCount = 1;
    layout.viewTableRootIndex = {1};
    layout.samplerTableRootIndex = {2};
    uint8_t ids[3][32];
    // Each identifier is filled with its own byte, 0x10, 0x11 or 0x12, so a record in the table
    // shows which program it belongs to.
    for (int i = 0; i < 3; i++) std::memset(ids[i], 0x10 + i, 32);
    RaytracingPipeline pipeline;
    pipeline.layout = &layout;
    pipeline.identifiers = {ids[0], ids[1], ids[2]};
    Set set;
    set.viewCount = 4;
    set.viewGpuHandle = 0xABCD00;
    const D3D12DescriptorSetBase* sets[1] = {&set};

    const uint32_t rayGen[1] = {0};
    const uint32_t miss[2] = {1, 1};
    // Only three identifiers exist, so 9 is out of range. Its record still keeps its place,
    // otherwise the hit group indices after it would shift.
    const uint32_t hits[3] = {2, 2, 9};
    RenderShaderBindingPrograms programs;
    programs.rayGen = {rayGen, 1};
    programs.miss = {miss, 2};
    programs.hitGroup = {hits, 3};
    RenderShaderBindingTableInfo info;
    testing::internal::CaptureStderr();
    fillBindingTable(info, programs, pipeline, sets, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr(), ""); // program 9 is refused
    // With a stride of 64 the groups follow one another: ray generation fills 0 to 64, two miss
    // records fill 64 to 192, and three hit records fill 192 to 384.
    EXPECT_EQ(info.groups.rayGen.offset, 0u);
    EXPECT_EQ(info.groups.miss.offset, 64u);
    EXPECT_EQ(info.groups.hitGroup.offset, 192u);
    EXPECT_EQ(info.groups.hitGroup.size, 192u);
    // A group without programs has stride 0 and takes no records.
    EXPECT_EQ(info.groups.callable.stride, 0u);
    EXPECT_EQ(info.tableBufferData.size(), 512u);
    EXPECT_EQ(info.tableBufferData[192], 0x12);
    uint64_t argument = 0;
    // Start of the miss group, past the 32-byte identifier and past the 8 bytes of root parameter
    // 0. This lands on root parameter 1, where the layout puts the view table, so the set's GPU
    // handle is expected here.
    std::memcpy(&argument, info.tableBufferData.data() + 64 + 32 + 8, 8);
    EXPECT_EQ(argument, 0xABCD00u);
    // The refused entry's record stays zero.
    EXPECT_EQ(info.tableBufferData[192 + 128], 0);
}

} // namespace

namespace {

// Plays the DXGI side of a swap chain. Tests change the client size and the result codes between
// calls, and read back what was presented, which errors were reported and how many buffers are
// still held.
struct FakeChain : D3D12SwapChainCalls {
    uint32_t width = 640, height = 480;
    uint32_t resizeResult = 0;
    uint32_t presentResult = 0;
    // 99 matches no expected interval or flags, so a present that never reaches the fake cannot
    // pass by accident.
    uint32_t lastInterval = 99, lastFlags = 99;
    // Up by one for each buffer taken and down by one for each given back, so a leak leaves it
    // above zero and a double release pushes it below.
    int buffersOut = 0;
    std::vector<uint32_t> lost;
    int slots[3] = {};

    bool clientSize(uint32_t& w, uint32_t& h) override {
        w = width;
        h = height;
        return true;
    }
    uint32_t present(uint32_t interval, uint32_t flags) override {
        lastInterval = interval;
        lastFlags = flags;
        return presentResult;
    }
    uint32_t resizeBuffers(uint32_t) override { return resizeResult; }
    void* buffer(uint32_t index) override {
        buffersOut++;
        // The same index gives the same address on every call, before and after a resize.
        return &slots[index];
    }
    void releaseBuffer(void*) override { buffersOut--; }
    // Fixed at 1 so that an acquired index differs from the 0 a test starts with.
    uint32_t currentBackBufferIndex() override { return 1; }
    void waitForFrameLatency() override {}
    void reportLost(uint32_t code) override { lost.push_back(code); }
};

std::vector<std::unique_ptr<D3D12TextureBase>> chainTextures(uint32_t count) {
    std::vector<std::unique_ptr<D3D12TextureBase>> out;
    for (uint32_t i = 0; i < count; i++) out.push_back(std::make_unique<Texture>());
    return out;
}

// The state a chain must show once it has no buffers, whether creation or a resize failed. Every
// operation returns false without crashing, and the chain counts as minimized and as changed in
// size at once.
void expectDeadChain(D3D12SwapChain& chain) {
    EXPECT_EQ(chain.textureAt(0), nullptr);
    EXPECT_EQ(chain.textureCount(), 0u);
    uint32_t index = 7;
    EXPECT_FALSE(chain.acquireNextTexture(nullptr, &index));
    EXPECT_FALSE(chain.presentImage(0, nullptr, 0));
    EXPECT_FALSE(chain.recreate());
    EXPECT_TRUE(chain.isMinimized());
    EXPECT_TRUE(chain.sizeChanged());
}

TEST(D3D12SwapChain, FailedCreationKeepsNoBuffers) {
    RenderSwapChainSpec spec;
    // Null calls stand for a swap chain that could not be created. The two textures passed in must
    // not be exposed afterwards.
    D3D12SwapChain chain(spec, swapChainFlags(true), nullptr, chainTextures(2));
    expectDeadChain(chain);
}

// DXGI requires all buffer references to be released before ResizeBuffers, so when the resize
// fails there is nothing left to fall back on and the chain is dead. The inner scope runs the
// destructor before the last check.
TEST(D3D12SwapChain, FailedResizeGivesEveryBufferBackAndKeepsNone) {
    FakeChain fake;
    {
        RenderSwapChainSpec spec;
        D3D12SwapChain chain(spec, swapChainFlags(false), &fake, chainTextures(2));
        EXPECT_EQ(fake.buffersOut, 2);
        fake.width = 800;
        fake.resizeResult = d3d12::DXGI_ERROR_DEVICE_REMOVED;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(chain.recreate());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ResizeBuffers failed with error code 0x887A0005.\n");
        // Comparing the whole vector also proves that the loss is reported exactly once.
        EXPECT_EQ(fake.lost, std::vector<uint32_t>{d3d12::DXGI_ERROR_DEVICE_REMOVED});
        EXPECT_EQ(fake.buffersOut, 0);
        expectDeadChain(chain);
    }
    // The destructor must not release the buffers again; doing so would leave the count at -2.
    EXPECT_EQ(fake.buffersOut, 0);
}

// A zero client size is a passing state, not a failure: recreate returns false but keeps the old
// buffers and size, and a later call with a real size succeeds.
TEST(D3D12SwapChain, MinimizedRecreateKeepsTheBuffers) {
    FakeChain fake;
    RenderSwapChainSpec spec;
    D3D12SwapChain chain(spec, swapChainFlags(true), &fake, chainTextures(2));
    void* before = static_cast<D3D12TextureBase*>(chain.textureAt(1))->native;
    // The height stays 480, so one zero dimension is enough to count as minimized.
    fake.width = 0;
    EXPECT_FALSE(chain.recreate());
    // The fake repeats its addresses, so this shows that the pointer was not cleared; it would not
    // notice a release followed by a new fetch.
    EXPECT_EQ(static_cast<D3D12TextureBase*>(chain.textureAt(1))->native, before);
    EXPECT_EQ(fake.buffersOut, 2);
    EXPECT_EQ(chain.width(), 640u);

    fake.width = 1024;
    EXPECT_TRUE(chain.sizeChanged());
    EXPECT_TRUE(chain.recreate());
    EXPECT_EQ(chain.width(), 1024u);
    // The textures' own specs must follow the resize as well, since framebuffer sizes are read
    // from them.
    EXPECT_EQ(static_cast<D3D12TextureBase*>(chain.textureAt(0))->spec.width, 1024u);
    EXPECT_EQ(fake.buffersOut, 2);

    // The chain was created with tearing allowed, so turning vsync off gives interval 0 together
    // with the tearing flag.
    chain.setVsync(false);
    EXPECT_TRUE(chain.presentImage(0, nullptr, 0));
    EXPECT_EQ(fake.lastInterval, 0u);
    EXPECT_EQ(fake.lastFlags, d3d12::DXGI_PRESENT_ALLOW_TEARING);
    uint32_t index = 0;
    EXPECT_TRUE(chain.acquireNextTexture(nullptr, &index));
    EXPECT_EQ(index, 1u);
}

} // namespace
