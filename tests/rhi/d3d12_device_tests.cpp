// The Direct3D 12 back end on a real device: wine's D3D12 on the software
// Vulkan rasteriser, run by tools/test-d3d12. Shaders are HLSL compiled to
// DXBC here by the system's own compiler (d3dcompiler_47). What this D3D12
// or the rasteriser lacks is skipped with the reason, never passed.
//
// All tests of the process share one device: each shader-visible view heap
// costs seconds and much memory on the software rasteriser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "command_fuzz.h"
#include "command_recordings.h"
#include "creation_fuzz.h"
#include "d3d12_native.h"
#include "kit/build_path.h"
#include "rhi/texture_specs.h"
#include "rhi/d3d12.h"

#include <d3dcompiler.h>
#include <psapi.h>

namespace {

using namespace rhi;

// The interface, the device made from it and the queues made from the device, in that order, so
// that default destruction runs from the queues back to the interface. When device is null,
// failure says why.
struct SharedDevice {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> direct;
    std::unique_ptr<RenderCommandQueue> copy;
    std::string failure;
};

// The device is made on the first call, by a lambda that runs once as the static's initialiser. A
// failure is kept as well: later tests get the same empty device and the same reason instead of
// another attempt.
SharedDevice& shared() {
    static SharedDevice s = [] {
        SharedDevice made;
        made.renderInterface = openD3D12RenderInterface();
        if (!made.renderInterface) {
            made.failure = "no DXGI factory";
            return made;
        }
        made.device = made.renderInterface->createDevice();
        if (!made.device) {
            made.failure = "no D3D12 device (see the lines above)";
            return made;
        }
        made.direct = made.device->createCommandQueue(RenderCommandListType::DIRECT);
        // The copy queue is not verified here; the test that needs it asserts that it exists.
        made.copy = made.device->createCommandQueue(RenderCommandListType::COPY);
        return made;
    }();
    return s;
}

// Releases the shared device before the process ends, while wine's D3D12 is
// still loaded.
class SharedDeviceRelease : public ::testing::Environment {
public:
    // The queues go before the device and the device before the interface, as each was made from
    // the next. Leaving this to the static's destructor would run it during process exit. If
    // nothing has asked for the device yet, shared() makes it here first.
    void TearDown() override {
        SharedDevice& s = shared();
        s.copy.reset();
        s.direct.reset();
        s.device.reset();
        s.renderInterface.reset();
    }
};
// GoogleTest takes ownership of the environment and deletes it. Initialising a namespace-scope
// constant registers it before main runs the tests, which is early enough for TearDown to be
// called.
const auto* const kRelease = ::testing::AddGlobalTestEnvironment(new SharedDeviceRelease);

// The first interface carries no number: 0 gives ID3D12Device and 5 gives ID3D12Device5.
std::string interfaceName(uint32_t deviceInterface) {
    return "ID3D12Device" + (deviceInterface ? std::to_string(deviceInterface) : "");
}

// Gives each test borrowed pointers to the shared device and queues, plus helpers that make
// buffers, run one command list to its end, compile HLSL and read results back. Since the device
// outlives the single test, a test has to undo whatever it changes on it, such as filled
// descriptor heaps or replaced handlers.
class D3D12DeviceTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test's body, so the bodies use device without
    // testing it. The cast to D3D12Device is unchecked and relies on the device coming from
    // openD3D12RenderInterface.
    void SetUp() override {
        SharedDevice& s = shared();
        ASSERT_NE(s.device, nullptr) << s.failure;
        device = s.device.get();
        queue = s.direct.get();
        copyQueue = s.copy.get();
        native = static_cast<D3D12Device*>(device);
    }

    // The last field asks for a buffer that is not committed, so it is placed in the device's
    // pools.
    std::unique_ptr<RenderBuffer> buffer(uint64_t size, RenderHeapType heap, RenderBufferFlags flags = RenderBufferFlag::NONE) {
        return device->createBuffer(RenderBufferSpec{size, heap, flags, false});
    }

    // Records one list, submits it and blocks until the fence is signalled. The GPU has finished
    // when this returns, so the caller may then read results, reuse upload memory or destroy
    // whatever the list used. Without a queue in `on`, the direct queue is used.
    template <typename F> void runOnce(F&& record, RenderCommandQueue* on = nullptr) {
        RenderCommandQueue& q = on ? *on : *queue;
        auto list = q.createCommandList();
        list->beginRecording();
        record(*list);
        list->endRecording();
        auto fence = device->createCommandFence();
        // The list and the fence are locals of this function, so the wait below must come before
        // they go out of scope while the GPU may still use them.
        const RenderCommandList* lists[] = {list.get()};
        q.submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        q.waitForFence(fence.get());
    }

    // HLSL to DXBC; empty with the compiler's message in `error` when it
    // refuses.
    static std::vector<uint8_t> compile(const char* source, const char* target, std::string& error) {
        // D3DCompile hands out both blobs with a reference that this function owns, so each
        // non-null one is released on the success path and on the failure path.
        ID3DBlob* code = nullptr;
        ID3DBlob* messages = nullptr;
        const HRESULT hr = D3DCompile(source, std::strlen(source), "test.hlsl", nullptr, nullptr, "main", target,
                                      D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &messages);
        std::vector<uint8_t> out;
        // Success needs a good HRESULT and a code blob. Warnings that come with a successful
        // compile are dropped; messages are read only on failure.
        if (SUCCEEDED(hr) && code) {
            const auto* bytes = static_cast<const uint8_t*>(code->GetBufferPointer());
            out.assign(bytes, bytes + code->GetBufferSize());
        } else {
            char line[64];
            std::snprintf(line, sizeof line, "D3DCompile failed with error code 0x%lX",
                          static_cast<unsigned long>(static_cast<uint32_t>(hr)));
            error = line;
            if (messages) {
                const auto* text = static_cast<const char*>(messages->GetBufferPointer());
                // strnlen bounds the text by the blob's size, so the copy ends there even without
                // a terminating zero.
                error += ": " + std::string(text, strnlen(text, messages->GetBufferSize()));
            }
        }
        if (code) code->Release();
        if (messages) messages->Release();
        return out;
    }

    // Reports a failed compile as a test failure but lets the test go on, so callers must handle
    // the null it returns. Tests that want to skip on a compile error call compile() themselves.
    std::unique_ptr<RenderShader> shader(const char* source, const char* target) {
        std::string error;
        const std::vector<uint8_t> code = compile(source, target, error);
        EXPECT_FALSE(code.empty()) << error;
        if (code.empty()) return nullptr;
        // DXBC goes where DXIL would: the pipeline takes the bytes as they are.
        return device->createShader(code.data(), code.size(), "main", RenderShaderFormat::DXIL);
    }

    // Copies the bytes out so the buffer can be unmapped at once. A failed mapping gives an empty
    // vector, which is why callers assert the size before they index. Call it after runOnce(),
    // when the GPU has finished writing.
    std::vector<uint8_t> readBack(RenderBuffer& readback, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(readback.mapMemory());
        std::vector<uint8_t> out;
        if (bytes) out.assign(bytes, bytes + size);
        readback.unmapMemory();
        return out;
    }

    // These pointers are borrowed from the shared device and set again for each test; native is
    // the same object as device, seen as the back end's own type.
    RenderDevice* device = nullptr;
    RenderCommandQueue* queue = nullptr;
    RenderCommandQueue* copyQueue = nullptr;
    D3D12Device* native = nullptr;
};

TEST_F(D3D12DeviceTest, DeviceDescribesItsAdapterAndFallsBackToTheInterfacesItHas) {
    EXPECT_FALSE(shared().renderInterface->listDeviceNames().empty());
    EXPECT_EQ(shared().renderInterface->interfaceCapabilities().shaderFormat, RenderShaderFormat::DXIL);
    EXPECT_NE(device->deviceDescription().name, "Unknown");
    const RenderDeviceCapabilities& caps = device->deviceCapabilities();
    const std::string made = interfaceName(native->deviceInterface);
    // The shader model is packed with the major number in the high four bits and the minor in the
    // low four, so 0x60 prints as 6.0.
    std::printf("D3D12 device \"%s\", made as %s, shader model %u.%u\n", device->deviceDescription().name.c_str(),
                made.c_str(), native->shaderModel >> 4, native->shaderModel & 0xF);
    EXPECT_TRUE(caps.timestampQueries);
    // This holds in one direction only: an older interface rules ray tracing out, but a new enough
    // one does not promise it, since the adapter may still report no tier.
    if (native->deviceInterface < kD3D12RaytracingDeviceInterface) {
        EXPECT_FALSE(caps.raytracing);
    }
}

TEST_F(D3D12DeviceTest, EveryBufferKindIsCreatedAndCopiedWithOffsets) {
    constexpr uint32_t size = 4096;
    std::vector<uint8_t> pattern(size);
    for (uint32_t i = 0; i < size; i++) pattern[i] = uint8_t(i * 7 + 3);
    auto upload = buffer(size, RenderHeapType::UPLOAD);
    auto vram = buffer(size, RenderHeapType::DEFAULT,
                       RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX | RenderBufferFlag::CONSTANT |
                           RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    auto readback = buffer(size, RenderHeapType::READBACK);
    // The wrapper object exists even when D3D12 refused the resource, so the native pointer is
    // what shows that a buffer was made.
    ASSERT_NE(static_cast<D3D12BufferBase*>(vram.get())->native, nullptr);
    EXPECT_NE(vram->deviceAddress(), 0u);
    EXPECT_EQ(vram->mapMemory(), nullptr) << "a default-heap buffer is not mappable";
    void* mapped = upload->mapMemory();
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, pattern.data(), size);
    upload->unmapMemory();
    // Whole, then a range at offsets on both sides.
    runOnce([&](RenderCommandList& list) {
        list.copyWholeBuffer(vram.get(), upload.get());
        // The buffer has just been a copy destination. The barrier makes the first copy's bytes
        // available before the second copy reads them.
        const RenderBufferBarrier toRead{vram.get(), RenderBufferAccess::READ};
        list.insertBarriers(RenderBarrierStage::COPY, &toRead, 1, nullptr, 0);
        // The two offsets differ, 256 in the readback buffer and 1024 in the source, so swapping
        // them would fetch other bytes or put them in another place. Nothing writes the rest of
        // the readback buffer, and it is not compared.
        list.copyBufferRange(readback->at(256), vram->at(1024), 512);
    });
    const std::vector<uint8_t> out = readBack(*readback, size);
    ASSERT_EQ(out.size(), size);
    EXPECT_EQ(std::memcmp(out.data() + 256, pattern.data() + 1024, 512), 0);

    // Every heap type, in the device's pools and committed.
    for (RenderHeapType heap : {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK,
                                RenderHeapType::GPU_UPLOAD}) {
        // GPU_UPLOAD is tried without asking for the gpuUploadHeap capability: a buffer must come
        // back for that heap type even where the capability is missing.
        for (bool committed : {false, true}) {
            auto b = device->createBuffer(RenderBufferSpec{65536, heap, RenderBufferFlag::NONE, committed});
            EXPECT_NE(static_cast<D3D12BufferBase*>(b.get())->native, nullptr)
                << "heap " << uint32_t(heap) << (committed ? " committed" : " placed");
        }
    }
}

