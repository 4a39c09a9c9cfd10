/*
 * Pins the numbers that the D3D12 rules hand to Direct3D 12: formats, heap types, resource states,
 * view and sampler records, and the bytes of acceleration structure inputs. The tests fill
 * interface structs or pass plain values, call one rule and compare the result with the literal
 * D3D12 value, so no device is created. Unknown enumerations, zero sizes and missing objects are
 * tried beside valid input. The tests stand alone except for the device-lost one, which changes a
 * global handler and global flags and clears both at its end.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "rhi/d3d12_rules.h"
#include "rhi/render_interface.h"

namespace {

using namespace rhi;

// The position in the table is the render format, the entry its DXGI value. The two numberings
// part at format 19, which becomes 27, and format 24 becomes 87, so neither a cast nor a fixed
// offset can replace the lookup.
TEST(D3D12Formats, EveryRenderFormatHasItsDxgiValue) {
    // DXGI values of render formats 0..74 as the DXGI header numbers them.
    const uint32_t expected[75] = {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
        27, 28, 30, 31, 32, 87, 33, 34, 35, 36, 37, 38, 39, 40, 19, 41, 42, 43,
        48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64,
        70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 94, 95, 96, 97, 98, 99,
    };
    for (uint32_t f = 0; f < 75; f++) EXPECT_EQ(toDxgiFormat(RenderFormat(f)), expected[f]) << f;
    // 75 is the first number past the table. Unknown formats give all ones rather than 0, because
    // 0 is already the answer for format 0.
    for (uint32_t f : {75u, 76u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(toDxgiFormat(RenderFormat(f)), 0xFFFFFFFFu) << f;
}

// Shader views cannot use a depth format, so D32_FLOAT gives 41 here where toDxgiFormat gives 40.
// A colour format keeps its number.
TEST(D3D12Formats, DepthFormatsAreReadThroughTheirColourTwins) {
    EXPECT_EQ(toDxgiViewFormat(RenderFormat::D32_FLOAT), 41u);         // R32_FLOAT
    EXPECT_EQ(toDxgiViewFormat(RenderFormat::D32_FLOAT_S8_UINT), 21u); // R32_FLOAT_X8X24_TYPELESS
    EXPECT_EQ(toDxgiViewFormat(RenderFormat::R8G8B8A8_UNORM), 28u);
}

TEST(D3D12Queues, CommandListTypes) {
    const uint32_t expected[][2] = {{1, 0}, {2, 2}, {3, 3}};
    for (const auto& e : expected) {
        // 99 is none of the expected types, so a rule that returned true without writing its
        // result would be noticed.
        uint32_t type = 99;
        EXPECT_TRUE(commandListType(RenderCommandListType(e[0]), type));
        EXPECT_EQ(type, e[1]);
    }
    uint32_t type = 99;
    // For a type it does not know the function answers false. What type holds afterwards is not
    // checked, so callers must not rely on it.
    for (uint32_t bad : {0u, 4u, 1000u}) EXPECT_FALSE(commandListType(RenderCommandListType(bad), type)) << bad;
}

// D3D12 ties the starting state to the CPU heaps: an upload heap (2) starts in GENERIC_READ,
// 0xAC3, and a readback heap (3) in COPY_DEST, 0x400. The unknown heap 9 falls back to what heap 0
// gets, type 1 and state 0.
TEST(D3D12Heaps, HeapTypesAndCreationStates) {
    struct Case { uint32_t heap; uint32_t d3dHeap; uint32_t state; };
    const Case cases[] = {
        {0, 1, 0}, {1, 1, 0}, {2, 2, 0xAC3}, {3, 3, 0x400}, {4, 5, 0}, {9, 1, 0},
    };
    for (const Case& c : cases) {
        const D3D12HeapRule rule = heapRule(RenderHeapType(c.heap));
        EXPECT_EQ(rule.heapType, c.d3dHeap) << c.heap;
        // The flags stay at their default, so the state found here follows from the heap type
        // alone.
        RenderBufferSpec spec;
        spec.size = 64;
        spec.heapType = RenderHeapType(c.heap);
        EXPECT_EQ(bufferCreationState(spec), c.state) << c.heap;
    }
}

TEST(D3D12Buffers, WidthsStatesAndFlags) {
    RenderBufferSpec constant{100, RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false};
    RenderBufferSpec vertex{100, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX, false};
    // Constant buffer views need sizes in steps of 256 bytes, so the width of a constant buffer is
    // rounded up from 100 to 256 while the vertex buffer keeps its 100.
    EXPECT_EQ(bufferResourceRecord(constant).width, 256u);
    EXPECT_EQ(bufferResourceRecord(vertex).width, 100u);
    EXPECT_EQ(bufferResourceRecord(vertex).flags, 0u);
    EXPECT_EQ(bufferResourceRecord(vertex).dimension, 1u);
    EXPECT_EQ(bufferResourceRecord(vertex).layout, 1u); // row major

    RenderBufferSpec structure{4096, RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE, false};
    // The acceleration structure bit 0x400000 is added to the state of the upload heap and does
    // not replace it.
    EXPECT_EQ(bufferCreationState(structure), 0x400000u | 0xAC3u);
    EXPECT_EQ(bufferResourceRecord(structure).flags, 0x4u);
    // Both flags need the resource flag 0x4, which allows unordered access, but they leave the
    // creation state at the default heap's 0.
    for (uint32_t flag : {0x80u, 0x200u}) {
        RenderBufferSpec spec{64, RenderHeapType::DEFAULT, flag, false};
        EXPECT_EQ(bufferResourceRecord(spec).flags, 0x4u) << flag;
        EXPECT_EQ(bufferCreationState(spec), 0u) << flag;
    }
}

// D3D12 keeps depth and array size in one field, and the dimension decides which one goes in. The
// same spec with depth 4 and arraySize 9 gives 4 as a volume and 9 as a 2D texture.
TEST(D3D12Textures, DepthOrArraySizeByDimensionAndFlags) {
    RenderTextureSpec volume;
    volume.dimension = RenderTextureDimension::TEXTURE_3D;
    volume.width = 16, volume.height = 8, volume.depth = 4, volume.arraySize = 9, volume.mipLevels = 3;
    volume.format = RenderFormat::R16G16B16A16_FLOAT;
    EXPECT_EQ(textureResourceRecord(volume).depthOrArraySize, 4u);
    EXPECT_EQ(textureResourceRecord(volume).dimension, 4u);

    RenderTextureSpec array = volume;
    array.dimension = RenderTextureDimension::TEXTURE_2D;
    array.flags = RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
    array.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
    array.multisampling.sampleCount = 4;
    const D3D12ResourceRecord r = textureResourceRecord(array);
    EXPECT_EQ(r.depthOrArraySize, 9u);
    EXPECT_EQ(r.dimension, 3u);
    EXPECT_EQ(r.flags, 0x1u | 0x4u); // the storage flag has no D3D12 twin
    EXPECT_EQ(r.layout, 1u);
    EXPECT_EQ(r.sampleCount, 4u);
    EXPECT_EQ(r.sampleQuality, 0u);
    EXPECT_EQ(r.format, 10u);

    // An unknown dimension becomes 0, D3D12's own unknown value, and the flags are still
    // translated.
    RenderTextureSpec odd = volume;
    odd.dimension = RenderTextureDimension(7);
    odd.flags = RenderTextureFlag::DEPTH_TARGET;
    EXPECT_EQ(textureResourceRecord(odd).dimension, 0u);
    EXPECT_EQ(textureResourceRecord(odd).flags, 0x2u);
}

// The clear record takes the depth format itself, 40, and not the 41 of a shader view. The
// comparison starts at color although depth was set, so it reaches the depth and stencil values
// only as long as the two share their storage.
TEST(D3D12Textures, ClearValueKeepsItsBytes) {
    RenderClearValue value;
    value.format = RenderFormat::D32_FLOAT;
    value.depth = {0.25f, 7};
    const D3D12ClearRecord r = clearRecord(value);
    EXPECT_EQ(r.format, 40u);
    EXPECT_EQ(std::memcmp(r.values, &value.color, 16), 0);
}

// Each channel takes three bits, red lowest, and bit 12 is set in every result. Identity is 0x1000
// | 0 | (1 << 3) | (2 << 6) | (3 << 9) = 0x1688. Sources 0 to 3 are the texture's channels, 4 is
// constant zero and 5 constant one. IDENTITY stands for the channel's own position, so in the
// third place of the last case it becomes 2.
TEST(D3D12Views, ComponentMapping) {
    using S = RenderSwizzle;
    struct Case { RenderComponentMapping m; uint32_t encoded; };
    const Case cases[] = {
        {{}, 0x1688},
        {{S(7), S(7), S(7), S(7)}, 0x1688}, // out of range is identity
        {{S::R, S::G, S::B, S::A}, 0x1688},
        {{S::A, S::B, S::G, S::R}, 0x1000 | 3 | (2 << 3) | (1 << 6) | (0 << 9)},
        {{S::ZERO, S::ONE, S::IDENTITY, S::ONE}, 0x1000 | 4 | (5 << 3) | (2 << 6) | (5 << 9)},
    };
    for (const Case& c : cases) EXPECT_EQ(componentMapping(c.m), c.encoded);
}

TEST(D3D12Views, MipAndArrayCountsTakeWhatRemains) {
    RenderTextureSpec texture;
    texture.dimension = RenderTextureDimension::TEXTURE_2D;
    texture.mipLevels = 5;
    texture.arraySize = 6;
    texture.format = RenderFormat::D32_FLOAT;
    RenderTextureViewSpec view;
    view.format = RenderFormat::D32_FLOAT;
    view.dimension = RenderTextureViewDimension::TEXTURE_2D;
    view.mipSlice = 2;
    // The view sets no counts and gets all that follows its start: 5 mips less the first 2 leave
    // 3, and from slice 0 all 6 slices remain.
    D3D12ViewRecord r = textureViewRecord(texture, view);
    EXPECT_EQ(r.format, 41u);
    EXPECT_EQ(r.mipLevels, 3u);
    EXPECT_EQ(r.arraySize, 6u);
    EXPECT_EQ(r.mapping, 0x1688u);

    view.mipLevels = 2;
    view.arrayIndex = 4;
    // A request is cut to what remains. Slices 4 and 5 are the last of 6, so 10 becomes 2, while
    // the 2 mips asked for fit into the 3 left.
    view.arraySize = 10;
    r = textureViewRecord(texture, view);
    EXPECT_EQ(r.mipLevels, 2u);
    EXPECT_EQ(r.arraySize, 2u);

    // A first mip past the end leaves nothing instead of wrapping round.
    view.mipSlice = 9;
    // 5 - 9 in unsigned arithmetic is a huge number, and the all-ones request would not cut it
    // down. The start has to be compared with the mip count before the subtraction.
    view.mipLevels = UINT32_MAX;
    EXPECT_EQ(textureViewRecord(texture, view).mipLevels, 0u);
}

// An array size above 1 picks the array form. Cubes count faces, so 6 is a single cube and 12 an
// array. More than one sample changes only the shader view: uavDimension is given no sample count,
// so the 4-sample cases stay at 4 and 5. A 0 means there is no such view.
TEST(D3D12Views, ShaderViewDimensions) {
    struct Case { RenderTextureViewDimension dim; uint32_t arraySize; uint32_t samples; uint32_t srv; uint32_t uav; };
    using D = RenderTextureViewDimension;
    const Case cases[] = {
        {D::TEXTURE_1D, 1, 1, 2, 2},  {D::TEXTURE_1D, 2, 1, 3, 3},  {D::TEXTURE_2D, 1, 1, 4, 4},
        {D::TEXTURE_2D, 3, 1, 5, 5},  {D::TEXTURE_2D, 1, 4, 6, 4},  {D::TEXTURE_2D, 2, 4, 7, 5},
        {D::TEXTURE_3D, 1, 1, 8, 8},  {D::TEXTURE_CUBE, 6, 1, 9, 0}, {D::TEXTURE_CUBE, 12, 1, 10, 0},
        {D::UNKNOWN, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        D3D12ViewRecord view{};
        // The record holds the interface's dimension number, and the two functions below turn it
        // into D3D12's.
        view.dimension = uint32_t(c.dim);
        view.arraySize = c.arraySize;
        EXPECT_EQ(srvDimension(view, c.samples), c.srv) << uint32_t(c.dim) << " " << c.arraySize;
        EXPECT_EQ(uavDimension(view), c.uav) << uint32_t(c.dim) << " " << c.arraySize;
    }
}

// The element count is the view's size divided by the element size: 64 / 16 = 4 for
// R32G32B32A32_FLOAT and 64 / 4 = 16 for byte address buffers. Constant views are rounded up to
// 256 bytes instead, so 100 becomes 256, and size 0 takes the buffer's 1000 and becomes 1024.
TEST(D3D12BufferViews, RecordsByDescriptorType) {
    using T = RenderDescriptorRangeType;
    using K = D3D12BufferViewKind;
    const RenderBufferStructuredView structured{16, 3};
    struct Case { T type; uint64_t size; RenderFormat format; K kind; uint32_t fmt; uint32_t count; uint32_t cbv; };
    const Case cases[] = {
        {T::CONSTANT_BUFFER, 100, {}, K::CONSTANT, 0, 0, 256},
        {T::CONSTANT_BUFFER, 0, {}, K::CONSTANT, 0, 0, 1024}, // whole buffer
        {T::FORMATTED_BUFFER, 64, RenderFormat::R32G32B32A32_FLOAT, K::SHADER_RESOURCE, 2, 4, 0},
        {T::READ_WRITE_FORMATTED_BUFFER, 64, RenderFormat::R8G8B8A8_UNORM, K::UNORDERED_ACCESS, 28, 16, 0},
        {T::STRUCTURED_BUFFER, 64, {}, K::SHADER_RESOURCE, 0, 4, 0},
        {T::READ_WRITE_STRUCTURED_BUFFER, 64, {}, K::UNORDERED_ACCESS, 0, 4, 0},
        {T::BYTE_ADDRESS_BUFFER, 64, {}, K::SHADER_RESOURCE, 39, 16, 0},
        {T::READ_WRITE_BYTE_ADDRESS_BUFFER, 64, {}, K::UNORDERED_ACCESS, 39, 16, 0},
        {T::TEXTURE, 64, {}, K::NONE, 0, 0, 0},
        {T::SAMPLER, 64, {}, K::NONE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const D3D12BufferViewRecord r = bufferViewRecord(c.type, true, 1000, c.size, &structured, c.format);
        EXPECT_EQ(r.kind, c.kind) << uint32_t(c.type);
        if (r.kind == K::NONE) continue;
        EXPECT_EQ(r.format, c.fmt) << uint32_t(c.type);
        EXPECT_EQ(r.elementCount, c.count) << uint32_t(c.type);
        EXPECT_EQ(r.constantSize, c.cbv) << uint32_t(c.type);
    }
    // The start is counted in elements, not bytes: with stride 16, element 3 lies at byte 48. It
    // does not shorten the count, which stayed 4 in the loop above.
    const D3D12BufferViewRecord s = bufferViewRecord(T::STRUCTURED_BUFFER, true, 1000, 64, &structured, {});
    EXPECT_EQ(s.firstElement, 3u);
    EXPECT_EQ(s.stride, 16u);
    EXPECT_EQ(bufferViewRecord(T::BYTE_ADDRESS_BUFFER, true, 64, 0, nullptr, {}).flags, 1u); // raw
    // Missing view records or a zero stride write nothing instead of dividing by zero.
    EXPECT_EQ(bufferViewRecord(T::STRUCTURED_BUFFER, true, 64, 0, nullptr, {}).kind, K::NONE);
    const RenderBufferStructuredView noStride{0, 0};
    EXPECT_EQ(bufferViewRecord(T::STRUCTURED_BUFFER, true, 64, 0, &noStride, {}).kind, K::NONE);
    EXPECT_EQ(bufferViewRecord(T::FORMATTED_BUFFER, true, 64, 0, nullptr, RenderFormat::UNKNOWN).kind, K::NONE);
}

// A valid size and a valid structured record do not help when the buffer is missing. The kind is
// NONE, so nothing is written to the slot.
TEST(D3D12BufferViews, MissingBufferKeepsTheOldDescriptor) {
    using T = RenderDescriptorRangeType;
    const RenderBufferStructuredView structured{16, 0};
    for (T type : {T::CONSTANT_BUFFER, T::STRUCTURED_BUFFER, T::BYTE_ADDRESS_BUFFER}) {
        EXPECT_EQ(bufferViewRecord(type, false, 1024, 0, &structured, {}).kind, D3D12BufferViewKind::NONE);
    }
}

// Reads and unordered access part when the texture is missing: a TEXTURE slot gets a null view,
// even if a view is given, and a READ_WRITE_TEXTURE slot is left alone. A texture without a view
// gets the default view of its kind.
TEST(D3D12TextureWrites, WhatEachSlotGets) {
    using T = RenderDescriptorRangeType;
    using W = D3D12TextureWrite;
    struct Case { T type; bool texture, view; W write; };
    const Case cases[] = {
        {T::TEXTURE, true, true, W::SHADER_VIEW},
        {T::TEXTURE, true, false, W::DEFAULT_SHADER_VIEW},
        {T::TEXTURE, false, true, W::NULL_SHADER_VIEW},
        {T::TEXTURE, false, false, W::NULL_SHADER_VIEW},
        {T::READ_WRITE_TEXTURE, true, true, W::UNORDERED_VIEW},
        {T::READ_WRITE_TEXTURE, true, false, W::DEFAULT_UNORDERED_VIEW},
        {T::READ_WRITE_TEXTURE, false, false, W::NOTHING}, // keeps the old descriptor
        {T::SAMPLER, true, true, W::NOTHING},
        {T::CONSTANT_BUFFER, true, false, W::NOTHING},
    };
    for (const Case& c : cases) EXPECT_EQ(textureWrite(c.type, c.texture, c.view), c.write) << uint32_t(c.type);
    // A null view must name its format and dimension itself, as there is no resource for D3D12 to
    // take them from. It is a 2D R32_FLOAT view with identity mapping.
    const D3D12TextureDescriptorRecord null = nullTextureShaderView();
    EXPECT_EQ(null.format, 41u);
    EXPECT_EQ(null.dimension, 4u);
    EXPECT_EQ(null.mapping, 0x1688u);
    EXPECT_EQ(null.mipLevels, 0u);
}

TEST(D3D12TextureWrites, CubeArraysAndVolumeUnorderedViews) {
    D3D12ViewRecord cube{};
    cube.format = 28;
    cube.dimension = uint32_t(RenderTextureViewDimension::TEXTURE_CUBE);
    cube.mipSlice = 1, cube.mipLevels = 3, cube.arrayIndex = 6, cube.arraySize = 12, cube.mapping = 0x1688;
    // The first slice counts faces and cubeCount counts cubes: slice 6 passes through unchanged,
    // and 12 faces make 2 cubes.
    const D3D12TextureDescriptorRecord srv = textureShaderView(cube, 1);
    EXPECT_EQ(srv.dimension, 10u);
    EXPECT_EQ(srv.firstArraySlice, 6u);
    EXPECT_EQ(srv.cubeCount, 2u);
    EXPECT_EQ(srv.mostDetailedMip, 1u);
    EXPECT_EQ(srv.mipLevels, 3u);

    D3D12ViewRecord volume{};
    volume.dimension = uint32_t(RenderTextureViewDimension::TEXTURE_3D);
    volume.mipSlice = 2, volume.arrayIndex = 1, volume.arraySize = 4;
    // A volume's array range is dropped, so index 1 and size 4 both come out as 0. Only the mip is
    // carried over.
    const D3D12TextureDescriptorRecord uav = textureUnorderedView(volume);
    EXPECT_EQ(uav.dimension, 8u);
    EXPECT_EQ(uav.mostDetailedMip, 2u);
    EXPECT_EQ(uav.firstArraySlice, 0u); // first depth slice 0
    EXPECT_EQ(uav.arraySize, 0u);       // depth-slice count 0
    EXPECT_EQ(textureUnorderedView(cube).dimension, 0u); // no unordered cube view
}

// A filter is built from bits: 0x01 linear mips, 0x04 linear magnification, 0x10 linear
// minification, 0x40 anisotropic and 0x80 comparison. Anisotropy brings the three linear bits with
// it whatever the spec asks for, so nearest filters give 0x55, and 0xD5 with comparison.
TEST(D3D12Samplers, Filters) {
    struct Case { RenderFilter min, mag; RenderMipmapMode mip; bool aniso, cmp; uint32_t filter; };
    using F = RenderFilter;
    using M = RenderMipmapMode;
    const Case cases[] = {
        {F::NEAREST, F::NEAREST, M::NEAREST, false, false, 0x00},
        {F::LINEAR, F::LINEAR, M::LINEAR, false, false, 0x15},
        {F::LINEAR, F::NEAREST, M::NEAREST, false, false, 0x10},
        {F::NEAREST, F::LINEAR, M::NEAREST, false, false, 0x04},
        {F::NEAREST, F::NEAREST, M::LINEAR, false, true, 0x81},
        {F::NEAREST, F::NEAREST, M::NEAREST, true, false, 0x55},
        {F::NEAREST, F::LINEAR, M::NEAREST, true, true, 0xD5},
    };
    for (const Case& c : cases) {
        RenderSamplerSpec spec;
        spec.minFilter = c.min, spec.magFilter = c.mag, spec.mipmapMode = c.mip;
        spec.anisotropyEnabled = c.aniso, spec.comparisonEnabled = c.cmp;
        EXPECT_EQ(samplerFilter(spec), c.filter);
    }
}

TEST(D3D12Samplers, AddressComparisonBorderAndAnisotropy) {
    // Modes 0 and 6 lie outside the valid 1 to 5 and fall back to 1, which is wrapping.
    const uint32_t modes[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 1}};
    for (const auto& m : modes) EXPECT_EQ(samplerAddressMode(RenderTextureAddressMode(m[0])), m[1]) << m[0];

    RenderSamplerSpec spec;
    spec.maxAnisotropy = 8;
    spec.comparisonFunc = RenderComparisonFunction::GREATER;
    spec.borderColor = RenderBorderColor::OPAQUE_WHITE;
    spec.mipLODBias = -0.5f, spec.minLOD = 1.0f, spec.maxLOD = 4.0f;
    D3D12SamplerRecord r = samplerRecord(spec);
    // The spec asks for 8, but the limit counts only while anisotropy is enabled. The comparison
    // function depends on its own switch in the same way.
    EXPECT_EQ(r.maxAnisotropy, 1u);
    EXPECT_EQ(r.comparisonFunc, 1u); // comparison off: never
    for (float c : r.borderColor) EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(r.mipLODBias, -0.5f);
    EXPECT_EQ(r.minLOD, 1.0f);
    EXPECT_EQ(r.maxLOD, 4.0f);

    spec.anisotropyEnabled = true;
    spec.comparisonEnabled = true;
    spec.borderColor = RenderBorderColor::OPAQUE_BLACK;
    r = samplerRecord(spec);
    EXPECT_EQ(r.maxAnisotropy, 8u);
    EXPECT_EQ(r.comparisonFunc, 5u);
    EXPECT_EQ(r.borderColor[0], 0.0f);
    EXPECT_EQ(r.borderColor[3], 1.0f);

    spec.comparisonFunc = RenderComparisonFunction(9);
    spec.borderColor = RenderBorderColor(0);
    r = samplerRecord(spec);
    // Comparison is still enabled here, so the 1 comes from the unknown function number and not
    // from the switch.
    EXPECT_EQ(r.comparisonFunc, 1u);
    for (float c : r.borderColor) EXPECT_EQ(c, 0.0f);
}

// Buffers of the tests stand at fixed addresses.
struct FakeBuffer : RenderBuffer {
    uint64_t address;
    explicit FakeBuffer(uint64_t a) : address(a) {}
    // No memory stands behind this buffer, since the record tests use only its address.
    void* mapMemory(uint32_t, const void*) override { return nullptr; }
    void unmapMemory(uint32_t, const void*) override {}
    std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat) override { return nullptr; }
    void setDebugName(const std::string&) override {}
    uint64_t deviceAddress() const override { return address; }
};
// The record writers take this as the callback that turns a buffer into its GPU address. It reads
// through the pointer at once, so it may be called only where there is a buffer.
uint64_t addressOf(const RenderBuffer* buffer) { return buffer->deviceAddress(); }

// Each mesh becomes one 56-byte D3D12 geometry description. They lie back to back, so two take 112
// bytes and the fields of the second are found at 56 plus their offset in the first.
TEST(D3D12BuildInfo, BottomLevelGeometryRecords) {
    FakeBuffer indices(0x10000), vertices(0x20000);
    RenderBottomLevelASMesh meshes[2];
    meshes[0].indexBuffer = {&indices, 64};
    meshes[0].vertexBuffer = {&vertices, 128};
    meshes[0].indexFormat = RenderFormat::R16_UINT;
    meshes[0].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[0].indexCount = 36, meshes[0].vertexCount = 24, meshes[0].vertexStride = 12, meshes[0].isOpaque = true;
    meshes[1].vertexBuffer = {&vertices, 0};
    meshes[1].vertexFormat = RenderFormat::R32G32B32_FLOAT;
    meshes[1].vertexCount = 3, meshes[1].vertexStride = 16;

    RenderBottomLevelASBuildInfo info;
    writeBottomLevelRecords(info, meshes, 2, true, false, addressOf);
    // Both sizes are rounded up to a multiple of 256: scratch from 1000 to 1024, the structure
    // from 257 to 512.
    storeBuildSizes(info, 1000, 257);
    // Ends the test on a wrong size, because the lambdas below read at fixed offsets without
    // checking bounds.
    ASSERT_EQ(info.buildData.size(), 112u);
    EXPECT_EQ(info.meshCount, 2u);
    EXPECT_TRUE(info.preferFastBuild);
    EXPECT_FALSE(info.preferFastTrace);
    EXPECT_EQ(info.scratchSize, 1024u);
    EXPECT_EQ(info.accelerationStructureSize, 512u);
    EXPECT_EQ(buildFlags(true, false), 8u);
    EXPECT_EQ(buildFlags(false, true), 4u);

    // Byte for byte as D3D12 reads it.
    auto word = [&](size_t offset) { uint32_t v; std::memcpy(&v, info.buildData.data() + offset, 4); return v; };
    // Copying the bytes avoids reading a byte array through a pointer to a wider type, which C++
    // does not allow.
    auto quad = [&](size_t offset) { uint64_t v; std::memcpy(&v, info.buildData.data() + offset, 8); return v; };
    EXPECT_EQ(word(0), 0u);                // triangles
    EXPECT_EQ(word(4), 3u);                // no duplicate any-hit | opaque
    EXPECT_EQ(quad(8), 0u);                // no transform
    EXPECT_EQ(word(16), 57u);              // R16_UINT
    EXPECT_EQ(word(20), 6u);               // R32G32B32_FLOAT
    EXPECT_EQ(word(24), 36u);
    EXPECT_EQ(word(28), 24u);
    EXPECT_EQ(quad(32), 0x10000u + 64);
    EXPECT_EQ(quad(40), 0x20000u + 128);
    EXPECT_EQ(quad(48), 12u);
    EXPECT_EQ(word(56 + 4), 2u);           // not opaque
    EXPECT_EQ(quad(56 + 32), 0u);          // no index buffer
    EXPECT_EQ(quad(56 + 40), 0x20000u);
}

// An instance record takes 64 bytes: a 48-byte transform, two packed words and the address of the
// bottom level structure. Each packed word holds 24 low bits and 8 high bits, so both parts must
// be masked before they are joined. For instance 1 the ID 0xABCDEF01 shrinks to 0xCDEF01 and the
// mask 0x1FF to 0xFF, which gives 0xFFCDEF01.
TEST(D3D12BuildInfo, TopLevelInstanceRecords) {
    FakeBuffer blas(0x4000);
    RenderTopLevelASInstance instances[3];
    for (uint32_t i = 0; i < 3; i++) {
        instances[i].bottomLevelAS = {&blas, 256 * i};
        instances[i].instanceID = 0xABCDEF00u | i;  // only 24 bits go in
        instances[i].instanceMask = 0x1FF;          // only 8 bits go in
        instances[i].instanceContributionToHitGroupIndex = 0x1000002;
        instances[i].flags = 0x101;
        instances[i].transform[0][0] = instances[i].transform[1][1] = instances[i].transform[2][2] = 1.0f;
        // Gives each instance its own transform, so records that were swapped or written twice
        // from one source would differ.
        instances[i].transform[2][3] = float(i);
    }
    RenderTopLevelASBuildInfo info;
    writeTopLevelRecords(info, instances, 3, false, true, addressOf);
    storeBuildSizes(info, 1, 256);
    EXPECT_EQ(info.instancesBufferData.size(), 256u); // 192 rounded up to 256
    EXPECT_EQ(info.instanceCount, 3u);
    EXPECT_EQ(info.scratchSize, 256u);
    EXPECT_EQ(info.accelerationStructureSize, 256u);
    for (uint32_t i = 0; i < 3; i++) {
        const uint8_t* record = info.instancesBufferData.data() + 64 * i;
        EXPECT_EQ(std::memcmp(record, instances[i].transform, 48), 0);
        uint32_t idMask, contributionFlags;
        uint64_t address;
        std::memcpy(&idMask, record + 48, 4);
        std::memcpy(&contributionFlags, record + 52, 4);
        std::memcpy(&address, record + 56, 8);
        EXPECT_EQ(idMask, (0xCDEF00u | i) | (0xFFu << 24));
        EXPECT_EQ(contributionFlags, 0x000002u | (0x01u << 24));
        EXPECT_EQ(address, 0x4000u + 256 * i);
    }
}

TEST(D3D12DeviceLost, OnlyRemovalCodesReportOnceApartFromVulkan) {
    // Static variables can be used by a lambda that captures nothing. They keep their values
    // between runs of the test, hence the reset of calls.
    static int calls;
    static uint32_t lastCode, lastReason;
    calls = 0;
    resetDeviceLostFlags();
    deviceLostHandler = [](const char* api, uint32_t code, uint32_t reason) {
        EXPECT_STREQ(api, "D3D12");
        calls++;
        lastCode = code;
        lastReason = reason;
    };
    // None of these codes means a removed device. They must not reach the handler, nor use up the
    // single report that the removal code below needs.
    for (uint32_t code : {0u, 0x80004005u, 0x887A0001u, 0x887A0002u, 0x887A0021u}) {
        EXPECT_FALSE(reportD3D12DeviceLost(code, 0)) << std::hex << code;
    }
    EXPECT_EQ(calls, 0);
    // isDeviceRemovalCode only classifies a code, so trying all four leaves the report unused.
    for (uint32_t code : {0x887A0005u, 0x887A0006u, 0x887A0007u, 0x887A0020u}) EXPECT_TRUE(isDeviceRemovalCode(code));
    EXPECT_TRUE(reportD3D12DeviceLost(0x887A0006u, 0x887A0005u));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lastCode, 0x887A0006u);
    EXPECT_EQ(lastReason, 0x887A0005u);
    // This is a removal code too, but the back end has already reported, so the handler is not
    // called again.
    EXPECT_FALSE(reportD3D12DeviceLost(0x887A0005u, 0));
    EXPECT_EQ(calls, 1);
    // The Vulkan back end's flag is its own.
    deviceLostHandler = [](const char* api, uint32_t, uint32_t) { EXPECT_STREQ(api, "Vulkan"); calls++; };
    EXPECT_TRUE(reportDeviceLost(RenderBackend::VULKAN, "Vulkan", 1, 0));
    EXPECT_EQ(calls, 2);
    // Handler and flags are global. Left as they are, a later test would meet this lambda and
    // flags already spent.
    deviceLostHandler = nullptr;
    resetDeviceLostFlags();
}

} // namespace
