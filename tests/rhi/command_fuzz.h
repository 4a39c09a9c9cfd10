#pragma once
// A seeded fuzzer of every command of a list, shared by both back ends'
// suites: each request takes its arguments from good values, zero, all
// ones, UINT32_MAX, null and enum values past their last, mixed with good
// work (a triangle drawn through the parts of command_recordings.h). A run
// fails on a crash or sanitizer report (the process ends), on what the
// suite's `listFaults` finds after a list (the validation layer's messages,
// the recorder's calls D3D12 would fault on), on a list printing more lines
// than it made requests, and on a request that reached a back end without
// passing the shared check.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "command_recordings.h"
#include "rhi/command_checks.h"
#include "rhi_fuzz.h"

namespace rhi_test {

// Values a caller could pass to a command, good and hostile, drawn from the
// creations' stream.
class CommandFuzzValues : public rhi_fuzz::Values {
public:
    using Values::Values;
    // A count for an array of `size`: within it when the array is given (a
    // count past what a pointer holds is the caller's fault no check can
    // see), anything when it is not.
    uint32_t countFor(bool given, uint32_t size) { return given ? below(size + 1) : count(size); }
    // Small good counts and indices most of the time, then the extremes.
    uint32_t count(uint32_t good = 4) {
        static constexpr uint32_t hostile[] = {0, 1, 16, 17, 0x7FFFFFFFu, 0x80000000u, UINT32_MAX - 1, UINT32_MAX};
        if (chance(60)) return below(good + 1);
        if (chance(80)) return hostile[below(std::size(hostile))];
        return uint32_t(next());
    }
    int32_t coordinate(int32_t good = 16) {
        static constexpr int32_t hostile[] = {0, -1, 17, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1};
        if (chance(60)) return int32_t(below(uint32_t(good) + 1));
        if (chance(80)) return hostile[below(std::size(hostile))];
        return int32_t(uint32_t(next()));
    }
    uint64_t offset(uint64_t good = 64) {
        static constexpr uint64_t hostile[] = {0, 1, 3, 1023, 1024, UINT32_MAX, UINT64_MAX, UINT64_MAX - 3};
        if (chance(60)) return below(uint32_t(good / 4) + 1) * 4;
        return hostile[below(std::size(hostile))];
    }
    float number(float good = 16) {
        static const float hostile[] = {0.0f, -1.0f, 1.0f, 16384.0f, 16385.0f, -32769.0f, 1e30f, -1e30f,
                                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
        if (chance(60)) return float(below(uint32_t(good) + 1));
        return hostile[below(std::size(hostile))];
    }
    // An enum's good values are 0 to `last`; past them one more, or all ones.
    template <typename E>
    E enumValue(E last) {
        if (chance(80)) return E(below(uint32_t(last) + 1));
        return chance(50) ? E(uint32_t(last) + 1) : E(UINT32_MAX);
    }
    template <typename T>
    T* pick(const std::vector<T*>& from, uint32_t nullPercent = 10) {
        if (from.empty() || chance(nullPercent)) return nullptr;
        return from[below(uint32_t(from.size()))];
    }
    // Bytes of all ones or of noise, for records the call reads whole.
    template <typename T>
    void wild(T& out) {
        if (chance(50)) {
            std::memset(static_cast<void*>(&out), 0xFF, sizeof(T));
            return;
        }
        auto* bytes = static_cast<uint8_t*>(static_cast<void*>(&out));
        for (size_t i = 0; i < sizeof(T); i++) bytes[i] = uint8_t(next());
    }
};

// What the requests name. `attachments` stay in their attachment layouts
// (the fuzzer moves no texture of a framebuffer), `textures` are copied
// and resolved between, each moved to the copy's layout first.
struct CommandFuzzObjects {
    DrawParts parts;
    std::vector<const rhi::RenderPipeline*> pipelines;
    std::vector<const rhi::RenderPipelineLayout*> layouts;
    std::vector<rhi::RenderDescriptorSet*> sets;
    std::vector<const rhi::RenderFramebuffer*> framebuffers;
    std::vector<rhi::RenderTexture*> textures;
    std::vector<const rhi::RenderBuffer*> buffers;
    std::vector<rhi::RenderQueryPool*> queryPools;
};

// The textures a device's fuzz run copies and resolves between (two
// layers of two levels, plain, block-compressed, depth, four samples, a
// render target), an upload buffer and a query pool of two.
struct FuzzResources {
    std::vector<std::unique_ptr<rhi::RenderTexture>> textures;
    std::unique_ptr<rhi::RenderBuffer> upload;
    std::unique_ptr<rhi::RenderQueryPool> queries;
};
inline FuzzResources fuzzResources(rhi::RenderDevice& device) {
    using rhi::RenderFormat;
    namespace Flag = rhi::RenderTextureFlag;
    constexpr uint32_t side = kPartsTargetSide;
    rhi::RenderTextureSpec layered = rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM);
    layered.mipLevels = 2;
    layered.arraySize = 2;
    rhi::RenderTextureSpec samples = rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET);
    samples.multisampling.sampleCount = 4;
    FuzzResources f;
    for (const rhi::RenderTextureSpec& spec : {layered, rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM),
                                               rhi::texture2DSpec(side, side, RenderFormat::BC1_UNORM),
                                               rhi::texture2DSpec(side, side, RenderFormat::D32_FLOAT, Flag::DEPTH_TARGET), samples,
                                               rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET)}) {
        f.textures.push_back(device.createTexture(spec));
    }
    f.upload = device.createBuffer(rhi::RenderBufferSpec{1024, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    f.queries = device.createQueryPool(2);
    return f;
}
// What a device's run names: its parts (the target moved to its attachment
// layout by the suite), the good and refused pipelines, and the resources.
inline CommandFuzzObjects fuzzObjects(const DrawParts& parts, const PartsResources& r, const FuzzResources& f,
                                      const rhi::RenderPipeline* refused) {
    CommandFuzzObjects o;
    o.parts = parts;
    o.pipelines = {parts.pipeline, refused};
    o.layouts = {parts.layout};
    o.sets = {parts.set};
    // Each framebuffer holds the targets of the pipelines drawn into it: a
    // draw is not checked against its framebuffer's formats yet.
    o.framebuffers = {parts.framebuffer};
    for (const auto& texture : f.textures) o.textures.push_back(texture.get());
    o.buffers = {r.vertices.get(), r.indices.get(), f.upload.get(), r.readback.get()};
    o.queryPools = {f.queries.get()};
    return o;
}

struct CommandFuzzRun {
    uint64_t requests = 0;
    uint32_t lists = 0, submitted = 0;
};

// One request of kind `kind` (of kCommandKinds); its name into `name`.
// Lists that are submitted draw and dispatch no more than a few thousand
// vertices or groups (the device would run the rest for minutes); lists
// only recorded take any count, and move no texture (the layouts the list
// keeps would then differ from what the device has).
constexpr uint32_t kCommandKinds = 36;
inline bool movesTextures(uint32_t kind) { return kind == 0 || kind == 25 || (kind >= 27 && kind <= 29); }
inline void fuzzCommand(rhi::RenderCommandList& l, CommandFuzzValues& v, const CommandFuzzObjects& o, uint32_t kind, bool submitted,
                        const char*& name) {
    using namespace rhi;
    constexpr uint64_t kLongWork = 1u << 12;
    auto bounded = [&](uint32_t& a, uint32_t& b, uint32_t& c) {
        if (submitted && uint64_t(a) * b * c > kLongWork) a = b = c = 1;
    };
    switch (kind) {
    case 0: {
        name = "insertBarriers";
        RenderBufferBarrier buffers[2] = {{const_cast<RenderBuffer*>(v.pick(o.buffers)), v.count(3)},
                                          {const_cast<RenderBuffer*>(v.pick(o.buffers)), v.count(3)}};
        RenderTextureBarrier textures[2] = {{v.pick(o.textures), v.enumValue(RenderTextureLayout::PRESENT)},
                                            {v.pick(o.textures), v.enumValue(RenderTextureLayout::PRESENT)}};
        // Only the copies' textures move: null arrays and bad counts for
        // the rest. A texture left in a layout no copy reads is moved again
        // before its next copy.
        const bool givenBuffers = v.chance(80), givenTextures = v.chance(80);
        l.insertBarriers(v.count(7), givenBuffers ? buffers : nullptr, v.countFor(givenBuffers, 2), givenTextures ? textures : nullptr,
                         v.countFor(givenTextures, 2));
        return;
    }
    case 1: {
        name = "dispatch";
        uint32_t x = v.count(2), y = v.count(1), z = v.count(1);
        bounded(x, y, z);
        l.dispatch(x, y, z);
        return;
    }
    case 2: {
        name = "traceRays";
        RenderShaderBindingGroups groups;
        v.wild(groups);
        l.traceRays(v.count(), v.count(), v.count(), RenderBufferReference(v.pick(o.buffers), v.offset()), groups);
        return;
    }
    case 3: {
        name = "drawInstanced";
        uint32_t vertices = v.count(3), instances = v.count(1), one = 1;
        bounded(vertices, instances, one);
        l.drawInstanced(vertices, instances, v.count(), v.count());
        return;
    }
    case 4: {
        name = "drawIndexedInstanced";
        uint32_t indices = v.count(3), instances = v.count(1), one = 1;
        bounded(indices, instances, one);
        l.drawIndexedInstanced(indices, instances, v.count(), int32_t(v.count()), v.count());
        return;
    }
    case 5: name = "bindPipeline"; l.bindPipeline(v.pick(o.pipelines)); return;
    case 6: name = "bindComputeLayout"; l.bindComputeLayout(v.pick(o.layouts)); return;
    case 7:
    case 10:
    case 15: {
        name = kind == 7 ? "pushComputeConstants" : kind == 10 ? "pushGraphicsConstants" : "pushRaytracingConstants";
        const uint32_t data[8] = {7, 16, 0, 0, 0, 0, 0, 0};
        const uint32_t range = v.count(1), offset = v.chance(70) ? v.below(3) * 4 : v.count(), size = v.chance(70) ? v.below(3) * 4 : v.count();
        const void* from = v.chance(90) ? data : nullptr;
        // The data holds 32 bytes: a push the check lets through reads no
        // more (the ranges here are no longer).
        if (kind == 7) l.pushComputeConstants(range, from, offset, std::min(size, 32u));
        else if (kind == 10) l.pushGraphicsConstants(range, from, offset, std::min(size, 32u));
        else l.pushRaytracingConstants(range, from, offset, std::min(size, 32u));
        return;
    }
    case 8: name = "bindComputeDescriptorSet"; l.bindComputeDescriptorSet(v.pick(o.sets), v.count(1)); return;
    case 9: name = "bindGraphicsLayout"; l.bindGraphicsLayout(v.pick(o.layouts)); return;
    case 11: name = "bindGraphicsDescriptorSet"; l.bindGraphicsDescriptorSet(v.pick(o.sets), v.count(1)); return;
    case 12: name = "bindGraphicsRootDescriptor"; l.bindGraphicsRootDescriptor(RenderBufferReference(v.pick(o.buffers), v.offset()), v.count()); return;
    case 13: name = "bindRaytracingLayout"; l.bindRaytracingLayout(v.pick(o.layouts)); return;
    case 14: name = "bindRaytracingDescriptorSet"; l.bindRaytracingDescriptorSet(v.pick(o.sets), v.count(1)); return;
    case 16: {
        name = "bindIndexBuffer";
        const RenderIndexBufferView view{RenderBufferReference(v.pick(o.buffers), v.offset(8)), v.count(12),
                                         v.enumValue(RenderFormat::BC7_UNORM_SRGB)};
        l.bindIndexBuffer(v.chance(90) ? &view : nullptr);
        return;
    }
    case 17: {
        name = "bindVertexBuffers";
        RenderVertexBufferView views[3];
        for (RenderVertexBufferView& view : views) view = {RenderBufferReference(v.pick(o.buffers), v.offset(20)), v.count(60)};
        const bool given = v.chance(90);
        l.bindVertexBuffers(v.count(1), given ? views : nullptr, v.countFor(given, 3), &kPartsVertexSlot);
        return;
    }
    case 18: {
        name = "setViewports";
        RenderViewport viewports[2];
        for (RenderViewport& vp : viewports) vp = {v.number(), v.number(), v.number(), v.number(), v.number(1), v.number(1)};
        if (v.chance(20)) v.wild(viewports[0]);
        const bool given = v.chance(90);
        l.setViewports(given ? viewports : nullptr, v.countFor(given, 2));
        return;
    }
    case 19: {
        name = "setScissors";
        RenderRect rects[2];
        for (RenderRect& r : rects) r = {v.coordinate(), v.coordinate(), v.coordinate(), v.coordinate()};
        const bool given = v.chance(90);
        l.setScissors(given ? rects : nullptr, v.countFor(given, 2));
        return;
    }
    case 20: name = "bindFramebuffer"; l.bindFramebuffer(v.pick(o.framebuffers, 20)); return;
    case 21: name = "setDepthBias"; l.setDepthBias(v.number(1), v.chance(80) ? 0.0f : v.number(1), v.number(1)); return;
    case 22:
    case 23: {
        name = kind == 22 ? "clearColorAttachment" : "clearDepthAttachment";
        RenderRect rects[2];
        for (RenderRect& r : rects) r = {v.coordinate(), v.coordinate(), v.coordinate(), v.coordinate()};
        const bool hasRects = v.chance(90);
        const RenderRect* given = hasRects ? rects : nullptr;
        const uint32_t rectCount = v.countFor(hasRects, 2);
        if (kind == 22) l.clearColorAttachment(v.count(2), RenderColor{v.number(1), v.number(1), v.number(1), 1}, given, rectCount);
        else l.clearDepthAttachment(v.chance(50), v.chance(50), v.chance(80) ? 0.5f : v.number(1), v.count(), given, rectCount);
        return;
    }
    case 24: {
        name = "copyBufferRange";
        l.copyBufferRange(RenderBufferReference(v.pick(o.buffers), v.offset()), RenderBufferReference(v.pick(o.buffers), v.offset()), v.offset());
        return;
    }
    case 25:
    case 27:
    case 28:
    case 29: {
        // Texture to texture or through a footprint, each texture moved to
        // its side's layout first; never one texture on both sides.
        RenderTexture* dst = v.pick(o.textures);
        RenderTexture* src = v.pick(o.textures);
        if (dst != nullptr && dst == src) src = nullptr;
        const bool resolve = kind == 28 || kind == 29;
        barrier(l, dst, resolve ? RenderTextureLayout::RESOLVE_DEST : RenderTextureLayout::COPY_DEST);
        barrier(l, src, resolve ? RenderTextureLayout::RESOLVE_SOURCE : RenderTextureLayout::COPY_SOURCE);
        if (kind == 27) {
            name = "copyWholeTexture";
            l.copyWholeTexture(dst, src);
        } else if (kind == 28) {
            name = "resolveWholeTexture";
            l.resolveWholeTexture(dst, src);
        } else if (kind == 29) {
            name = "resolveTextureRegion";
            const RenderRect rect{v.coordinate(), v.coordinate(), v.coordinate(), v.coordinate()};
            l.resolveTextureRegion(dst, v.count(), v.count(), src, v.chance(70) ? &rect : nullptr, v.enumValue(RenderResolveMode::AVERAGE));
        } else {
            name = "copyTextureRegion";
            auto location = [&](RenderTexture* texture, bool footprint) {
                RenderTextureCopyLocation at = footprint ? RenderTextureCopyLocation::PlacedFootprint(
                                                               v.pick(o.buffers), v.enumValue(RenderFormat::BC7_UNORM_SRGB), v.count(16),
                                                               v.count(16), v.count(1), v.count(16), v.offset())
                                                         : RenderTextureCopyLocation::Subresource(texture, v.count(1), v.count(1));
                if (v.chance(5)) at.type = v.enumValue(RenderTextureCopyType::PLACED_FOOTPRINT);
                return at;
            };
            const bool dstFootprint = v.chance(30), srcFootprint = !dstFootprint && v.chance(40);
            const RenderBox box{v.coordinate(), v.coordinate(), v.coordinate(1), v.coordinate(), v.coordinate(), v.coordinate(1)};
            l.copyTextureRegion(location(dst, dstFootprint), location(src, srcFootprint), v.count(), v.count(), v.count(1),
                                v.chance(60) ? &box : nullptr);
        }
        return;
    }
    case 26: name = "copyWholeBuffer"; l.copyWholeBuffer(v.pick(o.buffers), v.pick(o.buffers)); return;
    case 30: {
        name = "buildBottomLevelStructure";
        l.buildBottomLevelStructure(nullptr, RenderBufferReference(v.pick(o.buffers), v.offset()), RenderBottomLevelASBuildInfo{});
        return;
    }
    case 31: {
        name = "buildTopLevelStructure";
        l.buildTopLevelStructure(nullptr, RenderBufferReference(v.pick(o.buffers), v.offset()), RenderBufferReference(v.pick(o.buffers)),
                                 RenderTopLevelASBuildInfo{});
        return;
    }
    case 32: name = "discardTexture"; l.discardTexture(v.pick(o.textures)); return;
    case 33: name = "resetQueries"; l.resetQueries(v.pick(o.queryPools), v.count(2), v.count(2)); return;
    case 34: name = "writeTimestamp"; l.writeTimestamp(v.pick(o.queryPools), v.count(2)); return;
    default: {
        // Good work among the rest: the parts' triangle.
        name = "good draw";
        prepareDraw(l, o.parts);
        bindPartsIndices(l, o.parts);
        l.drawIndexedInstanced(3, 1, 0, 0, 0);
        return;
    }
    }
}

// Requests fuzzCommand makes for kind `kind` besides the one it names: the
// barriers before a copy or resolve, the binds of good work.
inline uint64_t requestsOf(uint32_t kind, const char* name) {
    if (std::strcmp(name, "good draw") == 0) return 9;
    return kind == 25 || (kind >= 27 && kind <= 29) ? 3 : 1;
}

// The runner of lists on a device: a fresh list on `queue`, submitted when
// asked and waited for.
inline auto deviceListRunner(rhi::RenderDevice& device, rhi::RenderCommandQueue& queue) {
    return [&device, &queue](auto&& record, auto&& submit) {
        auto list = queue.createCommandList();
        list->beginRecording();
        record(*list);
        list->endRecording();
        if (!submit()) return;
        auto fence = device.createCommandFence();
        const rhi::RenderCommandList* lists[] = {list.get()};
        queue.submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue.waitForFence(fence.get());
    };
}

// `lists` lists of `perList` requests from `seed`. `runList(record, submit)`
// records through `record` into a fresh list between its begin and end,
// submits it when `submit` and waits; `listFaults()` tells what went wrong
// in the list just run, or nothing.
template <typename RunList, typename Faults>
CommandFuzzRun fuzzCommands(uint64_t seed, uint32_t lists, uint32_t perList, const CommandFuzzObjects& objects, RunList&& runList,
                            Faults&& listFaults) {
    CommandFuzzValues values(seed);
    CommandFuzzRun run;
    for (uint32_t n = 0; n < lists && !testing::Test::HasFailure(); n++) {
        std::string names;
        uint64_t requests = 2; // the begin and the end
        const bool submit = values.chance(70);
        const uint64_t checkedBefore = rhi::CommandChecks::checkedOnThisThread();
        testing::internal::CaptureStderr();
        runList(
            [&](rhi::RenderCommandList& list) {
                for (uint32_t i = 0; i < perList; i++) {
                    uint32_t kind = values.chance(15) ? kCommandKinds - 1 : values.below(kCommandKinds - 1);
                    if (!submit && movesTextures(kind)) kind = kCommandKinds - 1;
                    const char* name = "";
                    fuzzCommand(list, values, objects, kind, submit, name);
                    requests += requestsOf(kind, name);
                    names += std::string(name) + "\n";
                }
            },
            [&] { return submit; });
        const std::string lines = testing::internal::GetCapturedStderr();
        run.lists++;
        run.submitted += submit;
        run.requests += requests;
        const uint64_t checked = rhi::CommandChecks::checkedOnThisThread() - checkedBefore;
        const std::string faults = listFaults();
        const std::string where = "seed " + std::to_string(seed) + ", list " + std::to_string(n) + ", whose requests were:\n" + names;
        EXPECT_EQ(checked, requests) << "requests reached a back end without the shared check; " << where;
        EXPECT_LE(uint64_t(lineCount(lines)), requests) << lines << where;
        EXPECT_TRUE(lines.empty() || lines.back() == '\n') << "a line was left unended: " << lines << where;
        EXPECT_EQ(faults, "") << lines << where;
    }
    return run;
}

} // namespace rhi_test
