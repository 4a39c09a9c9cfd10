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

class ShadersGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    VulkanTest::SetUp();
  }
  void TearDown() override {
    keep.clear();
    textures.clear();
    pipelines.clear();
    layouts.clear();
    shaders.clear();
    sets.clear();
    linear = {};
    nearest = {};
    VulkanTest::TearDown();
    const std::string output = ::testing::internal::GetCapturedStderr();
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
    if (pushSize > 0) builder.addPushConstant({0, 0, 0, pushSize, RenderShaderStageFlag::COMPUTE});
    for (const auto* s : layoutSets) builder.addDescriptorSet(s->description);
    builder.end();
    layouts.push_back(device->createPipelineLayout(builder.description));
    shaders.push_back(device->createShader(blob.spirv, blob.spirvSize, blob.entryPoint, RenderShaderFormat::SPIRV));
    RenderComputePipelineSpec spec;
    spec.pipelineLayout = layouts.back().get();
    spec.computeShader = shaders.back().get();
    pipelines.push_back(device->createComputePipeline(spec));
    return {pipelines.back().get(), layouts.back().get()};
  }

  RenderBuffer* hostBuffer(const void* data, uint64_t bytes, RenderBufferFlags flags) {
    keep.push_back(device->createBuffer(RenderBufferSpec{bytes, RenderHeapType::READBACK, flags, false}));
    void* p = keep.back()->mapMemory();
    if (data != nullptr) std::memcpy(p, data, bytes); else std::memset(p, 0, bytes);
    keep.back()->unmapMemory();
    return keep.back().get();
  }
  template <typename T>
  static std::vector<T> readBuffer(RenderBuffer* buffer, size_t count) {
    const auto* p = static_cast<const T*>(buffer->mapMemory());
    std::vector<T> out(p, p + count);
    buffer->unmapMemory();
    return out;
  }

  // A texture filled on `list` from texels of `texelBytes` each (nullptr: zeros).
  RenderTexture* texture(RenderCommandList& list, RenderTextureDimension dim, uint32_t w, uint32_t h,
                         RenderFormat format, uint32_t texelBytes, const void* data, RenderTextureFlags flags = 0) {
    RenderTextureSpec spec = rhi_test::texture2D(w, h, format, flags);
    spec.dimension = dim;
    textures.push_back(device->createTexture(spec));
    RenderTexture* t = textures.back().get();
    std::vector<uint8_t> zeros(size_t(w) * h * texelBytes);
    RenderBuffer* staging = hostBuffer(data != nullptr ? data : zeros.data(), zeros.size(), 0);
    const RenderTextureBarrier toCopy{t, RenderTextureLayout::COPY_DEST};
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(t),
                           RenderTextureCopyLocation::PlacedFootprint(staging, format, w, h, 1, w));
    return t;
  }
  RenderBuffer* recordReadback(RenderCommandList& list, RenderTexture* t, uint32_t w, uint32_t h, RenderFormat format,
                               uint32_t texelBytes) {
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
  std::vector<std::unique_ptr<RenderBuffer>> keep;
  std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
};

TEST_F(ShadersGpu, EveryLayoutClassCreatesItsSetAndDescribesAsWithoutDevice) {
  makeSamplers();
  for (const auto& c : shaders_test::layoutClasses()) {
    SCOPED_TRACE(c.name);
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
      ASSERT_EQ(samplers, b.descriptorRanges[i].immutableSampler != nullptr) << i;
      if (samplers) EXPECT_EQ(a.descriptorRanges[i].immutableSampler[0], b.descriptorRanges[i].immutableSampler[0]) << i;
    }
  }
  // A bound past the binding's 8192 descriptors is clamped, so the set is valid.
  const render::TextureArrayDescriptorSet large(device.get(), 20000);
  EXPECT_NE(large.descriptorSet, nullptr);
}

}  // namespace
