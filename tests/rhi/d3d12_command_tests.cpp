// Direct3D 12 command lists, recorded through the call interface into a
// recorder that keeps one line per call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kit/counting_new.h"
#include "command_fuzz.h"
#include "command_recordings.h"
#include "rhi/d3d12_commands.h"

using namespace rhi;

namespace {

// Stands in for the D3D12 list under a D3D12CommandList. Overrides log the D3D12 name of the call,
// a few with one number appended, and some also keep arguments that tests look at. Tests derive
// from it to watch single calls more closely.
struct Recorder : D3D12ListCalls {
    std::vector<std::string> calls;
    std::vector<D3D12BarrierRecord> barriers;
    std::vector<uint32_t> pushedCounts;
    D3D12CopyLocationRecord lastCopySource;
    uint32_t lastResolveMode = 0;
    // Stops the text log only. Barriers, pushed counts and the last copy and resolve values are
    // still stored while it is set.
    bool quiet = false;
    // The literal overload builds no std::string when quiet, which the allocation test at the end
    // depends on. The other overload serves calls that append a number and have built their string
    // already.
    void log(const char* s) {
        if (!quiet) calls.emplace_back(s);
    }
    void log(std::string s) {
        if (!quiet) calls.push_back(std::move(s));
    }

    // Reports success, so the command list goes on recording.
    bool reset() override { log("Reset"); return true; }
    void close() override { log("Close"); }
    void resourceBarriers(const D3D12BarrierRecord* b, uint32_t count) override {
        log("ResourceBarrier " + std::to_string(count));
        // The records are copied and appended, so a test can still read them after the call, and
        // indices into them run across the whole life of the recorder.
        barriers.insert(barriers.end(), b, b + count);
    }
    void dispatch(uint32_t, uint32_t, uint32_t) override { log("Dispatch"); }
    void dispatchRays(const D3D12DispatchRaysRecord&) override { log("DispatchRays"); }
    void drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) override { log("DrawInstanced"); }
    void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override { log("DrawIndexedInstanced"); }
    void setPipelineState(void*) override { log("SetPipelineState"); }
    // Raytracing state objects go through SetPipelineState1 in D3D12, so the different name keeps
    // them out of the count of ordinary pipeline binds.
    void setStateObject(void*) override { log("SetPipelineState1"); }
    void setRootSignature(bool, void*) override { log("SetRootSignature"); }
    void setRoot32BitConstants(bool, uint32_t root, uint32_t count, const void*, uint32_t) override {
        log("SetRoot32BitConstants " + std::to_string(root));
        // Counted in 32-bit values, not bytes: a push of 64 bytes shows up here as 16.
        pushedCounts.push_back(count);
    }
    void setRootDescriptorTable(bool, uint32_t root, uint64_t) override {
        log("SetRootDescriptorTable " + std::to_string(root));
    }
    void setGraphicsRootView(RenderRootDescriptorType, uint32_t, uint64_t) override { log("SetGraphicsRootView"); }
    void setIndexBuffer(const uint64_t*, uint32_t, uint32_t) override { log("IASetIndexBuffer"); }
    void setVertexBuffers(uint32_t, uint32_t, const uint64_t*, const uint32_t*, const uint32_t*) override {
        log("IASetVertexBuffers");
    }
    void setViewports(const RenderViewport*, uint32_t) override { log("RSSetViewports"); }
    void setScissors(const RenderRect*, uint32_t) override { log("RSSetScissorRects"); }
    void setRenderTargets(const uint64_t*, uint32_t, const uint64_t*) override { log("OMSetRenderTargets"); }
    void clearRenderTarget(uint64_t, const float*, const RenderRect*, uint32_t) override { log("ClearRenderTargetView"); }
    void clearDepthStencil(uint64_t, uint32_t, float, uint8_t, const RenderRect*, uint32_t) override {
        log("ClearDepthStencilView");
    }
    void copyBufferRegion(void*, uint64_t, void*, uint64_t, uint64_t) override { log("CopyBufferRegion"); }
    void copyTextureRegion(const D3D12CopyLocationRecord&, uint32_t, uint32_t, uint32_t,
                           const D3D12CopyLocationRecord& src, const RenderBox*) override {
        log("CopyTextureRegion");
        lastCopySource = src;
    }
    void copyResource(void*, void*) override { log("CopyResource"); }
    void resolveSubresource(void*, void*, uint32_t) override { log("ResolveSubresource"); }
    void resolveSubresourceRegion(void*, uint32_t, uint32_t, void*, const RenderRect*, uint32_t, uint32_t mode) override {
        log("ResolveSubresourceRegion");
        lastResolveMode = mode;
    }
    void buildStructure(const D3D12StructureBuildRecord&) override { log("BuildRaytracingAccelerationStructure"); }
    void discardResource(void*) override { log("DiscardResource"); }
    void writeTimestamp(void*, uint32_t, void*) override { log("EndQuery"); }
    void setSamplePositions(uint32_t samples, uint32_t, const RenderMultisamplingLocation*) override {
        log("SetSamplePositions " + std::to_string(samples));
    }
    void setPrimitiveTopology(uint32_t) override { log("IASetPrimitiveTopology"); }
    void setStencilRef(uint32_t) override { log("OMSetStencilRef"); }
    void setDescriptorHeaps() override { log("SetDescriptorHeaps"); }

    // Compares whole lines, so a call logged with a number has to be asked for with it:
    // "ResourceBarrier 1" matches, "ResourceBarrier" does not.
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const auto& c : calls) n += c == call;
        return n;
    }
};

// A buffer of 1 MiB without memory behind it. Tests shrink spec.size where a bound matters.
// Mapping gives null, so it suits tests that record commands and do not touch contents.
struct FakeBuffer : D3D12BufferBase {
    explicit FakeBuffer(RenderBufferFlags flags, uint32_t startState = 0) {
        spec.size = 1 << 20;
        spec.flags = flags;
        state = startState;
        // Any non-null pointer will do as the native resource. Using the object's own address lets
        // a test recognise it in a recorded call.
        native = this;
    }
    void* mapMemory(uint32_t, const void*) override { return nullptr; }
    void unmapMemory(uint32_t, const void*) override {}
    std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat) override { return nullptr; }
    void setDebugName(const std::string&) override {}
};

// Writes do nothing. A test describes the set by its fields: viewCount and samplerCount say which
// tables it has, and failed marks a set whose descriptors could not be had.
struct FakeSet : D3D12DescriptorSetBase {
    void writeBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                     const RenderBufferFormattedView*) override {}
    void writeTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
    void writeSampler(uint32_t, const RenderSampler*) override {}
    void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};

// A layout of one set: its views at root parameter 0, its samplers at 1.
struct OneSetLayout : D3D12PipelineLayoutBase {
    OneSetLayout() {
        setCount = 1;
        viewTableRootIndex = {0};
        samplerTableRootIndex = {1};
    }
};

// A square, single-sampled texture of one mip and one layer. Tests change the spec afterwards for
// mips, layers, sample counts or other formats.
struct FakeTexture : D3D12TextureBase {
    explicit FakeTexture(RenderTextureFlags flags, uint32_t size = 64) {
        spec.flags = flags;
        spec.width = spec.height = size;
        spec.depth = spec.arraySize = 1;
        spec.mipLevels = 1;
        spec.format = RenderFormat::R8G8B8A8_UNORM; // the footprints' format in these tests
        native = this;
    }
    std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec&) override { return nullptr; }
    void setDebugName(const std::string&) override {}
};

// A graphics pipeline unless the test changes type to COMPUTE. Clearing native turns it into a
// pipeline without state, which the command list has to refuse.
struct FakePipeline : D3D12GraphicsPipelineBase {
    FakePipeline() {
        type = RenderPipelineType::GRAPHICS;
        native = this;
        topology = 4;
        stencilReference = 7;
    }
    void setDebugName(const std::string&) override {}
    RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};

// A framebuffer of one 64x64 target, and the viewport and scissor over it
// that a draw needs.
struct DrawTarget : D3D12FramebufferBase {
    DrawTarget() {
        // A made-up, non-zero descriptor handle. No texture stands behind it, as colorTargets
        // stays empty unless a test fills it.
        colorHandles = {1};
        frameWidth = frameHeight = 64;
    }
};
// Call it after beginRecording when a test records more than once, since a new recording starts
// without the earlier binds.
void prepareDraws(D3D12CommandList& list, const DrawTarget& target) {
    list.bindFramebuffer(&target);
    const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const RenderRect scissor{0, 0, 64, 64};
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
}

