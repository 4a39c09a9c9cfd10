#pragma once
// RhiFuzz.Creations, as both suites run it: every creation entry point of
// the interface, and every descriptor write into the sets it makes, called
// with descriptions drawn from rhi_fuzz::Values,
// mixed with good work. A run fails on a crash or sanitizer report (the
// process dies), on a validation message, on memory that stays past its
// bound, on a request that reaches its back end without passing the check,
// and on good work that does not come back whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "command_recordings.h"
#include "rhi/creation_checks.h"
#include "rhi_fuzz.h"

namespace rhi_test {

// What a suite hands the fuzzer: good shader bytes of its format (the
// fixture's triangle vertex and pixel shaders, and a compute shader with
// the layout it reads through), what reads the back end's validation
// messages so far, and the process's memory now.
struct FuzzKit {
    std::vector<uint8_t> vertexShader, pixelShader, computeShader;
    rhi::RenderShaderFormat format = rhi::RenderShaderFormat::UNKNOWN;
    rhi::RenderPipelineLayoutSpec computeLayout;
};

// The request running now, as "seed S, request N (kind K)": a suite whose
// process dies in a request (a sanitizer report, a fault in a driver) says
// which from its death callback, since the request's lines are held.
inline char fuzzPlace[96] = "";

namespace fuzz_detail {

using rhi_fuzz::Values;

// Objects made by good requests that later requests name.
struct Pool {
    std::unique_ptr<rhi::RenderTexture> levels, cube, targets[3], depth, small;
    std::unique_ptr<rhi::RenderTextureView> targetView;
    std::unique_ptr<rhi::RenderBuffer> formatted, structure, plain, constants;
    std::unique_ptr<rhi::RenderBufferFormattedView> formattedView;
    std::unique_ptr<rhi::RenderTexture> storage; // one level, for read-write ranges
    std::unique_ptr<rhi::RenderSampler> samplers[4];
    std::unique_ptr<rhi::RenderShader> vertex, pixel, compute;
    std::unique_ptr<rhi::RenderPipelineLayout> graphicsLayout, computeLayout;
};

inline Pool makePool(rhi::RenderDevice& device, const FuzzKit& kit) {
    namespace Flag = rhi::RenderTextureFlag;
    Pool p;
    rhi::RenderTextureSpec levels = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM);
    levels.mipLevels = 5;
    levels.arraySize = 4;
    p.levels = device.createTexture(levels);
    rhi::RenderTextureSpec cube = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, Flag::CUBE);
    cube.arraySize = 6;
    p.cube = device.createTexture(cube);
    p.targets[0] = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET));
    p.targets[1] = device.createTexture(rhi::texture2DSpec(32, 8, rhi::RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET));
    rhi::RenderMultisampling four;
    four.sampleCount = 4;
    p.targets[2] = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET, four));
    p.depth = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::D32_FLOAT, Flag::DEPTH_TARGET));
    p.small = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM));
    rhi::RenderTextureViewSpec view;
    view.format = rhi::RenderFormat::R8G8B8A8_UNORM;
    view.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
    p.targetView = p.targets[0]->createView(view);
    p.formatted = device.createBuffer(rhi::RenderBufferSpec{4096, rhi::RenderHeapType::DEFAULT, rhi::RenderBufferFlag::FORMATTED, false});
    // Made for acceleration structures where the device has them.
    const rhi::RenderBufferFlags structureUse =
        device.deviceCapabilities().raytracing ? rhi::RenderBufferFlags(rhi::RenderBufferFlag::ACCELERATION_STRUCTURE) : 0u;
    p.structure = device.createBuffer(rhi::RenderBufferSpec{4096, rhi::RenderHeapType::DEFAULT, rhi::RenderBufferFlag::STORAGE | structureUse, false});
    p.plain = device.createBuffer(rhi::RenderBufferSpec{4096, rhi::RenderHeapType::DEFAULT, rhi::RenderBufferFlag::STORAGE, false});
    p.constants = device.createBuffer(rhi::RenderBufferSpec{4096, rhi::RenderHeapType::DEFAULT, rhi::RenderBufferFlag::CONSTANT, false});
    p.formattedView = p.formatted->createFormattedView(rhi::RenderFormat::R32_FLOAT);
    p.storage = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM,
                                                        rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
    for (auto& sampler : p.samplers) sampler = device.createSampler(rhi::RenderSamplerSpec{});
    p.vertex = device.createShader(kit.vertexShader.data(), kit.vertexShader.size(), "main", kit.format);
    p.pixel = device.createShader(kit.pixelShader.data(), kit.pixelShader.size(), "main", kit.format);
    p.compute = device.createShader(kit.computeShader.data(), kit.computeShader.size(), "main", kit.format);
    rhi::RenderPipelineLayoutSpec graphics;
    graphics.allowInputLayout = true;
    p.graphicsLayout = device.createPipelineLayout(graphics);
    p.computeLayout = device.createPipelineLayout(kit.computeLayout);
    return p;
}

