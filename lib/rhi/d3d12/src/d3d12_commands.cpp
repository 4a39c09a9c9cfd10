/*
 * Records command lists: the renderer's barriers, binds, draws, dispatches, copies and clears are
 * judged by checks_ and the refusal helpers, then passed to D3D12 through calls_. A refused or
 * failed bind leaves a mark, and the draws or dispatches that depend on it are dropped until a
 * good bind takes the mark away. updateDrawsHeld folds the graphics marks into one hold, so a draw
 * into settled state costs a short test and one call. Recording runs from beginRecording to
 * endRecording, and both forget what the list held. Resource states live on the buffers and
 * textures themselves and carry over from one list to the next.
 */
#include "rhi/d3d12_commands.h"

#include <algorithm>
#include <cstdio>

#include "rhi/empty_requests.h"
#include "rhi/format.h"
#include "rhi/unfit_requests.h"

namespace rhi {

namespace {
uint32_t u32(auto value) { return static_cast<uint32_t>(value); }

const D3D12BufferBase* asBuffer(const RenderBuffer* buffer) { return static_cast<const D3D12BufferBase*>(buffer); }
const D3D12TextureBase* asTexture(const RenderTexture* texture) { return static_cast<const D3D12TextureBase*>(texture); }
void* nativeOf(const RenderBuffer* buffer) { return buffer ? asBuffer(buffer)->native : nullptr; }
void* nativeOf(const RenderTexture* texture) { return texture ? asTexture(texture)->native : nullptr; }

// Reused so that its capacity survives between calls, with one vector per thread so that lists
// recorded on different threads do not share it. insertBarriers empties it before use.
thread_local std::vector<D3D12BarrierRecord> tBarriers;
// The slots a view can name: the limit the checks hold every list to.
constexpr uint32_t kVertexSlots = CommandLimits{}.vertexSlots;

// A buffer that could not be made holds nothing to bind.
const RenderBufferSpec* boundSpec(const RenderBuffer* buffer) { return asBuffer(buffer)->native != nullptr ? &asBuffer(buffer)->spec : nullptr; }

const RenderTextureSpec& textureSpecOf(const RenderTexture* texture) { return asTexture(texture)->spec; }
// Null for a texture location, so the buffer role check sees just the buffers that take part. A
// footprint location must name a buffer, which is why copyTextureRegion calls this after its fit
// check.
const RenderBufferSpec* footprintSpec(const RenderTextureCopyLocation& location) {
    return location.type == RenderTextureCopyType::PLACED_FOOTPRINT ? &asBuffer(location.buffer)->spec : nullptr;
}

// Tolerates a missing texture or buffer by leaving the target's default, because copyTextureRegion
// builds these as arguments of the very check that judges the locations.
CopyTarget copyTarget(const RenderTextureCopyLocation& location) {
    CopyTarget target;
    if (location.texture) target.texture = &asTexture(location.texture)->spec;
    if (location.buffer) target.bufferBytes = asBuffer(location.buffer)->spec.size;
    return target;
}
} // namespace

// Stages and access are mostly compared for equality, not tested bit by bit, so a mixed mask
// misses the narrow cases. COPY with WRITE gives COPY_DEST, while COPY and COMPUTE together with
// WRITE on a plain buffer fall through to COMMON.
uint32_t bufferBarrierState(const RenderBufferSpec& spec, RenderBarrierStages stages, RenderBufferAccessBits access) {
    using namespace d3d12;
    // Comes before the stage tests because D3D12 requires a buffer holding acceleration structures
    // to stay in this one state for its whole life.
    if (spec.flags & RenderBufferFlag::ACCELERATION_STRUCTURE) return RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE;
    if (stages == RenderBarrierStage::COPY) {
        if (access == RenderBufferAccess::WRITE) return RESOURCE_STATE_COPY_DEST;
        if (access == RenderBufferAccess::READ) return RESOURCE_STATE_COPY_SOURCE;
    }
    // A bit test here, so READ and WRITE together count as well: a structure build both reads and
    // writes its scratch memory through unordered access.
    if ((spec.flags & RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH) && (access & RenderBufferAccess::WRITE)) {
        return RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (stages == (RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE) && access == RenderBufferAccess::READ) {
        return RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    if (stages == RenderBarrierStage::GRAPHICS && access == RenderBufferAccess::READ) {
        if (spec.flags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) return RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        if (spec.flags & RenderBufferFlag::INDEX) return RESOURCE_STATE_INDEX_BUFFER;
        return RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    // D3D12 promotes a buffer out of COMMON by itself at its next use, so combinations without a
    // rule above can end here.
    return RESOURCE_STATE_COMMON;
}

uint32_t textureBarrierState(RenderTextureFlags flags, RenderTextureLayout layout, RenderBarrierStages stages) {
    using namespace d3d12;
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        // D3D12 accepts the unordered-access state just for textures created with that flag, so a
        // GENERAL texture without it goes to COMMON.
        return (flags & RenderTextureFlag::UNORDERED_ACCESS) ? RESOURCE_STATE_UNORDERED_ACCESS : RESOURCE_STATE_COMMON;
    case RenderTextureLayout::SHADER_READ:
        if (stages == RenderBarrierStage::GRAPHICS) return RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        if (stages == RenderBarrierStage::COMPUTE) return RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        // Reached when the stages are anything but exactly GRAPHICS or exactly COMPUTE. Both read
        // states are joined, so either kind of shader may sample without another barrier.
        return RESOURCE_STATE_PIXEL_SHADER_RESOURCE | RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    case RenderTextureLayout::COLOR_WRITE: return RESOURCE_STATE_RENDER_TARGET;
    case RenderTextureLayout::DEPTH_WRITE: return RESOURCE_STATE_DEPTH_WRITE;
    case RenderTextureLayout::DEPTH_READ:
        // Read states may be combined in D3D12, which lets a depth target be tested against and
        // sampled in the same pass without a transition between.
        return RESOURCE_STATE_DEPTH_READ | RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE | RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    case RenderTextureLayout::COPY_SOURCE: return RESOURCE_STATE_COPY_SOURCE;
    case RenderTextureLayout::COPY_DEST: return RESOURCE_STATE_COPY_DEST;
    case RenderTextureLayout::RESOLVE_SOURCE: return RESOURCE_STATE_RESOLVE_SOURCE;
    case RenderTextureLayout::RESOLVE_DEST: return RESOURCE_STATE_RESOLVE_DEST;
    default: return RESOURCE_STATE_COMMON;
    }
}

// Modes other than MIN and MAX become AVERAGE. resolveTextureRegion has its mode judged by
// refuseResolveMode before it asks here.
uint32_t resolveMode(RenderResolveMode mode) {
    switch (mode) {
    case RenderResolveMode::MIN: return d3d12::RESOLVE_MODE_MIN;
    case RenderResolveMode::MAX: return d3d12::RESOLVE_MODE_MAX;
    default: return d3d12::RESOLVE_MODE_AVERAGE;
    }
}

// Describes one side of a copy, either a placed footprint in a buffer or a subresource of a
// texture. Block-compressed footprints are measured in blocks of 4 by 4 texels: 10 by 10 texels
// with a row width of 10 and 16-byte blocks become 12 by 12, with 3 rows of 48 bytes.
D3D12CopyLocationRecord copyLocationRecord(const RenderTextureCopyLocation& location) {
    D3D12CopyLocationRecord out;
    if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const RenderTextureCopyPlacedFootprint& f = location.placedFootprint;
        out.resource = nativeOf(location.buffer);
        out.type = d3d12::TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        out.offset = f.offset;
        out.format = toDxgiFormat(f.format);
        const bool blocks = formatIsBlockCompressed(f.format);
        out.width = blocks ? (f.width + 3) & ~3u : f.width;
        out.height = blocks ? (f.height + 3) & ~3u : f.height;
        out.depth = f.depth;
        const uint32_t units = blocks ? (f.rowWidth + 3) / 4 : f.rowWidth;
        // The pitch comes from rowWidth, the distance between rows in the buffer, and rowBytes
        // from width, the part of a row that is copied. At 4 bytes a texel, a row width of 64 and
        // a width of 16 give a pitch of 256 and 64 row bytes.
        out.rowPitch = formatBlockBytes(f.format) * units;
        out.rowBytes = formatBlockBytes(f.format) * (blocks ? (f.width + 3) / 4 : f.width);
        out.rowCount = blocks ? (f.height + 3) / 4 : f.height;
        // The region starts as the whole footprint. narrowFootprintRegion cuts it down when the
        // buffer is the destination and the copy writes less.
        out.regionRowBytes = out.rowBytes;
        out.regionRows = out.rowCount;
        out.regionSlices = out.depth;
    } else {
        const D3D12TextureBase* texture = location.texture ? asTexture(location.texture) : nullptr;
        out.resource = texture ? texture->native : nullptr;
        out.type = d3d12::TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        // Subresources are numbered mip by mip within each array slice, so the mip count is the
        // stride between slices: mip 2 of slice 3 in a texture with 5 mips is 2 + 3 * 5 = 17.
        // Without a texture a count of 1 stands in and the resource stays null.
        const uint32_t mips = texture ? textureMipCount(texture->spec) : 1;
        out.subresource = location.subresource.mipLevel + location.subresource.arrayIndex * mips;
    }
    return out;
}

// Limits the footprint's region to what a copy into the buffer writes, so the rest of each row and
// the other rows can be told apart from it. The start rounds down and the end rounds up to whole
// blocks: x 4 and width 6 with 4-texel blocks cover columns 1 to 2, which is an offset of 16 and a
// length of 32 at 16 bytes a block.
void narrowFootprintRegion(D3D12CopyLocationRecord& footprint, RenderFormat format, const CopyRegion& written) {
    const bool blocks = formatIsBlockCompressed(format);
    const uint32_t block = blocks ? 4 : 1;
    const uint32_t firstColumn = written.x / block, endColumn = (written.x + written.width + block - 1) / block;
    footprint.regionRowOffset = formatBlockBytes(format) * firstColumn;
    footprint.regionRowBytes = formatBlockBytes(format) * (endColumn - firstColumn);
    footprint.regionFirstRow = written.y / block;
    footprint.regionRows = (written.y + written.height + block - 1) / block - footprint.regionFirstRow;
    footprint.regionFirstSlice = written.z;
    footprint.regionSlices = written.depth;
}

// One misaligned value is enough, and texture locations never qualify. D3D12 takes row pitches in
// multiples of 256 bytes, so a row of 100 texels at 4 bytes, with a pitch of 400, needs staging,
// while one of 128 texels has a fitting pitch of 512.
bool footprintNeedsStaging(const D3D12CopyLocationRecord& record) {
    return record.type == d3d12::TEXTURE_COPY_TYPE_PLACED_FOOTPRINT &&
           (record.rowPitch % kD3D12RowPitchAlignment != 0 || record.offset % kD3D12FootprintOffsetAlignment != 0);
}

D3D12DispatchRaysRecord dispatchRaysRecord(uint64_t tableAddress, const RenderShaderBindingGroups& groups,
                                           uint32_t width, uint32_t height, uint32_t depth) {
    // An empty group gets address 0, D3D12's way of saying that the table is absent. Otherwise the
    // start index moves the address by whole records: table 0x10000, offset 256, index 2 and
    // stride 64 give 0x10180. The widening to 64 bits keeps index times stride from wrapping.
    auto start = [&](const RenderShaderBindingGroupInfo& g) {
        return g.size == 0 ? 0 : tableAddress + g.offset + uint64_t(g.startIndex) * g.stride;
    };
    // The ray generation entry has no stride because D3D12 launches exactly one such record per
    // dispatch.
    return D3D12DispatchRaysRecord{start(groups.rayGen), groups.rayGen.size,
                                   start(groups.miss), groups.miss.size, groups.miss.stride,
                                   start(groups.hitGroup), groups.hitGroup.size, groups.hitGroup.stride,
                                   start(groups.callable), groups.callable.size, groups.callable.stride,
                                   width, height, depth};
}

// `calls` may be null. Such a list still runs many of the argument checks but records nothing, so
// each method tests the pointer before using it.
D3D12CommandList::D3D12CommandList(D3D12ListCalls* calls, uint32_t listType) : calls_(calls), listType_(listType) {}

// A list that was reset starts without pipeline, root signatures, targets or tables, so anything
// remembered from the last recording would make a later bind look redundant and be skipped. The
// refusal marks go too, as they belong to binds of the old recording.
void D3D12CommandList::forgetRecordingState() {
    framebuffer_ = nullptr;
    framebufferPositionsApplied_ = false;
    computeLayout_ = nullptr;
    graphicsLayout_ = nullptr;
    graphicsPipeline_ = nullptr;
    computePipeline_ = nullptr;
    raytracingPipeline_ = nullptr;
    boundKind_ = RenderPipelineType::UNKNOWN;
    framebufferRefused_ = false;
    graphicsSetsRefused_.clear();
    computeSetsRefused_.clear();
    heapsSet_ = false;
    refusedPipelineKinds_ = 0;
    topology_ = 0;
    stencilReference_ = 0;
    framebufferRefusedAtBind_ = false;
    forgetRecordedState();
    // Has to come last: it reads the pipeline, framebuffer and refusal fields cleared above.
    updateDrawsHeld();
}

// Forgets what D3D12 is known to hold but keeps the renderer's own bindings, such as
// graphicsPipeline_. With boundKind_ UNKNOWN and topology_ 0, the next draw or dispatch sends its
// pipeline again instead of trusting the old one.
void D3D12CommandList::forgetRecordedState() {
    checks_.forgetRecorded();
    std::fill(std::begin(graphicsSetsRecorded_), std::end(graphicsSetsRecorded_), nullptr);
    boundKind_ = RenderPipelineType::UNKNOWN;
    topology_ = 0;
}

// Must run after a change to any of the fields read here. The draw functions trust a clear hold
// and skip drawReady, so a stale one would let a draw through without a pipeline or framebuffer.
// Refused compute sets are left out because draws do not read them.
void D3D12CommandList::updateDrawsHeld() {
    const bool held = !calls_ || pipelineRefused(RenderPipelineType::GRAPHICS) || graphicsPipeline_ == nullptr || framebuffer_ == nullptr ||
                      framebufferRefused_ || !graphicsSetsRefused_.empty();
    checks_.holdDraws(held ? 1u << CommandChecks::kBackEndHoldShift : 0);
}

void D3D12CommandList::beginRecording() {
    checks_.beginRecording();
    // Runs before the null test on purpose: without calls_ the hold is what keeps the short draw
    // path from reaching the null pointer.
    updateDrawsHeld();
    if (!calls_) return;
    forgetRecordingState();
    calls_->reset();
}

void D3D12CommandList::endRecording() {
    checks_.endRecording();
    if (!calls_) return;
    // The positions go back to the default before close, since a closed list takes no more
    // commands, and the flag is cleared so the next recording starts without custom positions.
    if (customPositions_) {
        calls_->setSamplePositions(0, 0, nullptr);
        customPositions_ = false;
    }
    calls_->close();
    forgetRecordingState();
}

// Sets the texture's own sample positions for the command that follows, or takes away those left
// by another texture when it has none. A null texture counts as having none.
void D3D12CommandList::applySamplePositions(const D3D12TextureBase* texture) {
    if (texture && texture->hasSampleLocations()) {
        // D3D12 takes at most 16 positions here. The pattern covers a single pixel, which is the 1
        // in the call below, and repeats over the target.
        const uint32_t samples = std::min<uint32_t>(texture->spec.multisampling.sampleCount, 16);
        calls_->setSamplePositions(samples, 1, texture->spec.multisampling.sampleLocations);
        customPositions_ = true;
    } else {
        clearSamplePositions();
    }
}

// Does nothing unless custom positions are set, so callers can run it freely after a copy or
// resolve. A count of 0 with no positions restores D3D12's standard pattern.
void D3D12CommandList::clearSamplePositions() {
    if (!customPositions_) return;
    calls_->setSamplePositions(0, 0, nullptr);
    customPositions_ = false;
    // The framebuffer's depth target may need its own positions, so the next draw or clear has to
    // apply them again.
    framebufferPositionsApplied_ = false;
}

void D3D12CommandList::insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                      uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                      uint32_t textureBarriersCount) {
    if (checks_.refuseBarriers(bufferBarriers, bufferBarriersCount, textureBarriers, textureBarriersCount, textureSpecOf) || !calls_) return;
    // A copy queue knows no other states: nothing is recorded, but the
    // states are remembered so that the next list starts from them.
    const bool record = listType_ != d3d12::COMMAND_LIST_TYPE_COPY;
    // The barriers are gathered and sent in one call at the end. For each resource the target
    // state is compared with the one remembered on it, and the new one is stored even when no
    // barrier results.
    tBarriers.clear();
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<D3D12BufferBase*>(bufferBarriers[i].buffer);
        if (refuseWithoutBuffers(buffer, buffer, "barrier", "it is not recorded")) continue;
        const uint32_t target = bufferBarrierState(buffer->spec, stages, bufferBarriers[i].accessBits);
        // No transition is needed, but structure and scratch buffers still get a UAV barrier. One
        // build must finish writing before the next one reads or reuses the memory, and the state
        // alone cannot express that.
        if (target == buffer->state) {
            if (buffer->spec.flags &
                (RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH)) {
                tBarriers.push_back({d3d12::RESOURCE_BARRIER_TYPE_UAV, buffer->native, 0, 0});
            }
        } else {
            tBarriers.push_back({d3d12::RESOURCE_BARRIER_TYPE_TRANSITION, buffer->native, buffer->state, target});
        }
        // The state follows the order of recording, not of execution. Lists that use the same
        // resource therefore have to be executed in the order they were recorded, or a barrier
        // will name a wrong state before it.
        buffer->state = target;
    }
    bool sampleLocationTargets = false;
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<D3D12TextureBase*>(textureBarriers[i].texture);
        if (refuseWithoutTextures(texture, texture, "barrier", "it is not recorded")) continue;
        const uint32_t target = textureBarrierState(texture->spec.flags, textureBarriers[i].layout, stages);
        D3D12BarrierRecord barrier{};
        bool produced = false;
        // Staying in the same state still needs a UAV barrier for a texture with unordered access,
        // so that the writes before it are visible to the accesses after it. Other textures need
        // nothing.
        if (target == texture->state) {
            if (texture->spec.flags & RenderTextureFlag::UNORDERED_ACCESS) {
                barrier = {d3d12::RESOURCE_BARRIER_TYPE_UAV, texture->native, 0, 0};
                produced = true;
            }
        } else {
            barrier = {d3d12::RESOURCE_BARRIER_TYPE_TRANSITION, texture->native, texture->state, target};
            produced = true;
        }
        texture->state = target;
        // Kept beside the state because several layouts can share one: GENERAL without unordered
        // access and the layouts without a case of their own all map to COMMON.
        texture->layout = u32(textureBarriers[i].layout);
        if (!produced || !record) continue;
        // A multisampled depth target with its own sample positions must
        // change state under those positions, so its barrier goes alone.
        if ((texture->spec.flags & RenderTextureFlag::DEPTH_TARGET) && texture->spec.multisampling.sampleCount > 1 &&
            texture->hasSampleLocations()) {
            // These barriers are recorded at once, ahead of those gathered in tBarriers.
            applySamplePositions(texture);
            calls_->resourceBarriers(&barrier, 1);
            sampleLocationTargets = true;
        } else {
            tBarriers.push_back(barrier);
        }
    }
    // One reset after the loop serves all such targets, as each applySamplePositions replaced the
    // positions of the one before. The bound framebuffer then applies its own again at the next
    // draw or clear.
    if (sampleLocationTargets && customPositions_) {
        calls_->setSamplePositions(0, 0, nullptr);
        customPositions_ = false;
        framebufferPositionsApplied_ = false;
    }
    if (record && !tBarriers.empty()) calls_->resourceBarriers(tBarriers.data(), u32(tBarriers.size()));
}