// Gives the state the command list leaves in the buffer after a read barrier for these stages. The
// buffer starts in 0x800, the copy source state, so results other than 0x800 come from the
// barrier.
uint32_t bufferTarget(RenderBufferFlags flags, RenderBarrierStages stages) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeBuffer buffer(flags, 0x800);
    const RenderBufferBarrier barrier{&buffer, RenderBufferAccess::READ};
    list.insertBarriers(stages, &barrier, 1, nullptr, 0);
    return buffer.state;
}

// The buffer's flags and the stages together pick the state. With both INDEX and VERTEX the vertex
// state 0x1 is expected, not a mix. An index buffer read by compute falls back to common, 0x0.
TEST(D3D12CommandList, BufferReadStates) {
    EXPECT_EQ(bufferTarget(RenderBufferFlag::INDEX | RenderBufferFlag::VERTEX, RenderBarrierStage::GRAPHICS), 0x1u);
    EXPECT_EQ(bufferTarget(RenderBufferFlag::INDEX, RenderBarrierStage::GRAPHICS), 0x2u);
    EXPECT_EQ(bufferTarget(RenderBufferFlag::STORAGE, RenderBarrierStage::GRAPHICS), 0x80u);
    EXPECT_EQ(bufferTarget(RenderBufferFlag::INDEX, RenderBarrierStage::COMPUTE), 0x0u);
    // Pixel shader reads are 0x80 and those of other stages 0x40, so both stages together give
    // 0xC0.
    EXPECT_EQ(bufferTarget(RenderBufferFlag::STORAGE, RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE), 0xC0u);
    EXPECT_EQ(bufferTarget(RenderBufferFlag::VERTEX, RenderBarrierStage::COPY), 0x800u);
    // Acceleration structures have a state of their own in D3D12 and must stay in it, so the flag
    // wins over the copy stage.
    EXPECT_EQ(bufferTarget(RenderBufferFlag::ACCELERATION_STRUCTURE, RenderBarrierStage::COPY), 0x400000u);
}

TEST(D3D12CommandList, RepeatedTextureBarrierGivesUavBarrierOnlyForUnorderedAccess) {
    for (const RenderTextureFlags flags : {RenderTextureFlag::UNORDERED_ACCESS, RenderTextureFlag::NONE}) {
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        FakeTexture texture(flags);
        const RenderTextureBarrier barrier{&texture, RenderTextureLayout::SHADER_READ};
        list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        ASSERT_EQ(rec.barriers.size(), 1u);
        EXPECT_EQ(rec.barriers[0].type, d3d12::RESOURCE_BARRIER_TYPE_TRANSITION);
        EXPECT_EQ(rec.barriers[0].after, 0x80u);
        // The texture is in the wanted state already, and D3D12 has no transition from a state to
        // itself. Only a texture with unordered access still needs a barrier, to order its writes.
        list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        if (flags == RenderTextureFlag::UNORDERED_ACCESS) {
            // The recorder is not cleared between the two barriers, so the count includes the
            // first one.
            ASSERT_EQ(rec.barriers.size(), 2u);
            EXPECT_EQ(rec.barriers[1].type, d3d12::RESOURCE_BARRIER_TYPE_UAV);
        } else {
            EXPECT_EQ(rec.barriers.size(), 1u);
        }
        // The layout is tracked on the texture as well as the state, and the repeated barrier must
        // leave it as it was.
        EXPECT_EQ(texture.layout, uint32_t(RenderTextureLayout::SHADER_READ));
    }
}

TEST(D3D12CommandList, CopyListIssuesNoBarrierButTheNextListStartsFromItsStates) {
    // Two lists share one texture. The tracked state lives on the texture, so what the copy list
    // does to it is seen by the direct list, provided they are recorded in this order.
    Recorder copyRec, directRec;
    D3D12CommandList copyList(&copyRec, d3d12::COMMAND_LIST_TYPE_COPY);
    D3D12CommandList directList(&directRec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeTexture texture(RenderTextureFlag::NONE);
    const RenderTextureBarrier toCopy{&texture, RenderTextureLayout::COPY_DEST};
    copyList.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    EXPECT_TRUE(copyRec.barriers.empty());
    EXPECT_EQ(copyRec.count("ResourceBarrier 1"), 0u);
    const RenderTextureBarrier toRead{&texture, RenderTextureLayout::SHADER_READ};
    directList.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    ASSERT_EQ(directRec.barriers.size(), 1u);
    // 0x400 is the copy destination state. It was set by the copy list without a recorded barrier,
    // yet the transition has to start from it or D3D12 would be told a wrong before state.
    EXPECT_EQ(directRec.barriers[0].before, 0x400u);
}

TEST(D3D12CommandList, MultisampledDepthWithSampleLocationsGetsItsOwnBarrier) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeTexture depth(RenderTextureFlag::DEPTH_TARGET);
    depth.spec.multisampling.sampleCount = 4;
    // With sample locations on, the positions have to be set on the list while the depth texture
    // changes state. The colour barrier therefore cannot share its call.
    depth.spec.multisampling.sampleLocationsEnabled = true;
    FakeTexture colour(RenderTextureFlag::RENDER_TARGET);
    const RenderTextureBarrier barriers[2] = {{&depth, RenderTextureLayout::DEPTH_WRITE},
                                              {&colour, RenderTextureLayout::COLOR_WRITE}};
    list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
    // Positions for four samples, the depth barrier, then zero samples to return to the default
    // pattern, and last the colour barrier. Without the reset, later work would go on using the
    // depth texture's positions.
    const std::vector<std::string> expected = {"SetSamplePositions 4", "ResourceBarrier 1", "SetSamplePositions 0",
                                               "ResourceBarrier 1"};
    EXPECT_EQ(rec.calls, expected);
    ASSERT_EQ(rec.barriers.size(), 2u);
    EXPECT_EQ(rec.barriers[0].resource, static_cast<void*>(&depth));
}

TEST(D3D12CommandList, DrawsIssueTopologyAndStencilOnceAndPushCounts) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakePipeline pipeline;
    D3D12PipelineLayoutBase layout;
    // The fourth value is the size: 64 bytes, or 16 values of 32 bits.
    layout.pushConstantRanges = {RenderPushConstantRange{0, 0, 0, 64, 0}};
    const DrawTarget target;
    list.beginRecording();
    prepareDraws(list, target);
    list.bindGraphicsLayout(&layout);
    list.bindPipeline(&pipeline);
    list.drawInstanced(3, 1, 0, 0);
    // The second draw changes nothing, so the topology and stencil reference of the first still
    // stand in the D3D12 list.
    list.drawInstanced(3, 1, 0, 0);
    EXPECT_EQ(rec.count("IASetPrimitiveTopology"), 1u);
    EXPECT_EQ(rec.count("OMSetStencilRef"), 1u);
    EXPECT_EQ(rec.count("DrawInstanced"), 2u);
    const uint32_t data[16] = {};
    // Size 0 stands for the whole range, 64 bytes or 16 values. The next push names 8 bytes, which
    // makes 2.
    list.pushGraphicsConstants(0, data, 0, 0);
    list.pushGraphicsConstants(0, data, 0, 8);
    EXPECT_EQ(rec.pushedCounts, (std::vector<uint32_t>{16, 2}));
    // A new recording forgets the caches.
    list.endRecording();
    // D3D12 resets this state with the list, so a topology remembered from the last recording
    // would leave the new one without it. The count reaches two: one for each recording.
    list.beginRecording();
    prepareDraws(list, target);
    list.bindPipeline(&pipeline);
    list.drawInstanced(3, 1, 0, 0);
    EXPECT_EQ(rec.count("IASetPrimitiveTopology"), 2u);
}

