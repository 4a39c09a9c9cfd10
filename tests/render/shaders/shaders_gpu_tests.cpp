// The layout classes and the fixed compute passes on a real Vulkan device
// (the software rasteriser) with the validation layer on. The interface
// prints its failures and still returns objects, so any "failed with error
// code" line fails the test as well.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "layout_tables.h"
#include "render/fixed_shaders.h"
#include "render/pipeline_layout_builder.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;

// Owns everything the tests create on the device, so helpers can hand out raw pointers that stay
// valid until TearDown. Growing a vector moves the unique_ptrs but not the objects they point to.
class ShadersGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    // The capture is already running here, so messages from creating the device are checked too.
    VulkanTest::SetUp();
  }
  void TearDown() override {
    // Users go before what they use: descriptor sets before views, views before their buffers, and
    // pipelines before layouts. All of it goes before the base class's TearDown.
    sets.clear();
    views.clear();
    keep.clear();
    textures.clear();
    pipelines.clear();
    layouts.clear();
    shaders.clear();
    sets.clear();
    linear = {};
    nearest = {};
    VulkanTest::TearDown();
    // Read only after the base TearDown, so that errors printed during destruction count as well.
    const std::string output = ::testing::internal::GetCapturedStderr();
    // Printed again because the capture would otherwise hide the messages from the test log.
    std::fputs(output.c_str(), stderr);
    EXPECT_EQ(output.find("failed with error code"), std::string::npos);
  }

  void makeSamplers() {
    render::createSamplerSet(device.get(), linear, RenderFilter::LINEAR, true);
    render::createSamplerSet(device.get(), nearest, RenderFilter::NEAREST, false);
  }

  // A compute pass as the fixed pipeline set builds it: push range, then the sets described without a device.
  std::pair<RenderPipeline*, RenderPipelineLayout*> computePass(const render::ShaderBlob& blob,
                                                                 const std::vector<const render::DescriptorSetDescBuilder*>& layoutSets,
                                                                 uint32_t pushSize) {
    render::PipelineLayoutDescBuilder builder;
    builder.reset(false, false);
    // Vulkan does not allow a push-constant range of size 0, so passes without constants get no
    // range at all.
    if (pushSize > 0) builder.addPushConstant({0, 0, 0, pushSize, RenderShaderStageFlag::COMPUTE});
    // The order of layoutSets gives the set numbers, and the tests must bind their sets in the
    // same order.
    for (const auto* s : layoutSets) builder.addDescriptorSet(s->description);
    builder.end();
    layouts.push_back(device->createPipelineLayout(builder.description));
    shaders.push_back(device->createShader(blob.spirv, blob.spirvSize, blob.entryPoint, RenderShaderFormat::SPIRV));
    RenderComputePipelineSpec spec;
    spec.pipelineLayout = layouts.back().get();
    spec.computeShader = shaders.back().get();
    pipelines.push_back(device->createComputePipeline(spec));
    // Both pointers are borrowed from the fixture and must not be deleted by the caller.
    return {pipelines.back().get(), layouts.back().get()};
  }

  // Host-visible buffers: the software rasteriser's memory is all host memory.
  RenderBuffer* hostBuffer(const void* data, uint64_t bytes, RenderBufferFlags flags,
                           RenderHeapType heap = RenderHeapType::READBACK) {
    // The buffer stays in keep until TearDown, which matters for staging buffers: the copy that
    // reads them runs only after recording has ended.
    keep.push_back(device->createBuffer(RenderBufferSpec{bytes, heap, flags, false}));
    void* p = keep.back()->mapMemory();
    // Without data the buffer is zeroed, so a result that was never written reads as 0 and not as
    // leftover memory.
    if (data != nullptr) std::memcpy(p, data, bytes); else std::memset(p, 0, bytes);
    keep.back()->unmapMemory();
    return keep.back().get();
  }
  template <typename T>
  static std::vector<T> readBuffer(RenderBuffer* buffer, size_t count) {
    // Call it only after the list that fills the buffer has run. The values are copied out before
    // unmapping, since the mapped pointer must not be used afterwards.
    const auto* p = static_cast<const T*>(buffer->mapMemory());
    std::vector<T> out(p, p + count);
    buffer->unmapMemory();
    return out;
  }

  // A texture filled on `list` from texels of `texelBytes` each (nullptr: zeros).
  RenderTexture* texture(RenderCommandList& list, RenderTextureDimension dim, uint32_t w, uint32_t h,
                         RenderFormat format, uint32_t texelBytes, const void* data, RenderTextureFlags flags = 0) {
    RenderTextureSpec spec = rhi::texture2DSpec(w, h, format, flags);
    spec.dimension = dim;
    textures.push_back(device->createTexture(spec));
    RenderTexture* t = textures.back().get();
    // Even without data the texture gets defined contents. texelBytes has to match the format,
    // because it alone sets the size of the upload: 4 x 2 texels of 16 bytes make 128.
    std::vector<uint8_t> zeros(size_t(w) * h * texelBytes);
    RenderBuffer* staging = hostBuffer(data != nullptr ? data : zeros.data(), zeros.size(), 0, RenderHeapType::UPLOAD);
    const RenderTextureBarrier toCopy{t, RenderTextureLayout::COPY_DEST};
    // The texture must be in the copy layout before the copy is recorded.
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(t),
                           RenderTextureCopyLocation::PlacedFootprint(staging, format, w, h, 1, w));
    // It is still in COPY_DEST here, so the caller has to add a barrier before a shader uses it.
    return t;
  }
  RenderBuffer* recordReadback(RenderCommandList& list, RenderTexture* t, uint32_t w, uint32_t h, RenderFormat format,
                               uint32_t texelBytes) {
    // Only records the copy. The returned buffer holds the texels once the list has been executed,
    // and should be read after runOnce.
    RenderBuffer* out = hostBuffer(nullptr, uint64_t(w) * h * texelBytes, 0);
    const RenderTextureBarrier toCopy{t, RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(out, format, w, h, 1, w),
                           RenderTextureCopyLocation::Subresource(t));
    return out;
  }
  static void barrier(RenderCommandList& list, RenderTexture* t, RenderTextureLayout layout) {
    const RenderTextureBarrier b{t, layout};
    list.insertBarriers(RenderBarrierStage::COMPUTE, nullptr, 0, &b, 1);
  }
  static void bufferBarrier(RenderCommandList& list, RenderBuffer* b) {
    const RenderBufferBarrier barrier{b, RenderBufferAccess::READ | RenderBufferAccess::WRITE};
    list.insertBarriers(RenderBarrierStage::COMPUTE, &barrier, 1, nullptr, 0);
  }

  render::SamplerSet linear, nearest;
  std::vector<std::unique_ptr<render::DescriptorSetDescBuilder>> sets;
  std::vector<std::unique_ptr<RenderShader>> shaders;
  std::vector<std::unique_ptr<RenderPipelineLayout>> layouts;
  std::vector<std::unique_ptr<RenderPipeline>> pipelines;
  std::vector<std::unique_ptr<RenderTexture>> textures;
  // Holds staging and readback buffers as well as those bound to shaders.
  std::vector<std::unique_ptr<RenderBuffer>> keep;
  std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
};