TEST_F(D3D12DeviceTest, GpuUploadHeapIsWrittenByTheProcessorAndReadByTheGpu) {
    // Only the capability decides here; when it is reported, the mapping and the copy below have
    // to work.
    if (!device->deviceCapabilities().gpuUploadHeap) {
        GTEST_SKIP() << "the adapter reports no unified memory, so no GPU-upload heap";
    }
    auto shared = buffer(256, RenderHeapType::GPU_UPLOAD);
    auto readback = buffer(256, RenderHeapType::READBACK);
    auto* words = static_cast<uint32_t*>(shared->mapMemory());
    ASSERT_NE(words, nullptr);
    // Each word carries its own index, so the last one, at byte 252, must read 0xC0DE0000 + 63 =
    // 0xC0DE003F.
    for (uint32_t i = 0; i < 64; i++) words[i] = 0xC0DE0000u + i;
    shared->unmapMemory();
    runOnce([&](RenderCommandList& list) { list.copyWholeBuffer(readback.get(), shared.get()); });
    const std::vector<uint8_t> out = readBack(*readback, 256);
    ASSERT_EQ(out.size(), 256u);
    uint32_t last = 0;
    // The bytes are copied into a word because the vector holds plain bytes; reading through a
    // cast pointer would break the aliasing rules.
    std::memcpy(&last, out.data() + 252, 4);
    EXPECT_EQ(last, 0xC0DE0000u + 63);
}

TEST_F(D3D12DeviceTest, TexturesOfEveryKindAndAnUploadReadBack) {
    const struct {
        RenderFormat format;
        RenderTextureFlags flags;
    } kinds[] = {
        {RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::NONE},
        {RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET},
        {RenderFormat::R32_FLOAT, RenderTextureFlag::UNORDERED_ACCESS},
        {RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET},
        {RenderFormat::BC1_UNORM, RenderTextureFlag::NONE},
    };
    for (const auto& k : kinds) {
        auto texture = device->createTexture(rhi::texture2DSpec(64, 64, k.format, k.flags));
        // A non-fatal expectation, so one refused format does not hide the results of the others.
        EXPECT_NE(static_cast<D3D12TextureBase*>(texture.get())->native, nullptr)
            << "format " << uint32_t(k.format) << " flags " << uint32_t(k.flags);
        auto view = texture->createView(RenderTextureViewSpec{k.format, RenderTextureViewDimension::TEXTURE_2D});
        EXPECT_NE(view, nullptr);
    }
    // A pool places textures of its own.
    auto pool = device->createPool(RenderPoolSpec{RenderHeapType::DEFAULT, 1, 4, false, false});
    // The texture is declared after its pool and so destroyed before it, which keeps the pool's
    // memory alive for as long as the texture uses it.
    auto placed = pool->createTexture(rhi::texture2DSpec(32, 32, RenderFormat::R8G8B8A8_UNORM));
    EXPECT_NE(static_cast<D3D12TextureBase*>(placed.get())->native, nullptr);

    // Buffer to texture at an offset, texture back to a buffer.
    constexpr uint32_t size = 64;
    auto texture = device->createTexture(rhi::texture2DSpec(size, size, RenderFormat::R8G8B8A8_UNORM));
    // D3D12 wants a texture's rows in a buffer to start at a multiple of 512 and to lie a multiple
    // of 256 bytes apart. The data starts at 512, and 64 texels of 4 bytes give exactly 256.
    auto upload = buffer(512 + size * size * 4, RenderHeapType::UPLOAD);
    auto readback = buffer(size * size * 4, RenderHeapType::READBACK);
    auto* texels = static_cast<uint8_t*>(upload->mapMemory());
    ASSERT_NE(texels, nullptr);
    // Mixing in the row number, which is i >> 8 at 256 bytes a row, makes rows differ: column 5
    // holds 5 in row 0 and 7 in row 2. A copy that shifted or repeated rows would be seen.
    for (uint32_t i = 0; i < size * size * 4; i++) texels[512 + i] = uint8_t(i ^ (i >> 8));
    upload->unmapMemory();
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest{texture.get(), RenderTextureLayout::COPY_DEST};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        RenderTextureCopyLocation from =
            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8G8B8A8_UNORM, size, size, 1, size);
        // PlacedFootprint() takes no offset, so it is set on the finished location.
        from.placedFootprint.offset = 512;
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()), from);
        const RenderTextureBarrier toSource{texture.get(), RenderTextureLayout::COPY_SOURCE};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, size,
                                                                          size, 1, size),
                               RenderTextureCopyLocation::Subresource(texture.get()));
    });
    const std::vector<uint8_t> out = readBack(*readback, size * size * 4);
    ASSERT_EQ(out.size(), size * size * 4);
    // The fatal form stops at the first wrong byte instead of printing up to 16384 failures.
    for (uint32_t i = 0; i < size * size * 4; i++) ASSERT_EQ(out[i], uint8_t(i ^ (i >> 8))) << "byte " << i;
}

TEST_F(D3D12DeviceTest, DescriptorSetsSamplersAndRootSignatures) {
    auto sampler = device->createSampler(RenderSamplerSpec{});
    const RenderSampler* fixed[] = {sampler.get()};
    // Descriptor writes go by position across the ranges, not by register: the constants are index
    // 0, the textures 1 and 2, the structured buffer 3, the plain sampler 4 and the fixed sampler
    // 5. The sampler may use register 0 as the constants do, because HLSL numbers each register
    // class separately.
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 2, 1, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 3, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 1, fixed},
    };
    const RenderDescriptorSetSpec setSpec{ranges, 5, false, 0};
    auto set = device->createDescriptorSet(setSpec);
    ASSERT_NE(set, nullptr);
    const auto* base = static_cast<const D3D12DescriptorSetBase*>(set.get());
    EXPECT_EQ(base->viewCount, 5u); // the fixed sampler keeps its position
    EXPECT_EQ(base->samplerCount, 1u);
    // D3D12 requires the size of a constant buffer view to be a multiple of 256 bytes.
    auto constants = buffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT);
    auto data = buffer(1024, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
    auto texture = device->createTexture(rhi::texture2DSpec(8, 8, RenderFormat::R8G8B8A8_UNORM));
    const RenderBufferStructuredView structured{4, 0};
    set->writeBuffer(0, constants.get(), 256);
    set->writeTexture(1, texture.get(), RenderTextureLayout::SHADER_READ);
    set->writeTexture(2, texture.get(), RenderTextureLayout::SHADER_READ);
    set->writeBuffer(3, data.get(), 1024, &structured);
    set->writeSampler(4, sampler.get());

    // Push constants in the second register space, a root constant buffer
    // beside the tables; each is bound and submitted, and the runtime checks
    // the tables against the layout.
    const RenderPushConstantRange push{0, 1, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL};
    const RenderRootDescriptorSpec root{2, 0, RenderRootDescriptorType::CONSTANT_BUFFER};
    // The spec points at push, root and the set passed in, without owning them. All three live in
    // the test's scope and therefore outlast the createPipelineLayout() call.
    auto layoutOf = [&](const RenderDescriptorSetSpec& set, bool rootDescriptor) {
        RenderPipelineLayoutSpec layoutSpec;
        layoutSpec.pushConstantRanges = &push;
        layoutSpec.pushConstantRangesCount = 1;
        layoutSpec.descriptorSetDescs = &set;
        layoutSpec.descriptorSetDescsCount = 1;
        layoutSpec.rootDescriptorDescs = rootDescriptor ? &root : nullptr;
        layoutSpec.rootDescriptorDescsCount = rootDescriptor ? 1 : 0;
        layoutSpec.allowInputLayout = true;
        return device->createPipelineLayout(layoutSpec);
    };
    // The same array cut to its first four ranges leaves the fixed sampler out. The fixed sampler
    // and the root descriptor are thus tried in separate layouts; the next test tries them
    // together and allows for a refusal.
    const RenderDescriptorSetSpec withoutFixedSampler{ranges, 4, false, 0};
    auto withSampler = layoutOf(setSpec, false);
    auto withRoot = layoutOf(withoutFixedSampler, true);
    ASSERT_NE(static_cast<D3D12PipelineLayoutBase*>(withSampler.get())->native, nullptr) << "refused with a fixed sampler";
    ASSERT_NE(static_cast<D3D12PipelineLayoutBase*>(withRoot.get())->native, nullptr) << "refused with a root descriptor";
    auto rootSet = device->createDescriptorSet(withoutFixedSampler);
    rootSet->writeBuffer(0, constants.get(), 256);
    // Binding another root signature drops the root arguments set for the one before, so the set
    // and the constants are bound again after the second layout. No draw or dispatch follows, so
    // the descriptors of rootSet that were not written are not read.
    runOnce([&](RenderCommandList& list) {
        const uint32_t values[4] = {1, 2, 3, 4};
        list.bindGraphicsLayout(withSampler.get());
        list.bindGraphicsDescriptorSet(set.get(), 0);
        list.pushGraphicsConstants(0, values);
        list.bindGraphicsLayout(withRoot.get());
        list.bindGraphicsDescriptorSet(rootSet.get(), 0);
        list.pushGraphicsConstants(0, values);
        list.bindGraphicsRootDescriptor(constants->at(0), 0);
    });
}

TEST_F(D3D12DeviceTest, RootSignatureWithAFixedSamplerAndARootDescriptor) {
    auto sampler = device->createSampler(RenderSamplerSpec{});
    const RenderSampler* fixed[] = {sampler.get()};
    const RenderDescriptorRange range{RenderDescriptorRangeType::SAMPLER, 1, 0, fixed};
    const RenderDescriptorSetSpec setSpec{&range, 1, false, 0};
    const RenderRootDescriptorSpec root{0, 0, RenderRootDescriptorType::CONSTANT_BUFFER};
    RenderPipelineLayoutSpec layoutSpec;
    layoutSpec.descriptorSetDescs = &setSpec;
    layoutSpec.descriptorSetDescsCount = 1;
    layoutSpec.rootDescriptorDescs = &root;
    layoutSpec.rootDescriptorDescsCount = 1;
    // The output is captured so that a refusal's message can become the skip reason. If the layout
    // is made, the test passes with nothing further to do.
    testing::internal::CaptureStderr();
    auto layout = device->createPipelineLayout(layoutSpec);
    const std::string refusal = testing::internal::GetCapturedStderr();
    if (!static_cast<D3D12PipelineLayoutBase*>(layout.get())->native) {
        GTEST_SKIP() << "this D3D12 refuses a root signature with both a fixed sampler and a root descriptor: " << refusal;
    }
}

TEST_F(D3D12DeviceTest, ComputeDispatchFillsABuffer) {
    // The bound on id.x keeps threads past `count` from writing, because a dispatch runs in whole
    // groups of 64. For 256 values, four groups are enough.
    static const char* source = R"(
        RWStructuredBuffer<uint> values : register(u0);
        cbuffer Push : register(b0) { uint start; uint count; };
        [numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
            if (id.x < count) values[id.x] = start + id.x * 3;
        })";
    // Compiled directly and not through shader(), because a refusal by this compiler is a reason
    // to skip, not a failure.
    std::string error;
    const std::vector<uint8_t> code = compile(source, "cs_5_0", error);
    if (code.empty()) GTEST_SKIP() << "this HLSL compiler builds no compute shader with UAVs: " << error;
    constexpr uint32_t count = 256;
    const RenderDescriptorRange range{RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0, nullptr};
    const RenderDescriptorSetSpec setSpec{&range, 1, false, 0};
    // Eight bytes hold the two constants of the shader, start and count.
    const RenderPushConstantRange push{0, 0, 0, 8, RenderShaderStageFlag::COMPUTE};
    RenderPipelineLayoutSpec layoutSpec;
    layoutSpec.pushConstantRanges = &push;
    layoutSpec.pushConstantRangesCount = 1;
    layoutSpec.descriptorSetDescs = &setSpec;
    layoutSpec.descriptorSetDescsCount = 1;
    auto layout = device->createPipelineLayout(layoutSpec);
    auto computeShader = device->createShader(code.data(), code.size(), "main", RenderShaderFormat::DXIL);
    auto pipeline = device->createComputePipeline(RenderComputePipelineSpec{layout.get(), computeShader.get(), nullptr, 0});
    ASSERT_NE(static_cast<D3D12Pipeline*>(pipeline.get())->native, nullptr);
    auto data = buffer(count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::STORAGE);
    auto readback = buffer(count * 4, RenderHeapType::READBACK);
    auto set = device->createDescriptorSet(setSpec);
    const RenderBufferStructuredView structured{4, 0};
    set->writeBuffer(0, data.get(), count * 4, &structured);
    runOnce([&](RenderCommandList& list) {
        rhi_test::recordFillDispatch(list, pipeline.get(), layout.get(), set.get(), data.get(), readback.get(), count);
    });
    const std::vector<uint8_t> out = readBack(*readback, count * 4);
    ASSERT_EQ(out.size(), count * 4);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t v = 0;
        std::memcpy(&v, out.data() + i * 4, 4);
        // The shared recording pushes 7 as the start, so element 0 holds 7 and element 255 holds 7
        // + 765 = 772. The two have to change together.
        ASSERT_EQ(v, 7 + i * 3) << i;
    }
}