// A push like the one before is not judged again, but a layout bound in
// between is judged against: the whole range is the new layout's, and what
// the new one has no room for is refused with a line.
TEST(D3D12CommandList, PushAfterALayoutBindIsJudgedAgainstThatLayout) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    D3D12PipelineLayoutBase wide, narrow;
    wide.pushConstantRanges = {RenderPushConstantRange{0, 0, 0, 64, 0}};
    // Room for 8 bytes, or 2 values. A whole-range push of size 0 fits both layouts but gives a
    // different count under each.
    narrow.pushConstantRanges = {RenderPushConstantRange{0, 0, 0, 8, 0}};
    const uint32_t data[16] = {};
    list.beginRecording();
    list.bindGraphicsLayout(&wide);
    list.pushGraphicsConstants(0, data, 0, 0);
    // The repeat may skip the checks but is still recorded, hence the two counts of 16.
    list.pushGraphicsConstants(0, data, 0, 0);
    list.bindGraphicsLayout(&narrow);
    list.pushGraphicsConstants(0, data, 0, 0);
    testing::internal::CaptureStderr();
    // 16 bytes into a range of 8: the first refused push. It leaves no entry in pushedCounts.
    list.pushGraphicsConstants(0, data, 0, 16);
    list.bindGraphicsLayout(&wide);
    list.pushGraphicsConstants(0, data, 0, 16);
    // Same range, offset and size as the accepted push before it, but without data. The shortcut
    // for repeated pushes must not let it through; it gives the second line.
    list.pushGraphicsConstants(0, nullptr, 0, 16);
    const std::string lines = testing::internal::GetCapturedStderr();
    // In order: two whole pushes under wide, one whole push under narrow, then 16 bytes under wide
    // as 4 values. The refused two are absent.
    EXPECT_EQ(rec.pushedCounts, (std::vector<uint32_t>{16, 16, 2, 4}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

// A pipeline without state binds nothing, and drops the work of its own kind
// only, until a good one of that kind is bound: binding the other kind in
// between changes nothing.
TEST(D3D12CommandList, PipelineWithoutStateDropsItsKindUntilAGoodOneOfThatKind) {
    for (const RenderPipelineType kind : {RenderPipelineType::GRAPHICS, RenderPipelineType::COMPUTE}) {
        SCOPED_TRACE(int(kind));
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        FakePipeline graphics, compute, broken;
        compute.type = RenderPipelineType::COMPUTE;
        broken.type = kind;
        // No native object is what marks a pipeline without state.
        broken.native = nullptr;
        const bool graphicsBroken = kind == RenderPipelineType::GRAPHICS;
        const DrawTarget target;
        prepareDraws(list, target);
        FakeBuffer indices(RenderBufferFlag::INDEX);
        // 12 bytes of 32-bit indices are exactly the three that the indexed draw reads.
        const RenderIndexBufferView indexView{&indices, 12, RenderFormat::R32_UINT};
        list.bindIndexBuffer(&indexView);
        // One piece of work of each sort. The counts below are never cleared, so they grow by one
        // for a round in which that sort is recorded.
        auto work = [&] {
            list.drawInstanced(3, 1, 0, 0);
            list.drawIndexedInstanced(3, 1, 0, 0, 0);
            list.dispatch(1, 1, 1);
        };
        list.bindPipeline(&graphics);
        list.bindPipeline(&compute);
        work();
        const size_t states = rec.count("SetPipelineState");
        testing::internal::CaptureStderr();
        list.bindPipeline(&broken);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(rec.count("SetPipelineState"), states) << "the pipeline without state was bound";
        // Recorded now, its kind's work would run with the pipeline bound before.
        list.bindPipeline(graphicsBroken ? static_cast<const RenderPipeline*>(&compute) : &graphics);
        work();
        // With graphics broken, draws stay at the 1 of the first round while dispatches reach 2.
        // With compute broken it is the other way round.
        EXPECT_EQ(rec.count("DrawInstanced"), graphicsBroken ? 1u : 2u);
        EXPECT_EQ(rec.count("DrawIndexedInstanced"), graphicsBroken ? 1u : 2u);
        EXPECT_EQ(rec.count("Dispatch"), graphicsBroken ? 2u : 1u);
        // A good pipeline of the broken kind lifts the block, so all three calls are recorded
        // again in this round.
        list.bindPipeline(graphicsBroken ? static_cast<const RenderPipeline*>(&graphics) : &compute);
        work();
        EXPECT_EQ(rec.count("DrawInstanced"), graphicsBroken ? 2u : 3u);
        EXPECT_EQ(rec.count("Dispatch"), graphicsBroken ? 3u : 2u);
    }
}

// With no pipeline of their kind bound, draws, dispatches and ray dispatches
// are dropped with a line each.
TEST(D3D12CommandList, WorkWithNoPipelineOfItsKindIsDropped) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakePipeline compute;
    compute.type = RenderPipelineType::COMPUTE;
    list.bindPipeline(&compute);
    // Removes what the bind itself recorded, so that an empty log at the end speaks for the
    // dropped work alone.
    rec.calls.clear();
    testing::internal::CaptureStderr();
    list.drawInstanced(3, 1, 0, 0);
    list.drawIndexedInstanced(3, 1, 0, 0, 0);
    list.traceRays(1, 1, 1, RenderBufferReference(), RenderShaderBindingGroups{});
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
    EXPECT_TRUE(rec.calls.empty());
}

// One pipeline-state slot holds either kind: a draw after a dispatch binds
// the graphics pipeline again, and a dispatch after a draw the compute one.
// A bind equal to the last one judged is neither judged nor recorded again,
// while what D3D12 holds is what the list recorded; one after a refusal, after
// several viewports or after code drew into the D3D12 list itself is judged
// and recorded anew. Each row binds, then makes a draw and an indexed draw.
TEST(D3D12CommandList, BindsEqualToTheLastJudgedAreRecordedOnceAndJudgedAfterAnyChange) {
    // A row's bind runs on a list that already has a pipeline, target, viewport, scissor, index
    // buffer and vertex buffer. The expected calls therefore start at one for the setup, and a
    // repeat that is skipped leaves them there.
    struct Row {
        const char* name;
        void (*bind)(D3D12CommandList&, const RenderIndexBufferView&, const RenderVertexBufferView&);
        const char* call; // the D3D12 call counted
        size_t calls;     // how often it is recorded, binds before the row's included
        size_t draws;     // of the two draws
        // Lines printed by the row's binds and by the two draws after them, taken together.
        size_t lines;
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    // Static because the rows store plain function pointers: a lambda turned into one cannot
    // capture, so it can use just constants and objects with static storage.
    static const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    static const RenderRect scissor{0, 0, 64, 64};
    const Row rows[] = {
        {"the same viewport again", [](D3D12CommandList& l, auto&, auto&) { l.setViewports(&viewport, 1); }, "RSSetViewports", 1, 2, 0},
        {"the same scissor again", [](D3D12CommandList& l, auto&, auto&) { l.setScissors(&scissor, 1); }, "RSSetScissorRects", 1, 2, 0},
        {"the same index buffer again", [](D3D12CommandList& l, auto& index, auto&) { l.bindIndexBuffer(&index); }, "IASetIndexBuffer", 1,
         2, 0},
        {"the same vertex buffer again", [](D3D12CommandList& l, auto&, auto& vertex) { l.bindVertexBuffers(0, &vertex, 1, nullptr); },
         "IASetVertexBuffers", 1, 2, 0},
        {"the same viewport after a refused one",
         [](D3D12CommandList& l, auto&, auto&) {
             // A NaN width is refused with one line. The good viewport after it must be recorded
             // again even though D3D12 still holds it, which gives two calls with the setup's.
             const RenderViewport bad{0, 0, nan, 64, 0, 1};
             l.setViewports(&bad, 1);
             l.setViewports(&viewport, 1);
         },
         "RSSetViewports", 2, 2, 1},
        {"the first of two viewports alone",
         [](D3D12CommandList& l, auto&, auto&) {
             // Three calls: the setup's, the pair and the single one. The single viewport equals
             // the first of the pair, but D3D12 holds two by then, so it is not a repeat.
             const RenderViewport two[2] = {viewport, {0, 0, 32, 32, 0, 1}};
             l.setViewports(two, 2);
             l.setViewports(&viewport, 1);
         },
         "RSSetViewports", 3, 2, 0},
        {"the same scissor after a refused one",
         [](D3D12CommandList& l, auto&, auto&) {
             // Left 64 lies past right 0, so the rectangle is inverted and refused.
             const RenderRect inverted{64, 0, 0, 64};
             l.setScissors(&inverted, 1);
             l.setScissors(&scissor, 1);
         },
         "RSSetScissorRects", 2, 2, 1},
        {"the same index buffer after none",
         [](D3D12CommandList& l, auto& index, auto&) {
             // Unbinding records no D3D12 call, as the count of 2 covers the setup and the bind
             // after it. It does end the match with the last view.
             l.bindIndexBuffer(nullptr);
             l.bindIndexBuffer(&index);
         },
         "IASetIndexBuffer", 2, 2, 0},
        {"no index buffer after the same one",
         [](D3D12CommandList& l, auto& index, auto&) {
             // The repeat is skipped, then null takes the buffer away. The plain draw is still
             // recorded, while the indexed one is dropped with the one line.
             l.bindIndexBuffer(&index);
             l.bindIndexBuffer(nullptr);
         },
         "IASetIndexBuffer", 1, 1, 1},
        {"the same vertex buffer after refused ones",
         [](D3D12CommandList& l, auto&, auto& vertex) {
             RenderVertexBufferView outside = vertex;
             // 2 MiB in a buffer of 1 MiB, so the view runs past the end and is refused.
             outside.size = 2 << 20;
             l.bindVertexBuffers(0, &outside, 1, nullptr);
             l.bindVertexBuffers(0, &vertex, 1, nullptr);
         },
         "IASetVertexBuffers", 2, 2, 1},
        {"a refused vertex buffer after the same one",
         [](D3D12CommandList& l, auto&, auto& vertex) {
             RenderVertexBufferView outside = vertex;
             // An offset that is not a multiple of 4 is refused. Since this is the last bind, both
             // draws are dropped, and the one line is the bind's: the draws add none.
             outside.buffer.offset = 3;
             l.bindVertexBuffers(0, &vertex, 1, nullptr);
             l.bindVertexBuffers(0, &outside, 1, nullptr);
         },
         "IASetVertexBuffers", 1, 0, 1},
        // D3D12 keeps the stride in the view: the same view at another one
        // is recorded, and then is what D3D12 has.
        {"the same vertex buffer at another stride, twice",
         [](D3D12CommandList& l, auto&, auto& vertex) {
             const RenderInputSlot wide{0, 32, RenderInputSlotClassification::PER_VERTEX_DATA};
             l.bindVertexBuffers(0, &vertex, 1, &wide);
             l.bindVertexBuffers(0, &vertex, 1, &wide);
         },
         "IASetVertexBuffers", 2, 2, 0},
        {"one of two bound vertex buffers again",
         [](D3D12CommandList& l, auto&, auto& vertex) {
             // The pair is recorded in one call. Binding slot 1 alone and then slot 0 alone
             // matches what each slot holds, so the comparison goes slot by slot and neither is
             // recorded.
             RenderVertexBufferView two[2] = {vertex, vertex};
             two[1].buffer.offset = 64;
             two[1].size = 1024;
             l.bindVertexBuffers(0, two, 2, nullptr);
             l.bindVertexBuffers(1, &two[1], 1, nullptr);
             l.bindVertexBuffers(0, &vertex, 1, nullptr);
         },
         "IASetVertexBuffers", 2, 2, 0},
        {"the same binds after code drew into the D3D12 list",
         [](D3D12CommandList& l, auto& index, auto& vertex) {
             // Forgets what the list believes D3D12 holds, so equal binds are recorded again. Of
             // the four binds repeated here the row counts the viewport.
             l.forgetRecordedState();
             l.setViewports(&viewport, 1);
             l.setScissors(&scissor, 1);
             l.bindIndexBuffer(&index);
             l.bindVertexBuffers(0, &vertex, 1, nullptr);
         },
         "RSSetViewports", 2, 2, 0},
    };
    // One pair of buffers serves all rows. Recorder, list and pipeline are made anew for each row,
    // so no cached bind carries over.
    FakeBuffer indices(RenderBufferFlag::INDEX), vertices(RenderBufferFlag::VERTEX);
    RenderIndexBufferView index;
    index.buffer = RenderBufferReference(&indices);
    index.size = 1024;
    index.format = RenderFormat::R16_UINT;
    const RenderVertexBufferView vertex{RenderBufferReference(&vertices), 4096};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        FakePipeline pipeline;
        const DrawTarget target;
        list.beginRecording();
        prepareDraws(list, target);
        list.bindPipeline(&pipeline);
        list.bindIndexBuffer(&index);
        list.bindVertexBuffers(0, &vertex, 1, nullptr);
        // Capture starts after the setup, so the lines counted belong to the row and its draws.
        testing::internal::CaptureStderr();
        row.bind(list, index, vertex);
        list.drawInstanced(3, 1, 0, 0);
        list.drawIndexedInstanced(3, 1, 0, 0, 0);
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rec.count(row.call), row.calls);
        // Both kinds of draw are added up, so a row with one draw does not say by itself which was
        // dropped; its name does.
        EXPECT_EQ(rec.count("DrawInstanced") + rec.count("DrawIndexedInstanced"), row.draws);
        EXPECT_EQ(size_t(std::count(lines.begin(), lines.end(), '\n')), row.lines) << lines;
    }
}