// State objects and pipeline states go through different calls but replace each other on a D3D12
// list. boundKind_ remembers which kind is there, so that a draw after a dispatch, or the reverse,
// knows to send its own again.
void D3D12CommandList::bindKind(const D3D12Pipeline* pipeline) {
    if (pipeline->type == RenderPipelineType::RAYTRACING) calls_->setStateObject(pipeline->native);
    else calls_->setPipelineState(pipeline->native);
    boundKind_ = pipeline->type;
}

// A dispatch runs the compute (or ray-tracing) pipeline last bound, even when
// a graphics pipeline was bound after it.
bool D3D12CommandList::prepareDispatch(RenderPipelineType kind) {
    // Ray tracing has its own check point and pipeline but shares the compute sets, so a refused
    // compute set stops both kinds.
    const CommandBindPoint point = kind == RenderPipelineType::RAYTRACING ? CommandBindPoint::RAYTRACING : CommandBindPoint::COMPUTE;
    // What was refused at its bind ends the dispatch here, before the test for a pipeline that was
    // never bound. Nothing is recorded in either case.
    if (!calls_ || pipelineRefused(kind) || !computeSetsRefused_.empty() || checks_.pointHeld(point)) return false;
    const D3D12Pipeline* pipeline = kind == RenderPipelineType::RAYTRACING ? raytracingPipeline_ : computePipeline_;
    if (refuseWithoutPipeline(pipeline != nullptr, kind)) return false;
    // A draw may have put the graphics pipeline on the list since, and the comparison avoids
    // sending the same one for each of a run of dispatches.
    if (boundKind_ != kind) bindKind(pipeline);
    return true;
}