TEST_F(D3D12DeviceTest, ColourAndDepthClearsReadBack) {
    constexpr uint32_t size = 64;
    auto color = device->createTexture(rhi::texture2DSpec(size, size, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto depth = device->createTexture(rhi::texture2DSpec(size, size, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    const RenderTexture* attachments[] = {color.get()};
    RenderFramebufferSpec spec;
    spec.colorAttachments = attachments;
    spec.colorAttachmentsCount = 1;
    spec.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(spec);
    EXPECT_EQ(framebuffer->width(), size);
    EXPECT_EQ(framebuffer->height(), size);
    auto colorBack = buffer(size * size * 4, RenderHeapType::READBACK);
    auto depthBack = buffer(size * size * 4, RenderHeapType::READBACK);
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier toWrite[] = {{color.get(), RenderTextureLayout::COLOR_WRITE},
                                                {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        // Both attachments have to be in their writing layouts before the framebuffer is bound and
        // cleared.
        list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toWrite, 2);
        list.bindFramebuffer(framebuffer.get());
        list.clearColorAttachment(0, RenderColor{1.0f, 0.5f, 0.0f, 1.0f});
        // A rectangle of its own colour in the lower right quarter.
        const RenderRect quarter{32, 32, 64, 64};
        list.clearColorAttachment(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f}, &quarter, 1);
        // The two flags choose depth and leave stencil alone; D32_FLOAT has no stencil part.
        list.clearDepthAttachment(true, false, 0.25f, 0);
        const RenderTextureBarrier toCopy[] = {{color.get(), RenderTextureLayout::COPY_SOURCE},
                                               {depth.get(), RenderTextureLayout::COPY_SOURCE}};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(colorBack.get(), RenderFormat::R8G8B8A8_UNORM, size,
                                                                          size, 1, size),
                               RenderTextureCopyLocation::Subresource(color.get()));
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(depthBack.get(), RenderFormat::D32_FLOAT, size, size,
                                                                          1, size),
                               RenderTextureCopyLocation::Subresource(depth.get()));
    });
    const std::vector<uint8_t> pixels = readBack(*colorBack, size * size * 4);
    ASSERT_EQ(pixels.size(), size * size * 4);
    EXPECT_EQ(pixels[0], 255);
    // 0.5 * 255 is 127.5, which may be rounded either way, hence the tolerance of 1. The channels
    // at 0 and 1 convert exactly.
    EXPECT_NEAR(pixels[1], 128, 1);
    EXPECT_EQ(pixels[2], 0);
    // Texel (40, 40) lies inside the blue rectangle, at byte (40 * 64 + 40) * 4 = 10400.
    const size_t inside = (40 * size + 40) * 4;
    EXPECT_EQ(pixels[inside + 0], 0);
    EXPECT_EQ(pixels[inside + 2], 255);
    const std::vector<uint8_t> depths = readBack(*depthBack, size * size * 4);
    ASSERT_EQ(depths.size(), size * size * 4);
    float d = 0;
    // The last texel stands for the whole depth clear, which took no rectangle. 0.25 has an exact
    // float value, so nothing is lost on the way.
    std::memcpy(&d, depths.data() + (size * size - 1) * 4, 4);
    EXPECT_FLOAT_EQ(d, 0.25f);
}

// Requests D3D12 refuses, and that end the process under wine, are refused
// by the back end with a line: no object is made.
TEST_F(D3D12DeviceTest, EmptyBuffersTexturesAndCopiesAreRefusedWithALine) {
    for (RenderHeapType heap : {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK}) {
        testing::internal::CaptureStderr();
        // With no memory asked for, there must be neither a wrapper object nor a native one: the
        // result itself is null.
        auto empty = buffer(0, heap);
        EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), 1) << int(heap);
        EXPECT_EQ(empty, nullptr) << int(heap);
    }
    // The shared checks know nothing of this fixture, so they receive runOnce() wrapped in a
    // generic lambda that accepts any recording callable. The other shared checks in these tests
    // are called in the same way.
    rhi_test::expectUnmadeTexturesNamedByNoRequest(*device, [&](auto&& record) { runOnce(record); });
    auto a = buffer(256, RenderHeapType::READBACK);
    auto b = buffer(256, RenderHeapType::UPLOAD);
    auto texture = device->createTexture(rhi::texture2DSpec(4, 4, RenderFormat::R8G8B8A8_UNORM));
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordEmptyCopies(list, a.get(), b.get(), texture.get()); });
    const std::string lines = testing::internal::GetCapturedStderr();
    // The expected number of lines comes from the header that records the copies, so adding a copy
    // there needs its constant raised with it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), rhi_test::kEmptyCopies) << lines;
}

// A framebuffer over a texture that could not be made must not clear the
// texture whose descriptor slot it would have reused.
TEST_F(D3D12DeviceTest, FramebufferOverAFailedTextureClearsNoOtherTexture) {
    struct Case {
        RenderFormat format;
        RenderTextureFlags flags;
    };
    for (const Case c : {Case{RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET},
                         Case{RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET}}) {
        const bool depth = c.flags == RenderTextureFlag::DEPTH_TARGET;
        SCOPED_TRACE(depth ? "depth" : "colour");
        // For colour, the spec points at this lambda's own parameter. That holds because the
        // framebuffer is made before the lambda returns; the spec must not be kept longer.
        auto framebufferOver = [&](const RenderTexture* texture) {
            RenderFramebufferSpec spec;
            if (depth) {
                spec.depthAttachment = texture;
            } else {
                spec.colorAttachments = &texture;
                spec.colorAttachmentsCount = 1;
            }
            return device->createFramebuffer(spec);
        };
        // One number gives a clear that can be told apart later: 0.25 makes the colour 64, 191, 64
        // and 0.75 makes it 191, 64, 191. For depth the number is the cleared value itself.
        auto clear = [&](RenderCommandList& list, const RenderFramebuffer* framebuffer, float value) {
            list.bindFramebuffer(framebuffer);
            if (depth) list.clearDepthAttachment(true, false, value, 0);
            else list.clearColorAttachment(0, RenderColor{value, 1.0f - value, value, 1.0f});
        };
        constexpr uint32_t size = 64;
        auto kept = device->createTexture(rhi::texture2DSpec(size, size, c.format, c.flags));
        auto first = framebufferOver(kept.get());
        const RenderTextureBarrier toWrite{kept.get(), depth ? RenderTextureLayout::DEPTH_WRITE : RenderTextureLayout::COLOR_WRITE};
        runOnce([&](RenderCommandList& list) {
            list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            clear(list, first.get(), 0.25f);
        });
        // Destroying the first framebuffer gives up its descriptor slot before the second
        // framebuffer is made. Without this, the second would get another slot and the case would
        // not arise.
        first.reset();
        testing::internal::CaptureStderr();
        // Past the device's sides the check refuses it before the driver;
        // either way no texture is there to clear.
        auto huge = device->createTexture(rhi::texture2DSpec(32768, 32768, c.format, c.flags));
        // Either a null texture or a wrapper without a native resource will do. The test has no
        // meaning if the texture really was made, so that ends it.
        ASSERT_TRUE(!huge || !static_cast<D3D12TextureBase*>(huge.get())->native) << "the huge texture was made";
        auto second = framebufferOver(huge.get());
        auto readback = buffer(size * size * 4, RenderHeapType::READBACK);
        runOnce([&](RenderCommandList& list) {
            clear(list, second.get(), 0.75f);
            const RenderTextureBarrier toCopy{kept.get(), RenderTextureLayout::COPY_SOURCE};
            list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), c.format, size, size, 1, size),
                                   RenderTextureCopyLocation::Subresource(kept.get()));
        });
        // Some refusal must have been printed. The number of lines is left open because it depends
        // on which step refused first.
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        const std::vector<uint8_t> texels = readBack(*readback, size * size * 4);
        ASSERT_EQ(texels.size(), size * size * 4);
        if (depth) {
            float d = 0;
            // The middle texel of the kept texture must still hold the first clear, 0.25; the
            // second clear would have left 0.75.
            std::memcpy(&d, texels.data() + (size * size / 2) * 4, 4);
            EXPECT_FLOAT_EQ(d, 0.25f);
        } else {
            // 0.25 * 255 is 63.75 and 0.75 * 255 is 191.25, so the first clear reads 64 and 191.
            // The second clear would have swapped the two.
            EXPECT_NEAR(texels[(size * size / 2) * 4 + 0], 64, 1);
            EXPECT_NEAR(texels[(size * size / 2) * 4 + 1], 191, 1);
        }
    }
}

// Rows whose pitch is no multiple of 256 bytes reach the texture, and come
// back, through staging rows at D3D12's pitch.
TEST_F(D3D12DeviceTest, CopiesWithAnUnalignedRowPitchReachTheRightTexels) {
    constexpr uint32_t width = 3, height = 5;
    auto texture = device->createTexture(rhi::texture2DSpec(width, height, RenderFormat::R8G8B8A8_UNORM));
    // The rows start 20 bytes apart from an offset that is no multiple of 512.
    constexpr uint32_t rowWidth = 5, offset = 16, bytes = offset + rowWidth * 4 * height;
    auto upload = buffer(bytes, RenderHeapType::UPLOAD);
    auto readback = buffer(bytes, RenderHeapType::READBACK);
    std::vector<uint8_t> source(bytes, 0);
    for (uint32_t y = 0; y < height; y++) {
        // Values run from 1 to 4 * 16 + 11 + 1 = 76 and differ from row to row, so zero marks a
        // byte that was not copied. Only 12 of each row's 20 bytes are texels.
        for (uint32_t x = 0; x < width * 4; x++) source[offset + y * rowWidth * 4 + x] = uint8_t(y * 16 + x + 1);
    }
    std::memcpy(upload->mapMemory(), source.data(), bytes);
    upload->unmapMemory();
    // One footprint describes both buffers, so each texel must return to the offset it came from,
    // and the same positions can be compared in source and out.
    auto footprint = [&](const RenderBuffer* b) {
        auto location = RenderTextureCopyLocation::PlacedFootprint(b, RenderFormat::R8G8B8A8_UNORM, width, height, 1, rowWidth);
        location.placedFootprint.offset = offset;
        return location;
    };
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier toDest{texture.get(), RenderTextureLayout::COPY_DEST};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()), footprint(upload.get()));
        const RenderTextureBarrier toSource{texture.get(), RenderTextureLayout::COPY_SOURCE};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        list.copyTextureRegion(footprint(readback.get()), RenderTextureCopyLocation::Subresource(texture.get()));
    });
    const std::vector<uint8_t> out = readBack(*readback, bytes);
    ASSERT_EQ(out.size(), bytes);
    for (uint32_t y = 0; y < height; y++) {
        const size_t row = offset + y * rowWidth * 4;
        // The comparison covers the 12 texel bytes of a row and leaves out the 8 bytes of padding,
        // which the copy does not have to write.
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + row, out.begin() + row + width * 4),
                  std::vector<uint8_t>(source.begin() + row, source.begin() + row + width * 4))
            << "row " << y;
    }
}