inline rhi::RenderBufferSpec bufferSpec(Values& v) {
    rhi::RenderBufferSpec spec;
    if (v.chance(10)) {
        v.wholeRecord(&spec, sizeof spec);
        spec.committed = false; // a bool holds no other byte
        return spec;
    }
    spec.size = v.u64(1, 1 << 16);
    spec.heapType = v.enumeration(rhi::RenderHeapType::READBACK);
    spec.flags = v.bits(0x9F);
    spec.committed = v.chance(10);
    return spec;
}

// Mostly formats every device has for every use, now and then any.
inline rhi::RenderFormat someFormat(Values& v) {
    const rhi::RenderFormat common[] = {rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderFormat::B8G8R8A8_UNORM,
                                        rhi::RenderFormat::R32_FLOAT, rhi::RenderFormat::R16G16B16A16_FLOAT};
    return v.chance(70) ? common[v.below(4)] : v.enumeration(rhi::RenderFormat::BC7_UNORM_SRGB);
}

inline rhi::RenderTextureSpec textureSpec(Values& v) {
    rhi::RenderTextureSpec spec;
    if (v.chance(10)) {
        v.wholeRecord(&spec, sizeof spec);
        spec.optimizedClearValue = nullptr;
        spec.committed = false;
        spec.multisampling.sampleLocationsEnabled = false;
        return spec;
    }
    spec.dimension = v.chance(70) ? rhi::RenderTextureDimension::TEXTURE_2D : v.enumeration(rhi::RenderTextureDimension::TEXTURE_3D);
    spec.width = v.u32(1, 64);
    spec.height = spec.dimension == rhi::RenderTextureDimension::TEXTURE_1D && v.chance(80) ? 1 : v.u32(1, 64);
    spec.depth = spec.dimension == rhi::RenderTextureDimension::TEXTURE_3D ? v.u32(1, 8) : (v.chance(90) ? 1 : v.u32(0, 2));
    spec.mipLevels = v.u32(0, 4);
    spec.arraySize = v.chance(60) ? 1 : v.u32(0, 12);
    spec.multisampling.sampleCount = v.chance(80) ? 1 : v.u32(1, 8);
    spec.format = someFormat(v);
    spec.flags = v.chance(50) ? 0 : v.bits(0x1F);
    spec.textureArrangement = v.chance(90) ? rhi::RenderTextureArrangement::UNKNOWN : v.enumeration(rhi::RenderTextureArrangement::ROW_MAJOR);
    return spec;
}

inline rhi::RenderTextureViewSpec viewSpec(Values& v, rhi::RenderFormat format) {
    rhi::RenderTextureViewSpec spec;
    if (v.chance(10)) {
        v.wholeRecord(&spec, sizeof spec);
        return spec;
    }
    spec.format = v.chance(80) ? format : someFormat(v);
    spec.dimension = v.chance(60) ? rhi::RenderTextureViewDimension::TEXTURE_2D : v.enumeration(rhi::RenderTextureViewDimension::TEXTURE_CUBE);
    spec.mipSlice = v.u32(0, 5);
    spec.mipLevels = v.chance(50) ? UINT32_MAX : v.u32(0, 5);
    spec.arrayIndex = v.u32(0, 6);
    spec.arraySize = v.chance(50) ? UINT32_MAX : v.u32(0, 6);
    return spec;
}