// A set bound again at its index records its tables once, until a layout
// is bound (a root signature set anew holds no tables) or a set there fails.
TEST(D3D12CommandList, SetsBoundAgainRecordTheirTablesOnceUnderOneLayout) {
    struct Row {
        const char* name;
        // Runs between two binds of the same set at index 0.
        void (*between)(D3D12CommandList&, const D3D12PipelineLayoutBase&, FakeSet&);
        // How often the view table is recorded over both binds: 1 when the second is skipped, 2
        // when it has to be repeated.
        size_t tables;
    };
    const Row rows[] = {
        {"nothing", [](D3D12CommandList&, const D3D12PipelineLayoutBase&, FakeSet&) {}, 1},
        {"the layout again", [](D3D12CommandList& l, const D3D12PipelineLayoutBase& layout, FakeSet&) { l.bindGraphicsLayout(&layout); }, 2},
        {"a set without descriptors",
         [](D3D12CommandList& l, const D3D12PipelineLayoutBase&, FakeSet& failed) { l.bindGraphicsDescriptorSet(&failed, 0); }, 2},
        {"code drawing into the D3D12 list", [](D3D12CommandList& l, const D3D12PipelineLayoutBase&, FakeSet&) { l.forgetRecordedState(); },
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        OneSetLayout layout;
        FakeSet set, failed;
        // Views and no samplers, so a bind records the table at root parameter 0 and leaves
        // parameter 1 alone.
        set.viewCount = 4;
        failed.failed = true;
        list.beginRecording();
        list.bindGraphicsLayout(&layout);
        list.bindGraphicsDescriptorSet(&set, 0);
        // The row with the failed set prints a line. It is captured to keep the output quiet and
        // is not checked here.
        testing::internal::CaptureStderr();
        row.between(list, layout, failed);
        list.bindGraphicsDescriptorSet(&set, 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(rec.count("SetRootDescriptorTable 0"), row.tables);
    }
}

TEST(D3D12CommandList, DrawsAndDispatchesRebindTheirKindOfPipeline) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakePipeline graphics, compute;
    compute.type = RenderPipelineType::COMPUTE;
    const DrawTarget target;
    prepareDraws(list, target);
    list.bindPipeline(&graphics);
    list.drawInstanced(3, 1, 0, 0);
    list.bindPipeline(&compute);
    list.dispatch(1, 1, 1);
    // At this point the D3D12 list holds the compute pipeline, while both kinds are still
    // remembered by the command list.
    rec.calls.clear();
    list.drawInstanced(3, 1, 0, 0);
    list.drawInstanced(3, 1, 0, 0);
    list.dispatch(1, 1, 1);
    // No bindPipeline happens after the clear. The first draw brings the graphics pipeline back,
    // the second finds it in place, and the dispatch has to bring back compute.
    const std::vector<std::string> expected = {"SetPipelineState", "DrawInstanced", "DrawInstanced", "SetPipelineState",
                                               "Dispatch"};
    EXPECT_EQ(rec.calls, expected);
}

// A set without descriptors or a framebuffer without targets: what would
// read or write through them is dropped, with a line, until they are
// replaced.
TEST(D3D12CommandList, FailedSetsAndFramebuffersDropTheirDraws) {
    struct FakeFramebuffer : D3D12FramebufferBase {};
    enum class Failure { GRAPHICS_SET, COMPUTE_SET, FRAMEBUFFER };
    for (Failure failure : {Failure::GRAPHICS_SET, Failure::COMPUTE_SET, Failure::FRAMEBUFFER}) {
        SCOPED_TRACE(int(failure));
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        OneSetLayout layout;
        FakeSet good, failed;
        good.viewCount = 1;
        failed.failed = true;
        FakeFramebuffer target, empty;
        target.colorHandles = {1};
        empty.failed = true;
        FakePipeline graphics, compute;
        compute.type = RenderPipelineType::COMPUTE;
        list.bindGraphicsLayout(&layout);
        list.bindComputeLayout(&layout);
        // Puts either the broken or the good object in the one place this round is about, leaving
        // the rest as it was.
        auto bind = [&](bool broken) {
            switch (failure) {
            case Failure::GRAPHICS_SET: list.bindGraphicsDescriptorSet(broken ? &failed : &good, 0); break;
            case Failure::COMPUTE_SET: list.bindComputeDescriptorSet(broken ? &failed : &good, 0); break;
            case Failure::FRAMEBUFFER: list.bindFramebuffer(broken ? &empty : &target); break;
            }
        };
        // Binds both pipelines itself, so what is dropped is dropped because of the set or
        // framebuffer and not for want of a pipeline.
        auto record = [&] {
            list.bindPipeline(&graphics);
            list.drawInstanced(3, 1, 0, 0);
            list.clearColorAttachment(0, RenderColor{}, nullptr, 0);
            list.bindPipeline(&compute);
            list.dispatch(1, 1, 1);
        };
        const DrawTarget drawTarget;
        prepareDraws(list, drawTarget);
        // Replaces the target used for the setup. In the framebuffer round bind(false) does this
        // on the next line.
        if (failure != Failure::FRAMEBUFFER) list.bindFramebuffer(&target);
        bind(false);
        testing::internal::CaptureStderr();
        bind(true);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        record();
        // A failed graphics set and a failed framebuffer both stop draws. A failed compute set
        // stops the dispatch alone.
        const bool graphicsFails = failure != Failure::COMPUTE_SET;
        EXPECT_EQ(rec.count("DrawInstanced"), graphicsFails ? 0u : 1u);
        EXPECT_EQ(rec.count("Dispatch"), graphicsFails ? 1u : 0u);
        // A clear reads no descriptor set, so it goes through with a failed one and is dropped
        // just for the framebuffer.
        EXPECT_EQ(rec.count("ClearRenderTargetView"), failure == Failure::FRAMEBUFFER ? 0u : 1u);
        bind(false);
        record();
        // Counts run on from the first record(). The kind that was blocked goes from 0 to 1, the
        // other from 1 to 2.
        EXPECT_EQ(rec.count("DrawInstanced"), graphicsFails ? 1u : 2u);
        EXPECT_EQ(rec.count("Dispatch"), graphicsFails ? 2u : 1u);
    }
}

// A refused set is marked at its index, whatever the index, and its mark
// goes when a good set is bound there or a layout without the index is
// bound; an index past the layout's sets binds nothing.
TEST(D3D12CommandList, RefusedSetsAreMarkedByIndexAndForgottenWithTheirLayout) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    D3D12PipelineLayoutBase forty, ten;
    // Forty sets, so that indices 35 and 39 lie past the 32 bits of a single word.
    forty.setCount = 40;
    forty.viewTableRootIndex.assign(40, 0);
    forty.samplerTableRootIndex.assign(40, 0);
    ten.setCount = 10;
    ten.viewTableRootIndex.assign(10, 0);
    ten.samplerTableRootIndex.assign(10, 0);
    FakeSet good, failed;
    good.viewCount = 1;
    failed.failed = true;
    FakePipeline graphics;
    const DrawTarget target;
    prepareDraws(list, target);
    list.bindPipeline(&graphics);
    // A step binds a layout, a set or both, then draws once. Marks carry over from step to step,
    // so the order of the rows matters.
    struct Step {
        const D3D12PipelineLayoutBase* layout; // bound first when not null
        const FakeSet* set;
        uint32_t index;
        bool drawn;
    };
    // Good at 34 leaves the mark at 35; good at 35 clears it. The mark at 39 goes with the layout
    // of ten and does not return with forty. The mark at 5 exists in both layouts, so it outlives
    // the change to ten until a good set takes its place.
    const Step steps[] = {
        {&forty, &failed, 35, false}, {nullptr, &good, 34, false}, {nullptr, &good, 35, true},
        {nullptr, &failed, 39, false}, {&ten, nullptr, 0, true},    {&forty, nullptr, 0, true},
        {nullptr, &failed, 5, false},  {&ten, nullptr, 0, false},   {nullptr, &good, 5, true},
    };
    testing::internal::CaptureStderr();
    for (const Step& step : steps) {
        if (step.layout) list.bindGraphicsLayout(step.layout);
        if (step.set) list.bindGraphicsDescriptorSet(const_cast<FakeSet*>(step.set), step.index);
        // Taken before the draw, so the difference tells whether this step's draw was recorded.
        const size_t before = rec.count("DrawInstanced");
        list.drawInstanced(3, 1, 0, 0);
        EXPECT_EQ(rec.count("DrawInstanced") - before, step.drawn ? 1u : 0u) << "set " << step.index;
    }
    rec.calls.clear();
    // Index 10 is the first one past a layout of ten, whose sets run from 0 to 9.
    list.bindGraphicsDescriptorSet(&good, 10);
    EXPECT_TRUE(rec.calls.empty()) << "a set past the layout's ten was bound";
    const std::string lines = testing::internal::GetCapturedStderr();
    // Three lines for the refused sets at 35, 39 and 5, and one for index 10. The draws dropped in
    // between print nothing.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
}