// A box read back into rows of any pitch, from any offset, writes its own
// texels only: what goes through staging rows comes back only where the box
// lies.
TEST_F(D3D12DeviceTest, BoxReadBackWritesOnlyTheBoxAtAnyPitchAndOffset) {
    using namespace rhi_test;
    auto texture = device->createTexture(rhi::texture2DSpec(kBoxTextureWidth, kBoxTextureHeight, RenderFormat::R8G8B8A8_UNORM));
    // The upload rows are 256 bytes apart, which is D3D12's own pitch, so only the way back goes
    // through unusual pitches and offsets.
    auto upload = buffer(256 * kBoxTextureHeight, RenderHeapType::UPLOAD);
    writeBoxTexels(upload->mapMemory());
    upload->unmapMemory();
    for (const BoxReadBack& c : kBoxReadBacks) {
        SCOPED_TRACE("row width " + std::to_string(c.rowWidth) + ", offset " + std::to_string(c.offset));
        const uint64_t bytes = boxReadBackBytes(c);
        auto readback = buffer(bytes, RenderHeapType::READBACK);
        // Filling the buffer first makes a write outside the box visible, because
        // boxReadBackErrors() compares the whole buffer against this value and the box's texels.
        std::memset(readback->mapMemory(), kUntouched, bytes);
        readback->unmapMemory();
        runOnce([&](RenderCommandList& list) { recordBoxReadBack(list, texture.get(), upload.get(), readback.get(), c); });
        const std::vector<uint8_t> out = readBack(*readback, bytes);
        ASSERT_EQ(out.size(), bytes);
        EXPECT_EQ(boxReadBackErrors(out.data(), c), 0);
    }
}

// Boxes, points and footprints past what a copy names are refused before
// D3D12 sees them (a box far outside ends the process under wine), a line
// each, and nothing is written.
TEST_F(D3D12DeviceTest, CopiesPastTheirResourcesAreRefusedWithALine) {
    auto texture = device->createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM));
    auto readback = buffer(1024, RenderHeapType::READBACK);
    auto upload = buffer(1024, RenderHeapType::UPLOAD);
    // A known byte everywhere shows that a refused copy really wrote nothing, and not just that it
    // printed a line.
    std::memset(readback->mapMemory(), rhi_test::kUntouched, 1024);
    readback->unmapMemory();
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordUnfitCopies(list, readback.get(), upload.get(), texture.get()); });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), rhi_test::kUnfitCopies) << lines;
    const std::vector<uint8_t> out = readBack(*readback, 1024);
    EXPECT_EQ(out, std::vector<uint8_t>(1024, rhi_test::kUntouched));

    // The textures of other shapes are made before the capture starts, so whatever their creation
    // prints is not counted among the refusals.
    const rhi_test::OtherShapes others = rhi_test::otherShapes(*device);
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordUnfitWholeCopies(list, readback.get(), texture.get(), others); });
    const std::string wholeLines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(wholeLines.begin(), wholeLines.end(), '\n'), rhi_test::kUnfitWholeCopies) << wholeLines;
    EXPECT_EQ(readBack(*readback, 1024), std::vector<uint8_t>(1024, rhi_test::kUntouched));
}

// Requests D3D12 would end the process on, or do wrongly, for their
// formats, block grid, offset or mip layout are refused with a line each,
// the same table as on Vulkan: nothing is written and a buffer made after
// the target keeps its bytes.
TEST_F(D3D12DeviceTest, CopiesAndResolvesOfUnfitFormatsAreRefusedWithALine) {
    rhi_test::expectEachRefusedWithALine(*device, [&](auto&& record) { runOnce(record); });
}

// The same requests asked rightly are done as on Vulkan: a footprint's box,
// a compressed box on the block grid, the whole chain of a texture of
// layers, a whole copy of every layer and level, and clears clipped to the
// framebuffer.
TEST_F(D3D12DeviceTest, FootprintBoxesChainsLayersAndClippedClearsAreDoneRight) {
    // One wrapper around runOnce() serves all four checks. Each call submits and waits, so no work
    // of one check is still running when the next begins.
    auto run = [&](auto&& record) { runOnce(record); };
    rhi_test::expectFootprintBoxUploaded(*device, run);
    rhi_test::expectCompressedBoxMovesItsBlocks(*device, run);
    rhi_test::expectEveryLayerAndLevelKeptApart(*device, run);
    rhi_test::expectClearsClippedToTheFramebuffer(*device, run);
}

// A framebuffer over a view is the size of the view's level and draws that
// level and layer only, as on Vulkan.
TEST_F(D3D12DeviceTest, FramebufferOverAViewIsTheSizeOfItsLevelAndLayer) {
    rhi_test::expectFramebufferOverAViewDrawsItsLevelAndLayer(*device, [&](auto&& record) { runOnce(record); });
}

// A volume of no array size and the compressed levels smaller than a block
// are copied whole, as on Vulkan.
TEST_F(D3D12DeviceTest, VolumesAndCompressedEdgeLevelsAreCopiedWhole) {
    auto run = [&](auto&& record) { runOnce(record); };
    rhi_test::expectVolumeOfNoArraySizeCopiedWhole(*device, run);
    rhi_test::expectCompressedEdgeLevelsCopied(*device, run);
}

// The process's working set: under wine the whole process's resident
// memory, the D3D12 runtime's and the rasteriser's with ours (wine reports
// no private usage). A request that keeps what it allocates grows it; one
// that frees it settles once the first list has grown the heaps.
uint64_t workingSetBytes() {
    // The API requires cb to hold the structure's size before the call. A failed query returns 0,
    // which the caller has to rule out first.
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}

// 10,000 refused and good requests, depth resolves among them, keep the
// process's working set within 2 MiB, as on Vulkan.
TEST_F(D3D12DeviceTest, ChurnOfRefusedAndGoodRequestsLeavesMemoryFlat) {
    // If the query failed, each reading would be 0 and memory would look flat whatever happened.
    ASSERT_NE(workingSetBytes(), 0u);
    rhi_test::expectChurnLeavesMemoryFlat(*device, [&](auto&& record) { runOnce(record); }, workingSetBytes, uint64_t(2) << 20);
}

// A texture put where its format or use does not belong is refused when the
// framebuffer is made, with a line; binding it clears and draws nothing, and
// the process lives on. A clear of an attachment the framebuffer lacks is
// refused too.
TEST_F(D3D12DeviceTest, FramebufferOfAttachmentsInTheWrongPlaceIsRefused) {
    auto depthTarget = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    // Creating this texture succeeds, as its use is that of a render target; it is the depth
    // format that makes it unfit as a colour attachment.
    auto depthAsColour = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::D32_FLOAT, RenderTextureFlag::RENDER_TARGET));
    auto colour = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto plain = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM));
    using Case = rhi_test::MisplacedAttachment;
    // A case fills either the colour or the depth place and leaves the other null, so just one
    // attachment is wrong and one line is expected.
    for (const Case& c : {Case{"depth target as colour", depthTarget.get(), nullptr},
                          Case{"depth format as colour", depthAsColour.get(), nullptr},
                          Case{"texture without target use", plain.get(), nullptr},
                          Case{"colour as depth", nullptr, colour.get()}}) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        auto framebuffer = device->createFramebuffer(rhi_test::misplacedFramebufferSpec(c));
        EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), 1);
        EXPECT_EQ(framebuffer, nullptr);
        testing::internal::CaptureStderr();
        // The framebuffer is null here, as the expectation above demands, so this binds nothing
        // and then clears and draws. Each clear must print its own line and the process must
        // survive.
        runOnce([&](RenderCommandList& list) { rhi_test::recordIntoRefusedFramebuffer(list, framebuffer.get()); });
        EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), rhi_test::kClearsIntoNoFramebuffer);
    }
    // A good framebuffer, cleared where it has no attachment.
    auto framebuffer = rhi_test::oneColourFramebuffer(*device, colour.get());
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordUnfitClears(list, framebuffer.get(), colour.get()); });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), rhi_test::kUnfitClears) << lines;
}

// Creations past their texture, their device's limits or any honest count
// are refused with a line each and make no object, as on Vulkan; the
// requests at each bound are made.
TEST_F(D3D12DeviceTest, CreationsPastTheirLimitsAreRefusedWithALine) {
    rhi_test::expectEachCreationRefusedWithALine(*device, [&](auto&& record) { runOnce(record); });
}

// Descriptor writes past the set, into a range of another kind, of nothing
// where a sampler is needed or of a buffer without its use are refused with
// a line each and write nothing, the same table as on Vulkan; the writes at
// each bound are kept.
TEST_F(D3D12DeviceTest, DescriptorWritesPastTheirSetOrUseAreRefusedWithALine) {
    // No wrapper around runOnce() is passed: descriptor writes are done by the processor and need
    // no command list.
    rhi_test::expectEachWriteRefusedWithALine(*device);
}

// Five floats, 20 bytes, with the colour starting at byte 8. The input slot's stride and the
// element offsets in triangleSpec() repeat these numbers and must follow any change.
struct Vertex {
    float x, y, r, g, b;
};

const char* const kTriangleVertexShader = R"(
    struct Out { float4 position : SV_Position; float3 color : COLOR; };
    Out main(float2 position : POSITION, float3 color : COLOR) {
        Out o;
        o.position = float4(position, 0.0, 1.0);
        o.color = color;
        return o;
    })";
const char* const kTrianglePixelShader = R"(
    float4 main(float4 position : SV_Position, float3 color : COLOR) : SV_Target { return float4(color, 1.0); })";
// At 4 bytes a texel, a row of 64 is 256 bytes, D3D12's own row pitch, so the target is read back
// without padding and a pixel is found at (y * 64 + x) * 4.
constexpr uint32_t kTriangleSize = 64;