inline rhi::RenderSamplerSpec samplerSpec(Values& v) {
    rhi::RenderSamplerSpec spec;
    if (v.chance(20)) {
        v.wholeRecord(&spec, sizeof spec);
        spec.anisotropyEnabled = false;
        spec.comparisonEnabled = false;
        return spec;
    }
    spec.minFilter = v.enumeration(rhi::RenderFilter::LINEAR);
    spec.magFilter = v.enumeration(rhi::RenderFilter::LINEAR);
    spec.mipmapMode = v.enumeration(rhi::RenderMipmapMode::LINEAR);
    spec.addressU = v.enumeration(rhi::RenderTextureAddressMode::MIRROR_ONCE);
    spec.addressV = v.enumeration(rhi::RenderTextureAddressMode::MIRROR_ONCE);
    spec.addressW = v.enumeration(rhi::RenderTextureAddressMode::MIRROR_ONCE);
    spec.mipLODBias = v.f32(-4, 4);
    spec.maxAnisotropy = v.u32(1, 16);
    spec.anisotropyEnabled = v.chance(30);
    spec.comparisonFunc = v.enumeration(rhi::RenderComparisonFunction::ALWAYS);
    spec.comparisonEnabled = v.chance(30);
    spec.borderColor = v.enumeration(rhi::RenderBorderColor::OPAQUE_WHITE);
    spec.minLOD = v.f32(0, 4);
    spec.maxLOD = v.chance(50) ? 1000.0f : v.f32(0, 16);
    return spec;
}

// Ranges written into `ranges` (room for 4), their samplers from the pool.
inline rhi::RenderDescriptorSetSpec setSpec(Values& v, rhi::RenderDescriptorRange (&ranges)[4], const rhi::RenderSampler* const* samplers) {
    rhi::RenderDescriptorSetSpec spec;
    const uint32_t count = v.below(5);
    for (uint32_t i = 0; i < count; i++) {
        rhi::RenderDescriptorRange& r = ranges[i];
        r.type = v.chance(80) ? static_cast<rhi::RenderDescriptorRangeType>(1 + v.below(10))
                              : v.enumeration(rhi::RenderDescriptorRangeType::ACCELERATION_STRUCTURE);
        r.count = v.chance(80) ? 1 + v.below(16) : v.u32(0, 64);
        r.binding = v.chance(80) ? i : v.u32(0, 8);
        // Fixed samplers only as many as there are, for a count that fits.
        r.immutableSampler = r.type == rhi::RenderDescriptorRangeType::SAMPLER && r.count <= 4 && v.chance(30) ? samplers : nullptr;
    }
    spec.descriptorRanges = v.chance(95) ? ranges : nullptr;
    spec.descriptorRangesCount = v.chance(95) ? count : v.u32(0, 8);
    if (spec.descriptorRanges == ranges && spec.descriptorRangesCount > count) spec.descriptorRangesCount = count;
    spec.lastRangeIsBoundless = v.chance(20);
    spec.boundlessRangeSize = v.u32(0, 64);
    return spec;
}

// Up to eight writes into `set` through every write entry point, at
// indices in and just past its `descriptors`, of the pool's objects or
// none; the number made.
inline uint32_t writeDescriptors(Values& v, const Pool& p, rhi::RenderDescriptorSet& set, uint32_t descriptors) {
    const uint32_t writes = v.below(9);
    for (uint32_t w = 0; w < writes; w++) {
        const uint32_t index = v.chance(90) ? v.below(descriptors + 2) : v.u32(0, UINT32_MAX);
        switch (v.below(4)) {
        case 0: {
            const rhi::RenderBuffer* buffers[] = {p.formatted.get(), p.structure.get(), p.plain.get(), p.constants.get(), nullptr};
            const rhi::RenderBufferStructuredView structured{v.chance(70) ? 4u : v.u32(0, 64), v.chance(70) ? 0u : v.u32(0, 1024)};
            const uint64_t bytes = v.chance(50) ? 0 : v.u64(1, 8192);
            set.writeBuffer(index, buffers[v.below(5)], bytes, v.chance(50) ? &structured : nullptr,
                            v.chance(40) ? p.formattedView.get() : nullptr);
            break;
        }
        case 1: {
            const rhi::RenderTexture* textures[] = {p.levels.get(), p.cube.get(), p.targets[0].get(), p.targets[2].get(),
                                                    p.depth.get(),  p.small.get(), p.storage.get(), nullptr};
            set.writeTexture(index, textures[v.below(8)], v.enumeration(rhi::RenderTextureLayout::PRESENT),
                             v.chance(20) ? p.targetView.get() : nullptr);
            break;
        }
        case 2: set.writeSampler(index, v.orNull(p.samplers[0].get())); break;
        default: set.writeAccelerationStructure(index, nullptr); break;
        }
    }
    return writes;
}