// The rows of commands with missing parts: one line each and no draw; the
// triangle they would draw with the same parts is drawn.
TEST(D3D12CommandList, CommandsWithMissingPartsRecordNoDraw) {
    FakePipeline pipeline;
    OneSetLayout layout;
    layout.pushConstantRanges = {RenderPushConstantRange{0, 0, 0, 8, RenderShaderStageFlag::VERTEX}};
    FakeSet set;
    set.viewCount = 1;
    FakeTexture target(RenderTextureFlag::RENDER_TARGET, rhi_test::kPartsTargetSide);
    // Gets its size and its texture here, because the shared parts are laid out for a target of
    // kPartsTargetSide.
    DrawTarget framebuffer;
    framebuffer.frameWidth = framebuffer.frameHeight = rhi_test::kPartsTargetSide;
    framebuffer.colorTargets = {&target};
    FakeBuffer vertices(RenderBufferFlag::VERTEX), indices(RenderBufferFlag::INDEX), readback(RenderBufferFlag::NONE);
    vertices.spec.size = 60;
    indices.spec.size = 12;
    readback.spec.size = 1024;
    // Borrows the objects above by address, so they have to outlive the recordings.
    const rhi_test::DrawParts parts{&pipeline, &layout, &set, &framebuffer, &target, &vertices, &indices};
    auto draws = [](const Recorder& rec) { return rec.count("DrawInstanced") + rec.count("DrawIndexedInstanced"); };
    {
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        list.beginRecording();
        rhi_test::prepareDraw(list, parts);
        rhi_test::bindPartsIndices(list, parts);
        // The control: with nothing missing the same parts do draw. Without it, a setup that could
        // not draw at all would make the zero counts below pass.
        list.drawIndexedInstanced(3, 1, 0, 0, 0);
        EXPECT_EQ(draws(rec), 1u);
    }
    for (const rhi_test::MissingPartCommand& command : rhi_test::kMissingPartCommands) {
        SCOPED_TRACE(command.name);
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        testing::internal::CaptureStderr();
        // Capture is already on, so a line printed when recording begins or ends would count as
        // well and break the expected one.
        list.beginRecording();
        rhi_test::recordMissingPart(list, parts, command, &readback);
        list.endRecording();
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rhi_test::lineCount(lines), 1) << lines;
        EXPECT_EQ(draws(rec), 0u);
    }
}

// Nine colour attachments are more than a draw writes: the bind is refused
// with a line and sets no targets, and the clears into it are dropped.
TEST(D3D12CommandList, FramebufferOfNineColourAttachmentsIsNotDrawnInto) {
    struct TargetRecorder : Recorder {
        // The largest number of colour targets handed to D3D12. A bind of zero targets is allowed;
        // passing nine, even once, would show here.
        uint32_t most = 0;
        void setRenderTargets(const uint64_t* colors, uint32_t count, const uint64_t* depth) override {
            most = std::max(most, count);
            Recorder::setRenderTargets(colors, count, depth);
        }
    } rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeTexture target(RenderTextureFlag::RENDER_TARGET, 16);
    DrawTarget nine;
    // The same texture fills all the slots: the number of attachments is what gets the bind
    // refused.
    nine.colorTargets.assign(rhi_test::kTooManyAttachments, &target);
    nine.colorHandles.assign(rhi_test::kTooManyAttachments, 1);
    testing::internal::CaptureStderr();
    rhi_test::recordIntoNineAttachments(list, &nine);
    EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(rec.most, 0u);
    EXPECT_EQ(rec.count("ClearRenderTargetView"), 0u);
}

