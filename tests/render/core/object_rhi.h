/*
 * Replaces the null factories for queues, buffers, textures, descriptor sets and framebuffers with
 * ones that return live objects. Command lists from its queue are still the null ones, so recorded
 * calls are dropped. Just the buffers hold data, in their own host memory. The pipeline and layout
 * factories are not replaced and still return null, so those two types have to be constructed
 * directly.
 */
#pragma once
// A device that does no GPU work but hands out real objects: buffers with
// host bytes behind them, textures with views, descriptor sets, pipelines
// and framebuffers. The recording paths keep and bind these, so their
// benchmarks need them to exist.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "null_rhi.h"

namespace object_rhi {
using namespace rhi;

struct Buffer : RenderBuffer {
  std::vector<std::uint8_t> bytes;
  // The bytes start as zero and are not resized later, so a mapped pointer stays valid for the
  // buffer's lifetime.
  explicit Buffer(std::uint64_t size) : bytes(size) {}
  // The arguments are ignored: mapping gives the start of the whole buffer.
  void* mapMemory(uint32_t, const void*) override { return bytes.data(); }
  void unmapMemory(uint32_t, const void*) override {}
  std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat) override {
    return std::make_unique<RenderBufferFormattedView>();
  }
  void setDebugName(const std::string&) override {}
  // Buffers all share address 0, so an address cannot tell them apart.
  uint64_t deviceAddress() const override { return 0; }
};
struct Texture : RenderTexture {
  std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec&) override {
    return std::make_unique<RenderTextureView>();
  }
  void setDebugName(const std::string&) override {}
};
// Accepts writes and forgets them; nothing can be read back.
struct Set : RenderDescriptorSet {
  void writeBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                   const RenderBufferFormattedView*) override {}
  void writeTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
  void writeSampler(uint32_t, const RenderSampler*) override {}
  void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};
struct Pipeline : RenderPipeline {
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct Layout : RenderPipelineLayout {};
struct Framebuffer : RenderFramebuffer {
  uint32_t w = 0, h = 0;
  Framebuffer() = default;
  Framebuffer(uint32_t width, uint32_t height) : w(width), h(height) {}
  uint32_t width() const override { return w; }
  uint32_t height() const override { return h; }
};
struct Queue : null_rhi::NullCommandQueue {
  std::unique_ptr<RenderCommandList> createCommandList() override { return std::make_unique<null_rhi::NullCommandList>(); }
};
struct Device : null_rhi::NullDevice {
  // The size of every framebuffer it makes.
  uint32_t framebufferWidth = 1280, framebufferHeight = 960;
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType) override {
    return std::make_unique<Queue>();
  }
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override {
    return std::make_unique<Buffer>(spec.size);
  }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec&) override {
    return std::make_unique<Texture>();
  }
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec&) override {
    return std::make_unique<Set>();
  }
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferSpec&) override {
    // The size comes from the device's fields, not from the attachments in the spec. It is copied,
    // so changing the fields affects later framebuffers and not existing ones.
    return std::make_unique<Framebuffer>(framebufferWidth, framebufferHeight);
  }
};
}  // namespace object_rhi