TEST_F(ShadersGpu, EveryLayoutClassCreatesItsSetAndDescribesAsWithoutDevice) {
  makeSamplers();
  for (const auto& c : shaders_test::layoutClasses()) {
    SCOPED_TRACE(c.name);
    // Without a device only the description is filled in; with one the descriptor set is created
    // too. Both must describe the same layout, because computePass builds pipeline layouts from
    // the first kind and the tests bind sets of the second.
    auto described = c.make(nullptr, linear, nearest);
    auto created = c.make(device.get(), linear, nearest);
    EXPECT_NE(created->descriptorSet, nullptr);
    const RenderDescriptorSetSpec& a = described->description;
    const RenderDescriptorSetSpec& b = created->description;
    EXPECT_EQ(a.lastRangeIsBoundless, b.lastRangeIsBoundless);
    EXPECT_EQ(a.boundlessRangeSize, b.boundlessRangeSize);
    ASSERT_EQ(a.descriptorRangesCount, b.descriptorRangesCount);
    for (uint32_t i = 0; i < a.descriptorRangesCount; i++) {
      EXPECT_EQ(a.descriptorRanges[i].type, b.descriptorRanges[i].type) << i;
      EXPECT_EQ(a.descriptorRanges[i].count, b.descriptorRanges[i].count) << i;
      EXPECT_EQ(a.descriptorRanges[i].binding, b.descriptorRanges[i].binding) << i;
      const bool samplers = a.descriptorRanges[i].immutableSampler != nullptr;
      // Asserted before the samplers are read, because the next check looks at element 0 of both
      // arrays.
      ASSERT_EQ(samplers, b.descriptorRanges[i].immutableSampler != nullptr) << i;
      if (samplers) {
        // Both objects were given the same sampler sets, so the very same sampler is expected and
        // not just an equal one.
        EXPECT_EQ(a.descriptorRanges[i].immutableSampler[0], b.descriptorRanges[i].immutableSampler[0]) << i;
      }
    }
  }
  // A bound past the binding's 8192 descriptors is clamped, so the set is valid.
  const render::TextureArrayDescriptorSet large(device.get(), 20000);
  EXPECT_NE(large.descriptorSet, nullptr);
}