inline rhi::RenderGraphicsPipelineSpec graphicsSpec(Values& v, const Pool& p) {
    static const rhi::RenderInputSlot slots[2] = {{0, 20, rhi::RenderInputSlotClassification::PER_VERTEX_DATA},
                                                  {1, 8, rhi::RenderInputSlotClassification::PER_INSTANCE_DATA}};
    static const rhi::RenderInputElement elements[2] = {{"POSITION", 0, 0, rhi::RenderFormat::R32G32_FLOAT, 0, 0},
                                                        {"COLOR", 0, 1, rhi::RenderFormat::R32G32B32_FLOAT, 0, 8}};
    static const rhi::RenderSpecConstant constants[1] = {{0, 0x3F800000u}};
    rhi::RenderGraphicsPipelineSpec spec;
    spec.pipelineLayout = v.orNull(p.graphicsLayout.get());
    spec.vertexShader = v.orNull(p.vertex.get());
    spec.pixelShader = v.orNull(p.pixel.get());
    spec.renderTargetCount = 1;
    spec.renderTargetFormat[0] = rhi::RenderFormat::R8G8B8A8_UNORM;
    spec.inputSlots = slots;
    spec.inputSlotsCount = 1;
    spec.inputElements = elements;
    spec.inputElementsCount = 2;
    // Each good pipeline costs the software rasteriser a compile: most
    // requests change a field that makes them unfit.
    switch (v.below(12)) {
    case 0: spec.depthFunction = v.enumeration(rhi::RenderComparisonFunction::ALWAYS); break;
    case 1: spec.primitiveTopology = v.enumeration(rhi::RenderPrimitiveTopology::TRIANGLE_FAN); break;
    case 2: spec.cullMode = v.enumeration(rhi::RenderCullMode::BACK); break;
    case 3: spec.renderTargetCount = v.u32(0, 8); break;
    // Formats of float and normalised texels, which the shader's float
    // output fits, or none a target can have: whether a shader's outputs
    // fit its targets is the driver's to judge.
    case 4: {
        const rhi::RenderFormat formats[] = {rhi::RenderFormat::B8G8R8A8_UNORM, rhi::RenderFormat::R16G16B16A16_FLOAT,
                                             rhi::RenderFormat::D32_FLOAT, rhi::RenderFormat::BC1_UNORM, rhi::RenderFormat::UNKNOWN,
                                             static_cast<rhi::RenderFormat>(v.u32(75, 80))};
        spec.renderTargetFormat[0] = formats[v.below(6)];
        break;
    }
    case 5: spec.renderTargetBlend[0].srcBlend = v.enumeration(rhi::RenderBlend::INV_SRC1_ALPHA); break;
    // The vertex shader reads both elements: fewer would be the driver's to
    // judge, so the counts change with the arrays taken away.
    case 6: spec.inputSlotsCount = v.u32(1, 2); spec.inputSlots = v.chance(50) ? slots : nullptr; break;
    case 7: spec.inputElementsCount = v.u32(2, 2); spec.inputElements = v.chance(50) ? elements : nullptr; break;
    case 8: spec.depthTargetFormat = v.enumeration(rhi::RenderFormat::BC7_UNORM_SRGB); break;
    case 9: spec.multisampling.sampleCount = v.u32(1, 4); break;
    case 10: spec.specConstantsCount = v.u32(0, 1); spec.specConstants = v.orNull(constants); break;
    default: v.wholeRecord(&spec.stencilFrontFace, sizeof spec.stencilFrontFace); spec.stencilEnabled = true; break;
    }
    // A count past an array given would read past it: no caller can be
    // told from one that fits, so such counts come with no array.
    if (spec.inputSlots && spec.inputSlotsCount > 2) spec.inputSlots = nullptr;
    if (spec.inputElements && spec.inputElementsCount > 2) spec.inputElements = nullptr;
    if (spec.specConstants && spec.specConstantsCount > 1) spec.specConstants = nullptr;
    return spec;
}