// Scissors past a framebuffer of a 64x64 and a 32x32 target reach D3D12 cut
// to the smaller, and so does a clear without rectangles.
TEST(D3D12CommandList, TargetsOfTwoSizesDrawAndClearInsideTheSmallest) {
    struct ScissorRecorder : Recorder {
        // Each call replaces the last rectangles, so the test reads what D3D12 would hold at that
        // moment.
        std::vector<RenderRect> scissors, clears;
        void setScissors(const RenderRect* rects, uint32_t count) override { scissors.assign(rects, rects + count); }
        void clearRenderTarget(uint64_t, const float*, const RenderRect* rects, uint32_t count) override {
            clears.assign(rects, rects + count);
        }
    } rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeTexture large(RenderTextureFlag::RENDER_TARGET, 64), small(RenderTextureFlag::RENDER_TARGET, 32);
    DrawTarget framebuffer;
    framebuffer.colorTargets = {&large, &small};
    framebuffer.colorHandles = {1, 2};
    // The left edge is negative. It is cut to 0 straight away, while the right edge stays at 64
    // until a framebuffer sets a limit.
    const RenderRect whole{-8, 0, 64, 64};
    list.setScissors(&whole, 1);
    ASSERT_EQ(rec.scissors.size(), 1u);
    EXPECT_EQ(rec.scissors[0].left, 0);
    EXPECT_EQ(rec.scissors[0].right, 64);
    // Binding the framebuffer is enough to change the scissor: the list applies the earlier
    // rectangle anew, cut from 64 to 32. The 32 comes from the small texture, as frameWidth is
    // still 64.
    list.bindFramebuffer(&framebuffer);
    ASSERT_EQ(rec.scissors.size(), 1u);
    EXPECT_EQ(rec.scissors[0].right, 32);
    EXPECT_EQ(rec.scissors[0].bottom, 32);
    // No rectangles would clear the whole view in D3D12, which is 64 wide for the first target.
    // The list passes one of 32x32 instead.
    list.clearColorAttachment(0, RenderColor{}, nullptr, 0);
    ASSERT_EQ(rec.clears.size(), 1u);
    EXPECT_EQ(rec.clears[0].right, 32);
    EXPECT_EQ(rec.clears[0].bottom, 32);
}

// A recorder that says which calls a D3D12 device would fault on or refuse:
// what reaches it unchecked.
struct StrictRecorder : Recorder {
    // Collected as text rather than failing at once, so the fuzzer can take the faults of a run
    // and clear them.
    std::string faults;
    // What the last call of each kind left bound. The flags turn false again when that call was
    // unusable.
    bool indexBuffer = false, targets = false, viewports = false, scissors = false;
    uint64_t indexCount = 0; // indices of the view bound
    // Filled in by the test: the ranges in which a vertex view may lie. It describes memory and
    // not list state, so reset() leaves it.
    std::vector<std::pair<uint64_t, uint64_t>> vertexBuffers; // the address and size of each
    void fault(const std::string& what) { faults += what + "\n"; }
    bool reset() override {
        // A reset D3D12 list has nothing bound, so draws must find their state set again.
        // indexCount can stay, since indexBuffer is checked as well.
        indexBuffer = targets = viewports = scissors = false;
        return Recorder::reset();
    }
    void resourceBarriers(const D3D12BarrierRecord* b, uint32_t count) override {
        if (b == nullptr || count == 0) fault("barriers of no records");
        for (uint32_t i = 0; b && i < count; i++) {
            if (b[i].resource == nullptr) fault("a barrier of no resource");
        }
        Recorder::resourceBarriers(b, count);
    }
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override {
        // D3D12's limit of thread groups in one dimension.
        if (x > 65535 || y > 65535 || z > 65535) fault("a dispatch past 65535 groups");
        Recorder::dispatch(x, y, z);
    }
    // What both kinds of draw need at the moment they are recorded. It reads the flags, so it
    // relies on the setters below having seen the binds.
    void drawReady(bool indexed) {
        if (!targets) fault("a draw with no render targets");
        if (!viewports || !scissors) fault("a draw with no viewport or scissor");
        if (indexed && !indexBuffer) fault("an indexed draw with no index buffer");
    }
    void drawInstanced(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
        drawReady(false);
        Recorder::drawInstanced(a, b, c, d);
    }
    void drawIndexedInstanced(uint32_t a, uint32_t b, uint32_t c, int32_t d, uint32_t e) override {
        drawReady(true);
        // Index count plus start index, added in 64 bits: 3 + 0xFFFFFFFF would wrap to 2 in 32
        // bits and look as if it fitted.
        if (uint64_t(a) + c > indexCount) fault("an indexed draw past its index view");
        Recorder::drawIndexedInstanced(a, b, c, d, e);
    }
    void setRoot32BitConstants(bool graphics, uint32_t root, uint32_t count, const void* data, uint32_t offset) override {
        // A D3D12 root signature holds at most 64 values of 32 bits, so offset and count together
        // may not pass that.
        if (data == nullptr || uint64_t(offset) + count > 64) fault("root constants of no data or past 64 values");
        Recorder::setRoot32BitConstants(graphics, root, count, data, offset);
    }
    void setIndexBuffer(const uint64_t* address, uint32_t size, uint32_t format) override {
        if (address == nullptr || *address == 0 || format == 0) fault("an index buffer of no address or format");
        indexBuffer = address != nullptr && *address != 0 && size != 0;
        // 12 bytes are 6 indices of 16 bits or 3 of 32 bits. Division rounds down, so a trailing
        // part of an index is not counted.
        indexCount = size / (format == 57 ? 2 : 4); // DXGI_FORMAT_R16_UINT, else R32_UINT
        Recorder::setIndexBuffer(address, size, format);
    }
    void setVertexBuffers(uint32_t first, uint32_t count, const uint64_t* addresses, const uint32_t* sizes, const uint32_t* strides) override {
        // Leaves without logging, because the loop below would read the arrays.
        if (addresses == nullptr || sizes == nullptr || strides == nullptr || uint64_t(first) + count > 32) {
            fault("vertex buffers of no views or past 32 slots");
            return;
        }
        // Each view lies inside a vertex buffer, from a 4-byte boundary; no
        // address is an empty slot.
        for (uint32_t i = 0; i < count; i++) {
            if (addresses[i] == 0) continue;
            bool inside = false;
            // The start is subtracted before the size is added, so the sum stays small. In a
            // buffer of 60 bytes a view at 16 with 44 bytes ends at 60 and fits; with 48 it would
            // end at 64.
            for (const auto& [start, bytes] : vertexBuffers) inside |= addresses[i] >= start && addresses[i] - start + sizes[i] <= bytes;
            if (!inside || addresses[i] % 4 != 0) fault("a vertex view outside every vertex buffer");
        }
        Recorder::setVertexBuffers(first, count, addresses, sizes, strides);
    }
    void setViewports(const RenderViewport* v, uint32_t count) override {
        // D3D12 takes up to 16 viewports. The loop stops at the first bad one, since the flag is
        // also its condition.
        viewports = v != nullptr && count >= 1 && count <= 16;
        for (uint32_t i = 0; viewports && i < count; i++) {
            // Comparisons with NaN are false, so a NaN size or depth is caught without its own
            // check. The position has no bound to compare with and needs isfinite.
            viewports = std::isfinite(v[i].x) && std::isfinite(v[i].y) && v[i].width > 0 && v[i].height > 0 && v[i].minDepth >= 0 &&
                        v[i].maxDepth <= 1;
        }
        if (!viewports) fault("viewports none, too many, or of no size");
        Recorder::setViewports(v, count);
    }
    void setScissors(const RenderRect* r, uint32_t count) override {
        scissors = r != nullptr && count >= 1 && count <= 16;
        // Edges may be equal, which gives an empty scissor. Negative or inverted ones count as
        // faults.
        for (uint32_t i = 0; scissors && i < count; i++) scissors = r[i].left >= 0 && r[i].top >= 0 && r[i].left <= r[i].right && r[i].top <= r[i].bottom;
        if (!scissors) fault("scissors none, too many, or inverted");
        Recorder::setScissors(r, count);
    }
    void setRenderTargets(const uint64_t* colors, uint32_t count, const uint64_t* depth) override {
        if (count > 8 || (count != 0 && colors == nullptr)) fault("more than 8 render targets, or of no handles");
        // A depth target alone is enough to draw into.
        targets = count != 0 || depth != nullptr;
        Recorder::setRenderTargets(colors, count, depth);
    }
    void clearRenderTarget(uint64_t handle, const float* color, const RenderRect* rects, uint32_t count) override {
        // Null with a count of zero is fine and means the whole view.
        if (count != 0 && rects == nullptr) fault("a clear counting rectangles it does not give");
        Recorder::clearRenderTarget(handle, color, rects, count);
    }
    void clearDepthStencil(uint64_t handle, uint32_t flags, float depth, uint8_t stencil, const RenderRect* rects, uint32_t count) override {
        if (count != 0 && rects == nullptr) fault("a clear counting rectangles it does not give");
        Recorder::clearDepthStencil(handle, flags, depth, stencil, rects, count);
    }
    void copyBufferRegion(void* dst, uint64_t dstOffset, void* src, uint64_t srcOffset, uint64_t size) override {
        if (dst == nullptr || src == nullptr) fault("a buffer copy of no resource");
        Recorder::copyBufferRegion(dst, dstOffset, src, srcOffset, size);
    }
    void copyTextureRegion(const D3D12CopyLocationRecord& dst, uint32_t x, uint32_t y, uint32_t z, const D3D12CopyLocationRecord& src,
                           const RenderBox* box) override {
        if (dst.resource == nullptr || src.resource == nullptr) fault("a texture copy of no resource");
        Recorder::copyTextureRegion(dst, x, y, z, src, box);
    }
    void copyResource(void* dst, void* src) override {
        if (dst == nullptr || src == nullptr || dst == src) fault("a whole copy of no resource, or onto itself");
        Recorder::copyResource(dst, src);
    }
    void writeTimestamp(void* heap, uint32_t index, void* readback) override {
        if (heap == nullptr || readback == nullptr) fault("a timestamp into no heap");
        Recorder::writeTimestamp(heap, index, readback);
    }
};