// Adds one drawing path that the tests vary: drawTriangle() makes the target, pipeline and
// vertices, then calls back into the test twice while recording. The other helpers make the
// layouts, sets and textures that such a test passes in. Results come back as a plain pixel
// vector, empty when something was refused, so tests assert its size before indexing.
class D3D12DrawTest : public D3D12DeviceTest {
protected:
    using Record = std::function<void(RenderCommandList&)>;
    // The Vulkan back end's test triangle, drawn the same way over a clear
    // into a 64x64 R8G8B8A8 target with `pixelShader` on `layout`; `bind`
    // records the layout's bindings, `after` what follows the draw. The
    // pixels read back, or none when a pipeline was refused.
    std::vector<uint8_t> drawTriangle(const char* pixelShader, const RenderPipelineLayout* layout, const Record& bind,
                                      const Record& after = {}, const char* pixelProfile = "ps_5_0") {
        constexpr uint32_t size = kTriangleSize;
        auto vs = shader(kTriangleVertexShader, "vs_5_0");
        auto ps = shader(pixelShader, pixelProfile);
        if (!vs || !ps) return {};
        const RenderGraphicsPipelineSpec spec = triangleSpec(layout, vs.get(), ps.get());
        auto pipeline = device->createGraphicsPipeline(spec);
        // The failure is reported here and the empty result stops the caller at its size
        // assertion, so nothing is drawn with a pipeline that has no state.
        EXPECT_NE(static_cast<D3D12Pipeline*>(pipeline.get())->native, nullptr) << "the pipeline state was refused";
        if (!static_cast<D3D12Pipeline*>(pipeline.get())->native) return {};

        // Clip coordinates map to pixels as x' = (x + 1) * 32 and y' = (1 - y) * 32. The red
        // corner lands at (32, 56), green at (56, 8) and blue at (8, 8): a flat edge on top and a
        // point at the bottom. The pixel positions in the tests below follow from this.
        const Vertex vertices[3] = {{0.0f, -0.75f, 1, 0, 0}, {0.75f, 0.75f, 0, 1, 0}, {-0.75f, 0.75f, 0, 0, 1}};
        auto vertexBuffer = buffer(sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
        std::memcpy(vertexBuffer->mapMemory(), vertices, sizeof(vertices));
        vertexBuffer->unmapMemory();
        auto target =
            device->createTexture(rhi::texture2DSpec(size, size, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferSpec framebufferSpec;
        framebufferSpec.colorAttachments = attachments;
        framebufferSpec.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(framebufferSpec);
        auto readback = buffer(size * size * 4, RenderHeapType::READBACK);
        runOnce([&](RenderCommandList& list) {
            const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
            list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
            list.bindFramebuffer(framebuffer.get());
            const RenderViewport viewport{0, 0, float(size), float(size), 0, 1};
            const RenderRect scissor{0, 0, int32_t(size), int32_t(size)};
            list.setViewports(&viewport, 1);
            list.setScissors(&scissor, 1);
            // In 8 bits this colour is about 26, 51, 77, the values that the tests look for where
            // nothing was drawn.
            list.clearColorAttachment(0, RenderColor{0.1f, 0.2f, 0.3f, 1.0f});
            list.bindGraphicsLayout(layout);
            // An empty std::function throws when called, so both callbacks are tested first. This
            // one runs after the layout is bound, because descriptor sets are bound against the
            // current layout.
            if (bind) bind(list);
            const RenderVertexBufferView view{vertexBuffer.get(), sizeof(vertices)};
            // The slots come from the pipeline's own spec, which keeps the stride used for the
            // buffer equal to the one the pipeline was built with.
            list.bindVertexBuffers(0, &view, 1, spec.inputSlots);
            list.bindPipeline(pipeline.get());
            list.drawInstanced(3, 1, 0, 0);
            // What the callback records still has the framebuffer, the scissor, the vertex buffer
            // and the layout bound. The scissor covers the whole target, so a moved viewport
            // cannot draw past its edges.
            if (after) after(list);
            const RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
            list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM,
                                                                              size, size, 1, size),
                                   RenderTextureCopyLocation::Subresource(target.get()));
        });
        return readBack(*readback, size * size * 4);
    }

    // The triangle's pipeline: its vertex layout into one R8G8B8A8 target.
    static RenderGraphicsPipelineSpec triangleSpec(const RenderPipelineLayout* layout, const RenderShader* vs,
                                                   const RenderShader* ps) {
        // The spec keeps pointers to the slot and the elements, and it is used after this function
        // has returned, so both are static.
        static const RenderInputSlot slot{0, 20, RenderInputSlotClassification::PER_VERTEX_DATA};
        static const RenderInputElement elements[] = {
            {"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
            {"COLOR", 0, 1, RenderFormat::R32G32B32_FLOAT, 0, 8},
        };
        RenderGraphicsPipelineSpec spec;
        spec.pipelineLayout = layout;
        spec.vertexShader = vs;
        spec.pixelShader = ps;
        spec.renderTargetCount = 1;
        // The format must match the texture that drawTriangle() draws into, as D3D12 fixes target
        // formats in the pipeline state.
        spec.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        spec.inputSlots = &slot;
        spec.inputSlotsCount = 1;
        spec.inputElements = elements;
        spec.inputElementsCount = 2;
        return spec;
    }
    // A shader of bytes no compiler made, in a container's frame so that
    // the shader is made: pipelines over it are refused by the driver.
    std::unique_ptr<RenderShader> junkShader() {
        // The bytes follow a formula, so each run meets the same junk. The frame is the DXBC mark
        // at the start and the container's total size, 64, at byte 24; the checksum and the
        // contents stay junk, which leaves the refusal to pipeline creation.
        std::vector<uint8_t> junk(64);
        for (size_t i = 0; i < junk.size(); i++) junk[i] = uint8_t(i * 37 + 11);
        std::memcpy(junk.data(), "DXBC", 4);
        const uint32_t size = uint32_t(junk.size());
        std::memcpy(junk.data() + 24, &size, 4);
        return device->createShader(junk.data(), junk.size(), "main", RenderShaderFormat::DXIL);
    }

    // A layout without sets or constants. The flag is still needed, since D3D12 refuses a pipeline
    // with vertex elements over a root signature that does not allow an input layout.
    std::unique_ptr<RenderPipelineLayout> inputLayoutOnly() {
        RenderPipelineLayoutSpec layoutSpec;
        layoutSpec.allowInputLayout = true;
        return device->createPipelineLayout(layoutSpec);
    }

    // Copies `width` x `height` R8G8B8A8 texels from `upload`, rows 256 bytes
    // apart, into `texture`, and leaves it ready for sampling.
    void uploadTexels(RenderTexture* texture, const RenderBuffer* upload, uint32_t width, uint32_t height) {
        // The list has finished when this returns, so the caller may reuse or drop the upload
        // buffer at once.
        runOnce([&](RenderCommandList& list) {
            const RenderTextureBarrier toDest{texture, RenderTextureLayout::COPY_DEST};
            list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
            // The footprint's last number is a row width in texels: 64 texels of 4 bytes are the
            // 256 bytes between rows, however narrow the texture is.
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                                   RenderTextureCopyLocation::PlacedFootprint(upload, RenderFormat::R8G8B8A8_UNORM, width,
                                                                              height, 1, 64));
            // The texture must end up in the layout that samplingSet() names when it writes the
            // descriptor.
            const RenderTextureBarrier toRead{texture, RenderTextureLayout::SHADER_READ};
            list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
        });
    }

    // What a sampling pixel shader reads through: a texture at t0 and a
    // nearest sampler at s0 in set 0, with the triangle's input layout.
    static const RenderDescriptorSetSpec& samplingSetSpec() {
        // Both objects are static because the layout specs built from them keep pointers, and the
        // spec in turn points at the ranges. The texture is type index 0 and the sampler index 1,
        // the numbers samplingSet() writes to.
        static const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr},
                                                       {RenderDescriptorRangeType::SAMPLER, 1, 0, nullptr}};
        static const RenderDescriptorSetSpec spec{ranges, 2, false, 0};
        return spec;
    }
    // With nearest filtering a sample returns one texel's exact bytes, so tests can compare for
    // equality.
    std::unique_ptr<RenderSampler> nearestSampler() {
        RenderSamplerSpec samplerSpec;
        samplerSpec.minFilter = samplerSpec.magFilter = RenderFilter::NEAREST;
        samplerSpec.mipmapMode = RenderMipmapMode::NEAREST;
        return device->createSampler(samplerSpec);
    }
    std::unique_ptr<RenderDescriptorSet> samplingSet(RenderTexture* texture, RenderSampler* sampler) {
        auto set = device->createDescriptorSet(samplingSetSpec());
        set->writeTexture(0, texture, RenderTextureLayout::SHADER_READ);
        set->writeSampler(1, sampler);
        return set;
    }
    // With constants null the layout has none, and the count has to drop to 0 along with the
    // pointer.
    std::unique_ptr<RenderPipelineLayout> samplingLayout(const RenderPushConstantRange* constants = nullptr) {
        RenderPipelineLayoutSpec layoutSpec;
        layoutSpec.descriptorSetDescs = &samplingSetSpec();
        layoutSpec.descriptorSetDescsCount = 1;
        layoutSpec.allowInputLayout = true;
        layoutSpec.pushConstantRanges = constants;
        layoutSpec.pushConstantRangesCount = constants != nullptr ? 1 : 0;
        return device->createPipelineLayout(layoutSpec);
    }
};

TEST_F(D3D12DrawTest, TriangleMatchesTheVulkanGoldenFlipped) {
    constexpr uint32_t size = kTriangleSize;
    auto layout = inputLayoutOnly();
    // Stands in for a pipeline that D3D12 refused: it knows its kind but has no native state.
    // Making one here needs no shader that the driver has to reject.
    struct StatelessPipeline : D3D12GraphicsPipelineBase {
        StatelessPipeline() { type = RenderPipelineType::GRAPHICS; }
        void setDebugName(const std::string&) override {}
        RenderPipelineProgram programByName(const std::string&) const override { return {}; }
    } stateless;
    testing::internal::CaptureStderr();
    const std::vector<uint8_t> pixels = drawTriangle(kTrianglePixelShader, layout.get(), {}, [&](RenderCommandList& list) {
        // A pipeline without state: its draw must not repeat the one above
        // over a shifted viewport.
        list.bindPipeline(&stateless);
        // Shifted up and left by half the target, a repeated triangle would cover pixels that must
        // show the clear colour, and the comparison with the golden picture would fail.
        const RenderViewport moved{-32, -32, float(size), float(size), 0, 1};
        list.setViewports(&moved, 1);
        list.drawInstanced(3, 1, 0, 0);
    });
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(pixels.size(), size * size * 4);

    const std::string golden = (kit::build_path(RHI_TEST_SOURCE_DIR) / "golden" / "triangle_64.png").string();
    const std::string actual = (kit::build_path(RHI_TEST_BINARY_DIR) / "triangle_64.d3d12.actual.png").string();
    int w = 0, h = 0, channels = 0;
    // Asking for four channels makes the loader expand the picture to RGBA, whatever the file
    // stores.
    stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
    if (expected == nullptr || w != int(size) || h != int(size)) {
        stbi_write_png(actual.c_str(), size, size, 4, pixels.data(), size * 4);
        FAIL() << "no golden picture at " << golden << "; the actual one is at " << actual;
    }
    // Vulkan's clip space has y down, Direct3D's y up: the same vertices
    // give the picture upside down.
    int differing = 0;
    for (uint32_t y = 0; y < size; y++) {
        for (uint32_t x = 0; x < size; x++) {
            const uint8_t* a = &pixels[(y * size + x) * 4];
            // Row y is compared with row 63 - y of the golden picture, column by column.
            const uint8_t* e = &expected[((size - 1 - y) * size + x) * 4];
            for (int c = 0; c < 4; c++) {
                // A pixel counts once, at its first channel more than 8 apart. Up to 40 of the
                // 4096 pixels may differ, just under one percent.
                if (std::abs(int(a[c]) - int(e[c])) > 8) {
                    differing++;
                    break;
                }
            }
        }
    }
    stbi_image_free(expected);
    if (differing > 40) stbi_write_png(actual.c_str(), size, size, 4, pixels.data(), size * 4);
    EXPECT_LE(differing, 40) << "pixels differ from " << golden << " flipped; the actual picture is at " << actual;
}

// The triangle over the sampling layout, and its set: what command_recordings.h's
// rows and the fuzzer draw with on this device beside the shared parts.
struct DevicePipelineParts {
    // The parts are owned here while the shared code gets raw pointers, so this object must
    // outlive the lists recorded with them. Members are destroyed from the last to the first: the
    // set and the pipeline before the layout and the shaders.
    std::unique_ptr<RenderShader> vs, ps;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderDescriptorSet> set;
};

class D3D12PartsTest : public D3D12DrawTest {
protected:
    DevicePipelineParts pipelineParts() {
        DevicePipelineParts d;
        d.vs = shader(kTriangleVertexShader, "vs_5_0");
        d.ps = shader(kTrianglePixelShader, "ps_5_0");
        EXPECT_TRUE(d.vs && d.ps);
        // Constants as the Vulkan parts have, for the rows that push them.
        const RenderPushConstantRange constants{0, 0, 0, 8, RenderShaderStageFlag::VERTEX};
        d.layout = samplingLayout(&constants);
        d.pipeline = device->createGraphicsPipeline(triangleSpec(d.layout.get(), d.vs.get(), d.ps.get()));
        // The set is left unwritten. The triangle's pixel shader reads no texture, so drawing with
        // it needs no valid descriptors.
        d.set = device->createDescriptorSet(samplingSetSpec());
        return d;
    }
};