inline rhi::RenderFramebufferSpec framebufferSpec(Values& v, const Pool& p, const rhi::RenderTexture* (&colours)[9],
                                                  const rhi::RenderTextureView* (&views)[9]) {
    rhi::RenderFramebufferSpec spec;
    const uint32_t count = v.chance(90) ? v.below(4) : v.u32(0, 9);
    const rhi::RenderTexture* choices[] = {p.targets[0].get(), p.targets[1].get(), p.targets[2].get(), p.depth.get(), p.small.get(), nullptr};
    for (uint32_t i = 0; i < 9; i++) {
        colours[i] = choices[v.chance(70) ? 0 : v.below(6)];
        views[i] = v.chance(20) ? p.targetView.get() : nullptr;
    }
    spec.colorAttachments = v.chance(95) ? colours : nullptr;
    spec.colorAttachmentViews = v.chance(30) ? views : nullptr;
    spec.colorAttachmentsCount = count;
    if (count > 9) {
        spec.colorAttachments = nullptr;
        spec.colorAttachmentViews = nullptr;
    }
    spec.depthAttachment = v.chance(50) ? choices[v.chance(70) ? 3 : v.below(6)] : nullptr;
    spec.depthAttachmentReadOnly = v.chance(20);
    return spec;
}

} // namespace fuzz_detail

