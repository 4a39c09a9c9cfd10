#pragma once
// A device that creates working do-nothing objects and reports what a test
// sets: name, vendor, driver, memory, capabilities and sample counts. Enough
// for the renderer's whole set-up to run without a GPU.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../core/null_rhi.h"
#include "render/application_setup.h"

namespace fake_rhi {
using namespace rhi;

struct DeviceFacts {
  RenderDeviceDescription description;
  RenderDeviceCapabilities capabilities;
  RenderSampleCounts colorSampleCounts = 1 | 2 | 4 | 8;
  RenderSampleCounts depthSampleCounts = 1 | 2 | 4 | 8;
};

struct FakeSwapChain : RenderSwapChain {
  bool presentImage(uint32_t, RenderCommandSemaphore**, uint32_t) override { return true; }
  void waitForPresent() override {}
  bool recreate() override { return true; }
  bool sizeChanged() const override { return false; }
  void setVsync(bool) override {}
  bool vsyncEnabled() const override { return false; }
  uint32_t width() const override { return 640; }
  uint32_t height() const override { return 480; }
  RenderTexture* textureAt(uint32_t) override { return nullptr; }
  uint32_t textureCount() const override { return spec.textureCount; }
  bool acquireNextTexture(RenderCommandSemaphore*, uint32_t*) override { return false; }
  RenderWindow nativeWindow() const override { return spec.window; }
  bool isMinimized() const override { return false; }
  uint32_t refreshRate() const override { return 0; }
  RenderSwapChainSpec spec;
};

struct FakeQueue : null_rhi::NullCommandQueue {
  std::unique_ptr<RenderCommandList> createCommandList() override {
    return std::make_unique<null_rhi::NullCommandList>();
  }
  std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainSpec& spec) override {
    auto chain = std::make_unique<FakeSwapChain>();
    chain->spec = spec;
    return chain;
  }
};

struct FakeDevice : null_rhi::NullDevice {
  explicit FakeDevice(DeviceFacts facts) : facts(std::move(facts)) {}
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType) override {
    return std::make_unique<FakeQueue>();
  }
  std::unique_ptr<RenderCommandFence> createCommandFence() override { return std::make_unique<RenderCommandFence>(); }
  const RenderDeviceCapabilities& deviceCapabilities() const override { return facts.capabilities; }
  const RenderDeviceDescription& deviceDescription() const override { return facts.description; }
  RenderSampleCounts supportedSampleCounts(RenderFormat format) const override {
    return format == RenderFormat::D32_FLOAT ? facts.depthSampleCounts : facts.colorSampleCounts;
  }
  // The sample count of every graphics pipeline asked for, in order; the
  // uber set asks from its builder threads.
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) override {
    std::lock_guard lock(mutex);
    graphicsSampleCounts.push_back(spec.multisampling.sampleCount);
    return {};
  }
  DeviceFacts facts;
  std::mutex mutex;
  std::vector<uint32_t> graphicsSampleCounts;
};

// An interface whose device exists only when `facts` is set. Every device
// after the first is made only once `beforeLaterDevices` returns (it runs on
// the thread that asks).
struct FakeInterface : RenderInterface {
  explicit FakeInterface(std::optional<DeviceFacts> facts, std::function<void()> beforeLaterDevices = {})
      : facts(std::move(facts)), beforeLaterDevices(std::move(beforeLaterDevices)) {}
  std::unique_ptr<RenderDevice> createDevice(const std::string&) override {
    if (devicesAsked.fetch_add(1) > 0 && beforeLaterDevices) beforeLaterDevices();
    if (!facts) return {};
    return std::make_unique<FakeDevice>(*facts);
  }
  const std::vector<std::string>& listDeviceNames() const override { return names; }
  const RenderInterfaceCapabilities& interfaceCapabilities() const override { return capabilities; }
  std::optional<DeviceFacts> facts;
  std::function<void()> beforeLaterDevices;
  std::atomic<int> devicesAsked{0};
  std::vector<std::string> names;
  RenderInterfaceCapabilities capabilities{RenderShaderFormat::SPIRV};
};

// How an opener behaves: no interface, an interface without a device, or a
// device with these facts.
struct Backend {
  bool opens = true;
  std::optional<DeviceFacts> device;
  std::function<void()> beforeLaterDevices;
  int openCount = 0;
};

inline std::function<std::unique_ptr<RenderInterface>()> opener(Backend& backend) {
  return [&backend]() -> std::unique_ptr<RenderInterface> {
    ++backend.openCount;
    if (!backend.opens) return {};
    return std::make_unique<FakeInterface>(backend.device, backend.beforeLaterDevices);
  };
}

}  // namespace fake_rhi