TEST_F(D3D12PartsTest, CommandsWithMissingPartsAreRefusedWithALine) {
    // Both objects are named locals because drawParts() is given raw pointers; a temporary would
    // be gone before the rows are recorded.
    const DevicePipelineParts d = pipelineParts();
    const rhi_test::PartsResources r = rhi_test::partsResources(*device);
    rhi_test::expectMissingPartsRefused(rhi_test::drawParts(r, d.pipeline.get(), d.layout.get(), d.set.get()), r,
                                        [&](auto&& record) { runOnce(record); });
}

// The command fuzzer on wine's D3D12: what reached the device unchecked
// would fault or hang here. Fewer lists than through the recorder, each
// submitted or not as the Vulkan suite's.
class RhiFuzz : public D3D12PartsTest {};

TEST_F(RhiFuzz, CommandsOnTheDevice) {
    const DevicePipelineParts d = pipelineParts();
    testing::internal::CaptureStderr();
    // The temporary junk shader lives until the end of this statement, which is long enough for
    // the pipeline to be built from it. The refusal it causes is expected, so its output is
    // captured and dropped.
    auto refused = device->createGraphicsPipeline(triangleSpec(d.layout.get(), junkShader().get(), d.ps.get()));
    testing::internal::GetCapturedStderr();
    const rhi_test::PartsResources r = rhi_test::partsResources(*device);
    const rhi_test::FuzzResources f = rhi_test::fuzzResources(*device);
    const rhi_test::CommandFuzzObjects o =
        rhi_test::fuzzObjects(rhi_test::drawParts(r, d.pipeline.get(), d.layout.get(), d.set.get()), r, f, refused.get());
    // The fuzzed lists draw into this target, so it is brought into its writing layout once, by a
    // list that is certain to be submitted.
    runOnce([&](RenderCommandList& list) { rhi_test::barrier(list, r.target.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS); });
    auto runList = rhi_test::deviceListRunner(*device, *queue);
    uint64_t requests = 0;
    // Fixed seeds make a failing list repeatable. The requests of all four are added up and stored
    // as a property in the test report, which shows how much was really exercised.
    for (uint64_t seed : {1, 2, 3, 4}) requests += rhi_test::fuzzCommands(seed, 80, 48, o, runList, [] { return std::string(); }).requests;
    RecordProperty("requests", std::to_string(requests));
}

TEST_F(D3D12DrawTest, PixelShaderSamplesATextureThroughADescriptorSet) {
    static const char* sampling = R"(
        Texture2D image : register(t0);
        SamplerState nearest : register(s0);
        float4 main(float4 position : SV_Position, float3 color : COLOR) : SV_Target {
            return image.Sample(nearest, float2(0.75, 0.25));
        })";
    // A 2x2 texture; the shader reads its upper right texel.
    auto texture = device->createTexture(rhi::texture2DSpec(2, 2, RenderFormat::R8G8B8A8_UNORM));
    auto upload = buffer(512, RenderHeapType::UPLOAD);
    auto* texels = static_cast<uint8_t*>(upload->mapMemory());
    ASSERT_NE(texels, nullptr);
    // The other three texels are zero, so sampling any of them gives black and cannot pass for the
    // expected colour.
    std::memset(texels, 0, 512);
    const uint8_t upperRight[4] = {0x20, 0xC0, 0x60, 0xFF};
    // The coordinates (0.75, 0.25) fall into column 1 of row 0, which is the texel at byte 4.
    std::memcpy(texels + 4, upperRight, 4); // rows are 256 bytes apart
    upload->unmapMemory();
    uploadTexels(texture.get(), upload.get(), 2, 2);
    auto sampler = nearestSampler();
    auto set = samplingSet(texture.get(), sampler.get());
    auto layout = samplingLayout();
    const std::vector<uint8_t> pixels =
        drawTriangle(sampling, layout.get(), [&](RenderCommandList& list) { list.bindGraphicsDescriptorSet(set.get(), 0); });
    ASSERT_EQ(pixels.size(), kTriangleSize * kTriangleSize * 4);
    // Pixel (32, 32) is inside the triangle, which spans columns 20 to 44 in that row.
    const uint8_t* centre = &pixels[(32 * kTriangleSize + 32) * 4];
    EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), std::vector<uint8_t>(upperRight, upperRight + 4));
    EXPECT_NEAR(pixels[0], 26, 2) << "the clear outside the triangle";
}

// One compute pipeline that writes one texel of a texture UAV: this HLSL
// compiler builds compute shaders with texture UAVs, though none with buffer
// UAVs or thread-ID semantics.
struct TexelWriter {
    // Owns all that record() uses, so the object must live until the submitted list has finished.
    // The pipeline stays null when the shader did not compile, and tests have to assert it before
    // recording.
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> shader;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderDescriptorSet> set;

    // Can be called in the middle of a graphics list: it records a barrier, the compute bindings
    // and one dispatch, and it leaves the texture in the GENERAL layout that the descriptor names.
    // One group of one thread is enough for a single texel.
    void record(RenderCommandList& list) const {
        const RenderTextureBarrier toWrite{texture.get(), RenderTextureLayout::GENERAL};
        list.insertBarriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
        list.bindComputeLayout(layout.get());
        list.bindPipeline(pipeline.get());
        list.bindComputeDescriptorSet(set.get(), 0);
        list.dispatch(1, 1, 1);
    }
};

// Attachments of two sizes draw where both have texels, and nowhere past
// the smaller one, as on Vulkan.
TEST_F(D3D12DrawTest, FramebufferOfMixedSizesDrawsInsideTheSmallest) {
    // The shared check cannot build the pipeline itself, since shaders and input layout belong to
    // the back end, so it gets a second callable that makes them. The returned object owns the
    // layout and shaders along with the pipeline.
    rhi_test::expectMixedSizeFramebufferDrawsInsideTheSmallest(*device, [&](auto&& record) { runOnce(record); }, [&] {
        rhi_test::DrawPipeline d;
        d.layout = inputLayoutOnly();
        d.vertexShader = shader(kTriangleVertexShader, "vs_5_0");
        d.pixelShader = shader(kTrianglePixelShader, "ps_5_0");
        RenderGraphicsPipelineSpec spec = triangleSpec(d.layout.get(), d.vertexShader.get(), d.pixelShader.get());
        // triangleSpec() names no depth format, and a D3D12 pipeline has to state the one it draws
        // with.
        spec.depthTargetFormat = RenderFormat::D32_FLOAT;
        d.pipeline = device->createGraphicsPipeline(spec);
        return d;
    });
}

class D3D12ComputeDrawTest : public D3D12DrawTest {
protected:
    // Makes a texture of 2 by 1 texels and a shader that writes the second one, so the result sits
    // at bytes 4 to 7 and a write to the wrong texel is noticed. The range and set spec are static
    // because specs refer to them by pointer.
    TexelWriter texelWriter() {
        static const char* source = R"(
            RWTexture2D<float4> image : register(u0);
            [numthreads(1, 1, 1)] void main() { image[uint2(1, 0)] = float4(1.0, 0.5, 0.0, 1.0); })";
        TexelWriter w;
        w.shader = shader(source, "cs_5_0");
        static const RenderDescriptorRange range{RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0, nullptr};
        static const RenderDescriptorSetSpec setSpec{&range, 1, false, 0};
        RenderPipelineLayoutSpec layoutSpec;
        layoutSpec.descriptorSetDescs = &setSpec;
        layoutSpec.descriptorSetDescsCount = 1;
        w.layout = device->createPipelineLayout(layoutSpec);
        // A shader that failed to compile has already been reported, and a pipeline over null is
        // not attempted.
        if (w.shader) w.pipeline = device->createComputePipeline(RenderComputePipelineSpec{w.layout.get(), w.shader.get(), nullptr, 0});
        w.texture = device->createTexture(
            rhi::texture2DSpec(2, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS));
        w.set = device->createDescriptorSet(setSpec);
        w.set->writeTexture(0, w.texture.get(), RenderTextureLayout::GENERAL);
        return w;
    }

    // The texel the writer writes, read back.
    std::vector<uint8_t> writtenTexel(const TexelWriter& w) {
        auto readback = buffer(256, RenderHeapType::READBACK);
        runOnce([&](RenderCommandList& list) {
            // Moves the texture out of the layout the dispatch wrote it in. After this the next
            // user has to put it into its own layout, as record() and uploadTexels() both do.
            const RenderTextureBarrier toCopy{w.texture.get(), RenderTextureLayout::COPY_SOURCE};
            list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, 2, 1,
                                                                              1, 64),
                                   RenderTextureCopyLocation::Subresource(w.texture.get()));
        });
        const std::vector<uint8_t> texels = readBack(*readback, 8);
        // Of the two texels read back, the second is returned. A failed mapping passes on as an
        // empty vector, which then differs from any expected texel.
        return texels.size() == 8 ? std::vector<uint8_t>(texels.begin() + 4, texels.end()) : texels;
    }

    // The triangle drawn again over a viewport moved down by half the
    // target: (14, 44) is inside that triangle only.
    static void drawMoved(RenderCommandList& list) {
        // The flat top edge moves from row 8 to row 40. In row 44 the moved triangle spans columns
        // 10 to 54 and the first one columns 26 to 38, so column 14 tells them apart.
        const RenderViewport moved{0, float(kTriangleSize / 2), float(kTriangleSize), float(kTriangleSize), 0, 1};
        list.setViewports(&moved, 1);
        list.drawInstanced(3, 1, 0, 0);
    }
    // The pointer goes into the caller's vector, which has to stay alive and must already be known
    // to have its full size.
    static const uint8_t* movedPixel(const std::vector<uint8_t>& pixels) { return &pixels[(44 * kTriangleSize + 14) * 4]; }
    // Whether a pixel still holds the clear colour the triangle is drawn over.
    static bool cleared(const uint8_t* pixel) {
        // 0.1, 0.2 and 0.3 times 255 are 25.5, 51 and 76.5; the tolerance of 2 takes in either
        // rounding.
        return std::abs(pixel[0] - 26) <= 2 && std::abs(pixel[1] - 51) <= 2 && std::abs(pixel[2] - 77) <= 2;
    }
};

TEST_F(D3D12ComputeDrawTest, ComputeDispatchWritesATextureTexel) {
    const TexelWriter w = texelWriter();
    ASSERT_NE(w.pipeline, nullptr);
    ASSERT_NE(static_cast<D3D12Pipeline*>(w.pipeline.get())->native, nullptr);
    runOnce([&](RenderCommandList& list) { w.record(list); });
    // The shader writes 1.0, 0.5, 0.0 and 1.0, and the half is expected to be stored as 128.
    EXPECT_EQ(writtenTexel(w), (std::vector<uint8_t>{255, 128, 0, 255}));
}

// D3D12 holds one pipeline state for both kinds; the back end binds the
// graphics pipeline again for a draw after a dispatch, as Vulkan's bind
// points keep it.
TEST_F(D3D12ComputeDrawTest, DrawAfterADispatchDrawsWithTheGraphicsPipeline) {
    const TexelWriter w = texelWriter();
    ASSERT_NE(w.pipeline, nullptr);
    ASSERT_NE(static_cast<D3D12Pipeline*>(w.pipeline.get())->native, nullptr);
    auto layout = inputLayoutOnly();
    const std::vector<uint8_t> pixels = drawTriangle(kTrianglePixelShader, layout.get(), {}, [&](RenderCommandList& list) {
        // The dispatch lies between two draws of one list. No pipeline is bound again after it, so
        // the second draw depends on the back end restoring the graphics one.
        w.record(list);
        drawMoved(list);
    });
    ASSERT_EQ(pixels.size(), kTriangleSize * kTriangleSize * 4);
    EXPECT_NEAR(pixels[0], 26, 2) << "the clear outside both triangles";
    // In the clear colour, green and blue add up to 51 + 77 = 128. At this pixel the moved
    // triangle is mostly blue and its sum is near 234, so a value above 128 shows that it was
    // drawn.
    EXPECT_GT(int(movedPixel(pixels)[1]) + movedPixel(pixels)[2], 128) << "the second triangle was not drawn";
    EXPECT_EQ(writtenTexel(w), (std::vector<uint8_t>{255, 128, 0, 255}));
}