void D3D12CommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) {
    checks_.pass();
    // The sizes are judged first, so a refused dispatch does not disturb the pipeline on the list.
    if (!checks_.refuseDispatch(x, y, z) && prepareDispatch(RenderPipelineType::COMPUTE)) calls_->dispatch(x, y, z);
}

void D3D12CommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                                 const RenderShaderBindingGroups& shaderBindingGroups) {
    checks_.pass();
    if (!prepareDispatch(RenderPipelineType::RAYTRACING)) return;
    calls_->dispatchRays(dispatchRaysRecord(d3d12Address(shaderBindingTable), shaderBindingGroups, width, height, depth));
}

// Sample positions are applied at the first draw or clear instead of at the bind, because a
// barrier, copy or resolve in between may change them. Without a depth target the positions are
// left as they are.
void D3D12CommandList::applyFramebufferPositions() {
    if (framebuffer_ && !framebufferPositionsApplied_) {
        if (framebuffer_->depthTarget) applySamplePositions(framebuffer_->depthTarget);
        // Set after the call above, since a depth target without positions of its own leads to
        // clearSamplePositions, which may lower this flag.
        framebufferPositionsApplied_ = true;
    }
}

// The draw's checks before its own (the index range): what was refused at
// its bind drops it silently, what was never bound with a line.
bool D3D12CommandList::drawReady() {
    if (!calls_ || pipelineRefused(RenderPipelineType::GRAPHICS) || framebufferRefused_ || !graphicsSetsRefused_.empty()) {
        return false;
    }
    if (refuseWithoutPipeline(graphicsPipeline_ != nullptr, RenderPipelineType::GRAPHICS)) [[unlikely]] {
        return false;
    }
    // framebufferRefusedAtBind_ lets the check tell a framebuffer that was turned away at its bind
    // from one that was never bound.
    return !checks_.refuseWithoutFramebuffer(framebuffer_ != nullptr, framebufferRefusedAtBind_);
}