TEST_F(ShadersGpu, EveryComputePassCreatesItsPipeline) {
  using namespace render;
  // Made without a device: computePass needs only their descriptions.
  const TextureToImageDescriptorSet textureToImage;
  const OutputCountDescriptorSet outputCount;
  const FramebufferCompareDescriptorSet compare;
  const FramebufferChangesWriteDescriptorSet changes;
  const FramebufferReinterpretDescriptorSet reinterpret;
  const FramebufferWriteBufferDescriptorSet writeBuffer;
  const FramebufferWriteTextureDescriptorSet writeTexture;
  const RSPModifyDescriptorSet modify;
  const RSPProcessDescriptorSet process;
  const RSPWorldDescriptorSet world;
  const VertexTestZDescriptorSet testZ;
  const FramebufferParamsDescriptorSet params;
  const TextureDecodeDescriptorSet decode;
  struct Pass {
    const ShaderBlob& blob;
    // In set order, with the same classes and push sizes as the table in the interface tests, here
    // put to use on a device.
    std::vector<const DescriptorSetDescBuilder*> sets;
    uint32_t push;
  };
  const Pass passes[] = {
      {shaders::bloom, {&textureToImage}, 20},
      {shaders::boxFilter, {&textureToImage}, 24},
      {shaders::outputCountClear, {&outputCount}, 0},
      {shaders::idle, {}, 0},
      {shaders::framebufferCompare, {&compare, &changes}, 36},
      {shaders::framebufferChangesFromNew, {&compare, &changes}, 36},
      {shaders::framebufferReinterpret, {&reinterpret}, 52},
      {shaders::framebufferWriteColor, {&writeBuffer, &writeTexture}, 36},
      {shaders::framebufferWriteDepth, {&writeBuffer, &writeTexture}, 36},
      {shaders::framebufferWriteDepthMS, {&writeBuffer, &writeTexture}, 36},
      {shaders::rspModify, {&modify}, 4},
      {shaders::rspProcess, {&process}, 16},
      {shaders::rspWorld, {&world}, 16},
      {shaders::vertexTestZ, {&testZ, &params}, 24},
      {shaders::vertexTestZMS, {&testZ, &params}, 24},
      {shaders::textureDecode, {&decode}, 32},
  };
  for (const Pass& pass : passes) EXPECT_NE(computePass(pass.blob, pass.sets, pass.push).first, nullptr);
}

// The push constants of the framebuffer passes: nine 32-bit values, 36 bytes, which is the size
// given to computePass. The order is part of the interface with the shaders.
struct FbCommon {
  uint32_t offset[2], resolution[2], fmt, siz, ditherPattern, ditherRandomSeed, usesHDR;
};