// A set that got no descriptors from a full heap binds nothing, and what
// would read it is not drawn with the set bound before.
TEST_F(D3D12ComputeDrawTest, DrawThroughASetWithoutDescriptorsIsDropped) {
    static const char* sampling = R"(
        Texture2D image : register(t0);
        SamplerState nearest : register(s0);
        float4 main(float4 position : SV_Position, float3 color : COLOR) : SV_Target {
            return image.Sample(nearest, float2(0.5, 0.5));
        })";
    auto red = device->createTexture(rhi::texture2DSpec(1, 1, RenderFormat::R8G8B8A8_UNORM));
    auto upload = buffer(256, RenderHeapType::UPLOAD);
    const uint8_t redTexel[4] = {255, 0, 0, 255};
    std::memcpy(upload->mapMemory(), redTexel, 4);
    upload->unmapMemory();
    uploadTexels(red.get(), upload.get(), 1, 1);
    auto sampler = nearestSampler();
    // This set is made while the heap still has room; it shows what the second draw would look
    // like if the old binding stayed in effect.
    auto first = samplingSet(red.get(), sampler.get());
    auto layout = samplingLayout();
    // The rest of the view heap taken, the second set gets no views.
    D3D12DescriptorRuns& views = *native->viewHeap->runs();
    std::vector<std::pair<uint32_t, uint32_t>> taken;
    // Asking for the length of each free range in turn fills the heap completely. The start that
    // allocate() returns is what gets stored, because among ranges of equal length it may choose
    // another than the one listed.
    for (const auto& [start, count] : views.freeRanges()) taken.emplace_back(views.allocate(count), count);
    testing::internal::CaptureStderr();
    auto second = device->createDescriptorSet(samplingSetSpec());
    // The set has no view to write to. The write is made anyway, as a program unaware of the full
    // heap would do, and its output falls inside the capture.
    second->writeTexture(0, red.get(), RenderTextureLayout::SHADER_READ);
    const std::vector<uint8_t> pixels = drawTriangle(
        sampling, layout.get(), [&](RenderCommandList& list) { list.bindGraphicsDescriptorSet(first.get(), 0); },
        [&](RenderCommandList& list) {
            list.bindGraphicsDescriptorSet(second.get(), 0);
            drawMoved(list);
        });
    const std::string lines = testing::internal::GetCapturedStderr();
    // The heap belongs to the shared device, so it is emptied again before any assertion can leave
    // the test; otherwise the tests that follow would find no descriptors.
    for (const auto& [start, count] : taken) views.free(start, count);
    EXPECT_NE(lines, "");
    ASSERT_EQ(pixels.size(), kTriangleSize * kTriangleSize * 4);
    EXPECT_EQ(pixels[(32 * kTriangleSize + 32) * 4], 255) << "the first triangle, red";
    // Red would be 255 here if the moved draw had gone through with the first set; the clear
    // leaves about 26.
    EXPECT_NEAR(movedPixel(pixels)[0], 26, 2) << "the second draw was not dropped";
}

// A refused pipeline stops only the work of its own kind, until a good one
// of that kind is bound; binding the other kind meanwhile changes nothing.
TEST_F(D3D12ComputeDrawTest, RefusedPipelineDropsItsKindUntilAGoodOneOfThatKind) {
    auto layout = inputLayoutOnly();
    auto vs = shader(kTriangleVertexShader, "vs_5_0");
    auto ps = shader(kTrianglePixelShader, "ps_5_0");
    auto junk = junkShader();
    ASSERT_TRUE(vs && ps);
    auto good = device->createGraphicsPipeline(triangleSpec(layout.get(), vs.get(), ps.get()));
    testing::internal::CaptureStderr();
    // Just one stage is junk in each broken pipeline, and the layouts are good, so the refusal
    // comes from the shader bytes.
    auto brokenGraphics = device->createGraphicsPipeline(triangleSpec(layout.get(), vs.get(), junk.get()));
    const TexelWriter w = texelWriter();
    auto brokenCompute = device->createComputePipeline(RenderComputePipelineSpec{w.layout.get(), junk.get(), nullptr, 0});
    testing::internal::GetCapturedStderr();
    // The rest is meaningful only if the driver really refused both pipelines and accepted the
    // good one, so these conditions are fatal.
    ASSERT_EQ(static_cast<D3D12Pipeline*>(brokenGraphics.get())->native, nullptr) << "wine took the junk pixel shader";
    ASSERT_EQ(static_cast<D3D12Pipeline*>(brokenCompute.get())->native, nullptr) << "wine took the junk compute shader";
    ASSERT_NE(static_cast<D3D12Pipeline*>(w.pipeline.get())->native, nullptr);
    for (const bool graphicsBroken : {true, false}) {
        SCOPED_TRACE(graphicsBroken ? "graphics refused" : "compute refused");
        // Zeroing the texture before each round makes the texel show whether this round's dispatch
        // ran, not an earlier one.
        auto zeros = buffer(256, RenderHeapType::UPLOAD);
        std::memset(zeros->mapMemory(), 0, 256);
        zeros->unmapMemory();
        uploadTexels(w.texture.get(), zeros.get(), 2, 1);
        testing::internal::CaptureStderr();
        const std::vector<uint8_t> pixels = drawTriangle(kTrianglePixelShader, layout.get(), {}, [&](RenderCommandList& list) {
            if (graphicsBroken) {
                // The good compute pipeline bound inside record() must not lift the block on
                // graphics: the dispatch runs and the moved draw is dropped.
                list.bindPipeline(brokenGraphics.get());
                w.record(list); // a good compute pipeline, and its dispatch
                drawMoved(list);
                return;
            }
            const RenderTextureBarrier toWrite{w.texture.get(), RenderTextureLayout::GENERAL};
            list.insertBarriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toWrite, 1);
            list.bindComputeLayout(w.layout.get());
            list.bindComputeDescriptorSet(w.set.get(), 0);
            list.bindPipeline(w.pipeline.get());
            // The refused compute pipeline replaces the good one bound just before, and the good
            // graphics pipeline after it must not bring compute back. The draw goes through and
            // the dispatch is dropped.
            list.bindPipeline(brokenCompute.get());
            list.bindPipeline(good.get());
            drawMoved(list);
            list.dispatch(1, 1, 1);
        });
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(pixels.size(), kTriangleSize * kTriangleSize * 4);
        // In the graphics round the moved pixel must still show the clear colour, and in the
        // compute round it must not. The texel goes the other way: written in the first round,
        // still zero in the second.
        EXPECT_EQ(cleared(movedPixel(pixels)), graphicsBroken)
            << (graphicsBroken ? "the draw after the refused pipeline was not dropped" : "the draw with the good pipeline was dropped");
        EXPECT_EQ(writtenTexel(w), graphicsBroken ? (std::vector<uint8_t>{255, 128, 0, 255}) : (std::vector<uint8_t>(4, 0)));
    }
    // With nothing bound, a draw and a dispatch are dropped with a line each.
    testing::internal::CaptureStderr();
    // A new list starts with no pipeline of either kind, whatever the lists before it had bound.
    runOnce([&](RenderCommandList& list) {
        list.drawInstanced(3, 1, 0, 0);
        list.dispatch(1, 1, 1);
    });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
}

// A refused set is marked at its own index, any index the layout has, and
// forgotten once a layout without that index is bound.
TEST_F(D3D12ComputeDrawTest, RefusedSetIsMarkedAtAnyIndexAndForgottenWithItsLayout) {
    auto texture = device->createTexture(rhi::texture2DSpec(1, 1, RenderFormat::R8G8B8A8_UNORM));
    auto sampler = nearestSampler();
    auto plainLayout = inputLayoutOnly();
    auto vs = shader(kTriangleVertexShader, "vs_5_0");
    auto ps = shader(kTrianglePixelShader, "ps_5_0");
    ASSERT_TRUE(vs && ps);
    auto plain = device->createGraphicsPipeline(triangleSpec(plainLayout.get(), vs.get(), ps.get()));
    // Index 35 would not fit in a 32-bit mask of refused sets, while index 0 is the plain case.
    for (const uint32_t index : {0u, 35u}) {
        SCOPED_TRACE("set " + std::to_string(index));
        // Forty sets, the one with descriptors at `index`.
        std::vector<RenderDescriptorSetSpec> sets(40, RenderDescriptorSetSpec{nullptr, 0, false, 0});
        // The other 39 sets are empty, so the position is the only thing that varies between the
        // two rounds.
        sets[index] = samplingSetSpec();
        RenderPipelineLayoutSpec layoutSpec;
        layoutSpec.descriptorSetDescs = sets.data();
        layoutSpec.descriptorSetDescsCount = uint32_t(sets.size());
        layoutSpec.allowInputLayout = true;
        auto layout = device->createPipelineLayout(layoutSpec);
        auto first = samplingSet(texture.get(), sampler.get());
        D3D12DescriptorRuns& views = *native->viewHeap->runs();
        std::vector<std::pair<uint32_t, uint32_t>> taken;
        // The heap is filled after the first set was made and before the second, so that just the
        // second goes without views. The ranges are returned below, before any assertion may end
        // the test.
        for (const auto& [start, count] : views.freeRanges()) taken.emplace_back(views.allocate(count), count);
        testing::internal::CaptureStderr();
        auto second = device->createDescriptorSet(samplingSetSpec());
        const std::vector<uint8_t> pixels = drawTriangle(
            kTrianglePixelShader, layout.get(), [&](RenderCommandList& list) { list.bindGraphicsDescriptorSet(first.get(), index); },
            [&](RenderCommandList& list) {
                list.bindGraphicsDescriptorSet(second.get(), index);
                drawMoved(list); // dropped: the set at `index` has no descriptors
                // The new layout has no sets, so the refused one must no longer stand in the way,
                // although no good set was bound at its index.
                list.bindGraphicsLayout(plainLayout.get());
                list.bindPipeline(plain.get());
                // The triangle once more, to the right: its layout has no sets.
                const RenderViewport right{float(kTriangleSize / 2), 0, float(kTriangleSize), float(kTriangleSize), 0, 1};
                list.setViewports(&right, 1);
                list.drawInstanced(3, 1, 0, 0);
            });
        const std::string lines = testing::internal::GetCapturedStderr();
        for (const auto& [start, count] : taken) views.free(start, count);
        EXPECT_NE(lines, "");
        ASSERT_EQ(pixels.size(), kTriangleSize * kTriangleSize * 4);
        const uint8_t* centre = &pixels[(32 * kTriangleSize + 32) * 4];
        EXPECT_FALSE(cleared(centre)) << "the first triangle";
        EXPECT_TRUE(cleared(movedPixel(pixels))) << "the draw through the refused set was not dropped";
        // Pixel (60, 40) lies in the triangle moved right by 32, where row 40 covers columns 56 to
        // 72, and in neither of the other two.
        EXPECT_FALSE(cleared(&pixels[(40 * kTriangleSize + 60) * 4])) << "the draw over a layout without the set was dropped";
    }
}