// Brings the list up to the bound pipeline and framebuffer and sends just what differs. Both must
// be there: callers get here with the hold clear or after drawReady has passed, and the pipeline
// is used without a test.
void D3D12CommandList::prepareDraw() {
    if (boundKind_ != RenderPipelineType::GRAPHICS) bindKind(graphicsPipeline_);
    // D3D12 keeps topology and stencil reference on the list and not in the pipeline state, so two
    // pipelines may need them changed even though the rest came with bindKind.
    if (graphicsPipeline_->topology != topology_) {
        calls_->setPrimitiveTopology(graphicsPipeline_->topology);
        topology_ = graphicsPipeline_->topology;
    }
    if (graphicsPipeline_->stencilReference != stencilReference_) {
        calls_->setStencilRef(graphicsPipeline_->stencilReference);
        stencilReference_ = graphicsPipeline_->stencilReference;
    }
    applyFramebufferPositions();
}

// The usual draw, into state all set and all recorded, is a test of that
// and the call; the rest goes to the functions after these.
void D3D12CommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                                     uint32_t startInstanceLocation) {
    checks_.pass();
    if (checks_.drawsHeld() || !drawPrepared()) [[unlikely]] {
        drawPreparing(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
        return;
    }
    calls_->drawInstanced(vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void D3D12CommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                            uint32_t startIndexLocation, int32_t baseVertexLocation,
                                            uint32_t startInstanceLocation) {
    checks_.pass();
    // A range that does not fit is not refused here. It leads to the function below, where
    // refuseIndexedDraw gives the verdict.
    if (checks_.drawsHeld() || !checks_.indexedFits(indexCountPerInstance, startIndexLocation) || !drawPrepared()) [[unlikely]] {
        drawIndexedPreparing(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation, startInstanceLocation);
        return;
    }
    calls_->drawIndexedInstanced(indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                                 startInstanceLocation);
}

void D3D12CommandList::drawPreparing(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance) {
    // There are two ways in: the draws are held, which needs the full checks, or the state is
    // merely not sent yet, which needs just prepareDraw. A held draw that passes both checks is
    // still recorded.
    if (checks_.drawsHeld() && (!drawReady() || checks_.refuseDraw())) return;
    prepareDraw();
    calls_->drawInstanced(vertexCount, instanceCount, startVertex, startInstance);
}

void D3D12CommandList::drawIndexedPreparing(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex,
                                            uint32_t startInstance) {
    // As in drawPreparing, but an index range that does not fit also calls for the full checks.
    // The range is judged after drawReady, so a draw already dropped for its pipeline, sets or
    // framebuffer does not get that far.
    if ((checks_.drawsHeld() || !checks_.indexedFits(indexCount, startIndex)) &&
        (!drawReady() || checks_.refuseIndexedDraw(indexCount, startIndex))) {
        return;
    }
    prepareDraw();
    calls_->drawIndexedInstanced(indexCount, instanceCount, startIndex, baseVertex, startInstance);
}

void D3D12CommandList::bindPipeline(const RenderPipeline* pipeline) {
    // The graphics pipeline D3D12 holds already, bound again draw after
    // draw: a comparison, with no registers of its own.
    checks_.pass();
    // Each test guards a case where the pointer matches but the bind is still needed. A dispatch
    // may have replaced the pipeline on the list, and after a refused graphics pipeline
    // graphicsPipeline_ still names the one before it, so binding that one again has to go on and
    // clear the mark.
    if (pipeline != nullptr && pipeline == graphicsPipeline_ && boundKind_ == RenderPipelineType::GRAPHICS &&
        !pipelineRefused(RenderPipelineType::GRAPHICS) && calls_) [[likely]] {
        return;
    }
    bindNewPipeline(pipeline);
}

void D3D12CommandList::bindNewPipeline(const RenderPipeline* pipeline) {
    if (checks_.refuseNullPipeline(pipeline)) {
        // A null pipeline has no type to tell which kind was meant, so all kinds are marked. A
        // later good bind clears the bit of its own kind alone.
        refusedPipelineKinds_ = ~0u;
        updateDrawsHeld();
        return;
    }
    if (!calls_) return;
    const auto* p = static_cast<const D3D12Pipeline*>(pipeline);
    // One bit per pipeline type, so a refused compute pipeline does not stop draws and a refused
    // graphics pipeline does not stop dispatches.
    const uint32_t kind = 1u << uint32_t(p->type);
    if (!p->native) {
        // Binding a null state would leave the list with whatever state the
        // driver makes of it, and binding nothing would leave the previous
        // pipeline of its kind in place: the draws or dispatches that follow
        // are dropped instead.
        std::fputs("The pipeline has no pipeline state; nothing is bound.\n", stderr);
        refusedPipelineKinds_ |= kind;
        updateDrawsHeld();
        return;
    }
    refusedPipelineKinds_ &= ~kind;
    // The pointer is remembered without ownership, and draws and dispatches read it later, so the
    // pipeline must outlive the recording.
    switch (p->type) {
    case RenderPipelineType::COMPUTE: computePipeline_ = p; break;
    case RenderPipelineType::GRAPHICS: graphicsPipeline_ = static_cast<const D3D12GraphicsPipelineBase*>(p); break;
    case RenderPipelineType::RAYTRACING: raytracingPipeline_ = p; break;
    // A type without a slot here clears its own mark but sends nothing to the list.
    default: updateDrawsHeld(); return;
    }
    updateDrawsHeld();
    bindKind(p);
}

void D3D12CommandList::bindComputeLayout(const RenderPipelineLayout* pipelineLayout) {
    // Stored before the check, so after a null layout the later pushes and set binds see that
    // there is none and do not use the layout before it.
    computeLayout_ = static_cast<const D3D12PipelineLayoutBase*>(pipelineLayout);
    // A null layout keeps the refused sets' marks: the next layout may hold
    // them still.
    if (checks_.refuseLayout(CommandBindPoint::COMPUTE, pipelineLayout) || !calls_) return;
    // Set indexes past the new layout's count can no longer be read, so a mark left there must not
    // go on dropping dispatches.
    forgetRefusedSetsBeyond(computeSetsRefused_, computeLayout_->setCount);
    // False selects the compute root signature, which ray tracing uses too.
    calls_->setRootSignature(false, computeLayout_->native);
}

void D3D12CommandList::bindGraphicsLayout(const RenderPipelineLayout* pipelineLayout) {
    graphicsLayout_ = static_cast<const D3D12PipelineLayoutBase*>(pipelineLayout);
    // A root signature set anew leaves no table of the last one.
    std::fill(std::begin(graphicsSetsRecorded_), std::end(graphicsSetsRecorded_), nullptr);
    if (checks_.refuseLayout(CommandBindPoint::GRAPHICS, pipelineLayout) || !calls_) return;
    forgetRefusedSetsBeyond(graphicsSetsRefused_, graphicsLayout_->setCount);
    // Forgetting marks may have removed the last reason to hold the draws.
    updateDrawsHeld();
    calls_->setRootSignature(true, graphicsLayout_->native);
}

void D3D12CommandList::push(bool graphics, const D3D12PipelineLayoutBase* layout, uint32_t rangeIndex, const void* data,
                            uint32_t offset, uint32_t size) {
    // Checked before the range is looked up, so the size passed on for a bad index is 0 and the
    // vector is not read past its end.
    const bool rangeExists = layout != nullptr && rangeIndex < layout->pushConstantRanges.size();
    if (checks_.refusePush(layout != nullptr, rangeExists, rangeExists ? layout->pushConstantRanges[rangeIndex].size : 0, data, offset, size) ||
        !calls_) {
        return;
    }
    // The range index is passed on as it is, without a lookup like the one the descriptor tables
    // have in viewTableRootIndex.
    calls_->setRoot32BitConstants(graphics, rangeIndex, pushValueCount(layout->pushConstantRanges[rangeIndex], size), data,
                                  pushValueOffset(offset));
}

void D3D12CommandList::pushComputeConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    push(false, computeLayout_, rangeIndex, data, offset, size);
}

// A draw's constants usually go where the last ones went: the values and
// their place worked out then are used again.
void D3D12CommandList::pushGraphicsConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    // The kept count and offset hold just for the layout, range, offset and size they were worked
    // out from, which pushAgain compares. The data itself is sent each time.
    if (checks_.pushAgain(graphicsLayout_, rangeIndex, data, offset, size) && calls_) [[likely]] {
        calls_->setRoot32BitConstants(true, rangeIndex, keptPushValues_, data, keptPushValueOffset_);
        return;
    }
    pushNewGraphicsConstants(rangeIndex, data, offset, size);
}