// Two query slots. The readback buffer is borrowed, so the test has to keep it alive as long as
// the pool.
struct FakeQueryPool : D3D12QueryPoolBase {
    explicit FakeQueryPool(D3D12BufferBase* buffer) {
        native = this;
        readback = buffer;
        results.resize(2);
    }
    void readResults() override {}
};

// The command fuzzer through the recorder: a few seconds of lists under the
// sanitizers, the same seeds as the Vulkan suite's.
TEST(RhiFuzz, Commands) {
    FakePipeline graphics, refused, compute;
    // Handed to the fuzzer as an ordinary pipeline, so that binds of a pipeline without state turn
    // up among the good ones.
    refused.native = nullptr;
    compute.type = RenderPipelineType::COMPUTE;
    OneSetLayout layout;
    layout.pushConstantRanges = {RenderPushConstantRange{0, 0, 0, 8, RenderShaderStageFlag::VERTEX}};
    FakeSet set;
    set.viewCount = 1;
    constexpr uint32_t side = rhi_test::kPartsTargetSide;
    FakeTexture target(RenderTextureFlag::RENDER_TARGET, side);
    DrawTarget framebuffer;
    framebuffer.frameWidth = framebuffer.frameHeight = side;
    framebuffer.colorTargets = {&target};
    FakeBuffer vertices(RenderBufferFlag::VERTEX), indices(RenderBufferFlag::INDEX), upload(RenderBufferFlag::NONE),
        readback(RenderBufferFlag::NONE), queryBack(RenderBufferFlag::NONE);
    // Small buffers, so that offsets and sizes past the end are easy to hit.
    vertices.spec.size = 60;
    indices.spec.size = 12;
    upload.spec.size = readback.spec.size = 1024;
    upload.spec.heapType = RenderHeapType::UPLOAD;
    readback.spec.heapType = RenderHeapType::READBACK;
    uint64_t address = 0x10000;
    // Steps before assigning, so vertices gets 0x20000 and indices 0x30000. The first four buffers
    // hold at most 1024 bytes, far less than the step, so an address belongs to one buffer alone.
    for (FakeBuffer* b : {&vertices, &indices, &upload, &readback, &queryBack}) b->gpuAddress = address += 0x10000;
    FakeTexture layered(RenderTextureFlag::NONE, side), plain(RenderTextureFlag::NONE, side), compressed(RenderTextureFlag::NONE, side),
        depth(RenderTextureFlag::DEPTH_TARGET, side), samples(RenderTextureFlag::RENDER_TARGET, side),
        single(RenderTextureFlag::RENDER_TARGET, side);
    // The textures differ in one respect each: mips and layers, a block format, depth, or four
    // samples. Copies and resolves between them therefore meet mismatched pairs.
    layered.spec.mipLevels = layered.spec.arraySize = 2;
    compressed.spec.format = RenderFormat::BC1_UNORM;
    depth.spec.format = RenderFormat::D32_FLOAT;
    samples.spec.multisampling.sampleCount = 4;
    FakeQueryPool queries(&queryBack);

    rhi_test::CommandFuzzObjects o;
    o.parts = {&graphics, &layout, &set, &framebuffer, &target, &vertices, &indices};
    o.pipelines = {&graphics, &refused, &compute};
    o.layouts = {&layout};
    o.sets = {&set};
    o.framebuffers = {&framebuffer};
    o.textures = {&layered, &plain, &compressed, &depth, &samples, &single};
    o.buffers = {&vertices, &indices, &upload, &readback};
    o.queryPools = {&queries};

    StrictRecorder rec;
    // Keeps the log from growing over thousands of calls. Faults do not go through log(), so they
    // are still collected.
    rec.quiet = true;
    // The one range where a vertex view is accepted: a view into another buffer that reaches the
    // recorder is a fault.
    rec.vertexBuffers = {{vertices.gpuAddress, vertices.spec.size}};
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    // One list records everything, so state left over from an earlier recording would be met by
    // the next. The second argument is not needed here.
    auto runList = [&](auto&& record, auto&&) {
        list.beginRecording();
        record(list);
        list.endRecording();
    };
    // Hands the text over and leaves it empty, so a fault is reported once.
    auto faults = [&] { return std::exchange(rec.faults, std::string()); };
    uint64_t requests = 0;
    // Fixed seeds make a failing run repeatable.
    for (uint64_t seed : {1, 2, 3, 4}) requests += rhi_test::fuzzCommands(seed, 1000, 48, o, runList, faults).requests;
    RecordProperty("requests", std::to_string(requests));
}

// Copies past their resources reach no D3D12 call.
TEST(D3D12CommandList, CopiesPastTheirResourcesRecordNothing) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeBuffer readback(RenderBufferFlag::NONE), upload(RenderBufferFlag::NONE);
    readback.spec.size = upload.spec.size = 1024;
    FakeTexture texture(RenderTextureFlag::NONE, 16);
    testing::internal::CaptureStderr();
    rhi_test::recordUnfitCopies(list, &readback, &upload, &texture);
    const std::string lines = testing::internal::GetCapturedStderr();
    // One line for each copy in the shared recording, so a copy refused in silence fails the test
    // just as one that is recorded does.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), rhi_test::kUnfitCopies) << lines;
    EXPECT_EQ(rec.count("CopyTextureRegion"), 0u);
    EXPECT_EQ(rec.count("CopyBufferRegion"), 0u);

    // Partners that differ from the first pair in size, 256 bytes against 1024 and 8x8 against
    // 16x16, and one that differs in sample count.
    FakeBuffer small(RenderBufferFlag::NONE);
    small.spec.size = 256;
    FakeTexture smallTexture(RenderTextureFlag::NONE, 8), multisampled(RenderTextureFlag::RENDER_TARGET, 16);
    multisampled.spec.multisampling.sampleCount = 4;
    testing::internal::CaptureStderr();
    rhi_test::recordUnfitWholeCopies(list, &readback, &texture, &small, &smallTexture, &multisampled);
    const std::string wholeLines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(wholeLines.begin(), wholeLines.end(), '\n'), rhi_test::kUnfitWholeCopies) << wholeLines;
    // Whole copies and resolves end in any of these three calls, so the sum has to stay at zero.
    EXPECT_EQ(rec.count("CopyResource") + rec.count("ResolveSubresource") + rec.count("ResolveSubresourceRegion"), 0u);
}

