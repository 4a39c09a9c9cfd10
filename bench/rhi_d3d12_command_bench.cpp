// Recording cost of Direct3D 12 draws: the list's own work (caches, sample
// positions, bindings) through the call interface into a sink that does
// nothing, so the figure is the back end's share of a draw.
#include <benchmark/benchmark.h>

#include <vector>

#include "kit/counting_new.h"
#include "rhi/d3d12_commands.h"

namespace {

// Times 10,000 indexed draws per iteration in two ways: through a real command list, and as plain
// records in a vector. The list gets a pointer to the empty call sink here, while the small
// buffer, pipeline, set and framebuffer types supply just the fields and overrides their bases
// need, with no device behind them. All of these objects are built before the timed loop, so an
// iteration covers one recording from begin to end. Both benchmarks count draws as items, so the
// gap between their rates is what the list costs beyond storing the calls.
struct NullCalls final : rhi::D3D12ListCalls {
    // The one call here that returns a result: it reports success, as there is no native list that
    // could refuse.
    bool reset() override { return true; }
    void close() override {}
    void resourceBarriers(const rhi::D3D12BarrierRecord*, uint32_t) override {}
    void dispatch(uint32_t, uint32_t, uint32_t) override {}
    void dispatchRays(const rhi::D3D12DispatchRaysRecord&) override {}
    void drawInstanced(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void drawIndexedInstanced(uint32_t, uint32_t, uint32_t, int32_t, uint32_t) override {}
    void setPipelineState(void*) override {}
    void setStateObject(void*) override {}
    void setRootSignature(bool, void*) override {}
    void setRoot32BitConstants(bool, uint32_t, uint32_t, const void*, uint32_t) override {}
    void setRootDescriptorTable(bool, uint32_t, uint64_t) override {}
    void setGraphicsRootView(rhi::RenderRootDescriptorType, uint32_t, uint64_t) override {}
    void setIndexBuffer(const uint64_t*, uint32_t, uint32_t) override {}
    void setVertexBuffers(uint32_t, uint32_t, const uint64_t*, const uint32_t*, const uint32_t*) override {}
    void setViewports(const rhi::RenderViewport*, uint32_t) override {}
    void setScissors(const rhi::RenderRect*, uint32_t) override {}
    void setRenderTargets(const uint64_t*, uint32_t, const uint64_t*) override {}
    void clearRenderTarget(uint64_t, const float*, const rhi::RenderRect*, uint32_t) override {}
    void clearDepthStencil(uint64_t, uint32_t, float, uint8_t, const rhi::RenderRect*, uint32_t) override {}
    void copyBufferRegion(void*, uint64_t, void*, uint64_t, uint64_t) override {}
    void copyTextureRegion(const rhi::D3D12CopyLocationRecord&, uint32_t, uint32_t, uint32_t,
                           const rhi::D3D12CopyLocationRecord&, const rhi::RenderBox*) override {}
    void copyResource(void*, void*) override {}
    void resolveSubresource(void*, void*, uint32_t) override {}
    void resolveSubresourceRegion(void*, uint32_t, uint32_t, void*, const rhi::RenderRect*, uint32_t, uint32_t) override {}
    void buildStructure(const rhi::D3D12StructureBuildRecord&) override {}
    void discardResource(void*) override {}
    void writeTimestamp(void*, uint32_t, void*) override {}
    void setSamplePositions(uint32_t, uint32_t, const rhi::RenderMultisamplingLocation*) override {}
    void setPrimitiveTopology(uint32_t) override {}
    void setStencilRef(uint32_t) override {}
    void setDescriptorHeaps() override {}
};

struct Buffer final : rhi::D3D12BufferBase {
    Buffer(uint64_t size, rhi::RenderBufferFlags flags) {
        spec.size = size;
        spec.flags = flags;
        // The object's own address gives each buffer a distinct, non-null handle. The sink ignores
        // its arguments, so it is never followed there.
        native = this;
        // Vertex and index buffer share this address; no memory lies behind it.
        gpuAddress = 0x10000;
    }
    // No storage exists to map, so these buffers can be bound but not filled.
    void* mapMemory(uint32_t, const void*) override { return nullptr; }
    void unmapMemory(uint32_t, const void*) override {}
    std::unique_ptr<rhi::RenderBufferFormattedView> createFormattedView(rhi::RenderFormat) override { return nullptr; }
    void setDebugName(const std::string&) override {}
};

struct Pipeline final : rhi::D3D12GraphicsPipelineBase {
    void setDebugName(const std::string&) override {}
    rhi::RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};

// Descriptor writes are dropped, so the counts filled in by the benchmark are all that describes a
// set's contents.
struct Set final : rhi::D3D12DescriptorSetBase {
    void writeBuffer(uint32_t, const rhi::RenderBuffer*, uint64_t, const rhi::RenderBufferStructuredView*,
                     const rhi::RenderBufferFormattedView*) override {}
    void writeTexture(uint32_t, const rhi::RenderTexture*, rhi::RenderTextureLayout, const rhi::RenderTextureView*) override {}
    void writeSampler(uint32_t, const rhi::RenderSampler*) override {}
    void writeAccelerationStructure(uint32_t, const rhi::RenderAccelerationStructure*) override {}
};

constexpr int kDraws = 10000;

// Each draw as the renderer records one: a descriptor set, constants, vertex
// and index buffers, a scissor, then the draw; two pipelines alternate so the
// topology and stencil caches change now and then.
void RecordTenThousandDraws(benchmark::State& state) {
    NullCalls calls;
    rhi::D3D12CommandList list(&calls, rhi::d3d12::COMMAND_LIST_TYPE_DIRECT);
    rhi::D3D12PipelineLayoutBase layout;
    // The 64 matches the sixteen four-byte floats in the constants array below; change the two
    // together.
    layout.pushConstantRanges = {rhi::RenderPushConstantRange{0, 0, 0, 64, 0}};
    layout.setCount = 1;
    // One entry per set in each table vector, in step with the set count of 1.
    layout.viewTableRootIndex = {1};
    layout.samplerTableRootIndex = {2};
    Pipeline pipelines[2];
    for (int i = 0; i < 2; i++) {
        pipelines[i].type = rhi::RenderPipelineType::GRAPHICS;
        pipelines[i].native = &pipelines[i];
        // The pipelines differ in both values, topology 4 against 5 and stencil reference 0
        // against 1, so each switch between them changes both.
        pipelines[i].topology = 4 + i;
        pipelines[i].stencilReference = i;
    }
    Set set;
    set.viewCount = 8;
    set.samplerCount = 2;
    // Large enough for the views below: 4096 bytes hold 128 vertices of 32 bytes, and 1024 bytes
    // hold 512 indices of 16 bits, of which a draw uses 96.
    Buffer vertices(4096, rhi::RenderBufferFlag::VERTEX), indices(1024, rhi::RenderBufferFlag::INDEX);
    // The target a draw needs bound, with its viewport.
    struct Framebuffer final : rhi::D3D12FramebufferBase {} framebuffer;
    framebuffer.colorHandles = {1};
    framebuffer.frameWidth = 320;
    framebuffer.frameHeight = 240;
    const rhi::RenderViewport viewport{0, 0, 320, 240, 0, 1};
    const rhi::RenderVertexBufferView vertexView{rhi::RenderBufferReference(&vertices), 4096};
    const rhi::RenderInputSlot slot{0, 32, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
    rhi::RenderIndexBufferView indexView;
    indexView.buffer = rhi::RenderBufferReference(&indices);
    indexView.size = 1024;
    indexView.format = rhi::RenderFormat::R16_UINT;
    const rhi::RenderRect scissor{0, 0, 320, 240};
    const float constants[16] = {};
    unsigned long allocations = 0;
    bool warm = false;
    for (auto _ : state) {
        counting_new::CountAllocations scope;
        list.beginRecording();
        // Bound once per recording and outside the draw loop, so the cost of these three calls is
        // spread over 10,000 draws.
        list.bindFramebuffer(&framebuffer);
        list.setViewports(&viewport, 1);
        list.bindGraphicsLayout(&layout);
        for (int d = 0; d < kDraws; d++) {
            // The pipeline changes every 64 draws: draws 0 to 63 take the first, 64 to 127 the
            // second, and 128 returns to the first. In between, the same pointer is bound again.
            list.bindPipeline(&pipelines[(d >> 6) & 1]);
            // From here to the scissor, every draw passes the same arguments, so after the first
            // draw these calls repeat what was already given.
            list.bindGraphicsDescriptorSet(&set, 0);
            list.pushGraphicsConstants(0, constants, 0, 0);
            list.bindVertexBuffers(0, &vertexView, 1, &slot);
            list.bindIndexBuffer(&indexView);
            list.setScissors(&scissor, 1);
            list.drawIndexedInstanced(96, 1, 0, 0, 0);
        }
        list.endRecording();
        // The flag is still false in the first iteration, so that one's allocations are left out,
        // though its time is counted.
        if (warm) allocations += scope.allocations();
        warm = true;
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
    // The rate divides by the elapsed seconds and the inversion turns it over, leaving nanoseconds
    // per draw. For example, 100 iterations in 0.2 s are 1,000,000 draws: 0.001 / 0.2 = 0.005,
    // inverted to 200.
    state.counters["ns_per_draw"] = benchmark::Counter(double(state.iterations()) * kDraws * 1e-9,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_after_warm_up"] = double(allocations);
}
BENCHMARK(RecordTenThousandDraws)->Unit(benchmark::kMicrosecond);

// The floor of recording: the same seven calls a draw kept as plain structs
// in a vector that stays allocated between frames.
struct RecordedCall {
    enum class Kind : uint8_t { Pipeline, Set, Constants, VertexBuffers, IndexBuffer, Scissor, Draw } kind;
    // Arguments are kept by address and not copied, so a record stays small; the second pointer is
    // used just for the input slot of a vertex buffer call.
    const void* a;
    const void* b;
    uint32_t count;
};

void RecordTenThousandPlainCalls(benchmark::State& state) {
    std::vector<RecordedCall> calls;
    // Room for 70,001 records against the 70,000 pushed, so no push reallocates inside the timed
    // loop.
    calls.reserve(7 * kDraws + 1);
    // Only the addresses go into the records, so plain integers are enough.
    const int pipelines[2] = {};
    const int set = 0;
    const float constants[16] = {};
    const rhi::RenderVertexBufferView vertexView{};
    const rhi::RenderInputSlot slot{0, 32, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
    const rhi::RenderIndexBufferView indexView;
    const rhi::RenderRect scissor{0, 0, 320, 240};
    for (auto _ : state) {
        // Clearing keeps the capacity, so each iteration writes into the same storage.
        calls.clear();
        for (int d = 0; d < kDraws; d++) {
            calls.push_back({RecordedCall::Kind::Pipeline, &pipelines[(d >> 6) & 1], nullptr, 0});
            calls.push_back({RecordedCall::Kind::Set, &set, nullptr, 0});
            calls.push_back({RecordedCall::Kind::Constants, constants, nullptr, 0});
            calls.push_back({RecordedCall::Kind::VertexBuffers, &vertexView, &slot, 1});
            calls.push_back({RecordedCall::Kind::IndexBuffer, &indexView, nullptr, 0});
            calls.push_back({RecordedCall::Kind::Scissor, &scissor, nullptr, 1});
            calls.push_back({RecordedCall::Kind::Draw, nullptr, nullptr, 96});
        }
        // Nothing reads the records back, so without these two lines the compiler could drop the
        // stores being timed.
        benchmark::DoNotOptimize(calls.data());
        benchmark::ClobberMemory();
    }
    // Counts draws, not the seven records each one takes, to match the items of the list
    // benchmark.
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(RecordTenThousandPlainCalls)->Unit(benchmark::kMicrosecond);

} // namespace