void D3D12CommandList::pushNewGraphicsConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    const D3D12PipelineLayoutBase* layout = graphicsLayout_;
    const bool rangeExists = layout != nullptr && rangeIndex < layout->pushConstantRanges.size();
    // A push that is refused leaves the kept values as they were, so a later repeat of the last
    // good push can still use them.
    if (checks_.refuseNewPush(layout != nullptr, rangeExists, rangeExists ? layout->pushConstantRanges[rangeIndex].size : 0, data, offset,
                              size) ||
        !calls_) {
        return;
    }
    // These two and the keepGraphicsPush below belong together: once the checks say a push is the
    // same again, these values are used without being worked out anew.
    keptPushValues_ = pushValueCount(layout->pushConstantRanges[rangeIndex], size);
    keptPushValueOffset_ = pushValueOffset(offset);
    checks_.keepGraphicsPush(layout, rangeIndex, offset, size);
    calls_->setRoot32BitConstants(true, rangeIndex, keptPushValues_, data, keptPushValueOffset_);
}


// Binds a set for graphics or compute by pointing root tables at its descriptors. A set that is
// null or failed leaves a mark at its index, which drops the draws or dispatches that follow, and
// a good set bound there takes it away.
void D3D12CommandList::bindSet(bool graphics, const D3D12PipelineLayoutBase* layout, RenderDescriptorSet* descriptorSet,
                               uint32_t setIndex) {
    const auto* set = static_cast<const D3D12DescriptorSetBase*>(descriptorSet);
    if (!calls_) return;
    // An index the layout does not have returns before anything is marked or recorded, which also
    // keeps the root index lookups below in range.
    if (refuseUnfitSetIndex(layout != nullptr, layout ? layout->setCount : 0, setIndex)) return;
    std::vector<uint32_t>& refused = graphics ? graphicsSetsRefused_ : computeSetsRefused_;
    // The null check has to come first, as it keeps failed from being read through a null pointer.
    const bool failed = checks_.refuseNullSet(descriptorSet) || set->failed;
    // Its tables would point at another set's descriptors, or leave the
    // previous set's bound: what reads this set is dropped instead.
    if (failed && descriptorSet != nullptr) std::fputs("The descriptor set has no descriptors; nothing is bound.\n", stderr);
    // With no failure now and no marks from before there is nothing to update, so the usual bind
    // skips the search. The draw hold depends on graphics sets alone.
    if ((failed || !refused.empty()) && markRefusedSet(refused, setIndex, failed) && graphics) updateDrawsHeld();
    // A failed set stores null, so binding the earlier good set again is not mistaken for a repeat
    // and does reach the list.
    if (graphics && setIndex < kRecordedSets) graphicsSetsRecorded_[setIndex] = failed ? nullptr : set;
    if (failed) return;
    // D3D12 needs the heaps on the list before a table may point into them.
    setDescriptorHeaps();
    // Views and samplers live in separate D3D12 heaps, so a set can need two tables. An empty part
    // is skipped.
    if (set->viewCount > 0) {
        calls_->setRootDescriptorTable(graphics, layout->viewTableRootIndex[setIndex], set->viewGpuHandle);
    }
    if (set->samplerCount > 0) {
        calls_->setRootDescriptorTable(graphics, layout->samplerTableRootIndex[setIndex], set->samplerGpuHandle);
    }
}

void D3D12CommandList::bindComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    checks_.pass();
    bindSet(false, computeLayout_, descriptorSet, setIndex);
}

void D3D12CommandList::bindGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    checks_.pass();
    // A set this list recorded at that index under the layout bound since,
    // which left no refusal there: D3D12 holds its tables still.
    if (setIndex < kRecordedSets && descriptorSet != nullptr && graphicsSetsRecorded_[setIndex] == descriptorSet) return;
    bindSet(true, graphicsLayout_, descriptorSet, setIndex);
}

void D3D12CommandList::bindGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) {
    if (checks_.refuseRootDescriptor(graphicsLayout_ != nullptr, rootDescriptorIndex,
                                     graphicsLayout_ ? u32(graphicsLayout_->rootDescriptors.size()) : 0) ||
        !calls_) {
        return;
    }
    // Root descriptors are numbered on their own by the renderer. The slot gives the place in the
    // root signature and the kind of view, and a type outside the three below records nothing.
    const D3D12RootDescriptorSlot& slot = graphicsLayout_->rootDescriptors[rootDescriptorIndex];
    switch (slot.type) {
    case RenderRootDescriptorType::CONSTANT_BUFFER:
    case RenderRootDescriptorType::SHADER_RESOURCE:
    case RenderRootDescriptorType::UNORDERED_ACCESS:
        calls_->setGraphicsRootView(slot.type, slot.rootIndex, d3d12Address(bufferReference));
        break;
    default: break;
    }
}