// Only the rows and bytes of the box come back from a destination
// footprint's staging rows.
TEST(D3D12CommandList, DestinationFootprintNarrowsToTheCopiedBox) {
    struct Case {
        RenderFormat format;
        CopyRegion written;
        // Expected result. The offset and width of a row are in bytes; the first row and the
        // number of rows count rows of blocks for compressed formats.
        uint32_t rowOffset, rowBytes, firstRow, rows;
    };
    // With 4 bytes a texel, x 8 and width 8 give 32 and 32 bytes, and y 4 with height 6 stays 4
    // and 6. BC1 has 8 bytes for 4x4 texels: x 4 is block 1, or byte 8; width 6 rounds up to 2
    // blocks, or 16 bytes; y 8 is block row 2, and height 6 rounds up to 2 rows.
    const Case cases[] = {
        {RenderFormat::R8G8B8A8_UNORM, {8, 4, 0, 8, 6, 1}, 32, 32, 4, 6},
        {RenderFormat::BC1_UNORM, {4, 8, 0, 6, 6, 1}, 8, 16, 2, 2},
    };
    for (const Case& c : cases) {
        Recorder rec;
        D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
        // The footprint is 32x32 with rows of 40 texels. No buffer is needed, since just the
        // layout is computed here.
        D3D12CopyLocationRecord footprint =
            copyLocationRecord(RenderTextureCopyLocation::PlacedFootprint(nullptr, c.format, 32, 32, 1, 40));
        EXPECT_EQ(footprint.regionRows, footprint.rowCount) << "a footprint is whole until narrowed";
        narrowFootprintRegion(footprint, c.format, c.written);
        EXPECT_EQ(footprint.regionRowOffset, c.rowOffset);
        EXPECT_EQ(footprint.regionRowBytes, c.rowBytes);
        EXPECT_EQ(footprint.regionFirstRow, c.firstRow);
        EXPECT_EQ(footprint.regionRows, c.rows);
    }
}

TEST(D3D12CommandList, SetsBindOnlyTheTablesTheyHave) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    D3D12PipelineLayoutBase layout;
    layout.setCount = 2;
    // Set 0 would have views at root parameter 0 and samplers at 1. Set 1 names parameter 2 for
    // both, which works because the set bound there has samplers alone.
    layout.viewTableRootIndex = {0, 2};
    layout.samplerTableRootIndex = {1, 2};
    FakeSet views, samplers;
    views.viewCount = 3;
    samplers.samplerCount = 1;
    list.bindComputeLayout(&layout);
    list.bindComputeDescriptorSet(&views, 0);
    list.bindComputeDescriptorSet(&samplers, 1);
    // Parameter 1 is missing, as the first set has no samplers. The heaps follow the root
    // signature and come before the tables that point into them.
    const std::vector<std::string> expected = {"SetRootSignature", "SetDescriptorHeaps", "SetRootDescriptorTable 0",
                                               "SetRootDescriptorTable 2"};
    EXPECT_EQ(rec.calls, expected);
}

TEST(D3D12CommandList, ResolveModesAndBlockCompressedPitch) {
    Recorder rec;
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeTexture a(RenderTextureFlag::NONE), b(RenderTextureFlag::NONE);
    // The source has four samples and the destination one, as a resolve needs.
    b.spec.multisampling.sampleCount = 4;
    // A mode there is not is refused, as on Vulkan, which averages only.
    testing::internal::CaptureStderr();
    // The cast makes a value that is not among the modes.
    list.resolveTextureRegion(&a, 0, 0, &b, nullptr, static_cast<RenderResolveMode>(7));
    EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(rec.count("ResolveSubresourceRegion"), 0u);
    list.resolveTextureRegion(&a, 0, 0, &b, nullptr, RenderResolveMode::MIN);
    EXPECT_EQ(rec.lastResolveMode, d3d12::RESOLVE_MODE_MIN);
    list.resolveTextureRegion(&a, 0, 0, &b, nullptr, RenderResolveMode::AVERAGE);
    EXPECT_EQ(rec.lastResolveMode, d3d12::RESOLVE_MODE_AVERAGE);

    FakeBuffer buffer(RenderBufferFlag::NONE);
    // A footprint is read as texels of its texture's size.
    FakeTexture texture(RenderTextureFlag::NONE), plainTexture(RenderTextureFlag::NONE);
    texture.spec.format = RenderFormat::BC1_UNORM;
    // 30 texels do not fill whole 4x4 blocks: 7.5 blocks round up to 8, so the footprint is 32
    // texels wide and high.
    const auto src = RenderTextureCopyLocation::PlacedFootprint(&buffer, RenderFormat::BC1_UNORM, 30, 30, 1, 30);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(&texture), src, 0, 0, 0, nullptr);
    EXPECT_EQ(rec.lastCopySource.rowPitch, 8u * 8u); // 8 blocks of 8 bytes
    EXPECT_EQ(rec.lastCopySource.width, 32u);
    EXPECT_EQ(rec.lastCopySource.height, 32u);
    // The row length is given in texels: 64 texels of 4 bytes make the pitch of 256. Without
    // blocks nothing is rounded, so the width stays 30.
    const auto plain = RenderTextureCopyLocation::PlacedFootprint(&buffer, RenderFormat::R8G8B8A8_UNORM, 30, 30, 1, 64);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(&plainTexture), plain, 0, 0, 0, nullptr);
    EXPECT_EQ(rec.lastCopySource.rowPitch, 256u);
    EXPECT_EQ(rec.lastCopySource.width, 30u);
}

TEST(D3D12CommandList, ListWithoutD3D12ObjectsRecordsNothing) {
    // No call interface at all, as when the D3D12 list could not be made. Each call below has to
    // return without using it.
    D3D12CommandList list(nullptr, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakeTexture texture(RenderTextureFlag::NONE);
    const RenderTextureBarrier barrier{&texture, RenderTextureLayout::COPY_DEST};
    list.beginRecording();
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
    list.drawInstanced(3, 1, 0, 0);
    list.endRecording();
    // The barrier must not move the tracked state either. Nothing was recorded, so a changed state
    // would mislead the next list that uses the texture.
    EXPECT_EQ(texture.state, 0u);
}

TEST(D3D12CommandList, LayoutsAndDrawsAllocateNothingOnceScratchHasGrown) {
    const RenderPushConstantRange push[2] = {{0, 0, 0, 16, 0}, {1, 0, 0, 8, 0}};
    const RenderDescriptorRange ranges[3] = {{RenderDescriptorRangeType::TEXTURE, 4, 0, nullptr},
                                             {RenderDescriptorRangeType::SAMPLER, 2, 0, nullptr},
                                             {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr}};
    RenderDescriptorSetSpec set;
    set.descriptorRanges = ranges;
    set.descriptorRangesCount = 3;
    RenderPipelineLayoutSpec spec;
    spec.pushConstantRanges = push;
    spec.pushConstantRangesCount = 2;
    spec.descriptorSetDescs = &set;
    spec.descriptorSetDescsCount = 1;
    D3D12PipelineLayoutBase layout;
    // The first build grows the vectors inside layout. The measured one fills the same object
    // again and can reuse their storage.
    buildRootSignature(spec, layout);

    Recorder rec;
    // Room for the log of the setup, so that the vector itself does not have to grow.
    rec.calls.reserve(64);
    D3D12CommandList list(&rec, d3d12::COMMAND_LIST_TYPE_DIRECT);
    FakePipeline pipeline;
    FakeBuffer vertices(RenderBufferFlag::VERTEX);
    const RenderVertexBufferView view{RenderBufferReference(&vertices), 256};
    const RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    // Binds once before the measurement, so that storage the list needs for vertex views exists by
    // then.
    list.bindVertexBuffers(0, &view, 1, &slot);
    const DrawTarget target;
    prepareDraws(list, target);

    // Set before counting starts, because logged strings would be allocations of the test and not
    // of the list.
    rec.quiet = true;
    // Counts from here on. What follows repeats work done above, apart from the pipeline bind and
    // the draw, which must not allocate even the first time.
    counting_new::CountAllocations scope;
    buildRootSignature(spec, layout);
    list.bindPipeline(&pipeline);
    list.bindVertexBuffers(0, &view, 1, &slot);
    list.drawInstanced(3, 1, 0, 0);
    EXPECT_EQ(scope.allocations(), 0u);
    rec.quiet = false;
    // The measured draw left no line in the quiet log. This one under the same binds does, which
    // shows that the list was able to draw and the zero was not that of dropped work.
    list.drawInstanced(3, 1, 0, 0);
    EXPECT_EQ(rec.count("DrawInstanced"), 1u) << "the draw measured was dropped";
}

} // namespace
