#pragma once
// The UI's render interface on the kit's Vulkan device, drawing one frame at
// a time into an offscreen B8G8R8A8 target that is read back as RGBA rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <RmlUi/Core/RenderInterface.h>

#include "ui/rml_render_interface.h"
#include "vulkan_fixture.h"

namespace uirendertest {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  const std::uint8_t* at(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
};

// Delegates to a real device, refusing on request what the UI must survive
// the device refusing.
class RefusingDevice : public rhi::RenderDevice {
 public:
  explicit RefusingDevice(rhi::RenderDevice* real) : real(real) {}
  std::unique_ptr<rhi::RenderDescriptorSet> createDescriptorSet(const rhi::RenderDescriptorSetSpec& s) override {
    return real->createDescriptorSet(s);
  }
  std::unique_ptr<rhi::RenderShader> createShader(const void* d, uint64_t n, const char* e,
                                                  rhi::RenderShaderFormat f) override {
    return real->createShader(d, n, e, f);
  }
  std::unique_ptr<rhi::RenderSampler> createSampler(const rhi::RenderSamplerSpec& s) override {
    return real->createSampler(s);
  }
  std::unique_ptr<rhi::RenderPipeline> createComputePipeline(const rhi::RenderComputePipelineSpec& s) override {
    return real->createComputePipeline(s);
  }
  std::unique_ptr<rhi::RenderPipeline> createGraphicsPipeline(const rhi::RenderGraphicsPipelineSpec& s) override {
    if (refuse_pipelines && s.multisampling.sampleCount > 1) return nullptr;
    return real->createGraphicsPipeline(s);
  }
  std::unique_ptr<rhi::RenderPipeline> createRaytracingPipeline(const rhi::RenderRaytracingPipelineSpec& s,
                                                                const rhi::RenderPipeline* p) override {
    return real->createRaytracingPipeline(s, p);
  }
  std::unique_ptr<rhi::RenderCommandQueue> createCommandQueue(rhi::RenderCommandListType t) override {
    return real->createCommandQueue(t);
  }
  std::unique_ptr<rhi::RenderBuffer> createBuffer(const rhi::RenderBufferSpec& s) override {
    return real->createBuffer(s);
  }
  std::unique_ptr<rhi::RenderTexture> createTexture(const rhi::RenderTextureSpec& s) override {
    if (refuse_textures) return nullptr;
    return real->createTexture(s);
  }
  std::unique_ptr<rhi::RenderAccelerationStructure> createAccelerationStructure(
      const rhi::RenderAccelerationStructureSpec& s) override {
    return real->createAccelerationStructure(s);
  }
  std::unique_ptr<rhi::RenderPool> createPool(const rhi::RenderPoolSpec& s) override { return real->createPool(s); }
  std::unique_ptr<rhi::RenderPipelineLayout> createPipelineLayout(const rhi::RenderPipelineLayoutSpec& s) override {
    return real->createPipelineLayout(s);
  }
  std::unique_ptr<rhi::RenderCommandFence> createCommandFence() override { return real->createCommandFence(); }
  std::unique_ptr<rhi::RenderCommandSemaphore> createCommandSemaphore() override {
    return real->createCommandSemaphore();
  }
  std::unique_ptr<rhi::RenderFramebuffer> createFramebuffer(const rhi::RenderFramebufferSpec& s) override {
    return real->createFramebuffer(s);
  }
  std::unique_ptr<rhi::RenderQueryPool> createQueryPool(uint32_t n) override { return real->createQueryPool(n); }
  void fillBottomLevelBuildInfo(rhi::RenderBottomLevelASBuildInfo& b, const rhi::RenderBottomLevelASMesh* m,
                                uint32_t n, bool f, bool t) override {
    real->fillBottomLevelBuildInfo(b, m, n, f, t);
  }
  void fillTopLevelBuildInfo(rhi::RenderTopLevelASBuildInfo& b, const rhi::RenderTopLevelASInstance* i, uint32_t n,
                             bool f, bool t) override {
    real->fillTopLevelBuildInfo(b, i, n, f, t);
  }
  void fillShaderBindingTableInfo(rhi::RenderShaderBindingTableInfo& t, const rhi::RenderShaderBindingPrograms& p,
                                  const rhi::RenderPipeline* pipeline) override {
    real->fillShaderBindingTableInfo(t, p, pipeline);
  }
  const rhi::RenderDeviceCapabilities& deviceCapabilities() const override { return real->deviceCapabilities(); }
  const rhi::RenderDeviceDescription& deviceDescription() const override { return real->deviceDescription(); }
  rhi::RenderSampleCounts supportedSampleCounts(rhi::RenderFormat f) const override {
    return real->supportedSampleCounts(f);
  }
  uint64_t unusedQueryA() const override { return real->unusedQueryA(); }
  uint64_t unusedQueryB() const override { return real->unusedQueryB(); }

  rhi::RenderDevice* real;
  bool refuse_pipelines = false;
  bool refuse_textures = false;
};

class UiRenderTest : public rhi_test::VulkanTest {
 public:
  static constexpr rhi::RenderColor kBackground{0.1f, 0.2f, 0.3f, 1.0f};  // bytes 26, 51, 77

  void TearDown() override;
  void init(std::uint32_t samples);
  // One frame: the target cleared to `background`, the UI's start, `draw`,
  // the UI's end (given the target's framebuffer unless pass_target is
  // false), then the target read back.
  Picture frame(const std::function<void(Rml::RenderInterface&)>& draw, std::uint32_t width = 64,
                std::uint32_t height = 64, bool pass_target = true, rhi::RenderColor background = kBackground);
  // A rectangle as RmlUi sends one: four vertices (colours in corner order
  // top-left, top-right, bottom-right, bottom-left; one colour for all when
  // one is given) and six indices.
  void quad(Rml::RenderInterface& r, float x0, float y0, float x1, float y1, Rml::TextureHandle texture,
            std::initializer_list<Rml::Colourb> colours = {{255, 255, 255, 255}}, Rml::Vector2f translation = {0, 0});
  // Against golden/<name>.png: at most `limit` pixels with a channel off by
  // more than 8. The actual picture is written beside the build on failure
  // (as <actual_name>.actual.png).
  void expect_golden(const std::string& name, const Picture& picture, const std::string& actual_name = "",
                     int limit = 40);
  void expect_alike(const Picture& a, const Picture& b, const std::string& name, int limit = 40, int step = 8);

  ui::RmlRenderInterface_Render ui;

 private:
  void make_target(std::uint32_t width, std::uint32_t height);
  std::unique_ptr<rhi::RenderTexture> target;
  std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
  std::unique_ptr<rhi::RenderBuffer> readback;
  std::uint32_t target_width = 0, target_height = 0;
};

}  // namespace uirendertest