// `requests` requests of `seed`; after each, the process's memory as
// `memoryNow` reads it stays within `slack` bytes of where it stood after
// the first hundred (every object a request makes is gone by then), and
// `validationMessages` reads no more than before.
template <typename Run, typename Messages, typename Memory>
void fuzzCreations(rhi::RenderDevice& device, const FuzzKit& kit, Run&& runOnce, uint64_t seed, int requests,
                   Messages&& validationMessages, Memory&& memoryNow, uint64_t slack) {
    using namespace fuzz_detail;
    const Pool p = makePool(device, kit);
    ASSERT_TRUE(p.levels && p.cube && p.targets[0] && p.targets[2] && p.depth && p.formatted && p.vertex && p.compute && p.computeLayout);
    const rhi::RenderSampler* samplers[4];
    for (int i = 0; i < 4; i++) samplers[i] = p.samplers[i].get();
    auto upload = device.createBuffer(rhi::RenderBufferSpec{1024, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    auto readback = device.createBuffer(rhi::RenderBufferSpec{1024, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    fillBytes(*guard, kGuardBytes, kUntouched);
    auto queue = device.createCommandQueue(rhi::RenderCommandListType::DIRECT);
    Values v(seed);
    const uint32_t messagesBefore = validationMessages();
    uint64_t memoryBase = 0;
    std::string lines;
    int madeCount = 0, refusedCount = 0;
    testing::internal::CaptureStderr();
    for (int n = 0; n < requests; n++) {
        const uint32_t kind = v.below(16);
        std::snprintf(fuzzPlace, sizeof fuzzPlace, "seed %llu, request %d (kind %u)", (unsigned long long)seed, n, kind);
        const uint64_t checkedBefore = rhi::checkedCreations();
        bool checked = true; // the kinds without a check set this false
        uint64_t checks = 1; // the checks the request's entry points make
        bool made = false;
        switch (kind) {
        case 0: made = bool(device.createBuffer(bufferSpec(v))); break;
        case 1: {
            auto texture = device.createTexture(textureSpec(v));
            made = bool(texture);
            if (texture) texture->createView(viewSpec(v, rhi::RenderFormat::R8G8B8A8_UNORM));
            break;
        }
        case 2: {
            rhi::RenderTexture* texture = v.chance(50) ? p.levels.get() : p.cube.get();
            made = bool(texture->createView(viewSpec(v, rhi::RenderFormat::R8G8B8A8_UNORM)));
            break;
        }
        case 3: made = bool(p.formatted->createFormattedView(someFormat(v))); break;
        case 4: made = bool(device.createSampler(samplerSpec(v))); break;
        case 5: {
            // A module's frame: its first word, its format, where it ends.
            // What its instructions mean is the driver's to judge.
            std::vector<uint8_t> bytes = v.chance(50) ? kit.vertexShader : kit.computeShader;
            if (v.chance(20)) bytes[v.below(4)] ^= uint8_t(1 + v.below(255));
            // A size past the bytes would read past them: no caller can be
            // told from one that fits.
            // A module cut at a word boundary between instructions is framed
            // whole; only a cut through a word or the header is fuzzed.
            uint64_t size = bytes.size();
            switch (v.below(4)) {
            case 0: size = v.below(20); break;
            case 1: size = (v.below(uint32_t(bytes.size() / 4)) * 4) | (1 + v.below(3)); break;
            default: break;
            }
            const void* data = v.chance(10) ? nullptr : bytes.data();
            const rhi::RenderShaderFormat format = v.chance(80) ? kit.format : v.enumeration(rhi::RenderShaderFormat::SPIRV);
            made = bool(device.createShader(data, size, v.chance(90) ? "main" : nullptr, format));
            break;
        }
        case 6: {
            rhi::RenderDescriptorRange ranges[4];
            const rhi::RenderDescriptorSetSpec spec = setSpec(v, ranges, samplers);
            auto set = device.createDescriptorSet(spec);
            made = bool(set);
            if (set) checks += writeDescriptors(v, p, *set, rhi::DescriptorSetShape(spec).descriptorCount());
            break;
        }
        case 7: {
            rhi::RenderDescriptorRange ranges[2][4];
            rhi::RenderDescriptorSetSpec sets[2] = {setSpec(v, ranges[0], samplers), setSpec(v, ranges[1], samplers)};
            rhi::RenderPushConstantRange push[2];
            for (auto& r : push) {
                r = {v.u32(0, 2), 0, v.chance(80) ? 0 : v.u32(0, 256), v.chance(80) ? 16 : v.u32(0, 256), v.bits(0x3FF)};
            }
            const rhi::RenderRootDescriptorSpec roots[1] = {{0, 0, v.enumeration(rhi::RenderRootDescriptorType::UNORDERED_ACCESS)}};
            rhi::RenderPipelineLayoutSpec spec;
            spec.pushConstantRanges = v.orNull(push);
            spec.pushConstantRangesCount = v.below(3);
            spec.descriptorSetDescs = v.orNull(sets);
            spec.descriptorSetDescsCount = v.below(3);
            spec.rootDescriptorDescs = v.orNull(roots);
            spec.rootDescriptorDescsCount = v.below(2);
            spec.allowInputLayout = v.chance(50);
            made = bool(device.createPipelineLayout(spec));
            break;
        }
        case 8:
            if (v.chance(25)) {
                made = bool(device.createGraphicsPipeline(graphicsSpec(v, p)));
            } else {
                checked = false;
            }
            break;
        case 9: {
            static const rhi::RenderSpecConstant constants[1] = {{0, 1}};
            const uint32_t count = v.u32(0, 1);
            const rhi::RenderSpecConstant* given = count <= 1 ? v.orNull(constants) : nullptr;
            // A good shader over its own layout only: another layout is the
            // driver's to refuse, with a validation message.
            const bool good = v.chance(70);
            made = bool(device.createComputePipeline(rhi::RenderComputePipelineSpec{good ? p.computeLayout.get() : nullptr, good ? p.compute.get() : nullptr,
                                                                        given, count}));
            break;
        }
        case 10: {
            rhi::RenderPoolSpec spec;
            spec.heapType = v.enumeration(rhi::RenderHeapType::READBACK);
            spec.minBlockCount = v.chance(80) ? 0 : v.u32(0, 1);
            spec.maxBlockCount = v.u32(0, 4);
            spec.useLinearAlgorithm = v.chance(50);
            spec.allowOnlyBuffers = v.chance(50);
            auto pool = device.createPool(spec);
            made = bool(pool);
            if (pool) {
                pool->createBuffer(bufferSpec(v));
                pool->createTexture(textureSpec(v));
            }
            break;
        }
        case 11: made = bool(device.createQueryPool(v.u32(1, 64))); break;
        case 12: {
            const rhi::RenderTexture* colours[9];
            const rhi::RenderTextureView* views[9];
            made = bool(device.createFramebuffer(framebufferSpec(v, p, colours, views)));
            break;
        }
        case 13: {
            // No window a fuzzer could name safely: each is refused.
            rhi::RenderSwapChainSpec spec;
            spec.format = someFormat(v);
            spec.textureCount = v.u32(1, 4);
            spec.maxFrameLatency = v.u32(0, 3);
            queue->createSwapChain(spec);
            break;
        }
        case 14: {
            rhi::RenderAccelerationStructureSpec spec;
            spec.type = v.enumeration(rhi::RenderAccelerationStructureType::BOTTOM_LEVEL);
            spec.buffer = rhi::RenderBufferReference(v.orNull(v.chance(80) ? p.structure.get() : p.plain.get()), v.chance(50) ? 0 : v.u64(0, 4096));
            spec.size = v.u64(0, 4096);
            made = bool(device.createAccelerationStructure(spec));
            break;
        }
        default: {
            // Good work between the requests: texels up and back whole.
            checked = false;
            fillBytes(*readback, 1024, kUntouched);
            auto* bytes = static_cast<uint8_t*>(upload->mapMemory());
            for (int i = 0; i < 1024; i++) bytes[i] = uint8_t(i * 7 + n);
            upload->unmapMemory();
            runOnce([&](rhi::RenderCommandList& list) {
                using rhi::RenderTextureCopyLocation;
                barrier(list, p.small.get(), rhi::RenderTextureLayout::COPY_DEST);
                list.copyTextureRegion(RenderTextureCopyLocation::Subresource(p.small.get()),
                                       RenderTextureCopyLocation::PlacedFootprint(upload.get(), rhi::RenderFormat::R8G8B8A8_UNORM, 16, 16, 1, 16));
                barrier(list, p.small.get(), rhi::RenderTextureLayout::COPY_SOURCE);
                list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), rhi::RenderFormat::R8G8B8A8_UNORM, 16, 16, 1, 16),
                                       RenderTextureCopyLocation::Subresource(p.small.get()));
            });
            const auto* back = static_cast<const uint8_t*>(readback->mapMemory());
            int wrong = 0;
            for (int i = 0; i < 1024; i++) wrong += back[i] != uint8_t(i * 7 + n);
            readback->unmapMemory();
            if (wrong != 0) ADD_FAILURE() << "seed " << seed << ", request " << n << ": good work came back with " << wrong << " bytes wrong";
            break;
        }
        }
        const std::string where = fuzzPlace;
        if (checked) (made ? madeCount : refusedCount)++;
        if (checked && rhi::checkedCreations() - checkedBefore < checks) {
            ADD_FAILURE() << where << " reached its back end unchecked";
            break;
        }
        if (validationMessages() != messagesBefore) {
            ADD_FAILURE() << where << " brought a validation message";
            break;
        }
        if (n == 100) memoryBase = memoryNow();
        if (n > 100 && memoryNow() > memoryBase + slack) {
            ADD_FAILURE() << where << " left the memory " << (memoryNow() - memoryBase) << " bytes above where it stood";
            break;
        }
    }
    lines = testing::internal::GetCapturedStderr();
    // What the run did, beside the test's result.
    testing::Test::RecordProperty("seed" + std::to_string(seed) + "_made", madeCount);
    testing::Test::RecordProperty("seed" + std::to_string(seed) + "_refused", refusedCount);
    std::printf("seed %llu: %d requests made an object, %d were refused\n", (unsigned long long)seed, madeCount, refusedCount);
    const size_t layer = lines.find("[RHI]");
    EXPECT_EQ(layer, std::string::npos) << lines.substr(layer == std::string::npos ? 0 : layer, 600);
    EXPECT_EQ(bytesOtherThan(*guard, kGuardBytes, kUntouched), 0u);
}

} // namespace rhi_test
