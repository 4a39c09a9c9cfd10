#pragma once
// The recording device with what the framebuffer renderer needs on top:
// buffers with host memory (the upload worker maps them on its thread) and
// descriptor sets that keep every texture write.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording_rhi.h"

namespace renderer_fakes {
using namespace rhi;

struct HostView : RenderBufferFormattedView {};

struct HostBuffer : RenderBuffer {
  RenderBufferSpec spec;
  std::vector<std::uint8_t> bytes;
  explicit HostBuffer(const RenderBufferSpec& s) : spec(s), bytes(s.size) {}
  void* mapMemory(uint32_t, const void*) override { return bytes.data(); }
  void unmapMemory(uint32_t, const void*) override {}
  std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat) override {
    return std::make_unique<HostView>();
  }
  void setDebugName(const std::string&) override {}
  uint64_t deviceAddress() const override { return 0; }
};

struct LoggedSet : RenderDescriptorSet {
  struct TextureWrite {
    uint32_t index;
    const RenderTexture* texture;
    RenderTextureLayout layout;
  };
  struct BufferWrite {
    uint32_t index;
    const RenderBuffer* buffer;
    uint64_t size;
    uint32_t stride;
  };
  std::vector<RenderDescriptorRange> ranges;
  std::vector<TextureWrite> textureWrites;
  std::vector<BufferWrite> bufferWrites;
  // Room for the writes of a few workloads, so that logging them allocates nothing.
  LoggedSet() {
    textureWrites.reserve(1u << 14);
    bufferWrites.reserve(1u << 10);
  }
  void writeBuffer(uint32_t index, const RenderBuffer* buffer, uint64_t size, const RenderBufferStructuredView* view,
                   const RenderBufferFormattedView*) override {
    bufferWrites.push_back({index, buffer, size, view != nullptr ? view->structureByteStride : 0u});
  }
  void writeTexture(uint32_t index, const RenderTexture* texture, RenderTextureLayout layout,
                    const RenderTextureView*) override {
    textureWrites.push_back({index, texture, layout});
  }
  void writeSampler(uint32_t, const RenderSampler*) override {}
  void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
  // The texture last written at index, or null.
  const RenderTexture* textureAt(uint32_t index) const {
    const RenderTexture* found = nullptr;
    for (const TextureWrite& w : textureWrites)
      if (w.index == index) found = w.texture;
    return found;
  }
  // A boundless last range holds what the set was created with.
  uint32_t descriptorCount() const {
    uint32_t n = 0;
    for (std::size_t i = 0; i < ranges.size(); i++)
      n += (boundless && i + 1 == ranges.size()) ? boundlessSize : ranges[i].count;
    return n;
  }
  bool boundless = false;
  uint32_t boundlessSize = 0;
  // Which of the device's sets this is, from 1: a freed set's memory may
  // come back as the next one, so an address does not tell two sets apart.
  uint32_t creation = 0;
};

struct RendererDevice : recording_rhi::RecordingDevice {
  std::vector<LoggedSet*> sets;  // in creation order; compare only while alive
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override {
    return std::make_unique<HostBuffer>(spec);
  }
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec& spec) override {
    auto set = std::make_unique<LoggedSet>();
    set->ranges.assign(spec.descriptorRanges, spec.descriptorRanges + spec.descriptorRangesCount);
    set->boundless = spec.lastRangeIsBoundless;
    set->boundlessSize = spec.boundlessRangeSize;
    sets.push_back(set.get());
    set->creation = ++descriptorSetCount;
    return set;
  }
};

struct FakePipeline : RenderPipeline {
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct FakeLayout : RenderPipelineLayout {};
struct FakeFramebuffer : RenderFramebuffer {
  uint32_t width() const override { return 0; }
  uint32_t height() const override { return 0; }
};

}  // namespace renderer_fakes