TEST_F(D3D12DeviceTest, TimestampsIncrease) {
    auto pool = device->createQueryPool(2);
    auto a = buffer(1 << 20, RenderHeapType::DEFAULT);
    auto b = buffer(1 << 20, RenderHeapType::DEFAULT);
    runOnce([&](RenderCommandList& list) {
        // Both queries are reset in the list before they are written.
        list.resetQueries(pool.get(), 0, 2);
        list.writeTimestamp(pool.get(), 0);
        // Copying a megabyte puts work between the two timestamps, so the second has to be
        // strictly later. What the buffers contain does not matter.
        list.copyWholeBuffer(b.get(), a.get());
        list.writeTimestamp(pool.get(), 1);
    });
    // The results may be read now because runOnce() has waited for the list that writes them.
    pool->readResults();
    ASSERT_EQ(pool->resultCount(), 2u);
    const uint64_t* results = pool->resultData();
    EXPECT_GT(results[1], results[0]);
}

TEST_F(D3D12DeviceTest, FencesAndSemaphoresAcrossTheCopyAndDirectQueues) {
    ASSERT_NE(copyQueue, nullptr);
    constexpr uint32_t size = 1024;
    auto upload = buffer(size, RenderHeapType::UPLOAD);
    auto middle = buffer(size, RenderHeapType::DEFAULT);
    auto readback = buffer(size, RenderHeapType::READBACK);
    auto* bytes = static_cast<uint8_t*>(upload->mapMemory());
    ASSERT_NE(bytes, nullptr);
    for (uint32_t i = 0; i < size; i++) bytes[i] = uint8_t(255 - i);
    upload->unmapMemory();
    // The semaphore and the fence are reused in each round, so a signal left over from one round
    // would let the next run too early.
    auto semaphore = device->createCommandSemaphore();
    auto fence = device->createCommandFence();
    // The copy queue fills the buffer; the direct queue waits for it and
    // reads it; the fence ends the second.
    for (int round = 0; round < 3; round++) {
        auto first = copyQueue->createCommandList();
        first->beginRecording();
        first->copyWholeBuffer(middle.get(), upload.get());
        first->endRecording();
        auto second = queue->createCommandList();
        second->beginRecording();
        second->copyWholeBuffer(readback.get(), middle.get());
        second->endRecording();
        RenderCommandSemaphore* signal[] = {semaphore.get()};
        const RenderCommandList* firstLists[] = {first.get()};
        const RenderCommandList* secondLists[] = {second.get()};
        // The copy queue's submission signals the semaphore and has no fence. The direct queue
        // waits on that semaphore, so its fence also proves that the first list is done, and both
        // lists may be destroyed when the round ends.
        copyQueue->submitCommandLists(firstLists, 1, nullptr, 0, signal, 1, nullptr);
        queue->submitCommandLists(secondLists, 1, signal, 1, nullptr, 0, fence.get());
        queue->waitForFence(fence.get());
        const std::vector<uint8_t> out = readBack(*readback, size);
        ASSERT_EQ(out.size(), size);
        // The last byte is 255 - 1023 = -768, which is 0 in eight bits.
        ASSERT_EQ(out[size - 1], uint8_t(255 - (size - 1))) << "round " << round;
    }
    // Many submissions on one fence: every wait returns.
    for (int i = 0; i < 200; i++) {
        // A submission without lists still signals the fence. If a signal were lost or an old one
        // were waited for, the loop would hang or return early.
        queue->submitCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForFence(fence.get());
    }
}

// The window needs no behaviour of its own; the default procedure answers all its messages.
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

TEST_F(D3D12DeviceTest, SwapChainPresentsFramesOnAWindow) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"zvk-d3d12-test";
    RegisterClassW(&windowClass);
    RECT rect{0, 0, 128, 96};
    // Grows the rectangle by the frame and title bar so that the client area is 128 by 96, the
    // size the swap chain must report.
    AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"D3D12 test", WS_OVERLAPPEDWINDOW, 0, 0,
                                  rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) GTEST_SKIP() << "no window could be made (is there an X display?)";
    ShowWindow(window, SW_SHOW);
    RenderSwapChainSpec spec;
    spec.window = window;
    spec.format = RenderFormat::B8G8R8A8_UNORM;
    spec.textureCount = 2;
    {
        auto chain = queue->createSwapChain(spec);
        ASSERT_NE(chain, nullptr);
        // The sizes and textures below are asked for only after recreate() has succeeded.
        ASSERT_TRUE(chain->recreate());
        EXPECT_EQ(chain->width(), 128u);
        EXPECT_EQ(chain->height(), 96u);
        EXPECT_EQ(chain->textureCount(), 2u);
        EXPECT_EQ(chain->nativeWindow(), window);
        auto readback = buffer(128 * 96 * 4, RenderHeapType::READBACK);
        for (int frame = 0; frame < 10; frame++) {
            uint32_t index = 0;
            ASSERT_TRUE(chain->acquireNextTexture(nullptr, &index));
            RenderTexture* image = chain->textureAt(index);
            ASSERT_NE(image, nullptr);
            const RenderTexture* attachments[] = {image};
            RenderFramebufferSpec fbSpec;
            fbSpec.colorAttachments = attachments;
            fbSpec.colorAttachmentsCount = 1;
            // The acquired image changes from frame to frame, so the framebuffer over it is made
            // anew each time.
            auto framebuffer = device->createFramebuffer(fbSpec);
            // Green rises from 0 to 1 over the ten frames, so a stale image from an earlier frame
            // would not match: frame 3 gives 85.
            const float green = float(frame) / 9.0f;
            runOnce([&](RenderCommandList& list) {
                const RenderTextureBarrier toColor{image, RenderTextureLayout::COLOR_WRITE};
                list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
                list.bindFramebuffer(framebuffer.get());
                list.clearColorAttachment(0, RenderColor{1.0f, green, 0.0f, 1.0f});
                const RenderTextureBarrier toCopy{image, RenderTextureLayout::COPY_SOURCE};
                list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
                list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::B8G8R8A8_UNORM,
                                                                                  128, 96, 1, 128),
                                       RenderTextureCopyLocation::Subresource(image));
                // The image has to leave the copy layout before it is presented; D3D12 requires a
                // back buffer to be in its present state at that moment.
                const RenderTextureBarrier toPresent{image, RenderTextureLayout::UNKNOWN};
                list.insertBarriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
            });
            const std::vector<uint8_t> out = readBack(*readback, 128 * 96 * 4);
            ASSERT_EQ(out.size(), 128u * 96 * 4);
            EXPECT_EQ(out[2], 255) << "frame " << frame; // B, G, R
            EXPECT_NEAR(out[1], int(std::lround(green * 255)), 1) << "frame " << frame;
            // No semaphore is passed, because runOnce() has already waited for the drawing.
            ASSERT_TRUE(chain->presentImage(index, nullptr, 0)) << "frame " << frame;
            chain->waitForPresent();
        }
    }
    // The block above has ended, so the swap chain is gone before the window it presents to.
    DestroyWindow(window);
}

TEST_F(D3D12DeviceTest, DeviceLossIsReportedOnceWithTheRemovalReason) {
    // Static, so the handler below can reach it without a capture. It is cleared because it would
    // otherwise keep its contents if the test is repeated in the same process.
    static std::vector<std::string> reports;
    reports.clear();
    const DeviceLostHandler before = deviceLostHandler;
    deviceLostHandler = [](const char* api, uint32_t code, uint32_t extra) {
        char line[96];
        std::snprintf(line, sizeof line, "%s 0x%X 0x%X", api, code, extra);
        reports.emplace_back(line);
    };
    // The flags are cleared before the calls so that an earlier report cannot swallow this one,
    // and again afterwards so that this pretended loss does not silence a real one later.
    resetDeviceLostFlags();
    // A healthy device: the removal reason it gives is S_OK.
    native->reportLost(DXGI_ERROR_DEVICE_REMOVED);
    // The second loss code must add no report, since the first has already been given.
    native->reportLost(DXGI_ERROR_DEVICE_HUNG);
    native->reportLost(E_OUTOFMEMORY); // not a loss
    deviceLostHandler = before;
    resetDeviceLostFlags();
    // A single report is expected: 0x887A0005 is DXGI_ERROR_DEVICE_REMOVED, the code passed first,
    // and the 0x0 after it is the S_OK that the healthy device gives as its removal reason.
    EXPECT_EQ(reports, (std::vector<std::string>{"D3D12 0x887A0005 0x0"}));
}

TEST_F(D3D12DeviceTest, RaytracingIsReportedAsTheDeviceHasIt) {
    const RenderDeviceCapabilities& caps = device->deviceCapabilities();
    // Each way through this test ends in a skip; what varies is the reason, which depends on the
    // headers of the build and on the device.
    if (!caps.raytracing) {
#if defined(ZVK_D3D12_RAYTRACING)
        GTEST_SKIP() << "this D3D12 offers no ray tracing: its device is " << interfaceName(native->deviceInterface)
                     << ", ray tracing needs " << interfaceName(kD3D12RaytracingDeviceInterface)
                     << " and a tier in the OPTIONS5 query";
#else
        GTEST_SKIP() << "built against headers without the ray-tracing interfaces";
#endif
    }
    // Ray-tracing pipelines need DXIL libraries, which no compiler here makes.
    GTEST_SKIP() << "ray tracing is reported, but its pipelines need DXIL, which this build cannot compile";
}

TEST_F(D3D12DeviceTest, ShaderModelSixAndDxil) {
    // The packed value 0x60 is shader model 6.0, the first that takes DXIL.
    if (native->shaderModel < 0x60) {
        GTEST_SKIP() << "this D3D12 reports shader model " << (native->shaderModel >> 4) << "." << (native->shaderModel & 0xF)
                     << ", so no DXIL";
    }
    GTEST_SKIP() << "DXIL needs the DirectX Shader Compiler, which Debian does not carry; the tests draw with DXBC";
}

// RhiFuzz.Creations as on Vulkan: the same seeds and requests, the working
// set within 64 MiB of where it stood (the runtime and the rasteriser keep
// caches of their own in it), through the fixture of the commands above.
TEST_F(RhiFuzz, Creations) {
    static const char* compute = R"(
        RWTexture2D<float4> image : register(u0);
        [numthreads(1, 1, 1)] void main() { image[uint2(1, 0)] = float4(1.0, 0.5, 0.0, 1.0); })";
    static const RenderDescriptorRange range{RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 0, nullptr};
    static const RenderDescriptorSetSpec set{&range, 1, false, 0};
    // The kit holds bytecode and not shader objects, so shaders can be created from it during the
    // run like everything else.
    rhi_test::FuzzKit kit;
    std::string error;
    kit.vertexShader = compile(kTriangleVertexShader, "vs_5_0", error);
    kit.pixelShader = compile(kTrianglePixelShader, "ps_5_0", error);
    kit.computeShader = compile(compute, "cs_5_0", error);
    // compile() sets the error only when it fails, so one string serves all three calls and holds
    // the message of the last failure.
    ASSERT_TRUE(!kit.vertexShader.empty() && !kit.pixelShader.empty() && !kit.computeShader.empty()) << error;
    kit.format = RenderShaderFormat::DXIL;
    // The kit keeps a pointer to the set spec, which is static like the range it points at.
    kit.computeLayout.descriptorSetDescs = &set;
    kit.computeLayout.descriptorSetDescsCount = 1;
    for (const uint64_t seed : {1u, 2u, 3u, 4u}) {
        rhi_test::fuzzCreations(*device, kit, [&](auto&& record) { runOnce(record); }, seed, 3000, [] { return 0u; }, workingSetBytes,
                                uint64_t(64) << 20);
        // A failure inside the helper does not end this function, so the loop stops itself; the
        // seed that failed first is then the last one run.
        if (HasFailure()) break;
    }
}

} // namespace