// Three of eight 16-bit words differ: they are counted and drawn, the rest
// are marked unchanged; the new words' bytes are in the console's order.
TEST_F(ShadersGpu, FramebufferCompareCountsAndDecodesTheChangedWords) {
  const render::FramebufferCompareDescriptorSet inputLayout;
  const render::FramebufferChangesWriteDescriptorSet outputLayout;
  auto [compare, compareLayout] = computePass(render::shaders::framebufferCompare, {&inputLayout, &outputLayout}, 36);
  auto [fromNew, fromNewLayout] = computePass(render::shaders::framebufferChangesFromNew, {&inputLayout, &outputLayout}, 36);
  // 16-bit pixels as stored: their two bytes swapped (0x01F8 is red 0xF801).
  const uint32_t current[8] = {0x01F8, 0x01F8, 0x01F8, 0x01F8, 0x01F8, 0x01F8, 0x01F8, 0x01F8};
  const uint32_t next[8] = {0x01F8, 0xC007, 0x01F8, 0x01F8, 0x3E00, 0x01F8, 0x01F8, 0x0100};
  const bool changed[8] = {false, true, false, false, true, false, false, true};
  // One colour for each changed word, in the order of columns 1, 4 and 7.
  const float expected[3][4] = {{0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};  // 0x07C0 green, 0x003E blue, 0x0001 alpha

  // The first pass compares new with current words. The second draws every new word without
  // comparing, so all eight are marked and the count stays untouched.
  for (bool compareWithCurrent : {true, false}) {
    SCOPED_TRACE(compareWithCurrent ? "framebufferCompare" : "framebufferChangesFromNew");
    RenderBuffer* newBuffer = hostBuffer(next, sizeof(next), RenderBufferFlag::FORMATTED);
    RenderBuffer* curBuffer = hostBuffer(current, sizeof(current), RenderBufferFlag::FORMATTED);
    // Starting at 100 shows that the shader adds to the count instead of overwriting it.
    const uint32_t startCount = 100;
    RenderBuffer* count = hostBuffer(&startCount, 4, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS);
    views.push_back(newBuffer->createFormattedView(RenderFormat::R32_UINT));
    views.push_back(curBuffer->createFormattedView(RenderFormat::R32_UINT));
    auto input = std::make_unique<render::FramebufferCompareDescriptorSet>(device.get());
    auto output = std::make_unique<render::FramebufferChangesWriteDescriptorSet>(device.get());
    // The two views were pushed just before, new first, so the last but one belongs to the new
    // words and the last to the current ones.
    input->descriptorSet->writeBuffer(input->gNewInput, newBuffer, sizeof(next), nullptr, views[views.size() - 2].get());
    input->descriptorSet->writeBuffer(input->gCurInput, curBuffer, sizeof(current), nullptr, views.back().get());
    const RenderBufferStructuredView uintView{4, 0};
    input->descriptorSet->writeBuffer(input->gOutputCount, count, 4, &uintView);
    RenderBuffer *colorOut = nullptr, *booleanOut = nullptr;
    // The target is one row taller than the upload: the offset moves it down one row.
    const FbCommon k{{0, 1}, {8, 1}, 0, 2, 0, 0, 0};
    runOnce([&](RenderCommandList& list) {
      const RenderTextureFlags flags = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
      RenderTexture* color = texture(list, RenderTextureDimension::TEXTURE_2D, 8, 2, RenderFormat::R32G32B32A32_FLOAT, 16, nullptr, flags);
      RenderTexture* depth = texture(list, RenderTextureDimension::TEXTURE_2D, 8, 2, RenderFormat::R32_FLOAT, 4, nullptr, flags);
      // 7 is neither of the values the pass writes, so a texel that was left alone can be told
      // from one marked 0 or 1.
      const std::vector<uint32_t> unset(16, 7);
      RenderTexture* boolean = texture(list, RenderTextureDimension::TEXTURE_2D, 8, 2, RenderFormat::R32_UINT, 4, unset.data(), flags);
      // Storage images must be in the GENERAL layout when a shader writes them.
      for (RenderTexture* t : {color, depth, boolean}) barrier(list, t, RenderTextureLayout::GENERAL);
      // The textures exist only once recording has begun, so the sets are completed here, before
      // they are bound.
      output->descriptorSet->writeTexture(output->gOutputChangeColor, color, RenderTextureLayout::GENERAL);
      output->descriptorSet->writeTexture(output->gOutputChangeDepth, depth, RenderTextureLayout::GENERAL);
      output->descriptorSet->writeTexture(output->gOutputChangeBoolean, boolean, RenderTextureLayout::GENERAL);
      list.bindPipeline(compareWithCurrent ? compare : fromNew);
      list.bindComputeLayout(compareWithCurrent ? compareLayout : fromNewLayout);
      list.pushComputeConstants(0, &k);
      // Set 0 is the input and set 1 the output, matching the order in which computePass got the
      // layouts.
      list.bindComputeDescriptorSet(input->descriptorSet.get(), 0);
      list.bindComputeDescriptorSet(output->descriptorSet.get(), 1);
      list.dispatch(1, 1, 1);
      // Recorded into the same list after the dispatch, so one submission both runs the pass and
      // copies its results out.
      colorOut = recordReadback(list, color, 8, 2, RenderFormat::R32G32B32A32_FLOAT, 16);
      booleanOut = recordReadback(list, boolean, 8, 2, RenderFormat::R32_UINT, 4);
    });
    const std::vector<uint32_t> flags = readBuffer<uint32_t>(booleanOut, 16);
    const std::vector<float> colors = readBuffer<float>(colorOut, 16 * 4);
    for (int x = 0; x < 8; x++) {
      EXPECT_EQ(flags[x], 7u) << "row 0 is outside the upload";
      const bool drawn = changed[x] || !compareWithCurrent;
      // Row 1 starts at index 8. Column 4 is index 12 and has changed, so it is 1 in both passes;
      // column 0 is 0 in the comparing pass and 1 in the other.
      EXPECT_EQ(flags[8 + x], drawn ? 1u : 0u) << x;
    }
    int changedIndex = 0;
    for (int x = 0; x < 8; x++) {
      if (!changed[x]) continue;
      // Four floats per texel and eight texels per row: blue of column 4 is at (8 + 4) * 4 + 2 =
      // 50.
      for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(colors[(8 + x) * 4 + c], expected[changedIndex][c]) << x << "," << c;
      changedIndex++;
    }
    // Three changed words take the count from 100 to 103.
    EXPECT_EQ(readBuffer<uint32_t>(count, 1)[0], compareWithCurrent ? 103u : 100u);
    // Handed to the fixture so that TearDown releases them ahead of the views and buffers they
    // refer to.
    sets.push_back(std::move(input));
    sets.push_back(std::move(output));
  }
}

// The push constants of the decode pass, eight 32-bit values making the 32 bytes given to
// computePass. The member order is part of the interface with the shader.
struct TextureDecodeCB {
  uint32_t width, height, fmt, siz, address, stride, tlut, palette;
};

// Tiles of 4 x 2 texels, 8 bytes a row from address 0: the second row reads
// its 32-bit words swapped in pairs, an RGBA32 texel's blue and alpha come
// from the upper half of TMEM and palettes sit from byte 2048 on.
TEST_F(ShadersGpu, TextureDecodeReadsEveryFormat) {
  std::vector<uint32_t> tmem(4096, 0);  // one byte a texel of the R8 texture, widened for the upload below
  const uint8_t rows[16] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                            0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  for (int i = 0; i < 16; i++) tmem[i] = rows[i];
  // These bytes serve as the upper half for RGBA32: texel 1 takes 0x56 and 0x78 from bytes 2 and
  // 3, then 0xA2 and 0xA3 from bytes 2050 and 2051.
  for (int i = 0; i < 16; i++) tmem[2048 + i] = 0xA0 + i;
  // A palette entry takes 8 bytes and a 4-bit palette has 16 entries, so palette 1, entry 1 is
  // number 17, at 2048 + 17 * 8 = 2184. The texel is the high half of byte 0x12, which is 1.
  tmem[2184] = 0xF8;  // palette 1, entry 1: RGBA 5551 red
  tmem[2185] = 0x01;
  // Entry 0x78 is number 120, at 2048 + 120 * 8 = 3008. Column 3 of the first row holds that
  // index.
  tmem[3008] = 0x40;  // entry 0x78 of the 8-bit palette: IA 0x40, 0x80
  tmem[3009] = 0x80;
  // The upload wants one byte per texel, so the widened values are narrowed again.
  std::vector<uint8_t> tmemBytes(tmem.begin(), tmem.end());

  struct Case {
    const char* name;
    // x and y name the one texel of the 4 x 2 tile that the case checks.
    uint32_t fmt, siz, tlut, palette, x, y;
    uint8_t rgba[4];
  };
  // Five-bit channels scale by 255/31: 0x1234 splits into 2, 8, 26 and alpha 0, giving 16, 66,
  // 214, 0. On the odd row the two 32-bit words change places, so column 1 reads 0x7788. IA4 has
  // three bits of intensity and one of alpha: texel 2 gives 255/7 = 36 with alpha 0, texel 1 gives
  // 0 with alpha 255. Without a palette, CI4 joins palette number and index: 3 and 2 make 0x32.
  const Case cases[] = {
      {"RGBA16", 0, 2, 0, 0, 0, 0, {16, 66, 214, 0}},
      {"RGBA16 odd row", 0, 2, 0, 0, 1, 1, {115, 247, 33, 0}},
      {"RGBA32 upper half", 0, 3, 0, 0, 1, 0, {0x56, 0x78, 0xA2, 0xA3}},
      {"IA16", 3, 2, 0, 0, 0, 0, {0x12, 0x12, 0x12, 0x34}},
      {"CI16", 2, 2, 0, 0, 0, 0, {0x12, 0x34, 0x12, 0x34}},
      {"YUV", 1, 2, 0, 0, 0, 0, {0, 0, 0, 255}},
      {"I32 even column", 4, 3, 0, 0, 0, 0, {0x56, 0x78, 0x56, 0x78}},
      {"I32 odd column", 4, 3, 0, 0, 1, 0, {0x9A, 0xBC, 0x9A, 0xBC}},
      {"IA8", 3, 1, 0, 0, 2, 0, {0x55, 0x55, 0x55, 0x66}},
      {"I8 odd row", 4, 1, 0, 0, 1, 1, {0x66, 0x66, 0x66, 0x66}},
      {"I4 odd column", 4, 0, 0, 0, 1, 0, {0x22, 0x22, 0x22, 0x22}},
      {"IA4", 3, 0, 0, 0, 1, 0, {36, 36, 36, 0}},
      {"IA4 alpha", 3, 0, 0, 0, 0, 0, {0, 0, 0, 255}},
      {"CI4 without palette", 2, 0, 0, 3, 1, 0, {0x32, 0x32, 0x32, 0x32}},
      {"CI4 RGBA palette", 2, 0, 0x8000, 1, 0, 0, {255, 0, 0, 255}},
      {"CI8 IA palette", 2, 1, 0xC000, 0, 3, 0, {0x40, 0x40, 0x40, 0x80}},
      {"CI8 other palette type", 2, 1, 0x4000, 0, 3, 0, {0, 0, 0, 255}},
  };
  const render::TextureDecodeDescriptorSet layout;
  auto [pipeline, pipelineLayout] = computePass(render::shaders::textureDecode, {&layout}, 32);
  std::vector<RenderBuffer*> readbacks;
  runOnce([&](RenderCommandList& list) {
    // One TMEM texture serves all cases, since the pass only reads it.
    RenderTexture* tmemTexture =
        texture(list, RenderTextureDimension::TEXTURE_1D, 4096, 1, RenderFormat::R8_UINT, 1, tmemBytes.data());
    barrier(list, tmemTexture, RenderTextureLayout::SHADER_READ);
    for (const Case& c : cases) {
      RenderTexture* out = texture(list, RenderTextureDimension::TEXTURE_2D, 4, 2, RenderFormat::R8G8B8A8_UNORM, 4,
                                   nullptr, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
      barrier(list, out, RenderTextureLayout::GENERAL);
      // Each case needs its own set. The dispatches run only after recording ends, so rewriting a
      // shared set would disturb the ones recorded earlier.
      auto set = std::make_unique<render::TextureDecodeDescriptorSet>(device.get());
      set->descriptorSet->writeTexture(set->TMEM, tmemTexture, RenderTextureLayout::SHADER_READ);
      set->descriptorSet->writeTexture(set->RGBA32, out, RenderTextureLayout::GENERAL);
      // A 4 x 2 tile at address 0 with 8 bytes a row; only format, size, palette type and palette
      // number vary.
      const TextureDecodeCB k{4, 2, c.fmt, c.siz, 0, 8, c.tlut, c.palette};
      list.bindPipeline(pipeline);
      list.bindComputeLayout(pipelineLayout);
      list.pushComputeConstants(0, &k);
      list.bindComputeDescriptorSet(set->descriptorSet.get(), 0);
      list.dispatch(1, 1, 1);
      readbacks.push_back(recordReadback(list, out, 4, 2, RenderFormat::R8G8B8A8_UNORM, 4));
      // The set must outlive this block, because the list using it has not run yet.
      sets.push_back(std::move(set));
    }
  });
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    const std::vector<uint8_t> texels = readBuffer<uint8_t>(readbacks[i], 4 * 2 * 4);
    // Four bytes per texel and four texels per row: x = 1, y = 1 starts at byte (1 * 4 + 1) * 4 =
    // 20.
    const uint8_t* t = &texels[(c.y * 4 + c.x) * 4];
    // The casts make a failure print numbers instead of characters.
    for (int ch = 0; ch < 4; ch++) EXPECT_EQ(int(t[ch]), int(c.rgba[ch])) << c.name << " channel " << ch;
  }
}

// Runs a write-back pass over one row of four pixels at target row 1 and
// returns the four RDRAM words.
class WriteBackGpu : public ShadersGpu {
 protected:
  // texels must hold two rows of four, although the pass is aimed at row 1 alone, because the
  // whole 4 x 2 texture is uploaded.
  std::vector<uint32_t> writeBack(const render::ShaderBlob& blob, FbCommon k, const void* texels, RenderFormat format,
                                  uint32_t texelBytes) {
    const render::FramebufferWriteBufferDescriptorSet bufferLayout;
    const render::FramebufferWriteTextureDescriptorSet textureLayout;
    auto [pipeline, pipelineLayout] = computePass(blob, {&bufferLayout, &textureLayout}, 36);
    // No expected result equals 0xDEAD, so a word the pass failed to write shows up.
    const uint32_t unset[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    RenderBuffer* out = hostBuffer(unset, sizeof(unset), RenderBufferFlag::FORMATTED | RenderBufferFlag::STORAGE);
    views.push_back(out->createFormattedView(RenderFormat::R32_UINT));
    auto bufferSet = std::make_unique<render::FramebufferWriteBufferDescriptorSet>(device.get());
    auto textureSet = std::make_unique<render::FramebufferWriteTextureDescriptorSet>(device.get());
    // The shader sees the output as single 32-bit words through the R32_UINT view, so a 16-bit or
    // 8-bit pixel still takes a whole word in the result.
    bufferSet->descriptorSet->writeBuffer(bufferSet->gOutput, out, sizeof(unset), nullptr, views.back().get());
    runOnce([&](RenderCommandList& list) {
      RenderTexture* input = texture(list, RenderTextureDimension::TEXTURE_2D, 4, 2, format, texelBytes, texels);
      barrier(list, input, RenderTextureLayout::SHADER_READ);
      textureSet->descriptorSet->writeTexture(textureSet->gInput, input, RenderTextureLayout::SHADER_READ);
      list.bindPipeline(pipeline);
      list.bindComputeLayout(pipelineLayout);
      list.pushComputeConstants(0, &k);
      list.bindComputeDescriptorSet(bufferSet->descriptorSet.get(), 0);
      list.bindComputeDescriptorSet(textureSet->descriptorSet.get(), 1);
      list.dispatch(1, 1, 1);
    });
    sets.push_back(std::move(bufferSet));
    sets.push_back(std::move(textureSet));
    // runOnce comes first, so the pass has written the buffer by the time it is mapped.
    return readBuffer<uint32_t>(out, 4);
  }
};

// Swaps the two low bytes and drops everything above bit 15: 0xFFFC becomes 0xFCFF.
uint32_t swap16(uint32_t v) { return ((v << 8) & 0xFF00) | ((v >> 8) & 0xFF); }
// A grey 16-bit pixel of five-bit level c with its alpha bit set.
uint32_t grey5551(uint32_t c) { return (c << 11) | (c << 6) | (c << 1) | 1; }

// Computes on the CPU the noise that the test expects from the shader. The sums are meant to wrap
// at 32 bits, and the second line of each round uses the value of first that was just updated, so
// the two cannot be swapped.
uint32_t teaFirst(uint32_t first, uint32_t second) {
  uint32_t sum = 0;
  for (int i = 0; i < 16; i++) {
    sum += 0x9E3779B9;
    first += ((second << 4) + 0xA341316C) ^ (second + sum) ^ ((second >> 5) + 0xC8013EA4);
    second += ((first << 4) + 0xAD90777D) ^ (first + sum) ^ ((first >> 5) + 0x7E95761E);
  }
  return first;
}

TEST_F(WriteBackGpu, ColorDithersDownToSixteenBits) {
  // Level 101 of 255 drops to 12 of 31 unless the dither adds 3 or more.
  std::vector<float> texels(4 * 2 * 4);
  // Every fourth value is alpha and stays at 1, which sets the alpha bit that grey5551 expects.
  // Both rows get the same colour, so only the dither can make pixels differ.
  for (size_t i = 0; i < texels.size(); i++) texels[i] = (i % 4 == 3) ? 1.0f : 101.0f / 255.0f;
  const uint32_t seed = 0x1234567;
  // Three bits give an offset from 0 to 7, the range of one five-bit step. The arguments are the
  // seed and the pixel's index in the row.
  const uint32_t noise = teaFirst(seed, 2) & 7;  // pixel 2 of the row
  struct Case {
    uint32_t pattern;
    uint32_t levels[4];
  };
  // The offset is added before the low three bits are dropped: (101 + 4) >> 3 is 13 but (101 + 2)
  // >> 3 is 12. The magic square row 4 2 5 3 thus gives 13, 12, 13, 13.
  const Case cases[] = {
      {0, {13, 12, 13, 13}},  // magic square, second row: 4 2 5 3
      {1, {13, 12, 13, 12}},  // Bayer, second row: 4 0 5 1
      {3, {12, 12, 12, 12}},  // no dither
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::vector<uint32_t> words =
        writeBack(render::shaders::framebufferWriteColor, {{0, 1}, {4, 1}, 0, 2, c.pattern, seed, 0}, texels.data(),
                  RenderFormat::R32G32B32A32_FLOAT, 16);
    for (int x = 0; x < 4; x++) EXPECT_EQ(words[x], swap16(grey5551(c.levels[x]))) << x;
  }
  const std::vector<uint32_t> words = writeBack(render::shaders::framebufferWriteColor, {{0, 1}, {4, 1}, 0, 2, 2, seed, 0},
                                                texels.data(), RenderFormat::R32G32B32A32_FLOAT, 16);
  // A noise value of 2 or less leaves level 12 and 3 or more gives 13. Only column 2 is checked,
  // as the noise was computed for that pixel.
  EXPECT_EQ(words[2], swap16(grey5551((101 + noise) >> 3)));
}

TEST_F(WriteBackGpu, ThirtyTwoAndEightBitPixels) {
  std::vector<float> texels(4 * 2 * 4, 0.0f);
  const float pixel[4] = {1.0f, 0.5f, 0.0f, 0.25f};  // 255, 127.5 -> 128 (ties to even), 0, 63.75 -> 64
  // Texel 4 is the start of row 1. Row 0 stays zero, so reading the wrong row would give 0.
  for (int x = 0; x < 4; x++) std::memcpy(&texels[(4 + x) * 4], pixel, sizeof(pixel));
  std::vector<uint32_t> words = writeBack(render::shaders::framebufferWriteColor, {{0, 1}, {4, 1}, 0, 3, 0, 0, 0},
                                          texels.data(), RenderFormat::R32G32B32A32_FLOAT, 16);
  EXPECT_EQ(words[0], 0x400080FFu);  // 0xFF800040 in the console's byte order

  // Red is 0.2 * 255 = 51 and green 0.6 * 255 = 153. They differ so that the result shows which
  // channel each column was taken from.
  const float grey[4] = {0.2f, 0.6f, 0.0f, 1.0f};
  for (int x = 0; x < 4; x++) std::memcpy(&texels[(4 + x) * 4], grey, sizeof(grey));
  words = writeBack(render::shaders::framebufferWriteColor, {{0, 1}, {4, 1}, 4, 1, 0, 0, 0}, texels.data(),
                    RenderFormat::R32G32B32A32_FLOAT, 16);
  EXPECT_EQ(words, (std::vector<uint32_t>{51, 153, 51, 153})) << "red on even columns, green on odd ones";
}

TEST_F(WriteBackGpu, DepthOneIsTheLargestCompressedValue) {
  // Row 0 is all zero and row 1 holds 1, 0, 2, 1. With the offset of one column the words start at
  // the 0, so a pass that ignored the offset would give the largest value first.
  const float depths[8] = {0, 0, 0, 0, 1.0f, 0.0f, 2.0f, 1.0f};
  // The upload is one pixel wider than the target: the last word reads the target's last texel.
  const std::vector<uint32_t> words = writeBack(render::shaders::framebufferWriteDepth, {{1, 1}, {4, 1}, 5, 2, 0, 0, 0},
                                                depths, RenderFormat::R32_FLOAT, 4);
  EXPECT_EQ(words[0], swap16(0));
  EXPECT_EQ(words[1], swap16(0xFFFC)) << "depths above 1 clamp";
  EXPECT_EQ(words[2], swap16(0xFFFC));
  // Column 4 does not exist, so column 3 with depth 1 is read again; a read that returned zero out
  // of range would give 0 here.
  EXPECT_EQ(words[3], swap16(0xFFFC)) << "read beyond the target";
}

}  // namespace