// D3D12 runs ray tracing on the compute root signature. Layout, constants and sets are therefore
// shared, and binding a ray-tracing layout replaces the compute one, so a dispatch afterwards
// needs its own bound again.
void D3D12CommandList::bindRaytracingLayout(const RenderPipelineLayout* pipelineLayout) { bindComputeLayout(pipelineLayout); }

void D3D12CommandList::pushRaytracingConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    pushComputeConstants(rangeIndex, data, offset, size);
}

void D3D12CommandList::bindRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindComputeDescriptorSet(descriptorSet, setIndex);
}

// The binds below run several times per draw: the usual one is the checks'
// comparison with what they judged last and a return; what D3D12 does not
// have yet goes to the functions beside them.
void D3D12CommandList::bindIndexBuffer(const RenderIndexBufferView* view) {
    if (checks_.indexBufferAgain(view)) return;
    bindNewIndexBuffer(view);
}

void D3D12CommandList::bindNewIndexBuffer(const RenderIndexBufferView* view) {
    // The checks run before calls_ is tested, so the view is judged even on a list that records
    // nothing.
    if (checks_.refuseNewIndexBuffer(view, boundSpec) || !calls_) return;
    const uint64_t address = d3d12Address(view->buffer);
    calls_->setIndexBuffer(&address, view->size, toDxgiFormat(view->format));
}

namespace {
// A D3D12 vertex view carries its stride, which the slots give.
uint32_t slotStride(const RenderInputSlot* inputSlots, uint32_t count, uint32_t slot) {
    // Matches by slot index, not by position, and the first match wins. A slot that is not listed,
    // or no list at all, gives stride 0, with which D3D12 reads the same element for each vertex.
    for (uint32_t s = 0; inputSlots != nullptr && s < count; s++) {
        if (inputSlots[s].index == slot) return inputSlots[s].stride;
    }
    return 0;
}
} // namespace

void D3D12CommandList::bindVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                         const RenderInputSlot* inputSlots) {
    // The same views again are what D3D12 has, unless their strides changed.
    // The slots are told in the order of the views, as the renderer tells
    // them; in another order they are looked up and recorded again.
    if (checks_.vertexBuffersAgain(startSlot, views, viewCount)) {
        // The checks kept these slots, so they are among the first few.
        const uint32_t* kept = keptStrides_ + startSlot;
        // Gathers differences without branching, and any bit left means the views must be recorded
        // again. With start slot 2, the entry at i = 1 should name slot 3, as 3 - 2 - 1 is 0. Slot
        // 4 leaves 1, a lower slot wraps to a large value, and equal strides cancel in the
        // exclusive or.
        uint32_t differ = 0;
        if (inputSlots == nullptr) {
            // Without slots the strides would be recorded as 0, so any kept stride other than 0 is
            // a difference.
            for (uint32_t i = 0; i < viewCount; i++) differ |= kept[i];
        } else {
            for (uint32_t i = 0; i < viewCount; i++) differ |= (inputSlots[i].index - startSlot - i) | (inputSlots[i].stride ^ kept[i]);
        }
        if (differ == 0) return;
    }
    bindNewVertexBuffers(startSlot, views, viewCount, inputSlots);
}

void D3D12CommandList::bindNewVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                            const RenderInputSlot* inputSlots) {
    // The usual views are taken in place, the rest judged away from here.
    if (!checks_.vertexBuffersTaken(startSlot, views, viewCount, boundSpec) &&
        (checks_.refuseNewVertexBuffers(startSlot, views, viewCount, boundSpec) || viewCount == 0)) {
        return;
    }
    if (!calls_) return;
    // The check kept the views inside the slots there are.
    uint64_t addresses[kVertexSlots];
    // Fixed arrays on the stack spare an allocation for a bind that can run for each draw. They
    // rely on the check above having limited the number of views.
    uint32_t sizes[kVertexSlots], strides[kVertexSlots];
    for (uint32_t i = 0; i < viewCount; i++) {
        addresses[i] = d3d12Address(views[i].buffer);
        sizes[i] = views[i].size;
        strides[i] = slotStride(inputSlots, viewCount, startSlot + i);
    }
    // Kept for the slots whose views the checks keep, read only while they do.
    for (uint32_t i = 0; i < viewCount && startSlot + i < CommandChecks::kKeptSlots; i++) keptStrides_[startSlot + i] = strides[i];
    calls_->setVertexBuffers(startSlot, viewCount, addresses, sizes, strides);
}

void D3D12CommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    // The same viewport again is what D3D12 has already.
    if (checks_.viewportsAgain(viewports, count)) return;
    setNewViewports(viewports, count);
}

void D3D12CommandList::setNewViewports(const RenderViewport* viewports, uint32_t count) {
    // viewportTaken handles the usual case, and refuseNewViewports runs just for what it does not
    // take. calls_ is tested last, so the checks see the viewports either way.
    if ((!checks_.viewportTaken(viewports, count) && checks_.refuseNewViewports(viewports, count)) || !calls_) return;
    calls_->setViewports(viewports, count);
}

void D3D12CommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    // The same scissors again are what D3D12 has already.
    if (checks_.scissorsAgain(scissorRects, count)) return;
    setNewScissors(scissorRects, count);
}

void D3D12CommandList::setNewScissors(const RenderRect* scissorRects, uint32_t count) {
    if ((!checks_.scissorTaken(scissorRects, count) && checks_.refuseNewScissors(scissorRects, count)) || !calls_) return;
    // Sends the checks' cut copies and not the caller's rectangles, because bindFramebuffer may
    // have to cut the same scissors again for another target size.
    recordCutScissors();
}

// D3D12 draws no further than its smallest target, but the scissors are cut
// to the framebuffer as on Vulkan, where a scissor past one would not be.
void D3D12CommandList::recordCutScissors() {
    // A framebuffer can be bound before any scissor is set, and then there is nothing to send.
    if (checks_.scissorCount() == 0) return;
    calls_->setScissors(checks_.cutScissors(), checks_.scissorCount());
}

// Works out the area that all targets share, starting from the framebuffer's size and shrinking it
// by each colour target and the depth target. Scissors and clears are cut to it.
void D3D12CommandList::setTargetExtent() {
    if (framebuffer_ == nullptr) {
        checks_.clearTargetExtent();
        return;
    }
    checks_.setTargetExtent(framebuffer_->width(), framebuffer_->height());
    for (const D3D12TextureBase* target : framebuffer_->colorTargets) checks_.shrinkTargetExtent(target->spec);
    if (framebuffer_->depthTarget) checks_.shrinkTargetExtent(framebuffer_->depthTarget->spec);
}

