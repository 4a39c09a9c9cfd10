/*
 * Records uploads, draws, dispatches and readbacks into a command list that the caller supplies
 * and runs. A test calls build, makes its inputs with filled or storage, fills a descriptor set,
 * records a pass, and calls read once the GPU has finished. Commands refer to resources by raw
 * pointer, so the fixture's vectors own them until TearDown. The free functions give expected
 * values to compare with the results.
 */
#pragma once
// The fixed pipeline set on the kit's Vulkan device: a set built per test,
// resources that live until the test ends, the console's depth and colour
// packing worked out on the CPU, and drawing or dispatching one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "render/fixed_descriptor_sets.h"
#include "render/fixed_pipeline_set.h"
#include "vulkan_fixture.h"

namespace shaders_test {

using namespace rhi;
using render::FixedPipelineSet;

inline RenderMultisampling samples(uint32_t count) {
  RenderMultisampling ms;
  ms.sampleCount = count;
  return ms;
}

// The console's compressed depth, as the conversions form and read it.
inline uint32_t encodeDepth(float d) {
  // Clamps and scales to 18 bits, where 262143 is the largest value. For 0.5 this is 131071.5,
  // which rounds to the even 131072 under the default mode.
  const float scaled = std::min(std::max(d, 0.0f), 1.0f) * 262143.0f;
  const auto z = uint32_t(std::nearbyint(scaled));
  // The exponent counts the leading one bits from bit 17 down, up to seven. 131072 is 0x20000,
  // with only the top bit set, so it gives 1.
  uint32_t e = 0;
  while (e < 7 && (z & (0x20000u >> e)) != 0) e++;
  // Small exponents drop more low bits: six at 0, none from 6 up. The mask below keeps 11 mantissa
  // bits and cuts off the leading ones, so 0.5 becomes 0x2000 and 1.0 becomes 0xFFFC.
  const uint32_t m = z >> (6 - std::min(e, 6u));
  return (e << 13) | ((m << 2) & 0x1FFC);
}
inline float decodeDepth(uint32_t v) {
  // The exponent is not masked, so the value has to fit in 16 bits.
  const uint32_t e = v >> 13, m = (v >> 2) & 0x7FF;
  // 262144 - (262144 >> e) puts back the leading ones that the exponent stands for. 0x2000 gives
  // 131072 / 262143, just above 0.5, and 0xFFFC gives exactly 1.
  return float((m << (6 - std::min(e, 6u))) + 262144 - (262144 >> e)) / 262143.0f;
}
// RGBA 5551 widened to bytes.
inline std::array<uint8_t, 4> bytes5551(uint32_t v) {
  // Repeats the top three bits at the bottom so that the full range is reached: 31 becomes 255 and
  // 16 becomes 132.
  auto widen = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
  return {widen((v >> 11) & 31), widen((v >> 6) & 31), widen((v >> 1) & 31), uint8_t((v & 1) != 0 ? 255 : 0)};
}

// The vectors hold pointers to heap objects, so the raw pointers and references that the helpers
// return stay valid as the vectors grow.
class FixedSetGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    ::testing::internal::CaptureStderr();
    // Runs with the capture already on, so messages from creating the device are included.
    VulkanTest::SetUp();
  }
  void TearDown() override {
    // Users go before what they use: descriptor sets and views before buffers, framebuffers before
    // textures, and everything before the base class tears down the device.
    sets.clear();
    views.clear();
    framebuffers.clear();
    textures.clear();
    buffers.clear();
    set.reset();
    VulkanTest::TearDown();
    const std::string output = ::testing::internal::GetCapturedStderr();
    // The capture swallowed this text, so it is printed again for the log.
    std::fputs(output.c_str(), stderr);
    // Turns a failure that was only logged into a test failure, teardown included.
    EXPECT_EQ(output.find("failed with error code"), std::string::npos);
  }

  void build(bool usesHDR, uint32_t sampleCount) {
    set = std::make_unique<FixedPipelineSet>(usesHDR, false);
    set->createPipelines(renderInterface.get(), device.get());
    set->createMultisamplePipelines(renderInterface.get(), device.get(), samples(sampleCount));
  }

  // Null data fills the buffer with zeros; otherwise data must hold at least size bytes.
  RenderBuffer* hostBuffer(const void* data, uint64_t size, RenderHeapType heap) {
    buffers.push_back(device->createBuffer(RenderBufferSpec{size, heap, 0, false}));
    void* p = buffers.back()->mapMemory();
    if (data != nullptr) std::memcpy(p, data, size); else std::memset(p, 0, size);
    buffers.back()->unmapMemory();
    return buffers.back().get();
  }
  RenderTexture* image(uint32_t w, uint32_t h, RenderFormat format, RenderTextureFlags flags, uint32_t sampleCount = 1,
                       RenderTextureDimension dimension = RenderTextureDimension::TEXTURE_2D) {
    RenderTextureSpec spec = rhi::texture2DSpec(w, h, format, flags);
    spec.multisampling.sampleCount = sampleCount;
    spec.dimension = dimension;
    textures.push_back(device->createTexture(spec));
    return textures.back().get();
  }
  // A sampled texture filled from texels of texelBytes each, left ready to read.
  RenderTexture* filled(RenderCommandList& list, uint32_t w, uint32_t h, RenderFormat format, uint32_t texelBytes,
                        const void* data, RenderTextureFlags flags = 0,
                        RenderTextureDimension dimension = RenderTextureDimension::TEXTURE_2D) {
    RenderTexture* t = image(w, h, format, flags, 1, dimension);
    // The staging buffer stays in buffers because the copy happens only when the list runs. Rows
    // are tightly packed, w texels each.
    RenderBuffer* staging = hostBuffer(data, uint64_t(w) * h * texelBytes, RenderHeapType::UPLOAD);
    const RenderTextureBarrier toCopy{t, RenderTextureLayout::COPY_DEST};
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(t),
                           RenderTextureCopyLocation::PlacedFootprint(staging, format, w, h, 1, w));
    const RenderTextureBarrier toRead{t, RenderTextureLayout::SHADER_READ};
    list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    return t;
  }
  RenderBuffer* readback(RenderCommandList& list, RenderTexture* t, uint32_t w, uint32_t h, RenderFormat format,
                         uint32_t texelBytes) {
    RenderBuffer* out = hostBuffer(nullptr, uint64_t(w) * h * texelBytes, RenderHeapType::READBACK);
    // The texture is left in COPY_SOURCE, so using it again needs another barrier.
    const RenderTextureBarrier toCopy{t, RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(out, format, w, h, 1, w),
                           RenderTextureCopyLocation::Subresource(t));
    return out;
  }
  // Call this only after the list has run, with count in elements of T rather than bytes.
  template <typename T>
  static std::vector<T> read(RenderBuffer* buffer, size_t count) {
    const auto* p = static_cast<const T*>(buffer->mapMemory());
    std::vector<T> out(p, p + count);
    buffer->unmapMemory();
    return out;
  }

  // Binds a framebuffer of the colour target (and depth target) in their
  // writing layouts, with the whole target as viewport and scissor.
  void bindTargets(RenderCommandList& list, RenderTexture* color, RenderTexture* depth, uint32_t w, uint32_t h) {
    std::vector<RenderTextureBarrier> barriers{{color, RenderTextureLayout::COLOR_WRITE}};
    if (depth != nullptr) barriers.push_back({depth, RenderTextureLayout::DEPTH_WRITE});
    list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers.data(), uint32_t(barriers.size()));
    const RenderTexture* attachments[] = {color};
    RenderFramebufferSpec spec;
    spec.colorAttachments = attachments;
    spec.colorAttachmentsCount = 1;
    spec.depthAttachment = depth;
    framebuffers.push_back(device->createFramebuffer(spec));
    list.bindFramebuffer(framebuffers.back().get());
    const RenderViewport viewport{0.0f, 0.0f, float(w), float(h), 0.0f, 1.0f};
    const RenderRect scissor{0, 0, int32_t(w), int32_t(h)};
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
  }
  static void drawPass(RenderCommandList& list, const RenderPipeline* pipeline, const RenderPipelineLayout* layout,
                       RenderDescriptorSet* descriptorSet, const void* push, uint32_t pushSize) {
    list.bindPipeline(pipeline);
    list.bindGraphicsLayout(layout);
    // A pass without resources passes null; otherwise the set goes to index 0.
    if (descriptorSet != nullptr) list.bindGraphicsDescriptorSet(descriptorSet, 0);
    if (pushSize > 0) list.pushGraphicsConstants(0, push, 0, pushSize);
    // One triangle without vertex buffers: the vertex shader forms its corners.
    list.drawInstanced(3, 1, 0, 0);
  }
  // Set has to derive from DescriptorSetDescBuilder and be constructible from a device.
  template <typename Set>
  Set& descriptorSet() {
    auto owned = std::make_unique<Set>(device.get());
    Set& s = *owned;
    sets.push_back(std::move(owned));
    return s;
  }

  // A host-visible buffer for a compute pass, its formatted view kept with it.
  RenderBuffer* storage(const void* data, uint64_t size, RenderFormat viewFormat = RenderFormat::UNKNOWN) {
    // The readback heap lets the test read a pass's output straight from this buffer, without a
    // copy.
    buffers.push_back(device->createBuffer(RenderBufferSpec{
        size, RenderHeapType::READBACK,
        RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::FORMATTED, false}));
    void* p = buffers.back()->mapMemory();
    if (data != nullptr) std::memcpy(p, data, size); else std::memset(p, 0, size);
    buffers.back()->unmapMemory();
    if (viewFormat != RenderFormat::UNKNOWN) views.push_back(buffers.back()->createFormattedView(viewFormat));
    return buffers.back().get();
  }
  // Writes a buffer into a set: structured with the given element size, else through its latest formatted view.
  void bind(render::DescriptorSetDescBuilder& s, uint32_t index, RenderBuffer* buffer, uint64_t size,
            uint32_t structureStride = 0) {
    if (structureStride > 0) {
      const RenderBufferStructuredView view{structureStride, 0};
      s.descriptorSet->writeBuffer(index, buffer, size, &view);
    } else {
      // Takes the newest view whatever buffer it belongs to, so bind a formatted buffer before
      // calling storage with a format for another. At least one view must exist.
      s.descriptorSet->writeBuffer(index, buffer, size, nullptr, views.back().get());
    }
  }
  static void dispatch(RenderCommandList& list, const RenderPipeline* pipeline, const RenderPipelineLayout* layout,
                       std::initializer_list<RenderDescriptorSet*> descriptorSets, const void* push, uint32_t pushSize,
                       uint32_t groupsX, uint32_t groupsY = 1) {
    list.bindPipeline(pipeline);
    list.bindComputeLayout(layout);
    if (pushSize > 0) list.pushComputeConstants(0, push, 0, pushSize);
    uint32_t index = 0;
    // The position in the list is the set index, starting at 0.
    for (RenderDescriptorSet* s : descriptorSets) list.bindComputeDescriptorSet(s, index++);
    list.dispatch(groupsX, groupsY, 1);
  }
  // Vulkan needs the general layout for images that a shader writes as storage.
  static void toGeneral(RenderCommandList& list, RenderTexture* t) {
    const RenderTextureBarrier b{t, RenderTextureLayout::GENERAL};
    list.insertBarriers(RenderBarrierStage::COMPUTE, nullptr, 0, &b, 1);
  }

  // These members outlive VulkanTest::TearDown, so a new one that holds device objects has to be
  // released in TearDown above.
  std::unique_ptr<FixedPipelineSet> set;
  std::vector<std::unique_ptr<render::DescriptorSetDescBuilder>> sets;
  std::vector<std::unique_ptr<RenderBufferFormattedView>> views;
  std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
  std::vector<std::unique_ptr<RenderTexture>> textures;
  std::vector<std::unique_ptr<RenderBuffer>> buffers;
};

}  // namespace shaders_test