void D3D12CommandList::bindFramebuffer(const RenderFramebuffer* framebuffer) {
    checks_.pass();
    if (!calls_) return;
    // Just the number of colour targets is judged here. A null framebuffer is no refusal: it
    // unbinds.
    framebufferRefusedAtBind_ = framebuffer != nullptr &&
                                checks_.refuseFramebuffer(u32(static_cast<const D3D12FramebufferBase*>(framebuffer)->colorTargets.size()));
    if (!framebuffer || framebufferRefusedAtBind_) {
        // The old targets are taken off the list, so nothing recorded later can reach them by
        // accident.
        calls_->setRenderTargets(nullptr, 0, nullptr);
        framebuffer_ = nullptr;
        framebufferRefused_ = false;
        updateDrawsHeld();
        setTargetExtent();
        return;
    }
    framebuffer_ = static_cast<const D3D12FramebufferBase*>(framebuffer);
    framebufferRefused_ = framebuffer_->failed;
    // The mark stays set while framebuffer_ becomes null, so later draws and clears know that the
    // failure was already reported and drop out without another message.
    if (framebufferRefused_) {
        std::fputs("The framebuffer has no targets; nothing is drawn into it.\n", stderr);
        calls_->setRenderTargets(nullptr, 0, nullptr);
        framebuffer_ = nullptr;
        updateDrawsHeld();
        return;
    }
    calls_->setRenderTargets(framebuffer_->colorHandles.empty() ? nullptr : framebuffer_->colorHandles.data(),
                             u32(framebuffer_->colorHandles.size()),
                             framebuffer_->depthTarget ? &framebuffer_->depthHandle : nullptr);
    // The new depth target may have other sample positions, which the first draw or clear will
    // apply.
    framebufferPositionsApplied_ = false;
    updateDrawsHeld();
    setTargetExtent();
    // Needs the extent set just above. Scissors set under the last framebuffer may be cut
    // differently for this one, and D3D12 keeps the old rectangles until new ones are recorded.
    if (checks_.takeCutChange()) recordCutScissors();
}

// Rectangles clipped to the framebuffer, and none the whole framebuffer:
// D3D12 reads none as the whole target, which may be larger than the
// framebuffer's smallest target. A clear whose rectangles all clip away is
// not recorded.
bool D3D12CommandList::clipClear(const RenderRect*& rects, uint32_t& count) const {
    // `rects` may point into this vector on return, so it is good until the next clipClear on the
    // same thread. Both callers use it at once.
    thread_local std::vector<RenderRect> clipped;
    if (count == 0) {
        // Targets of two sizes clear as they draw: inside the smallest. The
        // framebuffer is already the smallest's size, so its targets' own
        // sizes tell whether D3D12's whole-target clear would reach past it.
        const uint32_t w = checks_.targetWidth(), h = checks_.targetHeight();
        // With a shared area of 800 by 600 and a colour target of 1024 by 600, the clear would
        // reach past the area, so one rectangle of 800 by 600 takes its place. With all sizes
        // equal the count stays 0 and D3D12 clears the whole target.
        bool past = w < framebuffer_->width() || h < framebuffer_->height();
        for (const D3D12TextureBase* target : framebuffer_->colorTargets) past = past || target->spec.width > w || target->spec.height > h;
        if (framebuffer_->depthTarget) past = past || framebuffer_->depthTarget->spec.width > w || framebuffer_->depthTarget->spec.height > h;
        if (!past) return true;
        clipped.assign(1, RenderRect{0, 0, int32_t(checks_.targetWidth()), int32_t(checks_.targetHeight())});
        rects = clipped.data();
        count = 1;
        return true;
    }
    clipClearRects(rects, count, checks_.targetWidth(), checks_.targetHeight(), clipped);
    rects = clipped.data();
    count = u32(clipped.size());
    // A count of 0 must not reach D3D12 from here, since it would clear everything. On a target of
    // 256 by 256, a lone rectangle from x 300 to 400 leaves none, and the clear is dropped.
    return count != 0;
}

void D3D12CommandList::clearColorAttachment(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                                            uint32_t clearRectsCount) {
    // A framebuffer whose targets could not be made said so where it was bound.
    checks_.pass();
    // The order matters: with a refused framebuffer the marks end the test early, and just a clear
    // with no framebuffer ever bound gets to the last check. Past this line framebuffer_ is used
    // without another test.
    if (!calls_ || (!framebuffer_ && (framebufferRefused_ || framebufferRefusedAtBind_ || refuseClearWithoutFramebuffer(false)))) return;
    if (refuseUnfitClear(false, attachmentIndex, framebuffer_->colorHandles.size(), framebuffer_->depthTarget != nullptr, clearRects,
                         clearRectsCount)) {
        return;
    }
    // Done before the sample positions are touched, so a clear that is dropped records nothing.
    if (!clipClear(clearRects, clearRectsCount)) return;
    applyFramebufferPositions();
    const float color[4] = {colorValue.r, colorValue.g, colorValue.b, colorValue.a};
    calls_->clearRenderTarget(framebuffer_->colorHandles[attachmentIndex], color, clearRectsCount ? clearRects : nullptr,
                              clearRectsCount);
}

void D3D12CommandList::clearDepthAttachment(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                            const RenderRect* clearRects, uint32_t clearRectsCount) {
    checks_.pass();
    if (!calls_ || (!framebuffer_ && (framebufferRefused_ || framebufferRefusedAtBind_ || refuseClearWithoutFramebuffer(false)))) return;
    // The fit check is told whether there is a depth target and has to come first, because the
    // stencil check after it reads that target's format.
    if (refuseUnfitClear(true, 0, framebuffer_->colorHandles.size(), framebuffer_->depthTarget != nullptr, clearRects,
                         clearRectsCount) ||
        CommandChecks::refuseStencilClear(clearStencil, framebuffer_->depthTarget->spec.format)) {
        return;
    }
    if (!clipClear(clearRects, clearRectsCount)) return;
    applyFramebufferPositions();
    const uint32_t flags = (clearDepth ? d3d12::CLEAR_FLAG_DEPTH : 0) | (clearStencil ? d3d12::CLEAR_FLAG_STENCIL : 0);
    // D3D12 stencil values have 8 bits, so just the low byte is used: 0x1FF clears to 0xFF.
    calls_->clearDepthStencil(framebuffer_->depthHandle, flags, depthValue, static_cast<uint8_t>(stencilValue),
                              clearRectsCount ? clearRects : nullptr, clearRectsCount);
}

void D3D12CommandList::copyBufferRange(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) {
    checks_.pass();
    // Missing buffers are turned away here, before their sizes are read in the checks below.
    if (!calls_ || refuseEmptyBufferCopy(size) || refuseWithoutBuffers(dstBuffer.ref, srcBuffer.ref, "copy", "nothing is copied")) return;
    // The role check is told whether both sides are one buffer, along with offsets and size, which
    // is what it takes to recognise ranges that overlap.
    if (refuseUnfitBufferCopy(asBuffer(dstBuffer.ref)->spec.size, dstBuffer.offset, asBuffer(srcBuffer.ref)->spec.size,
                              srcBuffer.offset, size) ||
        CommandChecks::refuseBufferRoles(&asBuffer(dstBuffer.ref)->spec, &asBuffer(srcBuffer.ref)->spec, dstBuffer.ref == srcBuffer.ref,
                                         dstBuffer.offset, srcBuffer.offset, size)) {
        return;
    }
    calls_->copyBufferRegion(nativeOf(dstBuffer.ref), dstBuffer.offset, nativeOf(srcBuffer.ref), srcBuffer.offset, size);
}

void D3D12CommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                         const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                                         uint32_t dstZ, const RenderBox* srcBox) {
    checks_.pass();
    if (!calls_ || refuseEmptyTextureCopy(dstLocation, srcLocation, srcBox)) return;
    // Filled in by the fit check with the region the copy writes, and used below to narrow a
    // footprint destination.
    CopyRegion written;
    if (refuseUnfitTextureCopy(dstLocation, copyTarget(dstLocation), srcLocation, copyTarget(srcLocation), dstX, dstY, dstZ,
                               srcBox, &written) ||
        CommandChecks::refuseBufferRoles(footprintSpec(dstLocation), footprintSpec(srcLocation), false, 0, 0, 0) ||
        CommandChecks::refuseSampleCopy(copyTarget(dstLocation).texture, copyTarget(srcLocation).texture)) {
        return;
    }
    const bool toTexture = dstLocation.type != RenderTextureCopyType::PLACED_FOOTPRINT;
    // Sample positions matter just when a texture is written. They are set for this one copy and
    // cleared after it, which also makes the bound framebuffer apply its own again.
    if (toTexture) applySamplePositions(asTexture(dstLocation.texture));
    D3D12CopyLocationRecord dst = copyLocationRecord(dstLocation);
    if (!toTexture) narrowFootprintRegion(dst, dstLocation.placedFootprint.format, written);
    calls_->copyTextureRegion(dst, dstX, dstY, dstZ, copyLocationRecord(srcLocation), srcBox);
    clearSamplePositions();
}

void D3D12CommandList::copyWholeBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    checks_.pass();
    if (!calls_ || refuseWithoutBuffers(dstBuffer, srcBuffer, "copy", "nothing is copied")) return;
    // Both buffers start at offset 0 here, and the range judged for roles is the destination's
    // full size.
    if (refuseUnfitWholeBufferCopy(asBuffer(dstBuffer)->spec.size, asBuffer(srcBuffer)->spec.size) ||
        CommandChecks::refuseBufferRoles(&asBuffer(dstBuffer)->spec, &asBuffer(srcBuffer)->spec, dstBuffer == srcBuffer, 0, 0,
                                         asBuffer(dstBuffer)->spec.size)) {
        return;
    }
    calls_->copyResource(nativeOf(dstBuffer), nativeOf(srcBuffer));
}

void D3D12CommandList::copyWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    checks_.pass();
    if (!calls_ || refuseWithoutTextures(dstTexture, srcTexture, "copy", "nothing is copied")) return;
    // A whole copy carries no region or format to D3D12, so the two descriptions have to fit each
    // other before it is recorded.
    if (refuseUnfitWholeTextureCopy(asTexture(dstTexture)->spec, asTexture(srcTexture)->spec)) return;
    applySamplePositions(asTexture(dstTexture));
    calls_->copyResource(nativeOf(dstTexture), nativeOf(srcTexture));
    clearSamplePositions();
}

void D3D12CommandList::resolveWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    checks_.pass();
    if (!calls_ || refuseWithoutTextures(dstTexture, srcTexture, "resolve", "nothing is resolved")) return;
    if (refuseUnfitResolve(asTexture(dstTexture)->spec, 0, 0, asTexture(srcTexture)->spec, nullptr)) return;
    applySamplePositions(asTexture(dstTexture));
    // D3D12 wants the format to resolve in named explicitly, and the destination's is used.
    calls_->resolveSubresource(nativeOf(dstTexture), nativeOf(srcTexture), toDxgiFormat(asTexture(dstTexture)->spec.format));
    clearSamplePositions();
}

void D3D12CommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                            const RenderTexture* srcTexture, const RenderRect* srcRect,
                                            RenderResolveMode mode) {
    if (checks_.refuseResolveMode(mode) || !calls_ || refuseWithoutTextures(dstTexture, srcTexture, "resolve", "nothing is resolved")) return;
    // The rectangle may be null, and it is passed on to both the check and the call in that form.
    if (refuseUnfitResolve(asTexture(dstTexture)->spec, dstX, dstY, asTexture(srcTexture)->spec, srcRect)) return;
    applySamplePositions(asTexture(dstTexture));
    calls_->resolveSubresourceRegion(nativeOf(dstTexture), dstX, dstY, nativeOf(srcTexture), srcRect,
                                     toDxgiFormat(asTexture(dstTexture)->spec.format), resolveMode(mode));
    clearSamplePositions();
}

void D3D12CommandList::buildBottomLevelStructure(const RenderAccelerationStructure* dstStructure,
                                                 RenderBufferReference scratchBuffer,
                                                 const RenderBottomLevelASBuildInfo& buildInfo) {
    checks_.pass();
    if (!calls_ || !dstStructure) return;
    const auto* s = static_cast<const D3D12AccelerationStructure*>(dstStructure);
    // The geometry records are read from CPU memory, so buildData must be filled and stay in place
    // until this call returns. The flags come from the same two switches that are stored with the
    // build info, as D3D12 wants a build to use the flags its sizes were queried with.
    calls_->buildStructure({d3d12Address(RenderBufferReference(s->buffer, s->offset)), d3d12::RAYTRACING_AS_TYPE_BOTTOM_LEVEL,
                            buildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace), buildInfo.meshCount,
                            buildInfo.buildData.data(), 0, d3d12Address(scratchBuffer)});
}

void D3D12CommandList::buildTopLevelStructure(const RenderAccelerationStructure* dstStructure,
                                              RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                              const RenderTopLevelASBuildInfo& buildInfo) {
    checks_.pass();
    if (!calls_ || !dstStructure) return;
    const auto* s = static_cast<const D3D12AccelerationStructure*>(dstStructure);
    // Unlike the bottom level, the instance records are read by the GPU from instancesBuffer, so
    // no CPU pointer is given. The records must be in that buffer by the time the list executes.
    calls_->buildStructure({d3d12Address(RenderBufferReference(s->buffer, s->offset)), d3d12::RAYTRACING_AS_TYPE_TOP_LEVEL,
                            buildFlags(buildInfo.preferFastBuild, buildInfo.preferFastTrace), buildInfo.instanceCount,
                            nullptr, d3d12Address(instancesBuffer), d3d12Address(scratchBuffer)});
}

void D3D12CommandList::discardTexture(const RenderTexture* texture) {
    checks_.pass();
    // After a discard the texture's contents are undefined until they are written again.
    if (calls_ && !refuseWithoutTextures(texture, texture, "discard", "nothing is discarded")) calls_->discardResource(nativeOf(texture));
}

// D3D12 queries need no reset: only the check.
void D3D12CommandList::resetQueries(RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) {
    checks_.refuseQueries(queryPool != nullptr, queryPool ? queryPool->resultCount() : 0, queryFirstIndex, queryCount);
}

void D3D12CommandList::writeTimestamp(RenderQueryPool* queryPool, uint32_t queryIndex) {
    if (checks_.refuseQueries(queryPool != nullptr, queryPool ? queryPool->resultCount() : 0, queryIndex, 1) || !calls_) return;
    auto* pool = static_cast<D3D12QueryPoolBase*>(queryPool);
    // A pool whose query heap or readback buffer could not be made records nothing.
    if (!pool->native || !pool->readback) return;
    // The readback buffer goes along because D3D12 query results reach the CPU by being resolved
    // into a buffer, not by reading the heap.
    calls_->writeTimestamp(pool->native, queryIndex, pool->readback->native);
}

} // namespace rhi
